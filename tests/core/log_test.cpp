#include "core/log.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/tempdir.h"

namespace lg = core::log;
namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(get(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name != "tmp") out.push_back(name);  // the test's own temporary folder
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Seconds since the epoch of a UTC calendar moment (the tests run in UTC).
long long utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<long long>(::timegm(&tm));
}

void set_mtime(const fs::path& p, long long t) {
  utimbuf times{static_cast<time_t>(t), static_cast<time_t>(t)};
  ::utime(p.c_str(), &times);
}

// A log file of n lines last written at `when`.
void write_lines(const fs::path& p, int n, long long when) {
  {
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < n; ++i) out << "old line " << i << "\n";
  }
  set_mtime(p, when);
}

lg::Record record(std::string message, std::optional<std::string> stage = std::nullopt) {
  lg::Record r;
  r.created = static_cast<double>(utc(2026, 3, 10, 14, 5, 9)) + 0.75;
  r.level = lg::Level::INFO;
  r.name = "core.test";
  r.message = std::move(message);
  r.stage = std::move(stage);
  return r;
}

// Runs every test in UTC with a clean set-up and its own folders.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    lg::detail::reset_for_tests();
    saved_local_ = getenv_or("LOCALAPPDATA");
    saved_tmp_ = getenv_or("TMPDIR");
    ::setenv("LOCALAPPDATA", (dir_ / "appdata").c_str(), 1);
    fs::create_directories(dir_.path() / "tmp");
    ::setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    lg::detail::reset_for_tests();
    restore("LOCALAPPDATA", saved_local_);
    restore("TMPDIR", saved_tmp_);
  }
  static std::optional<std::string> getenv_or(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  TempDir dir_;
  std::optional<std::string> saved_local_, saved_tmp_;
};

// A log file handler whose clock the test moves.
struct Clocked {
  explicit Clocked(const fs::path& file, long long start) : now(static_cast<double>(start)) {
    handler = std::make_shared<lg::SharedRotating>(file, lg::KEEP_DAYS, [this] { return now; });
    handler->set_formatter(std::make_shared<lg::Formatter>());
    handler->add_filter(std::make_shared<lg::StageFilter>());
  }
  void log(const std::string& message) { handler->handle(record(message)); }
  double now;
  std::shared_ptr<lg::SharedRotating> handler;
};

}  // namespace

// ---------------------------------------------------------------------------- line layout

TEST_F(Log, LinesHaveFivePaddedColumns) {
  lg::Formatter f;
  lg::Record r = record("hello");
  lg::StageFilter().filter(r);
  EXPECT_EQ(f.format(r),
            "2026-03-10 14:05:09 | INFO    | core.test              | -              | hello");
  r = record("x", "crop:photo.jpg-that-is-long");
  r.level = lg::Level::CRITICAL;
  r.name = "ui.shell.workspace.panels";
  EXPECT_EQ(f.format(r),
            "2026-03-10 14:05:09 | CRITICAL | ui.shell.workspace.panels | "
            "crop:photo.jpg-that-is-long | x");
  r.exc_text = "Failure: OSError: boom";
  EXPECT_EQ(f.format(r).substr(f.format(r).find('\n')), "\nFailure: OSError: boom");
}

TEST(Stage, CarriesTheFilesNameNeverItsFolder) {
  EXPECT_EQ(lg::stage("crop").stage, "crop");
  EXPECT_EQ(lg::stage("open", "C:\\Shop\\Customers\\ann.jpg").stage, "open:ann.jpg");
  EXPECT_EQ(lg::stage("open", "/home/shop/in/ann.jpg").stage, "open:ann.jpg");
  EXPECT_EQ(lg::stage("open", fs::path("/home/shop/in/ann.jpg")).stage, "open:ann.jpg");
  EXPECT_EQ(lg::stage("open", std::string("rel/b.png")).stage, "open:b.png");
  EXPECT_EQ(lg::stage("open", "").stage, "open:");
}

