#pragma once

// File operations in our own words. Every function reports failure as an errno value (0 is
// success) rather than throwing, so callers wrap it in their own failure type.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::files {

// The identity of a file on disk: the volume (device) and the file number (inode).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file at `path` with symbolic links followed; errno on failure.
std::optional<FileId> file_id(const std::filesystem::path& path, int* err = nullptr);

// Renames `from` to `to` in one step, replacing a file already at `to`.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` in one step, failing with EEXIST when anything is at `to` (also when it
// appeared a moment ago). Falls back to link + unlink where the file system has no such rename.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates an empty file at `path` that did not exist before (EEXIST otherwise), never following a
// symbolic link planted there. The file gets the usual permissions (0666 less the umask).
int create_exclusive(const std::filesystem::path& path);

// Forces a file's data, or a folder's entries, onto the disk.
int sync_file(const std::filesystem::path& path);
int sync_folder(const std::filesystem::path& folder);

// Whether something (of any kind, a dangling link too) is at `path`: 0 when not there (the path or
// a folder on it missing, a part of it not a folder, a name too long, a loop of links), 1 when
// there, or -errno for any other failure of the query.
int exists(const std::filesystem::path& path);

// A file opened for appending (creating it), shared with other processes that append to it.
// Returns the descriptor, or -errno.
int open_append(const std::filesystem::path& path);

// Non-blocking whole-file locks on an open descriptor: a shared one that every writer holds while
// it has the file open, and an exclusive one that succeeds only while no other open of the file
// holds a lock (EWOULDBLOCK otherwise). Used to refuse renaming a file that someone else has open,
// as Windows does.
int try_lock_shared(int fd);
int try_lock_exclusive(int fd);

}  // namespace platform::files
