#include "core/update.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/appdata.h"
#include "core/https.h"
#include "core/trust.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/server.h"
#include "support/tempdir.h"

namespace up = core::update;
namespace fs = std::filesystem;
using testsupport::http_response;
using testsupport::RawRequest;
using testsupport::RawResponse;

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

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(::toupper(c));
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// An installer's bytes: a little over two blocks, not all alike.
std::string installer_bytes() {
  std::string out(2 * 1048576 + 12345, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 2654435761u) >> 13);
  return out;
}

}  // namespace

class UpdateTest : public ::testing::Test {
 protected:
  static inline testsupport::TestCa* ca = nullptr;
  testsupport::TempDir tmp{"update_test"};
  std::optional<std::string> saved_localappdata;
  std::unique_ptr<testsupport::RawHttpsServer> server;
  std::function<RawResponse(const RawRequest&)> respond;
  testsupport::ScopedLogCapture capture{"core.update"};
  const std::string body = installer_bytes();
  const std::string sha = sha256_hex(body);

  static void SetUpTestSuite() { ca = new testsupport::TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }

  void SetUp() override {
    if (const char* v = std::getenv("LOCALAPPDATA")) saved_localappdata = v;
    ::setenv("LOCALAPPDATA", (tmp.path() / "local").c_str(), 1);
    core::trust::detail::set_bundle_path(ca->write_pem(tmp.path() / "cacert.pem").string());
    core::trust::detail::reset();
    respond = [this](const RawRequest&) { return RawResponse{http_response(200, body)}; };
    server = std::make_unique<testsupport::RawHttpsServer>(
        *ca, [this](const RawRequest& r) { return respond(r); });
    server->start();
  }

  void TearDown() override {
    server->stop();
    up::detail::set_max_bytes(std::nullopt);
    up::detail::set_starter({});
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
    if (saved_localappdata)
      ::setenv("LOCALAPPDATA", saved_localappdata->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
  }

  fs::path updates() const { return core::appdata::app_dir() / "updates"; }
  fs::path target() const { return up::_target(sha); }
  fs::path part() const { return updates() / ("Quorvel-" + sha.substr(0, 12) + "-setup.part"); }
  std::string link() const { return server->url("/Quorvel-setup.exe"); }
  std::string shown() const { return core::https::loggable_address(link()); }
  std::vector<RawRequest> requests() const { return server->requests(); }
  std::vector<std::string> errors() const { return capture->errors("core.update"); }
  std::vector<std::string> warnings() const {
    return capture->messages("core.update", core::log::Level::WARNING);
  }
  // No log line names a folder.
  void expect_no_folders() const {
    for (const auto& r : capture->records("core.update")) {
      EXPECT_EQ(r.message.find(tmp.path().string()), std::string::npos) << r.message;
      EXPECT_EQ(r.exc_text.find(tmp.path().string()), std::string::npos) << r.exc_text;
    }
  }
};

// ================================================================================ download

TEST_F(UpdateTest, DownloadsAndChecksTheInstaller) {
  auto got = up::download(link(), sha);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, target());
  EXPECT_EQ(got->filename().string(), "Quorvel-" + sha.substr(0, 12) + "-setup.exe");
  EXPECT_EQ(got->parent_path(), updates());
  EXPECT_EQ(read_file(*got), body);
  EXPECT_EQ(names_in(updates()), std::vector<std::string>{got->filename().string()});
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].method, "GET");
  EXPECT_EQ(requests()[0].header("user-agent"), "Quorvel");
  EXPECT_EQ(capture->messages("core.update", core::log::Level::INFO),
            std::vector<std::string>{"update downloaded and checked: " + got->filename().string()});
  EXPECT_TRUE(errors().empty());
  expect_no_folders();
}

TEST_F(UpdateTest, UpperCaseHashIsTakenInLowerCase) {
  auto got = up::download(link(), upper(sha));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->filename().string(), "Quorvel-" + sha.substr(0, 12) + "-setup.exe");
  EXPECT_EQ(up::_target(upper(sha)), target());
}

