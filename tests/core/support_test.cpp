#include "core/support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "platform/hardware.h"
#include "platform/paths.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
namespace sp = core::support;

namespace {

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

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The entries of a zip, in order, with their contents (read back through libzip, so every CRC is
// checked).
std::vector<std::pair<std::string, std::string>> entries(const fs::path& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    ADD_FAILURE() << "not a zip: " << zip;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    EXPECT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
    zip_fclose(f);
    out.emplace_back(st.name, data);
  }
  zip_discard(za);
  return out;
}

std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& es) {
  std::vector<std::string> out;
  for (auto& e : es) out.push_back(e.first);
  return out;
}

struct Support : ::testing::Test {
  testsupport::TempDir tmp{"support_test"};
  Env appdata{"LOCALAPPDATA", (tmp / "appdata").string()};
  Env home{"HOME", (tmp / "home").string()};
  Env tmpdir{"TMPDIR", (tmp / "t").string()};
  fs::path out = tmp / "out";
  fs::path logs;
  void SetUp() override {
    fs::create_directories(tmp / "t");
    fs::create_directories(out);
    logs = core::log::log_dir();
    fs::remove(logs / std::string(core::log::LOG_FILE));
  }
  void TearDown() override { sp::detail::set_after_save({}); }
};

}  // namespace

TEST_F(Support, AnEmptyLogFolderGivesTheAboutTextAlone) {
  fs::path zip = sp::pack(out);
  EXPECT_TRUE(
      std::regex_match(zip.filename().string(), std::regex(R"(Quorvel-support-\d{8}-\d{4}\.zip)")));
  auto es = entries(zip);
  ASSERT_EQ(names(es), std::vector<std::string>{"about.txt"});
  EXPECT_TRUE(
      std::regex_match(es[0].second, std::regex("Quorvel 1\\.2\\.7\n[^\n]+\nRAM \\d+ MB, free \\d+ "
                                                "MB\nMade \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\n")))
      << es[0].second;
}

TEST_F(Support, OnlyTheLogsAndTheCrashLogScrubbedInOrder) {
  write(logs / "quorvel.log", "2026 | opened /home/rita/a.jpg for rita@shop.example\n");
  write(logs / "quorvel.log.2026-11-14", "older\n");
  write(logs / "quorvel.log.2026-11-13.1", "case\n");
  write(logs / "notes.txt", "not a log\n");
  write(logs / "sub" / "quorvel.log", "in a sub-folder\n");
  fs::create_symlink(tmp / "home" / "secret", logs / "quorvel.log.link");
  write(tmp / "home" / "secret", "secret\n");
  fs::create_directories(logs / "quorvel.log.dir");
  auto crash = sp::crash_log_path();
  ASSERT_TRUE(crash);
  write(*crash, "Fatal signal 11 at 10.0.0.7\n");
  auto es = entries(sp::pack(out));
  ASSERT_EQ(names(es),
            (std::vector<std::string>{"about.txt", "quorvel.log", "quorvel.log.2026-11-13.1",
                                      "quorvel.log.2026-11-14", "Quorvel-crash.log"}));
  EXPECT_EQ(es[1].second, "2026 | opened <folder> for <email>\n");
  EXPECT_EQ(es[4].second, "Fatal signal 11 at <ip>\n");
}

TEST_F(Support, ABigLogGivesItsEndFromAWholeLine) {
  std::string big;
  for (int i = 0; big.size() < sp::MAX_FILE_BYTES + 1000; ++i)
    big += "line " + std::to_string(i) + "\n";
  write(logs / "quorvel.log", big);
  auto es = entries(sp::pack(out));
  ASSERT_EQ(es.size(), 2u);
  EXPECT_LE(es[1].second.size(), sp::MAX_FILE_BYTES);
  EXPECT_TRUE(es[1].second.starts_with("line "));
  EXPECT_TRUE(big.ends_with(es[1].second));
}

TEST_F(Support, TheNameIsNeverTaken) {
  fs::path first = sp::pack(out);
  fs::path second = sp::pack(out);
  EXPECT_NE(first, second);
  EXPECT_EQ(second.stem().string(), first.stem().string() + "_1");
}

TEST_F(Support, AFailedCheckLeavesNothing) {
  sp::detail::set_after_save([](const fs::path& tmp) {
    std::fstream f(tmp, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.write("XXXX", 4);
  });
  EXPECT_ANY_THROW(sp::pack(out));
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Support, ARefusedFolderIsCannotSave) {
  testsupport::open_to_all(tmp.path());
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  EXPECT_TRUE(testsupport::run_unprivileged([&] {
    try {
      sp::pack(out);
    } catch (const core::errors::CannotSave&) {
      return true;
    } catch (...) {
    }
    return false;
  }));
  fs::permissions(out, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Support, MemoryFallbackInTheAboutText) {
  platform::hardware::detail::set_memory_source(
      [] { return std::optional<platform::hardware::MemoryStatus>(); });
  std::string about = sp::_about();
  platform::hardware::detail::set_memory_source({});
  EXPECT_NE(about.find("\nRAM 4096 MB, free 2048 MB\n"), std::string::npos) << about;
}

TEST_F(Support, DesktopOrHome) {
  EXPECT_EQ(sp::desktop(), tmp / "home");
  fs::create_directories(tmp / "home" / "Desktop");
  EXPECT_EQ(sp::desktop(), tmp / "home" / "Desktop");
}
