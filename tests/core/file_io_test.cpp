#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace fio = core::file_io;
namespace fs = std::filesystem;
using core::errors::CannotSave;
using core::errors::OSError;

namespace {

using testsupport::TempDir;

void put(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

fio::SaveFn writes(const std::string& text) {
  return [text](const fs::path& p) { put(p, text); };
}

}  // namespace

// ---------------------------------------------------------------------------- write_atomic

TEST(WriteAtomic, CreatesMissingFoldersAndReturnsTheDestinationAsGiven) {
  TempDir t;
  fs::path dest = t / "a/b/c/photo.jpg";
  EXPECT_EQ(fio::write_atomic(dest, writes("JPEG")), dest);
  EXPECT_EQ(get(dest), "JPEG");
  EXPECT_EQ(names_in(t / "a/b/c"), std::vector<std::string>{"photo.jpg"});

  // A relative destination comes back relative.
  fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  EXPECT_EQ(fio::write_atomic("rel/x.png", writes("PNG")), fs::path("rel/x.png"));
  fs::current_path(cwd);
  EXPECT_EQ(get(t / "rel/x.png"), "PNG");
}

TEST(WriteAtomic, ReplacesAnExistingFileOnlyByTheFinalRename) {
  TempDir t;
  fs::path dest = t / "sheet.pdf";
  put(dest, "old");
  fs::path used;
  fio::write_atomic(dest, [&](const fs::path& tmp) {
    used = tmp;
    EXPECT_EQ(get(dest), "old");
    put(tmp, "new");
  });
  EXPECT_EQ(used, t / "sheet.pdf.quorvel.tmp");
  EXPECT_EQ(get(dest), "new");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"sheet.pdf"});
}

TEST(WriteAtomic, AFailedWriteLeavesTheDestinationAndNoTemporaryFile) {
  TempDir t;
  fs::path dest = t / "sheet.pdf";
  put(dest, "old");
  EXPECT_THROW(fio::write_atomic(dest,
                                 [](const fs::path& tmp) {
                                   put(tmp, "half");
                                   throw std::runtime_error("encoder broke");
                                 }),
               std::runtime_error);
  EXPECT_EQ(get(dest), "old");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"sheet.pdf"});
}

TEST(WriteAtomic, PassesByTemporaryFilesLeftBehindAndPlantedLinks) {
  TempDir t;
  put(t / "photo.jpg.quorvel.tmp", "left from a crash");
  fs::path victim = t / "victim.txt";
  put(victim, "precious");
  fs::create_symlink(victim, t / "photo.jpg.1.quorvel.tmp");
  fs::path used;
  fio::write_atomic(t / "photo.jpg", [&](const fs::path& tmp) {
    used = tmp;
    put(tmp, "JPEG");
  });
  EXPECT_EQ(used, t / "photo.jpg.2.quorvel.tmp");
  EXPECT_EQ(get(t / "photo.jpg"), "JPEG");
  EXPECT_EQ(get(victim), "precious");
  EXPECT_EQ(get(t / "photo.jpg.quorvel.tmp"), "left from a crash");
  EXPECT_TRUE(fs::is_symlink(t / "photo.jpg.1.quorvel.tmp"));
}

TEST(WriteAtomic, ANameOfUpTo255BytesCanBeSaved) {
  // 83 CJK characters and ".jpg": 253 bytes, a name safe_name allows; the temporary name is the
  // one shortened, never the saved one.
  std::string stem;
  for (int i = 0; i < 83; ++i) stem += "\xe5\x86\x99";  // U+5199
  const std::string name = stem + ".jpg";
  ASSERT_EQ(name.size(), 253u);
  ASSERT_EQ(fio::safe_name(name), name);
  TempDir t;
  fs::path used;
  put(t / (name.substr(0, 243) + ".quorvel.tmp"), "taken");  // the first temporary name is taken
  EXPECT_EQ(fio::write_atomic(t / name,
                              [&](const fs::path& tmp) {
                                used = tmp;
                                put(tmp, "JPEG");
                              }),
            t / name);
  EXPECT_EQ(get(t / name), "JPEG");
  const std::string tmp_name = used.filename().string();
  EXPECT_LE(tmp_name.size(), 255u);
  EXPECT_TRUE(tmp_name.ends_with(".1.quorvel.tmp")) << tmp_name;
  EXPECT_EQ(tmp_name, fio::detail::temp_name(name, 1));
  EXPECT_TRUE(fio::detail::is_temp_of(tmp_name, name));
  // Cut at a character boundary: the shortened stem is whole characters.
  EXPECT_EQ(fio::detail::temp_name(name, 0), stem.substr(0, 243) + ".quorvel.tmp");
  EXPECT_EQ(fio::detail::temp_name("photo.jpg", 0), "photo.jpg.quorvel.tmp");
  EXPECT_EQ(fio::detail::temp_name("photo.jpg", 12), "photo.jpg.12.quorvel.tmp");
}

