// The phone listener on the wire: a server on 127.0.0.1, spoken to byte for byte over plain
// sockets (127.0.0.x sources for the per-address limits) and through libcurl.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/codecs.h"
#include "core/receive.h"
#include "platform/net.h"
#include "support/log_capture.h"
#include "support/raw_http.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace rc = core::receive;
namespace net = platform::net;
using namespace std::chrono_literals;
using testsupport::peer_closed;
using testsupport::RawReply;
using testsupport::read_reply;
using testsupport::send_bytes;

namespace {

using Clock = std::chrono::steady_clock;

std::string hex(const unsigned char* d, std::size_t n) {
  static const char* x = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += {x[d[i] >> 4], x[d[i] & 15]};
  return s;
}

std::string sha_hex(const std::string& s) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return hex(d, 32);
}

std::string hmac_hex(const std::string& key, const std::string& msg) {
  unsigned char d[64];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), d, &n);
  return hex(d, n);
}

std::string portrait() {
  auto b = core::codecs::read_file(testsupport::asset("grace_hopper.jpg"));
  return std::string(b.begin(), b.end());
}

struct Arrival {
  std::string path, name, phone;
};

class Listener : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  void start(const std::string& host = "127.0.0.1") {
    registry = std::make_shared<rc::Registry>(
        rc::new_token(), rc::DeviceTable{{phone, "Ann's phone"}}, rc::Registry::OnChange{}, false);
    rc::ServerOptions o;
    o.port = 0;
    o.host = host;
    o.inbox = inbox.path();
    o.registry = registry;
    o.pc_name = "Front desk";
    o.on_photo = [this](const std::string& p, const std::string& n, const std::string& d) {
      std::lock_guard g(mu);
      arrivals.push_back({p, n, d});
    };
    o.on_ping = [this] {
      ++pings;
      if (ping_fails) throw std::runtime_error("the window is gone");
    };
    o.on_pair = [this](const std::string& n) {
      std::lock_guard g(mu);
      paired.push_back(n);
    };
    server = rc::make_server(o);
    port = server->server_address().second;
    thread = std::thread([this] { server->serve_forever(); });
  }

  void stop() {
    if (!server) return;
    server->shutdown();
    thread.join();
    server.reset();
  }

  net::Socket open(const std::string& source = "127.0.0.1") {
    return net::connect_tcp("127.0.0.1", port, source);
  }

  RawReply ask(const std::string& request, const std::string& source = "127.0.0.1") {
    auto s = open(source);
    send_bytes(s.fd(), request);
    return read_reply(s.fd());
  }

  std::string ping_request(const std::string& token, const std::string& target = "/ping") {
    return "GET " + target + " HTTP/1.1\r\nHost: pc\r\nX-Token: " + token + "\r\n\r\n";
  }

  std::string photo_head(const std::string& token, const std::string& length,
                         const std::string& more = "") {
    return "POST /photo HTTP/1.1\r\nHost: pc\r\nX-Token: " + token +
           "\r\nX-Filename: C:\\DCIM\\IMG_2043.jpg\r\n" +
           (length.empty() ? "" : "Content-Length: " + length + "\r\n") + more + "\r\n";
  }

  std::size_t inbox_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(inbox.path())) ++n;
    return n;
  }

  testsupport::TempDir inbox;
  std::string phone = rc::new_token();
  std::shared_ptr<rc::Registry> registry;
  std::unique_ptr<rc::Server> server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::vector<Arrival> arrivals;
  std::vector<std::string> paired;
  std::atomic<int> pings{0};
  std::atomic<bool> ping_fails{false};
};

}  // namespace

// --------------------------------------------------------------------------------- GET routes

