// The usage counts store, its names and buckets, the crash count and the report with the PC
// summary.
#include "core/usage.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/appdata.h"
#include "core/background.h"
#include "core/errors.h"
#include "core/incidents.h"
#include "core/log.h"
#include "core/pyjson.h"
#include "platform/files.h"
#include "platform/hardware.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace core::usage {

const std::set<std::string, std::less<>> EVENTS{"app_open",
                                                "start_seconds",
                                                "minutes_open",
                                                "theme_dark",
                                                "auto_update_off",
                                                "app_crash",
                                                "update_check",
                                                "update_downloaded",
                                                "update_failed",
                                                "update_install",
                                                "photo_open",
                                                "phone_photo",
                                                "photo_save",
                                                "batch_photos",
                                                "bg_lite",
                                                "bg_max",
                                                "bg_other",
                                                "bg_seconds",
                                                "bg_failed",
                                                "keep_bg",
                                                "crop_hand",
                                                "edit_open",
                                                "edit_seconds",
                                                "edit_apply",
                                                "straighten_hand",
                                                "ed_paint",
                                                "ed_erase",
                                                "ed_restore",
                                                "ed_heal",
                                                "ed_clone",
                                                "ed_wand",
                                                "ed_levels",
                                                "ed_curves",
                                                "ed_name",
                                                "ed_date",
                                                "sheet_print",
                                                "print_seconds",
                                                "open_to_print_seconds",
                                                "sheet_export",
                                                "size_passport_30x40",
                                                "size_passport_35x45",
                                                "size_postcard",
                                                "size_other",
                                                "paper_a4",
                                                "paper_4x6",
                                                "paper_other",
                                                "colour_white",
                                                "colour_blue",
                                                "colour_red",
                                                "colour_other",
                                                "beauty_off",
                                                "beauty_colour",
                                                "beauty_gentle",
                                                "beauty_balanced",
                                                "beauty_studio",
                                                "beauty_other",
                                                "doc_rule",
                                                "doc_by_size",
                                                "autolevel_off",
                                                "tool_converter",
                                                "tool_optimizer",
                                                "tool_docsize",
                                                "tool_pdf",
                                                "tool_autocrop",
                                                "settings_open",
                                                "help_file",
                                                "job_failed",
                                                "err_memory",
                                                "err_network",
                                                "err_model",
                                                "err_file_in_use",
                                                "err_disk_full",
                                                "err_bad_photo",
                                                "err_save",
                                                "err_other"};

const std::map<std::string, std::string, std::less<>> BEAUTY{{"Off", "beauty_off"},
                                                             {"Colour only", "beauty_colour"},
                                                             {"Gentle", "beauty_gentle"},
                                                             {"Balanced", "beauty_balanced"},
                                                             {"Studio", "beauty_studio"}};

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.usage");
  return l;
}

std::mutex _lock;

const std::map<std::string, std::string, std::less<>> _SIZES{
    {"Passport 30x40", "size_passport_30x40"},
    {"Passport 35x45", "size_passport_35x45"},
    {"Postcard 4x6in", "size_postcard"}};
const std::map<std::string, std::string, std::less<>> _PAPERS{{"A4", "paper_a4"},
                                                              {"4x6", "paper_4x6"}};
const std::map<std::string, std::string, std::less<>> _COLOURS{
    {"White", "colour_white"},    {"Sky Blue", "colour_blue"}, {"Cyan", "colour_blue"},
    {"Deep Blue", "colour_blue"}, {"Indigo", "colour_blue"},   {"Red", "colour_red"},
    {"Pink", "colour_red"}};

struct Seams {
  std::mutex mutex;
  std::function<int(const fs::path&, const fs::path&)> move;
  std::function<void(double)> sleep;
};
Seams& seams() {
  static Seams s;
  return s;
}

int move_file(const fs::path& from, const fs::path& to) {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().move) return seams().move(from, to);
  }
  return platform::files::rename_replace(from, to);
}

void pause(double seconds) {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().sleep) return seams().sleep(seconds);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string lookup(const std::map<std::string, std::string, std::less<>>& table,
                   std::string_view key, const char* otherwise) {
  auto it = table.find(key);
  return it == table.end() ? otherwise : it->second;
}

Counts parse(std::string_view text) {
  Counts out;
  auto value = pyjson::loads_sorted(text);
  if (!value || !value->is_object()) return out;
  for (auto& [day, counts] : value->items()) {
    if (!counts.is_object()) continue;
    Day& d = out[day];
    for (auto& [name, count] : counts.items()) {
      if (!allowed(name)) continue;
      if (count.is_boolean()) {
        d[name] = count.get<bool>() ? 1 : 0;
      } else if (count.is_number_integer()) {
        // A JSON integer beyond 64 bits cannot come from this program: left out.
        if (count.is_number_unsigned() &&
            count.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
          continue;
        }
        d[name] = count.get<std::int64_t>();
      }
    }
  }
  return out;
}

