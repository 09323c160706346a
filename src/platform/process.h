#pragma once

// Running other programs: the downloaded installer, started detached with no handle of ours after
// its bytes were checked through the very file handle it starts from; and helper programs run with
// arguments as a list (no shell in between), extra environment variables, standard output captured
// and a time limit after which the program and its children are stopped.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {


// A file held open for reading while it is checked and started. Windows shares it for reading
// only, so nobody writes it while it is held; on Linux the started program is the held file's
// own bytes (no new lookup of the name). Move-only.
class HeldFile {
 public:
  // Opens the file; none with the error number in *err when it cannot be opened.
  static std::optional<HeldFile> open(const std::filesystem::path& path, int* err = nullptr);
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // Reads up to `size` bytes; returns how many, 0 at the end, -1 with the error number in *err.
  long long read(char* data, std::size_t size, int* err = nullptr);
  // Reads from the start again. Returns 0 or an error number.
  int rewind();
  int handle() const { return fd_; }

 private:
  explicit HeldFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The Windows command line of a program and its arguments: each quoted by the Windows rules
// (CommandLineToArgvW) where it is empty or holds a blank, a tab, a line break or a quote.
std::string command_line(const std::vector<std::string>& argv);

// Starts argv[0] with the other arguments as a process of its own, detached from this one (its
// own session, no console, standard streams on the null device), inheriting no handle of ours, in
// the current working folder; does not wait for it. With `held`, the held file is what starts.
// Returns 0 once the program runs, or the error number of the failed start (ENOENT for a missing
// file, EACCES for one that may not run, ENOEXEC for one that is no program).
int start_detached(const std::vector<std::string>& argv, const HeldFile* held = nullptr);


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
