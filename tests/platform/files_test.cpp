#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/tempdir.h"

namespace pf = platform::files;
namespace fs = std::filesystem;

namespace {
class Files : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return tmp_ / name; }
  static void put(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
  static std::string get(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
  }
  testsupport::TempDir tmp_{"files_test"};
};
}  // namespace

TEST_F(Files, IdentityFollowsLinksAndTellsFilesApart) {
  put(at("a"), "1");
  put(at("b"), "2");
  fs::create_hard_link(at("a"), at("hard"));
  fs::create_symlink(at("a"), at("soft"));
  EXPECT_EQ(pf::file_id(at("a")), pf::file_id(at("hard")));
  EXPECT_EQ(pf::file_id(at("a")), pf::file_id(at("soft")));
  EXPECT_NE(pf::file_id(at("a")), pf::file_id(at("b")));
  int err = 0;
  EXPECT_FALSE(pf::file_id(at("missing"), &err));
  EXPECT_EQ(err, ENOENT);
}

TEST_F(Files, RenamesReplaceOrRefuse) {
  put(at("new"), "new");
  put(at("dest"), "old");
  EXPECT_EQ(pf::rename_no_replace(at("new"), at("dest")), EEXIST);
  EXPECT_EQ(get(at("dest")), "old");
  EXPECT_EQ(get(at("new")), "new");
  fs::create_symlink(at("nowhere"), at("dangling"));
  EXPECT_EQ(pf::rename_no_replace(at("new"), at("dangling")), EEXIST);
  EXPECT_EQ(pf::rename_no_replace(at("new"), at("free")), 0);
  EXPECT_FALSE(fs::exists(at("new")));
  EXPECT_EQ(pf::rename_replace(at("free"), at("dest")), 0);
  EXPECT_EQ(get(at("dest")), "new");
  EXPECT_EQ(pf::rename_replace(at("missing"), at("dest")), ENOENT);
}

TEST_F(Files, ExclusiveCreationNeverFollowsAPlantedLink) {
  EXPECT_EQ(pf::create_exclusive(at("t")), 0);
  EXPECT_TRUE(fs::is_regular_file(at("t")));
  EXPECT_EQ(pf::create_exclusive(at("t")), EEXIST);
  fs::create_symlink(at("target"), at("planted"));
  EXPECT_EQ(pf::create_exclusive(at("planted")), EEXIST);
  EXPECT_FALSE(fs::exists(at("target")));
  EXPECT_EQ(pf::create_exclusive(at("no/such/folder")), ENOENT);
}

TEST_F(Files, ExistsSaysNotThereForMissingPartsAndReportsOtherFailures) {
  put(at("file"), "");
  EXPECT_EQ(pf::exists(at("file")), 1);
  EXPECT_EQ(pf::exists(at("missing")), 0);
  EXPECT_EQ(pf::exists(at("file/below")), 0);           // a part that is not a folder
  EXPECT_EQ(pf::exists(at(std::string(300, 'n'))), 0);  // name too long
  fs::create_symlink(at("loop1"), at("loop2"));
  fs::create_symlink(at("loop2"), at("loop1"));
  EXPECT_EQ(pf::exists(at("loop1/x")), 0);
  EXPECT_EQ(pf::exists(at("loop1")), 1);  // the link itself is there
}

TEST_F(Files, SyncsFilesAndFolders) {
  put(at("f"), "data");
  EXPECT_EQ(pf::sync_file(at("f")), 0);
  EXPECT_EQ(pf::sync_folder(tmp_.path()), 0);
  EXPECT_EQ(pf::sync_file(at("missing")), ENOENT);
}

TEST_F(Files, AnExclusiveLockWaitsForEveryOtherOpen) {
  int a = pf::open_append(at("log"));
  int b = pf::open_append(at("log"));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(pf::try_lock_shared(a), 0);
  EXPECT_EQ(pf::try_lock_shared(b), 0);
  EXPECT_EQ(pf::try_lock_exclusive(a), EWOULDBLOCK);
  ::close(b);
  EXPECT_EQ(pf::try_lock_exclusive(a), 0);
  ::close(a);
  EXPECT_LT(pf::open_append(at("no/such/log")), 0);
}
