// The start-up gate and its sentences; see startup.h.

#include "core/startup.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace core::startup {

core::log::Logger& log() { return core::log::get_logger("core.startup"); }

std::optional<std::string_view> problem(bool windows, std::optional<int> build, bool is_64_bit) {
  if (!windows) return std::nullopt;
  if (!is_64_bit) return NOT_64_BIT;
  if (build && *build < MIN_BUILD) return OLD_WINDOWS;
  return std::nullopt;
}

std::optional<std::string_view> problem() {
  // A 64-bit program only starts on 64-bit Windows; this platform has no Windows build to read.
  return problem(platform::paths::WINDOWS, std::nullopt, sizeof(void*) == 8);
}

void say(std::string_view message) {
  log().error("startup stopped: %s", std::string(message));
  try {
    errno = 0;
    if (!platform::console::write_original(std::string(message) + "\n"))
      core::errors::OSError::raise(errno ? errno : EBADF, std::string("standard error"));
  } catch (...) {
    log().exception("could not show the startup message box");
  }
}

void check_or_exit() {
  const auto refusal = problem();
  if (!refusal) return;
  say(*refusal);
  core::log::shutdown();
  std::exit(1);
}

}  // namespace core::startup
