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

TEST(PhonePage, ANewPhonePairsAndSendsAPortrait) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "chromium is not installed";
  testsupport::TempDir inbox, profile;
  auto registry = std::make_shared<rc::Registry>(rc::new_token(), rc::DeviceTable{},
                                                 rc::Registry::OnChange{}, false);
  std::string code = registry->open_pairing();
  rc::set_shop_name("Corner Photo & Print");
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.1";
  o.inbox = inbox.path();
  o.registry = registry;
  std::vector<std::string> arrived;
  std::mutex mu;
  o.on_photo = [&](const std::string& p, const std::string&, const std::string&) {
    std::lock_guard g(mu);
    arrived.push_back(p);
  };
  auto server = rc::make_server(o);
  std::thread t([&] { server->serve_forever(); });
  int port = server->server_address().second;

  {
    Browser b(profile.path());
    ASSERT_TRUE(b.ok());
    auto target = b.call("Target.createTarget", {{"url", "about:blank"}});
    std::string target_id = target["result"].value("targetId", "");
    ASSERT_FALSE(target_id.empty()) << target.dump();
    auto attached = b.call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
    std::string s = attached["result"].value("sessionId", "");
    ASSERT_FALSE(s.empty());
    b.call("Emulation.setDeviceMetricsOverride",
           {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", true}}, s);
    b.call("Emulation.setEmulatedMedia",
           {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", "light"}}})}},
           s);
    b.call("Page.enable", json::object(), s);
    b.call("Page.navigate", {{"url", rc::web_uri("127.0.0.1", port, code)}}, s);

    ASSERT_TRUE(
        wait_for(b, s, "document.getElementById('log').textContent", "Connected to the PC"));
    EXPECT_EQ(eval(b, s, "location.search"), "");  // the code left the address
    EXPECT_EQ(eval(b, s, "localStorage.getItem('vessanto-token').length"), "32");
    EXPECT_EQ(registry->devices().size(), 1u);

    auto doc = b.call("DOM.getDocument", json::object(), s);
    int root = doc["result"]["root"].value("nodeId", 0);
    auto pick = b.call("DOM.querySelector", {{"nodeId", root}, {"selector", "#pick"}}, s);
    int node = pick["result"].value("nodeId", 0);
    ASSERT_NE(node, 0);
    std::string portrait = testsupport::asset("grace_hopper.jpg").string();
    b.call("DOM.setFileInputFiles", {{"files", json::array({portrait})}, {"nodeId", node}}, s);
    ASSERT_TRUE(wait_for(
        b, s, "document.querySelector('.tag') && document.querySelector('.tag').textContent",
        "✓ Sent"));
    EXPECT_EQ(eval(b, s, "document.getElementById('log').textContent"), "Connected · 1 sent");
    screenshot(b, s, "phone_page_light");
    b.call("Emulation.setEmulatedMedia",
           {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", "dark"}}})}}, s);
    std::this_thread::sleep_for(300ms);
    screenshot(b, s, "phone_page_dark");
  }
  server->shutdown();
  t.join();
  rc::set_shop_name("");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(core::codecs::read_file(arrived[0]),
            core::codecs::read_file(testsupport::asset("grace_hopper.jpg")));
}
