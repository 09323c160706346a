// The phone page tried as a new phone's browser would: Debian's Chromium, headless, driven over
// its DevTools pipe, opens the pairing address of a listener on 127.0.0.1, pairs, sends a real
// portrait from the "gallery" and shows it sent; screenshots in the light and dark scheme.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/codecs.h"
#include "core/receive.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace rc = core::receive;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// Chromium with --remote-debugging-pipe: it reads commands on fd 3 and writes on fd 4, each
// message a JSON text ended by a NUL byte.
class Browser {
 public:
  explicit Browser(const std::filesystem::path& profile) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 3);
    posix_spawn_file_actions_adddup2(&fa, from[1], 4);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string dir = "--user-data-dir=" + profile.string();
    std::vector<std::string> args{
        "chromium",      "--headless=new", "--remote-debugging-pipe", "--no-sandbox",
        "--disable-gpu", "--no-first-run", "--disable-extensions",    dir,
        "about:blank"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ok_ = posix_spawnp(&pid_, "chromium", &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    close(from[1]);
    out_ = to[1];
    in_ = from[0];
  }
  ~Browser() {
    if (out_ >= 0) close(out_);
    if (in_ >= 0) close(in_);
    if (ok_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

  // Sends one command and waits for its answer (events in between are passed over).
  json call(const std::string& method, json params = json::object(),
            const std::string& session = {}) {
    json msg{{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    std::string text = msg.dump();
    text.push_back('\0');
    if (write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      auto pos = buf_.find('\0');
      if (pos == std::string::npos) {
        pollfd p{in_, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        char chunk[65536];
        ssize_t n = read(in_, chunk, sizeof chunk);
        if (n <= 0) return {};
        buf_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      json reply = json::parse(buf_.substr(0, pos), nullptr, false);
      buf_.erase(0, pos + 1);
      if (reply.is_object() && reply.value("id", 0) == id_) return reply;
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  int out_ = -1, in_ = -1;
  int id_ = 0;
  std::string buf_;
};

std::string eval(Browser& b, const std::string& session, const std::string& expr) {
  auto r = b.call("Runtime.evaluate", {{"expression", expr}, {"returnByValue", true}}, session);
  const auto& v = r["result"]["result"]["value"];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

bool wait_for(Browser& b, const std::string& session, const std::string& expr,
              const std::string& want, std::chrono::seconds limit = 20s) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (eval(b, session, expr) == want) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void screenshot(Browser& b, const std::string& session, const std::string& name) {
  auto r = b.call("Page.captureScreenshot", {{"format", "png"}}, session);
  std::string data = r["result"].value("data", "");
  std::string png(data.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  if (n <= 0) return;
  while (!data.empty() && data.back() == '=') {
    data.pop_back();
    --n;
  }
  png.resize(static_cast<std::size_t>(n));
  const char* dir = std::getenv("QUORVEL_SCREENS");
  std::filesystem::path folder = dir && *dir ? dir : QUORVEL_SCREENS_DIR;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (name + ".png"), std::ios::binary) << png;
}

}  // namespace

// A listener on 127.0.0.1 and a fresh browser (its own profile, so no stored token).
class PhonePage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "chromium is not installed";
    registry = std::make_shared<rc::Registry>(rc::new_token(), rc::DeviceTable{},
                                              rc::Registry::OnChange{}, false);
    rc::ServerOptions o;
    o.port = 0;
    o.host = "127.0.0.1";
    o.inbox = inbox.path();
    o.registry = registry;
    o.on_photo = [this](const std::string& p, const std::string&, const std::string&) {
      std::lock_guard g(mu);
      arrived.push_back(p);
    };
    server = rc::make_server(o);
    thread = std::thread([this] { server->serve_forever(); });
    port = server->server_address().second;
    browser = std::make_unique<Browser>(profile.path());
    ASSERT_TRUE(browser->ok());
  }
  void TearDown() override {
    browser.reset();
    if (server) {
      server->shutdown();
      thread.join();
    }
  }

  // Opens a phone-sized tab at the address and returns its session.
  std::string open(const std::string& url, const std::string& scheme = "light") {
    auto& b = *browser;
    auto target = b.call("Target.createTarget", {{"url", "about:blank"}});
    std::string id = target["result"].value("targetId", "");
    auto attached = b.call("Target.attachToTarget", {{"targetId", id}, {"flatten", true}});
    std::string s = attached["result"].value("sessionId", "");
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", true}}, s);
    b.call("Emulation.setEmulatedMedia",
           {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", scheme}}})}}, s);
    b.call("Page.enable", json::object(), s);
    b.call("Page.navigate", {{"url", url}}, s);
    return s;
  }

  std::string status(const std::string& s) {
    return eval(*browser, s, "document.getElementById('log').textContent");
  }

  // Picks files in the gallery input, as the phone's picker would hand them over.
  void pick(const std::string& s, const std::vector<std::string>& files) {
    auto doc = browser->call("DOM.getDocument", json::object(), s);
    int root = doc["result"]["root"].value("nodeId", 0);
    auto input = browser->call("DOM.querySelector", {{"nodeId", root}, {"selector", "#pick"}}, s);
    int node = input["result"].value("nodeId", 0);
    ASSERT_NE(node, 0);
    browser->call("DOM.setFileInputFiles", {{"files", files}, {"nodeId", node}}, s);
  }

  testsupport::TempDir inbox, profile;
  std::shared_ptr<rc::Registry> registry;
  std::unique_ptr<rc::Server> server;
  std::thread thread;
  int port = 0;
  std::unique_ptr<Browser> browser;
  std::mutex mu;
  std::vector<std::string> arrived;
};

TEST_F(PhonePage, ANewPhonePairsAndSendsAPortrait) {
  rc::set_shop_name("Corner Photo & Print");
  std::string code = registry->open_pairing();
  auto s = open(rc::web_uri("127.0.0.1", port, code));
  auto& b = *browser;
  ASSERT_TRUE(wait_for(b, s, "document.getElementById('log').textContent", "Connected to the PC"));
  EXPECT_EQ(eval(b, s, "location.search"), "");  // the code left the address
  EXPECT_EQ(eval(b, s, "localStorage.getItem('vessanto-token').length"), "32");
  EXPECT_EQ(eval(b, s, "document.getElementById('gal').classList.contains('off')"), "false");
  EXPECT_EQ(registry->devices().size(), 1u);

  std::string portrait = testsupport::asset("grace_hopper.jpg").string();
  pick(s, {portrait});
  ASSERT_TRUE(
      wait_for(b, s, "document.querySelector('.tag') && document.querySelector('.tag').textContent",
               "✓ Sent"));
  EXPECT_EQ(status(s), "Connected · 1 sent");
  screenshot(b, s, "phone_page_light");
  b.call("Emulation.setEmulatedMedia",
         {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", "dark"}}})}}, s);
  std::this_thread::sleep_for(300ms);
  screenshot(b, s, "phone_page_dark");
  rc::set_shop_name("");
  std::lock_guard g(mu);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(core::codecs::read_file(arrived[0]), core::codecs::read_file(portrait));
}

TEST_F(PhonePage, WithoutACodeItAsksForTheScanAndStaysDimmed) {
  auto s = open("http://127.0.0.1:" + std::to_string(port) + "/w");
  ASSERT_TRUE(wait_for(*browser, s, "document.getElementById('log').textContent",
                       "Scan the code on the PC again."));
  EXPECT_EQ(eval(*browser, s, "document.getElementById('dot').className"), "bad");
  EXPECT_EQ(eval(*browser, s, "document.getElementById('cam').classList.contains('off')"), "true");
}

TEST_F(PhonePage, AClosedPairingIsRefusedAndNothingIsStored) {
  std::string code = registry->open_pairing();
  registry->close_pairing();
  auto s = open(rc::web_uri("127.0.0.1", port, code));
  ASSERT_TRUE(wait_for(*browser, s, "document.getElementById('log').textContent",
                       "The PC did not accept this code. Scan it again."));
  EXPECT_EQ(eval(*browser, s, "String(localStorage.getItem('vessanto-token'))"), "null");
  EXPECT_TRUE(registry->devices().empty());
}

TEST_F(PhonePage, ThreePhotosGoOneAfterAnotherAndARefusalIsShownOnItsRow) {
  std::string code = registry->open_pairing();
  auto s = open(rc::web_uri("127.0.0.1", port, code));
  auto& b = *browser;
  ASSERT_TRUE(wait_for(b, s, "document.getElementById('log').textContent", "Connected to the PC"));
  testsupport::TempDir files;
  auto text = files.write("notes.jpg", {'h', 'e', 'l', 'l', 'o'});
  pick(s, {testsupport::asset("astronaut.png").string(), text.string(),
           testsupport::asset("grace_hopper.jpg").string()});
  ASSERT_TRUE(wait_for(b, s, "document.getElementById('log').textContent", "Connected · 2 sent"));
  // Newest on top: the last file of the pick heads the list.
  EXPECT_EQ(eval(b, s, "[...document.querySelectorAll('.name')].map(e => e.textContent).join('|')"),
            "grace_hopper.jpg|notes.jpg|astronaut.png");
  EXPECT_EQ(eval(b, s, "[...document.querySelectorAll('.tag')].map(e => e.textContent).join('|')"),
            "✓ Sent|Failed|✓ Sent");
  EXPECT_EQ(eval(b, s, "document.querySelector('.why').textContent"), "not an image");
  EXPECT_EQ(eval(b, s, "document.getElementById('count').textContent"), "2");
  std::lock_guard g(mu);
  EXPECT_EQ(arrived.size(), 2u);
}

TEST_F(PhonePage, ARemovedPhoneForgetsItsTokenAndPairsAgainFromTheCode) {
  std::string code = registry->open_pairing();
  auto s = open(rc::web_uri("127.0.0.1", port, code));
  auto& b = *browser;
  ASSERT_TRUE(wait_for(b, s, "document.getElementById('log').textContent", "Connected to the PC"));
  std::string token = eval(b, s, "localStorage.getItem('vessanto-token')");
  ASSERT_TRUE(registry->revoke(token));
  std::string portrait = testsupport::asset("grace_hopper.jpg").string();
  pick(s, {portrait});
  ASSERT_TRUE(
      wait_for(b, s, "document.querySelector('.why') && document.querySelector('.why').textContent",
               "bad token"));
  EXPECT_EQ(eval(b, s, "String(localStorage.getItem('vessanto-token'))"), "null");
  // Pairing opens again with the code the page still holds (it left the address bar, not the
  // page): the next pick pairs afresh and sends.
  registry->open_pairing(code);
  pick(s, {portrait});
  ASSERT_TRUE(wait_for(b, s, "document.getElementById('log').textContent", "Connected · 1 sent"));
  EXPECT_EQ(registry->devices().size(), 1u);
}
