// The process's last step. Worker threads (a cut-out the operator closed the window on, a model
// download) may still run: ending the process cuts them off where they are.

#include "ui/shutdown.h"

#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/log.h"

namespace ui::shutdown {

void leave(int code, QSettings& settings) {
  settings.sync();
  // A failed write shows only in the store's status: say so while the log is still open.
  if (settings.status() != QSettings::NoError) {
    core::log::get_logger("ui.store")
        .error("the settings could not be written (status %d)",
               static_cast<int>(settings.status()));
  }
  core::log::shutdown();
  // A failed flush (a full disk under the crash log) changes nothing: the process still ends
  // with its code.
  std::cout.flush();
  std::fflush(stdout);
  std::cerr.flush();
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace ui::shutdown
