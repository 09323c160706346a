#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

std::optional<FileId> file_id(const std::filesystem::path& path, int* err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  if (err) *err = 0;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  // The file system has no such rename: a hard link fails just the same when the name is taken,
  // and then the temporary name is dropped.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int create_exclusive(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

namespace {
int sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}
}  // namespace

int sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

int sync_folder(const std::filesystem::path& folder) {
  int rc = sync_path(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  // Some file systems cannot sync a folder; that is not a failure of the save.
  return (rc == EINVAL || rc == EROFS || rc == EBADF) ? 0 : rc;
}

int exists(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return 1;
  int e = errno;
  if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP || e == EINVAL) return 0;
  return -e;
}

int open_append(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  return fd >= 0 ? fd : -errno;
}

int try_lock_shared(int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno; }

int try_lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

}  // namespace platform::files
