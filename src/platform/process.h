#pragma once

// Running another program: arguments as a list (no shell in between), extra environment
// variables, standard output captured, and a time limit after which the program and its children
// are stopped. On Windows the program would be started without a console window.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform::process {

struct Result {
  bool timed_out = false;  // stopped at the time limit
  int exit_code = -1;      // the program's exit status (-1 when it did not exit normally)
  std::string out;         // everything it wrote to standard output
};

// Runs `program` (looked up on PATH when it holds no "/") with `args`, its environment being ours
// plus `env`. Standard error is read and dropped. Throws std::system_error with the errno when the
// program cannot be started (ENOENT when it is not there).
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env, std::chrono::milliseconds limit);

// The full path of the running program's own executable file.
std::filesystem::path executable_path();

}  // namespace platform::process
