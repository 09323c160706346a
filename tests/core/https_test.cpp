#include "core/https.h"

#include <gtest/gtest.h>

#include "core/trust.h"
#include "support/server.h"
#include "support/tempdir.h"

namespace hs = core::https;
using testsupport::http_response;
using testsupport::RawRequest;
using testsupport::RawResponse;

TEST(ContentRange, OnlyTheWholeFormIsRead) {
  // (value, start)
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"bytes 100-199/200", 100},
      {"BYTES  0-0/*", 0},
      {" bytes 18446744073709551-18446744073709552/18446744073709553 ", 18446744073709551ull},
      {"bytes 100-199/200 trailing", std::nullopt},
      {"bytes 200-199/200", std::nullopt},
      {"bytes 100-199/199", std::nullopt},
      {"bytes100-199/200", std::nullopt},
      {"items 100-199/200", std::nullopt},
      {"bytes 100-/200", std::nullopt},
      {"bytes -5/200", std::nullopt},
      {"bytes 12345678901234567890123456-12345678901234567890123457/*", std::nullopt},
      {"bytes " + std::string(30000, '9') + "-1/2", std::nullopt},
      {"bytes 1-2/" + std::string(300, '9'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, want] : cases)
    EXPECT_EQ(hs::range_start(value), want) << value.substr(0, 60);
}

TEST(WholeNumber, DigitsOnlyWithinNineteen) {
  EXPECT_EQ(hs::whole_number(" 1572987 "), 1572987u);
  EXPECT_EQ(hs::whole_number("9999999999999999999"), 9999999999999999999ull);
  EXPECT_EQ(hs::whole_number("99999999999999999999"), std::nullopt);
  EXPECT_EQ(hs::whole_number("-1"), std::nullopt);
  EXPECT_EQ(hs::whole_number("12ab"), std::nullopt);
  EXPECT_EQ(hs::whole_number(""), std::nullopt);
}

class ClientTest : public ::testing::Test {
 protected:
  static inline testsupport::TestCa* ca = nullptr;
  testsupport::TempDir tmp{"https_test"};
  std::unique_ptr<testsupport::RawHttpsServer> server;
  std::function<RawResponse(const RawRequest&)> respond;
  std::string got;
  std::vector<size_t> blocks;
  std::optional<hs::Answer> begun;
  hs::Receiver receiver{[this](const hs::Answer& a) { begun = a; },
                        [this](std::string_view b) {
                          blocks.push_back(b.size());
                          got.append(b);
                        }};

  static void SetUpTestSuite() { ca = new testsupport::TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }
  void SetUp() override {
    core::trust::detail::set_bundle_path(ca->write_pem(tmp.path() / "cacert.pem").string());
    core::trust::detail::reset();
    server = std::make_unique<testsupport::RawHttpsServer>(
        *ca, [this](const RawRequest& r) { return respond(r); });
    server->start();
  }
  void TearDown() override {
    server->stop();
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
  }
};

TEST_F(ClientTest, BodyArrivesInWholeBlocks) {
  const std::string body(2 * hs::BLOCK + 10, 'b');
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body)}; };
  hs::Options o;
  o.user_agent = "Quorvel";
  auto a = hs::get(server->url("/x"), o, receiver);
  EXPECT_EQ(got, body);
  EXPECT_EQ(blocks, (std::vector<size_t>{hs::BLOCK, hs::BLOCK, 10}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.length, body.size());
  EXPECT_FALSE(a.resumed);
  EXPECT_EQ(server->requests()[0].header("user-agent"), "Quorvel");
}

TEST_F(ClientTest, EmptyBodyIsStillBegun) {
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, "")}; };
  hs::get(server->url("/x"), {}, receiver);
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->length, 0u);
  EXPECT_TRUE(got.empty());
}

