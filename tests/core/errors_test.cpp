#include "core/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"
#include "support/small_stack.h"
#include "support/tempdir.h"

namespace e = core::errors;
namespace fs = std::filesystem;

namespace {

// A foreign library's failure type (the way OpenCV and ONNX Runtime name theirs).
struct Exception : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Errors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The log goes to a folder of the test's own, not the user's.
    dir.emplace("errors_test");
    ::setenv("LOCALAPPDATA", dir->path().c_str(), 1);
    core::log::setup_logging();
    capture = std::make_shared<testsupport::LogCapture>();
    core::log::add_handler(capture);
  }
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override { capture->clear(); }
  static inline std::shared_ptr<testsupport::LogCapture> capture;
  static inline std::optional<testsupport::TempDir> dir;
};

std::string ending(int code) { return "\n\nError code " + std::to_string(code); }

}  // namespace

TEST_F(Errors, TextsAreClassifiedByTheFirstMatchingRule) {
  struct Case {
    std::string text;
    std::string kind;
    std::string title;
  };
  for (const auto& k : std::vector<Case>{
           {"MemoryError: ", "memory", "The computer ran out of memory"},
           {"could not run: OUT OF MEMORY", "memory", "The computer ran out of memory"},
           {"SSL: CERTIFICATE_VERIFY_FAILED", "network",
            "This computer could not confirm who it was talking to"},
           {"ssl.SSLError: [SSL: DECRYPTION_FAILED_OR_BAD_RECORD_MAC]", "network",
            "Something got in the way of the download"},
           {"the request timed out", "network", "No internet"},
           {"PermissionError and then No space left", "file_in_use",
            "The file is open somewhere else"},
           {"No space left on device", "disk_full", "The drive is full"},
           {"There is not enough space on the disk", "disk_full", "The drive is full"},
           {"image file is truncated", "bad_photo", "This photo will not open"},
           {"Load model from m.onnx failed:Protobuf parsing failed.", "model", "A file is damaged"},
           {"the new model could not be put in place", "model", "Not ready yet"},
           {"Load model\nfrom x failed", "other",
            "Something went wrong"},  // "." stops at a line end
           {"something else entirely", "other", "Something went wrong"},
       }) {
    EXPECT_EQ(e::kind(k.text), k.kind) << k.text;
    EXPECT_EQ(e::code(k.text), e::CODES.at(k.kind)) << k.text;
    EXPECT_EQ(e::explain(k.text).title, k.title) << k.text;
  }
}

TEST_F(Errors, TheCoresFailureTypesAreRecognised) {
  struct Case {
    std::exception_ptr failure;
    std::string kind;
    std::string text;
  };
  auto p = [](auto x) { return std::make_exception_ptr(x); };
  for (const auto& k : std::vector<Case>{
           {p(std::bad_alloc()), "memory", "bad_alloc: std::bad_alloc"},
           {p(e::MemoryError("the work copy needs 2 GB")), "memory",
            "MemoryError: the work copy needs 2 GB"},
           {p(e::NetworkError("Could not resolve host: models.example")), "network",
            "URLError: Could not resolve host: models.example"},
           {p(e::NetworkError("SSL certificate problem: unable to get local issuer certificate")),
            "network", ""},
           {p(e::BadPhotoError("cannot identify image file 'a.jpg'")), "bad_photo",
            "UnidentifiedImageError: cannot identify image file 'a.jpg'"},
           {p(e::ModelError("the file is not a usable ONNX model")), "model", ""},
           {p(Exception("Failed to allocate memory for requested buffer")), "memory",
            "Exception: Failed to allocate memory for requested buffer"},
           {p(e::ValueError("bad size")), "other", "ValueError: bad size"},
       }) {
    EXPECT_EQ(e::kind(k.failure), k.kind) << e::text(k.failure);
    if (!k.text.empty()) {
      EXPECT_EQ(e::text(k.failure), k.text);
    }
  }
}

TEST_F(Errors, LinuxOperatingSystemFailuresAreRecognisedWithoutTheirFolders) {
  struct Case {
    int errnum;
    std::string path;
    std::string kind;
    std::string text;
  };
  for (const auto& k : std::vector<Case>{
           {EACCES, "/media/Connection/photo.jpg", "file_in_use",
            "PermissionError: [Errno 13] Permission denied: 'photo.jpg'"},
           {EPERM, "/srv/SSL/photo.jpg", "file_in_use", ""},
           {EROFS, "/media/usb/photo.jpg", "file_in_use",
            "PermissionError: [Errno 30] Read-only file system: 'photo.jpg'"},
           {ENOSPC, "/media/Temporary failure/sheet.pdf", "disk_full",
            "OSError: [Errno 28] No space left on device: 'sheet.pdf'"},
           // A folder that is gone: a folder called "Connection" must not make it a network
           // failure.
           {ENOENT, "/home/shop/Connection", "other",
            "FileNotFoundError: [Errno 2] No such file or directory: 'Connection'"},
           {ENOENT, "/home/shop/Connection/out/", "other", ""},
           {ENOENT, "/opt/models/u2net.onnx", "model", ""},
           // Nor may a file's own name.
           {EACCES, "/media/usb/Connection.jpg", "file_in_use", ""},
           {EIO, "/media/usb/a.jpg", "other", "OSError: [Errno 5] Input/output error: 'a.jpg'"},
           {ENODEV, "/media/usb/a.jpg", "other", ""},
       }) {
    e::OSError failure = e::OSError::from_errno(k.errnum, k.path);
    EXPECT_EQ(e::kind(failure), k.kind) << k.path;
    if (!k.text.empty()) {
      EXPECT_EQ(e::text(failure), k.text);
    }
    EXPECT_EQ(e::text(failure).find("/home"), std::string::npos);
    EXPECT_EQ(*failure.filename(), k.path);  // kept whole for comparisons
  }
  e::OSError renamed = e::OSError::from_errno(EXDEV, "/a/Connection/x.tmp", "/b/SSL/x.jpg");
  EXPECT_EQ(renamed.what(),
            std::string("[Errno 18] Invalid cross-device link: 'x.tmp' -> 'x.jpg'"));
  EXPECT_EQ(e::kind(renamed), "other");
}

