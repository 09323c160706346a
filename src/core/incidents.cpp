// Problem reports from capture to sending, the run mark and the native crash record.
#include "core/incidents.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/appdata.h"
#include "core/background.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/feedback.h"
#include "core/file_io.h"
#include "core/pyjson.h"
#include "core/server.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace core::incidents {

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.incidents");
  return l;
}

std::mutex _lock;

// ------------------------------------------------------------------------------ small helpers

std::string now_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

std::string random_hex(std::size_t digits) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits && i < 32; ++i) {
    unsigned char b = bytes[i / 2];
    out += hex[(i % 2 == 0) ? (b >> 4) : (b & 15)];
  }
  return out;
}

std::string cut_code_points(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// ------------------------------------------------------------------------------ scrubbing

struct Patterns {
  std::unique_ptr<icu::RegexPattern> path, file, email, number, ipv4, ipv6;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, pe, status));
  if (U_FAILURE(status)) throw std::logic_error(std::string("bad scrub pattern: ") + pattern);
  return p;
}

const Patterns& patterns() {
  static const Patterns p = [] {
    Patterns q;
    q.path = compile(R"re((?:[A-Za-z]:[\\/]|\\\\|/(?:home|Users|tmp|mnt|media)/)[^\s'"<>|]*)re");
    q.file =
        compile(R"re([^\s'"\\/]+\.(?:jpe?g|png|bmp|tiff?|webp|heic|heif|pdf|docx?|xlsx?|zip)\b)re",
                UREGEX_CASE_INSENSITIVE);
    q.email = compile(R"re(\b[\w.+-]+@[\w-]+\.[\w.]+\b)re");
    q.number = compile(R"re(\b\d{7,}\b)re");
    q.ipv4 = compile(R"re(\b\d{1,3}(?:\.\d{1,3}){3}\b)re");
    q.ipv6 = compile(
        R"re((?<![\w:])(?:(?:[0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4}|[0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{1,4}){0,6}::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?)(?![\w:]))re");
    return q;
  }();
  return p;
}

icu::UnicodeString replace_all(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                               const char* with) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(with), status);
  return U_FAILURE(status) ? text : out;
}

// A pattern for a text known only at run time (the home folder, a user or host name), compiled
// once per distinct text.
const icu::RegexPattern* cached(const icu::UnicodeString& pattern, uint32_t flags) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, uint32_t>, std::unique_ptr<icu::RegexPattern>> cache;
  std::string key;
  pattern.toUTF8String(key);
  std::lock_guard lock(mutex);
  auto& slot = cache[{key, flags}];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    slot.reset(icu::RegexPattern::compile(pattern, flags, pe, status));
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

// Replaces whole-word occurrences of `word` (any case) by `with`.
icu::UnicodeString replace_word(const icu::UnicodeString& text, const std::string& word,
                                const char* with) {
  if (word.size() < 2) return text;
  icu::UnicodeString pattern =
      "(?<![\\w.-])\\Q" + icu::UnicodeString::fromUTF8(word) + "\\E(?![\\w-])";
  const icu::RegexPattern* p = cached(pattern, UREGEX_CASE_INSENSITIVE);
  return p ? replace_all(*p, text, with) : text;
}

// Replaces the home folder's text and what follows it up to a blank or quote.
icu::UnicodeString replace_home(const icu::UnicodeString& text, const std::string& home) {
  if (home.size() < 2 || home == "/") return text;
  icu::UnicodeString pattern =
      "\\Q" + icu::UnicodeString::fromUTF8(home) + "\\E(?![\\w.-])[^\\s'\"<>|]*";
  const icu::RegexPattern* p = cached(pattern, 0);
  return p ? replace_all(*p, text, "<folder>") : text;
}

std::mutex names_mutex;
std::optional<std::pair<std::string, std::string>> names_seam;

std::pair<std::string, std::string> user_and_host() {
  {
    std::lock_guard lock(names_mutex);
    if (names_seam) return *names_seam;
  }
  static const std::pair<std::string, std::string> names = [] {
    std::string user, host;
    if (auto u = platform::paths::env("USER"); u && !u->empty()) user = *u;
    if (user.empty()) {
      if (auto u = platform::paths::env("LOGNAME")) user = *u;
    }
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0) host = buf;
    return std::pair{user, host};
  }();
  return names;
}

