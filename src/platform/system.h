#pragma once

// The system's texts for error numbers, the Windows-to-POSIX error translation, and local time.

#include <ctime>
#include <string>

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

// Local broken-down time of `t`.
std::tm local_time(std::time_t t);

// Whether daylight-saving time is in force at `t` in the local time zone.
bool is_dst(std::time_t t);

// The first local midnight strictly after `t` (found across daylight-saving changes).
std::time_t next_local_midnight(std::time_t t);

// `t` laid out by a strftime pattern in local time.
std::string format_local(std::time_t t, const char* pattern);

}  // namespace platform::system
