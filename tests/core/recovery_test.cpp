// The crash-recovery list: its exact text, lenient reading of every kind of damage, paths outside
// ASCII and outside UTF-8, and failures that are logged and never raised.

#include "core/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/log_capture.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
namespace rec = core::recovery;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class Recovery : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"quorvel_recovery"};
  fs::path photo(const std::string& name) {
    const fs::path p = dir / name;
    write_text(p, "x");
    return p;
  }
};

TEST_F(Recovery, WritesOneLineAsPythonDoes) {
  EXPECT_EQ(rec::dumps({}), "[]");
  EXPECT_EQ(rec::dumps({{"C:\\photos\\a.jpg", 2}, {"/p/caf\xC3\xA9 \xF0\x9F\x98\x80.jpg", 1}}),
            "[{\"path\": \"C:\\\\photos\\\\a.jpg\", \"copies\": 2}, "
            "{\"path\": \"/p/caf\\u00e9 \\ud83d\\ude00.jpg\", \"copies\": 1}]");
}

TEST_F(Recovery, SavesIntoANewFolderAndReadsBack) {
  const fs::path a = photo("a.jpg");
  const fs::path b = photo("Bild \xC3\xBC\xE0\xA6\x95.png");
  const fs::path file = dir / "new" / "deeper" / "session.json";
  rec::save({{a.string(), 3}, {b.string(), 1}, {a.string(), 5}}, file);
  EXPECT_FALSE(fs::exists(dir / "new" / "deeper" / "session.tmp"));
  const auto back = rec::load(file);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], (rec::Entry{a.string(), 3}));
  EXPECT_EQ(back[1], (rec::Entry{b.string(), 1}));
  EXPECT_EQ(back[2], (rec::Entry{a.string(), 5}));  // twice listed, twice read
}

TEST_F(Recovery, APathThatIsNotUtf8SurvivesTheRoundTrip) {
  const fs::path odd = photo(std::string("raw\xFF\xE9name.jpg"));
  const fs::path file = dir / "session.json";
  ASSERT_NO_THROW(rec::save({{odd.string(), 2}}, file));
  EXPECT_NE(read_text(file).find("raw\\udcff\\udce9name.jpg"), std::string::npos);
  const auto back = rec::load(file);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first, odd.string());
  // A real U+00FF after a NUL-free escape stays text; a lone escape after a high surrogate stays.
  EXPECT_EQ(rec::parse("[{\"path\": \"\\u00ff\\udcff\", \"copies\": 1}]")[0].first, "\xC3\xBF\xFF");
}

TEST_F(Recovery, DamagedFilesReadAsAnEmptyList) {
  const fs::path file = dir / "session.json";
  EXPECT_TRUE(rec::load(dir / "missing.json").empty());
  for (const std::string text : {"", "not json", "{\"path\": \"a\", \"copies\": 1}", "[1, 2",
                                 "\xFF\xFE[]", "\xEF\xBB\xBF[]"}) {
    write_text(file, text);
    EXPECT_TRUE(rec::load(file).empty()) << text;
  }
}

TEST_F(Recovery, CopiesReadAsWholeNumbers) {
  const std::string p = photo("p.jpg").string();
  const struct {
    std::string copies;
    std::optional<long long> want;
  } cases[] = {
      {"2", 2},
      {"0", 1},
      {"-4", 1},
      {"2.9", 2},
      {"\"3\"", 3},
      {"\" 7 \"", 7},
      {"\"1_0\"", 10},
      {"true", 1},
      {"false", 1},
      {"1e300", LLONG_MAX},
      {"99999999999999999999", LLONG_MAX},
      {"null", {}},
      {"[]", {}},
      {"{}", {}},
      {"\"3.0\"", {}},
      {"\"x\"", {}},
  };
  for (const auto& c : cases) {
    const auto got = rec::parse("[{\"path\": \"" + p + "\", \"copies\": " + c.copies + "}]");
    if (!c.want) {
      EXPECT_TRUE(got.empty()) << c.copies;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.copies;
      EXPECT_EQ(got[0].second, *c.want) << c.copies;
    }
  }
}

TEST_F(Recovery, OnlyExistingFilesAndWholeElementsSurvive) {
  const fs::path a = photo("a.jpg");
  const fs::path gone = dir / "gone.jpg";
  fs::create_directories(dir / "folder.jpg");
  const fs::path file = dir / "session.json";
  write_text(file, "[{\"path\": \"" + a.string() + "\", \"copies\": 2}, {\"path\": \"" +
                       gone.string() + "\", \"copies\": 1}, {\"path\": \"" +
                       (dir / "folder.jpg").string() + "\", \"copies\": 1}, {\"path\": \"" +
                       a.string() + "\"}, {\"copies\": 1}, 5, {\"path\": \"" + a.string() +
                       "\", \"copies\": null}]");
  const auto back = rec::load(file);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], (rec::Entry{a.string(), 2}));
}

TEST_F(Recovery, ClearIsSilentWhenNothingIsThere) {
  testsupport::ScopedLogCapture log("core.recovery");
  const fs::path file = dir / "session.json";
  rec::save({}, file);
  EXPECT_EQ(read_text(file), "[]");
  EXPECT_TRUE(rec::load(file).empty());
  rec::clear(file);
  EXPECT_FALSE(fs::exists(file));
  rec::clear(file);
  EXPECT_TRUE(log->errors("core.recovery").empty());
}

TEST_F(Recovery, ARefusedReplaceKeepsTheOldFileAndIsLogged) {
  testsupport::ScopedLogCapture log("core.recovery");
  // A folder in the file's place cannot be replaced by a file: the move fails.
  const fs::path file = dir / "session.json";
  fs::create_directories(file / "inside");
  EXPECT_NO_THROW(rec::save({{"a.jpg", 1}}, file));
  EXPECT_TRUE(fs::is_directory(file / "inside"));
  EXPECT_EQ(read_text(dir / "session.tmp"), "[{\"path\": \"a.jpg\", \"copies\": 1}]");
  EXPECT_EQ(log->count("core.recovery", "could not keep the list of open photos"), 1);
  EXPECT_NO_THROW(rec::clear(file));  // a folder is no file to remove either
  EXPECT_EQ(log->count("core.recovery", "could not remove the list of open photos"), 1);
}

TEST_F(Recovery, TheDefaultPathFollowsTheApplicationDataFolder) {
  const char* before = std::getenv("LOCALAPPDATA");
  const std::string saved = before ? before : "";
  ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
  EXPECT_EQ(rec::default_path().filename(), "session.json");
  EXPECT_EQ(rec::default_path().parent_path().parent_path(), dir / "appdata");
  EXPECT_FALSE(fs::exists(dir / "appdata"));  // finding it creates nothing
  if (before)
    ::setenv("LOCALAPPDATA", saved.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
