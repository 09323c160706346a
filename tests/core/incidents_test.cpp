#include "core/incidents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "core/feedback.h"
#include "core/log.h"
#include "core/pyjson.h"
#include "core/server.h"
#include "core/trust.h"
#include "platform/system.h"
#include "support/log_capture.h"
#include "support/server.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
namespace inc = core::incidents;
using Json = nlohmann::ordered_json;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs `body` in a forked child and returns its wait status.
template <class F>
int in_child(F body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

struct Env {
  std::string name;
  std::optional<std::string> old;
  Env(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Env() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

struct Incidents : ::testing::Test {
  testsupport::TempDir tmp{"incidents_test"};
  Env appdata{"LOCALAPPDATA", (tmp / "appdata").string()};
  Env home{"HOME", (tmp / "shophome").string()};
  fs::path queue = tmp / "q" / "incidents.json";
  fs::path default_queue = tmp / "appdata" / "Quorvel" / "incidents.json";
  void SetUp() override {
    core::log::get_logger("core.incidents");
    inc::detail::set_names(std::pair<std::string, std::string>{"shopuser", "shoppc"});
    core::server::detail::set_holds_record(false);
    core::server::detail::set_machine_id([] { return std::string("machine-1"); });
    inc::detail::reset_sending();
  }
  void TearDown() override {
    inc::detail::wait_idle(30);
    inc::detail::set_clock({});
    inc::detail::set_poster({});
    inc::detail::set_names(std::nullopt);
    core::server::detail::set_holds_record(std::nullopt);
    core::server::detail::set_machine_id({});
    platform::system::detail::set_boot_time(std::nullopt);
    inc::release_run(queue);
  }
};

Json report(std::string kind, std::string title, std::string id) {
  Json r = Json::object();
  r["kind"] = kind;
  r["title"] = title;
  r["error"] = "";
  r["where"] = "";
  r["trace"] = "";
  r["id"] = id;
  r["count"] = 1;
  return r;
}

}  // namespace

// ------------------------------------------------------------------------------ scrubbing

TEST_F(Incidents, CleanReplacesWhatNamesTheShop) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(C:\Shop\New Order.jpg)", "<folder> <file>"},
      {R"(C:\Shop\New Folder\x.jpg)", R"(<folder> Folder\<file>)"},
      {"could not open /home/rita/photos/a.png now", "could not open <folder> now"},
      {R"(\\server\share\x)", "<folder>"},
      {"id 123456 and 1234567 and AB1234567", "id 123456 and <number> and AB1234567"},
      {"photo.JPG kept notes.txt", "<file> kept notes.txt"},
      {"write to a.b+c@shop-x.co.uk please", "write to <email> please"},
      {"  a \t\n b\r\n  ", "a b"},
      {"in " + (tmp / "shophome").string() + "/work/list.txt", "in <folder>"},
      {"user shopuser on SHOPPC", "user <user> on <pc>"},
      {"shopusers stay", "shopusers stay"},
      {"peer 192.168.1.20 and fe80::1c2:3 and 2001:db8:0:0:0:0:0:1", "peer <ip> and <ip> and <ip>"},
      {"at 12:30:45 in core::photo::open", "at 12:30:45 in core::photo::open"},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(inc::clean(c.in), c.out) << c.in;
}

TEST_F(Incidents, CleanCutsAfterTidying) {
  std::string long_text(200, 'x');
  EXPECT_EQ(inc::clean(long_text, 160), std::string(160, 'x'));
  EXPECT_EQ(inc::clean("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(inc::clean("a    b", 2), "a ");
}

TEST(IncidentsOurs, ProgramFilesAreNamedFromTheirFolder) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {{"/build/src/core/photo.cpp", "core/photo.cpp"},
               {R"(C:\q\src\ui\jobs.cpp)", "ui/jobs.cpp"},
               {"/build/src/platform/files.cpp", "platform/files.cpp"},
               {"/usr/lib/x/core/thing.cpp", "core/thing.cpp"},
               {"/build/src/main.cpp", "main.cpp"},
               {"/build/main.cpp/other.cpp", std::nullopt},
               {"/build/src/core", std::nullopt},
               {"/usr/include/c++/12/bits/stl_vector.h", std::nullopt},
               {"/build/Core/x.cpp", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(inc::_ours(c.in), c.out) << c.in;
}

TEST(IncidentsWhere, InnermostSixOfOurOwnFrames) {
  inc::Stack tb;
  tb.push_back({"/usr/lib/libfoo.so", 1, "foo"});
  for (int i = 1; i <= 8; ++i)
    tb.push_back({"/b/src/core/m.cpp", i, "core::m::f" + std::to_string(i)});
  tb.push_back({"/usr/include/x.h", 9, "lib"});
  auto [spot, trace] = inc::where(tb);
  EXPECT_EQ(spot, "core/m.cpp:8 core::m::f8");
  EXPECT_EQ(
      trace,
      "core/m.cpp:8 core::m::f8 \u2190 core/m.cpp:7 core::m::f7 \u2190 core/m.cpp:6 core::m::f6 "
      "\u2190 core/m.cpp:5 core::m::f5 \u2190 core/m.cpp:4 core::m::f4 \u2190 core/m.cpp:3 "
      "core::m::f3");
  EXPECT_EQ(inc::where({{"/usr/x.h", 1, "f"}}), (std::pair<std::string, std::string>{}));
}

TEST(IncidentsWhere, FunctionNamesLoseReturnTypesAndParameters) {
  struct Case {
    std::string sig, name;
  } cases[] = {
      {"void core::photo::open(const std::string&)", "core::photo::open"},
      {"std::vector<int> core::x::f(int) [with T = int]", "core::x::f"},
      {"core::X::X(int)", "core::X::X"},
      {"void core::X::operator()(int) const", "core::X::operator()"},
      {"int main(int, char**)", "main"},
      {"cv::resize", "cv::resize"},
      {"const char* core::errors::Error::type_name() const", "core::errors::Error::type_name"}};
  for (const auto& c : cases) EXPECT_EQ(inc::function_name(c.sig), c.name) << c.sig;
}

// ------------------------------------------------------------------------------ the queue

TEST_F(Incidents, TheSameProblemCountsUpWhereItStands) {
  inc::Stack tb{{"/b/src/core/a.cpp", 10, "core::a::f"}};
  inc::record("error", "saving failed", "OSError: [Errno 28] No space left: 'C:\\x\\a.jpg'", tb,
              queue);
  inc::record("error", "other", "", std::nullopt, queue);
  inc::record("error", "saving failed", "OSError: [Errno 28] No space left: 'D:\\y\\b.jpg'", tb,
              queue);
  Json items = inc::pending(queue);
  ASSERT_EQ(items.size(), 2u);
  const Json& r = items[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kind", "title", "error", "where", "trace", "app_version",
                                      "ram_free_mb", "id", "at", "last_at", "count"}));
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["error"], "OSError: [Errno 28] No space left: '<folder>'");
  EXPECT_EQ(r["where"], "core/a.cpp:10 core::a::f");
  EXPECT_EQ(r["id"].get<std::string>().size(), 12u);
  EXPECT_EQ(r["app_version"], "1.2.7");
  EXPECT_EQ(r["at"].get<std::string>().size(), 25u);
  EXPECT_TRUE(r["at"].get<std::string>().ends_with("+00:00"));
}

TEST_F(Incidents, AnotherLineIsAnotherProblem) {
  inc::record("error", "t", "e", inc::Stack{{"/b/core/a.cpp", 10, "f"}}, queue);
  inc::record("error", "t", "e", inc::Stack{{"/b/core/a.cpp", 11, "f"}}, queue);
  EXPECT_EQ(inc::pending(queue).size(), 2u);
}

TEST_F(Incidents, TheFileIsAsciiWithTheArrowEscaped) {
  inc::record("error", "caf\u00e9", "",
              inc::Stack{{"/b/core/a.cpp", 1, "f"}, {"/b/core/b.cpp", 2, "g"}}, queue);
  std::string text = read(queue);
  for (unsigned char c : text) ASSERT_LT(c, 128);
  EXPECT_NE(text.find("core/b.cpp:2 g \\u2190 core/a.cpp:1 f"), std::string::npos);
  EXPECT_NE(text.find("caf\\u00e9"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(Incidents, TheFiftyFirstPushesOutTheOldest) {
  for (int i = 0; i < 51; ++i) {
    inc::record("error",
                "problem " + std::string(1, static_cast<char>('A' + i % 26)) +
                    std::string(1, static_cast<char>('a' + i / 26)),
                "", std::nullopt, queue);
    if (i == 0) {
      for (int k = 0; k < 5; ++k) inc::record("error", "problem Aa", "", std::nullopt, queue);
    }
  }
  Json items = inc::pending(queue);
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items[0]["title"], "problem Ba");
}

TEST_F(Incidents, AStackWinsOverSpotAndTrace) {
  inc::record("closed", "t", "", inc::Stack{{"/b/core/a.cpp", 3, "f"}}, queue, "core/x.cpp:1 g",
              "tr");
  inc::record("closed", "t2", "", std::nullopt, queue, "core/x.cpp:1 g", std::string(700, 't'));
  Json items = inc::pending(queue);
  EXPECT_EQ(items[0]["where"], "core/a.cpp:3 f");
  EXPECT_EQ(items[1]["where"], "core/x.cpp:1 g");
  EXPECT_EQ(items[1]["trace"].get<std::string>().size(), 600u);
}

TEST_F(Incidents, BrokenQueueFilesReadAsEmpty) {
  for (std::string text :
       std::vector<std::string>{R"({"kind": "error"})", "nonsense", "\xEF\xBB\xBF[]"}) {
    write(queue, text);
    EXPECT_TRUE(inc::pending(queue).empty()) << text;
    inc::record("error", "new", "", std::nullopt, queue);
    EXPECT_EQ(inc::pending(queue).size(), 1u);
  }
}

TEST_F(Incidents, ForeignElementsNeitherMatchNorBreak) {
  write(
      queue,
      R"([1, "x", {"kind": "error", "title": "t", "error": "", "count": "many"}, {"kind": "error", "title": "t", "where": "", "error": "", "id": 5, "count": 2}])");
  inc::record("error", "t", "", std::nullopt, queue);
  Json items = inc::pending(queue);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3]["count"], 3);
  inc::sent({"5"}, queue);
  EXPECT_EQ(inc::pending(queue).size(), 4u);
}

TEST_F(Incidents, SentForgetsByIdAndKeepsNewReports) {
  write(queue, R"([{"id": "a1", "kind": "error"}, {"id": "b2"}, {"kind": "no id"}])");
  inc::sent({"a1", "zz"}, queue);
  Json items = inc::pending(queue);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "b2");
}

