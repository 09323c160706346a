#include "core/file_io.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/unicode.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace core::file_io {

namespace {

// A little before this process started: a temporary file older than this was left by an earlier
// run that died while saving, never by a save still under way in this one. The margin covers file
// systems whose time stamps run behind the precise clock by a tick or more.
const fs::file_time_type process_start = fs::file_time_type::clock::now() - std::chrono::seconds(2);

// The longest file name the file systems we save to accept, in bytes.
constexpr size_t NAME_MAX_BYTES = 255;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Creates a folder and every missing folder above it; a failure names the folder that could not
// be made (so that it can be told apart from the customer's files).
void make_folders(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    OSError::raise(EEXIST, folder.string());
  }
  fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) make_folders(parent);
  if (::mkdir(folder.c_str(), 0777) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    OSError::raise(e, folder.string());
  }
}

// ---- UTF-8 and code points
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1f, n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0f, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (int k = 1; k < n && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    }
    out += cp;
    i += n;
  }
  return out;
}

std::string encode(const std::u32string& s) { return core::unicode::encode(s); }

size_t utf8_size(const std::u32string& s) {
  size_t n = 0;
  for (char32_t cp : s) n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  return n;
}

// The characters a text reader counts as white space at the ends of a name.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status) || n == nullptr) {
    std::string out;
    in.toUTF8String(out);
    return out;
  }
  icu::UnicodeString norm = n->normalize(in, status);
  std::string out;
  (U_FAILURE(status) ? in : norm).toUTF8String(out);
  return out;
}

// The stem and extension of a file name by the rule of this module.
std::pair<std::string, std::string> split_name(const std::string& name) {
  std::string ext = detail::extension_of(name);
  return {name.substr(0, name.size() - ext.size()), ext};
}

// Existence as `taken` needs it: not-there kinds are "no", any other failure is raised.
bool exists_or_raise(const fs::path& p) {
  int r = platform::files::exists(fs::path(long_path(p)));
  if (r < 0) OSError::raise(-r, p.string());
  return r == 1;
}

}  // namespace

namespace detail {

std::string extension_of(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return {};
  return file_name.substr(dot);
}

bool looks_valid(const fs::path& path, long long min_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return static_cast<long long>(st.st_size) >= std::max<long long>(1, min_bytes);
}

std::string temp_name(const std::string& target_name, unsigned long long n) {
  const std::string counter = n == 0 ? std::string() : "." + std::to_string(n);
  const size_t room = NAME_MAX_BYTES - counter.size() - TEMP_SUFFIX.size();
  std::string stem = target_name;
  if (stem.size() > room) {
    // Cut at a character boundary: never inside a UTF-8 sequence.
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + counter + std::string(TEMP_SUFFIX);
}

bool is_temp_of(const std::string& name, const std::string& target_name) {
  if (!name.ends_with(TEMP_SUFFIX)) return false;
  if (name == temp_name(target_name, 0)) return true;
  const std::string rest = name.substr(0, name.size() - TEMP_SUFFIX.size());
  const size_t dot = rest.rfind('.');
  if (dot == std::string::npos || dot + 1 == rest.size() || rest.size() - dot - 1 > 20)
    return false;
  unsigned long long n = 0;
  const char* first = rest.data() + dot + 1;
  const char* last = rest.data() + rest.size();
  const auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last || n == 0) return false;
  return name == temp_name(target_name, n);
}

void sweep_stale_temps(const fs::path& folder, const std::string& target_name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (!is_temp_of(p.filename().string(), target_name)) continue;
    // Only plain files: a link or a folder under our name is not ours to remove.
    std::error_code e;
    if (!fs::is_regular_file(fs::symlink_status(p, e))) continue;
    const auto written = fs::last_write_time(p, e);
    if (e || written >= process_start) continue;
    fs::remove(p, e);
  }
}

