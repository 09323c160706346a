// The orderly exit, in a child process: with a cut-out and a job still running it ends at once
// with the loop's code, and the settings, the log and both standard streams are on disk.

#include "ui/shutdown.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <string>

#include "core/background_passes.h"
#include "core/log.h"
#include "support/tempdir.h"
#include "ui/jobs.h"
#include "ui/store.h"
#include "ui/worker.h"

namespace fs = std::filesystem;

namespace {

// One folder shared by the test and the child process it starts (the child inherits the
// variable); the child leaves its files there for the test to read.
fs::path shared_dir() {
  if (const char* d = std::getenv("QUORVEL_LEAVE_DIR")) return d;
  static testsupport::TempDir dir("quorvel_leave");
  ::setenv("QUORVEL_LEAVE_DIR", dir.path().c_str(), 1);
  return dir.path();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const auto at = t.rfind('\n');
  return at == std::string::npos ? t : t.substr(at + 1);
}

// What the program does in its last moments, in the child: its streams as the start-up sets them
// (standard error into the crash log), a cut-out that never ends on its worker thread, a job that
// never ends on the pool, a setting changed and a line logged just before the window closed.
void close_while_work_runs(const fs::path& dir, int code) {
  fs::create_directories(dir);
  std::freopen((dir / "Quorvel-crash.log").c_str(), "w", stderr);
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);  // only a flush puts it on disk
  std::freopen((dir / "stdout.txt").c_str(), "w", stdout);
  ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((dir / "settings").string()));
  core::log::detail::reset_for_tests();
  core::log::setup_logging();
  // Exit handlers must not run: they would tear down what other threads still use.
  std::atexit(
      [] { std::ofstream(fs::path(std::getenv("QUORVEL_LEAVE_MARK"))) << "exit handlers ran"; });
  ::setenv("QUORVEL_LEAVE_MARK", (dir / "atexit.txt").c_str(), 1);

  std::atomic<bool> cutting{false};
  core::background::detail::set_raw_cut(
      [&](const cv::Mat&, bool, std::string_view, const core::background::Note&) -> cv::Mat {
        cutting = true;
        for (;;) QThread::sleep(1);
      });
  // On the stack: destroying a QThread that still runs would abort the process.
  ui::worker::BgWorker worker(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)));
  worker.start();
  while (!cutting) QThread::msleep(1);
  ui::jobs::run(nullptr, "endless", [] {
    for (;;) QThread::sleep(1);
  });

  auto settings = ui::store::settings();
  settings->setValue("print/copies_a4", 6);
  core::log::get_logger("main").info("window closed after %d minutes", 42);
  std::fprintf(stderr, "Traceback: a late failure\n");
  std::printf("last words on standard output\n");
  ui::shutdown::leave(code, *settings);
  std::ofstream(dir / "after.txt") << "ran on after leave";
}

}  // namespace

TEST(LeaveDeathTest, EndsAtOnceWithTheCodeAndEverythingWrittenWhileWorkRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int code : {0, 3}) {
    const fs::path dir = shared_dir() / std::to_string(code);
    // A normal exit with the code: no abort, no signal, no hang on the running threads.
    EXPECT_EXIT(close_while_work_runs(dir, code), ::testing::ExitedWithCode(code), "");

    EXPECT_FALSE(fs::exists(dir / "after.txt")) << code;
    EXPECT_FALSE(fs::exists(dir / "atexit.txt")) << code;
    // Standard error reached the crash log, and nothing else did (no complaint from Qt).
    EXPECT_EQ(read_text(dir / "Quorvel-crash.log"), "Traceback: a late failure\n") << code;
    EXPECT_EQ(read_text(dir / "stdout.txt"), "last words on standard output\n") << code;
    // The setting is in the store the next start reads.
    const std::string conf = read_text(dir / "settings" / "Quorvel" / "Quorvel.conf");
    EXPECT_NE(conf.find("copies_a4=6"), std::string::npos) << conf;
    // The last line logged is in the log file.
    fs::path log_file;
    for (const auto& e : fs::recursive_directory_iterator(dir / "appdata")) {
      if (e.path().filename() == core::log::LOG_FILE) log_file = e.path();
    }
    ASSERT_FALSE(log_file.empty()) << code;
    const std::string line = last_line(read_text(log_file));
    EXPECT_TRUE(line.ends_with("window closed after 42 minutes")) << line;
  }
}

namespace {

// The child: the settings folder cannot be made (a file stands in its place).
void close_with_unwritable_settings(const fs::path& dir) {
  fs::create_directories(dir / "settings");
  std::ofstream(dir / "settings" / "Quorvel") << "not a folder";
  std::freopen((dir / "Quorvel-crash.log").c_str(), "w", stderr);
  ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((dir / "settings").string()));
  core::log::detail::reset_for_tests();
  core::log::setup_logging();
  QSettings settings(ui::store::ORG, ui::store::APP);
  settings.setValue("print/copies_a4", 6);
  ui::shutdown::leave(5, settings);
}

}  // namespace

TEST(LeaveDeathTest, SettingsThatCannotBeWrittenAreLoggedAndTheProcessStillEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = shared_dir() / "unwritable";
  EXPECT_EXIT(close_with_unwritable_settings(dir), ::testing::ExitedWithCode(5), "");
  fs::path log_file;
  for (const auto& e : fs::recursive_directory_iterator(dir / "appdata")) {
    if (e.path().filename() == core::log::LOG_FILE) log_file = e.path();
  }
  ASSERT_FALSE(log_file.empty());
  const std::string line = last_line(read_text(log_file));
  EXPECT_NE(line.find("the settings could not be written"), std::string::npos) << line;
}