TEST_F(Listener, GetRoutesAnswerAsTheTableSays) {
  struct Case {
    std::string request;
    int status;
    std::string body;  // exact JSON, or a part of the page
    bool closes;
  };
  std::string nonce16(16, 'n');
  std::vector<Case> cases{
      {ping_request(phone), 200,
       R"({"app": "Vessanto", "device": "Ann's phone", "pc": "Front desk"})", false},
      {ping_request(phone, "/ping//"), 200, "", false},
      {ping_request(phone, "/ping?x=1"), 200, "", false},
      {ping_request("nope"), 403, R"({"error": "bad token"})", true},
      {ping_request(""), 403, R"({"error": "bad token"})", true},
      {"GET /photo HTTP/1.1\r\n\r\n", 404, R"({"error": "no such route"})", true},
      {"GET /pair HTTP/1.1\r\n\r\n", 404, R"({"error": "no such route"})", true},
      {"GET /w?t=abc HTTP/1.1\r\n\r\n", 200, "<title>Quorvel", false},
      {"GET /?t=abc HTTP/1.1\r\n\r\n", 200, "<title>Quorvel", false},
      {"PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 501, "", true},
      {"GET /prove HTTP/1.1\r\nX-Nonce: " + std::string(15, 'n') + "\r\n\r\n", 400,
       R"({"error": "bad nonce"})", true},
      {"GET /prove HTTP/1.1\r\nX-Nonce: " + std::string(65, 'n') + "\r\n\r\n", 400,
       R"({"error": "bad nonce"})", true},
      {"GET /prove HTTP/1.1\r\n\r\n", 400, R"({"error": "bad nonce"})", true},
      {"GET /prove HTTP/1.1\r\nX-Nonce: " + nonce16 + "\r\nX-Id: " + sha_hex(phone) + "\r\n\r\n",
       200, R"({"proof": ")" + hmac_hex(phone, nonce16 + "|127.0.0.1") + "\"}", false},
      {"GET /prove HTTP/1.1\r\nX-Nonce: " + std::string(64, 'n') + "\r\nX-Id: " + sha_hex(phone) +
           "\r\n\r\n",
       200, "", false},
      {"GET /prove HTTP/1.1\r\nX-Nonce: " + nonce16 + "\r\nX-Id: " + sha_hex("other") + "\r\n\r\n",
       403, R"({"error": "unknown phone"})", true},
  };
  for (const auto& c : cases) {
    auto s = open();
    send_bytes(s.fd(), c.request);
    auto r = read_reply(s.fd());
    SCOPED_TRACE(c.request.substr(0, 50));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200 && c.body.rfind("{", 0) != 0) {
      EXPECT_NE(r.body.find(c.body), std::string::npos);
    } else if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.header("server"), "Vessanto");
    EXPECT_FALSE(r.header("date").empty());
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("connection") == "close", c.closes);
    EXPECT_EQ(peer_closed(s.fd(), c.closes ? 3000ms : 200ms), c.closes);
  }
  EXPECT_EQ(registry->status()[0].age.has_value(), true);  // stamped by /ping, not by /prove
}

TEST_F(Listener, PageIsHtmlAndNeedsNoToken) {
  auto r = ask("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, rc::page());
}

TEST_F(Listener, ProofIsBoundToTheAddressThePhoneDialled) {
  // A second listener of the same registry on another local address of this machine.
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.2";
  o.registry = registry;
  auto second = rc::make_server(o);
  std::thread t([&] { second->serve_forever(); });
  std::string q =
      "GET /prove HTTP/1.1\r\nX-Nonce: 0123456789abcdef\r\nX-Id: " + sha_hex(phone) + "\r\n\r\n";
  auto s = net::connect_tcp("127.0.0.2", second->server_address().second);
  send_bytes(s.fd(), q);
  auto r2 = read_reply(s.fd());
  auto r1 = ask(q);
  second->shutdown();
  t.join();
  EXPECT_EQ(r1.body, R"({"proof": ")" + hmac_hex(phone, "0123456789abcdef|127.0.0.1") + "\"}");
  EXPECT_EQ(r2.body, R"({"proof": ")" + hmac_hex(phone, "0123456789abcdef|127.0.0.2") + "\"}");
}

TEST_F(Listener, NonAsciiNamesAreEscapedAndCounted) {
  registry->rename(phone, "Zo\xc3\xab \xe0\xa6\xb0");
  auto r = ask(ping_request(phone));
  EXPECT_EQ(r.body, R"({"app": "Vessanto", "device": "Zo\u00eb \u09b0", "pc": "Front desk"})");
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
}