bool python_space(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

// ------------------------------------------------------------------------------ queue file

bool same_field(const Json& report, const char* field, const std::string& value) {
  auto it = report.find(field);
  return it != report.end() && it->is_string() && it->get<std::string>() == value;
}

}  // namespace

namespace {
icu::UnicodeString scrubbed(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(pyjson::valid_utf8(text));
  const Patterns& p = patterns();
  u = replace_all(*p.path, u, "<folder>");
  u = replace_all(*p.file, u, "<file>");
  u = replace_all(*p.email, u, "<email>");
  u = replace_all(*p.number, u, "<number>");
  // What the four leave behind that still names the shop: the home folder wherever it lies, this
  // user's and this PC's names, and network addresses.
  u = replace_home(u, platform::paths::home_dir().string());
  auto [user, host] = user_and_host();
  u = replace_word(u, user, "<user>");
  u = replace_word(u, host, "<pc>");
  u = replace_all(*p.ipv4, u, "<ip>");
  u = replace_all(*p.ipv6, u, "<ip>");
  return u;
}
}  // namespace

std::string scrub(std::string_view text) {
  std::string out;
  scrubbed(text).toUTF8String(out);
  return out;
}

std::string clean(std::string_view text, std::size_t limit) {
  icu::UnicodeString u = scrubbed(text);
  // Split at white space and join with single blanks, then cut to `limit` code points.
  icu::UnicodeString out;
  bool pending_space = false;
  std::size_t count = 0;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (python_space(c)) {
      pending_space = !out.isEmpty();
      continue;
    }
    if (pending_space) {
      if (count == limit) break;
      out.append(static_cast<UChar>(' '));
      ++count;
      pending_space = false;
    }
    if (count == limit) break;
    out.append(c);
    ++count;
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

std::optional<std::string> _ours(std::string_view filename) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : filename) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (!last && (parts[i] == "core" || parts[i] == "ui" || parts[i] == "platform")) {
      std::string out = parts[i];
      for (std::size_t k = i + 1; k < parts.size(); ++k) out += "/" + parts[k];
      return out;
    }
    if (last && parts[i] == "main.cpp") return parts[i];
  }
  return std::nullopt;
}

std::pair<std::string, std::string> where(const Stack& tb) {
  std::vector<std::string> written;
  for (const auto& f : tb) {
    if (auto name = _ours(f.file)) {
      written.push_back(*name + ":" + std::to_string(f.line) + " " + f.function);
    }
  }
  if (written.empty()) return {};
  std::string trace;
  std::size_t taken = 0;
  for (auto it = written.rbegin(); it != written.rend() && taken < 6; ++it, ++taken) {
    if (taken) trace += " \u2190 ";
    trace += *it;
  }
  return {written.back(), trace};
}

std::string function_name(std::string_view sig) {
  std::string s(sig);
  if (auto w = s.find(" [with "); w != std::string::npos) s.resize(w);
  // The parameter list: the first "(" outside template brackets that is not part of
  // "operator()".
  int depth = 0;
  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == '(' && depth == 0) {
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      open = i;
      break;
    }
  }
  std::string head = open == std::string::npos ? s : s.substr(0, open);
  // The return type: everything up to the last blank outside template brackets.
  depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == ' ' && depth == 0 && head.compare(i + 1, 8, "operator") != 0 &&
        !(i >= 8 && head.compare(i - 8, 8, "operator") == 0)) {
      start = i + 1;
    }
  }
  std::string name = head.substr(start);
  while (!name.empty() && (name.front() == '*' || name.front() == '&')) name.erase(0, 1);
  return name.empty() ? std::string(sig) : name;
}

Stack stack_of(std::exception_ptr failure, std::source_location site) {
  Stack out;
  if (site.line() != 0) {
    out.push_back(
        {site.file_name(), static_cast<int>(site.line()), function_name(site.function_name())});
  }
  if (!failure) return out;
  try {
    std::rethrow_exception(failure);
  } catch (const core::errors::Error& e) {
    const auto& w = e.where();
    if (w.line() != 0) {
      out.push_back({w.file_name(), static_cast<int>(w.line()), function_name(w.function_name())});
    }
  } catch (const cv::Exception& e) {
    if (e.line > 0) out.push_back({e.file, e.line, function_name(e.func)});
  } catch (...) {
  }
  return out;
}

