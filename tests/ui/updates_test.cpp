// The window side of updates against a local HTTPS server that answers the daily check with
// records signed at test time and serves the installer: the link message once per version, the
// installer fetched, checked and offered (through the seam that opens the download road here),
// "Install now" started or refused with its code, the waiting installer at start, the daily
// check's schedule, and "Check for updates" with each of its answers. Pictures of the offers and
// of the check's reply.

#include "ui/updates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/appdata.h"
#include "core/config.h"
#include "core/server.h"
#include "core/trust.h"
#include "core/update.h"
#include "core/usage.h"
#include "support/server.h"
#include "support/signer.h"
#include "support/tempdir.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/notice.h"

namespace fs = std::filesystem;
namespace up = ui::updates;
using nlohmann::json;
using testsupport::wait_until;

namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

long long counted(const std::string& event) {
  long long n = 0;
  for (const auto& [day, events] : core::usage::report())
    if (auto it = events.find(event); it != events.end()) n += it->second;
  return n;
}

// The message boxes the window has open now.
std::vector<QMessageBox*> boxes(QWidget& w) {
  std::vector<QMessageBox*> out;
  for (QMessageBox* b : w.findChildren<QMessageBox*>())
    if (b->isVisible()) out.push_back(b);
  return out;
}

QMessageBox* box_titled(QWidget& w, const QString& title) {
  for (QMessageBox* b : boxes(w))
    if (b->windowTitle() == title) return b;
  return nullptr;
}

void close_all(QWidget& w) {
  for (QMessageBox* b : boxes(w)) b->reject();
  wait_until([&] { return boxes(w).empty(); }, std::chrono::seconds(5));
}

QPushButton* button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

// Once a visible message box titled `title` is up (within 10 s), records its text and accepts it;
// it may open under another box. `shot` names its picture, when one is wanted.
void answer_box(const QString& title, QString* said, const std::string& shot = {}) {
  auto* timer = new QTimer();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [=] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box == nullptr || !box->isVisible() || box->windowTitle() != title) continue;
      timer->stop();
      timer->deleteLater();
      *said = box->text();
      if (!shot.empty()) testsupport::save_screen(box, shot);
      box->accept();
      return;
    }
    if (clock->elapsed() > 10000) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no box titled " << title.toStdString();
    }
  });
  timer->start();
}

const std::string NEWER = "9.1.0";

class Updates : public ::testing::Test {
 protected:
  testsupport::Signer maker;
  testsupport::TestCa ca;
  testsupport::HttpsServer server{ca};
  testsupport::TempDir tmp{"updates_test"};
  std::string installer = std::string(300000, 'q') + "the installer's own bytes";
  std::mutex mutex;
  std::string check_answer;  // what /check answers; empty: 500
  int check_status = 200;
  std::atomic<int> checks{0};
  std::atomic<int> fetches{0};
  std::unique_ptr<ui::main_window::Main> w;
  std::promise<void> let_go;
  std::shared_future<void> held = let_go.get_future().share();
  std::vector<std::vector<std::string>> started;
  int start_error = 0;