TEST_F(UpdateTest, FolderKeepsOnlyTheInstaller) {
  fs::create_directories(updates());
  write_file(updates() / "Quorvel-0123456789ab-setup.exe", "older installer");
  write_file(updates() / "Quorvel-0123456789ab-setup.part", "left by a run that ended");
  write_file(updates() / "notes.txt", "foreign");
  ASSERT_TRUE(up::download(link(), sha));
  EXPECT_EQ(names_in(updates()), std::vector<std::string>{target().filename().string()});
}

TEST_F(UpdateTest, MatchingInstallerInPlaceIsNotFetchedAgain) {
  fs::create_directories(updates());
  write_file(target(), body);
  write_file(updates() / "Quorvel-0123456789ab-setup.part", "x");
  capture->clear();
  EXPECT_EQ(up::download(link(), sha), target());
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(capture->records("core.update").empty());
  EXPECT_EQ(names_in(updates()), std::vector<std::string>{target().filename().string()});
}

TEST_F(UpdateTest, BytesThatDoNotGiveTheHashAreDeleted) {
  std::string altered = body;
  altered[1000] = static_cast<char>(altered[1000] ^ 1);
  // (answer, what lies at the installer's name before)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {http_response(200, altered), ""},
      // Cut short without a length and closed cleanly: only the hash can tell.
      {http_response(200, body.substr(0, 1500000), {}, true), ""},
      {http_response(200, altered), "a damaged earlier download"},
  };
  for (const auto& [answer, before] : cases) {
    capture->clear();
    fs::remove_all(updates());
    if (!before.empty()) {
      fs::create_directories(updates());
      write_file(target(), before);
    }
    respond = [&](const RawRequest&) { return RawResponse{answer}; };
    EXPECT_EQ(up::download(link(), sha), std::nullopt);
    EXPECT_EQ(warnings(), std::vector<std::string>{"update download from " + shown() +
                                                   " did not match its hash; deleted"});
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(fs::exists(part()));
    if (before.empty())
      EXPECT_FALSE(fs::exists(target()));
    else
      EXPECT_EQ(read_file(target()), before);
  }
}

TEST_F(UpdateTest, FailedTransfersLeaveNothing) {
  const std::string whole = http_response(200, body);
  // (name, answer)
  const std::vector<std::pair<std::string, RawResponse>> cases = {
      {"not found", RawResponse{http_response(404, "no")}},
      {"server error", RawResponse{http_response(500, "oops")}},
      {"cut short", RawResponse{whole.substr(0, whole.size() - 5000)}},
      {"broken off", RawResponse{whole, whole.size() - 100000}},
      {"length not a number",
       RawResponse{"HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\nConnection: close\r\n\r\n" + body}},
  };
  for (const auto& [name, answer] : cases) {
    capture->clear();
    respond = [&](const RawRequest&) { return answer; };
    EXPECT_EQ(up::download(link(), sha), std::nullopt) << name;
    EXPECT_EQ(errors(), std::vector<std::string>{"update download from " + shown() + " failed"})
        << name;
    auto records = capture->records("core.update");
    ASSERT_FALSE(records.empty());
    EXPECT_FALSE(records.back().exc_text.empty()) << name;  // with its traceback
    EXPECT_FALSE(fs::exists(part())) << name;
    EXPECT_FALSE(fs::exists(target())) << name;
  }
  // Nobody listening.
  capture->clear();
  const std::string dead = "https://127.0.0.1:" + std::to_string(closed_port()) + "/setup.exe";
  EXPECT_EQ(up::download(dead, sha), std::nullopt);
  EXPECT_EQ(errors(), std::vector<std::string>{"update download from " + dead + " failed"});
  expect_no_folders();
}

