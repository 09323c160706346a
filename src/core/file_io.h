#pragma once

// Safe writing of output files, output paths that never land on an input, storable file names,
// and the real format of a file read from its first bytes.
//
//   fs::path out = core::file_io::output_path(dest, {input_path}, replace_ok);
//   core::file_io::write_atomic(out, [&](const fs::path& tmp) { write_jpeg(tmp, image); },
//                               {.verify = reopens_as_jpeg, .replace = replace_ok});
//
// A failure because of where the output was going becomes core::errors::CannotSave with one plain
// sentence; a failure about anything else (the customer's input, say) passes unchanged.

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace core::file_io {

using core::errors::CannotSave;
using core::errors::OSError;

// The ending of every temporary file.
inline constexpr std::string_view TEMP_SUFFIX = ".quorvel.tmp";

// The reasons a save failed because of where it was going, shown exactly as written.
inline constexpr std::string_view SAVE_BLOCKED =
    "This folder cannot be saved into. Choose another folder and try again.";
inline constexpr std::string_view DISK_FULL =
    "The disk is full. Free some space, or choose another folder.";
inline constexpr std::string_view DRIVE_GONE =
    "The folder to save into is not there any more \u2014 check the pen drive is still in, or "
    "choose another folder.";
inline constexpr std::string_view NOT_SAVED =
    "The file could not be saved. Choose another folder and try again.";

// Windows system codes read as a full disk (112, 39) and as a destination that is gone.
inline constexpr std::array<int, 2> WIN_FULL{112, 39};
inline constexpr std::array<int, 5> WIN_GONE{3, 67, 15, 21, 53};

// Writes the whole file at the path it is given; may throw anything.
using SaveFn = std::function<void(const std::filesystem::path&)>;
// True when the file at the path is acceptable (it opens again as what it should be).
using VerifyFn = std::function<bool(const std::filesystem::path&)>;

struct WriteOptions {
  // Checked after the size check; false fails the write.
  VerifyFn verify = nullptr;
  // The least size the written file must have; values below 1 count as 1.
  long long min_bytes = 1;
  // Whether a file already at the destination may be replaced. Pass false unless the operator
  // confirmed replacing it: then a file that appeared at the destination since its name was
  // chosen is never written over (the save fails instead).
  bool replace = true;
};

// Writes `dest` safely: creates its folders, removes the temporary files that earlier runs killed
// while saving to `dest` left beside it, has `save_fn` write a temporary file beside it (created
// exclusively, never through a planted link; its name shortened where the destination's name
// leaves no room), checks it, forces it to disk and renames it over `dest` in one step. On any
// failure the temporary file is removed and `dest` is as it was. Returns `dest` as given. Throws
// CannotSave (with the failure as its cause) when the failure was about the destination, OSError
// "Nothing was written for <name>" or "The file produced for <name> could not be reopened" for a
// failed check, and anything else unchanged.
std::filesystem::path write_atomic(const std::filesystem::path& dest, const SaveFn& save_fn,
                                   const WriteOptions& options = {});

// The form of a path that Windows opens past its path limit; elsewhere the text unchanged.
std::string long_path(const std::filesystem::path& path);

// The last part of a folder's path, which is all of a location the operator is shown
// ("D:\Work\Prints" -> "Prints", "E:\" -> "E:", "" -> ".").
std::string folder_name(const std::filesystem::path& path);

// The reason of a CannotSave, else `otherwise` (the tool's own sentence).
std::string saving_message(const std::exception& error, const std::string& otherwise);
std::string saving_message(std::exception_ptr error, const std::string& otherwise);

// A file name Windows can store: NFC, forbidden and control characters made "_", white space
// trimmed and trailing dots dropped, reserved device names prefixed with "_", at most 200
// characters (keeping the extension) and 255 bytes of UTF-8; "file" when nothing is left.
std::string safe_name(std::string_view name);

// Whether two paths name one file on disk (same device and file number when both exist; else their
// resolved absolute texts compared without regard to capitals). Never fails.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` when nothing is there and it is not in `avoid`, else the first free "<stem>_<n><ext>"
// beside it (n = 1..9999). Throws OSError "Could not find a free filename next to <name>", or an
// OSError of the existence query other than "not there".
std::filesystem::path unique_path(const std::filesystem::path& path,
                                  const std::vector<std::filesystem::path>& avoid = {});

// Where an output may really be written: `dest` with a storable file name, moved to a free
// numbered name when it exists or is one of `inputs` (empty entries are ignored), unless the
// operator confirmed replacing it (`replace_ok`) and it is not an input. Throws
// core::errors::ValueError for a `dest` without a file name.
std::filesystem::path output_path(const std::filesystem::path& dest,
                                  const std::vector<std::filesystem::path>& inputs = {},
                                  bool replace_ok = false);

// ---------------------------------------------------------------------------- real formats

// What a file really is, read from its first bytes.
struct FileInfo {
  std::filesystem::path path;         // as given to probe
  std::optional<std::string> format;  // "jpeg" "png" "pdf" "tiff" "bmp" "gif" "webp" "heic"
  long long size_bytes = 0;           // 0 when missing or unreadable
  bool ext_matches = false;           // the extension names the same format

  bool is_image() const;
  bool is_pdf() const { return format == "pdf"; }
  bool is_empty() const { return size_bytes == 0; }
  // The usual extension of the format (".jpg"), or none.
  std::optional<std::string> canonical_ext() const;
  bool operator==(const FileInfo&) const = default;
};

// Format to its usual extension.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> CANONICAL_EXT{{
    {"jpeg", ".jpg"},
    {"png", ".png"},
    {"pdf", ".pdf"},
    {"tiff", ".tif"},
    {"webp", ".webp"},
    {"heic", ".heic"},
    {"bmp", ".bmp"},
    {"gif", ".gif"},
}};
// Lower-case extension to the format it claims.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> EXT_ALIASES{{
    {".jpg", "jpeg"},
    {".jpeg", "jpeg"},
    {".jpe", "jpeg"},
    {".jfif", "jpeg"},
    {".png", "png"},
    {".pdf", "pdf"},
    {".tif", "tiff"},
    {".tiff", "tiff"},
    {".webp", "webp"},
    {".heic", "heic"},
    {".heif", "heic"},
    {".bmp", "bmp"},
    {".dib", "bmp"},
    {".gif", "gif"},
}};
// Bytes read from the start of a file.
inline constexpr int HEAD_BYTES = 32;