TEST_F(Listener, AFailingPingCallbackIsLoggedAndThePhoneStillGets200) {
  testsupport::ScopedLogCapture cap("core.receive");
  ping_fails = true;
  EXPECT_EQ(ask(ping_request(phone)).status, 200);
  EXPECT_EQ(cap->count("core.receive", "handling a photo from a phone failed"), 1);
}

TEST_F(Listener, KeepAliveFollowsTheRequest) {
  struct Case {
    std::string request;
    bool stays_open;
  };
  std::vector<Case> cases{
      {"GET /ping HTTP/1.1\r\nX-Token: " + phone + "\r\n\r\n", true},
      {"GET /ping HTTP/1.1\r\nX-Token: " + phone + "\r\nConnection: close\r\n\r\n", false},
      {"GET /ping HTTP/1.0\r\nX-Token: " + phone + "\r\n\r\n", false},
      {"GET /ping HTTP/1.0\r\nX-Token: " + phone + "\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /ping HTTP/1.1\r\nX-Token: " + phone + "\r\nContent-Length: 3\r\n\r\nabc", false},
  };
  for (const auto& c : cases) {
    auto s = open();
    send_bytes(s.fd(), c.request);
    EXPECT_EQ(read_reply(s.fd()).status, 200) << c.request;
    EXPECT_EQ(peer_closed(s.fd(), c.stays_open ? 200ms : 3000ms), !c.stays_open) << c.request;
  }
}

TEST_F(Listener, PipelinedRequestsAreAnsweredInTurn) {
  auto s = open();
  send_bytes(s.fd(), ping_request(phone) + "GET / HTTP/1.1\r\n\r\n" + ping_request(phone));
  std::string all;
  auto deadline = Clock::now() + 5s;
  auto count = [&] {
    int n = 0;
    for (auto p = all.find("HTTP/1.1 200"); p != std::string::npos;
         p = all.find("HTTP/1.1 200", p + 1))
      ++n;
    return n;
  };
  while (count() < 3 && Clock::now() < deadline) {
    char buf[65536];
    ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(count(), 3);
  auto json = all.find("application/json"), html = all.find("text/html"),
       last = all.rfind("application/json");
  EXPECT_LT(json, html);
  EXPECT_LT(html, last);
  EXPECT_EQ(pings.load(), 2);
}

TEST_F(Listener, BrokenHeadsAreRefusedAndClosed) {
  struct Case {
    std::string request;
    int status;
  };
  std::vector<Case> cases{
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"nonsense\r\n\r\n", 400},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    auto s = open();
    send_bytes(s.fd(), c.request);
    EXPECT_EQ(read_reply(s.fd()).status, c.status);
    EXPECT_TRUE(peer_closed(s.fd(), 3000ms));
  }
}

// -------------------------------------------------------------------------------- the upload

TEST_F(Listener, StoresAPortraitAndKeepsTheConnection) {
  std::string jpg = portrait();
  auto s = open();
  send_bytes(s.fd(), photo_head(phone, std::to_string(jpg.size())) + jpg);
  auto r = read_reply(s.fd());
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(arrivals.size(), 1u);
  auto path = std::filesystem::path(arrivals[0].path);
  EXPECT_EQ(r.body, R"({"saved": ")" + path.filename().string() + "\"}");
  EXPECT_EQ(path.parent_path(), inbox.path());
  EXPECT_EQ(arrivals[0].name, "IMG_2043.jpg");
  EXPECT_EQ(arrivals[0].phone, "Ann's phone");
  auto stored = core::codecs::read_file(path);
  EXPECT_EQ(std::string(stored.begin(), stored.end()), jpg);
  EXPECT_FALSE(peer_closed(s.fd(), 200ms));
  send_bytes(s.fd(), ping_request(phone));
  EXPECT_EQ(read_reply(s.fd()).status, 200);
}