// The file's text for a change: a missing file is empty; one that exists but cannot be read now
// fails, so that its days are not given up for one count.
std::string read_for_change(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    core::errors::OSError::raise(errno, path.filename().string());
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      core::errors::OSError::raise(e, path.filename().string());
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

bool is_click(std::string_view name) {
  if (!name.starts_with("ui_")) return false;
  std::string_view rest = name.substr(3);
  if (rest.empty() || rest.size() > 40) return false;
  for (char c : rest) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

bool allowed(std::string_view name) { return EVENTS.count(name) > 0 || is_click(name); }

fs::path default_path() { return core::appdata::app_dir() / USAGE_FILE; }

Counts _load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  return parse(ss.str());
}

nlohmann::ordered_json to_json(const Counts& data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [day, counts] : data) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (const auto& [name, count] : counts) d[name] = count;
    out[day] = d;
  }
  return out;
}

std::string to_text(const Counts& data) {
  // The maps are sorted already: written straight out, in the shared writer's form.
  std::string out = "{";
  bool first_day = true;
  for (const auto& [day, counts] : data) {
    if (!first_day) out += ", ";
    first_day = false;
    out += pyjson::quote(day) + ": {";
    bool first = true;
    for (const auto& [name, count] : counts) {
      if (!first) out += ", ";
      first = false;
      out += pyjson::quote(name) + ": " + std::to_string(count);
    }
    out += "}";
  }
  return out + "}";
}

void _save(const fs::path& path, const Counts& data) {
  std::error_code ec;
  if (!path.parent_path().empty()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) core::errors::OSError::raise(ec.value(), path.parent_path().filename().string());
  }
  fs::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  std::string text = to_text(data);
  {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) core::errors::OSError::raise(errno, tmp.filename().string());
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        int e = n < 0 ? errno : EIO;
        ::close(fd);
        core::errors::OSError::raise(e, tmp.filename().string());
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) core::errors::OSError::raise(errno, tmp.filename().string());
  }
  static constexpr double WAITS[] = {0.05, 0.2, 0.5};
  for (int attempt = 0;; ++attempt) {
    int e = move_file(tmp, path);
    if (e == 0) return;
    bool refused = e == EACCES || e == EPERM || e == EBUSY;
    if (!refused)
      core::errors::OSError::raise(e, tmp.filename().string(), path.filename().string());
    if (attempt == 3) {
      std::error_code ignore;
      fs::remove(tmp, ignore);
      core::errors::OSError::raise(e, tmp.filename().string(), path.filename().string());
    }
    pause(WAITS[attempt]);
  }
}

void add(std::string_view event, double n, const Path& path, const Date& today) {
  if (!allowed(event)) {
    log().warning("not a usage event: %r", std::string(event));
    return;
  }
  if (!(n > 0)) return;
  std::int64_t whole = static_cast<std::int64_t>(std::min(std::trunc(n), 9.0e15));
  if (whole <= 0) return;
  fs::path file = path ? *path : default_path();
  auto day = today ? *today : detail::local_today();
  std::string day_key = detail::day_text(day);
  std::string oldest = detail::day_text(std::chrono::sys_days(day) - std::chrono::days(KEEP_DAYS));
  std::exception_ptr failure;
  {
    std::lock_guard lock(_lock);
    try {
      Counts all = parse(read_for_change(file));
      Counts kept;
      for (auto& [d, counts] : all) {
        if (d > oldest) kept[d] = std::move(counts);
      }
      Day& counts = kept[day_key];
      std::string name(event);
      if (!counts.count(name) && is_click(name)) {
        std::size_t clicks = 0;
        for (const auto& [k, v] : counts) clicks += k.starts_with("ui_") ? 1 : 0;
        if (clicks >= MAX_CLICK_NAMES) return;
      }
      std::int64_t held = counts.count(name) ? counts[name] : 0;
      std::int64_t sum = held > MAX_COUNT ? MAX_COUNT : held + whole;
      counts[name] = std::min(MAX_COUNT, sum);
      _save(file, kept);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const core::errors::OSError& e) {
    if (e.is_permission()) {
      log().warning("could not count %s: the counts file is held by another program",
                    std::string(event));
    } else {
      log().exception("could not count %s", std::string(event));
    }
  } catch (...) {
    log().exception("could not count %s", std::string(event));
  }
}

void sheet_detail(std::string_view size, std::string_view paper, std::string_view colour, double n,
                  const Path& path) {
  auto day = detail::local_today();
  add(lookup(_SIZES, size, "size_other"), n, path, day);
  add(lookup(_PAPERS, paper, "paper_other"), n, path, day);
  add(lookup(_COLOURS, colour, "colour_other"), n, path, day);
}

std::string click_event(std::string_view label) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(pyjson::valid_utf8(label));
  u.toLower(icu::Locale::getRoot());
  std::string lowered;
  u.toUTF8String(lowered);
  std::vector<std::string> words;
  std::string piece;
  auto finish = [&] {
    bool letters = !piece.empty();
    for (char c : piece) letters = letters && c >= 'a' && c <= 'z';
    if (letters) words.push_back(piece);
    piece.clear();
  };
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      piece += c;
    } else {
      finish();
    }
  }
  finish();
  if (words.empty()) return {};
  std::string out = "ui_";
  for (std::size_t i = 0; i < words.size() && i < 5; ++i) {
    if (i) out += "_";
    out += words[i];
  }
  return out.substr(0, 43);
}

