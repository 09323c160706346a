#pragma once

// The process's standard streams at start: the standard error it was started with, kept aside so
// that a start-up refusal still reaches the person who started the program, and the crash log
// that takes the place of standard error for the rest of the run.

#include <filesystem>
#include <string_view>

namespace platform::console {

// Keeps a duplicate of the standard error the process was started with (the first call only;
// later calls change nothing). Call it before redirect_stderr.
void keep_original_stderr();

// Connects standard input and output to /dev/null when the process has none, then opens `path`
// anew for writing (emptied, created with mode 0600, never through a symbolic link) and makes it
// the process's standard error. False, with errno set, when the file cannot be opened; standard
// error is then unchanged.
bool redirect_stderr(const std::filesystem::path& path);

// Writes `text` to the standard error kept by keep_original_stderr. False when none was kept (the
// process had none) or the write failed.
bool write_original(std::string_view text);

}  // namespace platform::console