TEST_F(Listener, UploadRefusalsHoldOnTheWire) {
  testsupport::ScopedLogCapture cap("core.receive");
  struct Case {
    std::string request;
    int status;
    std::string error;
  };
  std::vector<Case> cases{
      {"POST /Photo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404, "no such route"},
      {"POST //photo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404, "no such route"},
      {"POST /upload HTTP/1.1\r\nX-Token: " + phone + "\r\nContent-Length: 0\r\n\r\n", 404,
       "no such route"},
      {photo_head("", "abc"), 403, "bad token"},
      {photo_head("wrong", "5") + "12345", 403, "bad token"},
      {photo_head(phone, "0"), 400, "empty body"},
      {photo_head(phone, "-5"), 400, "empty body"},
      {photo_head(phone, "abc"), 411, "Content-Length required"},
      {photo_head(phone, ""), 411, "Content-Length required"},
      {photo_head(phone, "", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 411,
       "Content-Length required"},
      {photo_head(phone, "62914561"), 413, "over 60 MB"},
      {photo_head(phone, "99999999999999999999999999"), 413, "over 60 MB"},
      {photo_head(phone, "11") + "hello world", 400, "not an image"},
  };
  for (const auto& c : cases) {
    auto s = open();
    send_bytes(s.fd(), c.request);
    auto r = read_reply(s.fd());
    SCOPED_TRACE(c.request.substr(0, 70));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, R"({"error": ")" + c.error + "\"}");
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(peer_closed(s.fd(), 3000ms));
  }
  EXPECT_EQ(inbox_count(), 0u);
  EXPECT_EQ(cap->count("core.receive", "a phone sent something that is not an image"), 1);
}

TEST_F(Listener, ABodyCutShortIsRefused) {
  auto s = open();
  send_bytes(s.fd(), photo_head(phone, "1000") + std::string(999, 'x'));
  net::shutdown_write(s.fd());
  auto r = read_reply(s.fd());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error": "body shorter than declared"})");
}

TEST_F(Listener, TheLargestBodyIsStoredAndOneByteMoreIsRefusedUnread) {
  std::string body = portrait();
  body.resize(static_cast<std::size_t>(rc::MAX_BYTES), '\0');
  auto s = open();
  std::thread writer(
      [&] { send_bytes(s.fd(), photo_head(phone, std::to_string(body.size())) + body); });
  auto r = read_reply(s.fd(), 60s);
  writer.join();
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(arrivals[0].path), body.size());

  auto t = open();
  auto begun = Clock::now();
  send_bytes(t.fd(), photo_head(phone, std::to_string(rc::MAX_BYTES + 1)));
  auto refused = read_reply(t.fd());
  EXPECT_EQ(refused.status, 413);
  EXPECT_LT(Clock::now() - begun, 250ms);  // at once: nothing of the body was waited for
}

TEST_F(Listener, SmallRefusedBodiesAreReadFirstAndLargeOnesNot) {
  // 500000 declared: the answer waits for the body.
  auto s = open();
  send_bytes(s.fd(), photo_head("wrong", "500000"));
  EXPECT_EQ(read_reply(s.fd(), 500ms).status, 0);
  send_bytes(s.fd(), std::string(500000, 'x'));
  EXPECT_EQ(read_reply(s.fd()).status, 403);
  // Two million declared: answered at once.
  auto t = open();
  send_bytes(t.fd(), photo_head("wrong", "2000000"));
  EXPECT_EQ(read_reply(t.fd(), 500ms).status, 403);
}

TEST_F(Listener, ARefusalWithoutALengthIsAnsweredAfterTheLinger) {
  auto s = open();
  auto begun = Clock::now();
  send_bytes(s.fd(), "GET /nope HTTP/1.1\r\n\r\n");
  auto r = read_reply(s.fd());
  auto took = Clock::now() - begun;
  EXPECT_EQ(r.status, 404);
  EXPECT_GE(took, 280ms);
  EXPECT_LT(took, 2s);
}