TEST(FormatMessage, PutsArgumentsIn) {
  using L = lg::Logger;
  EXPECT_EQ(L::format_message("a %s b %d c %.1f %r %% %5s|%-4d|",
                              {L::to_arg("x"), L::to_arg(42), L::to_arg(2.25), L::to_arg("q"),
                               L::to_arg("ab"), L::to_arg(7)}),
            "a x b 42 c 2.2 'q' %    ab|7   |");
  EXPECT_EQ(L::format_message("%s and %s", {L::to_arg(1.0), L::to_arg(true)}), "1.0 and True");
  EXPECT_EQ(L::format_message("%s", {L::to_arg(fs::path("/a/b"))}), "/a/b");
  // Too few or too many arguments: the pattern and the arguments side by side.
  EXPECT_EQ(L::format_message("%s %s", {L::to_arg("x")}), "%s %s x");
  EXPECT_EQ(L::format_message("%s", {L::to_arg("x"), L::to_arg(2)}), "%s x 2");
}

// ---------------------------------------------------------------------------- the log file

TEST_F(Log, TheFileExistsOnceOpenedAndCountsItsLines) {
  fs::path file = dir_.path() / "quorvel.log";
  Clocked c(file, utc(2026, 3, 10, 9));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(c.handler->lines(), 0);
  EXPECT_EQ(c.handler->rollover_at(), utc(2026, 3, 11));
  c.log("one");
  c.log("two\nlines");  // one record counts one
  EXPECT_EQ(c.handler->lines(), 2);
  EXPECT_EQ(lines_of(file).size(), 3u);
  std::ofstream(dir_.path() / "mixed.log", std::ios::binary) << "a\r\nb\rc\nd";
  EXPECT_EQ(lg::SharedRotating::count_lines(dir_.path() / "mixed.log"), 4);
  EXPECT_EQ(lg::SharedRotating::count_lines(dir_.path() / "missing.log"), 0);
}

TEST_F(Log, RollsOverEarlyAtThreeThousandLines) {
  fs::path file = dir_.path() / "quorvel.log";
  write_lines(file, 2999, utc(2026, 3, 10, 8));
  Clocked c(file, utc(2026, 3, 10, 9));
  c.log("line 3000");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"quorvel.log"});
  c.log("first of a new file");
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"quorvel.log", "quorvel.log.2026-03-10"}));
  EXPECT_EQ(lines_of(dir_.path() / "quorvel.log.2026-03-10").size(), 3000u);
  ASSERT_EQ(lines_of(file).size(), 1u);
  EXPECT_NE(lines_of(file)[0].find("first of a new file"), std::string::npos);
  EXPECT_EQ(c.handler->lines(), 1);
}

TEST_F(Log, AFileOfThreeThousandLinesRollsAtItsFirstRecord) {
  fs::path file = dir_.path() / "quorvel.log";
  write_lines(file, 3000, utc(2026, 3, 10, 8));
  Clocked c(file, utc(2026, 3, 10, 9));
  c.log("new");
  EXPECT_EQ(lines_of(file).size(), 1u);
}

TEST_F(Log, RollsOverEarlyAt64MiB) {
  for (auto [size, rolls] :
       std::vector<std::pair<long long, bool>>{{67108863, false}, {67108864, true}}) {
    TempDir t;
    fs::path file = t / "quorvel.log";
    { std::ofstream(file) << ""; }
    fs::resize_file(file, static_cast<uintmax_t>(size));
    set_mtime(file, utc(2026, 3, 10, 8));
    Clocked c(file, utc(2026, 3, 10, 9));
    c.log("x");
    EXPECT_EQ(fs::exists(t / "quorvel.log.2026-03-10"), rolls) << size;
  }
}

TEST_F(Log, RollsOverAtLocalMidnightToTheDayThatEnded) {
  fs::path file = dir_.path() / "quorvel.log";
  Clocked c(file, utc(2026, 3, 10, 23, 59, 58));
  c.log("late");
  c.now = static_cast<double>(utc(2026, 3, 11, 0, 0, 1));
  c.log("early");
  EXPECT_EQ(lines_of(dir_.path() / "quorvel.log.2026-03-10").size(), 1u);
  EXPECT_EQ(lines_of(file).size(), 1u);
  EXPECT_EQ(c.handler->rollover_at(), utc(2026, 3, 12));
}

TEST_F(Log, TheDayThatEndedIsNamedRightAcrossTheClockChange) {
  ::setenv("TZ", "Europe/London", 1);
  ::tzset();
  // Clocks went forward at 01:00 UTC on 29 March 2026; that day ends at 23:00 UTC.
  fs::path file = dir_.path() / "quorvel.log";
  Clocked c(file, utc(2026, 3, 29, 12));
  EXPECT_EQ(c.handler->rollover_at(), utc(2026, 3, 29, 23));
  c.log("in the short day");
  c.now = static_cast<double>(utc(2026, 3, 29, 23, 0, 5));
  c.log("the next day");
  EXPECT_TRUE(fs::exists(dir_.path() / "quorvel.log.2026-03-29"));
  EXPECT_EQ(c.handler->rollover_at(), utc(2026, 3, 30, 23));
}

