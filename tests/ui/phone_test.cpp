// The phone link in the window, with the real listener on 127.0.0.1: stored secrets and phones,
// the listener thread, the pairing window read back from its picture with zbarimg and paired by a
// real HTTP client, the paired-phones list, the folder and firewall help, and the badge.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/codecs.h"
#include "core/receive.h"
#include "platform/net.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/phone.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace ph = ui::phone;
namespace rc = core::receive;
namespace fs = std::filesystem;
using testsupport::save_screen;
using testsupport::wait_until;

namespace {

struct Reply {
  long status = 0;
  std::string body;
};

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// One request to the listener on 127.0.0.1, as a phone sends it.
Reply http(int port, const std::string& method, const std::string& route,
           const std::vector<std::string>& headers, const std::string& body = {}) {
  CURL* c = curl_easy_init();
  Reply r;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + route;
  curl_slist* h = nullptr;
  for (const auto& line : headers) h = curl_slist_append(h, line.c_str());
  h = curl_slist_append(h, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return r;
}

// A request on a worker thread while the event loop turns (the listener's signals are queued).
Reply http_async(int port, const std::string& method, const std::string& route,
                 const std::vector<std::string>& headers, const std::string& body = {}) {
  Reply r;
  std::atomic<bool> done{false};
  std::thread t([&] {
    r = http(port, method, route, headers, body);
    done = true;
  });
  wait_until([&] { return done.load(); }, std::chrono::seconds(30));
  t.join();
  return r;
}

std::string json_field(const std::string& body, const std::string& key) {
  auto at = body.find("\"" + key + "\": \"");
  if (at == std::string::npos) return {};
  at += key.size() + 5;
  return body.substr(at, body.find('"', at) - at);
}

// What zbarimg reads off a saved picture (empty when it finds no code).
std::string read_qr(const std::string& png) {
  std::string out;
  FILE* p = popen(("zbarimg --nodbus --raw -q '" + png + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string portrait() {
  auto b = core::codecs::read_file(testsupport::asset("grace_hopper.jpg"));
  return std::string(b.begin(), b.end());
}

std::string settings_text() {
  auto s = ui::store::settings();
  s->sync();
  QFile f(s->fileName());
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

class Phone : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    ph::secrets::set_keyring_enabled(false);
    std::error_code ec;
    fs::remove_all(ph::secrets::file_for("phone/enroll").parent_path(), ec);
    ph::PhoneServer::bind_host() = "127.0.0.1";
    ph::lan_ip_of() = [] { return std::string("127.0.0.1"); };
    ph::PhoneServer::firewall_check() = [] { return std::string(); };
    announced = std::make_shared<std::vector<std::string>>();
    auto seen = announced;
    // No announcement leaves the machine: the stand-in notes what it would carry.
    ph::PhoneServer::announcer() = [seen](int port, const std::string& token,
                                          const core::discover::StopEvent& stop,
                                          const std::string& name) {
      seen->push_back(std::to_string(port) + "|" + token + "|" + name);
      stop.wait(600);
    };
    settings = ui::store::settings();
  }
  void TearDown() override {
    for (auto* s : servers) s->stop();
    ui::store::settings()->clear();
  }

  ph::PhoneServer* listen() {
    auto* s = new ph::PhoneServer(ph::build_registry(*settings), settings.get());
    servers.push_back(s);
    s->start();
    return s;
  }

  std::shared_ptr<std::vector<std::string>> announced;
  std::unique_ptr<QSettings> settings;
  std::vector<ph::PhoneServer*> servers;
};

// ------------------------------------------------------------------------ settings and secrets

TEST_F(Phone, FirstBuildMakesAProtectedSecretAndNoPhone) {
  EXPECT_FALSE(ph::has_paired_phone(*settings));
  auto reg = ph::build_registry(*settings);
  EXPECT_EQ(reg->enroll().size(), 32u);
  EXPECT_FALSE(reg->pairing());
  EXPECT_TRUE(reg->devices().empty());
  // The secret is in a file of the owner's only, never in the settings.
  const auto file = ph::secrets::file_for("phone/enroll");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(settings_text().find(reg->enroll()), std::string::npos);
  EXPECT_FALSE(settings->contains("phone/enroll"));
  EXPECT_FALSE(fs::exists(ph::secrets::file_for("phone/devices")));
  // A second build finds the same secret.
  EXPECT_EQ(ph::build_registry(*settings)->enroll(), reg->enroll());
}

// What older settings become: the plain values move into protected storage and leave the file.
TEST_F(Phone, OlderPlainValuesMoveIntoProtectedStorage) {
  struct Case {
    const char* what;
    QString enroll, devices, token;
    rc::DeviceTable table;
    bool paired_before;
  };
  const std::string old = "0123456789abcdef0123456789abcdef";
  const std::vector<Case> cases = {
      {"only the old token", "", "", QString::fromStdString(old), {{old, "This phone"}}, true},
      {"old token and a table", "", "{\"aa\": \"Pixel\"}", "x", {{"aa", "Pixel"}}, true},
      {"secret, old token, no table", "e1", "", "y", {}, true},
      {"plain secret and table", "e2", "{\"bb\": \"Nokia \\u00e9\", \"cc\": \"Moto\"}", "",
       {{"bb", "Nokia \u00e9"}, {"cc", "Moto"}}, true},
      {"damaged table", "e3", "{not json", "", {}, false},
      {"not an object", "e4", "[1, 2]", "", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings->clear();
    std::error_code ec;
    fs::remove_all(ph::secrets::file_for("phone/enroll").parent_path(), ec);
    if (!c.enroll.isEmpty()) settings->setValue("phone/enroll", c.enroll);
    if (!c.devices.isEmpty()) settings->setValue("phone/devices", c.devices);
    if (!c.token.isEmpty()) settings->setValue("phone/token", c.token);
    settings->sync();
    EXPECT_EQ(ph::has_paired_phone(*settings), c.paired_before);
    auto reg = ph::build_registry(*settings);
    EXPECT_EQ(reg->devices(), c.table);
    if (!c.enroll.isEmpty()) EXPECT_EQ(reg->enroll(), c.enroll.toStdString());
    EXPECT_EQ(ph::_load_devices(*settings), c.table);
    // Nothing secret stays in the settings file, and a removed old phone no longer counts.
    const std::string text = settings_text();
    EXPECT_EQ(text.find("phone/"), std::string::npos) << text;
    EXPECT_EQ(ph::has_paired_phone(*settings), !c.table.empty());
    if (!c.table.empty()) {
      EXPECT_TRUE(reg->name_for(c.table[0].first).has_value());
    }
  }
}

TEST_F(Phone, TableJsonKeepsOrderAndEscapes) {
  EXPECT_EQ(ph::devices_json({}), "{}");
  EXPECT_EQ(ph::devices_json({{"b", "Z\u00fcrich \"1\""}, {"a", "A"}}),
            "{\"b\": \"Z\\u00fcrich \\\"1\\\"\", \"a\": \"A\"}");
}

TEST_F(Phone, SecretFileThatIsALinkOrNotPrivateIsRefused) {
  const auto file = ph::secrets::file_for("phone/devices");
  fs::create_directories(file.parent_path());
  testsupport::TempDir elsewhere;
  const auto target = elsewhere.path() / "t";
  { std::ofstream(target) << "{\"x\": \"Evil\"}"; }
  ::chmod(target.c_str(), 0600);
  fs::create_symlink(target, file);
  EXPECT_TRUE(ph::_load_devices(*settings).empty());
  EXPECT_FALSE(ph::_save_devices(*settings, {{"t", "P"}}));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"x\": \"Evil\"}");
  fs::remove(file);
  { std::ofstream(file) << "{\"y\": \"Open\"}"; }
  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(ph::_load_devices(*settings).empty());
}

TEST_F(Phone, ChangesFromARequestThreadAreStoredOnTheInterfaceThread) {
  auto reg = ph::build_registry(*settings);
  reg->open_pairing();
  std::string token;
  std::thread([&] { token = *reg->enroll_device("Pixel 7"); }).join();
  EXPECT_TRUE(wait_until([&] { return !ph::_load_devices(*settings).empty(); }));
  EXPECT_EQ(ph::_load_devices(*settings), (rc::DeviceTable{{token, "Pixel 7"}}));
  EXPECT_TRUE(ph::has_paired_phone(*settings));
  reg->rename(token, "Front desk");
  reg->open_pairing();
  std::string second = *reg->enroll_device("Moto");
  EXPECT_TRUE(wait_until([&] { return ph::_load_devices(*settings).size() == 2; }));
  EXPECT_EQ(ph::_load_devices(*settings),
            (rc::DeviceTable{{token, "Front desk"}, {second, "Moto"}}));
  reg->revoke(token);
  EXPECT_TRUE(wait_until([&] { return ph::_load_devices(*settings).size() == 1; }));
  EXPECT_EQ(settings_text().find(second), std::string::npos);
}

TEST_F(Phone, NameAndFolderSettings) {
  EXPECT_EQ(ph::pc_name(*settings).toStdString(), platform::net::host_name());
  settings->setValue("phone/pc_name", "Counter");
  EXPECT_EQ(ph::pc_name(*settings), "Counter");
  testsupport::TempDir dir;
  EXPECT_FALSE(ph::inbox_path(*settings));
  settings->setValue("phone/inbox_dir", QString::fromStdString(dir.path().string()));
  EXPECT_EQ(ph::inbox_path(*settings), QString::fromStdString(dir.path().string()));
  { std::ofstream(dir.path() / "file") << "x"; }
  settings->setValue("phone/inbox_dir", QString::fromStdString((dir.path() / "file").string()));
  EXPECT_FALSE(ph::inbox_path(*settings));
  settings->setValue("phone/inbox_dir", QString::fromStdString((dir.path() / "gone").string()));
  EXPECT_FALSE(ph::inbox_path(*settings));
  EXPECT_FALSE(ph::setup_script());
}

// ------------------------------------------------------------------------------------ listener

TEST_F(Phone, ListenerAnnouncesItsRealPortAndCleansThePcName) {
  settings->setValue("phone/pc_name", "Reception PC");
  // 8765 held by another program: the listener takes the port the system gives.
  platform::net::Socket holder;
  try {
    holder = platform::net::listen_tcp("127.0.0.1", rc::PORT);
  } catch (...) {
  }
  auto* s = listen();
  EXPECT_NE(s->port, rc::PORT);
  EXPECT_EQ(s->port, s->server->server_address().second);
  EXPECT_TRUE(wait_until([&] { return !announced->empty(); }));
  EXPECT_EQ(announced->at(0),
            std::to_string(s->port) + "|" + s->registry->enroll() + "|Reception PC");
  const std::vector<std::pair<QString, QString>> names = {
      {"Reception PC", "Reception PC"},
      {"  Front   desk  ", "Front desk"},
      {"<>", "a phone"},
      {QString(50, 'x'), QString(40, 'x')},
  };
  for (const auto& [in, out] : names) {
    EXPECT_EQ(s->set_pc_name(in), out);
    EXPECT_EQ(settings->value("phone/pc_name").toString(), out);
  }
  // The ping answer carries the new name at once.
  s->registry->open_pairing();
  auto pair = http(s->port, "POST", "/pair",
                   {"X-Token: " + s->registry->pairing_code(), "X-Device: Pixel"});
  EXPECT_EQ(pair.status, 200);
  EXPECT_NE(pair.body.find(QString(40, 'x').toStdString()), std::string::npos);
}

TEST_F(Phone, FirewallReasonIsSignalledOnceAndNothingWhenFine) {
  ph::PhoneServer::firewall_check() = [] { return rc::BLOCKED; };
  auto* s = new ph::PhoneServer(ph::build_registry(*settings), settings.get());
  servers.push_back(s);
  QSignalSpy spy(s, &ph::PhoneServer::blocked);
  s->start();
  EXPECT_TRUE(wait_until([&] { return spy.count() == 1; }));
  EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), rc::BLOCKED);

  ph::PhoneServer::firewall_check() = [] { return std::string(); };
  auto* fine = new ph::PhoneServer(ph::build_registry(*settings), settings.get());
  servers.push_back(fine);
  QSignalSpy none(fine, &ph::PhoneServer::blocked);
  fine->start();
  EXPECT_TRUE(wait_until([&] { return announced->size() == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(none.count(), 0);
}

TEST_F(Phone, StopWithoutStartReturnsAndReleasesThePort) {
  auto* s = new ph::PhoneServer(ph::build_registry(*settings), settings.get());
  const int port = s->port;
  const auto t0 = std::chrono::steady_clock::now();
  s->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_NO_THROW(platform::net::listen_tcp("127.0.0.1", port));
  delete s;
}

// ----------------------------------------------------------------------------------- QR picture

TEST_F(Phone, QrPictureIsWholeModulesWithinTheTarget) {
  const QString text = "http://192.168.100.200:8765/w?t=0123456789abcdef0123456789abcdef";
  // At a target of 1 pixel the picture is the symbol at one pixel per module: w = modules + 4.
  const int w = ph::qr_pixmap(text, 1).width();
  EXPECT_EQ((w - 4 - 17) % 4, 0);
  for (int target : {180, 230, 280, 20}) {
    SCOPED_TRACE(target);
    QImage img = ph::qr_pixmap(text, target).toImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), img.height());
    EXPECT_EQ(img.width() % w, 0);
    if (target >= w)
      EXPECT_LE(img.width(), target);
    else
      EXPECT_EQ(img.width(), w);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
      }
    EXPECT_EQ(ph::qr_pixmap(text, target).toImage(), img);
  }
}

// ------------------------------------------------------------------------------ pairing window

TEST_F(Phone, PairingWindowPairsAPhoneReadFromItsPicture) {
  auto* s = listen();
  ph::PairDialog dialog(nullptr, s);
  EXPECT_FALSE(s->registry->pairing());
  dialog.show();
  EXPECT_TRUE(s->registry->pairing());
  EXPECT_EQ(dialog.state->text(), "Waiting for a phone…");
  EXPECT_FALSE(dialog.code->isVisible());
  EXPECT_FALSE(dialog.web_address->isVisible());
  EXPECT_FALSE(dialog.allow_btn->isVisible());
  EXPECT_EQ(dialog.windowTitle(), "Send photos from a phone");

  const std::string first = save_screen(&dialog, "phone_pair_light");
  const std::string url = read_qr(first);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(s->port) + "/w?t=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix) << url;
  const std::string code = url.substr(prefix.size());
  EXPECT_EQ(code, s->registry->pairing_code());
  EXPECT_NE(code, s->registry->enroll());

  // The page the code opens is served.
  EXPECT_EQ(http(s->port, "GET", "/w?t=" + code, {}).status, 200);

  QSignalSpy paired(s, &ph::PhoneServer::paired);
  auto r = http_async(s->port, "POST", "/pair", {"X-Token: " + code, "X-Device: Pixel 7"});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string token = json_field(r.body, "token");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(wait_until([&] { return dialog.state->text() == "Pixel 7 paired ✓"; }));
  // The code changed: the used one pairs nothing more, the new one is in the picture.
  const std::string next = read_qr(save_screen(&dialog, "phone_pair_after"));
  EXPECT_EQ(next, prefix + s->registry->pairing_code());
  EXPECT_NE(next, url);
  EXPECT_EQ(http_async(s->port, "POST", "/pair", {"X-Token: " + code, "X-Device: Thief"}).status,
            403);
  EXPECT_TRUE(wait_until([&] {
    return dialog._devices_box->findChildren<QPushButton*>().size() == 2;
  }));

  // A ping, then three photos.
  EXPECT_EQ(http_async(s->port, "GET", "/ping", {"X-Token: " + token}).status, 200);
  EXPECT_TRUE(wait_until([&] { return dialog.state->text() == "Connected ✓"; }));
  QSignalSpy arrived(s, &ph::PhoneServer::arrived);
  const std::string jpeg = portrait();
  for (int i = 0; i < 3; ++i) {
    auto up = http_async(s->port, "POST", "/photo",
                         {"X-Token: " + token, "X-Filename: IMG_00" + std::to_string(i) + ".jpg",
                          "Content-Type: image/jpeg"},
                         jpeg);
    EXPECT_EQ(up.status, 200) << up.body;
  }
  EXPECT_TRUE(wait_until([&] { return arrived.count() == 3; }));
  EXPECT_EQ(arrived.at(2).at(1).toString(), "IMG_002.jpg");
  EXPECT_EQ(arrived.at(2).at(2).toString(), "Pixel 7");
  EXPECT_TRUE(fs::exists(arrived.at(0).at(0).toString().toStdString()));
  EXPECT_TRUE(wait_until([&] { return dialog.state->text() == "Received from Pixel 7 ✓"; }));

  // The settings file holds no code or token after real pairings.
  const std::string text = settings_text();
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find(code), std::string::npos);
  EXPECT_EQ(text.find(s->registry->enroll()), std::string::npos);

  // Hiding closes pairing: the code on screen is refused.
  dialog.hide();
  EXPECT_FALSE(s->registry->pairing());
  const std::string shown_code = s->registry->pairing_code();
  EXPECT_EQ(http_async(s->port, "POST", "/pair", {"X-Token: " + shown_code}).status, 403);
  // Showing again makes a fresh code.
  dialog.show();
  EXPECT_TRUE(s->registry->pairing());
  EXPECT_NE(s->registry->pairing_code(), shown_code);
}

TEST_F(Phone, PairedPhonesListRenamesAndRemoves) {
  auto* s = listen();
  s->registry->open_pairing();
  const std::string a = *s->registry->enroll_device("Pixel 7");
  s->registry->open_pairing();
  const std::string b = *s->registry->enroll_device("Pixel 7");
  s->registry->close_pairing();
  EXPECT_EQ(http(s->port, "GET", "/ping", {"X-Token: " + b}).status, 200);
  ph::PairDialog dialog(nullptr, s);
  dialog.resize(560, 700);
  dialog.show();
  auto labels = [&] {
    QStringList out;
    for (auto* l : dialog._devices_box->findChildren<QLabel*>())
      if (l->isVisibleTo(&dialog)) out << l->text();
    return out;
  };
  // The phone heard from first; two phones of one name each act on their own token.
  QStringList now = labels();
  ASSERT_EQ(now.size(), 6);
  EXPECT_EQ(now[0], "●");
  EXPECT_EQ(now[2], "active now");
  EXPECT_EQ(now[5], "paired, not seen yet");
  QCoreApplication::processEvents();
  dialog.findChild<QScrollArea*>()->verticalScrollBar()->setValue(
      dialog.findChild<QScrollArea*>()->verticalScrollBar()->maximum());
  save_screen(&dialog, "phone_pair_two_phones");

  QString asked_title;
  dialog.ask_text = [&](QWidget*, const QString& title, const QString&, const QString& text) {
    asked_title = title;
    // The 5 s redraw deletes the clicked row while the question is open.
    dialog._refresh_devices();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::optional<QString>("  Front   <desk>  " + text.left(0));
  };
  auto buttons = [&] {
    QCoreApplication::processEvents();  // rows added to a shown box show on the next turn
    QList<QPushButton*> out;
    for (auto* p : dialog._devices_box->findChildren<QPushButton*>())
      if (p->isVisibleTo(&dialog)) out << p;
    return out;
  };
  buttons()[0]->click();  // Rename on the first row (b)
  EXPECT_EQ(asked_title, "Rename this phone");
  EXPECT_EQ(s->registry->devices(), (rc::DeviceTable{{a, "Pixel 7"}, {b, "Front desk"}}));
  dialog.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>();
  };
  buttons()[0]->click();
  EXPECT_EQ(s->registry->devices()[1].second, "Front desk");

