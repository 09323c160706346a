// Problem reports: every failure the program notices becomes a small scrubbed report, queued in
// "incidents.json" in the application-data folder and sent to the maker's server in the
// background. Also the run mark that tells a start whether the last run ended without warning,
// and the native crash record that says where a run died.
//
//   core::incidents::install();          // at start, once the main window exists
//   ...                                  // every error-level log record now makes a report
//   core::incidents::stopped();          // at a clean exit
//
// A report never carries a photo, a folder, a file name, an e-mail address or a long number:
// texts pass through clean(). Making a report never waits on the network and never throws
// because of the queue file.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/log.h"

namespace core::incidents {

using Json = nlohmann::ordered_json;
using Path = std::optional<std::filesystem::path>;

// Reports kept in the queue file; the oldest fall out first.
inline constexpr std::size_t MAX_QUEUED = 50;
// Seconds between the starts of two background sends.
inline constexpr double SEND_EVERY = 60;
// Reports posted in one send.
inline constexpr std::size_t BATCH = 20;
// The byte of the run mark that the running copy holds locked (1 GiB).
inline constexpr std::int64_t _LOCK_AT = 1073741824;
// The last characters of a crash record that are read back.
inline constexpr std::size_t CRASH_TAIL = 20000;

inline constexpr std::string_view QUEUE_FILE = "incidents.json";
inline constexpr std::string_view MARK_FILE = "incidents_running.mark";
inline constexpr std::string_view CRASH_FILE = "last_crash.txt";

// Titles of the kinds whose title is not a log message.
inline constexpr std::string_view TITLE_CRASH = "The app crashed (an error nothing caught)";
inline constexpr std::string_view TITLE_CLOSED = "The app closed unexpectedly last time";

// One frame of a failure's stack: the source file's path, the line and the function's qualified
// name without its parameters.
struct Frame {
  std::string file;
  int line = 0;
  std::string function;
  bool operator==(const Frame&) const = default;
};
// Frames from the outermost (where the failure was caught or logged) to the innermost (where it
// was raised).
using Stack = std::vector<Frame>;

// Delivers a body to a route of the maker's server and gives its decoded reply; throws on any
// failure.
using Post = std::function<Json(const std::string& route, const Json& body)>;

// ------------------------------------------------------------------------------ the queue

// `text` with folders, file names, e-mail addresses, long numbers, the home folder, this user's
// and this PC's names and IP addresses replaced by placeholders, its white space made single
// blanks and trimmed, cut to `limit` code points. Bytes that are not UTF-8 become U+FFFD.
std::string clean(std::string_view text, std::size_t limit = 300);

// The placeholder passes of clean() alone: white space and length stay as they are. Used on log
// files that leave the PC.
std::string scrub(std::string_view text);

// The program-relative name of one of its own source files ("core/photo.cpp", "main.cpp"), or
// none for a library's or the runtime's file.
std::optional<std::string> _ours(std::string_view filename);

// The innermost frame of the program's own code and up to six of them, innermost first, joined
// by " \u2190 ".
std::pair<std::string, std::string> where(const Stack& tb);

// The stack of a failure handed to a log call at `site`: the log call, then where the failure was
// raised (a core failure or an OpenCV failure carries that place).
Stack stack_of(std::exception_ptr failure, std::source_location site);

// A function's qualified name from the compiler's signature text: no return type, no parameters.
std::string function_name(std::string_view signature);

// The failure's standard short form: "TypeName: message", or "TypeName" without a message.
std::string short_form(std::exception_ptr failure);

// The report's context: "app_version" and "ram_free_mb".
Json _context();

// "incidents.json" in the application-data folder.
std::filesystem::path queue_path();

// The queue at `path` (an array); empty for a missing, unreadable or malformed file.
Json _load(const std::filesystem::path& path);
// Writes the last MAX_QUEUED elements of `items` over the file in one step. Throws OSError.
void _save(const std::filesystem::path& path, const Json& items);

// Queues one report, or counts up the queued report of the same problem. Never throws for the
// queue file. `spot` and `trace` serve a report without a stack and are ignored when `tb` is given.
void record(std::string_view kind, std::string_view title, std::string_view error = {},
            const std::optional<Stack>& tb = std::nullopt, const Path& path = std::nullopt,
            std::string_view spot = {}, std::string_view trace = {});

// The queued reports, oldest first.
Json pending(const Path& path = std::nullopt);

// Forgets the reports with these ids (the server has them). A write failure keeps them queued.
void sent(const std::vector<std::string>& ids, const Path& path = std::nullopt);

// ------------------------------------------------------------------------------ sending

// Posts the oldest BATCH reports to "/report" and forgets them once accepted. True when nothing
// is left to send. `post` none: the report poster with the configured server and 15 seconds.
bool flush(const Post& post = {}, const Path& path = std::nullopt);

// Starts a background send on a thread named "incidents" unless one runs or one started less than
// SEND_EVERY seconds ago. Never blocks, never throws.
void flush_soon();

// The sender thread's body: the reports, then the feedback queue.
void run();

// ------------------------------------------------------------------------------ capture

// The log handler at error level that turns records into reports.
class _Handler : public core::log::Handler {
 protected:
  void emit(const core::log::Record& rec) override;
};

// At start: reports an unclean last run, sets up the crash record, adds the handler to the root
// logger, takes over uncaught failures (std::set_terminate) and starts a background send. `path`
// is the queue file of the "closed" report only.
void install(const Path& path = std::nullopt);

// A failure that nothing caught: a critical record "uncaught error" on the logger "uncaught" that
// becomes a "crash" report, then the failure on standard error. The program's threads call it at
// their top; `site` is that place.
void uncaught(std::exception_ptr failure,
              std::source_location site = std::source_location::current());

// ------------------------------------------------------------------------------ run mark

// Marks this copy as running and answers whether the last run ended without warning. Every call
// after the first (until release_run) gives the first answer. Never throws.
bool claim_run(const Path& path = std::nullopt);
// This copy ended cleanly: the mark is unlocked and deleted. Never throws.
void release_run(const Path& path = std::nullopt);
// A clean exit: release_run.
void stopped(const Path& path = std::nullopt);
// "incidents_running.mark" beside the queue file.
std::filesystem::path _mark_path(const Path& path);
// Takes the one-byte lock at _LOCK_AT on an open descriptor without waiting (an open-file-
// description lock, so a second open in the same process is refused too).
bool _locked(int fd);
void _unlocked(int fd);
// Whether a mark's text names a time at or after the machine's last start (true when either
// cannot be read).
bool _since_boot(std::string_view written);

// ------------------------------------------------------------------------------ crash record

// "last_crash.txt" beside the run mark.
std::filesystem::path _crash_path(const Path& path);
// Empties the record file, keeps it open and points the fatal-signal handler at it. Logs a
// warning on failure; never throws.
void _catch_native_crashes(const Path& path = std::nullopt);
// The last CRASH_TAIL characters of the last run's record, its code addresses turned into source
// places when this is the same executable; empty when it cannot be read.
std::string _read_crash(const Path& path = std::nullopt);
// (error, spot, trace) of a crash record.
std::tuple<std::string, std::string, std::string> native_crash(std::string_view text);

namespace detail {
// The crash record's lines of code addresses ("  at +0x1f3a") rewritten as source places when
// `identity` is this executable's; else unchanged.
std::string resolve(std::string_view text);
// This executable's identity as the crash record writes it.
std::string exe_identity();
// Replaces the monotonic clock of flush_soon (none restores it).
void set_clock(std::function<double()> clock);
// Replaces the default poster of flush (none restores _post).
void set_poster(Post post);
// Forgets the send state (_sending, _last_send) and waits for a running sender. For tests.
void reset_sending();
// Waits until no sender thread runs (at most `seconds`); true when none runs.
bool wait_idle(double seconds);
// The user and host names the scrub replaces (none restores the system's).
void set_names(std::optional<std::pair<std::string, std::string>> names);
}  // namespace detail

}  // namespace core::incidents
