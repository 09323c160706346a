// The program's start and its orderly end: the crash log, logging, the start-up gate, the Qt
// application with its icon, wheel rule, font scale and colour scheme, the splash, the window, the
// offer to reopen the photos of a run that did not end cleanly, the event loop and `leave`.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>

namespace ui::main_window {
class Main;
}

namespace ui::startup {

// The crash log's file name; it lives in the program's private temporary folder.
inline constexpr const char* CRASH_LOG = "Quorvel-crash.log";

// The crash log's path, or none when the private temporary folder cannot be had.
std::optional<std::filesystem::path> crash_log_path();

// True when one of the arguments after the program's name is exactly "--classic".
bool classic_wanted(const QStringList& args);

// "app_icon.ico" in the "assets" folder beside the program.
std::filesystem::path icon_file();

// The recovery question's text for `n` photos.
QString recovery_text(int n);

// Settling steps: when `crashed`, reads the crash-recovery list and, when it names photos, asks
// "Open your photos again?" over `w`; on Yes reopens them with their copies.
void offer_recovery(ui::main_window::Main& w, bool crashed);

// The whole run. Returns an exit code only when the start ends early (crash log, gate, broken
// installation); after the event loop the process ends through `leave` with the loop's code.
// `settled`, when given, is called with the window just before the event loop starts (tests).
int run(int argc, char** argv,
        const std::function<void(ui::main_window::Main&)>& settled = nullptr);

}  // namespace ui::startup