TEST_F(Incidents, AnUnwritableQueueLosesTheReportSilently) {
  testsupport::ScopedLogCapture log;
  fs::create_directories(queue.parent_path());
  testsupport::open_to_all(tmp.path());
  fs::permissions(queue.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(testsupport::run_unprivileged([&] {
    inc::record("error", "t", "", std::nullopt, queue);
    inc::sent({"x"}, queue);
    return log->records().empty();
  }));
  fs::permissions(queue.parent_path(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(queue));
}

TEST_F(Incidents, TwoThreadsReportingKeepBoth) {
  auto work = [&](char c) {
    for (int i = 0; i < 20; ++i)
      inc::record("error", std::string(1, c) + std::to_string(i), "", std::nullopt, queue);
  };
  std::thread a(work, 'a'), b(work, 'b');
  a.join();
  b.join();
  EXPECT_EQ(inc::pending(queue).size(), 40u);
}

// ------------------------------------------------------------------------------ sending

namespace {
void fill(const fs::path& queue, int n) {
  Json items = Json::array();
  for (int i = 0; i < n; ++i)
    items.push_back(report("error", "p" + std::to_string(i), "id" + std::to_string(i)));
  inc::_save(queue, items);
}
}  // namespace

TEST_F(Incidents, AnEmptyQueueIsDoneWithoutAsking) {
  int calls = 0;
  EXPECT_TRUE(inc::flush(
      [&](const std::string&, const Json&) {
        ++calls;
        return Json();
      },
      queue));
  EXPECT_EQ(calls, 0);
}

TEST_F(Incidents, NoRecordHeldSendsNothing) {
  fill(queue, 3);
  int calls = 0;
  EXPECT_FALSE(inc::flush(
      [&](const std::string&, const Json&) {
        ++calls;
        return Json();
      },
      queue));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(inc::pending(queue).size(), 3u);
}

TEST_F(Incidents, BatchesOfTwentyOldestFirst) {
  core::server::detail::set_holds_record(true);
  fill(queue, 45);
  std::vector<Json> bodies;
  auto post = [&](const std::string& route, const Json& body) {
    EXPECT_EQ(route, "/report");
    bodies.push_back(body);
    return Json::parse(R"({"ok": true})");
  };
  EXPECT_FALSE(inc::flush(post, queue));
  EXPECT_FALSE(inc::flush(post, queue));
  EXPECT_TRUE(inc::flush(post, queue));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["machine"], "machine-1");
  EXPECT_EQ(bodies[0]["incidents"].size(), 20u);
  EXPECT_EQ(bodies[0]["incidents"][0]["id"], "id0");
  EXPECT_EQ(bodies[0]["incidents"][0], report("error", "p0", "id0"));
  EXPECT_EQ(bodies[1]["incidents"][0]["id"], "id20");
  EXPECT_EQ(bodies[2]["incidents"].size(), 5u);
  EXPECT_TRUE(inc::pending(queue).empty());
}

TEST_F(Incidents, RefusalsKeepTheQueueSilently) {
  core::server::detail::set_holds_record(true);
  testsupport::ScopedLogCapture log;
  fill(queue, 2);
  for (const char* reply :
       {R"({"ok": false})", R"({"fine": true})", R"([{"ok": true}])", R"({"ok": 0})"}) {
    EXPECT_FALSE(
        inc::flush([&](const std::string&, const Json&) { return Json::parse(reply); }, queue));
    EXPECT_EQ(inc::pending(queue).size(), 2u) << reply;
  }
  EXPECT_TRUE(inc::flush(
      [&](const std::string&, const Json&) { return Json::parse(R"({"ok": 1})"); }, queue));
  EXPECT_TRUE(log->records().empty());
}

TEST_F(Incidents, AFailedPostIsAWarningWithItsDetail) {
  core::server::detail::set_holds_record(true);
  testsupport::ScopedLogCapture log;
  fill(queue, 2);
  EXPECT_FALSE(
      inc::flush([&](const std::string&,
                     const Json&) -> Json { throw core::errors::NetworkError("timed out"); },
                 queue));
  EXPECT_EQ(inc::pending(queue).size(), 2u);
  auto recs = log->records("core.incidents");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, core::log::Level::WARNING);
  EXPECT_EQ(recs[0].message, "problem reports not sent; tried again later");
  EXPECT_NE(recs[0].exc_text.find("timed out"), std::string::npos);
  // Nor does a machine id that cannot be had make a report.
  core::server::detail::set_machine_id(
      []() -> std::string { throw core::errors::OSError("no id"); });
  EXPECT_FALSE(inc::flush(
      [&](const std::string&, const Json&) { return Json::parse(R"({"ok": true})"); }, queue));
  EXPECT_EQ(inc::pending(queue).size(), 2u);
}