  QString question;
  dialog.ask_yes = [&](QWidget*, const QString&, const QString& text) {
    question = text;
    return false;
  };
  buttons()[3]->click();  // Remove on the second row (a), answered No
  EXPECT_EQ(question,
            "Stop accepting photos from “Pixel 7”?\n\nIt will need to scan the code again to "
            "pair. Other phones are unaffected.");
  EXPECT_EQ(s->registry->devices().size(), 2u);
  dialog.ask_yes = [](QWidget*, const QString&, const QString&) { return true; };
  buttons()[3]->click();
  EXPECT_EQ(s->registry->devices(), (rc::DeviceTable{{b, "Front desk"}}));
  EXPECT_EQ(http(s->port, "GET", "/ping", {"X-Token: " + a}).status, 403);
  EXPECT_TRUE(wait_until([&] { return ph::_load_devices(*settings).size() == 1; }));
}

TEST_F(Phone, SinceWords) {
  const std::vector<std::pair<std::optional<double>, QString>> cases = {
      {std::nullopt, "paired, not seen yet"}, {0.0, "active now"},   {119.9, "active now"},
      {120.0, "2 min ago"},                   {179.9, "2 min ago"},  {180.0, "3 min ago"},
      {3599.9, "59 min ago"},                 {3600.0, "idle"},
  };
  for (const auto& [seen, words] : cases) {
    auto [dot, said] = ph::PairDialog::_since(seen);
    EXPECT_EQ(said, words);
    EXPECT_EQ(dot, words == "active now" ? "●" : "○");
  }
}