std::optional<std::string> where_it_went_wrong(const OSError& error, const fs::path& target,
                                               const std::optional<fs::path>& tmp) {
  std::vector<std::string> ours{lower(target.string())};
  for (fs::path p = target.parent_path(); !p.empty(); p = p.parent_path()) {
    ours.push_back(lower(p.string()));
    if (p == p.parent_path()) break;
  }
  if (tmp) ours.push_back(lower(tmp->string()));
  auto ours_has = [&](const std::optional<std::string>& f) {
    return f && std::find(ours.begin(), ours.end(), lower(*f)) != ours.end();
  };
  if (!ours_has(error.filename()) && !ours_has(error.filename2())) return std::nullopt;

  auto win_in = [&](auto& set) {
    return error.winerror() && std::find(set.begin(), set.end(), *error.winerror()) != set.end();
  };
  int e = error.errnum().value_or(-1);
  if (error.is_permission() || e == EACCES || e == EROFS) return std::string(SAVE_BLOCKED);
  if (e == ENOSPC || e == EDQUOT || win_in(WIN_FULL)) return std::string(DISK_FULL);
  // A pulled-out pen drive or a vanished share: on Linux the drive's files answer with an I/O
  // error, "no such device" or "no medium" rather than "not found".
  if (error.is_not_found() || win_in(WIN_GONE) || e == EIO || e == ENODEV || e == ENXIO ||
      e == ENOMEDIUM || e == ESTALE || e == ENOTCONN) {
    return std::string(DRIVE_GONE);
  }
  return std::string(NOT_SAVED);
}

}  // namespace detail

std::string long_path(const fs::path& path) { return platform::paths::long_path(path); }

std::string folder_name(const fs::path& path) {
  fs::path p = path;
  // "D:\Work\Prints\" and "D:\Work\Prints" both name the folder Prints.
  std::string s = p.string();
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  if (s.empty()) return ".";
  size_t at = s.find_last_of("/\\");
  std::string last = at == std::string::npos ? s : s.substr(at + 1);
  if (!last.empty() && !(last.size() == 2 && last[1] == ':' && at == std::string::npos)) {
    return last;
  }
  // A drive or share root: its text without trailing separators.
  return s;
}

std::string saving_message(const std::exception& error, const std::string& otherwise) {
  if (auto* cs = dynamic_cast<const CannotSave*>(&error)) return cs->reason();
  return otherwise;
}

std::string saving_message(std::exception_ptr error, const std::string& otherwise) {
  if (!error) return otherwise;
  try {
    std::rethrow_exception(error);
  } catch (const CannotSave& cs) {
    return cs.reason();
  } catch (...) {
    return otherwise;
  }
}

fs::path write_atomic(const fs::path& dest, const SaveFn& save_fn, const WriteOptions& options) {
  const fs::path target(long_path(dest));
  const fs::path folder = target.parent_path();
  const std::string dest_name = dest.filename().string();

  try {
    make_folders(folder);
  } catch (const CannotSave&) {
    throw;
  } catch (const OSError& e) {
    if (auto reason = detail::where_it_went_wrong(e, target, std::nullopt)) {
      throw CannotSave(*reason, std::current_exception());
    }
    throw;
  }

  std::optional<fs::path> tmp;       // the temporary file once it exists
  std::optional<fs::path> tmp_name;  // the temporary name being claimed or used
  try {
    // The temporary file is claimed by creating it exclusively: a name that is taken, or a link
    // planted under it, moves on to the next name instead of being written through.
    const std::string base = target.filename().string();
    detail::sweep_stale_temps(folder, base);
    for (unsigned long long n = 0;; ++n) {
      fs::path candidate = folder / detail::temp_name(base, n);
      tmp_name = candidate;
      int err = platform::files::create_exclusive(candidate);
      if (err == 0) {
        tmp = candidate;
        break;
      }
      if (err != EEXIST) OSError::raise(err, candidate.string());
    }

    save_fn(*tmp);

    if (!detail::looks_valid(*tmp, options.min_bytes)) {
      throw OSError("Nothing was written for " + dest_name);
    }
    if (options.verify && !options.verify(*tmp)) {
      throw OSError("The file produced for " + dest_name + " could not be reopened");
    }
    // On disk before it takes the destination's name: a power cut must not leave an empty file
    // where the old one was.
    if (int err = platform::files::sync_file(*tmp)) OSError::raise(err, tmp->string());
    int err = options.replace ? platform::files::rename_replace(*tmp, target)
                              : platform::files::rename_no_replace(*tmp, target);
    if (err != 0) OSError::raise(err, tmp->string(), target.string());
    tmp.reset();
    // The rename itself is made durable by syncing the folder; the file is already in place, so a
    // failure here is not reported.
    platform::files::sync_folder(folder);
  } catch (...) {
    if (tmp) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(*tmp, ec))) fs::remove(*tmp, ec);
    }
    try {
      throw;
    } catch (const CannotSave&) {
      throw;
    } catch (const OSError& e) {
      if (auto reason = detail::where_it_went_wrong(e, target, tmp_name)) {
        throw CannotSave(*reason, std::current_exception());
      }
      throw;
    }
  }
  return dest;
}

