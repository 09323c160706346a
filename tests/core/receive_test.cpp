// The phone link's registry, addresses, cleaners, photo writing, page and firewall judgement.

#include "core/receive.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/codecs.h"
#include "core/config.h"
#include "core/http_head.h"
#include "support/log_capture.h"
#include "support/png_bytes.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace rc = core::receive;

namespace {

std::string hex_of(const unsigned char* d, std::size_t n) {
  static const char* x = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += {x[d[i] >> 4], x[d[i] & 15]};
  return s;
}

std::string sha_hex(const std::string& s) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return hex_of(d, 32);
}

std::string hmac(const std::string& key, const std::string& msg) {
  unsigned char d[64];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), d, &n);
  return hex_of(d, n);
}

bool is_token(const std::string& t) { return std::regex_match(t, std::regex("[0-9a-f]{32}")); }

std::vector<std::uint8_t> file_bytes(const std::string& asset) {
  return core::codecs::read_file(testsupport::asset(asset));
}

}  // namespace

// ----------------------------------------------------------------------------------- tokens

TEST(Tokens, AreFreshLowerHexOf16RandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = rc::new_token();
    EXPECT_TRUE(is_token(t)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Tokens, PairingAddressesJoinHostPortAndToken) {
  std::string t = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(rc::pair_uri("192.168.1.20", 8765, t), "vessanto://192.168.1.20:8765?t=" + t);
  EXPECT_EQ(rc::web_uri("192.168.1.20", 8765, t), "http://192.168.1.20:8765/w?t=" + t);
}

// --------------------------------------------------------------------------------- registry

TEST(Registry, RecognisesOnlyPairedTokens) {
  rc::Registry reg("e" + std::string(31, '0'), {{"aaaa", "Ann"}, {"bbbb", "Bo"}});
  EXPECT_EQ(reg.name_for("aaaa"), "Ann");
  EXPECT_EQ(reg.name_for("bbbb"), "Bo");
  EXPECT_EQ(reg.name_for(std::nullopt), std::nullopt);
  EXPECT_EQ(reg.name_for(""), std::nullopt);
  EXPECT_EQ(reg.name_for("aaa"), std::nullopt);
  EXPECT_EQ(reg.name_for("aaaa\xc3\xa9"), std::nullopt);  // non-ASCII: no match, no failure
  EXPECT_EQ(reg.name_for(reg.enroll()), std::nullopt);    // the enrollment code is no phone
}

TEST(Registry, StoredEnrollmentCodeDoesNotPairButTheOneTimeCodeDoesOnce) {
  std::string enroll = rc::new_token();
  std::vector<rc::DeviceTable> changes;
  rc::Registry reg(
      enroll, {}, [&](const rc::DeviceTable& t) { changes.push_back(t); }, false);
  EXPECT_FALSE(reg.pairing());
  EXPECT_FALSE(reg.is_enroll(enroll));
  std::string code = reg.open_pairing();
  EXPECT_TRUE(is_token(code));
  EXPECT_NE(code, enroll);
  EXPECT_TRUE(reg.pairing());
  EXPECT_TRUE(reg.is_enroll(code));
  EXPECT_FALSE(reg.is_enroll(enroll));
  auto token = reg.enroll_device("");
  ASSERT_TRUE(token);
  EXPECT_FALSE(reg.is_enroll(*token));  // a phone's token pairs nothing
  EXPECT_FALSE(reg.pairing());          // used up by one pairing
  EXPECT_TRUE(reg.is_enroll(code));     // still recognised, so the sender hears "closed"
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].back(), std::pair(*token, std::string("a phone")));
  std::string next = reg.open_pairing();
  EXPECT_NE(next, code);
  EXPECT_FALSE(reg.is_enroll(code));
  reg.close_pairing();
  EXPECT_FALSE(reg.pairing());
}

TEST(Registry, OneCodeIsClaimedOnceAmongRacingPhones) {
  rc::Registry reg(rc::new_token(), {}, {}, false);
  reg.open_pairing();
  std::atomic<int> won{0};
  std::vector<std::thread> phones;
  for (int i = 0; i < 16; ++i)
    phones.emplace_back([&] {
      if (reg.claim_pairing()) ++won;
    });
  for (auto& t : phones) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_FALSE(reg.pairing());
}