TEST(WriteAtomic, StaleTemporaryFilesOfTheTargetAreSweptAndNothingElse) {
  TempDir t;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  auto stale = [&](const std::string& name) {
    put(t / name, "left by a killed save");
    fs::last_write_time(t / name, old);
  };
  // Ours and older than this process: removed.
  stale("photo.jpg.quorvel.tmp");
  stale("photo.jpg.7.quorvel.tmp");
  // Not ours by name, not a plain file, or written by this process: kept.
  stale("other.jpg.quorvel.tmp");
  stale("photo.jpg.x.quorvel.tmp");
  stale("photo.jpg.07.quorvel.tmp");
  stale("photo.jpg.quorvel.tmp.bak");
  put(t / "photo.jpg.3.quorvel.tmp", "a save under way in this process");
  fs::create_directory(t / "photo.jpg.4.quorvel.tmp");
  fs::last_write_time(t / "photo.jpg.4.quorvel.tmp", old);
  fs::create_symlink(t / "other.jpg.quorvel.tmp", t / "photo.jpg.5.quorvel.tmp");
  fio::write_atomic(t / "photo.jpg", writes("JPEG"));
  EXPECT_EQ(names_in(t.path()),
            (std::vector<std::string>{"other.jpg.quorvel.tmp", "photo.jpg",
                                      "photo.jpg.07.quorvel.tmp", "photo.jpg.3.quorvel.tmp",
                                      "photo.jpg.4.quorvel.tmp", "photo.jpg.5.quorvel.tmp",
                                      "photo.jpg.quorvel.tmp.bak", "photo.jpg.x.quorvel.tmp"}));
}

TEST(WriteAtomic, RefusesAnEmptyOrTooSmallFile) {
  TempDir t;
  fs::path dest = t / "photo.jpg";
  struct Case {
    std::string written;
    long long min_bytes;
    bool ok;
  };
  for (auto k : std::vector<Case>{
           {"", 1, false}, {"", 0, false}, {"", -5, false}, {"x", 0, true}, {"12345", 6, false}}) {
    std::error_code ec;
    fs::remove(dest, ec);
    try {
      fio::write_atomic(dest, writes(k.written), {.min_bytes = k.min_bytes});
      EXPECT_TRUE(k.ok) << k.written.size() << " bytes, at least " << k.min_bytes;
    } catch (const CannotSave&) {
      ADD_FAILURE() << "a failed check is not about the destination";
    } catch (const OSError& e) {
      EXPECT_FALSE(k.ok);
      EXPECT_STREQ(e.what(), "Nothing was written for photo.jpg");
      EXPECT_FALSE(e.errnum());
      EXPECT_FALSE(e.filename());
    }
    EXPECT_EQ(names_in(t.path()).size(), k.ok ? 1u : 0u);
  }
}

TEST(WriteAtomic, AFileThatDoesNotReopenIsRefused) {
  TempDir t;
  fs::path seen;
  try {
    fio::write_atomic(t / "out.png", writes("PNG?"), {.verify = [&](const fs::path& p) {
                        seen = p;
                        return false;
                      }});
    FAIL();
  } catch (const CannotSave&) {
    FAIL() << "not a CannotSave";
  } catch (const OSError& e) {
    EXPECT_STREQ(e.what(), "The file produced for out.png could not be reopened");
  }
  EXPECT_EQ(seen, t / "out.png.quorvel.tmp");
  EXPECT_TRUE(names_in(t.path()).empty());
  EXPECT_EQ(fio::write_atomic(t / "out.png", writes("PNG"), {.verify = [](auto&) { return true; }}),
            t / "out.png");
}