TEST_F(Errors, RulesSeeOnlyTheExtensionsOfNamedFiles) {
  auto failure = e::OSError::from_errno(ENOENT, "/srv/SSL/timed out.onnx");
  EXPECT_EQ(e::detail::match_text(failure),
            "FileNotFoundError: [Errno 2] No such file or directory: '*.onnx'");
  EXPECT_EQ(e::text(failure),
            "FileNotFoundError: [Errno 2] No such file or directory: 'timed out.onnx'");
  EXPECT_EQ(e::kind(failure), "model");
}

TEST_F(Errors, ForeignMessagesLoseTheFoldersOfThePathsTheyName) {
  Exception failure("Load model from /home/shop/Connection/models/u2net.onnx failed: bad");
  EXPECT_EQ(e::text(failure), "Exception: Load model from u2net.onnx failed: bad");
  EXPECT_EQ(e::kind(failure), "model");
  EXPECT_EQ(e::detail::strip_paths("open 'C:\\Prints\\SSL\\a.jpg' and/or https://x.example/a/b"),
            "open 'a.jpg' and/or https://x.example/a/b");
}

TEST_F(Errors, LongPathsAreClassifiedAndStrippedOnASmallStack) {
  // A 4,096-character path, and a longer run without any folder: a matcher that recurses per
  // character overflows a worker thread's stack on either.
  std::string folders;
  while (folders.size() < 4096) folders += "/shop" + std::to_string(folders.size());
  const std::string model = folders + "/u2net.onnx";
  const std::string plain(200000, 'x');
  testsupport::on_small_stack([&] {
    Exception loading("Load model from " + model + " failed: bad");
    EXPECT_EQ(e::kind(loading), "model");
    EXPECT_EQ(e::text(loading), "Exception: Load model from u2net.onnx failed: bad");
    EXPECT_EQ(e::explain(loading).title, "A file is damaged");
    const std::string missing = "No such file or directory " + plain + ".onnx";
    EXPECT_EQ(e::kind(missing), "model");
    EXPECT_EQ(e::kind("Load model " + plain + " worked"), "other");
    EXPECT_EQ(e::detail::strip_paths("open '" + model + "' now"), "open 'u2net.onnx' now");
    EXPECT_EQ(e::detail::strip_paths(plain), plain);
  });
}

TEST_F(Errors, FailuresOfTheStandardFileLibraryLoseTheirFoldersToo) {
  try {
    fs::directory_iterator it("/nonexistent/Connection/timed out/photos");
    FAIL();
  } catch (const fs::filesystem_error& failure) {
    EXPECT_EQ(e::text(failure), "FileNotFoundError: [Errno 2] No such file or directory: 'photos'");
    EXPECT_EQ(e::kind(failure), "other");
  }
}

TEST_F(Errors, WindowsFailuresKeepTheirSystemTexts) {
  struct Case {
    int winerror;
    int errnum;
    std::string kind;
  };
  for (auto k : std::vector<Case>{{5, EACCES, "file_in_use"},
                                  {32, EACCES, "file_in_use"},
                                  {112, ENOSPC, "disk_full"},
                                  {3, ENOENT, "other"}}) {
    auto failure = e::OSError::from_winerror(k.winerror, "C:\\Prints\\Connection\\a.jpg");
    EXPECT_EQ(failure.errnum(), k.errnum) << k.winerror;
    EXPECT_EQ(e::kind(failure), k.kind) << e::text(failure);
    EXPECT_NE(std::string(failure.what()).find("[WinError " + std::to_string(k.winerror) + "]"),
              std::string::npos);
  }
}

TEST_F(Errors, CannotSaveShowsItsOwnReason) {
  e::CannotSave failure("Access is denied to this folder.");
  EXPECT_EQ(e::kind(failure), "save");
  EXPECT_EQ(e::code(failure), 1007);
  auto shown = e::explain(failure, "print");
  EXPECT_EQ(shown.title, "The file could not be saved");
  EXPECT_EQ(shown.message, "Access is denied to this folder." + ending(1007));
  EXPECT_EQ(e::kind(std::make_exception_ptr(failure)), "save");
  EXPECT_FALSE(failure.errnum());
  EXPECT_FALSE(failure.filename());
}

