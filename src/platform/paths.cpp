#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform::paths {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> local_appdata() {
  auto v = env("LOCALAPPDATA");
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(*v);
}

std::filesystem::path home_dir() {
  if (auto h = env("HOME"); h && !h->empty()) return *h;
  // getpwuid_r with a buffer of our own: getpwuid's static result is not thread-safe.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return "/";
}

std::filesystem::path temp_dir() {
  if (auto t = env("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

std::optional<std::filesystem::path> private_temp_dir(int* err) {
  auto fail = [err](int e) -> std::optional<std::filesystem::path> {
    if (err) *err = e;
    return std::nullopt;
  };
  const auto uid = ::getuid();
  const auto dir = temp_dir() / ("quorvel-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  // Whatever stands there now must be our own real folder: lstat, so a planted link is refused.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  if (st.st_uid != uid) return fail(EPERM);
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno);
  if (err) *err = 0;
  return dir;
}

std::optional<std::filesystem::path> shop_logs_dir() {
  if constexpr (WINDOWS) return std::filesystem::path("C:/Quorvel/logs");
  return std::nullopt;
}

std::string windows_long_path(std::string_view absolute_text) {
  std::string s(absolute_text);
  std::replace(s.begin(), s.end(), '/', '\\');
  // 250, not the 260 of the Windows limit: a file name added inside a folder of 250 characters or
  // so must still open.
  if (s.size() < 250 || s.rfind("\\\\?\\", 0) == 0) return s;
  if (s.rfind("\\\\", 0) == 0) return "\\\\?\\UNC\\" + s.substr(2);
  return "\\\\?\\" + s;
}

std::string long_path(const std::filesystem::path& path) {
  if constexpr (WINDOWS) {
    std::error_code ec;
    auto abs = std::filesystem::weakly_canonical(path, ec);
    if (ec) abs = std::filesystem::absolute(path, ec);
    if (ec) abs = path;
    return windows_long_path(abs.string());
  }
  return path.string();
}

bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
  if constexpr (WINDOWS) {
    std::string x = a.string(), y = b.string();
    if (x.size() != y.size()) return false;
    return std::equal(x.begin(), x.end(), y.begin(), [](unsigned char p, unsigned char q) {
      return std::tolower(p) == std::tolower(q);
    });
  }
  return a == b;
}

}  // namespace platform::paths
