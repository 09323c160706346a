// The program's start and orderly end, run whole in child processes: the classic window comes up,
// paints and closes with exit code 0, the crash-recovery list is gone afterwards and the crash log
// lies in the account's private folder; a link planted in the crash log's place is never followed.

#include "ui/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "core/file_io.h"
#include "core/server.h"
#include "core/update.h"
#include "support/signer.h"
#include "support/tempdir.h"
#include "ui/main_window.h"
#include "ui/updates.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every folder the program touches, in one temporary folder the child inherits.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child of a death test finds the parent's folder in the variable the parent set.
    if (const char* inherited = std::getenv("QUORVEL_STARTUP_DIR")) {
      root_ = inherited;
    } else {
      dir_.emplace("quorvel_startup");
      root_ = dir_->path();
      ::setenv("QUORVEL_STARTUP_DIR", root_.c_str(), 1);
    }
    for (const char* sub : {"tmp", "appdata", "config", "home", "runtime"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root_ / "appdata").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The maker's server is this machine, on a port nobody listens on: the daily check and the
    // problem reports find no answer and reach nothing else.
    ::setenv("VESSANTO_LICENSE_URL", "https://127.0.0.1:1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUORVEL_STARTUP_DIR");
    ::unsetenv("VESSANTO_LICENSE_URL");
  }
  fs::path private_dir() const { return root_ / "tmp" / ("quorvel-" + std::to_string(::getuid())); }
  std::optional<testsupport::TempDir> dir_;
  fs::path root_;
};

int start(const std::vector<std::string>& args, bool close_at_once) {
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ui::startup::run(static_cast<int>(store.size()), argv.data(),
                          [close_at_once](ui::main_window::Main& w) {
                            if (close_at_once) QTimer::singleShot(0, &w, [&w] { w.close(); });
                          });
}

TEST_F(Startup, ClassicWindowStartsPaintsAndEndsInOrder) {
  const fs::path session = root_ / "appdata" / "Quorvel" / "session.json";
  fs::create_directories(session.parent_path());
  std::ofstream(session) << "[]";
  EXPECT_EXIT(start({"quorvel", "--classic"}, true), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(session));  // a clean end leaves nothing to offer
  // The run was counted once, and its clean end released the run mark.
  const std::string usage = read_text(root_ / "appdata" / "Quorvel" / "usage.json");
  EXPECT_NE(usage.find(R"("app_open": 1)"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("app_crash"), std::string::npos) << usage;
  EXPECT_FALSE(fs::exists(root_ / "appdata" / "Quorvel" / "incidents_running.mark"));
  const fs::path crash_log = private_dir() / "Quorvel-crash.log";
  ASSERT_TRUE(fs::is_regular_file(crash_log));
  EXPECT_EQ(fs::status(private_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(crash_log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The day's log names the time to the first paint.
  std::string logs;
  for (const auto& f : fs::recursive_directory_iterator(root_ / "appdata"))
    if (f.is_regular_file() && f.path().extension() == ".log") logs += read_text(f.path());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(logs, m, std::regex("first paint (\\d+) ms after start"))) << logs;
  ::testing::Test::RecordProperty("first_paint_ms", m[1].str());
  std::printf("start to first paint: %s ms\n", m[1].str().c_str());
}

TEST_F(Startup, APlantedLinkInTheCrashLogsPlaceIsNotFollowed) {
  fs::create_directories(private_dir());
  fs::permissions(private_dir(), fs::perms::owner_all);
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, private_dir() / "Quorvel-crash.log");
  EXPECT_EXIT(start({"quorvel", "--classic"}, true), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_text(victim), "keep");
}

// In the child: once the application exists, the recovery question's text goes into `asked` and
// it is answered No.
void answer_recovery_no(const fs::path& asked) {
  std::thread([asked] {
    while (QCoreApplication::instance() == nullptr)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [asked] {
          auto* poll = new QTimer(QCoreApplication::instance());
          QObject::connect(poll, &QTimer::timeout, [poll, asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->windowTitle() != "Open your photos again?") return;
            poll->stop();
            std::ofstream(asked) << box->text().toStdString();
            box->button(QMessageBox::No)->click();
          });
          poll->start(10);
        },
        Qt::QueuedConnection);
  }).detach();
}

