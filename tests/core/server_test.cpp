#include "core/server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>

#include "core/appdata.h"
#include "core/ed25519.h"
#include "support/log_capture.h"
#include "core/https.h"
#include "core/trust.h"
#include "core/usage.h"
#include "support/server.h"
#include "support/tempdir.h"

namespace core::server {
void PrintTo(const Notice& n, std::ostream* os) {
  *os << "(" << n.id << " | " << n.title << " | " << n.text << " | " << n.link << ")";
}
}  // namespace core::server

namespace sv = core::server;
using nlohmann::json;
using sv::Notice;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "আ" (three bytes in UTF-8, one code point).
const std::string BN = "\u0986";

std::optional<Notice> clean(const json& raw) { return sv::detail::_notice(raw); }

sv::Record record_with(std::vector<Notice> notices, std::optional<Notice> notice = std::nullopt) {
  sv::Record r;
  r.notices = std::move(notices);
  r.notice = std::move(notice);
  return r;
}

Notice news(const std::string& id) { return {id, "News " + id, "text " + id, ""}; }
Notice tip(const std::string& id, const std::string& text) { return {id, "Tip", text, ""}; }

}  // namespace

// ================================================================================ cleaning

TEST(Notice, EntriesWithoutIdOrTextAreNoMessage) {
  const std::vector<json> none = {
      json::parse(R"({"id": "   ", "text": "hello"})"),
      json::parse(R"({"id": "a"})"),
      json::parse(R"({"id": 0, "text": "hello"})"),
      json::parse(R"({"id": "a", "text": "\u3000\u001c\n"})"),
      json::parse(R"({"id": false, "text": "hello"})"),
      json::parse(R"(["id", "text"])"),
      json::parse(R"("a message")"),
      json(nullptr),
  };
  for (const auto& raw : none) EXPECT_EQ(clean(raw), std::nullopt) << raw.dump();
}

TEST(Notice, FieldsAreTakenAsTextTrimmedThenCut) {
  // (entry, id, title, text, link)
  const std::vector<std::tuple<json, Notice>> cases = {
      {json{{"id", 17}, {"text", "hello"}}, {"17", "Message from Quorvel", "hello", ""}},
      {json{{"id", " a "}, {"title", repeat("t", 100)}, {"text", " x\n"}},
       {"a", repeat("t", 80), "x", ""}},
      {json{{"id", "a"}, {"text", repeat("x", 1500)}},
       {"a", "Message from Quorvel", repeat("x", 1000), ""}},
      // Bangla is cut at 1000 characters, not bytes.
      {json{{"id", "a"}, {"text", repeat(BN, 1500)}},
       {"a", "Message from Quorvel", repeat(BN, 1000), ""}},
      // Unicode white space and the separators U+001C to U+001F are trimmed.
      {json{{"id", "\u2003\u001fa\u00a0"}, {"text", "\u3000b\u2029"}},
       {"a", "Message from Quorvel", "b", ""}},
      // The cut comes after the trim and may leave a blank at the end.
      {json{{"id", "a"}, {"title", "  " + repeat("x", 79) + " y"}, {"text", "b"}},
       {"a", repeat("x", 79) + " ", "b", ""}},
      // Values that are neither text nor a whole number take their JSON text; empty ones none.
      {json{{"id", true}, {"title", 1.5}, {"text", json::array({1, "b"})}, {"link", 0}},
       {"true", "1.5", "[1,\"b\"]", ""}},
      {json{{"id", "a"}, {"title", json::object()}, {"text", json{{"k", 1}}}},
       {"a", "Message from Quorvel", "{\"k\":1}", ""}},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(clean(raw), want) << raw.dump();
}

TEST(Notice, OnlyHttpsLinksStay) {
  // (link, kept)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://quorvel.example/news", ""},
      {"HTTPS://Quorvel.example/News", "HTTPS://Quorvel.example/News"},
      {"  https://quorvel.example/a b  ", "https://quorvel.example/a b"},
      {"ftp://quorvel.example", ""},
      {"https:/quorvel.example", ""},
      {"https://" + repeat("x", 400), "https://" + repeat("x", 292)},
  };
  for (const auto& [link, kept] : cases) {
    auto n = clean(json{{"id", "a"}, {"text", "b"}, {"link", link}});
    ASSERT_TRUE(n) << link;
    EXPECT_EQ(n->link, kept) << link;
  }
}