TEST_F(Listener, ContinueIsSentOnlyWhenTheBodyWillBeRead) {
  // A refused sender waiting for "100 Continue" gets the refusal, not the go-ahead.
  auto s = open();
  send_bytes(s.fd(), photo_head("wrong", "5000", "Expect: 100-continue\r\n"));
  std::string first(12, '\0');
  ASSERT_EQ(::recv(s.fd(), first.data(), first.size(), MSG_WAITALL), 12);
  EXPECT_EQ(first, "HTTP/1.1 403");

  std::string jpg = portrait();
  auto t = open();
  send_bytes(t.fd(), photo_head(phone, std::to_string(jpg.size()), "Expect: 100-continue\r\n"));
  std::string go(25, '\0');
  ASSERT_EQ(::recv(t.fd(), go.data(), go.size(), MSG_WAITALL), 25);
  EXPECT_EQ(go, "HTTP/1.1 100 Continue\r\n\r\n");
  send_bytes(t.fd(), jpg);
  EXPECT_EQ(read_reply(t.fd()).status, 200);
}

TEST_F(Listener, AFailingPhotoCallbackStillAnswers200AndKeepsTheFile) {
  stop();
  testsupport::ScopedLogCapture cap("core.receive");
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.1";
  o.inbox = inbox.path();
  o.registry = registry;
  o.on_photo = [](const std::string&, const std::string&, const std::string&) {
    throw std::runtime_error("window closed");
  };
  server = rc::make_server(o);
  port = server->server_address().second;
  thread = std::thread([this] { server->serve_forever(); });
  std::string jpg = portrait();
  EXPECT_EQ(ask(photo_head(phone, std::to_string(jpg.size())) + jpg).status, 200);
  EXPECT_EQ(inbox_count(), 1u);
  EXPECT_EQ(cap->count("core.receive", "handling a photo from a phone failed"), 1);
}

TEST_F(Listener, AStoringFailureIsReportedAndGetsNoReply) {
  server->set_inbox(inbox / "deleted");
  std::string jpg = portrait();
  testing::internal::CaptureStderr();
  auto s = open();
  send_bytes(s.fd(), photo_head(phone, std::to_string(jpg.size())) + jpg);
  EXPECT_EQ(read_reply(s.fd()).status, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Exception occurred during processing of request from ('127.0.0.1'"),
            std::string::npos);
  EXPECT_NE(err.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(ask(ping_request(phone)).status, 200);  // still serving
}

TEST_F(Listener, ASenderThatVanishesMidBodyLeavesNoTrace) {
  testing::internal::CaptureStderr();
  {
    auto s = open();
    send_bytes(s.fd(), photo_head(phone, "100000") + std::string(5000, 'x'));
    struct linger l {
      1, 0
    };  // reset, as a phone leaving the Wi-Fi would
    setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ask(ping_request(phone)).status, 200);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Listener, CurlUploadsARealPortrait) {
  std::string jpg = portrait();
  CURL* curl = curl_easy_init();
  std::string reply;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/photo";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("X-Token: " + phone).c_str());
  headers = curl_slist_append(headers, "X-Filename: grace.jpg");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, jpg.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(jpg.size()));
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) -> size_t {
        static_cast<std::string*>(u)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].name, "grace.jpg");
  EXPECT_EQ(reply,
            R"({"saved": ")" + std::filesystem::path(arrivals[0].path).filename().string() + "\"}");
}

// ------------------------------------------------------------------------------------ pairing

