// The start-up gate: which PCs are refused with which sentence, and what `say` leaves in the log.

#include "core/startup.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace st = core::startup;

namespace {

TEST(StartupGate, RefusesOnlyWhatItKnowsCannotRun) {
  const struct {
    bool windows;
    std::optional<int> build;
    bool is_64;
    std::optional<std::string_view> want;
  } cases[] = {
      {true, 17763, true, std::nullopt},        {true, 17762, true, st::OLD_WINDOWS},
      {true, 22000, true, std::nullopt},        {true, 26100, true, std::nullopt},
      {true, std::nullopt, true, std::nullopt}, {true, 9200, false, st::NOT_64_BIT},
      {true, 22631, false, st::NOT_64_BIT},     {false, 1, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(st::problem(c.windows, c.build, c.is_64), c.want)
        << (c.build ? *c.build : -1) << " " << c.is_64;
  EXPECT_EQ(st::problem(), std::nullopt);  // this platform runs the program
  st::check_or_exit();                     // and so returns
}

TEST(StartupGate, SayLogsTheSentenceFirst) {
  testsupport::ScopedLogCapture log("core.startup");
  st::say(st::BROKEN_INSTALL);
  const auto errors = log->errors("core.startup");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "startup stopped: " + std::string(st::BROKEN_INSTALL));
  // No standard error was kept aside in this process: the sentence stays in the log alone.
  EXPECT_EQ(log->count("core.startup", "could not show the startup message box"), 1);
}

}  // namespace