TEST_F(Phone, FolderChoiceFirewallBandAndNudge) {
  auto* s = listen();
  ph::PairDialog dialog(nullptr, s);
  dialog.show();
  // No folder chosen: the default inbox, which exists.
  const QString fallback = dialog.inbox_folder();
  EXPECT_TRUE(fs::is_directory(fallback.toStdString()));
  EXPECT_EQ(dialog._folder_btn->toolTip(), fallback);

  testsupport::TempDir dir;
  const QString chosen = QString::fromStdString((dir.path() / "phone photos").string());
  fs::create_directories(chosen.toStdString());
  dialog.pick_folder = [&](QWidget*, const QString& caption, const QString& start) {
    EXPECT_EQ(caption, "Save phone photos in this folder");
    EXPECT_EQ(start, fallback);
    return QString();
  };
  dialog._change_folder_btn->click();
  EXPECT_FALSE(settings->contains("phone/inbox_dir"));
  dialog.pick_folder = [&](QWidget*, const QString&, const QString&) { return chosen; };
  dialog._change_folder_btn->click();
  EXPECT_EQ(settings->value("phone/inbox_dir").toString(), chosen);
  EXPECT_EQ(dialog._folder_btn->toolTip(), chosen);
  EXPECT_EQ(dialog.state->text(), "Phone photos will be saved in " + chosen);

  // The next photo lands in the new folder.
  s->registry->open_pairing();
  const std::string token = *s->registry->enroll_device("Pixel");
  auto up = http_async(s->port, "POST", "/photo", {"X-Token: " + token}, portrait());
  EXPECT_EQ(up.status, 200);
  EXPECT_TRUE(fs::exists(dir.path() / "phone photos" / json_field(up.body, "saved")));
  EXPECT_TRUE(wait_until([&] { return dialog.state->text() == "Received from Pixel ✓"; }));

  // The firewall band, then a ping brings the plain line back.
  Q_EMIT s->blocked(QString::fromStdString(rc::BLOCKED));
  EXPECT_TRUE(wait_until([&] { return dialog.state->text().startsWith("⚠  "); }));
  EXPECT_NE(dialog.state->styleSheet().indexOf("border-left: 4px solid #d32f2f"), -1);
  EXPECT_EQ(dialog.state->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  dialog.resize(460, 640);
  QCoreApplication::processEvents();
  dialog.findChild<QScrollArea*>()->ensureWidgetVisible(dialog.state);
  QCoreApplication::processEvents();
  save_screen(&dialog, "phone_pair_blocked");
  // No script beside the program: the setup does nothing.
  dialog._run_setup();
  EXPECT_TRUE(dialog.state->text().startsWith("⚠  "));
  Q_EMIT s->pinged();
  EXPECT_TRUE(wait_until([&] { return dialog.state->text() == "Connected ✓"; }));
  EXPECT_TRUE(dialog.state->styleSheet().isEmpty());
  EXPECT_EQ(dialog.state->alignment(), Qt::AlignCenter);

  // The nudge replaces "Waiting…" once, when nothing was said.
  ph::PairDialog waiting(nullptr, s);
  waiting._nudge->setInterval(50);
  waiting.show();
  EXPECT_TRUE(wait_until([&] { return waiting.state->text().startsWith("Still nothing."); }));
}

// With the setup script there: the Allow button shows, the note names it, the band gives it the
// focus, and a script that cannot be started gives the coded warning box. (The script lives in a
// folder of its own: the program's folder is shared by tests running side by side.)
TEST_F(Phone, SetupScriptBesideTheProgram) {
  testsupport::TempDir folder;
  EXPECT_EQ(ph::setup_script(folder.path()), std::nullopt);
  const fs::path script = folder / "setup_phone.bat";
  { std::ofstream(script) << "rem allow\r\n"; }
  ASSERT_EQ(ph::setup_script(folder.path()), QString::fromStdString(script.string()));
  auto* s = listen();
  ph::PairDialog dialog(nullptr, s, std::nullopt, ph::setup_script(folder.path()));
  dialog.show();
  EXPECT_TRUE(dialog.allow_btn->isVisible());
  EXPECT_TRUE(dialog.note->text().startsWith(
      "If the phone can't reach this computer, click <b>Allow the phone to connect</b>"));
  dialog._blocked("blocked here");
  EXPECT_EQ(dialog.focusWidget(), dialog.allow_btn);

  QString opened;
  dialog.open_script = [&](const QString& path) {
    opened = path;
    return true;
  };
  dialog.allow_btn->click();
  EXPECT_EQ(opened, QString::fromStdString(script.string()));
  EXPECT_EQ(dialog.state->text(), "Say Yes when Windows asks, then scan the code again.");
  EXPECT_TRUE(dialog.state->styleSheet().isEmpty());
  EXPECT_EQ(dialog.state->alignment(), Qt::AlignLeft | Qt::AlignVCenter);

  dialog.open_script = [](const QString&) { return false; };
  QString box_title, box_text;
  QTimer::singleShot(0, [&] {
    wait_until([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
               std::chrono::seconds(10));
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box_title = box->windowTitle();
      box_text = box->text();
      box->close();
    }
  });
  dialog.allow_btn->click();
  EXPECT_EQ(box_title, "Could not start");
  EXPECT_EQ(box_text,
            "Windows would not start the phone setup. Run 'Allow photos from a phone' from the "
            "Start menu.\n\nError code 1011");
  EXPECT_EQ(dialog.state->text(), "Say Yes when Windows asks, then scan the code again.");
}

// A code shown for long is replaced before it runs out, and the picture follows.
TEST_F(Phone, ShownCodeIsRenewedBeforeItRunsOut) {
  auto* s = listen();
  ph::PairDialog dialog(nullptr, s);
  dialog._renew->setInterval(50);
  dialog.show();
  const std::string first = s->registry->pairing_code();
  const QString web = dialog.web;
  EXPECT_TRUE(wait_until([&] { return s->registry->pairing_code() != first; }));
  EXPECT_TRUE(s->registry->pairing());
  EXPECT_NE(dialog.web, web);
  EXPECT_TRUE(dialog.web.endsWith(QString::fromStdString(s->registry->pairing_code())));
  dialog.hide();
  const std::string hidden = s->registry->pairing_code();
  QTest::qWait(200);
  EXPECT_EQ(s->registry->pairing_code(), hidden);  // no renewal while hidden
}

// No port can be bound at all: the window says so in a box and does not listen; the next click
// tries again.
TEST_F(Phone, UnbindablePortGivesABoxAndNoListener) {
  ph::PhoneServer::bind_host() = "192.0.2.1";  // not an address of this machine: bind only fails
  auto w = ui::main_window::Main::create();
  QString title;
  QTimer::singleShot(0, [&] {
    wait_until([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
               std::chrono::seconds(10));
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      EXPECT_NE(box->text().indexOf("Error code"), -1);
      box->close();
    }
  });
  w->pair_phone();
  EXPECT_FALSE(title.isEmpty());
  EXPECT_FALSE(w->_phone);
  EXPECT_FALSE(w->_pair_dialog);
  ph::PhoneServer::bind_host() = "127.0.0.1";
  w->pair_phone();
  ASSERT_TRUE(w->_phone);
  servers.push_back(qobject_cast<ph::PhoneServer*>(w->_phone.data()));
}

// The layout with the phone app: the app's code and its typed address first, the browser code
// after; both codes read back with the same live one-time code.
TEST_F(Phone, AppLayoutShowsBothCodes) {
  auto* s = listen();
  ph::PairDialog dialog(nullptr, s, true);
  dialog.resize(460, 740);
  dialog.show();
  EXPECT_TRUE(dialog.code->isVisible());
  EXPECT_TRUE(dialog.address->isVisible());
  EXPECT_TRUE(dialog.web_address->isVisible());
  const std::string code = s->registry->pairing_code();
  EXPECT_EQ(dialog.address->text().toStdString(),
            "vessanto://127.0.0.1:" + std::to_string(s->port) + "?t=" + code);
  EXPECT_EQ(dialog.web_address->text(), dialog.web);
  EXPECT_LE(dialog.code->pixmap().width(), 230);
  EXPECT_LE(dialog.web_code->pixmap().width(), 180);
  const std::string read = read_qr(save_screen(&dialog, "phone_pair_app_layout"));
  EXPECT_NE(read.find(dialog.uri.toStdString()), std::string::npos) << read;
}

TEST_F(Phone, RenamingThisPc) {
  auto* s = listen();
  ph::PairDialog dialog(nullptr, s);
  dialog.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
    return std::optional<QString>("   ");
  };
  const QString before = dialog._pc_label->text();
  dialog._edit_btn->click();
  EXPECT_EQ(dialog._pc_label->text(), before);
  dialog.ask_text = [](QWidget*, const QString& title, const QString& label, const QString&) {
    EXPECT_EQ(title, "Name this PC");
    EXPECT_EQ(label, "What should phones call this PC?");
    return std::optional<QString>("<b>Studio</b>  One");
  };
  dialog._edit_btn->click();
  EXPECT_EQ(dialog._pc_label->text(), "bStudio/b One");
  EXPECT_EQ(dialog._pc_label->textFormat(), Qt::PlainText);
}

