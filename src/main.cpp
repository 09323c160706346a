// Quorvel's start-up. The window comes later; for now the program prepares its folders, writes its
// first log line and ends.

#include "core/config.h"
#include "core/log.h"

int main(int, char**) {
  // Logging first: it brings the former application-data folder across before anything reads a
  // path out of it, then opens the day's log file.
  core::log::setup_logging();
  core::log::get_logger("main").info("%s starting", core::config::RELEASE_NAME);
  core::log::shutdown();
  return 0;
}
