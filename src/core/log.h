#pragma once

// The process-wide log: named loggers whose records all go to the root logger's handlers, and the
// daily log file. Technical detail belongs here and nowhere else; the operator only sees the plain
// sentences of core/errors.
//
//   auto& log = core::log::get_logger("core.photo");
//   log.info("opened %s in %d ms", name, ms);
//   log.warning(core::log::stage("crop", path), "no face found");
//   try { ... } catch (...) { log.exception("could not apply the colour profile"); }
//
// A call that concerns one file passes stage(name, file): the file's name, never its folder.
// Every logger is safe to use from any thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace core::log {

// Levels; a logger lets a record through when its level is at least the root logger's level.
enum class Level : int {
  NOTSET = 0,
  DEBUG = 10,
  INFO = 20,
  WARNING = 30,
  ERROR = 40,
  CRITICAL = 50
};

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (or "Level N").
std::string level_name(Level level);

// The layout of one log line and of its time column.
inline constexpr std::string_view LINE =
    "%(asctime)s | %(levelname)-7s | %(name)-22s | %(stage)-14s | %(message)s";
inline constexpr std::string_view DATE = "%Y-%m-%d %H:%M:%S";
// Dated log files kept.
inline constexpr int KEEP_DAYS = 14;
// The preferred log folder on Windows (a shop-wide place outside the user's profile). Elsewhere
// the chain of candidate folders starts at "logs" in the application-data folder.
inline constexpr std::string_view SHOP_LOGS = "C:/Quorvel/logs";
// The log file's name, the last-resort folder in the temporary folder and the write probe.
inline constexpr std::string_view LOG_FILE = "quorvel.log";
inline constexpr std::string_view TEMP_LOGS = "Quorvel logs";
inline constexpr std::string_view PROBE_FILE = ".writable";

// The extra fields of a log call: `stage` (make it with stage()) and `incident_kind`, which only
// the capture of uncaught failures sets ("crash").
struct Extra {
  std::optional<std::string> stage;
  std::optional<std::string> incident_kind;
  bool operator==(const Extra&) const = default;
};

// A message pattern together with the place of the log call that passed it (taken implicitly).
struct Message {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Message(
      const S& text, std::source_location site = std::source_location::current())
      : text(text), site(site) {}
  std::string_view text;
  std::source_location site;
};

// The stage field for a log call: `name`, or `name` + ":" + the last component of `file` (either
// separator counts; the folder is never written). An empty file gives "name:".
Extra stage(std::string_view name);
Extra stage(std::string_view name, std::string_view file);
Extra stage(std::string_view name, const char* file);
Extra stage(std::string_view name, const std::string& file);
Extra stage(std::string_view name, const std::filesystem::path& file);

// One log record.
struct Record {
  double created = 0;  // seconds since the epoch
  Level level = Level::INFO;
  std::string name;     // the logger's dotted name
  std::string message;  // with its arguments put in
  std::optional<std::string> stage;
  std::string exc_text;                      // the detail of a caught failure, or empty
  std::optional<std::string> incident_kind;  // the extra field of that name, when given
  std::exception_ptr failure;                // the failure being handled, or none
  std::source_location site;                 // the log call (line 0 when not known)
};

// Lays a record out by a "%(field)-Ns" pattern (fields: asctime, levelname, levelno, name, stage,
// message) with the time by a strftime pattern in local time, whole seconds. Error detail follows
// on the lines under the message. No line end is added.
class Formatter {
 public:
  explicit Formatter(std::string line = std::string(LINE), std::string date = std::string(DATE));
  virtual ~Formatter() = default;
  virtual std::string format(const Record& record) const;

 private:
  std::string line_;
  std::string date_;
};

// A filter may change a record; returning false drops it from that handler.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool filter(Record& record) = 0;
};

// Gives every record a stage ("-" when the call gave none) and never drops one.
class StageFilter : public Filter {
 public:
  bool filter(Record& record) override;
};

// Writes records somewhere, one at a time under its own re-entrant lock.
class Handler {
 public:
  virtual ~Handler() = default;
  void set_formatter(std::shared_ptr<const Formatter> formatter);
  void add_filter(std::shared_ptr<Filter> filter);
  // Records below this level are passed over (NOTSET: all).
  void set_level(Level level) { level_ = level; }
  Level level() const { return level_; }
  // Filters (on a copy of the record), then emits under the lock.
  void handle(const Record& record);
  virtual void flush() {}
  virtual void close() {}