TEST_F(Log, AFileFromAnEarlierDayGetsThatDaysNameAtTheFirstRecord) {
  fs::path file = dir_.path() / "quorvel.log";
  write_lines(file, 10, utc(2026, 3, 10, 8));
  set_mtime(file, utc(2026, 3, 7, 18));
  Clocked c(file, utc(2026, 3, 10, 9));
  EXPECT_EQ(c.handler->rollover_at(), utc(2026, 3, 8));
  c.log("today");
  EXPECT_EQ(lines_of(dir_.path() / "quorvel.log.2026-03-07").size(), 10u);
  EXPECT_EQ(lines_of(file).size(), 1u);
}

TEST_F(Log, FurtherRollOversOnOneDateAreNumbered) {
  fs::path file = dir_.path() / "quorvel.log";
  write_lines(file, 3000, utc(2026, 3, 10, 8));
  Clocked c(file, utc(2026, 3, 10, 9));
  for (int round = 0; round < 3; ++round) {
    c.log("x");
    for (int i = 1; i < 3000; ++i) c.log("filler");
  }
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"quorvel.log", "quorvel.log.2026-03-10",
                                      "quorvel.log.2026-03-10.1", "quorvel.log.2026-03-10.2"}));
}

TEST_F(Log, WhenAllNinetyNineNumbersAreTakenTheRollOverIsSkipped) {
  fs::path file = dir_.path() / "quorvel.log";
  write_lines(file, 3000, utc(2026, 3, 10, 8));
  std::ofstream(dir_.path() / "quorvel.log.2026-03-10") << "";
  for (int i = 1; i <= 99; ++i) {
    std::ofstream(dir_.path() / ("quorvel.log.2026-03-10." + std::to_string(i))) << "";
  }
  Clocked c(file, utc(2026, 3, 10, 9));
  long long at = c.handler->rollover_at();
  c.log("kept in the current file");
  EXPECT_EQ(lines_of(file).size(), 3001u);
  EXPECT_EQ(c.handler->rollover_at(), at);
  EXPECT_EQ(c.handler->lines(), 1);  // the count restarted all the same
}

TEST_F(Log, KeepsTheFourteenNewestDatedFilesAndEveryNumberedOne) {
  for (auto [existing, left] : std::vector<std::pair<int, int>>{{14, 14}, {13, 14}}) {
    TempDir t;
    // Dated files of 1..existing February plus a numbered one of the oldest day and a stranger.
    for (int d = 1; d <= existing; ++d) {
      char name[64];
      std::snprintf(name, sizeof name, "quorvel.log.2026-02-%02d", d);
      std::ofstream(t / name) << "";
    }
    std::ofstream(t / "quorvel.log.2026-02-01.1") << "";
    std::ofstream(t / "quorvel.log.2020-01-01.txt") << "";
    fs::path file = t / "quorvel.log";
    write_lines(file, 3000, utc(2026, 3, 10, 8));
    Clocked c(file, utc(2026, 3, 10, 9));
    c.log("x");
    int dated = 0;
    for (auto& n : names_in(t.path())) {
      if (n.size() == std::string("quorvel.log.2026-02-01").size()) ++dated;
    }
    EXPECT_EQ(dated, left) << existing;
    EXPECT_EQ(fs::exists(t / "quorvel.log.2026-02-01"), existing < 14) << existing;
    EXPECT_TRUE(fs::exists(t / "quorvel.log.2026-02-01.1"));
    EXPECT_TRUE(fs::exists(t / "quorvel.log.2020-01-01.txt"));
  }
}

TEST_F(Log, WhileAnotherCopyHasTheFileOpenItIsNotRolledOver) {
  fs::path file = dir_.path() / "quorvel.log";
  write_lines(file, 3000, utc(2026, 3, 10, 8));
  Clocked other(file, utc(2026, 3, 10, 9));  // a second copy of the program
  Clocked c(file, utc(2026, 3, 10, 9));
  c.log("still here");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"quorvel.log"});
  EXPECT_EQ(lines_of(file).size(), 3001u);
  EXPECT_EQ(c.handler->lines(), 1);
  EXPECT_EQ(c.handler->rollover_at(), utc(2026, 3, 10, 10));
  // Once the other copy has closed the file, the retry an hour later goes ahead; its date is the
  // day before the retry time.
  other.handler->close();
  c.now = static_cast<double>(utc(2026, 3, 10, 10));
  c.log("rolled");
  EXPECT_TRUE(fs::exists(dir_.path() / "quorvel.log.2026-03-09"));
  EXPECT_EQ(lines_of(file).size(), 1u);
}

