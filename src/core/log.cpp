#include "core/log.h"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <shared_mutex>

#include "core/appdata.h"
#include "core/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace core::log {

namespace {

struct State {
  std::mutex loggers_mutex;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::atomic<Level> root_level{Level::WARNING};
  std::shared_mutex handlers_mutex;
  std::vector<std::shared_ptr<Handler>> handlers;
  std::recursive_mutex setup_mutex;
  std::atomic<bool> ready{false};
};

// Never destroyed: threads and static destructors may still log while the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Writes all of `text` to a descriptor; errno on failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Each "\n" of a record becomes the platform's line end.
std::string with_line_ends(const std::string& s) {
  if (platform::paths::LINE_END == "\n") return s + "\n";
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += platform::paths::LINE_END;
    } else {
      out += c;
    }
  }
  return out + std::string(platform::paths::LINE_END);
}

void write_stderr(std::string_view text) {
  std::lock_guard<std::mutex> lock(*[] {
    static auto* m = new std::mutex;
    return m;
  }());
  write_all(STDERR_FILENO, text);
}

std::string shortest(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// ------------------------------------------------------------------------------ levels, stage

std::string level_name(Level level) {
  switch (level) {
    case Level::DEBUG:
      return "DEBUG";
    case Level::INFO:
      return "INFO";
    case Level::WARNING:
      return "WARNING";
    case Level::ERROR:
      return "ERROR";
    case Level::CRITICAL:
      return "CRITICAL";
    case Level::NOTSET:
      return "NOTSET";
  }
  return "Level " + std::to_string(static_cast<int>(level));
}

Extra stage(std::string_view name) { return {std::string(name)}; }

Extra stage(std::string_view name, std::string_view file) {
  std::string v(name);
  v += ':';
  if (!file.empty()) {
    // Only the file's name: a trailing separator leaves nothing after it.
    size_t at = file.find_last_of("/\\");
    v += at == std::string_view::npos ? std::string(file) : std::string(file.substr(at + 1));
  }
  return {v};
}

Extra stage(std::string_view name, const char* file) {
  return stage(name, std::string_view(file ? file : ""));
}
Extra stage(std::string_view name, const std::string& file) {
  return stage(name, std::string_view(file));
}
Extra stage(std::string_view name, const fs::path& file) { return stage(name, file.string()); }

// ------------------------------------------------------------------------------ formatting

Formatter::Formatter(std::string line, std::string date)
    : line_(std::move(line)), date_(std::move(date)) {}

std::string Formatter::format(const Record& r) const {
  std::string out;
  const std::string& f = line_;
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      out += f[i++];
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if (i + 1 >= f.size() || f[i + 1] != '(') {
      out += f[i++];
      continue;
    }
    size_t close = f.find(')', i);
    if (close == std::string::npos) {
      out += f.substr(i);
      break;
    }
    std::string key = f.substr(i + 2, close - i - 2);
    size_t j = close + 1;
    bool left = false;
    if (j < f.size() && f[j] == '-') {
      left = true;
      ++j;
    }
    size_t width = 0;
    while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) {
      width = width * 10 + static_cast<size_t>(f[j] - '0');
      ++j;
    }
    if (j < f.size()) ++j;  // the conversion letter
    std::string value;
    if (key == "asctime") {
      value = platform::system::format_local(static_cast<std::time_t>(std::floor(r.created)),
                                             date_.c_str());
    } else if (key == "levelname") {
      value = level_name(r.level);
    } else if (key == "levelno") {
      value = std::to_string(static_cast<int>(r.level));
    } else if (key == "name") {
      value = r.name;
    } else if (key == "stage") {
      value = r.stage.value_or("-");
    } else if (key == "message") {
      value = r.message;
    }
    // Widths are minimums: a longer value is written whole.
    if (value.size() < width) {
      std::string pad(width - value.size(), ' ');
      value = left ? value + pad : pad + value;
    }
    out += value;
    i = j;
  }
  if (!r.exc_text.empty()) {
    if (out.empty() || out.back() != '\n') out += '\n';
    out += r.exc_text;
  }
  return out;
}

bool StageFilter::filter(Record& record) {
  if (!record.stage) record.stage = "-";
  return true;
}

// ------------------------------------------------------------------------------ handlers

