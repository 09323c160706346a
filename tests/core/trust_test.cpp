#include "core/trust.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/server.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

struct TrustTest : ::testing::Test {
  testsupport::TempDir tmp{"trust_test"};
  fs::path dir = tmp.path();
  std::shared_ptr<testsupport::LogCapture> capture = std::make_shared<testsupport::LogCapture>();
  void SetUp() override {
    core::log::get_logger("core.trust");
    core::log::add_handler(capture);
    core::trust::detail::reset();
  }
  void TearDown() override {
    core::log::remove_handler(capture);
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::set_store_hook(nullptr);
    core::trust::detail::reset();
  }
};

// One GET through libcurl with the shared context; returns libcurl's result.
CURLcode get(const std::string& url, const core::trust::ClientContext& ctx, long* status) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t s, size_t n, void*) -> size_t { return s * n; });
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  ctx.apply(curl);
  CURLcode rc = curl_easy_perform(curl);
  *status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(curl);
  return rc;
}

void hello(testsupport::HttpsServer& server) {
  server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  server.start();
}

}  // namespace

TEST_F(TrustTest, CarriedListIsLoadedOnceAndVerifiesItsServers) {
  testsupport::TestCa ca;
  auto bundle = ca.write_pem(dir / "cacert.pem");
  core::trust::detail::set_bundle_path(bundle.string());
  auto a = core::trust::context();
  auto b = core::trust::context();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_TRUE(a->carried());
  EXPECT_EQ(a->bundle(), bundle.string());
  auto records = capture->records("core.trust");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::log::Level::INFO);
  // The file's name, never its folder.
  EXPECT_EQ(records[0].message, "verifying certificates against our own list (cacert.pem)");

  testsupport::HttpsServer server(ca);
  hello(server);
  long status = 0;
  EXPECT_EQ(get(server.url("/hello"), *a, &status), CURLE_OK);
  EXPECT_EQ(status, 200);
}

namespace {

// `pem` with one character of its base64 body replaced, so that the block no longer decodes.
std::string damaged(std::string pem) {
  const size_t body = pem.find('\n') + 1;
  pem[body + 10] = '*';
  return pem;
}

// `pem` cut off in the middle of its body, without its END line.
std::string cut_short(const std::string& pem) { return pem.substr(0, pem.size() / 2); }

}  // namespace

TEST_F(TrustTest, UnusableListFallsBackToTheSystemRootsOnce) {
  testsupport::TestCa first("First Root"), second("Second Root");
  // (what lies at the list's place)
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"not PEM", std::string("this is not a certificate\n")},
      // A list whose first blocks read is still unusable when a later one does not: the roots
      // read so far are not the list that was shipped.
      {"damaged later block", first.pem() + damaged(second.pem())},
      {"cut-off later block", first.pem() + cut_short(second.pem())},
      {"damaged first block", damaged(first.pem()) + second.pem()},
  };
  for (const auto& [what, content] : cases) {
    core::trust::detail::reset();
    fs::path bundle = dir / ("list_" + std::to_string(&what - &cases[0].first) + ".pem");
    if (content) std::ofstream(bundle) << *content;
    core::trust::detail::set_bundle_path(bundle.string());
    size_t before = capture->records("core.trust").size();
    auto a = core::trust::context();
    auto b = core::trust::context();
    EXPECT_EQ(a.get(), b.get()) << what;
    EXPECT_FALSE(a->carried()) << what;
    auto records = capture->records("core.trust");
    ASSERT_EQ(records.size(), before + 1) << what;
    EXPECT_EQ(records.back().level, core::log::Level::WARNING) << what;
    EXPECT_EQ(records.back().message, "our certificate list is unusable, falling back to Windows'");
    EXPECT_FALSE(records.back().exc_text.empty()) << what;
    EXPECT_EQ(records.back().exc_text.find(dir.string()), std::string::npos) << what;
  }
}

TEST_F(TrustTest, SystemRootsDoNotKnowTheTestAuthority) {
  core::trust::detail::set_bundle_path((dir / "absent.pem").string());
  testsupport::TestCa ca;
  testsupport::HttpsServer server(ca);
  hello(server);
  long status = 0;
  EXPECT_EQ(get(server.url("/hello"), *core::trust::context(), &status),
            CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(TrustTest, OnlyTheCarriedRootsAreTrusted) {
  testsupport::TestCa ours("Carried Root");
  testsupport::TestCa other("Some Other Root");
  // The system's store knows `other` (OpenSSL reads its default list from SSL_CERT_FILE)...
  const fs::path system_list = other.write_pem(dir / "system.pem");
  ASSERT_EQ(setenv("SSL_CERT_FILE", system_list.c_str(), 1), 0);
  struct Unset {
    ~Unset() { unsetenv("SSL_CERT_FILE"); }
  } unset;
  testsupport::HttpsServer server(other);
  hello(server);
  long status = 0;
  core::trust::detail::set_bundle_path((dir / "absent.pem").string());
  ASSERT_EQ(get(server.url("/hello"), *core::trust::context(), &status), CURLE_OK)
      << "the fallback store should know the system's root";
  // ...but the carried list lacks it, and the carried list is the whole trust.
  core::trust::detail::reset();
  core::trust::detail::set_bundle_path(ours.write_pem(dir / "cacert.pem").string());
  ASSERT_TRUE(core::trust::context()->carried());
  EXPECT_EQ(get(server.url("/hello"), *core::trust::context(), &status),
            CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(TrustTest, CertificateForAnotherHostFails) {
  testsupport::TestCa ca;
  core::trust::detail::set_bundle_path(ca.write_pem(dir / "cacert.pem").string());
  testsupport::HttpsServer server(ca, {"models.example.org"});
  hello(server);
  long status = 0;
  EXPECT_EQ(get(server.url("/hello"), *core::trust::context(), &status),
            CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(TrustTest, ThreadsThatAskAtOnceShareOneContext) {
  testsupport::TestCa ca;
  core::trust::detail::set_bundle_path(ca.write_pem(dir / "cacert.pem").string());
  // Threads released together all find the store empty and build; storing takes a moment
  // longer than it really does, so that without exclusion several would find it still empty and
  // store their own. Each must get the context that stays stored.
  constexpr int threads_n = 8, rounds = 10;
  core::trust::detail::set_store_hook(
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  int split = 0;
  for (int round = 0; round < rounds; ++round) {
    core::trust::detail::reset();
    std::vector<std::shared_ptr<const core::trust::ClientContext>> seen(threads_n);
    std::barrier start(threads_n);
    std::vector<std::thread> threads;
    for (int i = 0; i < threads_n; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = core::trust::context();
      });
    for (auto& t : threads) t.join();
    const auto stored = core::trust::context();
    for (const auto& p : seen)
      if (p != stored) ++split;
  }
  EXPECT_EQ(split, 0);
}

TEST(TrustPath, DefaultListLiesBesideTheProgram) {
  std::string p = core::trust::bundle_path();
  EXPECT_TRUE(p.ends_with("/certs/cacert.pem")) << p;
}