TEST_F(Incidents, BackgroundSendsAtMostOnceAMinute) {
  core::server::detail::set_holds_record(true);
  double now = 1000;
  inc::detail::set_clock([&] { return now; });
  std::atomic<int> posts{0};
  inc::detail::set_poster([&](const std::string&, const Json&) {
    ++posts;
    return Json::parse(R"({"ok": true})");
  });
  inc::record("error", "one", "", std::nullopt);
  inc::flush_soon();
  ASSERT_TRUE(inc::detail::wait_idle(30));
  EXPECT_EQ(posts.load(), 1);
  inc::record("error", "two", "", std::nullopt);
  now = 1010;
  inc::flush_soon();
  ASSERT_TRUE(inc::detail::wait_idle(30));
  EXPECT_EQ(posts.load(), 1);
  now = 1061;
  inc::flush_soon();
  ASSERT_TRUE(inc::detail::wait_idle(30));
  EXPECT_EQ(posts.load(), 2);
  EXPECT_TRUE(inc::pending().empty());
}

TEST_F(Incidents, NoSecondSenderWhileOneRuns) {
  core::server::detail::set_holds_record(true);
  double now = 1000;
  inc::detail::set_clock([&] { return now; });
  std::atomic<bool> release{false};
  std::atomic<int> posts{0};
  inc::detail::set_poster([&](const std::string&, const Json&) {
    ++posts;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Json::parse(R"({"ok": true})");
  });
  inc::record("error", "one", "", std::nullopt);
  inc::flush_soon();
  while (posts.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  now = 2000;
  inc::flush_soon();
  release = true;
  ASSERT_TRUE(inc::detail::wait_idle(30));
  EXPECT_EQ(posts.load(), 1);
}

TEST_F(Incidents, AClockBelowAMinuteStartsNothing) {
  double now = 30;
  inc::detail::set_clock([&] { return now; });
  std::atomic<int> posts{0};
  core::server::detail::set_holds_record(true);
  inc::detail::set_poster([&](const std::string&, const Json&) {
    ++posts;
    return Json::parse(R"({"ok": true})");
  });
  inc::record("error", "one", "", std::nullopt);
  inc::flush_soon();
  ASSERT_TRUE(inc::detail::wait_idle(30));
  EXPECT_EQ(posts.load(), 0);
}

// ------------------------------------------------------------------------------ capture

namespace {
struct OpenHandler : inc::_Handler {
  using inc::_Handler::emit;
};

[[gnu::noinline]] void fails_here() { throw core::errors::ValueError("the size 12x is not valid"); }
}  // namespace

TEST_F(Incidents, ErrorRecordsBecomeReports) {
  auto handler = std::make_shared<OpenHandler>();
  handler->set_level(core::log::Level::ERROR);
  core::log::add_handler(handler);
  auto& log = core::log::get_logger("core.photo");
  log.warning("only a warning");
  log.error("no face in %s", "x.jpg");
  int line = 0;
  try {
    fails_here();
  } catch (...) {
    line = __LINE__ + 1;
    log.exception("could not read the size");
  }
  core::log::Extra crash;
  crash.incident_kind = "crash";
  log.log(core::log::Level::ERROR, "marked crash", crash);
  core::log::get_logger("core.incidents").error("our own error");
  core::log::remove_handler(handler);
  Json items = inc::pending();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["kind"], "error");
  EXPECT_EQ(items[0]["title"], "no face in <file>");
  EXPECT_EQ(items[0]["error"], "");
  EXPECT_EQ(items[0]["where"], "");
  EXPECT_EQ(items[1]["title"], "could not read the size");
  EXPECT_EQ(items[1]["error"], "ValueError: the size 12x is not valid");
  // The innermost frame is where the failure was raised; the log call's place comes before it.
  EXPECT_TRUE(items[1]["where"].get<std::string>().starts_with("core/incidents_test.cpp:"));
  EXPECT_TRUE(items[1]["where"].get<std::string>().ends_with("fails_here"));
  EXPECT_NE(
      items[1]["trace"].get<std::string>().find("core/incidents_test.cpp:" + std::to_string(line)),
      std::string::npos);
  EXPECT_EQ(items[2]["kind"], "crash");
  EXPECT_EQ(items[2]["title"], "marked crash");
}