  void SetUp() override {
    core::server::detail::set_maker_key(maker.public_key());
    core::server::detail::set_machine_id([] { return std::string("machine-1"); });
    core::trust::detail::set_bundle_path(ca.write_pem(tmp.path() / "ca.pem").string());
    core::trust::detail::reset();
    server.routes().Post("/check", [this](const httplib::Request&, httplib::Response& res) {
      ++checks;
      std::lock_guard lock(mutex);
      res.status = check_status;
      res.set_content(check_answer, "application/json");
    });
    server.routes().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
      ++fetches;
      res.set_content(installer, "application/octet-stream");
    });
    // The same installer, once the test lets it go.
    server.routes().Get("/held.exe", [this](const httplib::Request&, httplib::Response& res) {
      ++fetches;
      held.wait();
      res.set_content(installer, "application/octet-stream");
    });
    server.start();
    ::setenv("VESSANTO_LICENSE_URL", server.url("").c_str(), 1);
    // A fresh application-data folder's worth of state: no record, no installer, no counts.
    std::error_code ec;
    fs::remove(core::appdata::app_dir() / core::server::RECORD_FILE, ec);
    fs::remove_all(core::appdata::app_dir() / core::update::FOLDER, ec);
    core::update::detail::set_starter([this](const std::vector<std::string>& argv) {
      started.push_back(argv);
      return start_error;
    });
    w = ui::main_window::Main::create();
    w->settings->remove(up::TOLD_KEY);
    set_auto_update(true);
    w->resize(1366, 768);
    w->show();
  }

  void TearDown() override {
    if (held.wait_for(std::chrono::seconds(0)) != std::future_status::ready) let_go.set_value();
    if (w) close_all(*w);
    w.reset();
    up::detail::set_installs(std::nullopt);
    core::update::detail::set_starter({});
    ::unsetenv("VESSANTO_LICENSE_URL");
    server.stop();
    core::server::detail::set_machine_id({});
    core::server::detail::set_maker_key(std::nullopt);
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
  }

  void set_auto_update(bool on) {
    w->settings->setValue("default/auto_update", on);
    w->settings->sync();
  }

  json offer(const std::string& version, const std::string& sha) const {
    return {{"issued", 1000 + checks.load()},
            {"latest", version},
            {"download", server.url("/setup.exe")},
            {"sha256", sha}};
  }

  // Makes `payload` the record kept on this PC, as a verified answer would.
  void keep(const json& payload) { ASSERT_TRUE(core::server::accept(maker.answer(payload))); }

  // /check answers with this signed payload from now on (an empty payload: a 500).
  void answer_checks_with(const json& payload, int status = 200) {
    std::lock_guard lock(mutex);
    check_answer = payload.is_null() ? std::string("{}") : maker.answer(payload);
    check_status = status;
  }

  std::optional<core::server::Record> record(const json& payload) const {
    return core::server::record_of(payload);
  }
};

}  // namespace