std::string short_form(std::exception_ptr failure) {
  if (!failure) return {};
  std::string t = core::errors::text(failure);
  // Lines of a several-line message are kept; only the ends are trimmed.
  auto a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  t = t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
  if (t.size() > 1 && t.back() == ':' && t.find(": ") == std::string::npos) t.pop_back();
  return t;
}

Json _context() {
  Json out = Json::object();
  out["app_version"] = std::string(core::config::VERSION);
  try {
    out["ram_free_mb"] = static_cast<std::int64_t>(core::background::available_ram() / 1048576);
  } catch (...) {
  }
  return out;
}

fs::path queue_path() { return core::appdata::app_dir() / QUEUE_FILE; }

Json _load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::array();
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Json::array();
  auto value = pyjson::loads(ss.str());
  if (!value || !value->is_array()) return Json::array();
  return *value;
}

void _save(const fs::path& path, const Json& items) {
  Json kept = Json::array();
  std::size_t skip = items.size() > MAX_QUEUED ? items.size() - MAX_QUEUED : 0;
  for (std::size_t i = skip; i < items.size(); ++i) kept.push_back(items[i]);
  std::string text = pyjson::dumps(kept, true);
  core::file_io::write_atomic(path, [&](const fs::path& tmp) {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw core::errors::OSError::from_errno(EIO, tmp.filename().string());
  });
}

void record(std::string_view kind, std::string_view title, std::string_view error,
            const std::optional<Stack>& tb, const Path& path, std::string_view spot,
            std::string_view trace) {
  std::string where_text(spot), trace_text(trace);
  if (tb) std::tie(where_text, trace_text) = where(*tb);
  trace_text = cut_code_points(pyjson::valid_utf8(trace_text), 600);
  where_text = pyjson::valid_utf8(where_text);
  Json report = Json::object();
  report["kind"] = pyjson::valid_utf8(kind);
  report["title"] = clean(title, 160);
  report["error"] = clean(error);
  report["where"] = where_text;
  report["trace"] = trace_text;
  Json context = _context();
  for (auto& [name, value] : context.items()) report[name] = value;
  const std::string k = report["kind"], t = report["title"], e = report["error"];
  std::string now = now_utc();
  fs::path file = path ? *path : queue_path();
  try {
    std::lock_guard lock(_lock);
    Json items = _load(file);
    bool found = false;
    for (auto& item : items) {
      if (!item.is_object()) continue;
      if (same_field(item, "kind", k) && same_field(item, "title", t) &&
          same_field(item, "where", where_text) && same_field(item, "error", e)) {
        std::int64_t count = 1;
        if (auto c = item.find("count"); c != item.end() && c->is_number_integer()) {
          count = c->get<std::int64_t>();
        }
        item["count"] = count + 1;
        item["last_at"] = now;
        found = true;
        break;
      }
    }
    if (!found) {
      report["id"] = random_hex(12);
      report["at"] = now;
      report["last_at"] = now;
      report["count"] = 1;
      items.push_back(report);
    }
    _save(file, items);
  } catch (const core::errors::OSError&) {
    // The report is lost without a word: a log line here would make a report of its own.
  } catch (const core::errors::ValueError&) {
  }
}

Json pending(const Path& path) {
  std::lock_guard lock(_lock);
  return _load(path ? *path : queue_path());
}

void sent(const std::vector<std::string>& ids, const Path& path) {
  std::set<std::string> gone(ids.begin(), ids.end());
  fs::path file = path ? *path : queue_path();
  try {
    std::lock_guard lock(_lock);
    Json items = _load(file);
    Json kept = Json::array();
    for (auto& item : items) {
      if (item.is_object()) {
        auto id = item.find("id");
        if (id != item.end() && id->is_string() && gone.count(id->get<std::string>())) continue;
      }
      kept.push_back(item);
    }
    _save(file, kept);
  } catch (const core::errors::OSError&) {
  }
}

// ------------------------------------------------------------------------------ sending