TEST(Notices, FirstFiveEntriesAreRead) {
  json list = json::array();
  for (int i = 1; i <= 7; ++i) list.push_back({{"id", std::to_string(i)}, {"text", "t"}});
  auto ids = [](const std::vector<Notice>& ns) {
    std::string out;
    for (const auto& n : ns) out += n.id;
    return out;
  };
  EXPECT_EQ(ids(sv::detail::_notices({{"notices", list}})), "12345");
  // A bad second entry is left out, not replaced by the sixth.
  list[1].erase("text");
  EXPECT_EQ(ids(sv::detail::_notices({{"notices", list}})), "1345");
}

TEST(Notices, SingleNoticeStandsInWhenThereIsNoList) {
  const json single = {{"id", "s"}, {"text", "t"}};
  EXPECT_EQ(sv::detail::_notices({{"notices", {{"id", "x"}, {"text", "y"}}}, {"notice", single}}),
            std::vector<Notice>{*clean(single)});
  EXPECT_EQ(sv::detail::_notices({{"notices", nullptr}, {"notice", single}}).size(), 1u);
  EXPECT_EQ(sv::detail::_notices({{"notice", single}}).size(), 1u);
  EXPECT_TRUE(sv::detail::_notices({{"notice", "text"}}).empty());
  EXPECT_TRUE(sv::detail::_notices(json::array({single})).empty());
  // An empty list gives no notices; the readers then fall back to "notice".
  json answer = {{"notices", json::array()}, {"notice", single}};
  EXPECT_TRUE(sv::detail::_notices(answer).empty());
  auto record = sv::record_of(answer);
  EXPECT_TRUE(record.notices.empty());
  EXPECT_EQ(sv::notice_to_show(record, ""), clean(single));
}

TEST(Record, ShopNameAndMobileAreKeptAsSent) {
  auto record = sv::record_of({{"shop", "Rahim <b>Studio</b>"}, {"mobile", 1711000000}});
  EXPECT_EQ(record.shop, "Rahim <b>Studio</b>");
  EXPECT_EQ(record.mobile, 1711000000);
  auto bare = sv::record_of(json::object());
  EXPECT_TRUE(bare.shop.is_null());
  EXPECT_TRUE(bare.mobile.is_null());
}

// ================================================================================ readers

TEST(Tips, TitlesMarkTipsExactly) {
  // (title, tip)
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tip", true},
      {"টিপ", true},
      {"  TIPS \n", true},
      {"Tip:", false},
      {"Tip of the day", false},
      {"tipps", false},
      {"Message from Quorvel", false},
  };
  for (const auto& [title, want] : cases)
    EXPECT_EQ(sv::is_tip(Notice{"a", title, "b", ""}), want) << title;
  EXPECT_FALSE(sv::is_tip(std::nullopt));
  // The default title never makes a tip.
  EXPECT_FALSE(sv::is_tip(clean({{"id", "a"}, {"text", "b"}})));
}

TEST(Tips, TextsSplitAtTheFirstBar) {
  auto record = record_with({
      tip("1", "Use a plain wall"),
      tip("2", "|only Bangla"),
      tip("3", "Light  from\nthe front |" + BN + " | " + BN + "\n\n" + BN),
      news("4"),
      tip("5", " \u3000 | x"),
  });
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(sv::server_tips(record),
            (std::vector<Pair>{{"Use a plain wall", ""},
                               {"Light from the front", BN + " | " + BN + " " + BN}}));
  EXPECT_TRUE(sv::server_tips(std::nullopt).empty());
}