TEST_F(Log, ManyThreadsWriteWholeLines) {
  lg::set_root_level(lg::Level::INFO);
  // Each round, the threads start together on a handler whose file is not open yet, so that they
  // race for the first opening as well as for every write and count.
  constexpr int rounds = 12, threads_n = 16, each = 180;  // below MAX_LINES: no rollover
  for (int round = 0; round < rounds; ++round) {
    const fs::path file = dir_.path() / ("quorvel." + std::to_string(round) + ".log");
    auto handler = std::make_shared<lg::SharedRotating>(file);
    handler->set_formatter(std::make_shared<lg::Formatter>());
    handler->add_filter(std::make_shared<lg::StageFilter>());
    lg::add_handler(handler);
    std::vector<std::thread> threads;
    std::barrier start(threads_n);
    for (int t = 0; t < threads_n; ++t) {
      threads.emplace_back([t, &start] {
        auto& log = lg::plain_logger("thread." + std::to_string(t));
        start.arrive_and_wait();
        for (int i = 0; i < each; ++i) log.info("record %d of thread %d", i, t);
      });
    }
    for (auto& th : threads) th.join();
    lg::remove_handler(handler);
    auto lines = lines_of(file);
    EXPECT_EQ(lines.size(), static_cast<size_t>(threads_n * each)) << "round " << round;
    for (auto& l : lines) EXPECT_NE(l.find(" | record "), std::string::npos) << l;
    EXPECT_EQ(handler->lines(), threads_n * each) << "round " << round;
    // One handle on the file, however many threads asked for it first.
    int handles = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == file) ++handles;
    }
    EXPECT_EQ(handles, 1) << "round " << round;
    handler->close();
  }
}

// ---------------------------------------------------------------------------- set-up

TEST_F(Log, BeforeSetUpWarningsGoToStandardErrorAsBareText) {
  auto& log = lg::plain_logger("core.early");
  testing::internal::CaptureStderr();
  log.info("dropped");
  log.warning("careful %s", "now");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "careful now\n");
}

TEST_F(Log, SetUpOpensTheDailyFileInTheApplicationDataFolder) {
  lg::setup_logging();
  fs::path file = dir_.path() / "appdata/Quorvel/logs/quorvel.log";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata/Quorvel/logs/.writable"));
  EXPECT_TRUE(lg::ready());
  lg::get_logger("core.pipeline").info(lg::stage("crop", "/x/y/ann.jpg"), "cropped %d px", 12);
  lg::get_logger("core.pipeline").debug("not at INFO");
  lg::setup_logging(lg::Level::DEBUG);  // does nothing a second time
  EXPECT_EQ(lg::handlers().size(), 1u);
  EXPECT_EQ(lg::root_level(), lg::Level::INFO);
  auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" | INFO    | core.pipeline          | crop:ann.jpg   | cropped 12 px"),
            std::string::npos);
  EXPECT_EQ(lg::log_dir(), dir_.path() / "appdata/Quorvel/logs");
}

TEST_F(Log, GetLoggerSetsLoggingUpFirst) {
  EXPECT_FALSE(lg::ready());
  auto& a = lg::get_logger("core.photo");
  EXPECT_TRUE(lg::ready());
  EXPECT_EQ(&a, &lg::get_logger("core.photo"));
  EXPECT_EQ(lg::root_level(), lg::Level::INFO);
}

TEST_F(Log, TheFirstRecordAfterAMoveNamesTheApplicationDataFolder) {
  fs::create_directories(dir_.path() / "appdata/Vessanto/models");
  std::ofstream(dir_.path() / "appdata/Vessanto/models/m.onnx") << "model";
  lg::setup_logging();
  fs::path file = dir_.path() / "appdata/Quorvel/logs/quorvel.log";
  auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("| INFO    | core.log               | -              | moved the old "
                          "Vessanto folder to " +
                          (dir_.path() / "appdata/Quorvel").string()),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata/Vessanto"));
  lg::detail::reset_for_tests();
  lg::setup_logging();  // a later start: nothing moved, no line
  EXPECT_EQ(lines_of(file).size(), 1u);
}