namespace {

struct SendState {
  std::mutex mutex;
  bool sending = false;
  double last_send = 0.0;
  std::function<double()> clock;
  Post poster;
  std::condition_variable idle;
};

SendState& send_state() {
  static SendState* s = new SendState;  // outlives threads still running at exit
  return *s;
}

double monotonic() {
  {
    std::lock_guard lock(send_state().mutex);
    if (send_state().clock) return send_state().clock();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Post default_poster() {
  {
    std::lock_guard lock(send_state().mutex);
    if (send_state().poster) return send_state().poster;
  }
  return [](const std::string& route, const Json& body) {
    return core::server::_post(route, body, std::nullopt, 15);
  };
}

using core::pyjson::truthy;

}  // namespace

bool flush(const Post& post, const Path& path) {
  Json items = pending(path);
  if (items.empty()) return true;
  Json batch = Json::array();
  for (std::size_t i = 0; i < items.size() && i < BATCH; ++i) batch.push_back(items[i]);
  Json reply;
  try {
    if (!core::server::holds_record()) return false;
    Post poster = post ? post : default_poster();
    Json body = Json::object();
    body["machine"] = core::server::machine_id();
    body["incidents"] = batch;
    reply = poster("/report", body);
  } catch (...) {
    log().log(core::log::Level::WARNING, "problem reports not sent; tried again later", {},
              core::log::describe(std::current_exception()), std::current_exception());
    return false;
  }
  if (!reply.is_object()) return false;
  auto ok = reply.find("ok");
  if (ok == reply.end() || !truthy(*ok)) return false;
  std::vector<std::string> ids;
  for (const auto& item : batch) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  sent(ids, path);
  return items.size() <= BATCH;
}

void run() {
  struct Clear {
    ~Clear() {
      auto& s = send_state();
      std::lock_guard lock(s.mutex);
      s.sending = false;
      s.idle.notify_all();
    }
  } clear;
  flush();
  core::feedback::flush();
}

void flush_soon() {
  auto& s = send_state();
  {
    double now = monotonic();
    std::lock_guard lock(s.mutex);
    if (s.sending) return;
    if (now - s.last_send < SEND_EVERY) return;
    s.last_send = now;
    s.sending = true;
  }
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "incidents");
      try {
        run();
      } catch (...) {
        uncaught(std::current_exception());
      }
    }).detach();
  } catch (...) {
    std::lock_guard lock(s.mutex);
    s.sending = false;
  }
}

// ------------------------------------------------------------------------------ capture

void _Handler::emit(const core::log::Record& rec) {
  if (rec.name == "core.incidents") return;
  std::string kind = rec.incident_kind.value_or("") == "crash" ? "crash" : "error";
  if (rec.failure) {
    std::string title = kind == "crash" ? std::string(TITLE_CRASH) : rec.message;
    record(kind, title, short_form(rec.failure), stack_of(rec.failure, rec.site));
  } else {
    record(kind, rec.message, "", std::nullopt);
  }
  flush_soon();
}

void uncaught(std::exception_ptr failure, std::source_location site) {
  core::log::Extra extra;
  extra.incident_kind = "crash";
  core::log::get_logger("uncaught")
      .log(core::log::Level::CRITICAL, "uncaught error", extra, core::log::describe(failure),
           failure, site);
  // The default handling: the failure and where it went up, on standard error.
  std::string text = "An uncaught failure ended this thread\n" + core::log::describe(failure) +
                     "\n  caught in " + function_name(site.function_name()) + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
}

namespace {
std::once_flag handler_once;

[[noreturn]] void on_terminate() {
  if (auto failure = std::current_exception()) {
    try {
      uncaught(failure);
    } catch (...) {
    }
  } else {
    static const char text[] = "terminate called without a failure\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text, sizeof text - 1);
  }
  std::abort();
}
}  // namespace

void install(const Path& path) {
  if (claim_run(path)) {
    auto [error, spot, trace] = native_crash(_read_crash(path));
    record("closed", TITLE_CLOSED, error, std::nullopt, path, spot, trace);
  }
  _catch_native_crashes(path);
  std::call_once(handler_once, [] {
    auto handler = std::make_shared<_Handler>();
    handler->set_level(core::log::Level::ERROR);
    core::log::add_handler(handler);
  });
  std::set_terminate(on_terminate);
  flush_soon();
}

