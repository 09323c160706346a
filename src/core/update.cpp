// The update download, the installer already waiting and its start.
#include "core/update.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/appdata.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/https.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/process.h"

namespace core::update {

namespace fs = std::filesystem;
using core::errors::OSError;
using core::errors::ValueError;

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.update");
  return l;
}

struct Seams {
  std::mutex mutex;
  std::optional<std::uint64_t> max_bytes;
  detail::Starter starter;
};
Seams& seams() {
  static Seams s;
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string name_of(const fs::path& p) { return p.filename().string(); }

[[noreturn]] void raise_os(const std::error_code& ec, const fs::path& p) {
  OSError::raise(ec.value(), p.string());
}

// Deletes a file; one already gone is no failure.
void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) raise_os(ec, p);
}

// Every file of the folder but `keep`: older installers, partial files, anything else.
void clear_folder(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) raise_os(ec, folder);
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) raise_os(ec, folder);
    std::error_code e;
    if (it->path() == keep || it->is_directory(e)) continue;
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) remove_file(p);
}

// Fetches link into part, whole, at most `cap` bytes.
void fetch_to(const std::string& link, const fs::path& part, long timeout, std::uint64_t cap) {
  core::https::Options options;
  options.user_agent = std::string(core::appdata::APP_NAME);
  options.max_bytes = cap;
  options.connect_timeout = timeout;
  options.read_timeout = timeout;
  std::FILE* file = nullptr;
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{file};
  core::https::Receiver receiver;
  receiver.begin = [&](const core::https::Answer&) {
    file = std::fopen(part.c_str(), "wb");
    if (!file) OSError::raise(errno, part.string());
  };
  receiver.block = [&](std::string_view block) {
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size())
      OSError::raise(errno ? errno : EIO, part.string());
  };
  core::https::get(link, options, receiver);
  std::FILE* f = file;
  file = nullptr;
  if (std::fclose(f) != 0) OSError::raise(errno ? errno : EIO, part.string());
}

}  // namespace

fs::path _target(const std::string& sha256, const std::optional<fs::path>& folder) {
  fs::path dir = folder ? *folder : core::appdata::app_dir() / FOLDER;
  return dir / ("Quorvel-" + lower(sha256).substr(0, 12) + "-setup.exe");
}

std::string _hash(const fs::path& path) { return core::file_io::sha256_file(path); }

std::optional<fs::path> download(const std::string& link, const std::string& sha256,
                                 const std::optional<fs::path>& folder, long timeout) {
  const std::string shown = core::https::loggable_address(link);
  const std::string digest = lower(sha256);
  // The offer's values come from the network: nothing but an https address and a digest of 64
  // hexadecimal digits is taken, before either touches a file name or a request.
  if (!core::https::is_https(link) || !detail::is_digest(digest)) {
    try {
      throw ValueError(!core::https::is_https(link)
                           ? "updates are fetched from https addresses only"
                           : "the update's SHA-256 is not 64 hexadecimal digits");
    } catch (const ValueError&) {
      log().exception("update download from %s failed", shown);
    }
    return std::nullopt;
  }
  const fs::path target = _target(digest, folder);
  const fs::path dir = target.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) raise_os(ec, dir);
  clear_folder(dir, target);
  if (fs::is_regular_file(target, ec) && _hash(target) == digest) return target;
  fs::path part = target;
  part.replace_extension(".part");

  std::uint64_t cap = MAX_BYTES;
  {
    std::lock_guard lock(seams().mutex);
    if (seams().max_bytes) cap = *seams().max_bytes;
  }
  try {
    fetch_to(link, part, timeout, cap);
    if (_hash(part) != digest) {
      log().warning("update download from %s did not match its hash; deleted", shown);
      remove_file(part);
      return std::nullopt;
    }
    if (int e = platform::files::rename_replace(part, target)) OSError::raise(e, target.string());
  } catch (const core::errors::Error&) {
    log().exception("update download from %s failed", shown);
    remove_file(part);
    return std::nullopt;
  }
  log().info("update downloaded and checked: %s", name_of(target));
  return target;
}

std::optional<fs::path> waiting(const std::optional<core::server::Record>& record,
                                const std::optional<fs::path>& folder) {
  std::string digest;
  if (record && record->sha256.is_string()) digest = lower(record->sha256.get<std::string>());
  if (!core::server::update_available(record)) return std::nullopt;
  if (!detail::is_digest(digest)) return std::nullopt;
  const fs::path target = _target(digest, folder);
  try {
    std::error_code ec;
    bool regular = fs::is_regular_file(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) raise_os(ec, target);
    if (regular && _hash(target) == digest) return target;
  } catch (const OSError&) {
    log().exception("could not read the downloaded update %s", name_of(target));
  }
  return std::nullopt;
}

bool install(const fs::path& installer, const std::string& sha256) {
  detail::Starter starter;
  {
    std::lock_guard lock(seams().mutex);
    starter = seams().starter;
  }
  if (!starter && !INSTALLS) {
    log().warning("this system does not start installers; %s was not started", name_of(installer));
    return false;
  }
  try {
    // The file is held from the check to the start, so what starts is what was checked.
    int err = 0;
    auto held = platform::process::HeldFile::open(installer, &err);
    if (!held) OSError::raise(err, installer.string());
    std::string got = core::file_io::sha256_of([&](char* buffer, std::size_t size) -> std::size_t {
      long long n = held->read(buffer, size, &err);
      if (n < 0) OSError::raise(err, installer.string());
      return static_cast<std::size_t>(n);
    });
    if (!detail::is_digest(lower(sha256)) || got != lower(sha256)) {
      log().warning("update installer %s no longer matches its hash; not started",
                    name_of(installer));
      return false;
    }
    std::vector<std::string> argv{installer.string()};
    argv.insert(argv.end(), SILENT.begin(), SILENT.end());
    int e = starter ? starter(argv) : platform::process::start_detached(argv, &*held);
    if (e != 0) OSError::raise(e, installer.string());
    return true;
  } catch (const OSError&) {
    log().exception("update installer %s would not start", name_of(installer));
    return false;
  }
}

namespace detail {

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void set_max_bytes(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(seams().mutex);
  seams().max_bytes = bytes;
}

void set_starter(Starter starter) {
  std::lock_guard lock(seams().mutex);
  seams().starter = std::move(starter);
}

}  // namespace detail

}  // namespace core::update