// The real format of a file. Never fails: a missing, unreadable or empty file gives no format.
FileInfo probe(const std::filesystem::path& path);

// The format named by a file's first bytes, or none.
std::optional<std::string> sniff(std::string_view head);

// The SHA-256 of everything `read` gives, as 64 lower-case hexadecimal digits. `read` fills the
// buffer it is handed (1 MiB) and returns how many bytes it put there, 0 at the end.
std::string sha256_of(const std::function<std::size_t(char* buffer, std::size_t size)>& read);
// The SHA-256 of a file's bytes, read in blocks of 1 MiB (never held whole). Throws OSError when
// the file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

namespace detail {
// Whether the file holds at least max(1, min_bytes) bytes (false when its size cannot be read).
bool looks_valid(const std::filesystem::path& path, long long min_bytes);
// The plain reason when an OS failure named the target, a folder above it or the temporary file.
std::optional<std::string> where_it_went_wrong(const OSError& error,
                                               const std::filesystem::path& target,
                                               const std::optional<std::filesystem::path>& tmp);
// A file name's extension: from its last dot, when that dot is neither first nor last; else "".
std::string extension_of(const std::string& file_name);
// The n-th temporary name of a target: the name, "." and n (none for 0), TEMP_SUFFIX; the target's
// name is shortened (at a character boundary) so that the whole stays within 255 bytes.
std::string temp_name(const std::string& target_name, unsigned long long n);
// Whether `name` is one of the temporary names of the target named `target_name`.
bool is_temp_of(const std::string& name, const std::string& target_name);
// Removes the target's own temporary files in `folder` that are plain files older than this
// process: what saves killed part-way left behind. Failures are ignored.
void sweep_stale_temps(const std::filesystem::path& folder, const std::string& target_name);
}  // namespace detail

}  // namespace core::file_io

template <>
struct std::hash<core::file_io::FileInfo> {
  size_t operator()(const core::file_io::FileInfo& f) const noexcept;
};