TEST_F(Incidents, UncaughtLogsCriticalReportsAndWritesStandardError) {
  auto handler = std::make_shared<OpenHandler>();
  handler->set_level(core::log::Level::ERROR);
  core::log::add_handler(handler);
  testsupport::ScopedLogCapture log;
  testing::internal::CaptureStderr();
  try {
    fails_here();
  } catch (...) {
    inc::uncaught(std::current_exception());
  }
  std::string err = testing::internal::GetCapturedStderr();
  core::log::remove_handler(handler);
  auto recs = log->records("uncaught");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, core::log::Level::CRITICAL);
  EXPECT_EQ(recs[0].message, "uncaught error");
  EXPECT_EQ(recs[0].incident_kind, "crash");
  EXPECT_NE(err.find("ValueError: the size 12x is not valid"), std::string::npos);
  Json items = inc::pending();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["kind"], "crash");
  EXPECT_EQ(items[0]["title"], std::string(inc::TITLE_CRASH));
  EXPECT_EQ(items[0]["error"], "ValueError: the size 12x is not valid");
}

// ------------------------------------------------------------------------------ run mark

TEST_F(Incidents, AFirstClaimMakesTheMarkAndHoldsItsLock) {
  EXPECT_FALSE(inc::claim_run(queue));
  fs::path mark = inc::_mark_path(queue);
  EXPECT_EQ(mark, tmp / "q" / "incidents_running.mark");
  double written = std::stod(read(mark));
  EXPECT_NEAR(
      written,
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
      60);
  int fd = ::open(mark.c_str(), O_RDWR);
  EXPECT_FALSE(inc::_locked(fd));  // a second open is refused, even in this process
  ::close(fd);
  write(mark, "changed");
  EXPECT_FALSE(inc::claim_run(queue));  // the first answer, the file untouched
  EXPECT_EQ(read(mark), "changed");
  inc::release_run(queue);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(inc::claim_run(queue));
  inc::release_run(queue);
  inc::release_run(queue);  // nothing held: nothing happens
}