// ---------------------------------------------------------------------------- names

std::string safe_name(std::string_view name) {
  std::u32string s = decode(nfc(name));
  for (char32_t& c : s) {
    if (c < 32 || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
      c = U'_';
  }
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  s = s.substr(b, e - b);
  while (!s.empty() && s.back() == U'.') s.pop_back();
  if (s.empty()) return "file";

  std::string out = encode(s);
  std::string stem_upper = out.substr(0, out.find('.'));
  std::transform(stem_upper.begin(), stem_upper.end(), stem_upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static const std::vector<std::string> reserved = [] {
    std::vector<std::string> r{"CON", "PRN", "AUX", "NUL"};
    for (char d = '1'; d <= '9'; ++d) {
      r.push_back(std::string("COM") + d);
      r.push_back(std::string("LPT") + d);
    }
    return r;
  }();
  if (std::find(reserved.begin(), reserved.end(), stem_upper) != reserved.end()) {
    s.insert(s.begin(), U'_');
  }

  auto [stem8, ext8] = split_name(encode(s));
  std::u32string stem = decode(stem8), ext = decode(ext8);
  if (stem.size() + ext.size() > 200) {
    if (ext.size() < 200) {
      stem.resize(200 - ext.size());
    } else {
      // An extension that does not fit: the name is simply cut.
      std::u32string whole = stem + ext;
      whole.resize(200);
      stem = whole;
      ext.clear();
    }
  }
  // Linux and most file systems count bytes, not characters: 255 bytes at most.
  while (utf8_size(stem) + utf8_size(ext) > 255) {
    if (!stem.empty()) {
      stem.pop_back();
    } else {
      ext.pop_back();
    }
  }
  return encode(stem + ext);
}

bool same_file(const fs::path& a, const fs::path& b) {
  int ea = 0, eb = 0;
  auto ia = platform::files::file_id(fs::path(long_path(a)), &ea);
  auto ib = ia ? platform::files::file_id(fs::path(long_path(b)), &eb) : std::nullopt;
  if (ia && ib) return *ia == *ib;
  auto resolved = [](const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path r = fs::weakly_canonical(abs, ec);
    if (ec) r = abs;
    return lower(r.lexically_normal().string());
  };
  return resolved(a) == resolved(b);
}

fs::path unique_path(const fs::path& path, const std::vector<fs::path>& avoid) {
  auto taken = [&](const fs::path& candidate) {
    if (exists_or_raise(candidate)) return true;
    for (const auto& blocked : avoid) {
      if (same_file(candidate, blocked)) return true;
    }
    return false;
  };
  if (!taken(path)) return path;
  auto [stem, ext] = split_name(path.filename().string());
  const fs::path folder = path.parent_path();
  for (int n = 1; n <= 9999; ++n) {
    fs::path candidate = folder / (stem + "_" + std::to_string(n) + ext);
    if (!taken(candidate)) return candidate;
  }
  throw OSError("Could not find a free filename next to " + path.filename().string());
}

fs::path output_path(const fs::path& dest, const std::vector<fs::path>& inputs, bool replace_ok) {
  fs::path d = dest;
  // "photos/out/" names the folder "out" as a file would: a trailing separator is dropped.
  while (d.has_relative_path() && d.filename().empty()) d = d.parent_path();
  std::string name = d.filename().string();
  if (!d.has_relative_path() || name.empty() || name == ".") {
    throw errors::ValueError("no file name in the path '" + folder_name(dest) + "'");
  }
  d = d.parent_path() / safe_name(name);
  std::vector<fs::path> blocked;
  for (const auto& p : inputs) {
    if (!p.empty()) blocked.push_back(p);
  }
  bool is_input = false;
  if (replace_ok) {
    for (const auto& b : blocked) {
      if (same_file(d, b)) {
        is_input = true;
        break;
      }
    }
  }
  if (!replace_ok || is_input) return unique_path(d, blocked);
  return d;
}

// ---------------------------------------------------------------------------- real formats

bool FileInfo::is_image() const {
  static constexpr std::array<std::string_view, 7> images{"png",  "gif", "jpeg", "heic",
                                                          "tiff", "bmp", "webp"};
  return format && std::find(images.begin(), images.end(), *format) != images.end();
}

std::optional<std::string> FileInfo::canonical_ext() const {
  if (!format) return std::nullopt;
  for (auto& [f, e] : CANONICAL_EXT) {
    if (f == *format) return std::string(e);
  }
  return std::nullopt;
}

std::optional<std::string> sniff(std::string_view head) {
  if (head.size() < 4) return std::nullopt;
  auto at = [&](size_t offset, std::string_view bytes) {
    return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
  };
  using namespace std::string_view_literals;
  if (at(0, "\xFF\xD8\xFF"sv)) return "jpeg";
  if (at(0, "\x89PNG\r\n\x1A\n"sv)) return "png";
  if (at(0, "%PDF"sv)) return "pdf";
  if (at(0, "II\x2A\x00"sv) || at(0, "MM\x00\x2A"sv)) return "tiff";
  if (at(0, "BM"sv)) return "bmp";
  if (at(0, "GIF87a"sv) || at(0, "GIF89a"sv)) return "gif";
  if (at(0, "RIFF"sv) && at(8, "WEBP"sv)) return "webp";
  if (at(4, "ftyp"sv)) {
    for (std::string_view brand :
         {"heic", "heix", "hevc", "heim", "heis", "hevm", "mif1", "msf1"}) {
      if (at(8, brand)) return "heic";
    }
  }
  return std::nullopt;
}

FileInfo probe(const fs::path& path) {
  FileInfo info{path, std::nullopt, 0, false};
  const std::string lp = long_path(path);
  struct stat st {};
  if (::stat(lp.c_str(), &st) != 0) return info;
  info.size_bytes = static_cast<long long>(st.st_size);
  std::string head;
  if (info.size_bytes != 0) {
    int fd = ::open(lp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return info;
    char buf[HEAD_BYTES];
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return info;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    head.assign(buf, got);
  }
  info.format = sniff(head);
  std::string ext = lower(detail::extension_of(path.filename().string()));
  std::optional<std::string_view> claimed;
  for (auto& [e, f] : EXT_ALIASES) {
    if (e == ext) claimed = f;
  }
  info.ext_matches = info.format && claimed && *claimed == *info.format;
  return info;
}

std::string sha256_of(const std::function<std::size_t(char*, std::size_t)>& read) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  std::vector<char> block(1048576);
  for (;;) {
    std::size_t n = read(block.data(), block.size());
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) OSError::raise(errno, path.string());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return sha256_of([&](char* buffer, std::size_t size) -> std::size_t {
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) OSError::raise(errno, path.string());
    }
  });
}

}  // namespace core::file_io

size_t std::hash<core::file_io::FileInfo>::operator()(
    const core::file_io::FileInfo& f) const noexcept {
  size_t h = std::hash<std::string>()(f.path.string());
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(f.format.value_or("\x01none")));
  mix(std::hash<long long>()(f.size_bytes));
  mix(std::hash<bool>()(f.ext_matches));
  return h;
}