TEST(NoticeToShow, EachMessageIsShownOnce) {
  auto both = record_with({news("A"), news("B")});
  EXPECT_EQ(sv::notice_to_show(both, ""), news("A"));
  EXPECT_EQ(sv::notice_to_show(both, "A"), std::nullopt);
  // B waits behind A, and comes forward once the server drops A.
  EXPECT_EQ(sv::notice_to_show(record_with({news("B")}), "A"), news("B"));
  // Ids are compared exactly.
  EXPECT_EQ(sv::notice_to_show(both, "a"), news("A"));
  // Tips never pop up.
  EXPECT_EQ(sv::notice_to_show(record_with({tip("1", "x"), tip("2", "y")}), ""), std::nullopt);
  EXPECT_EQ(sv::notice_to_show(record_with({tip("1", "x"), news("B")}), ""), news("B"));
  EXPECT_EQ(sv::notice_to_show(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(sv::notice_to_show(record_with({}, news("S")), ""), news("S"));
  EXPECT_EQ(sv::notice_to_show(record_with({}), ""), std::nullopt);
}

TEST(Https, LinkFilterRefusesBlanksInside) {
  // (value, result)
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {"  https://quorvel.example/x \n", "https://quorvel.example/x"},
      {"https://quorvel.example/a b", std::nullopt},
      {"http://quorvel.example", std::nullopt},
      {"HTTPS://Q.example", "HTTPS://Q.example"},
      {nullptr, std::nullopt},
      {0, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(sv::detail::_https(value), want) << value;
}

// ================================================================================ versions

TEST(Version, PartsAreWholeNumbers) {
  using V = sv::Version;
  // (text, version)
  const std::vector<std::pair<json, V>> cases = {
      {"1.10.2", V{1, 10, 2}},
      {" 01.2.7 ", V{1, 2, 7}},
      {"1. 2 .+3", V{1, 2, 3}},
      {"-1.0", V{-1, 0}},
      {"9223372036854775807", V{9223372036854775807LL}},
      {"-9223372036854775808", V{std::numeric_limits<std::int64_t>::min()}},
      {"9223372036854775808", V{}},
      {"1.2-beta", V{}},
      {"1..2", V{}},
      {"1.2.", V{}},
      {"", V{}},
      {"1_0", V{}},
      {"\u0661.2", V{}},  // an Arabic-Indic digit
      {"+", V{}},
      {"1.2 3", V{}},
      {2, V{2}},
      {1.5, V{1, 5}},
      {nullptr, V{}},
      {true, V{}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sv::detail::_version(text), want) << text;
}

TEST(UpdateAvailable, OnlyAStrictlyNewerVersionWithAnHttpsAddress) {
  auto offer = [](json latest, json download) {
    sv::Record r;
    r.latest = std::move(latest);
    r.download = std::move(download);
    return sv::update_available(r, "1.2.7");
  };
  const std::string link = "https://quorvel.example/setup.exe";
  EXPECT_EQ(offer("1.2.8", link), (sv::Offer{"1.2.8", link}));
  EXPECT_EQ(offer("1.2.7", link), std::nullopt);
  EXPECT_EQ(offer("1.2", link), std::nullopt);
  EXPECT_EQ(offer("01.2.7", link), std::nullopt);
  EXPECT_EQ(offer("1.2.7.0", link), (sv::Offer{"1.2.7.0", link}));
  EXPECT_EQ(offer("1.10", link), (sv::Offer{"1.10", link}));
  EXPECT_EQ(offer(" 1.3 ", link), (sv::Offer{" 1.3 ", link}));
  EXPECT_EQ(offer("1.3-rc1", link), std::nullopt);
  EXPECT_EQ(offer("1..3", link), std::nullopt);
  EXPECT_EQ(offer("2", "http://quorvel.example/setup.exe"), std::nullopt);
  EXPECT_EQ(offer("2", "HTTPS://Q.example/S.exe"), (sv::Offer{"2", "HTTPS://Q.example/S.exe"}));
  EXPECT_EQ(offer("2", " https://quorvel.example/setup.exe"), std::nullopt);
  EXPECT_EQ(offer("2", ""), std::nullopt);
  EXPECT_EQ(offer("", link), std::nullopt);
  EXPECT_EQ(offer(nullptr, link), std::nullopt);
  EXPECT_EQ(offer(0, link), std::nullopt);
  EXPECT_EQ(sv::update_available(std::nullopt), std::nullopt);
  // No sha256 needed here.
  sv::Record r;
  r.latest = "9.0";
  r.download = link;
  EXPECT_TRUE(sv::update_available(r));
  // A running version that cannot be read gives nothing.
  EXPECT_EQ(sv::update_available(r, "1.2.7-dev"), std::nullopt);
  EXPECT_EQ(sv::update_available(r, ""), std::nullopt);
}

TEST(UpdateAvailable, RunningVersionIsTheProgramsOwn) {
  sv::Record r;
  r.latest = std::string(core::config::VERSION);
  r.download = "https://quorvel.example/setup.exe";
  EXPECT_EQ(sv::update_available(r), std::nullopt);
  r.latest = std::string(core::config::VERSION) + ".1";
  EXPECT_TRUE(sv::update_available(r));
}

// ============================================================================ the signed record

namespace {

// A key pair made for the test, and answers signed with it.
class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key_); }
  std::string public_key() const {
    std::string out(32, '\0');
    size_t n = out.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &n);
    return out;
  }
  std::string sign(const std::string& message) const {
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string envelope(const std::string& payload, const std::string& signature) {
  return json{{"payload", b64(payload)}, {"signature", b64(signature)}}.dump();
}

}  // namespace

class SignedRecord : public ::testing::Test {
 protected:
  testsupport::TempDir tmp{"server_test"};
  std::optional<std::string> saved;
  Signer maker;
  testsupport::ScopedLogCapture capture{"core.server"};

  void SetUp() override {
    if (const char* v = std::getenv("LOCALAPPDATA")) saved = v;
    ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
    sv::detail::set_maker_key(maker.public_key());
  }
  void TearDown() override {
    sv::detail::set_maker_key(std::nullopt);
    if (saved)
      ::setenv("LOCALAPPDATA", saved->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }

  std::string answer(const json& payload) const {
    const std::string text = payload.dump();
    return envelope(text, maker.sign(text));
  }
  std::filesystem::path file() const { return core::appdata::app_dir() / sv::RECORD_FILE; }
};

TEST_F(SignedRecord, SignedAnswerBecomesTheRecord) {
  EXPECT_EQ(sv::current(), std::nullopt);
  const json payload = {{"issued", 1000},
                        {"notices", {{{"id", "n1"}, {"text", "Closed on Friday"}}}},
                        {"notice", {{"id", "old"}, {"text", "x"}}},
                        {"latest", "1.3.0"},
                        {"download", "https://quorvel.example/Quorvel-1.3.0.exe"},
                        {"sha256", std::string(64, 'A')}};
  ASSERT_TRUE(sv::accept(answer(payload)));
  auto record = sv::current();
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, sv::record_of(payload));
  EXPECT_EQ(record->notices,
            (std::vector<Notice>{{"n1", "Message from Quorvel", "Closed on Friday", ""}}));
  EXPECT_EQ(record->notice, (Notice{"old", "Message from Quorvel", "x", ""}));
  EXPECT_EQ(record->sha256, std::string(64, 'A'));  // as sent
  EXPECT_EQ(record->issued, 1000);
  EXPECT_TRUE(sv::update_available(record));
  // The answer is kept as it came.
  std::ifstream f(file(), std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, answer(payload));
}

TEST_F(SignedRecord, UnsignedOrBadlySignedAnswersAreRefused) {
  const std::string text =
      json{{"latest", "9.9"}, {"download", "https://evil.example/x.exe"}}.dump();
  Signer stranger;
  std::string flipped = maker.sign(text);
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const std::vector<std::string> refused = {
      envelope(text, stranger.sign(text)),
      envelope(text, flipped),
      envelope(text + " ", maker.sign(text)),
      json{{"payload", b64(text)}}.dump(),
      json{{"payload", b64(text)}, {"signature", 5}}.dump(),
      json{{"payload", b64(text) + "!"}, {"signature", b64(maker.sign(text))}}.dump(),
      json{{"payload", b64(text)}, {"signature", b64(maker.sign(text)) + "="}}.dump(),
      text,
      "not json",
      "",
  };
  for (const auto& a : refused) {
    EXPECT_FALSE(sv::accept(a)) << a.substr(0, 80);
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  // A signed payload that is not an object is refused as well.
  EXPECT_FALSE(sv::accept(envelope("[1]", maker.sign("[1]"))));
  EXPECT_EQ(sv::current(), std::nullopt);
  EXPECT_EQ(capture->count("core.server", "a server answer was refused"), 11);
}

TEST_F(SignedRecord, EditedFileIsNotTheRecord) {
  ASSERT_TRUE(sv::accept(answer({{"latest", "1.3"}, {"download", "https://q.example/a.exe"}})));
  ASSERT_TRUE(sv::current());
  // Someone with access to the folder swaps the address in the kept answer.
  std::string other = json{{"latest", "1.3"}, {"download", "https://evil.example/a.exe"}}.dump();
  std::ifstream in(file(), std::ios::binary);
  json kept = json::parse(in);
  in.close();
  kept["payload"] = b64(other);
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << kept.dump();
  EXPECT_EQ(sv::current(), std::nullopt);
  EXPECT_EQ(capture->count("core.server", "the kept server answer was not used"), 1);
}

TEST_F(SignedRecord, OnlyForward) {
  const json withdrawn = {
      {"issued", 2000}, {"latest", "1.3"}, {"download", "https://q.example/bad.exe"}};
  const json newer = {
      {"issued", 3000}, {"latest", "1.2.7"}, {"download", "https://q.example/a.exe"}};
  ASSERT_TRUE(sv::accept(answer(withdrawn)));
  ASSERT_TRUE(sv::accept(answer(newer)));
  // Replaying the older signed answer cannot bring the withdrawn offer back.
  EXPECT_FALSE(sv::accept(answer(withdrawn)));
  EXPECT_FALSE(sv::accept(answer({{"latest", "1.3"}})));  // no issue time at all
  EXPECT_EQ(sv::current()->issued, 3000);
  EXPECT_EQ(sv::update_available(sv::current()), std::nullopt);
  // The same answer again, or a newer one, is taken.
  EXPECT_TRUE(sv::accept(answer(newer)));
  EXPECT_TRUE(sv::accept(answer({{"issued", 3001}})));
  EXPECT_EQ(sv::current()->issued, 3001);
}

TEST_F(SignedRecord, BuiltInKeyIsAPlaceholderThatVerifiesNothing) {
  sv::detail::set_maker_key(std::nullopt);
  const std::string key(sv::MAKER_KEY.begin(), sv::MAKER_KEY.end());
  // Not even the signature that the neutral element would accept for y = p reduced.
  std::string r(32, '\0');
  r[0] = 1;
  EXPECT_FALSE(core::ed25519::verify(key, "x", r + std::string(32, '\0')));
  EXPECT_FALSE(sv::accept(answer({{"issued", 1}})));
}

TEST(Base64, OnlyStrictPaddedText) {
  // (text, bytes)
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"YQ", std::nullopt},
      {"YR==", std::nullopt},  // bits under the padding
      {"Y===", std::nullopt},
      {"YQ==YWJj", std::nullopt},
      {"YW Jj", std::nullopt},
      {"YW-j", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sv::detail::base64(text), want) << text;
}

// ------------------------------------------------------------------------ the daily exchange

class Check : public SignedRecord {
 protected:
  testsupport::TestCa ca;
  testsupport::HttpsServer server{ca};
  std::string seen;
  std::function<void(httplib::Response&)> reply;
  void SetUp() override {
    SignedRecord::SetUp();
    core::trust::detail::set_bundle_path(ca.write_pem(tmp.path() / "ca.pem").string());
    core::trust::detail::reset();
    server.routes().Post("/check", [this](const httplib::Request& req, httplib::Response& res) {
      seen = req.body;
      reply(res);
    });
    server.start();
    ::setenv("VESSANTO_LICENSE_URL", server.url("").c_str(), 1);
    sv::detail::set_machine_id([] { return std::string("machine-1"); });
    std::filesystem::create_directories(core::appdata::app_dir());
    std::ofstream(core::usage::default_path()) << R"({"2020-01-01": {"app_open": 2}, ")" + today() + R"(": {"app_open": 1}})";
  }
  void TearDown() override {
    server.stop();
    ::unsetenv("VESSANTO_LICENSE_URL");
    sv::detail::set_machine_id({});
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
    SignedRecord::TearDown();
  }
  static std::string today() { return core::usage::detail::day_text(core::usage::detail::local_today()); }
};

TEST_F(Check, AnAcceptedAnswerBecomesTheRecordAndTheDaysAreForgotten) {
  reply = [this](httplib::Response& res) {
    res.set_content(answer({{"issued", 2000}, {"latest", "9.9.9"}}), "application/json");
  };
  EXPECT_FALSE(sv::holds_record());
  EXPECT_TRUE(sv::check());
  EXPECT_TRUE(sv::holds_record());
  auto body = json::parse(seen);
  EXPECT_EQ(body["machine"], "machine-1");
  EXPECT_EQ(body["version"], "1.2.7");
  EXPECT_EQ(body["usage"]["2020-01-01"]["app_open"], 2);
  EXPECT_TRUE(body["device"].contains("mac"));
  EXPECT_EQ(seen.rfind(R"({"machine": "machine-1", "version": "1.2.7", "usage": {)", 0), 0u);
  auto left = core::usage::report();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, today());
}

TEST_F(Check, ARefusedOrFailedAnswerKeepsEveryDay) {
  reply = [](httplib::Response& res) { res.set_content(R"({"payload": "", "signature": ""})", "application/json"); };
  EXPECT_FALSE(sv::check());
  EXPECT_EQ(core::usage::report().size(), 2u);
  reply = [](httplib::Response& res) { res.status = 500; };
  EXPECT_THROW(sv::check(), core::https::HttpError);
  EXPECT_EQ(core::usage::report().size(), 2u);
  EXPECT_FALSE(sv::holds_record());
}

// ------------------------------------------------------------------------ posts

namespace fs = std::filesystem;
using core::server::_post;
using PostJson = nlohmann::ordered_json;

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
  EXPECT_THROW(_post("/report", PostJson::object(), std::string("http://example.org"), 5),
               core::errors::ValueError);
}