TEST_F(Incidents, WhatALeftMarkMeans) {
  fs::path mark = inc::_mark_path(queue);
  double boot = *platform::system::boot_time();
  struct Case {
    std::string text;
    std::optional<std::optional<double>> boot;
    bool answer;
  } cases[] = {{"", std::nullopt, false},
               {"  \n ", std::nullopt, false},
               {std::to_string(boot + 100), std::nullopt, true},
               {std::to_string(boot - 100), std::nullopt, false},
               {"not a number", std::nullopt, true},
               {std::to_string(boot - 100), std::optional<double>(), true}};
  for (const auto& c : cases) {
    write(mark, c.text);
    platform::system::detail::set_boot_time(c.boot);
    EXPECT_EQ(inc::claim_run(queue), c.answer) << c.text;
    EXPECT_NE(read(mark), c.text);
    inc::release_run(queue);
  }
}

TEST_F(Incidents, AnotherCopyHoldingTheMarkIsNotACrash) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    inc::claim_run(queue);
    char c = 'x';
    [[maybe_unused]] auto w = ::write(to_parent[1], &c, 1);
    [[maybe_unused]] auto r = ::read(to_child[0], &c, 1);
    inc::release_run(queue);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  std::string held = read(inc::_mark_path(queue));
  EXPECT_FALSE(inc::claim_run(queue));
  inc::release_run(queue);
  EXPECT_EQ(read(inc::_mark_path(queue)), held);  // left as the other copy wrote it
  [[maybe_unused]] auto w = ::write(to_child[1], &c, 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(fs::exists(inc::_mark_path(queue)));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// ------------------------------------------------------------------------------ crash record

TEST(IncidentsNativeCrash, ReadsTheFaultingThreadsOwnFrames) {
  auto f = [](const std::string& file, int line, const std::string& func) {
    return "  File \"" + file + "\", line " + std::to_string(line) + " in " + func;
  };
  std::string other = "Thread 0x1 (most recent call first):\n" +
                      f("/b/src/core/other.cpp", 1, "core::other") + "\n";
  std::string dump = "\n  Fatal signal 11 (SIGSEGV) at C:\\x\\secret.jpg\n" + other +
                     "Current thread 0x2 (most recent call first):\n";
  for (int i = 8; i >= 1; --i)
    dump += f("/b/src/core/m.cpp", i, "core::m::f" + std::to_string(i) + " extra") + "\n";
  dump += f("/usr/lib/libx.so", 3, "lib") + "\n" + other;
  auto [error, spot, trace] = inc::native_crash(dump);
  EXPECT_EQ(error, "Fatal signal 11 (SIGSEGV) at <folder>");
  EXPECT_EQ(spot, "core/m.cpp:8 core::m::f8");
  EXPECT_EQ(
      trace,
      "core/m.cpp:8 core::m::f8 \u2190 core/m.cpp:7 core::m::f7 \u2190 core/m.cpp:6 core::m::f6 "
      "\u2190 "
      "core/m.cpp:5 core::m::f5 \u2190 core/m.cpp:4 core::m::f4 \u2190 core/m.cpp:3 core::m::f3");
}

TEST(IncidentsNativeCrash, EdgeCases) {
  using T = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(inc::native_crash(""), T());
  EXPECT_EQ(inc::native_crash("\n \n\t\n"), T());
  EXPECT_EQ(inc::native_crash("Segmentation fault"), T("Segmentation fault", "", ""));
  // No header: from the second line up to the first other thread.
  EXPECT_EQ(std::get<1>(inc::native_crash("boom\n  File \"/b/core/a.cpp\", line 4 in f\nThread 9\n "
                                          " File \"/b/core/b.cpp\", line 5 in g\n")),
            "core/a.cpp:4 f");
  // A header that does not start its line is no header.
  EXPECT_EQ(std::get<1>(inc::native_crash("boom\n  File \"/b/core/a.cpp\", line 4 in f\n x Current "
                                          "thread\n  File \"/b/core/b.cpp\", line 5 in g\n")),
            "core/a.cpp:4 f");
  EXPECT_EQ(std::get<0>(inc::native_crash("bad \xff\xfe\r\nnext")), "bad \uFFFD\uFFFD");
}

namespace {
[[gnu::noinline]] void null_write() {
  volatile int* p = nullptr;
  *p = 1;
}

[[gnu::noinline]] void throwing_thread() {
  std::thread([] { throw core::errors::ValueError("nobody caught this"); }).join();
}
}  // namespace

struct Crashes : Incidents {
  // A child that starts as the program does and dies by `how`; then a second child that starts
  // the next run. Returns the first child's wait status.
  template <class F>
  int crash_then_restart(F how) {
    int status = in_child([&] {
      core::log::setup_logging();
      inc::install(queue);
      core::log::get_logger("core.photo").info("about to die");
      how();
    });
    in_child([&] {
      core::log::setup_logging();
      inc::install(queue);
      inc::stopped(queue);
    });
    return status;
  }
  Json closed() {
    for (auto& r : inc::pending(queue)) {
      if (r["kind"] == "closed") return r;
    }
    return Json();
  }
};

TEST_F(Crashes, ANullWriteIsReportedWithWhereItHappened) {
  int status = crash_then_restart(null_write);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  Json r = closed();
  ASSERT_TRUE(r.is_object()) << read(queue);
  EXPECT_EQ(r["title"], std::string(inc::TITLE_CLOSED));
  EXPECT_EQ(r["error"], "Fatal signal 11 (SIGSEGV, a bad memory access)");
  EXPECT_TRUE(r["where"].get<std::string>().starts_with("core/incidents_test.cpp:")) << r.dump();
  EXPECT_TRUE(r["where"].get<std::string>().ends_with(" null_write")) << r.dump();
  // The next start emptied the record and holds it open again.
  EXPECT_EQ(read(inc::_crash_path(queue)), "");
}

TEST_F(Crashes, AnAbortIsReported) {
  int status = crash_then_restart([] { std::abort(); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  Json r = closed();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["error"], "Fatal signal 6 (SIGABRT, the program aborted)");
  EXPECT_NE(r["trace"].get<std::string>().find("core/incidents_test.cpp:"), std::string::npos)
      << r.dump();
}

TEST_F(Crashes, AThreadThatThrowsIsACrashAndAClosedRun) {
  int status = crash_then_restart(throwing_thread);
  ASSERT_TRUE(WIFSIGNALED(status));
  Json crash;
  for (auto& r : inc::pending()) {
    if (r["kind"] == "crash") crash = r;
  }
  ASSERT_TRUE(crash.is_object()) << read(default_queue);
  EXPECT_EQ(crash["title"], std::string(inc::TITLE_CRASH));
  EXPECT_EQ(crash["error"], "ValueError: nobody caught this");
  EXPECT_TRUE(
      crash["where"].get<std::string>().ends_with(" throwing_thread::{lambda()#1}::operator()") ||
      crash["where"].get<std::string>().find("incidents_test.cpp") != std::string::npos)
      << crash.dump();
  EXPECT_TRUE(closed().is_object());
}

TEST_F(Crashes, AKilledRunIsReportedWithNothingToSay) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    inc::install(queue);
    char c = 'x';
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  in_child([&] {
    inc::install(queue);
    inc::stopped(queue);
  });
  Json r = closed();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["where"], "");
  EXPECT_EQ(r["trace"], "");
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(Crashes, ACleanEndSaysNothingNextTime) {
  in_child([&] {
    inc::install(queue);
    inc::stopped(queue);
  });
  in_child([&] {
    inc::install(queue);
    inc::stopped(queue);
  });
  EXPECT_TRUE(inc::pending(queue).empty());
  EXPECT_FALSE(fs::exists(inc::_mark_path(queue)));
}

// ------------------------------------------------------------------------------ end to end

TEST_F(Incidents, TheSenderPostsReportsThenFeedbackToTheServer) {
  testsupport::TestCa ca;
  testsupport::HttpsServer server{ca};
  std::vector<std::pair<std::string, std::string>> seen;
  std::mutex mutex;
  auto keep = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.emplace_back(req.path, req.body);
    EXPECT_EQ(req.get_header_value("User-Agent"), "Quorvel");
    res.set_content(R"({"ok": true})", "application/json");
  };
  server.routes().Post("/report", keep);
  server.routes().Post("/feedback", keep);
  server.start();
  core::trust::detail::set_bundle_path(ca.write_pem(tmp / "ca.pem").string());
  core::trust::detail::reset();
  Env url("VESSANTO_LICENSE_URL", server.url("/"));
  core::server::detail::set_holds_record(true);
  inc::record("error", "printing failed", "", std::nullopt);
  core::feedback::add("the new crop is good");
  inc::run();
  server.stop();
  core::trust::detail::set_bundle_path(std::nullopt);
  core::trust::detail::reset();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "/report");
  EXPECT_TRUE(seen[0].second.starts_with(
      R"({"machine": "machine-1", "incidents": [{"kind": "error", "title": "printing failed")"))
      << seen[0].second;
  EXPECT_EQ(seen[1].first, "/feedback");
  EXPECT_NE(seen[1].second.find(R"("text": "the new crop is good")"), std::string::npos);
  EXPECT_TRUE(inc::pending().empty());
  EXPECT_TRUE(core::feedback::pending().empty());
}
