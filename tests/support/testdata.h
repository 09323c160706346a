#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Folder of the real photos and models that scripts/setup.sh fetches (QUORVEL_TESTDATA, else the
// folder configured at build time).
std::filesystem::path testdata_dir();

// Path of one test asset, e.g. "astronaut.png", "grace_hopper.jpg", "camera.png",
// "dis_medium.onnx". The test fails (not skips) when the set-up did not fetch it.
std::filesystem::path asset(const std::string& name);

}  // namespace testsupport
