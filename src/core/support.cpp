// The support zip.
#include "core/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/background.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/incidents.h"
#include "core/log.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace core::support {

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.support");
  return l;
}

std::mutex hook_mutex;
std::function<void(const fs::path&)> after_save;

// One file to add: where it is, the name it goes in under, its time, and how much of its end.
struct Item {
  fs::path path;
  std::string name;
  std::time_t mtime = 0;
  std::uintmax_t take = 0;
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A regular file that is not a link; its size and modification time.
bool regular(const fs::path& p, std::uintmax_t& size, std::time_t& mtime) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uintmax_t>(st.st_size);
  mtime = st.st_mtime;
  return true;
}

// The last `take` bytes of a file, from the first whole line on, scrubbed. Throws OSError.
std::string tail_of(const Item& item) {
  int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) core::errors::OSError::raise(errno, item.name);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EINVAL;
    ::close(fd);
    core::errors::OSError::raise(e, item.name);
  }
  auto size = static_cast<std::uintmax_t>(st.st_size);
  std::uintmax_t take = std::min(size, item.take);
  std::string text(take, '\0');
  std::size_t got = 0;
  while (got < take) {
    ssize_t n = ::pread(fd, text.data() + got, take - got, static_cast<off_t>(size - take + got));
    if (n < 0) {
      int e = errno;
      ::close(fd);
      core::errors::OSError::raise(e, item.name);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (take < size) {
    auto nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  // No placeholder pattern reaches across white space, so one pass keeps the lines.
  return core::incidents::scrub(text);
}

void add_text(zip_t* za, const std::string& name, const std::string& text, std::time_t mtime) {
  // libzip reads the bytes only when the archive is closed: hand it a copy it frees itself.
  void* copy = std::malloc(text.size() ? text.size() : 1);
  if (!copy) throw core::errors::MemoryError("out of memory while writing the support file");
  std::memcpy(copy, text.data(), text.size());
  zip_source_t* src = zip_source_buffer(za, copy, text.size(), 1);
  if (!src) {
    std::free(copy);
    throw core::errors::OSError(std::string("could not add to the zip: ") + zip_strerror(za));
  }
  zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (idx < 0) {
    zip_source_free(src);
    throw core::errors::OSError(std::string("could not add to the zip: ") + zip_strerror(za));
  }
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), mtime, 0);
}

}  // namespace

bool log_file_name(std::string_view name) {
  std::string base(core::log::LOG_FILE);
  return name == base || (name.size() > base.size() + 1 && name.starts_with(base + "."));
}

std::optional<fs::path> crash_log_path() {
  auto dir = platform::paths::private_temp_dir();
  if (!dir) return std::nullopt;
  return *dir / CRASH_LOG;
}

fs::path desktop() {
  fs::path home = platform::paths::home_dir();
  std::error_code ec;
  if (fs::is_directory(home / "Desktop", ec)) return home / "Desktop";
  return home;
}

std::string _about() {
  auto os = platform::system::os_info();
  std::string system = os.name;
  if (!os.version.empty()) system += " " + os.version;
  if (!os.arch.empty()) system += " " + os.arch;
  std::string out = "Quorvel " + std::string(core::config::VERSION) + "\n";
  out += system + "\n";
  out += "RAM " + std::to_string(core::background::total_ram() / 1048576) + " MB, free " +
         std::to_string(core::background::available_ram() / 1048576) + " MB\n";
  out += "Made " + platform::system::format_local(std::time(nullptr), "%Y-%m-%d %H:%M") + "\n";
  return out;
}

fs::path pack(const fs::path& folder) {
  fs::path logs = core::log::log_dir();
  std::vector<Item> items;
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::string name = entry.path().filename().string();
    Item item{entry.path(), name};
    std::uintmax_t size = 0;
    if (!log_file_name(name) || !regular(entry.path(), size, item.mtime)) continue;
    item.take = std::min(size, MAX_FILE_BYTES);
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return lower(a.name) < lower(b.name); });
  if (auto crash = crash_log_path()) {
    Item item{*crash, std::string(CRASH_LOG)};
    std::uintmax_t size = 0;
    if (regular(*crash, size, item.mtime)) {
      item.take = std::min(size, MAX_FILE_BYTES);
      items.push_back(item);
    }
  }
  // The newest files first within the pack's bound; older ones are cut or left out.
  std::vector<Item*> by_age;
  for (auto& item : items) by_age.push_back(&item);
  std::stable_sort(by_age.begin(), by_age.end(),
                   [](const Item* a, const Item* b) { return a->mtime > b->mtime; });
  std::uintmax_t budget = MAX_PACK_BYTES;
  for (Item* item : by_age) {
    item->take = std::min(item->take, budget);
    budget -= item->take;
  }
  std::erase_if(items, [](const Item& i) { return i.take == 0; });

  std::string stamp = platform::system::format_local(std::time(nullptr), "%Y%m%d-%H%M");
  fs::path dest =
      core::file_io::output_path(fs::path(folder) / ("Quorvel-support-" + stamp + ".zip"));

  auto save = [&](const fs::path& tmp) {
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_TRUNCATE, &err);
    if (!za) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string what = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw core::errors::OSError(std::nullopt, "could not create the zip: " + what,
                                  tmp.filename().string());
    }
    try {
      add_text(za, "about.txt", _about(), std::time(nullptr));
      for (const auto& item : items) {
        std::string text;
        try {
          text = tail_of(item);
        } catch (const core::errors::OSError&) {
          log().warning("could not add %s to the support file", item.name);
          continue;
        }
        add_text(za, item.name, text, item.mtime);
      }
    } catch (...) {
      zip_discard(za);
      throw;
    }
    if (zip_close(za) != 0) {
      std::string what = zip_strerror(za);
      zip_discard(za);
      throw core::errors::OSError(std::nullopt, "could not write the zip: " + what,
                                  tmp.filename().string());
    }
    std::function<void(const fs::path&)> hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = after_save;
    }
    if (hook) hook(tmp);
  };

  auto ok = [](const fs::path& tmp) {
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string what = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw core::errors::ValueError("the support file is not a readable zip: " + what);
    }
    bool good = true, about = false;
    zip_int64_t n = zip_get_num_entries(za, 0);
    std::vector<char> buf(65536);
    for (zip_int64_t i = 0; i < n && good; ++i) {
      const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
      if (name && std::string_view(name) == "about.txt") about = true;
      zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      if (!f) {
        good = false;
        break;
      }
      // Reading to the end checks the entry's CRC-32.
      for (;;) {
        zip_int64_t r = zip_fread(f, buf.data(), buf.size());
        if (r < 0) good = false;
        if (r <= 0) break;
      }
      zip_fclose(f);
    }
    zip_discard(za);
    return good && about;
  };

  return core::file_io::write_atomic(dest, save, {.verify = ok, .min_bytes = 1, .replace = false});
}

namespace detail {
void set_after_save(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(hook_mutex);
  after_save = std::move(hook);
}
}  // namespace detail

}  // namespace core::support