void Handler::set_formatter(std::shared_ptr<const Formatter> formatter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  formatter_ = std::move(formatter);
}

void Handler::add_filter(std::shared_ptr<Filter> filter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  filters_.push_back(std::move(filter));
}

void Handler::handle(const Record& record) {
  Record r = record;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& f : filters_) {
    if (!f->filter(r)) return;
  }
  emit(r);
}

std::string Handler::format(const Record& record) const {
  static const Formatter plain("%(message)s");
  return formatter_ ? formatter_->format(record) : plain.format(record);
}

void StderrHandler::emit(const Record& record) {
  try {
    write_stderr(with_line_ends(format(record)));
  } catch (...) {
    // Nowhere left to report to.
  }
}

// ------------------------------------------------------------------------------ the log file

SharedRotating::SharedRotating(const fs::path& path, int keep, std::function<double()> clock)
    : keep_(keep), clock_(clock ? std::move(clock) : std::function<double()>(now_seconds)) {
  std::error_code ec;
  base_ = fs::absolute(path, ec);
  if (ec) base_ = path;
  std::error_code e1;
  bool existed = fs::exists(base_, e1);
  std::optional<long long> mtime;
  if (existed) {
    struct stat st {};
    if (::stat(base_.c_str(), &st) == 0) mtime = static_cast<long long>(st.st_mtime);
  }
  open_stream();
  rollover_at_ = compute_rollover(mtime ? *mtime : static_cast<long long>(now()));
  lines_ = count_lines(base_);
}

SharedRotating::~SharedRotating() { close_stream(); }

double SharedRotating::now() const { return clock_(); }

long long SharedRotating::compute_rollover(long long t) const {
  return static_cast<long long>(platform::system::next_local_midnight(static_cast<std::time_t>(t)));
}

void SharedRotating::open_stream() {
  int fd = platform::files::open_append(base_);
  if (fd < 0) errors::OSError::raise(-fd, base_.string());
  // Python-like append stream: the position starts at the end of what is there.
  ::lseek(fd, 0, SEEK_END);
  // Every copy of the program that appends holds a shared lock, so that none renames the file
  // from under another (Windows refuses that rename outright).
  platform::files::try_lock_shared(fd);
  fd_ = fd;
}

void SharedRotating::close_stream() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SharedRotating::flush() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ >= 0) ::fdatasync(fd_);
}

void SharedRotating::close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  close_stream();
}

long long SharedRotating::lines() const {
  auto& m = const_cast<std::recursive_mutex&>(mutex_);
  std::lock_guard<std::recursive_mutex> lock(m);
  return lines_;
}

long long SharedRotating::rollover_at() const {
  auto& m = const_cast<std::recursive_mutex&>(mutex_);
  std::lock_guard<std::recursive_mutex> lock(m);
  return rollover_at_;
}

long long SharedRotating::count_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  long long n = 0;
  char prev = 0;
  bool any = false;
  char buf[65536];
  // Text lines as a text reader sees them: "\n", "\r\n" and a lone "\r" each end one.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      char c = buf[i];
      if (c == '\n') {
        if (prev != '\r') ++n;
      } else if (c == '\r') {
        ++n;
      }
      prev = c;
      any = true;
    }
    if (!in) break;
  }
  if (any && prev != '\n' && prev != '\r') ++n;
  return n;
}

bool SharedRotating::should_rollover(const Record&) {
  if (lines_ >= MAX_LINES) return true;
  if (fd_ >= 0) {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos >= 0 && pos >= MAX_BYTES) return true;
  }
  long long t = static_cast<long long>(std::floor(now()));
  if (t >= rollover_at_) {
    std::error_code ec;
    auto st = fs::status(base_, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
      rollover_at_ = compute_rollover(t);
      return false;
    }
    return true;
  }
  return false;
}

fs::path SharedRotating::rotation_filename(const fs::path& default_name) const {
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
  };
  if (!exists(default_name)) return default_name;
  for (int i = 1; i <= 99; ++i) {
    fs::path candidate = default_name.string() + "." + std::to_string(i);
    if (!exists(candidate)) return candidate;
  }
  return default_name.string() + ".99";
}