TEST_F(Phone, DarkPairingWindowCodeStillReads) {
  auto* s = listen();
  ui::theme::apply(qApp, "Dark");
  ph::PairDialog dialog(nullptr, s);
  dialog.show();
  const std::string png = save_screen(&dialog, "phone_pair_dark");
  EXPECT_EQ(read_qr(png), dialog.web.toStdString());
  ui::theme::apply(qApp, "Light");
}

// -------------------------------------------------------------------------------------- badge

TEST_F(Phone, BadgeWords) {
  using Rows = std::vector<rc::StatusRow>;
  EXPECT_EQ(ph::badge_text(Rows{{"A", "t", std::nullopt}}),
            std::pair(false, QString("○ Phone not connected — open the phone app")));
  EXPECT_EQ(ph::badge_text(Rows{{"A", "t", 29.9}}), std::pair(true, QString("● A connected")));
  EXPECT_EQ(ph::badge_text(Rows{{"A", "t", 30.0}}).first, false);
  EXPECT_EQ(ph::badge_text(Rows{{"A", "t", 5.0}, {"B", "u", 20.0}, {"C", "v", 40.0}}),
            std::pair(true, QString("● A, B connected")));
}

TEST_F(Phone, BadgeFollowsTheRegistry) {
  QWidget holder;
  auto* button = new QPushButton("Phone…", &holder);
  button->setToolTip("Own tip");
  ph::PhoneServer* server = nullptr;
  auto* badge = new ph::PhoneBadge(button, [&]() -> QObject* { return server; });
  EXPECT_FALSE(badge->dotted);
  EXPECT_TRUE(button->icon().isNull());
  EXPECT_EQ(button->toolTip(), "Own tip");

  server = listen();
  badge->refresh();
  EXPECT_TRUE(button->icon().isNull());  // a listener with no phone

  server->registry->open_pairing();
  const std::string token = *server->registry->enroll_device("Pixel");
  double now = 1000;
  server->registry->clock = [&] { return now; };
  EXPECT_TRUE(wait_until([&] { return badge->dotted; }, std::chrono::seconds(8)));
  EXPECT_FALSE(badge->live);
  EXPECT_EQ(button->toolTip(), "○ Phone not connected — open the phone app\nOwn tip");
  holder.resize(220, 60);
  button->setGeometry(10, 10, 200, 40);
  holder.show();
  save_screen(&holder, "phone_badge_grey");

  server->registry->name_for(token);
  EXPECT_TRUE(wait_until([&] { return badge->live; }, std::chrono::seconds(8)));
  EXPECT_EQ(button->toolTip(), "● Pixel connected\nOwn tip");
  EXPECT_EQ(button->icon().pixmap(10, 10).toImage().pixelColor(5, 5), QColor("#2e9e4f"));
  save_screen(&holder, "phone_badge_green");

  now += 30;
  badge->refresh();
  EXPECT_FALSE(badge->live);
  server->registry->revoke(token);
  badge->refresh();
  EXPECT_FALSE(badge->dotted);
  EXPECT_TRUE(button->icon().isNull());
  EXPECT_EQ(button->toolTip(), "Own tip");
}