TEST_F(UpdateTest, RedirectsAreFollowedOnlyToHttps) {
  respond = [&](const RawRequest& r) {
    if (r.target == "/Quorvel-setup.exe")
      return RawResponse{http_response(302, "", {{"Location", server->url("/cdn/setup.exe")}})};
    return RawResponse{http_response(200, body)};
  };
  EXPECT_EQ(up::download(link(), sha), target());
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[1].target, "/cdn/setup.exe");
  EXPECT_EQ(requests()[1].header("user-agent"), "Quorvel");

  fs::remove_all(updates());
  const std::string plain = "http://127.0.0.1:" + std::to_string(server->port()) + "/setup.exe";
  respond = [&](const RawRequest&) {
    return RawResponse{http_response(302, "", {{"Location", plain}})};
  };
  EXPECT_EQ(up::download(link(), sha), std::nullopt);
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(UpdateTest, OnlyHttpsLinksAndWholeDigestsAreTaken) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(server->port()) + "/setup.exe";
  // (link, hash)
  const std::vector<std::pair<std::string, std::string>> refused = {
      {plain, sha},
      {" " + link(), sha},
      {link(), sha.substr(0, 63)},
      {link(), sha + "0"},
      {link(), sha.substr(0, 63) + "g"},
      {link(), "../../../../../../tmp/" + sha.substr(0, 42)},
      {link(), ""},
  };
  for (const auto& [l, h] : refused) {
    capture->clear();
    EXPECT_EQ(up::download(l, h), std::nullopt) << l << " " << h;
    EXPECT_EQ(errors().size(), 1u) << l << " " << h;
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(UpdateTest, InstallersPastTheCapAreStopped) {
  // A length announced past 1 GiB is refused before a byte is written.
  respond = [&](const RawRequest&) {
    return RawResponse{
        "HTTP/1.1 200 OK\r\nContent-Length: 1073741825\r\nConnection: close\r\n\r\n" + body};
  };
  EXPECT_EQ(up::download(link(), sha), std::nullopt);
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_EQ(errors().size(), 1u);
  // A body without a length is stopped at the cap (made small here).
  up::detail::set_max_bytes(1048576);
  for (bool announced : {false, true}) {
    capture->clear();
    respond = [&](const RawRequest&) {
      return RawResponse{http_response(200, body, {}, !announced)};
    };
    EXPECT_EQ(up::download(link(), sha), std::nullopt);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(target()));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(capture->records("core.update").back().exc_text.find("1048576"), std::string::npos);
  }
}

TEST_F(UpdateTest, StallEndsAfterTheTimeOut) {
  respond = [&](const RawRequest&) {
    std::string whole = http_response(200, body);
    RawResponse r{whole, whole.size() - body.size() + 4096};
    r.hold = std::chrono::seconds(60);
    return r;
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(up::download(link(), sha, std::nullopt, 2), std::nullopt);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(errors(), std::vector<std::string>{"update download from " + shown() + " failed"});
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(UpdateTest, LogsShowNoQueryAndNoFolder) {
  const std::string secret = server->url("/Quorvel-setup.exe?token=s3cret&sig=abc");
  respond = [&](const RawRequest&) { return RawResponse{http_response(503, "")}; };
  EXPECT_EQ(up::download(secret, sha), std::nullopt);
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, "other")}; };
  EXPECT_EQ(up::download(secret, sha), std::nullopt);
  respond = [&](const RawRequest&) { return RawResponse{http_response(200, body)}; };
  EXPECT_TRUE(up::download(secret, sha));
  ASSERT_EQ(capture->records("core.update").size(), 3u);
  for (const auto& r : capture->records("core.update")) {
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
    EXPECT_EQ(r.exc_text.find("s3cret"), std::string::npos) << r.exc_text;
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{"update download from " + shown() +
                                                 " did not match its hash; deleted"});
  expect_no_folders();
}

TEST_F(UpdateTest, GivenFolderStandsInForTheUpdatesFolder) {
  const fs::path mine = tmp.path() / "elsewhere";
  auto got = up::download(link(), sha, mine);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->parent_path(), mine);
  EXPECT_FALSE(fs::exists(updates()));
  core::server::Record r;
  r.latest = "99.0";
  r.download = link();
  r.sha256 = sha;
  EXPECT_EQ(up::waiting(r, mine), got);
  EXPECT_EQ(up::waiting(r), std::nullopt);
}

// ================================================================================ waiting