void SharedRotating::do_rollover() {
  lines_ = 0;
  double present = now();
  long long t = rollover_at_ - 86400;
  bool dst_now = platform::system::is_dst(static_cast<std::time_t>(present));
  bool dst_then = platform::system::is_dst(static_cast<std::time_t>(t));
  if (dst_now != dst_then) t += dst_now ? 3600 : -3600;
  std::string date = platform::system::format_local(static_cast<std::time_t>(t), suffix.c_str());
  fs::path target = rotation_filename(base_.string() + "." + date);
  std::error_code ec;
  if (fs::exists(target, ec)) return;
  try {
    // Another copy of the program that has the file open holds its shared lock: leave the file
    // where it is, as Windows would by refusing the rename.
    if (fd_ >= 0) {
      int err = platform::files::try_lock_exclusive(fd_);
      if (err != 0) errors::OSError::raise(err, base_.string());
    }
    close_stream();
    if (fs::exists(base_, ec)) {
      int err = platform::files::rename_replace(base_, target);
      if (err != 0) errors::OSError::raise(err, base_.string(), target.string());
    }
    // Keep the newest dated files; numbered ones and anything else are never deleted.
    const std::string prefix = base_.filename().string() + ".";
    std::vector<fs::path> dated;
    fs::directory_iterator it(base_.parent_path(), ec);
    if (ec) errors::OSError::raise(ec.value(), base_.parent_path().string());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
        continue;
      std::string_view d(name.data() + prefix.size(), 10);
      bool ok = true;
      for (size_t i = 0; i < 10; ++i) {
        bool digit = d[i] >= '0' && d[i] <= '9';
        if ((i == 4 || i == 7) ? d[i] != '-' : !digit) ok = false;
      }
      if (ok) dated.push_back(it->path());
    }
    if (static_cast<int>(dated.size()) >= keep_) {
      std::sort(dated.begin(), dated.end());
      for (size_t i = 0; i + static_cast<size_t>(keep_) < dated.size(); ++i) {
        std::error_code rm;
        fs::remove(dated[i], rm);
      }
    }
    open_stream();
    rollover_at_ = compute_rollover(static_cast<long long>(std::floor(now())));
  } catch (const errors::OSError&) {
    if (fd_ < 0) {
      try {
        open_stream();
      } catch (const errors::OSError&) {
      }
    } else {
      // The exclusive lock may have been granted on a stream we keep: go back to sharing.
      platform::files::try_lock_shared(fd_);
    }
    rollover_at_ = static_cast<long long>(std::floor(now())) + 3600;
  }
}

void SharedRotating::emit(const Record& record) {
  try {
    if (should_rollover(record)) do_rollover();
    std::string text = with_line_ends(format(record));
    if (fd_ < 0) open_stream();
    int err = write_all(fd_, text);
    if (err != 0) errors::OSError::raise(err, base_.string());
  } catch (const std::exception& e) {
    write_stderr("--- Logging error ---\n" + errors::text(e) + "\nMessage: " + record.message +
                 "\n");
  } catch (...) {
    write_stderr("--- Logging error ---\nMessage: " + record.message + "\n");
  }
  ++lines_;
}

// ------------------------------------------------------------------------------ loggers

// Copies the record's level, logger and first message line into the fixed tail ring.
static void remember_tail(const Record& r) {
  auto& ring = detail::tail_ring;
  unsigned slot = ring.next.fetch_add(1, std::memory_order_relaxed) % detail::TailRing::LINES;
  std::string line = level_name(r.level) + " " + r.name + ": " + r.message;
  if (auto cut = line.find('\n'); cut != std::string::npos) line.resize(cut);
  size_t n = std::min(line.size(), static_cast<size_t>(detail::TailRing::WIDTH - 1));
  std::memcpy(ring.text[slot], line.data(), n);
  ring.text[slot][n] = '\0';
}

bool Logger::enabled_for(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(state().root_level.load());
}

