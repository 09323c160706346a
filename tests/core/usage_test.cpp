#include "core/usage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "core/incidents.h"
#include "platform/hardware.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
namespace u = core::usage;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

namespace {

year_month_day date(int y, unsigned m, unsigned d) { return {year(y), month(m), day(d)}; }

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

struct Usage : ::testing::Test {
  testsupport::TempDir tmp{"usage_test"};
  fs::path file = tmp / "Quorvel" / "usage.json";
  year_month_day today = date(2026, 11, 15);
  testsupport::ScopedLogCapture log{"core.usage"};
  void TearDown() override {
    u::detail::set_mover({});
    u::detail::set_sleeper({});
  }
  std::int64_t count(const std::string& d, const std::string& name) {
    auto all = u::_load(file);
    if (!all.count(d) || !all[d].count(name)) return -1;
    return all[d][name];
  }
};

}  // namespace

TEST(UsageNames, SeventyFiveEventsNoneAClickName) {
  EXPECT_EQ(u::EVENTS.size(), 75u);
  for (const auto& e : u::EVENTS) EXPECT_FALSE(u::is_click(e)) << e;
}

TEST(UsageNames, ClickPattern) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"ui_a", true},
               {"ui_turn_left", true},
               {"ui_" + std::string(40, 'x'), true},
               {"ui_" + std::string(41, 'x'), false},
               {"ui_", false},
               {"ui_Turn", false},
               {"ui_a1", false},
               {"uix", false}};
  for (const auto& c : cases) EXPECT_EQ(u::is_click(c.name), c.ok) << c.name;
}

TEST_F(Usage, CountsAddUpAndTheFileIsSortedOnOneLine) {
  u::add("photo_open", 1, file, today);
  u::add("photo_open", 1, file, today);
  EXPECT_EQ(count("2026-11-15", "photo_open"), 2);
  u::add("photo_open", 3, file, today);
  u::add("app_open", 2.7, file, today);
  EXPECT_EQ(count("2026-11-15", "photo_open"), 5);
  EXPECT_EQ(read(file), R"({"2026-11-15": {"app_open": 2, "photo_open": 5}})");
}

TEST_F(Usage, NothingOrLessLeavesTheFileByteForByte) {
  write(file, R"({"2026-10-01": {"app_open": 1}})");
  u::add("photo_open", 0, file, today);
  u::add("photo_open", -2, file, today);
  EXPECT_EQ(read(file), R"({"2026-10-01": {"app_open": 1}})");
  EXPECT_TRUE(log->records("core.usage").empty());
}

TEST_F(Usage, NamesOutsideTheListAreRefusedWithAWarning) {
  for (std::string bad :
       std::vector<std::string>{"photo_opened", "ui_", "ui_" + std::string(41, 'a'), "ui_Print"}) {
    u::add(bad, 1, file, today);
  }
  EXPECT_FALSE(fs::exists(file));
  auto warnings = log->messages("core.usage", core::log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "not a usage event: 'photo_opened'");
}

TEST_F(Usage, TheEightiethClickNameIsTheLast) {
  for (int i = 0; i < 80; ++i) {
    std::string name = "ui_";
    for (int k = i; k >= 0; k /= 26) {
      name += static_cast<char>('a' + k % 26);
      if (k < 26) break;
    }
    u::add(name, 1, file, today);
  }
  std::string before = read(file);
  u::add("ui_one_more", 1, file, today);
  EXPECT_EQ(read(file), before);
  u::add("ui_a", 1, file, today);
  EXPECT_EQ(count("2026-11-15", "ui_a"), 2);
  u::add("photo_open", 1, file, today);
  EXPECT_EQ(count("2026-11-15", "photo_open"), 1);
  EXPECT_TRUE(log->records("core.usage").empty());
}

TEST_F(Usage, CountsStopAtTheCap) {
  write(file, R"({"2026-11-15": {"photo_open": 999998, "app_open": 5000000}})");
  u::add("photo_open", 5, file, today);
  EXPECT_EQ(count("2026-11-15", "photo_open"), 1000000);
  u::add("photo_open", 1, file, today);
  EXPECT_EQ(count("2026-11-15", "photo_open"), 1000000);
  u::add("app_open", 1, file, today);
  EXPECT_EQ(count("2026-11-15", "app_open"), 1000000);
}