TEST(WriteAtomic, FailuresAboutTheDestinationBecomeCannotSave) {
  TempDir t;
  fs::path dest = t / "Photos/photo.jpg";
  fs::path input = t / "Photos/customer.jpg";
  struct Case {
    std::string name;
    std::function<OSError(const fs::path& tmp)> failure;
    std::optional<std::string> reason;  // none: the failure passes unchanged
  };
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<Case> cases{
      {"read-only drive at the temporary file",
       [](auto& tmp) { return OSError::from_errno(EROFS, tmp.string()); },
       std::string(fio::SAVE_BLOCKED)},
      {"refused at the folder",
       [&](auto&) { return OSError::from_errno(EACCES, (t / "Photos").string()); },
       std::string(fio::SAVE_BLOCKED)},
      {"full disk naming the temporary file in capitals",
       [&](auto& tmp) { return OSError::from_errno(ENOSPC, upper(tmp.string())); },
       std::string(fio::DISK_FULL)},
      {"quota", [](auto& tmp) { return OSError::from_errno(EDQUOT, tmp.string()); },
       std::string(fio::DISK_FULL)},
      {"folder gone", [&](auto&) { return OSError::from_errno(ENOENT, (t / "Photos").string()); },
       std::string(fio::DRIVE_GONE)},
      {"pulled drive, I/O error", [](auto& tmp) { return OSError::from_errno(EIO, tmp.string()); },
       std::string(fio::DRIVE_GONE)},
      {"pulled drive, no device",
       [](auto& tmp) { return OSError::from_errno(ENODEV, tmp.string()); },
       std::string(fio::DRIVE_GONE)},
      {"something else at the target",
       [&](auto&) { return OSError::from_errno(EINVAL, dest.string()); },
       std::string(fio::NOT_SAVED)},
      {"the customer's input in the same folder",
       [&](auto&) { return OSError::from_errno(EACCES, input.string()); }, std::nullopt},
      {"a full disk while writing an open file (no path)",
       [](auto&) { return OSError::from_errno(ENOSPC); }, std::nullopt},
      {"a bare file name that is not ours",
       [](auto&) { return OSError::from_errno(EACCES, "photo.jpg"); }, std::nullopt},
  };
  for (const auto& k : cases) {
    put(t / "Photos/../keep", "");
    try {
      fio::write_atomic(dest, [&](const fs::path& tmp) {
        put(tmp, "partial");
        throw k.failure(tmp);
      });
      ADD_FAILURE() << k.name;
    } catch (const CannotSave& e) {
      ASSERT_TRUE(k.reason) << k.name;
      EXPECT_EQ(e.reason(), *k.reason) << k.name;
      EXPECT_STREQ(e.what(), k.reason->c_str());
      ASSERT_TRUE(e.cause()) << k.name;
      EXPECT_THROW(std::rethrow_exception(e.cause()), OSError);
      EXPECT_EQ(fio::saving_message(e, "tool's own"), *k.reason);
    } catch (const OSError& e) {
      EXPECT_FALSE(k.reason) << k.name;
      EXPECT_EQ(fio::saving_message(std::current_exception(), "tool's own"), "tool's own");
    }
    EXPECT_EQ(names_in(t / "Photos"), std::vector<std::string>{}) << k.name;
  }
}

TEST(WriteAtomic, ACannotSaveFromTheWriterPassesUnchanged) {
  TempDir t;
  try {
    fio::write_atomic(t / "a.jpg", [](auto&) { throw CannotSave("own reason"); });
    FAIL();
  } catch (const CannotSave& e) {
    EXPECT_EQ(e.reason(), "own reason");
  }
}

TEST(WriteAtomic, AFolderThatCannotBeMadeIsAboutTheDestination) {
  TempDir t;
  put(t / "out", "a file where a folder should be");
  try {
    fio::write_atomic(t / "out/sub/photo.jpg", writes("x"));
    FAIL();
  } catch (const CannotSave& e) {
    EXPECT_EQ(e.reason(), std::string(fio::NOT_SAVED));
  }
  EXPECT_EQ(get(t / "out"), "a file where a folder should be");
}