TEST_F(Errors, ExplainGivesSentenceFixAndCode) {
  auto shown = e::explain(std::make_exception_ptr(e::MemoryError("x")), "print");
  EXPECT_EQ(shown.title, "The computer ran out of memory");
  EXPECT_EQ(shown.message,
            "This photo needs more memory than the computer has free right now.\n\nClose other "
            "programs \u2014 a web browser is usually the one using it \u2014 and try again. If it "
            "keeps happening, turn off 'Better hair edges' in Settings, which is the part that "
            "needs the most memory." +
                ending(1001));
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::log::Level::INFO);
  EXPECT_EQ(records[0].name, "core.errors");
  EXPECT_EQ(records[0].message, "shown to the shop as error code 1001");
}

TEST_F(Errors, APlaceWithItsOwnWordingTakesAnUnrecognisedFailure) {
  auto shown = e::explain("printer queue said no", "print");
  EXPECT_EQ(shown.title, "The printer did not take it");
  EXPECT_EQ(shown.message,
            "Check that the printer is switched on and has paper, then press Print again." +
                ending(1008));
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, core::log::Level::ERROR);
  EXPECT_EQ(records[0].message, "print failed (error code 1008): printer queue said no");
  EXPECT_EQ(records[1].level, core::log::Level::INFO);
  EXPECT_EQ(records[1].message, "shown to the shop as error code 1008 (print)");
  EXPECT_EQ(e::explain("x", "help_file").title, "Could not make the help file");
}

TEST_F(Errors, NoRuleAndNoPlaceFallsBackAndLogsTheCutText) {
  std::string long_text(2500, 'q');
  for (std::string_view place : {"", "nowhere"}) {
    capture->clear();
    auto shown = e::explain(long_text, place);
    EXPECT_EQ(shown.title, "Something went wrong");
    EXPECT_EQ(shown.message,
              "This photo could not be finished \u2014 try again, and restart the app if it keeps "
              "happening." +
                  ending(1099));
    EXPECT_EQ(shown.message.find("qqq"), std::string::npos);
    const auto records = capture->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, core::log::Level::ERROR);
    EXPECT_EQ(records[1].message,
              "no plain-English rule matched (error code 1099): " + std::string(2000, 'q'));
  }
}

TEST_F(Errors, CodedAddsTheEndingAndRefusesUnknownNames) {
  auto shown = e::coded("bad_size", "Size", "Enter a size.");
  EXPECT_EQ(shown, (e::Shown{"Size", "Enter a size." + ending(1014)}));
  EXPECT_EQ(capture->records().back().message, "shown to the shop as error code 1014 (bad_size)");
  EXPECT_THROW(e::coded("no_such_kind", "t", "m"), std::out_of_range);
}

TEST(CodeIn, ReadsTheFirstFourDigitCode) {
  struct Case {
    std::optional<std::string> message;
    std::optional<int> code;
  };
  for (const auto& k : std::vector<Case>{{"Boom.\n\nError code 1004", 1004},
                                         {"Error code 12345", 1234},
                                         {"Error code 1001 and Error code 1002", 1001},
                                         {"Error code 12 then Error code 1003", 1003},
                                         {"error code 1004", std::nullopt},
                                         {"no code", std::nullopt},
                                         {"", std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    std::optional<std::string_view> m;
    if (k.message) m = *k.message;
    EXPECT_EQ(e::code_in(m), k.code) << k.message.value_or("(none)");
  }
}

TEST(Rules, TheBadPhotoFixDependsOnHeifSupport) {
  auto with = e::detail::build_rules(true);
  auto without = e::detail::build_rules(false);
  ASSERT_EQ(with.size(), 9u);
  EXPECT_EQ(with[7].kind, "bad_photo");
  EXPECT_EQ(with[7].fix, "Try a JPG photo.");
  EXPECT_EQ(without[7].fix,
            "Try a JPG photo. A photo straight from an iPhone may need to be sent to yourself "
            "first, which turns it into a JPG.");
  for (const auto& r : with) EXPECT_TRUE(e::CODES.count(r.kind)) << r.kind;
  for (const auto& [place, words] : e::CONTEXTS) EXPECT_TRUE(e::CODES.count(place)) << place;
  EXPECT_EQ(e::CODES.size(), 16u);
}

TEST(StripFolders, KeepsTheLastComponent) {
  EXPECT_EQ(e::detail::strip_folders("/a/b/c.jpg"), "c.jpg");
  EXPECT_EQ(e::detail::strip_folders("C:\\a\\b\\c.jpg"), "c.jpg");
  EXPECT_EQ(e::detail::strip_folders("/a/b/"), "b");
  EXPECT_EQ(e::detail::strip_folders("c.jpg"), "c.jpg");
  EXPECT_EQ(e::detail::strip_folders("/"), "/");
}