TEST_F(Usage, DaysBeyondTheCutOffLeaveAtTheNextWrite) {
  write(file,
        R"({"2026-10-01": {"app_open": 1}, "2026-10-02": {"app_open": 2}, "2026-11-15": {}})");
  u::add("app_open", 1, file, today);
  EXPECT_EQ(read(file), R"({"2026-10-02": {"app_open": 2}, "2026-11-15": {"app_open": 1}})");
}

TEST_F(Usage, InvalidContentReadsAsEmpty) {
  struct Case {
    std::string text;
    std::string after;
  } cases[] = {
      {"not json", R"({"2026-11-15": {"app_open": 1}})"},
      {"[1, 2]", R"({"2026-11-15": {"app_open": 1}})"},
      {"\xEF\xBB\xBF{}", R"({"2026-11-15": {"app_open": 1}})"},
      {R"({"2026-11-14": 3, "2026-11-13": {"app_open": 3.0, "photo_open": "4", "keep_bg": true, "nope": 1}})",
       R"({"2026-11-13": {"keep_bg": 1}, "2026-11-15": {"app_open": 1}})"},
  };
  for (const auto& c : cases) {
    write(file, c.text);
    u::add("app_open", 1, file, today);
    EXPECT_EQ(read(file), c.after) << c.text;
  }
}

TEST_F(Usage, AMissingFolderIsMade) {
  fs::path deep = tmp / "a" / "b" / "usage.json";
  u::add("app_open", 1, deep, today);
  EXPECT_TRUE(fs::exists(deep));
}

TEST_F(Usage, ARefusedMoveWaitsThenGivesTheCountUp) {
  write(file, R"({"2026-11-15": {"app_open": 1}})");
  std::vector<double> waits;
  u::detail::set_sleeper([&](double s) { waits.push_back(s); });
  int tries = 0;
  u::detail::set_mover([&](const fs::path&, const fs::path&) {
    ++tries;
    return EACCES;
  });
  u::add("app_open", 1, file, today);
  EXPECT_EQ(tries, 4);
  EXPECT_EQ(waits, (std::vector<double>{0.05, 0.2, 0.5}));
  EXPECT_EQ(count("2026-11-15", "app_open"), 1);
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(e.path().filename(), "usage.json");  // the temporary file is gone
  }
  EXPECT_EQ(log->count("core.usage",
                       "could not count app_open: the counts file is held by another program"),
            1);
}

TEST_F(Usage, AMoveReleasedDuringTheWaitsIsWritten) {
  int tries = 0;
  u::detail::set_sleeper([](double) {});
  u::detail::set_mover([&](const fs::path& a, const fs::path& b) {
    if (++tries < 3) return EACCES;
    fs::rename(a, b);
    return 0;
  });
  u::add("app_open", 1, file, today);
  EXPECT_EQ(count("2026-11-15", "app_open"), 1);
  EXPECT_TRUE(log->records("core.usage").empty());
}

TEST_F(Usage, AFileThatCannotBeReadNowKeepsItsDays) {
  write(file, R"({"2026-11-14": {"app_open": 7}})");
  testsupport::open_to_all(tmp.path());
  fs::permissions(file, fs::perms::none);
  EXPECT_TRUE(testsupport::run_unprivileged([&] {
    u::add("app_open", 1, file, today);
    return log->count("core.usage", "held by another program") == 1;
  }));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read(file), R"({"2026-11-14": {"app_open": 7}})");
}

TEST_F(Usage, OtherFailuresAreErrorsWithTheirDetail) {
  u::detail::set_mover([](const fs::path&, const fs::path&) { return EIO; });
  u::add("app_open", 1, file, today);
  auto errors = log->errors("core.usage");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "could not count app_open");
  EXPECT_FALSE(log->records("core.usage").back().exc_text.empty());
}

