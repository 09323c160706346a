// The standard streams at start: the original standard error kept aside, the crash log in its
// place.

#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::console {

namespace {

int original = -2;  // -2: not looked at yet; -1: the process had no standard error

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void keep_original_stderr() {
  if (original != -2) return;
  original = is_open(2) ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
}

bool redirect_stderr(const std::filesystem::path& path) {
  // A closed standard stream would otherwise be the number the next open() hands out.
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  const int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (log < 0) return false;
  const bool moved = dup2(log, 2) == 2;
  const int saved = errno;
  close(log);
  errno = saved;
  return moved;
}

bool write_original(std::string_view text) {
  if (original < 0) return false;
  while (!text.empty()) {
    const ssize_t n = write(original, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace platform::console