// The window's "Phone…" button starts the listener once and opens one pairing window.
TEST_F(Phone, PhoneButtonOfTheWindowListensAndPairs) {
  auto w = ui::main_window::Main::create();
  QPushButton* button = nullptr;
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == "Phone…") button = b;
  ASSERT_NE(button, nullptr);
  w->listen_if_paired();
  EXPECT_FALSE(w->_phone);  // nothing paired: no port at start-up
  button->click();
  ASSERT_TRUE(w->_phone);
  auto* s = qobject_cast<ph::PhoneServer*>(w->_phone.data());
  ASSERT_NE(s, nullptr);
  auto* dialog = qobject_cast<ph::PairDialog*>(w->_pair_dialog.data());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  auto r = http_async(s->port, "POST", "/pair",
                      {"X-Token: " + s->registry->pairing_code(), "X-Device: Pixel"});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(wait_until([&] { return w->phone_badge->dotted; }, std::chrono::seconds(8)));
  dialog->close();
  button->click();
  EXPECT_EQ(w->_pair_dialog.data(), dialog);
  EXPECT_EQ(w->_phone.data(), s);
  EXPECT_TRUE(ph::has_paired_phone(*settings));
}

}  // namespace

namespace {

// Run by the keyring test entry under a private session bus with an unlocked keyring; skipped
// where no session bus is named.
TEST(PhoneKeyring, SecretsGoToTheKeyringNotToAFileOrTheSettings) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  ui::store::settings()->clear();
  ph::secrets::set_keyring_enabled(std::nullopt);
  ASSERT_TRUE(ph::secrets::keyring_enabled());
  std::error_code ec;
  fs::remove_all(ph::secrets::file_for("phone/enroll").parent_path(), ec);
  auto s = ui::store::settings();
  s->setValue("phone/devices", "{\"aa\": \"Pixel\"}");
  s->sync();
  auto reg = ph::build_registry(*s);
  EXPECT_EQ(reg->devices(), (rc::DeviceTable{{"aa", "Pixel"}}));
  // Nothing in a file, nothing in the settings; a second build reads the same from the keyring.
  EXPECT_FALSE(fs::exists(ph::secrets::file_for("phone/enroll")));
  EXPECT_FALSE(fs::exists(ph::secrets::file_for("phone/devices")));
  EXPECT_FALSE(s->contains("phone/devices"));
  EXPECT_EQ(settings_text().find(reg->enroll()), std::string::npos);
  auto again = ph::build_registry(*s);
  EXPECT_EQ(again->enroll(), reg->enroll());
  EXPECT_EQ(again->devices(), reg->devices());
  // A change made on a request thread lands in the keyring.
  again->open_pairing();
  std::string token;
  std::thread([&] { token = *again->enroll_device("Moto"); }).join();
  EXPECT_TRUE(wait_until([&] { return ph::_load_devices(*s).size() == 2; }));
  EXPECT_FALSE(fs::exists(ph::secrets::file_for("phone/devices")));
  ui::store::settings()->clear();
}

}  // namespace