TEST_F(ClientTest, RangeIsAskedAndItsAnswerChecked) {
  const std::string body = "0123456789";
  respond = [&](const RawRequest& r) {
    if (r.header("range") == "bytes=4-")
      return RawResponse{http_response(206, body.substr(4), {{"Content-Range", "bytes 4-9/10"}})};
    return RawResponse{http_response(200, body)};
  };
  hs::Options o;
  o.range_from = 4;
  auto a = hs::get(server->url("/x"), o, receiver);
  EXPECT_TRUE(a.resumed);
  EXPECT_EQ(got, "456789");
  // A partial answer elsewhere is refused before the receiver hears of it.
  o.range_from = 3;
  begun.reset();
  respond = [&](const RawRequest&) {
    return RawResponse{http_response(206, body.substr(4), {{"Content-Range", "bytes 4-9/10"}})};
  };
  EXPECT_THROW(hs::get(server->url("/x"), o, receiver), hs::BadAnswer);
  EXPECT_FALSE(begun);
  // A server that ignores the range sends the whole body: not resumed.
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body)}; };
  EXPECT_FALSE(hs::get(server->url("/x"), o, receiver).resumed);
}

TEST_F(ClientTest, CapStopsAnnouncedAndUnannouncedBodies) {
  const std::string body(3 * hs::BLOCK, 'c');
  hs::Options o;
  o.max_bytes = hs::BLOCK + 5;
  for (bool announced : {true, false}) {
    got.clear();
    begun.reset();
    respond = [&](const RawRequest&) {
      return RawResponse{http_response(200, body, {}, !announced)};
    };
    EXPECT_THROW(hs::get(server->url("/x"), o, receiver), hs::TooLarge) << announced;
    EXPECT_LE(got.size(), *o.max_bytes);
    EXPECT_EQ(begun.has_value(), !announced);
  }
  // A resumed answer counts the bytes before it; a whole answer to a range does not.
  hs::Options ranged;
  ranged.range_from = 6;
  ranged.max_bytes = 10;
  respond = [&](const RawRequest&) {
    return RawResponse{http_response(206, "6789x", {{"Content-Range", "bytes 6-10/11"}})};
  };
  EXPECT_THROW(hs::get(server->url("/x"), ranged, receiver), hs::TooLarge);
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, "0123456789")}; };
  got.clear();
  hs::get(server->url("/x"), ranged, receiver);
  EXPECT_EQ(got, "0123456789");
  // Exactly at the cap is fine.
  o.max_bytes = body.size();
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body, {}, true)}; };
  got.clear();
  hs::get(server->url("/x"), o, receiver);
  EXPECT_EQ(got.size(), body.size());
}

TEST_F(ClientTest, ReceiversFailurePassesThrough) {
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, "abc")}; };
  hs::Receiver failing{[](const hs::Answer&) { throw std::logic_error("disk gone"); }, {}};
  EXPECT_THROW(hs::get(server->url("/x"), {}, failing), std::logic_error);
}

TEST_F(ClientTest, PlainHttpAndStrangersAreRefused) {
  EXPECT_THROW(hs::get("http://127.0.0.1:" + std::to_string(server->port()) + "/x", {}, receiver),
               core::errors::ValueError);
  EXPECT_TRUE(server->requests().empty());
  // A server whose certificate no carried root signed.
  testsupport::TestCa other("Somebody Else");
  testsupport::RawHttpsServer stranger(
      other, [](const RawRequest&) { return RawResponse{http_response(200, "x")}; });
  stranger.start();
  EXPECT_THROW(hs::get(stranger.url("/x"), {}, receiver), core::errors::NetworkError);
  EXPECT_TRUE(got.empty());
}

TEST(LoggableAddress, KeepsNoUserQueryOrFragment) {
  EXPECT_EQ(hs::loggable_address("https://user:pw@host:8443/a/b.exe?sig=1#x"),
            "https://host:8443/a/b.exe");
  EXPECT_EQ(hs::loggable_address("https://host"), "https://host");
}