TEST_F(Startup, ARunThatWasKilledOffersItsPhotosAtTheNextStart) {
  const fs::path photo = root_ / "portrait.jpg";
  std::ofstream(photo) << "a photo";
  const fs::path session = root_ / "appdata" / "Quorvel" / "session.json";
  fs::create_directories(session.parent_path());
  std::ofstream(session) << R"([{"path": ")" + photo.string() + R"(", "copies": 2}])";
  const auto killed = [] {
    std::vector<std::string> args{"quorvel", "--classic"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    ui::startup::run(2, argv.data(), [](ui::main_window::Main&) { ::raise(SIGKILL); });
  };
  const fs::path asked = root_ / "asked.txt";
  const auto answered_no = [&asked] {
    answer_recovery_no(asked);
    start({"quorvel", "--classic"}, true);
  };
  EXPECT_EXIT(killed(), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EXIT(answered_no(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_text(asked), ui::startup::recovery_text(1).toStdString());
  EXPECT_FALSE(fs::exists(session));  // answered No, then ended cleanly
  // That run ended cleanly: the next start asks nothing.
  fs::remove(asked);
  std::ofstream(session) << R"([{"path": ")" + photo.string() + R"(", "copies": 2}])";
  EXPECT_EXIT(answered_no(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(asked));
}

TEST_F(Startup, AWaitingCheckedInstallerStartsAndTheRunEndsWithZero) {
  // A verified record naming a newer version, and its installer already downloaded.
  testsupport::Signer maker;
  core::server::detail::set_maker_key(maker.public_key());
  const fs::path made = root_ / "made.exe";
  std::ofstream(made, std::ios::binary) << "the installer of 9.1.0";
  const std::string sha = core::file_io::sha256_file(made);
  ASSERT_TRUE(core::server::accept(maker.answer({{"issued", 5},
                                                 {"latest", "9.1.0"},
                                                 {"download", "https://127.0.0.1/setup.exe"},
                                                 {"sha256", sha}})));
  const fs::path installer = core::update::_target(sha);
  fs::create_directories(installer.parent_path());
  fs::copy_file(made, installer, fs::copy_options::overwrite_existing);
  const fs::path started = root_ / "started.txt";
  const auto run_with_installs = [&started] {
    // This system starts no installer of its own: the road is opened, the start recorded.
    ui::updates::detail::set_installs(true);
    core::update::detail::set_starter([&started](const std::vector<std::string>& argv) {
      std::ofstream(started) << argv.at(0);
      return 0;
    });
    std::exit(start({"quorvel", "--classic"}, false));
  };
  EXPECT_EXIT(run_with_installs(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_text(started), installer.string());
  const std::string usage = read_text(root_ / "appdata" / "Quorvel" / "usage.json");
  EXPECT_NE(usage.find(R"("update_install": 1)"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("app_open"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("start_seconds"), std::string::npos) << usage;
  // No run mark was claimed, so the next start does not count this one as a crash.
  EXPECT_FALSE(fs::exists(root_ / "appdata" / "Quorvel" / "incidents_running.mark"));
  core::server::detail::set_maker_key(std::nullopt);
}

TEST(StartupWords, ClassicOnlyWhenAskedExactly) {
  EXPECT_TRUE(ui::startup::classic_wanted({"quorvel", "--classic"}));
  EXPECT_TRUE(ui::startup::classic_wanted({"quorvel", "a.jpg", "--classic", "b"}));
  EXPECT_FALSE(ui::startup::classic_wanted({"quorvel"}));
  EXPECT_FALSE(ui::startup::classic_wanted({"quorvel", "--Classic"}));
  EXPECT_FALSE(ui::startup::classic_wanted({"quorvel", "--classic=1"}));
  EXPECT_FALSE(ui::startup::classic_wanted({"--classic"}));  // the program's own name
}

TEST(StartupWords, RecoveryQuestionCountsThePhotos) {
  EXPECT_EQ(ui::startup::recovery_text(1).toStdString(),
            "Quorvel closed unexpectedly.\n\nOpen the 1 photo you were working on?");
  EXPECT_EQ(ui::startup::recovery_text(3).toStdString(),
            "Quorvel closed unexpectedly.\n\nOpen the 3 photos you were working on?");
}

}  // namespace
