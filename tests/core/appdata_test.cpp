#include "core/appdata.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/face.h"
#include "core/log.h"
#include "support/tempdir.h"

namespace ad = core::appdata;
namespace fs = std::filesystem;

namespace {

// Each test gets its own LOCALAPPDATA and HOME, restored afterwards.
class AppData : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LOCALAPPDATA", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "home");
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  fs::path current() const { return root_ / "local/Quorvel"; }
  fs::path old() const { return root_ / "local/Vessanto"; }
  static void put(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
  }
  testsupport::TempDir tmp_{"appdata_test"};
  fs::path root_ = tmp_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(ShippedModels, LieInCoreModelsOfTheProgramsOwnFolder) {
  const fs::path exe = fs::canonical("/proc/self/exe");
  EXPECT_EQ(core::appdata::shipped_models_dir(), exe.parent_path() / "core" / "models");
  // The face finder's model is one of them.
  EXPECT_EQ(core::face::yunet_model(),
            core::appdata::shipped_models_dir() / core::face::YUNET_FILE);
}

TEST_F(AppData, TheFolderComesFromLocalAppDataElseTheHomeFolder) {
  EXPECT_EQ(ad::detail::named("Quorvel"), root_ / "local/Quorvel");
  EXPECT_EQ(ad::detail::named("Old Name Here"), root_ / "local/Old Name Here");
  ::setenv("LOCALAPPDATA", "", 1);  // empty counts as unset
  EXPECT_EQ(ad::detail::named("Quorvel"), root_ / "home/.quorvel");
  EXPECT_EQ(ad::old_dir(), root_ / "home/.vessanto");
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(ad::detail::named("Old Name Here"), root_ / "home/.oldnamehere");
  EXPECT_EQ(ad::app_dir(), root_ / "home/.quorvel");
}

TEST_F(AppData, TheFolderInUseIsTheOneThatHoldsSomething) {
  EXPECT_EQ(ad::app_dir(), current());  // neither exists, and nothing is created
  EXPECT_FALSE(fs::exists(current()));
  fs::create_directories(current());
  put(old() / "usage.json");
  EXPECT_EQ(ad::app_dir(), old());               // the current one is empty
  fs::create_directories(current() / "models");  // an empty folder is something
  EXPECT_EQ(ad::app_dir(), current());
}

TEST_F(AppData, HasAnythingIsFalseForMissingEmptyAndNonFolders) {
  EXPECT_FALSE(ad::detail::has_anything(root_ / "missing"));
  fs::create_directories(root_ / "empty");
  EXPECT_FALSE(ad::detail::has_anything(root_ / "empty"));
  put(root_ / "file");
  EXPECT_FALSE(ad::detail::has_anything(root_ / "file"));
  EXPECT_TRUE(ad::detail::has_anything(root_));
}

TEST_F(AppData, MigrateWalksIntoFoldersTheCurrentOneAlreadyHas) {
  fs::create_directories(current() / "models");
  put(old() / "models/u2net.onnx", "model");
  put(old() / "models/sub/part.bin", "part");
  put(old() / "recovery.json", "list");
  EXPECT_TRUE(ad::migrate());
  EXPECT_EQ(get(current() / "models/u2net.onnx"), "model");
  EXPECT_EQ(get(current() / "models/sub/part.bin"), "part");
  EXPECT_EQ(get(current() / "recovery.json"), "list");
  EXPECT_FALSE(fs::exists(old()));
  EXPECT_FALSE(ad::migrate());  // nothing left to do
}

TEST_F(AppData, MigrateNeverWritesOverWhatIsInUse) {
  put(current() / "settings.json", "new");
  put(old() / "settings.json", "old");
  fs::create_directories(current() / "cache.db");  // a folder where the old one has a file
  put(old() / "cache.db", "old cache");
  put(current() / "logs", "a file");  // a file where the old one has a folder
  put(old() / "logs/quorvel.log", "old log");
  EXPECT_FALSE(ad::migrate());  // nothing could move
  EXPECT_EQ(get(current() / "settings.json"), "new");
  EXPECT_EQ(get(old() / "settings.json"), "old");
  EXPECT_EQ(get(old() / "logs/quorvel.log"), "old log");
  EXPECT_TRUE(fs::exists(old()));  // not empty, so not removed
  put(old() / "extra.txt");
  EXPECT_TRUE(ad::migrate());  // only when something else moves
  EXPECT_TRUE(fs::exists(current() / "extra.txt"));
}

TEST_F(AppData, AMoveThatFailsHalfWayKeepsWhatMovedAndSaysSo) {
  put(old() / "a.txt");
  put(old() / "b.txt");
  put(old() / "c.txt");
  int calls = 0;
  auto flaky = [&](const fs::path& from, const fs::path& to) {
    if (++calls == 2) core::errors::OSError::raise(EACCES, from.string(), to.string());
    ad::standard_move(from, to);
  };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ad::migrate(flaky));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("could not bring " + old().string() + " across to " + current().string() +
                          ": PermissionError: [Errno 13] Permission denied: '",
                      0),
            0u)
      << err;
  int moved = 0, left = 0;
  for (auto n : {"a.txt", "b.txt", "c.txt"}) {
    moved += fs::exists(current() / n);
    left += fs::exists(old() / n);
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(ad::app_dir(), current());  // it holds something now
  EXPECT_TRUE(ad::migrate());           // the next start carries the rest
  EXPECT_FALSE(fs::exists(old()));
}

TEST_F(AppData, WithoutAnOldFolderNothingHappens) {
  int calls = 0;
  EXPECT_FALSE(ad::migrate([&](auto&, auto&) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(current()));
}

TEST_F(AppData, TheStandardMoveTakesWholeFolders) {
  put(root_ / "src/a/b.txt", "b");
  ad::standard_move(root_ / "src/a", root_ / "dst");
  EXPECT_EQ(get(root_ / "dst/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root_ / "src/a"));
  EXPECT_THROW(ad::standard_move(root_ / "missing", root_ / "x"), core::errors::OSError);
}