TEST_F(Log, TheLogFolderFallsBackToTheTemporaryFolder) {
  fs::create_directories(dir_.path() / "appdata/Quorvel");
  std::ofstream(dir_.path() / "appdata/Quorvel/logs") << "a file, not a folder";
  EXPECT_EQ(lg::log_dir(), dir_.path() / "tmp/Quorvel logs");
  // A probe left behind does not spoil the folder.
  fs::remove(dir_.path() / "appdata/Quorvel/logs");
  fs::create_directories(dir_.path() / "appdata/Quorvel/logs");
  std::ofstream(dir_.path() / "appdata/Quorvel/logs/.writable") << "";
  EXPECT_EQ(lg::log_dir(), dir_.path() / "appdata/Quorvel/logs");
  EXPECT_FALSE(fs::exists(dir_.path() / "appdata/Quorvel/logs/.writable"));
}

TEST_F(Log, WithNoUsableFolderTheLinesGoToStandardError) {
  fs::create_directories(dir_.path() / "appdata/Quorvel");
  std::ofstream(dir_.path() / "appdata/Quorvel/logs") << "";
  fs::remove(dir_.path() / "tmp");
  std::ofstream(dir_.path() / "tmp") << "the temporary folder is a file";
  EXPECT_THROW(lg::log_dir(), core::errors::OSError);
  lg::setup_logging();
  testing::internal::CaptureStderr();
  lg::get_logger("core.x").info("to the console");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" | INFO    | core.x                 | -              | to the console\n"),
            std::string::npos)
      << err;
}

TEST_F(Log, ExceptionWritesTheFailureUnderTheMessage) {
  lg::setup_logging();
  try {
    throw core::errors::OSError::from_errno(EACCES, "/home/shop/Secret/ann.jpg");
  } catch (...) {
    lg::get_logger("core.photo").exception("could not apply the colour profile; keeping the photo");
  }
  std::string text = get(dir_.path() / "appdata/Quorvel/logs/quorvel.log");
  EXPECT_NE(text.find("| ERROR   | core.photo             | -              | could not apply the "
                      "colour profile; keeping the photo\nFailure: PermissionError: [Errno 13] "
                      "Permission denied: 'ann.jpg'\n  raised in log_test.cpp:"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Secret"), std::string::npos);
}

TEST_F(Log, AFailingHandlerDoesNotFailTheLogCall) {
  struct Broken : lg::Handler {
    void emit(const lg::Record&) override { throw std::runtime_error("report queue is full"); }
  };
  lg::set_root_level(lg::Level::INFO);
  lg::add_handler(std::make_shared<Broken>());
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(lg::plain_logger("core.x").error("lost"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("runtime_error: report queue is full"), std::string::npos) << err;
}

TEST_F(Log, LibraryWarningsArriveAsWarningRecords) {
  lg::setup_logging();
  // A damaged colour profile makes Little CMS complain through its own callback.
  const char garbage[] = "not a colour profile at all";
  EXPECT_EQ(cmsOpenProfileFromMem(garbage, sizeof garbage), nullptr);
  lg::library_warning("onnxruntime", "falling back to the CPU");
  std::string text = get(dir_.path() / "appdata/Quorvel/logs/quorvel.log");
  EXPECT_NE(text.find("| WARNING | lcms2                  | -              | "), std::string::npos)
      << text;
  EXPECT_NE(text.find("| WARNING | onnxruntime            | -              | falling back to the "
                      "CPU\n"),
            std::string::npos);
}

TEST(NextLocalMidnight, CrossesDaylightSavingChanges) {
  ::setenv("TZ", "Europe/London", 1);
  ::tzset();
  // 29 March 2026: clocks go forward at 01:00 UTC; the next midnight is 23:00 UTC that day.
  EXPECT_EQ(lg::detail::next_local_midnight(utc(2026, 3, 28, 12)), utc(2026, 3, 29, 0));
  EXPECT_EQ(lg::detail::next_local_midnight(utc(2026, 3, 29, 12)), utc(2026, 3, 29, 23));
  // Exactly at midnight: the next one.
  EXPECT_EQ(lg::detail::next_local_midnight(utc(2026, 3, 29, 23)), utc(2026, 3, 30, 23));
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}
