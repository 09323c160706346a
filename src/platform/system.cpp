#include "platform/system.h"

#include <sys/utsname.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform::system {

std::string error_text(int errnum) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be in buf.
  const char* s = ::strerror_r(errnum, buf, sizeof buf);
  return s ? std::string(s) : "Unknown error " + std::to_string(errnum);
}

int errno_of_winerror(int w) {
  static const std::map<int, int> table = {
      {1, EINVAL},    {2, ENOENT},   {3, ENOENT},   {4, EMFILE},   {5, EACCES},      {6, EBADF},
      {7, ENOMEM},    {8, ENOMEM},   {9, ENOMEM},   {10, E2BIG},   {11, ENOEXEC},    {12, EINVAL},
      {13, EINVAL},   {15, ENOENT},  {16, EACCES},  {17, EXDEV},   {18, ENOENT},     {53, ENOENT},
      {65, EACCES},   {67, ENOENT},  {80, EEXIST},  {82, EACCES},  {83, EACCES},     {87, EINVAL},
      {89, EAGAIN},   {108, EACCES}, {109, EPIPE},  {112, ENOSPC}, {114, EBADF},     {128, ECHILD},
      {129, ECHILD},  {130, EBADF},  {131, EINVAL}, {132, EACCES}, {145, ENOTEMPTY}, {158, EACCES},
      {161, ENOENT},  {164, EAGAIN}, {167, EACCES}, {183, EEXIST}, {206, ENOENT},    {215, EAGAIN},
      {1816, ENOMEM},
  };
  if (auto it = table.find(w); it != table.end()) return it->second;
  if (w >= 19 && w <= 36) return EACCES;  // write protect .. sharing buffer exceeded
  if (w >= 188 && w <= 202) return ENOEXEC;
  return EINVAL;
}

std::string winerror_text(int w) {
  switch (w) {
    case 2:
      return "The system cannot find the file specified";
    case 3:
      return "The system cannot find the path specified";
    case 5:
      return "Access is denied";
    case 15:
      return "The system cannot find the drive specified";
    case 19:
      return "The media is write protected";
    case 21:
      return "The device is not ready";
    case 32:
      return "The process cannot access the file because it is being used by another process";
    case 33:
      return "The process cannot access the file because another process has locked a portion of "
             "the file";
    case 39:
      return "The disk is full";
    case 53:
      return "The network path was not found";
    case 67:
      return "The network name cannot be found";
    case 112:
      return "There is not enough space on the disk";
    default:
      return "Windows error " + std::to_string(w);
  }
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

bool is_dst(std::time_t t) { return local_time(t).tm_isdst > 0; }

std::time_t next_local_midnight(std::time_t t) {
  std::tm tm = local_time(t);
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t m = std::mktime(&tm);
  // A zone whose clocks skip midnight gives the first moment of the next day, which is still after
  // t.
  return m > t ? m : t + 1;
}

std::string format_local(std::time_t t, const char* pattern) {
  std::tm tm = local_time(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

namespace {
std::string read_small(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(65536, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

std::mutex boot_mutex;
std::optional<std::optional<double>> boot_seam;
}  // namespace

OsInfo parse_os_release(std::string_view text) {
  OsInfo info;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trimmed(std::string_view(line).substr(0, eq));
    std::string raw = trimmed(std::string_view(line).substr(eq + 1));
    std::string value;
    char quote = 0;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) quote = raw[0];
    for (size_t i = quote ? 1 : 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote && c == quote) break;
      if (c == '\\' && quote == '"' && i + 1 < raw.size()) c = raw[++i];
      value += c;
    }
    if (key == "NAME") info.name = value;
    if (key == "VERSION_ID") info.version = value;
  }
  return info;
}

OsInfo os_info() {
  std::string text = read_small("/etc/os-release");
  if (text.empty()) text = read_small("/usr/lib/os-release");
  OsInfo info = parse_os_release(text);
  struct utsname u {};
  if (::uname(&u) == 0) {
    if (info.name.empty()) {
      info.name = u.sysname;
      info.version = u.release;
    }
    info.arch = u.machine;
  }
  return info;
}

std::optional<double> boot_time() {
  {
    std::lock_guard lock(boot_mutex);
    if (boot_seam) return *boot_seam;
  }
  struct timespec up {
  }, now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &up) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return std::nullopt;
  }
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9) -
         (static_cast<double>(up.tv_sec) + up.tv_nsec / 1e9);
}

std::optional<std::string> machine_id_text() {
  std::string id = trimmed(read_small("/etc/machine-id"));
  if (id.empty()) id = trimmed(read_small("/var/lib/dbus/machine-id"));
  if (id.empty()) return std::nullopt;
  return id;
}

namespace detail {
void set_boot_time(std::optional<std::optional<double>> value) {
  std::lock_guard lock(boot_mutex);
  boot_seam = value;
}
}  // namespace detail

}  // namespace platform::system