void Logger::log(Level level, std::string message, const Extra& extra, std::string exc_text,
                 std::exception_ptr failure, std::source_location site) {
  if (!enabled_for(level)) return;
  Record r;
  r.created = now_seconds();
  r.level = level;
  r.name = name_;
  r.message = std::move(message);
  r.stage = extra.stage;
  r.exc_text = std::move(exc_text);
  r.incident_kind = extra.incident_kind;
  r.failure = std::move(failure);
  r.site = site;
  remember_tail(r);
  std::vector<std::shared_ptr<Handler>> hs;
  {
    std::shared_lock<std::shared_mutex> lock(state().handlers_mutex);
    hs = state().handlers;
  }
  if (hs.empty()) {
    // Before set-up: warnings and worse go to standard error as the bare message.
    if (static_cast<int>(level) >= static_cast<int>(Level::WARNING)) {
      std::string text = r.message;
      if (!r.exc_text.empty()) text += "\n" + r.exc_text;
      write_stderr(text + "\n");
    }
    return;
  }
  for (auto& h : hs) {
    if (static_cast<int>(level) < static_cast<int>(h->level())) continue;
    // A handler that fails (a problem-report handler, say) must not turn a log call into a
    // failure of the caller: the record is lost for that handler and the run goes on.
    try {
      h->handle(r);
    } catch (const std::exception& e) {
      write_stderr("--- Logging error ---\n" + errors::text(e) + "\nMessage: " + r.message + "\n");
    } catch (...) {
      write_stderr("--- Logging error ---\nMessage: " + r.message + "\n");
    }
  }
}

void Logger::log_exception(const Extra& x, std::exception_ptr failure, const Message& fmt,
                           std::vector<Arg> args) {
  if (!enabled_for(Level::ERROR)) return;
  std::string message = args.empty() ? std::string(fmt.text) : format_message(fmt.text, args);
  std::string detail = failure ? describe(failure) : std::string();
  log(Level::ERROR, std::move(message), x, std::move(detail), std::move(failure), fmt.site);
}

std::string Logger::format_message(std::string_view fmt, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  auto fallback = [&] {
    std::string s(fmt);
    for (const auto& a : args) {
      s += ' ';
      s += a.kind == Arg::TEXT ? a.text : a.kind == Arg::INT ? std::to_string(a.i) : shortest(a.d);
    }
    return s;
  };
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < fmt.size() && fmt[j] == '%') {
      out += '%';
      i = j + 1;
      continue;
    }
    std::string flags;
    while (j < fmt.size() && std::string_view("-+ 0#").find(fmt[j]) != std::string_view::npos) {
      flags += fmt[j++];
    }
    std::string width;
    while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) width += fmt[j++];
    std::string precision;
    if (j < fmt.size() && fmt[j] == '.') {
      precision = ".";
      ++j;
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) {
        precision += fmt[j++];
      }
    }
    if (j >= fmt.size() || next >= args.size()) return fallback();
    char type = fmt[j];
    const Arg& a = args[next++];
    std::string value;
    char buf[128];
    std::string spec = "%" + flags + width + precision;
    switch (type) {
      case 's':
      case 'r': {
        std::string s = a.kind == Arg::TEXT  ? a.text
                        : a.kind == Arg::INT ? std::to_string(a.i)
                                             : shortest(a.d);
        if (type == 'r' && a.kind == Arg::TEXT) s = "'" + s + "'";
        if (!precision.empty() && precision.size() > 1)
          s = s.substr(0, std::stoul(precision.substr(1)));
        size_t w = width.empty() ? 0 : std::stoul(width);
        if (s.size() < w) {
          std::string pad(w - s.size(), ' ');
          s = flags.find('-') != std::string::npos ? s + pad : pad + s;
        }
        value = s;
        break;
      }
      case 'd':
      case 'i':
      case 'x':
      case 'X': {
        if (a.kind == Arg::TEXT) {
          value = a.text;
          break;
        }
        long long v = a.kind == Arg::INT ? a.i : static_cast<long long>(a.d);
        std::snprintf(buf, sizeof buf, (spec + "ll" + (type == 'i' ? 'd' : type)).c_str(), v);
        value = buf;
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        if (a.kind == Arg::TEXT) {
          value = a.text;
          break;
        }
        double v = a.kind == Arg::REAL ? a.d : static_cast<double>(a.i);
        std::snprintf(buf, sizeof buf, (spec + type).c_str(), v);
        value = buf;
        break;
      }
      default:
        return fallback();
    }
    out += value;
    i = j + 1;
  }
  if (next != args.size()) return fallback();
  return out;
}

Logger& plain_logger(std::string_view name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.loggers_mutex);
  auto it = s.loggers.find(name);
  if (it == s.loggers.end()) {
    it = s.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  }
  return *it->second;
}

Logger& get_logger(std::string_view name) {
  if (!state().ready.load()) setup_logging();
  return plain_logger(name);
}