TEST_F(UpdateTest, WaitingFindsOnlyTheCheckedInstallerOfANewerOffer) {
  core::server::Record offer;
  offer.latest = "99.0";
  offer.download = link();
  offer.sha256 = upper(sha);
  // Nothing downloaded yet: none, and the folder is not made.
  EXPECT_EQ(up::waiting(offer), std::nullopt);
  EXPECT_FALSE(fs::exists(updates()));
  ASSERT_TRUE(up::download(link(), sha));
  EXPECT_EQ(up::waiting(offer), target());

  auto with = [&](nlohmann::json latest, nlohmann::json digest) {
    core::server::Record r = offer;
    r.latest = std::move(latest);
    r.sha256 = std::move(digest);
    return up::waiting(r);
  };
  EXPECT_EQ(up::waiting(std::nullopt), std::nullopt);
  EXPECT_EQ(with(std::string(core::config::VERSION), sha), std::nullopt);
  for (const nlohmann::json& bad :
       {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json(sha.substr(0, 63)),
        nlohmann::json(sha + "a"), nlohmann::json(sha.substr(0, 63) + "g"), nlohmann::json(5)})
    EXPECT_EQ(with("99.0", bad), std::nullopt) << bad;

  // A file of other content at the installer's name: none, without a log line.
  capture->clear();
  write_file(target(), "tampered");
  EXPECT_EQ(up::waiting(offer), std::nullopt);
  EXPECT_TRUE(capture->records("core.update").empty());
  EXPECT_EQ(read_file(target()), "tampered");
}

// ================================================================================ install

TEST_F(UpdateTest, InstallStartsTheCheckedInstallerSilently) {
  const fs::path dir = tmp.path() / "with blank";
  auto got = up::download(link(), sha, dir);
  ASSERT_TRUE(got);
  std::vector<std::vector<std::string>> started;
  up::detail::set_starter([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return 0;
  });
  EXPECT_TRUE(up::install(*got, upper(sha)));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0],
            (std::vector<std::string>{got->string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                      "/CLOSEAPPLICATIONS", "/MERGETASKS=!phonelink"}));
  EXPECT_EQ(platform::process::command_line(started[0]),
            "\"" + got->string() +
                "\" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS "
                "/MERGETASKS=!phonelink");
}

TEST_F(UpdateTest, InstallStartsNothingThatIsNotTheCheckedInstaller) {
  auto got = up::download(link(), sha);
  ASSERT_TRUE(got);
  int starts = 0;
  up::detail::set_starter([&](const std::vector<std::string>&) {
    ++starts;
    return 0;
  });
  // Changed after the check: not started.
  std::string changed = body;
  changed.back() = static_cast<char>(changed.back() ^ 1);
  write_file(*got, changed);
  EXPECT_FALSE(up::install(*got, sha));
  EXPECT_EQ(warnings(), std::vector<std::string>{"update installer " + got->filename().string() +
                                                 " no longer matches its hash; not started"});
  // Gone: the error line, false.
  fs::remove(*got);
  EXPECT_FALSE(up::install(*got, sha));
  EXPECT_EQ(errors(), std::vector<std::string>{"update installer " + got->filename().string() +
                                               " would not start"});
  EXPECT_EQ(starts, 0);
  expect_no_folders();
}

TEST_F(UpdateTest, InstallerThatWillNotStartIsReported) {
  auto got = up::download(link(), sha);
  ASSERT_TRUE(got);
  up::detail::set_starter([](const std::vector<std::string>&) { return ENOEXEC; });
  EXPECT_FALSE(up::install(*got, sha));
  EXPECT_EQ(errors(), std::vector<std::string>{"update installer " + got->filename().string() +
                                               " would not start"});
}

TEST_F(UpdateTest, ThisSystemStartsNoInstaller) {
  ASSERT_FALSE(up::INSTALLS);
  auto got = up::download(link(), sha);
  ASSERT_TRUE(got);
  capture->clear();
  EXPECT_FALSE(up::install(*got, sha));
  // A warning, not an error: no problem report.
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(warnings(), std::vector<std::string>{"this system does not start installers; " +
                                                 got->filename().string() + " was not started"});
}

TEST_F(UpdateTest, HashReadsTheWholeFile) {
  const fs::path p = tmp.path() / "blob";
  for (const std::string& content : {std::string(), std::string("abc"), body}) {
    write_file(p, content);
    EXPECT_EQ(up::_hash(p), sha256_hex(content));
  }
  EXPECT_THROW(up::_hash(tmp.path() / "missing"), core::errors::OSError);
}