// ------------------------------------------------------------------------------ run mark

namespace {
int _mark = -1;
std::optional<bool> _verdict;
bool _owned = false;

std::string float_text(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, p);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

double wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string trim_blank(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}
}  // namespace

fs::path _mark_path(const Path& path) {
  return (path ? *path : queue_path()).parent_path() / MARK_FILE;
}

bool _locked(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = _LOCK_AT;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void _unlocked(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = _LOCK_AT;
  fl.l_len = 1;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool _since_boot(std::string_view written) {
  auto boot = platform::system::boot_time();
  if (!boot) return true;
  std::string text = trim_blank(written);
  if (text.empty()) return true;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return true;
  return value >= *boot;
}

bool claim_run(const Path& path) {
  if (_verdict) return *_verdict;
  _verdict = false;
  int fd = -1;
  try {
    fs::path mark = _mark_path(path);
    fs::create_directories(mark.parent_path());
    fd = ::open(mark.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    _owned = _locked(fd);
    if (!_owned) {
      ::close(fd);
      return false;
    }
    char buf[40];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n < 0) throw std::system_error(errno, std::generic_category());
    std::string left = trim_blank(std::string_view(buf, static_cast<size_t>(n)));
    if (::ftruncate(fd, 0) != 0) throw std::system_error(errno, std::generic_category());
    std::string now = float_text(wall_clock());
    if (::write(fd, now.data(), now.size()) != static_cast<ssize_t>(now.size()) ||
        ::fsync(fd) != 0) {
      throw std::system_error(errno, std::generic_category());
    }
    _mark = fd;
    _verdict = left.empty() ? false : _since_boot(left);
  } catch (...) {
    if (fd >= 0 && _mark != fd) ::close(fd);
    _verdict = false;
  }
  return *_verdict;
}

void release_run(const Path& path) {
  _verdict.reset();
  if (_mark < 0) return;
  int fd = _mark;
  _mark = -1;
  _unlocked(fd);
  if (::close(fd) != 0) return;
  std::error_code ec;
  fs::remove(_mark_path(path), ec);
}

void stopped(const Path& path) { release_run(path); }

// ------------------------------------------------------------------------------ crash record

namespace {

// What the fatal-signal handler needs, all made before any fault: nothing in the handler
// allocates, locks or formats through the C library.
struct CrashState {
  std::atomic<int> fd{-1};
  std::uintptr_t exe_begin = 0, exe_end = 0, exe_base = 0;
  char identity[160] = {};
  std::size_t identity_len = 0;
  bool installed = false;
};
CrashState crash;
std::mutex crash_mutex;

void put(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}
void put(int fd, const char* s) { put(fd, s, std::strlen(s)); }

void put_hex(int fd, std::uintptr_t v) {
  char buf[2 + 16];
  int i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v && i > 2);
  buf[--i] = 'x';
  buf[--i] = '0';
  put(fd, buf + i, sizeof buf - i);
}

void put_dec(int fd, long v) {
  char buf[24];
  int i = sizeof buf;
  bool neg = v < 0;
  unsigned long u = neg ? -static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) buf[--i] = '-';
  put(fd, buf + i, sizeof buf - i);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV, a bad memory access";
    case SIGBUS:
      return "SIGBUS, a bad memory access";
    case SIGILL:
      return "SIGILL, an illegal instruction";
    case SIGFPE:
      return "SIGFPE, an arithmetic fault";
    case SIGABRT:
      return "SIGABRT, the program aborted";
    default:
      return "a fatal signal";
  }
}