Level root_level() { return state().root_level.load(); }
void set_root_level(Level level) { state().root_level.store(level); }

void add_handler(std::shared_ptr<Handler> handler) {
  std::unique_lock<std::shared_mutex> lock(state().handlers_mutex);
  state().handlers.push_back(std::move(handler));
}

void remove_handler(const std::shared_ptr<Handler>& handler) {
  std::unique_lock<std::shared_mutex> lock(state().handlers_mutex);
  auto& hs = state().handlers;
  hs.erase(std::remove(hs.begin(), hs.end(), handler), hs.end());
}

std::vector<std::shared_ptr<Handler>> handlers() {
  std::shared_lock<std::shared_mutex> lock(state().handlers_mutex);
  return state().handlers;
}

// ------------------------------------------------------------------------------ set-up

fs::path app_dir() { return appdata::app_dir(); }

fs::path log_dir() {
  fs::path data = appdata::app_dir();
  std::vector<fs::path> candidates;
  if (auto shop = platform::paths::shop_logs_dir()) candidates.push_back(*shop);
  candidates.push_back(data / "logs");
  for (const auto& folder : candidates) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) continue;
    fs::path probe = folder / std::string(PROBE_FILE);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    ::close(fd);
    // Touch a probe left behind by an earlier run, then remove it. A probe that another copy of
    // the program, starting at the same moment, has already removed is gone all the same.
    ::utimensat(AT_FDCWD, probe.c_str(), nullptr, 0);
    if (::unlink(probe.c_str()) != 0 && errno != ENOENT) continue;
    return folder;
  }
  fs::path last = platform::paths::temp_dir() / std::string(TEMP_LOGS);
  std::error_code ec;
  fs::create_directories(last, ec);
  if (ec) errors::OSError::raise(ec.value(), last.string());
  return last;
}

namespace {

// Little CMS reports its problems through one callback: they become warnings in the log.
void lcms_to_log(cmsContext, cmsUInt32Number code, const char* text) {
  library_warning("lcms2", std::string(text ? text : "") + " (code " + std::to_string(code) + ")");
}

}  // namespace

void setup_logging(Level level) {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.setup_mutex);
  if (s.ready.load()) return;
  bool moved = appdata::migrate();
  set_root_level(level);
  auto stage_filter = std::make_shared<StageFilter>();
  std::shared_ptr<Handler> handler;
  try {
    handler = std::make_shared<SharedRotating>(log_dir() / std::string(LOG_FILE), KEEP_DAYS);
  } catch (const errors::OSError&) {
    handler = std::make_shared<StderrHandler>();
  }
  handler->set_formatter(std::make_shared<Formatter>(std::string(LINE), std::string(DATE)));
  handler->add_filter(stage_filter);
  add_handler(handler);
  cmsSetLogErrorHandler(lcms_to_log);
  if (moved) {
    plain_logger("core.log")
        .info("moved the old Vessanto folder to %s", appdata::app_dir().string());
  }
  s.ready.store(true);
}

bool ready() { return state().ready.load(); }

void library_warning(std::string_view library, std::string_view message) {
  plain_logger(library).warning("%s", std::string(message));
}

void shutdown() {
  for (auto& h : handlers()) {
    try {
      h->flush();
      h->close();
    } catch (...) {
    }
  }
}

std::string describe(std::exception_ptr failure) {
  if (!failure) return {};
  std::string out = "Failure: " + errors::text(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const errors::Error& e) {
    // Where the core raised it: the source file's name and line, never a folder.
    const auto& w = e.where();
    if (w.line() != 0) {
      out += "\n  raised in " + errors::detail::strip_folders(w.file_name()) + ":" +
             std::to_string(w.line()) + " (" + w.function_name() + ")";
    }
  } catch (...) {
  }
  return out;
}

namespace detail {

TailRing tail_ring{};

void reset_for_tests() {
  State& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.setup_mutex);
  for (auto& h : handlers()) h->close();
  {
    std::unique_lock<std::shared_mutex> hl(s.handlers_mutex);
    s.handlers.clear();
  }
  s.root_level.store(Level::WARNING);
  s.ready.store(false);
}

long long next_local_midnight(long long t) {
  return static_cast<long long>(platform::system::next_local_midnight(static_cast<std::time_t>(t)));
}

}  // namespace detail

}  // namespace core::log