void add_error(std::exception_ptr error, const Path& path, const Date& today) {
  add("err_" + core::errors::kind(error), 1, path, today);
}

void add_error(const std::exception& error, const Path& path, const Date& today) {
  add("err_" + core::errors::kind(error), 1, path, today);
}

bool started(const Path& path) {
  bool crashed = core::incidents::claim_run(path);
  if (crashed) {
    log().warning("the last run of this app ended without closing");
    add("app_crash", 1, path);
  }
  return crashed;
}

void stopped(const Path& path) { core::incidents::release_run(path); }

Counts report(const Path& path) {
  std::lock_guard lock(_lock);
  return _load(path ? *path : default_path());
}

void sent(const Counts& reported, const Path& path, const Date& today) {
  fs::path file = path ? *path : default_path();
  std::string day_key = detail::day_text(today ? *today : detail::local_today());
  std::exception_ptr failure;
  {
    std::lock_guard lock(_lock);
    try {
      Counts all = _load(file);
      Counts kept;
      for (auto& [d, counts] : all) {
        if (d == day_key || !reported.count(d)) kept[d] = std::move(counts);
      }
      _save(file, kept);
    } catch (const core::errors::OSError&) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      log().exception("could not tidy the usage file");
    }
  }
}

namespace {
std::string cut(const std::string& text, std::size_t limit) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(pyjson::valid_utf8(text));
  if (static_cast<std::size_t>(u.countChar32()) > limit) {
    u = u.tempSubString(0, u.moveIndex32(0, static_cast<int32_t>(limit)));
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

nlohmann::ordered_json device() {
  auto os = platform::system::os_info();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::string system = os.name;
  if (!os.version.empty()) system += " " + os.version;
  out["windows"] = cut(system, 60);
  out["arch"] = cut(os.arch, 20);
  out["cpu"] = cut(platform::hardware::processor_description(), 80);
  out["cores"] = static_cast<std::int64_t>(platform::hardware::logical_processors());
  out["ram_mb"] = static_cast<std::int64_t>(core::background::total_ram() / 1048576);
  fs::path base = platform::paths::local_appdata().value_or(platform::paths::home_dir());
  std::error_code ec;
  auto space = fs::space(base, ec);
  if (ec || !fs::is_directory(base, ec)) {
    out["disk_free_gb"] = nullptr;
  } else {
    out["disk_free_gb"] = detail::gib(space.available);
  }
  out["mac"] = mac_id();
  return out;
}

std::string mac_id() {
  auto node = platform::hardware::network_node();
  if (!node || ((*node >> 40) & 1)) return {};
  char text[40];
  std::snprintf(text, sizeof text, "tolqubenar-nic:%012llx",
                static_cast<unsigned long long>(*node & 0xFFFFFFFFFFFFULL));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text), std::strlen(text), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace detail {

std::string day_text(const std::chrono::year_month_day& date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

std::chrono::year_month_day local_today() {
  std::tm tm = platform::system::local_time(std::time(nullptr));
  return std::chrono::year_month_day(std::chrono::year(tm.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

std::int64_t gib(std::uint64_t bytes) {
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(bytes) / 1073741824.0));
}

void set_mover(std::function<int(const fs::path&, const fs::path&)> move) {
  std::lock_guard lock(seams().mutex);
  seams().move = std::move(move);
}

void set_sleeper(std::function<void(double)> sleep) {
  std::lock_guard lock(seams().mutex);
  seams().sleep = std::move(sleep);
}

}  // namespace detail

}  // namespace core::usage