TEST_F(Post, SendsAsciiJsonWithItsTwoHeaders) {
  Env e("VESSANTO_LICENSE_URL", base() + "//");
  PostJson body = PostJson::object();
  body["text"] = "caf\u00e9";
  body["a"] = 1;
  PostJson reply = _post("/feedback", body, std::nullopt, 15);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(seen.body, R"({"text": "caf\u00e9", "a": 1})");
  for (unsigned char c : seen.body) EXPECT_LT(c, 128);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Quorvel");
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_EQ(seen.path, "/feedback");
}

TEST_F(Post, ReplyShapesAndFailures) {
  EXPECT_EQ(_post("/array", PostJson::object(), base(), 15), PostJson::array());
  EXPECT_TRUE(_post("/null", PostJson::object(), base(), 15).is_null());
  try {
    _post("/oops", PostJson::object(), base(), 15);
    ADD_FAILURE() << "a 500 was taken";
  } catch (const core::https::HttpError& e) {
    EXPECT_EQ(e.status(), 500);
  }
  EXPECT_THROW(_post("/html", PostJson::object(), base(), 15), core::errors::ValueError);
  EXPECT_THROW(_post("/moved", PostJson::object(), base(), 15), core::https::HttpError);
  EXPECT_THROW(_post("/huge", PostJson::object(), base(), 15), core::errors::NetworkError);
  EXPECT_THROW(_post("/feedback", PostJson(std::string("\xff")), base(), 15), core::errors::ValueError);
}

TEST_F(Post, AStalledServerTimesOut) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(_post("/stall", PostJson::object(), base(), 1), core::errors::NetworkError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(Post, AnUntrustedServerIsRefused) {
  testsupport::TestCa other("Someone Else");
  core::trust::detail::set_bundle_path(other.write_pem(tmp / "other.pem").string());
  core::trust::detail::reset();
  EXPECT_THROW(_post("/feedback", PostJson::object(), base(), 15), core::errors::NetworkError);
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