TEST(WriteAtomic, WithoutReplacingNeverOverwritesAFileThatAppearedMeanwhile) {
  TempDir t;
  fs::path dest = t / "photo_1.jpg";
  try {
    fio::write_atomic(dest,
                      [&](const fs::path& tmp) {
                        put(tmp, "ours");
                        put(dest, "someone else's");  // another program took the name
                      },
                      {.replace = false});
    FAIL();
  } catch (const CannotSave& e) {
    EXPECT_EQ(e.reason(), std::string(fio::NOT_SAVED));
  }
  EXPECT_EQ(get(dest), "someone else's");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"photo_1.jpg"});
  fio::write_atomic(t / "photo_2.jpg", writes("ours"), {.replace = false});
  EXPECT_EQ(get(t / "photo_2.jpg"), "ours");
}

TEST(WhereItWentWrong, ComparesNamedPathsExactlyIgnoringCapitals) {
  fs::path target = "/media/USB/Prints/photo.jpg";
  fs::path tmp = "/media/USB/Prints/photo.jpg.quorvel.tmp";
  struct Case {
    OSError failure;
    std::optional<std::string_view> reason;
  };
  for (const auto& k : std::vector<Case>{
           {OSError::from_errno(EACCES, "/media/usb/prints/PHOTO.JPG"), fio::SAVE_BLOCKED},
           {OSError::from_errno(EPERM, "/media/USB"), fio::SAVE_BLOCKED},
           {OSError::from_errno(ENOSPC, "/"), fio::DISK_FULL},
           {OSError::from_errno(EXDEV, "/elsewhere/x", tmp.string()), fio::NOT_SAVED},
           {OSError::from_winerror(39, tmp.string()), fio::DISK_FULL},  // errno 22, by its code
           {OSError::from_winerror(19, tmp.string()), fio::SAVE_BLOCKED},
           {OSError::from_winerror(21, tmp.string()), fio::SAVE_BLOCKED},  // 13 comes first
           {OSError::from_winerror(32, target.string()), fio::SAVE_BLOCKED},
           {OSError::from_winerror(53, target.string()), fio::DRIVE_GONE},
           {OSError::from_winerror(67, target.string()), fio::DRIVE_GONE},
           {OSError::from_errno(ENOENT, "/media/USB/Prints/other.jpg"), std::nullopt},
           {OSError::from_errno(ENOENT, "/media/USB/Prints/"), std::nullopt},  // no other forms
           {OSError::from_errno(ENOENT, "photo.jpg"), std::nullopt},
           {OSError::from_errno(ENOENT), std::nullopt},
       }) {
    auto got = fio::detail::where_it_went_wrong(k.failure, target, tmp);
    EXPECT_EQ(got, k.reason ? std::optional<std::string>(std::string(*k.reason)) : std::nullopt)
        << k.failure.what();
  }
  EXPECT_FALSE(fio::detail::where_it_went_wrong(OSError::from_errno(EACCES, tmp.string()), target,
                                                std::nullopt));
}

TEST(FolderName, GivesTheLastPart) {
  EXPECT_EQ(fio::folder_name("D:\\Work\\Prints"), "Prints");
  EXPECT_EQ(fio::folder_name("E:\\"), "E:");
  EXPECT_EQ(fio::folder_name(""), ".");
  EXPECT_EQ(fio::folder_name("/media/usb/Prints/"), "Prints");
  EXPECT_EQ(fio::folder_name("/"), "/");
}

TEST(LongPath, IsTheTextUnchangedOffWindows) {
  EXPECT_EQ(fio::long_path("rel/a.jpg"), "rel/a.jpg");
  EXPECT_EQ(fio::long_path("/x/" + std::string(300, 'a')), "/x/" + std::string(300, 'a'));
}

// ---------------------------------------------------------------------------- names