TEST(UpdateWords, ChecksumsEscapesAndOfferText) {
  const std::string hex(64, 'a');
  const struct {
    std::string checksum;
    bool usable;
  } cases[] = {
      {hex, true},
      {std::string(64, 'F'), true},
      {std::string(32, '0') + std::string(32, 'B'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"0x" + std::string(62, 'a'), false},
      {std::string(63, 'a') + " ", false},
      {std::string(63, 'a') + "g", false},
      {std::string(32, 'a') + "\n" + std::string(31, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(up::usable(c.checksum), c.usable) << c.checksum;

  EXPECT_EQ(up::escape("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d&#x27;e");

  core::server::Record r;
  EXPECT_EQ(up::checksum_text(r), "");
  r.sha256 = "";
  EXPECT_EQ(up::checksum_text(r), "");
  r.sha256 = hex;
  EXPECT_EQ(up::checksum_text(r), hex);
  r.sha256 = 12345;
  EXPECT_EQ(up::checksum_text(r), "12345");
}

TEST_F(Updates, NoRecordOrNoNewerHttpsOfferDoesNothing) {
  up::detail::set_installs(true);
  up::Updates u(*w);
  const std::string sha = sha256_hex(installer);
  const json cases[] = {
      offer(std::string(core::config::VERSION), sha),
      offer("1.0", sha),
      offer("banana", sha),
      {{"latest", NEWER}, {"download", "http://127.0.0.1/setup.exe"}, {"sha256", sha}},
      {{"latest", NEWER}, {"download", ""}, {"sha256", sha}},
  };
  u.tell_about_update(std::nullopt);
  for (const json& c : cases) u.tell_about_update(record(c));
  QApplication::processEvents();
  EXPECT_TRUE(u.fetching.empty());
  EXPECT_TRUE(boxes(*w).empty());
  EXPECT_FALSE(w->settings->contains(up::TOLD_KEY));
  EXPECT_EQ(fetches.load(), 0);
}

TEST_F(Updates, HereTheWebsiteIsNamedOncePerVersionAndNothingIsFetched) {
  up::Updates u(*w);
  const auto r = record(offer(NEWER, sha256_hex(installer)));
  u.tell_about_update(r);
  QMessageBox* box = box_titled(*w, "New version available");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->textFormat(), Qt::RichText);
  EXPECT_EQ(box->textInteractionFlags(), Qt::TextBrowserInteraction);
  EXPECT_TRUE(box->text().startsWith("Quorvel 9.1.0 is ready.<br><br>Download it here: "));
  EXPECT_TRUE(
      box->text().contains("<a href=\"https://quorvel.example\">https://quorvel.example</a>"))
      << box->text().toStdString();
  EXPECT_FALSE(box->text().contains("setup.exe"));
  EXPECT_EQ(w->settings->value(up::TOLD_KEY).toString(), "9.1.0");
  EXPECT_TRUE(u.fetching.empty());
  testsupport::save_screen(box, "update_new_version_available");
  box->accept();
  wait_until([&] { return boxes(*w).empty(); });

  // The same version again, in this run or the next: nothing.
  u.tell_about_update(r);
  up::Updates next_run(*w);
  next_run.tell_about_update(r);
  QApplication::processEvents();
  EXPECT_TRUE(boxes(*w).empty());
  // A newer one brings it again.
  u.tell_about_update(record(offer("9.2", "")));
  EXPECT_NE(box_titled(*w, "New version available"), nullptr);
  EXPECT_EQ(fetches.load(), 0);
  EXPECT_FALSE(u.install_waiting(r));
  EXPECT_TRUE(started.empty());
}

TEST_F(Updates, WithoutAUsableChecksumTheOffersOwnLinkIsShownAsText) {
  up::detail::set_installs(true);
  up::Updates u(*w);
  json payload = offer(NEWER, "0x" + std::string(62, 'a'));
  payload["download"] = "https://127.0.0.1/get?a=1&b=<2>\"'";
  u.tell_about_update(record(payload));
  QMessageBox* box = box_titled(*w, "New version available");
  ASSERT_NE(box, nullptr);
  const QString link = "https://127.0.0.1/get?a=1&amp;b=&lt;2&gt;&quot;&#x27;";
  EXPECT_TRUE(box->text().contains("<a href=\"" + link + "\">" + link + "</a>"))
      << box->text().toStdString();
  EXPECT_TRUE(u.fetching.empty());
  EXPECT_EQ(fetches.load(), 0);
}

TEST_F(Updates, TheInstallerIsFetchedOnceCheckedAndOfferedWithAutomaticUpdatesOff) {
  up::detail::set_installs(true);
  set_auto_update(false);
  up::Updates u(*w);
  bool quit = false;
  u.quit = [&] { quit = true; };
  const std::string sha = sha256_hex(installer);
  const auto r = record(offer(NEWER, sha));
  const long long downloaded = counted("update_downloaded");
  const long long installs = counted("update_install");
  u.tell_about_update(r);
  u.tell_about_update(r);  // while it downloads
  EXPECT_EQ(u.fetching, std::set<QString>{"9.1.0"});
  ASSERT_TRUE(wait_until([&] { return box_titled(*w, "New version ready") != nullptr; }));
  QMessageBox* box = box_titled(*w, "New version ready");
  EXPECT_EQ(u.offered, std::set<QString>{"9.1.0"});
  EXPECT_EQ(counted("update_downloaded"), downloaded + 1);
  EXPECT_TRUE(
      box->text().startsWith("Quorvel 9.1.0 is ready to install.<br><br>It takes about a "
                             "minute, then Quorvel opens again by itself. "));
  ASSERT_NE(button(box, "Install now"), nullptr);
  ASSERT_NE(button(box, "Later"), nullptr);
  testsupport::save_screen(box, "update_new_version_ready");
  u.tell_about_update(r);  // after it arrived: still one download
  QApplication::processEvents();
  EXPECT_EQ(fetches.load(), 1);

  button(box, "Install now")->click();
  ASSERT_EQ(started.size(), 1u);
  const fs::path path = started[0][0];
  EXPECT_EQ(path.parent_path(), core::appdata::app_dir() / core::update::FOLDER);
  EXPECT_EQ(path.filename().string(), "Quorvel-" + sha.substr(0, 12) + "-setup.exe");
  EXPECT_EQ(std::vector<std::string>(started[0].begin() + 1, started[0].end()),
            core::update::SILENT);
  EXPECT_TRUE(quit);
  EXPECT_EQ(counted("update_install"), installs + 1);
}

TEST_F(Updates, LaterLeavesTheInstallerAndAnInstallThatDoesNotStartSays1012) {
  up::detail::set_installs(true);
  set_auto_update(false);
  up::Updates u(*w);
  bool quit = false;
  u.quit = [&] { quit = true; };
  const auto r = record(offer(NEWER, sha256_hex(installer)));
  u.tell_about_update(r);
  ASSERT_TRUE(wait_until([&] { return box_titled(*w, "New version ready") != nullptr; }));
  button(box_titled(*w, "New version ready"), "Later")->click();
  EXPECT_TRUE(started.empty());
  ASSERT_TRUE(core::update::waiting(r).has_value());  // still on disk

  // The next run asks again, from the installer already there.
  up::Updates next_run(*w);
  next_run.quit = [&] { quit = true; };
  next_run.tell_about_update(r);
  ASSERT_TRUE(wait_until([&] { return box_titled(*w, "New version ready") != nullptr; }));
  EXPECT_EQ(fetches.load(), 1);
  start_error = 2;  // ENOENT from the system
  const long long failed = counted("update_failed");
  button(box_titled(*w, "New version ready"), "Install now")->click();
  QMessageBox* warning = box_titled(*w, "Update did not start");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->icon(), QMessageBox::Warning);
  EXPECT_TRUE(warning->text().startsWith(
      "The update could not start. Please close Quorvel and open it again."));
  EXPECT_TRUE(warning->text().endsWith("Error code 1012")) << warning->text().toStdString();
  EXPECT_EQ(counted("update_failed"), failed + 1);
  EXPECT_FALSE(quit);
  EXPECT_EQ(next_run.offered, std::set<QString>{"9.1.0"});
}

TEST_F(Updates, WithAutomaticUpdatesOnNothingIsAskedAndTheNextStartInstalls) {
  up::detail::set_installs(true);
  up::Updates u(*w);
  const auto r = record(offer(NEWER, sha256_hex(installer)));
  u.tell_about_update(r);
  ASSERT_TRUE(wait_until([&] { return !u.offered.empty(); }));
  QApplication::processEvents();
  EXPECT_TRUE(boxes(*w).empty());

  // The next start: off, nothing; on, the installer starts.
  set_auto_update(false);
  EXPECT_FALSE(u.install_waiting(r));
  EXPECT_TRUE(started.empty());
  set_auto_update(true);
  const long long installs = counted("update_install");
  start_error = 13;
  EXPECT_FALSE(u.install_waiting(r));  // would not start: the start goes on
  start_error = 0;
  EXPECT_TRUE(u.install_waiting(r));
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(counted("update_install"), installs + 1);
  EXPECT_FALSE(u.install_waiting(std::nullopt));
}

TEST_F(Updates, AutomaticUpdatesSwitchedOffDuringTheDownloadCountWhenItArrives) {
  up::detail::set_installs(true);
  up::Updates u(*w);
  json payload = offer(NEWER, sha256_hex(installer));
  payload["download"] = server.url("/held.exe");
  u.tell_about_update(record(payload));
  ASSERT_TRUE(wait_until([&] { return fetches.load() == 1; }));
  set_auto_update(false);  // in Settings, while it downloads
  let_go.set_value();
  EXPECT_TRUE(wait_until([&] { return box_titled(*w, "New version ready") != nullptr; }));
}

TEST_F(Updates, AFailedDownloadIsForgottenSoTheNextRecordFetchesAgain) {
  up::detail::set_installs(true);
  set_auto_update(false);
  up::Updates u(*w);
  const auto wrong = record(offer(NEWER, std::string(64, 'a')));  // the bytes never match
  const long long failed = counted("update_failed");
  u.tell_about_update(wrong);
  ASSERT_TRUE(wait_until([&] { return u.fetching.empty(); }));
  EXPECT_EQ(counted("update_failed"), failed + 1);
  EXPECT_TRUE(u.offered.empty());
  u.tell_about_update(wrong);
  ASSERT_TRUE(wait_until([&] { return fetches.load() == 2 && u.fetching.empty(); }));
  QApplication::processEvents();
  EXPECT_TRUE(boxes(*w).empty());
  const fs::path folder = core::appdata::app_dir() / core::update::FOLDER;
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
}

TEST(DailyCheck, OneCheckAtATimeAnsweredFirstThenEachReplyAndRescheduled) {
  std::promise<bool> release;
  std::shared_future<bool> outcome = release.get_future().share();
  std::vector<std::string> order;
  up::DailyCheck daily([&](const QString& s) { order.push_back("answered " + s.toStdString()); },
                       nullptr, [outcome] { return outcome.get(); });
  daily.start();
  EXPECT_TRUE(daily.running());
  daily.check_now([&](const QString& s) { order.push_back("first " + s.toStdString()); });
  daily.check_now([&](const QString& s) { order.push_back("second " + s.toStdString()); });
  release.set_value(true);
  ASSERT_TRUE(wait_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order,
            (std::vector<std::string>{"answered updated", "first updated", "second updated"}));
  EXPECT_FALSE(daily.running());
  EXPECT_NEAR(daily.next_in_ms(), up::DAY_MS, 60000);

  // No answer: an hour; a refused answer: a day. A reply waits for its own check only once.
  const struct {
    std::function<bool()> check;
    std::string word;
    int next_ms;
  } cases[] = {
      {[]() -> bool { throw std::runtime_error("no route"); }, "offline", up::RETRY_MS},
      {[] { return false; }, "refused", up::DAY_MS},
  };
  for (const auto& c : cases) {
    std::vector<std::string> said;
    up::DailyCheck d([&](const QString& s) { said.push_back(s.toStdString()); }, nullptr, c.check);
    d.check_now([&](const QString& s) { said.push_back("reply " + s.toStdString()); });
    ASSERT_TRUE(wait_until([&] { return !d.running(); }));
    EXPECT_EQ(said, (std::vector<std::string>{c.word, "reply " + c.word}));
    // Within a minute of it: a long timer may be set a little coarsely.
    EXPECT_NEAR(d.next_in_ms(), c.next_ms, 60000);
  }
}

TEST_F(Updates, CheckForUpdatesSaysWhatTheServerSaid) {
  const std::string release = std::string(core::config::RELEASE_NAME);
  const struct {
    json payload;  // null: the server fails
    int status;
    std::string said;
  } cases[] = {
      {offer(std::string(core::config::VERSION), ""), 200,
       "You have the latest version, " + release + "."},
      {json(), 500,
       "Could not check for updates. Please check the internet connection and try again."},
  };
  up::Updates u(*w);
  w->check_for_update = [&] { u.check_for_update(); };
  for (const auto& c : cases) {
    answer_checks_with(c.payload, c.status);
    const long long checks_counted = counted("update_check");
    QString said;
    answer_box("Check for updates", &said, c.status == 200 ? "update_check_reply" : "");
    w->check_for_update();
    ASSERT_TRUE(wait_until([&] { return !said.isEmpty(); }));
    EXPECT_EQ(said.toStdString(), c.said);
    EXPECT_EQ(counted("update_check"), checks_counted + 1);
    EXPECT_FALSE(u.by_hand);
  }
}

TEST_F(Updates, HereANewerVersionBringsTheWebsiteMessageAgainAfterACheckByHand) {
  up::Updates u(*w);
  const json newer = offer(NEWER, sha256_hex(installer));
  keep(newer);
  u.server_answered(up::STATUS_OFFLINE);  // the stored record is passed on whatever the word
  ASSERT_NE(box_titled(*w, "New version available"), nullptr);
  close_all(*w);
  u.server_answered(up::STATUS_REFUSED);
  QApplication::processEvents();
  EXPECT_TRUE(boxes(*w).empty());

  answer_checks_with(offer(NEWER, sha256_hex(installer)));
  u.check_for_update();
  EXPECT_FALSE(w->settings->contains(up::TOLD_KEY));
  EXPECT_TRUE(u.by_hand);
  // No reply box of its own: the link message tells where to get it.
  ASSERT_TRUE(wait_until([&] { return box_titled(*w, "New version available") != nullptr; }));
  ASSERT_TRUE(wait_until([&] { return !u.daily->running(); }));
  QApplication::processEvents();
  EXPECT_EQ(boxes(*w).size(), 1u);
  EXPECT_FALSE(u.by_hand);
  EXPECT_EQ(fetches.load(), 0);
}

TEST_F(Updates, ACheckByHandAsksAboutTheInstallerEvenWithAutomaticUpdatesOn) {
  up::detail::set_installs(true);
  up::Updates u(*w);
  const std::string sha = sha256_hex(installer);
  // It already arrived silently earlier in the run.
  keep(offer(NEWER, sha));
  u.server_answered(up::STATUS_UPDATED);
  ASSERT_TRUE(wait_until([&] { return !u.offered.empty(); }));
  QApplication::processEvents();
  EXPECT_TRUE(boxes(*w).empty());

  answer_checks_with(offer(NEWER, sha));
  QString said;
  answer_box("Check for updates", &said);
  u.check_for_update();
  EXPECT_TRUE(u.offered.empty());
  EXPECT_TRUE(u.fetching.empty());
  ASSERT_TRUE(wait_until([&] { return !said.isEmpty(); }));
  EXPECT_EQ(said,
            "Quorvel 9.1.0 is on its way. You will be asked to install it as soon as it is "
            "ready.");
  ASSERT_TRUE(wait_until([&] { return box_titled(*w, "New version ready") != nullptr; }));
  EXPECT_FALSE(u.by_hand);
  EXPECT_EQ(fetches.load(), 1);  // found on disk the second time
}

// An answer of the daily check reaches all three readers: the window's shop record (its name on the
// button), the message pop-up once per message, and the news strip.
TEST_F(Updates, AnAnswerGoesToTheShopNameTheMessageAndTheNewsStrip) {
  w->settings->remove(ui::notice::SEEN_KEY);
  keep({{"shop", "Rahim Studio"},
        {"notices",
         json::array({{{"id", "n1"}, {"title", "Rules"}, {"text", "Plain white only."}},
                      {{"id", "n2"}, {"title", "Offer"}, {"text", "Half price on A4."}}})}});
  up::Updates u(*w);
  u.server_answered(QString::fromUtf8(up::STATUS_UPDATED));
  ASSERT_TRUE(w->shop_record());
  EXPECT_EQ(w->shop_record()->shop, "Rahim Studio");
  EXPECT_EQ(w->user_btn->text(), "Rahim Studio");
  EXPECT_EQ(w->settings->value(ui::notice::SEEN_KEY).toString(), "n1");
  EXPECT_FALSE(w->news->isHidden());
  EXPECT_TRUE(w->news->text().contains("Rules"));
  for (auto* box : boxes(*w)) box->close();
  // The same answer again shows no second pop-up.
  QApplication::processEvents();
  u.server_answered(QString::fromUtf8(up::STATUS_OFFLINE));
  QApplication::processEvents();
  EXPECT_TRUE(boxes(*w).empty());
}
