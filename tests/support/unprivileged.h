#pragma once

// File permissions do not stop root, and the test machines run as root: a check that needs a
// refused read or write runs in a child process that has given up root for the "nobody" account.

#include <filesystem>
#include <functional>

namespace testsupport {

// Runs `check` where file permissions hold: in place when not root, else in a forked child as
// user and group 65534 (the child's answer is its exit status; gtest assertions made inside it are
// not seen). True when `check` answered true.
bool run_unprivileged(const std::function<bool()>& check);

// Opens `folder` and everything under it to every account (0777 folders, 0666 files), so that the
// unprivileged child can use what the test prepared as root.
void open_to_all(const std::filesystem::path& folder);

}  // namespace testsupport