void write_dump(int fd, int sig, void* const* frames, int count, std::uintptr_t fault_pc) {
  put(fd, "Fatal signal ");
  put_dec(fd, sig);
  put(fd, " (");
  put(fd, signal_name(sig));
  put(fd, ")\n");
  put(fd, "Executable ");
  put(fd, crash.identity, crash.identity_len);
  put(fd, "\nLast log lines:\n");
  auto& ring = core::log::detail::tail_ring;
  unsigned next = ring.next.load(std::memory_order_relaxed);
  unsigned lines = core::log::detail::TailRing::LINES;
  unsigned first = next > lines ? next - lines : 0;
  for (unsigned k = first; k < next; ++k) {
    const char* line = ring.text[k % lines];
    std::size_t n = ::strnlen(line, core::log::detail::TailRing::WIDTH);
    put(fd, "  | ");
    put(fd, line, n);
    put(fd, "\n");
  }
  put(fd, "Current thread (most recent call first):\n");
  // The handler's own frames come first: the faulting thread's stack starts at the interrupted
  // instruction. That one is written one byte on, as a return address would be, so that the next
  // start reads every line alike.
  int start = 0;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == fault_pc) {
      start = i;
      break;
    }
  }
  for (int i = start; i < count; ++i) {
    auto a = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (i == start && a == fault_pc) ++a;
    if (a >= crash.exe_begin && a < crash.exe_end) {
      put(fd, "  at +");
      put_hex(fd, a - crash.exe_base);
      put(fd, "\n");
    } else {
      put(fd, "  at ?\n");
    }
  }
}

void on_fatal_signal(int sig, siginfo_t*, void* context) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  int fd = crash.fd.load();
  if (fd >= 0) write_dump(fd, sig, frames, count, pc);
  write_dump(STDERR_FILENO, sig, frames, count, pc);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

int find_exe(struct dl_phdr_info* info, size_t, void* data) {
  // The first object listed is the program itself.
  auto* st = static_cast<CrashState*>(data);
  std::uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    lo = std::min<std::uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<std::uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  st->exe_base = info->dlpi_addr;
  st->exe_begin = lo == UINTPTR_MAX ? 0 : lo;
  st->exe_end = hi;
  return 1;
}

void install_signal_handler() {
  dl_iterate_phdr(find_exe, &crash);
  std::string id = detail::exe_identity();
  crash.identity_len = std::min(id.size(), sizeof crash.identity - 1);
  std::memcpy(crash.identity, id.data(), crash.identity_len);
  // backtrace() loads its unwinder on first use; do that now, not inside the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  static std::vector<char> alt(std::max<std::size_t>(SIGSTKSZ, 65536));
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  if (::sigaltstack(&ss, nullptr) != 0) throw std::system_error(errno, std::generic_category());
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category());
    }
  }
}

}  // namespace

fs::path _crash_path(const Path& path) { return _mark_path(path).parent_path() / CRASH_FILE; }

void _catch_native_crashes(const Path& path) {
  try {
    fs::path target = _crash_path(path);
    fs::create_directories(target.parent_path());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) core::errors::OSError::raise(errno, target.filename().string());
    std::lock_guard lock(crash_mutex);
    int old = crash.fd.exchange(fd);
    if (old >= 0) ::close(old);
    if (!crash.installed) {
      install_signal_handler();
      crash.installed = true;
    }
  } catch (...) {
    log().log(core::log::Level::WARNING, "could not set up the crash record; a crash will say less",
              {}, core::log::describe(std::current_exception()), std::current_exception());
  }
}

std::string _read_crash(const Path& path) {
  std::ifstream in(_crash_path(path), std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = detail::resolve(pyjson::valid_utf8(ss.str()));
  // The last CRASH_TAIL code points.
  std::size_t count = 0;
  for (std::size_t i = text.size(); i > 0; --i) {
    if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80 && ++count == CRASH_TAIL + 1) {
      return text.substr(i);
    }
  }
  return text;
}