TEST(Registry, PairingCodeExpiresAfterTenMinutes) {
  double now = 1000;
  rc::Registry reg(rc::new_token(), {}, {}, false);
  reg.clock = [&] { return now; };
  reg.open_pairing();
  now += 599;
  EXPECT_TRUE(reg.pairing());
  now += 2;
  EXPECT_FALSE(reg.pairing());
}

TEST(Registry, RefusesPastFiftyPhones) {
  rc::Registry reg(rc::new_token());
  for (std::size_t i = 0; i < rc::MAX_PHONES; ++i) ASSERT_TRUE(reg.enroll_device("p"));
  EXPECT_FALSE(reg.enroll_device("one too many"));
  EXPECT_EQ(reg.devices().size(), rc::MAX_PHONES);
}

TEST(Registry, StatusListsFreshestFirstAndNeverSeenLast) {
  double now = 100;
  rc::Registry reg("e", {{"t1", "One"}, {"t2", "Two"}, {"t3", "Three"}, {"t4", "Four"}});
  reg.clock = [&] { return now; };
  EXPECT_TRUE(rc::Registry("e").status().empty());
  reg.name_for("t3");
  now = 105;
  reg.name_for("t1");
  now = 107;
  auto rows = reg.status();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "One");
  EXPECT_DOUBLE_EQ(*rows[0].age, 2);
  EXPECT_EQ(rows[1].name, "Three");
  EXPECT_DOUBLE_EQ(*rows[1].age, 7);
  EXPECT_EQ(rows[2], (rc::StatusRow{"Two", "t2", std::nullopt}));
  EXPECT_EQ(rows[3], (rc::StatusRow{"Four", "t4", std::nullopt}));
}

TEST(Registry, ProofIsTheHmacOfTheMessageKeyedByTheTokenAndStampsNothing) {
  std::string token = rc::new_token();
  rc::Registry reg("e", {{token, "Ann"}});
  std::string id = sha_hex(token);
  auto p = reg.proof(id, "0123456789abcdef|192.168.1.20");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, hmac(token, "0123456789abcdef|192.168.1.20"));
  EXPECT_EQ(reg.proof(id, "0123456789abcdef|192.168.1.20"), p);
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(reg.proof(upper, "m"), std::nullopt);
  EXPECT_EQ(reg.proof(sha_hex("other"), "m"), std::nullopt);
  EXPECT_EQ(reg.status()[0].age, std::nullopt);
}

TEST(Registry, RevokeAndRenameChangeOneRowAndTellTheCallbackOnce) {
  std::vector<rc::DeviceTable> changes;
  rc::Registry reg("e", {{"t1", "One"}, {"t2", "Two"}},
                   [&](const rc::DeviceTable& t) { changes.push_back(t); });
  EXPECT_FALSE(reg.rename("nope", "X"));
  EXPECT_FALSE(reg.revoke("nope"));
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(reg.rename("t1", "Uno"));
  EXPECT_EQ(changes.back(), (rc::DeviceTable{{"t1", "Uno"}, {"t2", "Two"}}));
  EXPECT_TRUE(reg.revoke("t1"));
  EXPECT_EQ(changes.back(), (rc::DeviceTable{{"t2", "Two"}}));
  EXPECT_EQ(reg.name_for("t1"), std::nullopt);
  EXPECT_EQ(reg.name_for("t2"), "Two");
  EXPECT_FALSE(reg.revoke("t1"));
  EXPECT_EQ(changes.size(), 2u);
}

TEST(Registry, AFailingChangeCallbackIsLoggedAndTheChangeStands) {
  testsupport::ScopedLogCapture cap("core.receive");
  rc::Registry reg("e", {}, [](const rc::DeviceTable&) { throw std::runtime_error("disk full"); });
  auto t = reg.enroll_device("Ann");
  ASSERT_TRUE(t);
  EXPECT_EQ(reg.name_for(*t), "Ann");
  EXPECT_EQ(cap->count("core.receive", "saving the list of paired phones failed"), 1);
}

TEST(Registry, KeepsItsOwnCopyOfTheTable) {
  rc::DeviceTable given{{"t1", "One"}};
  rc::Registry reg("e", given);
  given[0].second = "Changed";
  auto copy = reg.devices();
  copy.clear();
  EXPECT_EQ(reg.devices(), (rc::DeviceTable{{"t1", "One"}}));
}

