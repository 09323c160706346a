// The support zip: the program's log files, the crash log and a short description of the program
// and the PC, in one file the shop can hand to the maker's support desk by its own means. Nothing
// is uploaded. Every text in it is scrubbed of folders, file names, e-mail addresses, long
// numbers, names and network addresses, and its size is bounded.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core::support {

// The crash log's name; the process's standard error goes into it (in the program's private
// folder of the temporary folder, platform::paths::private_temp_dir).
inline constexpr std::string_view CRASH_LOG = "Quorvel-crash.log";
// The most of one log file that goes in (its end), and of all files together.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 8u << 20;
inline constexpr std::uintmax_t MAX_PACK_BYTES = 32u << 20;

// Writes "Quorvel-support-<YYYYmmdd-HHMM>.zip" (the next free name) into `folder` and returns its
// path. Blocking file work: run it off the interface thread. Throws when no file was made.
std::filesystem::path pack(const std::filesystem::path& folder);

// The "Desktop" folder in the home folder when it exists, else the home folder.
std::filesystem::path desktop();

// The crash log's path, or none when the private folder cannot be had.
std::optional<std::filesystem::path> crash_log_path();

// The about text: four lines, each ended by a line feed.
std::string _about();

// Whether the log folder's file `name` goes into the zip: "quorvel.log" and its rotated names.
bool log_file_name(std::string_view name);

namespace detail {
// Called with the temporary zip after it was written and before it is checked. For tests.
void set_after_save(std::function<void(const std::filesystem::path&)> hook);
}  // namespace detail

}  // namespace core::support