 protected:
  // Writes one record; called with the lock held.
  virtual void emit(const Record& record) = 0;
  std::string format(const Record& record) const;
  std::recursive_mutex mutex_;

 private:
  std::shared_ptr<const Formatter> formatter_;
  std::vector<std::shared_ptr<Filter>> filters_;
  std::atomic<Level> level_{Level::NOTSET};
};

// Writes each record and the platform's line end to standard error.
class StderrHandler : public Handler {
 protected:
  void emit(const Record& record) override;
};

// The daily log file: appends to one file, rolls it over at local midnight to "<file>.<date>"
// (then ".1" to ".99" for further roll-overs on that date), early once the lines in the file at
// opening plus the records written since reach MAX_LINES or the file reaches MAX_BYTES, keeps the
// KEEP_DAYS newest dated files and never deletes numbered ones. Several processes may append to
// one file; while another process has it open, the file is not rolled over.
class SharedRotating : public Handler {
 public:
  static constexpr long long MAX_LINES = 3000;
  static constexpr long long MAX_BYTES = 67108864;  // 64 MiB

  // Opens (creating) the file at once. Throws core::errors::OSError when it cannot be opened.
  // `clock` gives the present time in seconds since the epoch (tests move it).
  explicit SharedRotating(const std::filesystem::path& path, int keep = KEEP_DAYS,
                          std::function<double()> clock = {});
  ~SharedRotating() override;

  void flush() override;
  void close() override;

  const std::filesystem::path& base_filename() const { return base_; }
  long long lines() const;
  long long rollover_at() const;
  // The suffix of rolled files' dates (strftime form).
  std::string suffix = "%Y-%m-%d";

  // The pieces of the roll-over, public for tests.
  bool should_rollover(const Record& record);
  std::filesystem::path rotation_filename(const std::filesystem::path& default_name) const;
  void do_rollover();
  // Text lines in a file (0 when it cannot be read).
  static long long count_lines(const std::filesystem::path& path);

 protected:
  void emit(const Record& record) override;

 private:
  void open_stream();
  void close_stream();
  double now() const;
  long long compute_rollover(long long t) const;

  std::filesystem::path base_;
  int keep_;
  std::function<double()> clock_;
  int fd_ = -1;
  long long lines_ = 0;
  long long rollover_at_ = 0;
};

// A named logger. Module loggers have no level or handler of their own: the root logger's level
// decides and its handlers write. Messages use "%s"-style arguments (%s %d %i %f %.Nf %r %x %%);
// without arguments the message is taken as it stands.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool enabled_for(Level level) const;

  template <class... A>
  void debug(std::string_view fmt, const A&... args) {
    log_args(Level::DEBUG, {}, fmt, args...);
  }
  template <class... A>
  void debug(const Extra& x, std::string_view fmt, const A&... args) {
    log_args(Level::DEBUG, x, fmt, args...);
  }
  template <class... A>
  void info(std::string_view fmt, const A&... args) {
    log_args(Level::INFO, {}, fmt, args...);
  }
  template <class... A>
  void info(const Extra& x, std::string_view fmt, const A&... args) {
    log_args(Level::INFO, x, fmt, args...);
  }
  template <class... A>
  void warning(std::string_view fmt, const A&... args) {
    log_args(Level::WARNING, {}, fmt, args...);
  }
  template <class... A>
  void warning(const Extra& x, std::string_view fmt, const A&... args) {
    log_args(Level::WARNING, x, fmt, args...);
  }
  template <class... A>
  void error(std::string_view fmt, const A&... args) {
    log_args(Level::ERROR, {}, fmt, args...);
  }
  template <class... A>
  void error(const Extra& x, std::string_view fmt, const A&... args) {
    log_args(Level::ERROR, x, fmt, args...);
  }
  template <class... A>
  void critical(std::string_view fmt, const A&... args) {
    log_args(Level::CRITICAL, {}, fmt, args...);
  }
  template <class... A>
  void critical(const Extra& x, std::string_view fmt, const A&... args) {
    log_args(Level::CRITICAL, x, fmt, args...);
  }

  // An error-level record with the detail of the failure being handled (call it inside a catch;
  // the detail names the failure's type, its message and where it was caught).
  template <class... A>
  void exception(Message fmt, const A&... args) {
    log_exception({}, std::current_exception(), fmt, {to_arg(args)...});
  }
  template <class... A>
  void exception(const Extra& x, Message fmt, const A&... args) {
    log_exception(x, std::current_exception(), fmt, {to_arg(args)...});
  }

  // One argument of a message, already turned into text or a number.
  struct Arg {
    enum Kind { TEXT, INT, REAL } kind = TEXT;
    std::string text;
    long long i = 0;
    double d = 0;
  };
  template <class T>
  static Arg to_arg(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return {Arg::TEXT, v ? "True" : "False"};
    } else if constexpr (std::is_same_v<T, char>) {
      return {Arg::TEXT, std::string(1, v)};
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      return {Arg::INT, {}, static_cast<long long>(v)};
    } else if constexpr (std::is_floating_point_v<T>) {
      return {Arg::REAL, {}, 0, static_cast<double>(v)};
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      return {Arg::TEXT, v.string()};
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return {Arg::TEXT, std::string(std::string_view(v))};
    } else {
      return {Arg::TEXT, text_of(v)};
    }
  }

  // Writes one record with a finished message; `failure` and `site` travel with the record.
  void log(Level level, std::string message, const Extra& extra = {}, std::string exc_text = {},
           std::exception_ptr failure = nullptr, std::source_location site = {});

 private:
  template <class T>
  static std::string text_of(const T& v) {
    if constexpr (requires { v.what(); }) {
      return v.what();
    } else {
      static_assert(
          requires { std::to_string(v); }, "no text form for this log argument");
      return std::to_string(v);
    }
  }
  template <class... A>
  void log_args(Level level, const Extra& x, std::string_view fmt, const A&... args) {
    if (!enabled_for(level)) return;
    if constexpr (sizeof...(A) == 0) {
      log(level, std::string(fmt), x);
    } else {
      log(level, format_message(fmt, {to_arg(args)...}), x);
    }
  }
  void log_exception(const Extra& x, std::exception_ptr failure, const Message& fmt,
                     std::vector<Arg> args);

 public:
  // Puts the arguments into a "%s"-style message (a failure to format leaves the pattern and the
  // arguments side by side rather than throwing).
  static std::string format_message(std::string_view fmt, const std::vector<Arg>& args);

 private:
  std::string name_;
};