TEST_F(Listener, PairingTradesTheOneTimeCodeForAToken) {
  auto pair = [&](const std::string& code, const std::string& device) {
    return ask("POST /pair HTTP/1.1\r\nX-Token: " + code + "\r\n" + device +
               "Content-Length: 3\r\n\r\nabc");
  };
  std::string code = registry->open_pairing();
  registry->close_pairing();
  EXPECT_EQ(pair("wrong", "").body, R"({"error": "bad enrollment code"})");
  EXPECT_EQ(
      pair(code, "").body,
      R"({"error": "pairing is closed \u2014 open Phone\u2026 on the PC and scan its code"})");
  EXPECT_EQ(pair(registry->enroll(), "").body, R"({"error": "bad enrollment code"})");
  EXPECT_EQ(pair(phone, "").body, R"({"error": "bad enrollment code"})");
  EXPECT_EQ(registry->devices().size(), 1u);

  code = registry->open_pairing();
  auto r = pair(code, "X-Device: <b>Ann's</b>   Pixel\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  auto token = r.body.substr(11, 32);
  EXPECT_EQ(r.body,
            R"({"token": ")" + token + R"(", "name": "bAnn's/b Pixel", "pc": "Front desk"})");
  EXPECT_EQ(paired, std::vector<std::string>{"bAnn's/b Pixel"});
  EXPECT_EQ(ask(ping_request(token)).status, 200);
  // Used up: the same code pairs no second phone.
  EXPECT_EQ(pair(code, "").status, 403);
  code = registry->open_pairing();
  auto second = pair(code, "");
  EXPECT_EQ(second.body.substr(second.body.find("\"name\"")),
            R"("name": "a phone", "pc": "Front desk"})");
  EXPECT_EQ(registry->devices().size(), 3u);
}

TEST_F(Listener, RacingPhonesWithOneCodePairOnlyOne) {
  std::string code = registry->open_pairing();
  std::atomic<int> ok{0}, closed{0};
  std::vector<std::thread> phones;
  for (int i = 0; i < 12; ++i)
    phones.emplace_back([&, i] {
      auto r = ask("POST /pair HTTP/1.1\r\nX-Token: " + code + "\r\nContent-Length: 0\r\n\r\n",
                   "127.0.5." + std::to_string(i + 1));
      if (r.status == 200) ++ok;
      if (r.body.find("pairing is closed") != std::string::npos) ++closed;
    });
  for (auto& t : phones) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(closed.load(), 11);
  EXPECT_EQ(registry->devices().size(), 2u);
}

TEST(Serve, BlocksUntilAnotherThreadShutsTheServerDown) {
  std::atomic<rc::Server*> running{nullptr};
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.1";
  std::thread t([&] { rc::serve(o, [&](rc::Server& s) { running = &s; }); });
  while (!running) std::this_thread::sleep_for(10ms);
  auto s = net::connect_tcp("127.0.0.1", running.load()->server_address().second);
  send_bytes(s.fd(), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_reply(s.fd()).status, 200);
  running.load()->shutdown();
  t.join();
}

TEST(MakeServer, ABareTokenPairsAndIsAPhone) {
  std::string token = rc::new_token();
  rc::ServerOptions o;
  o.token = token;
  o.port = 0;
  o.host = "127.0.0.1";
  o.pc_name = "";
  auto server = rc::make_server(o);
  EXPECT_EQ(server->pc_name(), net::host_name());
  std::thread t([&] { server->serve_forever(); });
  int port = server->server_address().second;
  auto ask = [&](const std::string& q) {
    auto s = net::connect_tcp("127.0.0.1", port);
    send_bytes(s.fd(), q);
    return read_reply(s.fd());
  };
  EXPECT_EQ(ask("GET /ping HTTP/1.1\r\nX-Token: " + token + "\r\n\r\n").body,
            R"({"app": "Vessanto", "device": "a phone", "pc": ")" + net::host_name() + "\"}");
  EXPECT_EQ(ask("POST /pair HTTP/1.1\r\nX-Token: " + token + "\r\n\r\n").status, 200);
  server->shutdown();
  t.join();
}

TEST(MakeServer, WithoutArgumentsMakesAFreshRegistryOpenForPairing) {
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.1";
  auto server = rc::make_server(o);
  auto reg = server->registry();
  EXPECT_EQ(reg->enroll().size(), 32u);
  EXPECT_TRUE(reg->devices().empty());
  EXPECT_TRUE(reg->pairing());
  EXPECT_TRUE(reg->is_enroll(reg->enroll()));
}

TEST(MakeServer, ATakenPortFallsBackToOneTheSystemChooses) {
  auto holder = net::listen_tcp("127.0.0.1", 0);
  int taken = net::local_address(holder.fd()).port;
  rc::ServerOptions o;
  o.port = taken;
  o.host = "127.0.0.1";
  auto server = rc::make_server(o);
  EXPECT_NE(server->server_address().second, taken);
  EXPECT_GT(server->server_address().second, 0);
}

// ------------------------------------------------------------------------------ the guards

TEST_F(Listener, TenRefusedCredentialsLockAnAddressOutForAMinute) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(ping_request("guess"), "127.0.0.5").status, 403);
  auto r = ask(ping_request(phone), "127.0.0.5");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(ask("GET / HTTP/1.1\r\n\r\n", "127.0.0.5").status, 200);  // the page needs no secret
  EXPECT_EQ(ask(ping_request(phone), "127.0.0.6").status, 200);       // other senders go on
}