TEST_F(Usage, TwoThreadsCountingLoseNothing) {
  auto work = [&] {
    for (int i = 0; i < 50; ++i) u::add("photo_open", 1, file, today);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(count("2026-11-15", "photo_open"), 100);
}

TEST_F(Usage, SheetDetailBuckets) {
  u::sheet_detail("Passport 35x45", "A4", "Sky Blue", 1, file);
  u::sheet_detail("Passport 1.5x2in", "Letter", "Purple", 4, file);
  u::sheet_detail("passport 30x40", "4x6", "Pink", 1, file);
  u::sheet_detail("Passport 30x40", "A4", "White", 0, file);
  std::string d = u::detail::day_text(u::detail::local_today());
  EXPECT_EQ(count(d, "size_passport_35x45"), 1);
  EXPECT_EQ(count(d, "paper_a4"), 1);
  EXPECT_EQ(count(d, "colour_blue"), 1);
  EXPECT_EQ(count(d, "size_other"), 5);
  EXPECT_EQ(count(d, "paper_other"), 4);
  EXPECT_EQ(count(d, "colour_other"), 4);
  EXPECT_EQ(count(d, "paper_4x6"), 1);
  EXPECT_EQ(count(d, "colour_red"), 1);
  EXPECT_EQ(count(d, "size_passport_30x40"), -1);
}

TEST(UsageClick, LabelsBecomeClickNames) {
  struct Case {
    std::string label, name;
  } cases[] = {{"Turn left \u27f2", "ui_turn_left"},
               {"Print 2 copies", "ui_print_copies"},
               {"Save as PDF\u2026", "ui_save_as_pdf"},
               {"A4", ""},
               {"one two three four five six", "ui_one_two_three_four_five"},
               {"Caf\u00e9", "ui_caf"},
               {"", ""},
               {"12 -- 34 !", ""},
               {std::string(45, 'W'), "ui_" + std::string(40, 'w')},
               {"\xff Bad\xfe bytes", "ui_bad_bytes"}};
  for (const auto& c : cases) {
    EXPECT_EQ(u::click_event(c.label), c.name) << c.label;
    if (!c.name.empty()) EXPECT_TRUE(u::is_click(c.name));
  }
}

TEST_F(Usage, ErrorsAreCountedByKind) {
  u::add_error(std::make_exception_ptr(core::errors::MemoryError("out of memory")), file, today);
  u::add_error(core::errors::CannotSave("x"), file, today);
  u::add_error(std::make_exception_ptr(std::runtime_error("something odd")), file, today);
  EXPECT_EQ(count("2026-11-15", "err_memory"), 1);
  EXPECT_EQ(count("2026-11-15", "err_save"), 1);
  EXPECT_EQ(count("2026-11-15", "err_other"), 1);
}

TEST_F(Usage, ReportAndSentDropReportedDaysButToday) {
  const std::string three =
      R"({"2026-11-13": {"app_open": 1}, "2026-11-14": {"app_open": 2}, "2026-11-15": {"app_open": 3}})";
  write(file, three);
  EXPECT_TRUE(u::report(tmp / "none.json").empty());
  EXPECT_FALSE(fs::exists(tmp / "none.json"));
  auto all = u::report(file);
  ASSERT_EQ(all.size(), 3u);
  u::sent(all, file, today);
  EXPECT_EQ(read(file), R"({"2026-11-15": {"app_open": 3}})");

  write(file, three);
  u::sent({{"2026-11-14", {}}}, file, today);
  EXPECT_EQ(read(file), R"({"2026-11-13": {"app_open": 1}, "2026-11-15": {"app_open": 3}})");

  write(file, three);
  u::sent({}, file, today);
  EXPECT_EQ(read(file), three);

  write(file, R"({"2026-11-15": {"app_open": 3}, "2026-11-16": {"app_open": 1}})");
  u::sent({{"2026-11-15", {}}}, file, date(2026, 11, 16));
  EXPECT_EQ(read(file), R"({"2026-11-16": {"app_open": 1}})");
}

TEST_F(Usage, SentOnAWriteProtectedFolderLogsOnce) {
  write(file, R"({"2026-11-14": {"app_open": 2}})");
  testsupport::open_to_all(tmp.path());
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(testsupport::run_unprivileged([&] {
    u::sent({{"2026-11-14", {}}}, file, today);
    return log->errors("core.usage") == std::vector<std::string>{"could not tidy the usage file"};
  }));
  fs::permissions(file.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(read(file), R"({"2026-11-14": {"app_open": 2}})");
}

TEST(UsageDevice, SummaryMembersAndCuts) {
  auto d = u::device();
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"windows", "arch", "cpu", "cores", "ram_mb",
                                            "disk_free_gb", "mac"}));
  EXPECT_LE(d["windows"].get<std::string>().size(), 60u);
  EXPECT_LE(d["arch"].get<std::string>().size(), 20u);
  EXPECT_LE(d["cpu"].get<std::string>().size(), 80u);
  EXPECT_GT(d["ram_mb"].get<std::int64_t>(), 0);
  EXPECT_TRUE(d["disk_free_gb"].is_number_integer() || d["disk_free_gb"].is_null());
}

