// The orderly end of the process once the window's event loop has returned: write the settings and
// the log out, then end at once without unwinding anything.
#pragma once

class QSettings;

namespace ui::shutdown {

// Writes `settings` to its store, shuts logging down, flushes standard output and standard error,
// and ends the process with `code` as its status. No object is destroyed and no thread is stopped
// or waited for: a QThread destroyed while it runs would abort the process. Never returns.
[[noreturn]] void leave(int code, QSettings& settings);

}  // namespace ui::shutdown