TEST_F(Listener, EightConnectionsPerAddress) {
  std::vector<net::Socket> held;
  for (int i = 0; i < 8; ++i) held.push_back(open("127.0.0.7"));
  auto extra = open("127.0.0.7");
  EXPECT_TRUE(peer_closed(extra.fd(), 2000ms));
  EXPECT_EQ(ask(ping_request(phone), "127.0.0.8").status, 200);
  held.pop_back();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ask(ping_request(phone), "127.0.0.7").status, 200);
}

TEST_F(Listener, SlowSendersCannotStarveAPairedPhone) {
  // A hundred senders trickle heads from many addresses, and twenty refused senders trickle the
  // bodies the listener drains before it answers them: more than there are workers. The phone's
  // upload is answered at once all the same.
  std::vector<net::Socket> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(open("127.0.1." + std::to_string(i + 1)));
    send_bytes(slow.back().fd(), "POST /photo HTTP/1.1\r\nX-Tok");
  }
  for (int i = 0; i < 20; ++i) {
    slow.push_back(open("127.0.4." + std::to_string(i + 1)));
    send_bytes(slow.back().fd(), photo_head("guess", "1000000") + "a few bytes");
  }
  std::this_thread::sleep_for(200ms);
  std::string jpg = portrait();
  auto begun = Clock::now();
  auto r = ask(photo_head(phone, std::to_string(jpg.size())) + jpg);
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(Clock::now() - begun, 1s);
  // The refused senders still get their answers once their bodies are in.
  send_bytes(slow.back().fd(), std::string(1000000 - 11, 'x'));
  EXPECT_EQ(read_reply(slow.back().fd()).status, 403);
}

TEST_F(Listener, AHeadMustArriveWholeInTimeHoweverSteadilyItTrickles) {
  stop();
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.1";
  o.registry = registry;
  o.head_seconds = 1;
  server = rc::make_server(o);
  port = server->server_address().second;
  thread = std::thread([this] { server->serve_forever(); });
  auto s = open();
  std::string head = ping_request(phone);
  auto begun = Clock::now();
  bool closed = false;
  for (std::size_t i = 0; i + 4 < head.size() && !closed; ++i) {
    if (!send_bytes(s.fd(), head.substr(i, 1))) break;
    closed = peer_closed(s.fd(), 100ms);
  }
  auto took = Clock::now() - begun;
  EXPECT_TRUE(closed || peer_closed(s.fd(), 2000ms));
  EXPECT_LT(took, 2500ms);
  // An idle kept connection is closed after the same time.
  auto t = open();
  send_bytes(t.fd(), head);
  EXPECT_EQ(read_reply(t.fd()).status, 200);
  EXPECT_FALSE(peer_closed(t.fd(), 500ms));
  EXPECT_TRUE(peer_closed(t.fd(), 2000ms));
}

TEST_F(Listener, StopEndsEveryConnectionAndWorker) {
  std::vector<net::Socket> busy;
  for (int i = 0; i < 20; ++i) {
    busy.push_back(open("127.0.2." + std::to_string(i + 1)));
    send_bytes(busy.back().fd(), photo_head(phone, "1000000") + "partial");
  }
  std::this_thread::sleep_for(200ms);
  auto begun = Clock::now();
  stop();
  EXPECT_LT(Clock::now() - begun, 3s);
  for (auto& s : busy) EXPECT_TRUE(peer_closed(s.fd(), 2000ms));
}

TEST(Server, ShutdownBeforeServingEndsTheLoopAtOnce) {
  rc::ServerOptions o;
  o.port = 0;
  o.host = "127.0.0.1";
  auto server = rc::make_server(o);
  server->shutdown();
  auto begun = Clock::now();
  server->serve_forever();
  EXPECT_LT(Clock::now() - begun, 1s);
}
