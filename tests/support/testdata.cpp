#include "support/testdata.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace testsupport {

std::filesystem::path testdata_dir() {
  if (const char* env = std::getenv("QUORVEL_TESTDATA"); env && *env) return env;
  return QUORVEL_TESTDATA;
}

std::filesystem::path asset(const std::string& name) {
  auto p = testdata_dir() / name;
  EXPECT_TRUE(std::filesystem::exists(p)) << name << " is missing: run scripts/setup.sh";
  return p;
}

}  // namespace testsupport
