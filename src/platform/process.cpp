// Linux: a double fork with a new session, so the program is nobody's child and outlives us;
// a close-on-exec pipe carries a failed exec's error number back.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform::process {

std::optional<HeldFile> HeldFile::open(const std::filesystem::path& path, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  if (err) *err = 0;
  return HeldFile(fd);
}

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

long long HeldFile::read(char* data, std::size_t size, int* err) {
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (err) *err = errno;
    return -1;
  }
}

int HeldFile::rewind() { return ::lseek(fd_, 0, SEEK_SET) < 0 ? errno : 0; }

std::string command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      out += arg;
      continue;
    }
    out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      out += c;
    }
    // Backslashes before the closing quote are doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
  }
  return out;
}

int start_detached(const std::vector<std::string>& argv, const HeldFile* held) {
  if (argv.empty()) return EINVAL;
  // Everything the children need is made before the fork: after it, only calls that are safe
  // in a copy of a threaded process.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int held_fd = held ? held->handle() : -1;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (middle == 0) {
    ::setsid();
    pid_t program = ::fork();
    if (program != 0) ::_exit(program < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // No handle of ours reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (held_fd >= 0)
      ::fexecve(held_fd, args.data(), environ);
    else
      ::execv(args[0], args.data());
    int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) return e;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ECHILD;
  return 0;
}

}  // namespace platform::process
