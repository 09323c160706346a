#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tempdir.h"

namespace pp = platform::process;
namespace fs = std::filesystem;

namespace {

// Waits up to five seconds for a file the started program writes.
std::string wait_for(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(p);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (text.find("done") != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

TEST(CommandLine, QuotesByTheWindowsRules) {
  // (arguments, command line)
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"C:\\Quorvel\\setup.exe", "/SILENT"}, "C:\\Quorvel\\setup.exe /SILENT"},
      {{"C:\\Users\\Shop Owner\\setup.exe", "/SILENT"},
       "\"C:\\Users\\Shop Owner\\setup.exe\" /SILENT"},
      {{"a", ""}, "a \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir with blank\\"}, "\"C:\\dir with blank\\\\\""},
      {{"a\\\\b c"}, "\"a\\\\b c\""},
      {{"x\\\"y"}, "\"x\\\\\\\"y\""},
      {{"/MERGETASKS=!phonelink"}, "/MERGETASKS=!phonelink"},
  };
  for (const auto& [argv, want] : cases) EXPECT_EQ(pp::command_line(argv), want) << want;
}

TEST(StartDetached, RunsTheProgramWithoutOurHandles) {
  testsupport::TempDir tmp{"process_test"};
  const fs::path out = tmp / "out.txt";
  // A descriptor of ours that a careless start would pass on.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string leaked = std::to_string(fds[1]);
  ASSERT_EQ(pp::start_detached({"/bin/sh", "-c",
                                "ls /proc/$$/fd > '" + out.string() + ".tmp'; echo done >> '" +
                                    out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" +
                                    out.string() + "'"}),
            0);
  std::string listing = wait_for(out);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(listing.empty());
  std::vector<std::string> open;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line != "done") open.push_back(line);
  // Only the shell's own: the standard streams (and what the shell opens for itself).
  EXPECT_EQ(std::count(open.begin(), open.end(), leaked), 0) << listing;
  EXPECT_EQ(std::count(open.begin(), open.end(), "0"), 1);
}

TEST(StartDetached, FailuresComeBackAsErrorNumbers) {
  testsupport::TempDir tmp{"process_test"};
  EXPECT_EQ(pp::start_detached({(tmp / "missing.exe").string()}), ENOENT);
  const fs::path text = tmp / "notes.exe";
  std::ofstream(text) << "no program";
  fs::permissions(text, fs::perms::owner_all);
  EXPECT_EQ(pp::start_detached({text.string()}), ENOEXEC);
  EXPECT_EQ(pp::start_detached({}), EINVAL);
}

TEST(StartDetached, HeldFileIsWhatStarts) {
  testsupport::TempDir tmp{"process_test"};
  const fs::path prog = tmp / "prog";
  fs::copy_file("/bin/sh", prog);
  int err = 0;
  auto held = pp::HeldFile::open(prog, &err);
  ASSERT_TRUE(held) << err;
  // Whatever is put at the name after the check, the held bytes run.
  fs::remove(prog);
  std::ofstream(prog) << "#!/bin/false\n";
  fs::permissions(prog, fs::perms::owner_all);
  const fs::path out = tmp / "out.txt";
  ASSERT_EQ(pp::start_detached({prog.string(), "-c", "echo done > '" + out.string() + "'"}, &*held),
            0);
  EXPECT_EQ(wait_for(out), "done\n");
  // The held file reads from its start again.
  char head[4];
  ASSERT_EQ(held->rewind(), 0);
  ASSERT_EQ(held->read(head, 4), 4);
  EXPECT_EQ(std::string(head + 1, 3), "ELF");
}

TEST(HeldFile, MissingFileGivesItsErrorNumber) {
  int err = 0;
  EXPECT_FALSE(pp::HeldFile::open("/nonexistent/quorvel", &err));
  EXPECT_EQ(err, ENOENT);
}