TEST(SafeName, MakesANameWindowsCanStore) {
  struct Case {
    std::string given, want;
  };
  std::string stem250(250, 's');
  for (const auto& k : std::vector<Case>{
           {"photo:1?.jpg", "photo_1_.jpg"},
           {"a<b>c\"d/e\\f|g*h.png", "a_b_c_d_e_f_g_h.png"},
           {"tab\there\nand line", "tab_here_and line"},
           {"\xe0\xa6\x86\xe0\xa6\xae\xe0\xa6\xbe\xe0\xa6\xb0 "
            "\xe0\xa6\x9b\xe0\xa6\xac\xe0\xa6\xbf.jpg",
            "\xe0\xa6\x86\xe0\xa6\xae\xe0\xa6\xbe\xe0\xa6\xb0 "
            "\xe0\xa6\x9b\xe0\xa6\xac\xe0\xa6\xbf.jpg"},
           {"Jose\xcc\x81.jpg", "Jos\xc3\xa9.jpg"},  // decomposed accent composed
           {"  report.  ", "report"},
           {"...", "file"},
           {"", "file"},
           {" .jpg", ".jpg"},
           {"\xc2\xa0\xe3\x80\x80name\xe2\x80\x83", "name"},  // no-break, ideographic, em spaces
           {"a\x7f"
            "b",
            "a\x7f"
            "b"},
           {"con.txt", "_con.txt"},
           {"COM1", "_COM1"},
           {"lpt1.tar.gz", "_lpt1.tar.gz"},
           {"Nul", "_Nul"},
           {"COM0.txt", "COM0.txt"},
           {"COM10.txt", "COM10.txt"},
           {"console.txt", "console.txt"},
           {stem250 + ".jpg", std::string(196, 's') + ".jpg"},
           {std::string(201, 'n'), std::string(200, 'n')},
       }) {
    EXPECT_EQ(fio::safe_name(k.given), k.want) << k.given;
  }
}

TEST(SafeName, KeepsNamesWithin255BytesOfUtf8) {
  std::string bengali;  // 150 characters of 3 bytes each
  for (int i = 0; i < 150; ++i) bengali += "\xe0\xa6\x86";
  std::string got = fio::safe_name(bengali + ".jpg");
  EXPECT_LE(got.size(), 255u);
  EXPECT_EQ(got, bengali.substr(0, 249) + ".jpg");  // 83 whole characters and the extension
  // 200 characters of 4 bytes would be 800 bytes: cut at a character boundary.
  std::string emoji;
  for (int i = 0; i < 300; ++i) emoji += "\xf0\x9f\x98\x80";
  got = fio::safe_name(emoji);
  EXPECT_EQ(got, emoji.substr(0, 252));
  // An extension longer than the limit: the name is cut whole.
  got = fio::safe_name("a." + std::string(300, 'e'));
  EXPECT_EQ(got, "a." + std::string(198, 'e'));
}

TEST(SameFile, FollowsLinksAndFallsBackToTheText) {
  TempDir t;
  put(t / "a.jpg", "x");
  put(t / "b.jpg", "x");
  fs::create_hard_link(t / "a.jpg", t / "hard.jpg");
  fs::create_symlink(t / "a.jpg", t / "soft.jpg");
  EXPECT_TRUE(fio::same_file(t / "a.jpg", t / "hard.jpg"));
  EXPECT_TRUE(fio::same_file(t / "soft.jpg", t / "a.jpg"));
  EXPECT_TRUE(fio::same_file(t / "sub/../a.jpg", t / "a.jpg"));
  EXPECT_FALSE(fio::same_file(t / "a.jpg", t / "b.jpg"));
  fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  EXPECT_TRUE(fio::same_file("a.jpg", t / "a.jpg"));
  EXPECT_TRUE(fio::same_file("new.jpg", t / "NEW.JPG"));  // neither exists: capitals ignored
  fs::current_path(cwd);
  EXPECT_TRUE(fio::same_file("C:/Photos/A.JPG", "c:/photos/a.jpg"));
}

