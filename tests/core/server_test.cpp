#include "core/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/trust.h"
#include "support/server.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using core::server::_post;

namespace {

struct Env {
  std::string name;
  std::optional<std::string> old;
  Env(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ~Env() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

struct Post : ::testing::Test {
  testsupport::TempDir tmp{"server_test"};
  testsupport::TestCa ca;
  testsupport::HttpsServer server{ca};
  httplib::Request seen;
  void SetUp() override {
    core::trust::detail::set_bundle_path(ca.write_pem(tmp / "ca.pem").string());
    core::trust::detail::reset();
    auto& r = server.routes();
    r.Post("/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      seen = req;
      res.set_content(R"({"ok": true})", "application/json");
    });
    r.Post("/oops", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content(R"({"ok": true})", "application/json");
    });
    r.Post("/array", [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "text/plain"); });
    r.Post("/null", [](const httplib::Request&, httplib::Response& res) { res.set_content("null", "text/plain"); });
    r.Post("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>proxy error</html>", "text/html");
    });
    r.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server.url("/feedback"), 307);
    });
    r.Post("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[" + std::string(2 << 20, ' ') + "]", "application/json");
    });
    r.Post("/stall", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::seconds(4));
      res.set_content("{}", "application/json");
    });
    server.start();
  }
  void TearDown() override {
    server.stop();
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
  }
  std::string base() { return server.url(""); }
};

}  // namespace

TEST(PostAddress, TheBaseAddressAndWhatWins) {
  using core::server::detail::base_address;
  {
    Env e("VESSANTO_LICENSE_URL", "https://127.0.0.1:9///");
    EXPECT_EQ(base_address(std::nullopt), "https://127.0.0.1:9");
    EXPECT_EQ(base_address(std::string("https://other/")), "https://other");
    EXPECT_EQ(base_address(std::string()), "https://127.0.0.1:9");
  }
  {
    Env e("VESSANTO_LICENSE_URL", "");
    EXPECT_EQ(base_address(std::nullopt), core::server::DEFAULT_SERVER);
  }
}

TEST(PostAddress, HttpsOnlyPlainHttpOnlyToThisMachine) {
  using core::server::detail::usable_address;
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{"https://example.org/report", true}, {"http://127.0.0.1:8080/report", true},
               {"http://localhost/report", true},    {"http://[::1]:80/x", true},
               {"http://example.org/report", false}, {"ftp://example.org/x", false},
               {"example.org/report", false},        {"file:///etc/passwd", false}};
  for (const auto& c : cases) EXPECT_EQ(usable_address(c.url), c.ok) << c.url;
  EXPECT_THROW(_post("/report", Json::object(), std::string("http://example.org"), 5),
               core::errors::ValueError);
}

TEST_F(Post, SendsAsciiJsonWithItsTwoHeaders) {
  Env e("VESSANTO_LICENSE_URL", base() + "//");
  Json body = Json::object();
  body["text"] = "caf\u00e9";
  body["a"] = 1;
  Json reply = _post("/feedback", body, std::nullopt, 15);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(seen.body, R"({"text": "caf\u00e9", "a": 1})");
  for (unsigned char c : seen.body) EXPECT_LT(c, 128);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Quorvel");
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_EQ(seen.path, "/feedback");
}

TEST_F(Post, ReplyShapesAndFailures) {
  EXPECT_EQ(_post("/array", Json::object(), base(), 15), Json::array());
  EXPECT_TRUE(_post("/null", Json::object(), base(), 15).is_null());
  try {
    _post("/oops", Json::object(), base(), 15);
    ADD_FAILURE() << "a 500 was taken";
  } catch (const core::server::PostHttpError& e) {
    EXPECT_EQ(e.status(), 500);
  }
  EXPECT_THROW(_post("/html", Json::object(), base(), 15), core::errors::ValueError);
  EXPECT_THROW(_post("/moved", Json::object(), base(), 15), core::server::PostHttpError);
  EXPECT_THROW(_post("/huge", Json::object(), base(), 15), core::errors::NetworkError);
  EXPECT_THROW(_post("/feedback", Json(std::string("\xff")), base(), 15), core::errors::ValueError);
}

TEST_F(Post, AStalledServerTimesOut) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(_post("/stall", Json::object(), base(), 1), core::errors::NetworkError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(Post, AnUntrustedServerIsRefused) {
  testsupport::TestCa other("Someone Else");
  core::trust::detail::set_bundle_path(other.write_pem(tmp / "other.pem").string());
  core::trust::detail::reset();
  EXPECT_THROW(_post("/feedback", Json::object(), base(), 15), core::errors::NetworkError);
}

TEST(MachineId, KeyedDigestNotTheRawId) {
  std::string id = core::server::machine_id();
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id, core::server::machine_id());
  // RFC 4231 test case 2.
  EXPECT_EQ(core::server::detail::hmac_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}
