#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/tempdir.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace pp = platform::paths;

namespace {
// Sets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* v = std::getenv(name);
    if (v) saved_ = v;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};
}  // namespace

TEST(Folders, ComeFromTheEnvironment) {
  {
    EnvVar a("LOCALAPPDATA", "/data/local");
    EXPECT_EQ(pp::local_appdata(), std::filesystem::path("/data/local"));
  }
  {
    EnvVar a("LOCALAPPDATA", "");
    EXPECT_FALSE(pp::local_appdata());
    EXPECT_EQ(pp::env("LOCALAPPDATA"), "");
  }
  {
    EnvVar a("LOCALAPPDATA", nullptr);
    EXPECT_FALSE(pp::local_appdata());
    EXPECT_FALSE(pp::env("LOCALAPPDATA"));
  }
  {
    EnvVar h("HOME", "/home/shop");
    EXPECT_EQ(pp::home_dir(), std::filesystem::path("/home/shop"));
  }
  {
    EnvVar h("HOME", "");
    EXPECT_FALSE(pp::home_dir().empty());  // from the account's entry
  }
  {
    EnvVar t("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(pp::temp_dir(), std::filesystem::path("/var/tmp/x"));
  }
  {
    EnvVar t("TMPDIR", nullptr);
    EXPECT_EQ(pp::temp_dir(), std::filesystem::path("/tmp"));
  }
  EXPECT_FALSE(pp::shop_logs_dir());  // a Windows-only place
  EXPECT_EQ(pp::LINE_END, "\n");
}

TEST(LongPath, TheWindowsRulePrefixesFrom250Characters) {
  std::string base = "C:\\Prints\\";
  std::string p249 = base + std::string(249 - base.size(), 'a');
  std::string p250 = base + std::string(250 - base.size(), 'a');
  std::string share = "\\\\server\\share\\" + std::string(260, 'b');
  struct Case {
    std::string in, out;
  };
  for (const auto& k : std::vector<Case>{
           {p249, p249},
           {p250, "\\\\?\\" + p250},
           {"\\\\?\\" + p250, "\\\\?\\" + p250},
           {share, "\\\\?\\UNC\\" + share.substr(2)},
           {"C:/Prints/a.jpg", "C:\\Prints\\a.jpg"},
       }) {
    EXPECT_EQ(pp::windows_long_path(k.in), k.out) << k.in.size();
  }
  EXPECT_EQ(pp::windows_long_path(std::string(300, '/')).substr(0, 4), "\\\\?\\");
}

TEST(LongPath, IsTheIdentityHere) {
  EXPECT_EQ(pp::long_path("rel/x.jpg"), "rel/x.jpg");
  std::string deep = "/" + std::string(400, 'd') + "/x.jpg";
  EXPECT_EQ(pp::long_path(deep), deep);
}

TEST(SamePathText, ComparesExactlyHere) {
  EXPECT_TRUE(pp::same_path_text("/a/B", "/a/B"));
  EXPECT_FALSE(pp::same_path_text("/a/B", "/a/b"));
}

TEST(PrivateTempDir, IsMadeForThisAccountOnlyAndRefusesAPlantedLink) {
  testsupport::TempDir tmp("quorvel_private");
  EnvVar t("TMPDIR", tmp.path().c_str());
  const auto name = "quorvel-" + std::to_string(::getuid());

  // Made fresh: a 0700 folder of ours; asked again, the same one.
  int err = -1;
  auto dir = pp::private_temp_dir(&err);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(err, 0);
  EXPECT_EQ(*dir, tmp.path() / name);
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(pp::private_temp_dir(), dir);

  // Loosened by someone: brought back to 0700.
  ::chmod(dir->c_str(), 0777);
  ASSERT_TRUE(pp::private_temp_dir().has_value());
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A link planted in its place (even to a folder of ours) and a plain file are refused.
  std::filesystem::remove(*dir);
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", *dir);
  EXPECT_FALSE(pp::private_temp_dir(&err).has_value());
  EXPECT_EQ(err, ENOTDIR);
  std::filesystem::remove(*dir);
  std::ofstream(*dir) << "x";
  EXPECT_FALSE(pp::private_temp_dir(&err).has_value());
  EXPECT_EQ(err, ENOTDIR);
}