// The process-wide logger of that dotted name (the same object for the same name, for the life of
// the process). Sets logging up with its defaults first when that has not happened yet.
Logger& get_logger(std::string_view name);

// The logger of that name without setting anything up: for the few places that run before or
// during set-up (the application-data move). Before set-up, WARNING and above go to standard
// error as the bare message; lower levels are dropped.
Logger& plain_logger(std::string_view name);

// The root logger's level (WARNING until set-up).
Level root_level();
void set_root_level(Level level);
// Handlers of the root logger (the problem-report capture adds its own at error level).
void add_handler(std::shared_ptr<Handler> handler);
void remove_handler(const std::shared_ptr<Handler>& handler);
std::vector<std::shared_ptr<Handler>> handlers();

// Sets logging up once per process: brings the former application-data folder across, sets the
// root level, opens the daily log file (standard error when no folder or file can be used), and
// routes library warnings into the log. Later calls do nothing. Call it on the main thread first.
void setup_logging(Level level = Level::INFO);
// True once setup_logging has completed.
bool ready();

// A warning that a library raised, as a WARNING record under the library's name. Set-up routes
// Little CMS here; a module that creates another library's context with a logging callback (ONNX
// Runtime's environment, for one) forwards its warnings the same way.
void library_warning(std::string_view library, std::string_view message);

// The log folder, chosen afresh at every call: the shop folder (Windows only), then "logs" in the
// application-data folder, each created and probed with a ".writable" file; else "Quorvel logs"
// in the temporary folder (created, not probed). Throws core::errors::OSError only when that last
// folder cannot be created.
std::filesystem::path log_dir();

// The application-data folder in use (core::appdata::app_dir, asked at every call).
std::filesystem::path app_dir();

// Flushes and closes every handler (the exit routine calls it last).
void shutdown();

// The detail of a failure as written under a record: its type name and message.
std::string describe(std::exception_ptr failure);

namespace detail {
// The last log lines, kept in fixed memory so that a fatal-signal handler can copy them out
// without allocating or locking. A line may be torn when a thread writes it during the copy.
struct TailRing {
  static constexpr int LINES = 24;
  static constexpr int WIDTH = 200;
  char text[LINES][WIDTH];
  std::atomic<unsigned> next;
};
extern TailRing tail_ring;
// Forgets the set-up and every handler, for tests that set logging up more than once. Loggers
// handed out stay valid.
void reset_for_tests();
// The first local midnight strictly after `t` (seconds since the epoch).
long long next_local_midnight(long long t);
}  // namespace detail

}  // namespace core::log