TEST(UniquePath, TakesTheFirstFreeNumberedName) {
  TempDir t;
  EXPECT_EQ(fio::unique_path(t / "name.jpg"), t / "name.jpg");
  put(t / "name.jpg", "");
  EXPECT_EQ(fio::unique_path(t / "name.jpg"), t / "name_1.jpg");
  put(t / "name_1.jpg", "");
  EXPECT_EQ(fio::unique_path(t / "name.jpg"), t / "name_2.jpg");
  EXPECT_EQ(fio::unique_path(t / "name_1.jpg"), t / "name_1_1.jpg");
  put(t / "archive.tar.gz", "");
  EXPECT_EQ(fio::unique_path(t / "archive.tar.gz"), t / "archive.tar_1.gz");
  put(t / "README", "");
  EXPECT_EQ(fio::unique_path(t / "README"), t / "README_1");
  put(t / ".profile", "");
  EXPECT_EQ(fio::unique_path(t / ".profile"), t / ".profile_1");
  // A path to avoid counts as taken even when it does not exist.
  EXPECT_EQ(fio::unique_path(t / "out.png", {t / "out.png"}), t / "out_1.png");
  // A dangling link is something at that name.
  fs::create_symlink(t / "nowhere", t / "dangling.jpg");
  EXPECT_EQ(fio::unique_path(t / "dangling.jpg"), t / "dangling_1.jpg");
  // A part of the folder path that is not a folder counts as not there.
  EXPECT_EQ(fio::unique_path(t / "README/x.jpg"), t / "README/x.jpg");
}

TEST(UniquePath, FailsWhenNoNumberIsFree) {
  TempDir t;
  put(t / "n.jpg", "");
  for (int i = 1; i <= 9998; ++i) put(t / ("n_" + std::to_string(i) + ".jpg"), "");
  // The last number is taken through the avoid list.
  try {
    fio::unique_path(t / "n.jpg", {t / "n_9999.jpg"});
    FAIL();
  } catch (const OSError& e) {
    EXPECT_STREQ(e.what(), "Could not find a free filename next to n.jpg");
  }
  EXPECT_EQ(names_in(t.path()).size(), 9999u);  // nothing made on disk
  fs::remove(t / "n_5000.jpg");
  EXPECT_EQ(fio::unique_path(t / "n.jpg", {t / "n_9999.jpg"}), t / "n_5000.jpg");
}

TEST(OutputPath, NeverLandsOnAnInput) {
  TempDir t;
  put(t / "in.jpg", "input");
  put(t / "done.jpg", "earlier output");
  // Confirmed replacing of a file that is no input: the file itself.
  EXPECT_EQ(fio::output_path(t / "done.jpg", {t / "in.jpg"}, true), t / "done.jpg");
  // Not confirmed: the next free name.
  EXPECT_EQ(fio::output_path(t / "done.jpg", {fs::path(), t / "in.jpg"}, false), t / "done_1.jpg");
  // An input is never written over, even when replacing was confirmed.
  EXPECT_EQ(fio::output_path(t / "in.jpg", {t / "in.jpg"}, true), t / "in_1.jpg");
  fs::create_symlink(t / "in.jpg", t / "link.jpg");
  // An input written in other capitals is still taken for the input while that name is free.
  EXPECT_EQ(fio::output_path(t / "IN.JPG", {t / "in.jpg"}, true), t / "IN_1.JPG");
  EXPECT_EQ(fio::output_path(t / "link.jpg", {t / "in.jpg"}, true), t / "link_1.jpg");
  // An input that does not exist yet is still avoided.
  EXPECT_EQ(fio::output_path(t / "new.jpg", {t / "new.jpg"}), t / "new_1.jpg");
  // The file name is made storable; the folder stays as given.
  EXPECT_EQ(fio::output_path(t / "a:b?.jpg"), t / "a_b_.jpg");
  EXPECT_THROW(fio::output_path("/"), core::errors::ValueError);
  EXPECT_THROW(fio::output_path(""), core::errors::ValueError);
}

// ---------------------------------------------------------------------------- probe