// --------------------------------------------------------------------------------- cleaners

TEST(SafeName, KeepsAPlainShortNameForDisplay) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  std::vector<Case> cases{
      {std::nullopt, "photo.jpg"},
      {"", "photo.jpg"},
      {"IMG_2043.jpg", "IMG_2043.jpg"},
      {"C:\\Users\\ann\\DCIM\\IMG_2043.jpg", "IMG_2043.jpg"},
      {"C:IMG_2043.jpg", "IMG_2043.jpg"},
      {"../../etc/passwd", "passwd"},
      {"<script>x.jpg", "scriptx.jpg"},
      {"(Ann's) photo-1.jpg", "Anns photo-1.jpg"},
      {"\xe0\xa6\x9b\xe0\xa6\xac\xe0\xa6\xbf", "photo.jpg"},  // Bangla only
      {". . ..", "photo.jpg"},
      {std::string(70, 'a'), std::string(60, 'a')},
      {std::string(59, 'a') + " .b", std::string(59, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(rc::safe_name(c.in), c.out) << c.in.value_or("<none>");
}

TEST(SafeLabel, KeepsPrintableTextOfAnyScriptWithoutMarkup) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  std::vector<Case> cases{
      {std::nullopt, "a phone"},
      {"   ", "a phone"},
      {"  Ann's   phone ", "Ann's phone"},
      {"<b>Ann</b>", "bAnn/b"},
      {"Ann\tB\xe2\x80\x8bo", "AnnBo"},  // tab and zero-width space dropped
      {"R&D \"lab\"", "RD lab"},
      {"\xe0\xa6\xb0\xe0\xa6\xbe\xe0\xa6\xb9\xe0\xa7\x81\xe0\xa6\xb2",
       "\xe0\xa6\xb0\xe0\xa6\xbe\xe0\xa6\xb9\xe0\xa7\x81\xe0\xa6\xb2"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + " y", std::string(39, 'x') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(rc::safe_label(c.in), c.out) << c.in.value_or("<none>");
}

TEST(ShopName, IsSingleSpacedAndCutTo60) {
  rc::set_shop_name(std::nullopt);
  EXPECT_EQ(rc::shop_name(), "");
  rc::set_shop_name("  Photo \n\n Corner  ");
  EXPECT_EQ(rc::shop_name(), "Photo Corner");
  rc::set_shop_name(std::string(80, 'S'));
  EXPECT_EQ(rc::shop_name(), std::string(60, 'S'));
  rc::set_shop_name("");
}

TEST(LanIp, GivesADottedAddress) {
  auto ip = rc::lan_ip();
  EXPECT_TRUE(std::regex_match(ip, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << ip;
}

TEST(InboxDir, IsBesideTheModelsFolderAndCreated) {
  testsupport::TempDir home;
  setenv("LOCALAPPDATA", home.path().c_str(), 1);
  auto dir = rc::inbox_dir();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(dir.filename(), "inbox");
  EXPECT_EQ(dir.parent_path().filename(), "Quorvel");
}

// ----------------------------------------------------------------------------------- photos

TEST(SavePhoto, NamesByTimeWithACounterAndTheRealFormat) {
  testsupport::TempDir dir;
  auto jpg = file_bytes("grace_hopper.jpg");
  auto png = file_bytes("astronaut.png");
  std::vector<std::filesystem::path> jpgs;
  // Within one second (retry the rare case where the clock ticks over in between).
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(e);
    jpgs = {rc::save_photo(jpg, dir.path()), rc::save_photo(jpg, dir.path()),
            rc::save_photo(jpg, dir.path())};
    if (jpgs[0].stem().string() + "-2" == jpgs[2].stem().string()) break;
  }
  auto p = rc::save_photo(png, dir.path());
  std::string stem = jpgs[0].stem().string();
  EXPECT_TRUE(std::regex_match(stem, std::regex(R"(phone-\d{8}-\d{6})"))) << stem;
  EXPECT_EQ(jpgs[0].extension(), ".jpg");
  EXPECT_EQ(jpgs[1].filename(), stem + "-1.jpg");
  EXPECT_EQ(jpgs[2].filename(), stem + "-2.jpg");
  EXPECT_EQ(p.extension(), ".png");
  EXPECT_EQ(core::codecs::read_file(jpgs[1]), jpg);
}

TEST(SavePhoto, ExtensionFollowsTheFormat) {
  testsupport::TempDir dir;
  cv::Mat img(8, 8, CV_8UC3, cv::Scalar(10, 200, 30));
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string ext;
  };
  std::vector<Case> cases{{core::codecs::encode_tiff(img, {}), ".tif"},
                          {core::codecs::encode_webp(img, {}), ".webp"},
                          {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, ".jpg"}};
  for (const auto& c : cases) EXPECT_EQ(rc::save_photo(c.bytes, dir.path()).extension(), c.ext);
}

TEST(SavePhoto, AMissingFolderFailsAndNoFolderMeansTheInbox) {
  testsupport::TempDir home;
  setenv("LOCALAPPDATA", home.path().c_str(), 1);
  auto jpg = file_bytes("grace_hopper.jpg");
  EXPECT_THROW(rc::save_photo(jpg, home / "gone"), core::errors::OSError);
  auto p = rc::save_photo(jpg);
  EXPECT_EQ(p.parent_path(), rc::inbox_dir());
}

TEST(SavePhoto, AWriteThatFailsPartWayLeavesNoFile) {
  // A file-size limit below the photo's size makes the write fail after its first bytes.
  testsupport::TempDir dir;
  auto jpg = file_bytes("grace_hopper.jpg");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small{4096, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(rc::save_photo(jpg, dir.path()), core::errors::OSError);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SavePhoto, APlantedLinkCountsAsTaken) {
  testsupport::TempDir dir;
  testsupport::TempDir elsewhere;
  auto jpg = file_bytes("grace_hopper.jpg");
  auto first = rc::save_photo(jpg, dir.path());
  std::filesystem::remove(first);
  std::filesystem::create_symlink(elsewhere / "target.jpg", first);
  auto second = rc::save_photo(jpg, dir.path());
  EXPECT_NE(second, first);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "target.jpg"));
}

// ------------------------------------------------------------------------------------- page

TEST(Page, CutsOrKeepsTheAppLine) {
  auto off = rc::page(false, "Shop");
  EXPECT_EQ(off.find("<!--app-->"), std::string::npos);
  EXPECT_EQ(off.find("<!--/app-->"), std::string::npos);
  EXPECT_EQ(off.find("backup for a phone"), std::string::npos);
  auto on = rc::page(true, "Shop");
  EXPECT_EQ(on.find("<!--app-->"), std::string::npos);
  EXPECT_NE(on.find("backup for a phone"), std::string::npos);
  EXPECT_EQ(rc::page(std::nullopt, "Shop"), core::config::PHONE_APP_LIVE ? on : off);
}

TEST(Page, EscapesTheShopNameOnceAndSaysThisShopWhenEmpty) {
  EXPECT_NE(rc::page(false, "").find("<b>This shop</b>"), std::string::npos);
  rc::set_shop_name("");
  EXPECT_NE(rc::page(false).find("<b>This shop</b>"), std::string::npos);
  auto p = rc::page(false, "A&B <x> \"q\" 'y'");
  EXPECT_NE(p.find("<b>A&amp;B &lt;x&gt; &quot;q&quot; &#x27;y&#x27;</b>"), std::string::npos);
  EXPECT_NE(rc::page(false, "SHOPNAME shop").find("<b>SHOPNAME shop</b>"), std::string::npos);
  rc::set_shop_name(std::string(50, 'a') + "\n\n  " + std::string(50, 'b'));
  EXPECT_NE(rc::page(false).find("<b>" + std::string(50, 'a') + " " + std::string(9, 'b') + "</b>"),
            std::string::npos);
  rc::set_shop_name("");
}

TEST(Page, HoldsOnePlaceholderAndBothMarkersAndFetchesNothing) {
  const auto& t = rc::PAGE;
  auto count = [&](const std::string& s) {
    int n = 0;
    for (auto p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("SHOPNAME"), 1);
  EXPECT_EQ(count("<!--app-->"), 1);
  EXPECT_EQ(count("<!--/app-->"), 1);
  EXPECT_EQ(count("http://"), 0);
  EXPECT_EQ(count("https://"), 0);
  EXPECT_EQ(count("src=\""), 0);
}

// --------------------------------------------------------------------------------- firewall

TEST(JudgeFirewall, WellFormedLines) {
  struct Case {
    std::string line;
    bool installed;
    const std::string* want;
  };
  const std::string none;
  std::vector<Case> cases{
      {"Public|1|1|3", true, &rc::BLOCKED},
      {"Private,Public|2|1|3", true, &rc::BLOCKED},
      {"Private,Public|2|0|3", false, &rc::BLOCKED},
      {"Public|0|1|3", true, &none},
      {"Private|1|1|3", true, &none},
      {"Private|1|0|3", true, &rc::NOT_ALLOWED},
      {"Private|0|0|3", true, &rc::NOT_ALLOWED},
      {"Private|0|0|3", false, &none},
      {"Public|0|0|3", true, &rc::NOT_ALLOWED},
      {"Public|0|0|3", false, &none},
      {"Public|0|0|0", true, &none},
      {"|0|0|2", true, &rc::NOT_ALLOWED},
      {"public|1|0|3", true, &rc::NOT_ALLOWED},
      {"|||", true, &none},
      {"  Public | 1 | 0 | 3 \n", true, &rc::BLOCKED},
      {"Public||0|3", true, &rc::NOT_ALLOWED},
      {"Public|9|1|0|3", true, &rc::BLOCKED},
      {"", true, &none},
      {"Public|1|0", true, &none},
      {"Public|many|0|3", true, &none},
      {"no bars at all", true, &none},
      {"\n\nPublic|1|0|3\n\n", true, &rc::BLOCKED},
  };
  for (const auto& c : cases) EXPECT_EQ(rc::judge_firewall(c.line, c.installed), *c.want) << c.line;
}

TEST(JudgeFirewall, MessagesAreWordedAsShown) {
  EXPECT_EQ(rc::BLOCKED.find("\n\nFix it: click Allow"), rc::BLOCKED.find('\n'));
  EXPECT_NE(rc::NOT_ALLOWED.find("\n1.  Click Allow the phone to connect below"),
            std::string::npos);
  EXPECT_NE(rc::NOT_ALLOWED.find("\xe2\x80\x9cLet phones on this Wi-Fi send photos\xe2\x80\x9d"),
            std::string::npos);
  int lines = 1;
  for (char c : rc::NOT_ALLOWED) lines += c == '\n';
  EXPECT_EQ(lines, 7);
}

namespace {

// A stand-in "powershell" on PATH for the duration of a test.
class FakePowershell {
 public:
  explicit FakePowershell(const std::string& body) : old_(getenv("PATH") ? getenv("PATH") : "") {
    auto path = dir_ / "powershell";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    setenv("PATH", (dir_.path().string() + ":" + old_).c_str(), 1);
  }
  ~FakePowershell() { setenv("PATH", old_.c_str(), 1); }
  std::filesystem::path file(const std::string& n) const { return dir_ / n; }

 private:
  testsupport::TempDir dir_;
  std::string old_;
};

}  // namespace

TEST(BlockedReason, JudgesTheQuerysAnswerAndPassesThePathOutsideTheScript) {
  FakePowershell ps(
      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"; printf '%s' \"$QUORVEL_EXE\" > "
      "\"$(dirname \"$0\")/exe\"; printf '\\n Public|1|0|3 \\n'");
  EXPECT_EQ(rc::blocked_reason(), rc::BLOCKED);
  std::ifstream args(ps.file("args"));
  std::string a1, a2, a3;
  std::getline(args, a1);
  std::getline(args, a2);
  std::getline(args, a3);
  EXPECT_EQ(a1, "-NoProfile");
  EXPECT_EQ(a2, "-NonInteractive");
  EXPECT_EQ(a3, "-Command");
  std::string exe((std::istreambuf_iterator<char>(std::ifstream(ps.file("exe")).rdbuf())), {});
  EXPECT_EQ(exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(rc::FIREWALL_SCRIPT.find(exe), std::string::npos);
  EXPECT_NE(rc::FIREWALL_SCRIPT.find("$env:QUORVEL_EXE"), std::string::npos);
}

TEST(BlockedReason, MissingPowershellIsAWarningAndNoMessage) {
  testsupport::ScopedLogCapture cap("core.receive");
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  testsupport::TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(rc::blocked_reason(), "");
  setenv("PATH", old.c_str(), 1);
  auto warnings = cap->messages("core.receive", core::log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "the firewall check could not run PowerShell (FileNotFoundError); skipped");
}

TEST(BlockedReason, AQueryThatHangsIsStoppedAtTheLimit) {
  testsupport::ScopedLogCapture cap("core.receive");
  FakePowershell ps("sleep 30");
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(rc::blocked_reason(true, 0.5), "");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  auto warnings = cap->messages("core.receive", core::log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "the firewall check took too long; skipped");
}

TEST(BlockedReason, GarbledAnswerGivesNothingQuietly) {
  testsupport::ScopedLogCapture cap("core.receive");
  FakePowershell ps("echo 'Get-NetConnectionProfile : not recognised'; exit 1");
  EXPECT_EQ(rc::blocked_reason(), "");
  EXPECT_TRUE(cap->records("core.receive").empty());
}

// --------------------------------------------------------------------------------- the head

TEST(HttpHead, ReadsRequestLineAndFieldsWithinBounds) {
  using core::http_head::Problem;
  struct Case {
    std::string text;
    Problem want;
  };
  std::vector<Case> cases{
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", Problem::none},
      {"\r\nGET / HTTP/1.0\nHost: x\n\n", Problem::none},
      {"GET / HTTP/1.1\r\nHost: x\r\n", Problem::incomplete},
      {"GET /\r\n\r\n", Problem::bad_request},
      {"GET / HTTP/2.0\r\n\r\n", Problem::bad_version},
      {"GET / FTP/1.1\r\n\r\n", Problem::bad_request},
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", Problem::bad_request},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", Problem::bad_request},
      {"GET / HTTP/1.1\r\nBad name: x\r\n\r\n", Problem::bad_request},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", Problem::line_too_long},
      {"GET /" + std::string(9000, 'a'), Problem::line_too_long},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", Problem::head_too_large},
  };
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  cases.push_back({many + "\r\n", Problem::head_too_large});
  std::string big = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 3; ++i)
    big += "X-" + std::to_string(i) + ": " + std::string(6000, 'v') + "\r\n";
  cases.push_back({big, Problem::head_too_large});
  for (const auto& c : cases)
    EXPECT_EQ(core::http_head::parse(c.text).problem, c.want) << c.text.substr(0, 60);
}

TEST(HttpHead, FieldsMatchWithoutCaseAndValuesAreLatin1) {
  auto p = core::http_head::parse(
      "POST /photo?x HTTP/1.1\r\nx-token:  abc \r\nX-Device: Caf\xe9\r\nConnection: keep-alive, "
      "Close\r\n\r\nBODY");
  ASSERT_EQ(p.problem, core::http_head::Problem::none);
  EXPECT_EQ(p.consumed, std::string_view("POST /photo?x HTTP/1.1\r\nx-token:  abc \r\nX-Device: "
                                         "Caf\xe9\r\nConnection: keep-alive, Close\r\n\r\n")
                            .size());
  EXPECT_EQ(*p.head.find("X-TOKEN"), "abc");
  EXPECT_EQ(p.head.text("x-device"), "Caf\xc3\xa9");
  EXPECT_TRUE(p.head.has_token("connection", "close"));
  EXPECT_EQ(p.head.target, "/photo?x");
}

TEST(HttpHead, DeclaredLengthRule) {
  struct Case {
    std::string fields;
    std::optional<std::int64_t> want;
  };
  std::vector<Case> cases{
      {"Content-Length: 12\r\n", 12},
      {"Content-Length:  +12 \r\n", 12},
      {"Content-Length: -5\r\n", -5},
      {"Content-Length: abc\r\n", std::nullopt},
      {"", std::nullopt},
      {"Content-Length: 99999999999999999999999\r\n", INT64_MAX},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 5},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = core::http_head::parse("POST / HTTP/1.1\r\n" + c.fields + "\r\n");
    EXPECT_EQ(core::http_head::declared_length(p.head), c.want) << c.fields;
  }
}

TEST(Route, KeepsThePathBeforeTheQueryWithoutTrailingSlashes) {
  std::vector<std::pair<std::string, std::string>> cases{
      {"/photo/", "/photo"}, {"/photo?x=1", "/photo"}, {"", "/"},      {"///", "/"},
      {"/Photo", "/Photo"},  {"//photo", "//photo"},   {"/?t=1", "/"}, {"/w#x", "/w#x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(rc::route(in), out) << in;
}