namespace {

// Splits at every line break Python's splitlines knows.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t brk = 0;
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E)) {
      brk = 1;
    } else if (c == '\r') {
      brk = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (text.compare(i, 2, "\xC2\x85") == 0) {
      brk = 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      brk = 3;
    }
    if (brk) {
      out.push_back(line);
      line.clear();
      i += brk;
    } else {
      line += text[i++];
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

bool blank(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    if (!python_space(c)) return false;
    i += U16_LENGTH(c);
  }
  return true;
}

std::string rstrip(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  int32_t end = u.length();
  while (end > 0) {
    UChar32 c = u.char32At(end - 1);
    if (!python_space(c)) break;
    end -= U16_LENGTH(c);
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

}  // namespace

std::tuple<std::string, std::string, std::string> native_crash(std::string_view text) {
  std::vector<std::string> lines;
  for (auto& line : split_lines(pyjson::valid_utf8(text))) {
    if (!blank(line)) lines.push_back(rstrip(line));
  }
  if (lines.empty()) return {};
  std::string error = clean(lines[0], 160);
  std::size_t begin = 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("Current thread")) {
      begin = i + 1;
      break;
    }
  }
  static const std::unique_ptr<icu::RegexPattern> frame =
      compile(R"re(File "([^"]+)", line (\d+) in ([^\s]+))re");
  std::vector<std::string> entries;
  for (std::size_t i = begin; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("Thread ") || line.starts_with("Current thread")) break;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(line);
    std::unique_ptr<icu::RegexMatcher> m(frame->matcher(u, status));
    if (U_FAILURE(status) || !m->find()) continue;
    std::string file, num, func;
    m->group(1, status).toUTF8String(file);
    m->group(2, status).toUTF8String(num);
    m->group(3, status).toUTF8String(func);
    if (auto name = _ours(file)) entries.push_back(*name + ":" + num + " " + func);
  }
  std::string spot = entries.empty() ? std::string() : entries.front();
  std::string trace;
  for (std::size_t i = 0; i < entries.size() && i < 6; ++i) {
    if (i) trace += " \u2190 ";
    trace += entries[i];
  }
  return {error, spot, trace};
}

// ------------------------------------------------------------------------------ detail

namespace detail {

std::string exe_identity() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return "unknown";
  return std::to_string(static_cast<long long>(st.st_size)) + ":" +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long long>(st.st_mtim.tv_nsec)) + ":" +
         std::to_string(static_cast<long long>(st.st_ino));
}

namespace {
struct Resolved {
  std::vector<Frame> frames;
};

int on_pc(void* data, uintptr_t, const char* file, int line, const char* function) {
  auto* r = static_cast<Resolved*>(data);
  if (!file || !function) return 0;
  std::string name = function;
  int status = 0;
  char* plain = abi::__cxa_demangle(function, nullptr, nullptr, &status);
  if (plain && status == 0) name = plain;
  std::free(plain);
  r->frames.push_back({file, line, function_name(name)});
  return 0;
}

void on_error(void*, const char*, int) {}

backtrace_state* bt_state() {
  static backtrace_state* state = backtrace_create_state(nullptr, 1, on_error, nullptr);
  return state;
}
}  // namespace

std::string resolve(std::string_view text) {
  std::string t(text);
  std::string want = "Executable " + exe_identity();
  bool same = false;
  for (auto& line : split_lines(t)) {
    if (line.starts_with("Executable ")) {
      same = line == want;
      break;
    }
  }
  if (!same) return t;
  std::uintptr_t base = 0;
  {
    CrashState probe;
    dl_iterate_phdr(find_exe, &probe);
    base = probe.exe_base;
  }
  std::string out;
  std::istringstream in(t);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("  at +0x");
    if (at == 0 && bt_state()) {
      std::uintptr_t offset = 0;
      auto [p, ec] = std::from_chars(line.data() + 8, line.data() + line.size(), offset, 16);
      if (ec == std::errc()) {
        Resolved r;
        // A return address points after the call: look one byte back for the call's line.
        backtrace_pcinfo(bt_state(), base + offset - 1, on_pc, on_error, &r);
        if (!r.frames.empty()) {
          for (const auto& f : r.frames) {
            out += "  File \"" + f.file + "\", line " + std::to_string(f.line) + " in " +
                   f.function + "\n";
          }
          continue;
        }
      }
    }
    out += line + "\n";
  }
  return out;
}

void set_clock(std::function<double()> clock) {
  std::lock_guard lock(send_state().mutex);
  send_state().clock = std::move(clock);
}

void set_poster(Post post) {
  std::lock_guard lock(send_state().mutex);
  send_state().poster = std::move(post);
}

bool wait_idle(double seconds) {
  auto& s = send_state();
  std::unique_lock lock(s.mutex);
  return s.idle.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !s.sending; });
}

void reset_sending() {
  wait_idle(30);
  auto& s = send_state();
  std::lock_guard lock(s.mutex);
  s.sending = false;
  s.last_send = 0.0;
}

void set_names(std::optional<std::pair<std::string, std::string>> names) {
  std::lock_guard lock(names_mutex);
  names_seam = std::move(names);
}

}  // namespace detail

}  // namespace core::incidents