TEST(Probe, ReadsTheRealFormatFromTheFirstBytes) {
  TempDir t;
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> format;
    bool ext_matches;
  };
  for (const auto& k : std::vector<Case>{
           {"photo.png", "\xFF\xD8\xFF\xE0 JFIF", "jpeg", false},
           {"photo.JPG", "\xFF\xD8\xFF\xE0 JFIF", "jpeg", true},
           {"photo.jfif", "\xFF\xD8\xFF\xE0 JFIF", "jpeg", true},
           {"photo.heif",
            "\0\0\0\x18"
            "ftypmif1\0\0\0\0"s,
            "heic", true},
           {"photo.heic",
            "\0\0\0\x18"
            "ftypheix"s,
            "heic", true},
           {"photo.avif",
            "\0\0\0\x18"
            "ftypavif"s,
            std::nullopt, false},
           {"sound.webp", "RIFF\x24\0\0\0WAVEfmt "s, std::nullopt, false},
           {"pic.webp", "RIFF\x24\0\0\0WEBPVP8 "s, "webp", true},
           {"big.tif", "II\x2B\0\x08\0\0\0"s, std::nullopt, false},
           {"le.tiff", "II\x2A\0\x08\0\0\0"s, "tiff", true},
           {"be.tif", "MM\0\x2A\0\0\0\x08"s, "tiff", true},
           {"three.jpg", "\xFF\xD8\xFF", std::nullopt, false},
           {"doc.pdf", "%PDF-1.7\n", "pdf", true},
           {"late.pdf", "\n%PDF-1.7\n", std::nullopt, false},
           {"noext", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "png", false},
           {"a.dib", "BM\x36\0\0\0"s, "bmp", true},
           {"g.gif", "GIF89a\x01\0", "gif", true},
           {"g87.gif", "GIF87a\x01\0", "gif", true},
           {"g86.gif", "GIF86a\x01\0", std::nullopt, false},
       }) {
    put(t / k.name, k.bytes);
    auto info = fio::probe(t / k.name);
    EXPECT_EQ(info.format, k.format) << k.name;
    EXPECT_EQ(info.ext_matches, k.ext_matches) << k.name;
    EXPECT_EQ(info.size_bytes, static_cast<long long>(k.bytes.size())) << k.name;
    EXPECT_EQ(info.path, t / k.name);
  }
  auto jpeg = fio::probe(t / "photo.png");
  EXPECT_TRUE(jpeg.is_image());
  EXPECT_FALSE(jpeg.is_pdf());
  EXPECT_EQ(jpeg.canonical_ext(), ".jpg");
  EXPECT_TRUE(fio::probe(t / "doc.pdf").is_pdf());
}

TEST(Probe, MissingEmptyAndUnreadableFilesHaveNoFormat) {
  TempDir t;
  put(t / "empty.jpg", "");
  auto empty = fio::probe(t / "empty.jpg");
  EXPECT_EQ(empty, (fio::FileInfo{t / "empty.jpg", std::nullopt, 0, false}));
  EXPECT_TRUE(empty.is_empty());
  EXPECT_FALSE(empty.canonical_ext());
  auto missing = fio::probe(t / "missing.jpg");
  EXPECT_EQ(missing, (fio::FileInfo{t / "missing.jpg", std::nullopt, 0, false}));
  EXPECT_TRUE(missing.is_empty());
  fs::create_directory(t / "folder.jpg");
  auto folder = fio::probe(t / "folder.jpg");
  EXPECT_FALSE(folder.format);
  EXPECT_FALSE(folder.ext_matches);
  EXPECT_GT(folder.size_bytes, 0);  // the size the file system reports
}

TEST(Probe, RecordsCompareAndHashByValue) {
  fio::FileInfo a{"x.jpg", "jpeg", 10, true};
  fio::FileInfo b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<fio::FileInfo>()(a), std::hash<fio::FileInfo>()(b));
  b.size_bytes = 11;
  EXPECT_NE(a, b);
}

TEST(Probe, RealPhotosAreRecognised) {
  // The set-up's real photos.
  for (auto [name, format] : std::vector<std::pair<std::string, std::string>>{
           {"astronaut.png", "png"}, {"grace_hopper.jpg", "jpeg"}}) {
    fs::path p = fs::path(QUORVEL_TESTDATA) / name;
    if (const char* env = std::getenv("QUORVEL_TESTDATA")) p = fs::path(env) / name;
    auto info = fio::probe(p);
    EXPECT_EQ(info.format, format) << p;
    EXPECT_TRUE(info.ext_matches);
  }
}
