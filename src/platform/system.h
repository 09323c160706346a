#pragma once

// The system's texts for error numbers, the Windows-to-POSIX error translation, and local time.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system {

// The system's text for an error number ("Permission denied").
std::string error_text(int errnum);

// The error number that the C runtime gives a Windows system error code (5 access denied -> 13
// EACCES, 2/3/15/53/67/161/206 -> 2 ENOENT, 112 -> 28 ENOSPC, 19..36 -> 13, anything unknown ->
// 22 EINVAL).
int errno_of_winerror(int winerror);

// The Windows system message for the codes the failure texts rely on ("Access is denied"), or
// "Windows error N".
std::string winerror_text(int winerror);

// The operating system's name, version and processor architecture: on Linux NAME and VERSION_ID
// of os-release (else the kernel's name and release from uname) and uname's machine. Never the
// host's name. Empty texts where the system does not say.
struct OsInfo {
  std::string name;
  std::string version;
  std::string arch;
  bool operator==(const OsInfo&) const = default;
};
OsInfo os_info();
// Reads NAME and VERSION_ID from the text of an os-release file (quotes and escapes undone).
OsInfo parse_os_release(std::string_view text);

// When the machine last started, in seconds since the epoch (the wall clock now less the time
// since start, suspended time included); none when the system cannot say.
std::optional<double> boot_time();

// The machine's stable identity text (/etc/machine-id, trimmed), or none.
std::optional<std::string> machine_id_text();

// Local broken-down time of `t`.
std::tm local_time(std::time_t t);

// Whether daylight-saving time is in force at `t` in the local time zone.
bool is_dst(std::time_t t);

// The first local midnight strictly after `t` (found across daylight-saving changes).
std::time_t next_local_midnight(std::time_t t);

// `t` laid out by a strftime pattern in local time.
std::string format_local(std::time_t t, const char* pattern);

namespace detail {
// Replaces boot_time() (none restores the system's answer; an inner none: "cannot say").
void set_boot_time(std::optional<std::optional<double>> value);
}  // namespace detail

}  // namespace platform::system