TEST(UsageDevice, DiskOfAMissingFolderIsNull) {
  const char* old = std::getenv("LOCALAPPDATA");
  std::string keep = old ? old : "";
  ::setenv("LOCALAPPDATA", "/nonexistent/quorvel/folder", 1);
  auto d = u::device();
  if (old)
    ::setenv("LOCALAPPDATA", keep.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
  EXPECT_TRUE(d["disk_free_gb"].is_null());
  EXPECT_TRUE(d["ram_mb"].is_number_integer());
}

TEST(UsageDevice, GibRoundsHalvesToEven) {
  const double g = 1073741824.0;
  EXPECT_EQ(u::detail::gib(static_cast<std::uint64_t>(1.5 * g)), 2);
  EXPECT_EQ(u::detail::gib(static_cast<std::uint64_t>(2.5 * g)), 2);
  EXPECT_EQ(u::detail::gib(static_cast<std::uint64_t>(3.5 * g)), 4);
  EXPECT_EQ(u::detail::gib(static_cast<std::uint64_t>(1.49 * g)), 1);
}

TEST(UsageDevice, MacCodes) {
  using platform::hardware::detail::set_network_node;
  set_network_node(std::optional<std::uint64_t>(0x0000AABBCCDDULL));
  std::string a = u::mac_id();
  EXPECT_EQ(a, u::mac_id());
  EXPECT_EQ(a.size(), 64u);
  // The address is written with its leading zeros: "tolqubenar-nic:0000aabbccdd".
  EXPECT_EQ(a, "359429b4c100c91eefeb31b61e6e0632b605325d81df4560e11a88ab3125f70d");
  set_network_node(std::optional<std::uint64_t>(0x0000AABBCCDCULL));
  EXPECT_NE(u::mac_id(), a);
  set_network_node(std::optional<std::uint64_t>(0x010000000001ULL));  // multicast bit set
  EXPECT_EQ(u::mac_id(), "");
  set_network_node(std::optional<std::optional<std::uint64_t>>(std::optional<std::uint64_t>()));
  EXPECT_EQ(u::mac_id(), "");
  set_network_node(std::nullopt);
}

namespace {
// Runs `body` in a forked child (a separate run of the program) and waits for it.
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(Usage, ARunThatEndedWithoutClosingCountsACrash) {
  const std::string d = u::detail::day_text(u::detail::local_today());
  in_child([&] { u::started(file); });  // ends without stopped
  EXPECT_TRUE(fs::exists(file.parent_path() / "incidents_running.mark"));
  EXPECT_TRUE(u::started(file));
  EXPECT_TRUE(u::started(file));  // asked again in the same run: the same answer, counted again
  EXPECT_EQ(count(d, "app_crash"), 2);
  EXPECT_EQ(log->count("core.usage", "the last run of this app ended without closing"), 2);
  u::stopped(file);
  EXPECT_FALSE(fs::exists(file.parent_path() / "incidents_running.mark"));
  EXPECT_FALSE(u::started(file));  // after a clean end
  u::stopped(file);
  u::stopped(file);  // nothing held: nothing happens
  EXPECT_EQ(count(d, "app_crash"), 2);
}

TEST_F(Usage, ASecondCopyIsNotACrash) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    u::started(file);
    char c = 'x';
    [[maybe_unused]] auto w = ::write(to_parent[1], &c, 1);
    [[maybe_unused]] auto r = ::read(to_child[0], &c, 1);
    u::stopped(file);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_FALSE(u::started(file));
  u::stopped(file);
  EXPECT_TRUE(fs::exists(file.parent_path() / "incidents_running.mark"));
  EXPECT_FALSE(fs::exists(file));  // nothing counted
  [[maybe_unused]] auto w = ::write(to_child[1], &c, 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(fs::exists(file.parent_path() / "incidents_running.mark"));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

TEST(UsagePlace, TheCountsLiveBesideTheOtherStateFiles) {
  testsupport::TempDir tmp{"usage_place"};
  const char* old = std::getenv("LOCALAPPDATA");
  std::string keep = old ? old : "";
  ::setenv("LOCALAPPDATA", tmp.path().c_str(), 1);
  EXPECT_EQ(u::default_path(), tmp.path() / "Quorvel" / "usage.json");
  EXPECT_EQ(u::default_path().parent_path(), core::incidents::queue_path().parent_path());
  EXPECT_FALSE(fs::exists(tmp.path() / "Quorvel"));
  if (old)
    ::setenv("LOCALAPPDATA", keep.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}
