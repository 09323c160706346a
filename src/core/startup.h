#pragma once

// Before any window exists: whether this PC can run the program at all, and the plain sentences
// for a PC it cannot run on and for a broken installation. Nothing here uses Qt: on a PC the
// program cannot run on, nothing Qt drew would ever be seen.

#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace core::startup {

// The oldest Windows build accepted (Windows 10 version 1809).
inline constexpr int MIN_BUILD = 17763;
// The caption of every box this module shows.
inline constexpr std::string_view TITLE = "Quorvel";
inline constexpr std::string_view OLD_WINDOWS =
    "Quorvel needs Windows 10 (version 1809 or newer) or Windows 11. Update Windows with Windows "
    "Update, then open Quorvel again.";
inline constexpr std::string_view NOT_64_BIT =
    "Quorvel needs 64-bit Windows. This PC has 32-bit Windows, so Quorvel cannot run on it.";
inline constexpr std::string_view BROKEN_INSTALL =
    "Quorvel could not start because some of its files are missing or damaged. Install it again "
    "from the setup file.";

// The module's logger ("core.startup"); the start-up sequence writes its own failures through it.
core::log::Logger& log();

// The refusal sentence for a PC with these facts, or none when it can run the program: nothing to
// refuse off Windows; NOT_64_BIT before OLD_WINDOWS; a build that could not be read (none) never
// refuses; MIN_BUILD itself passes.
std::optional<std::string_view> problem(bool windows, std::optional<int> build, bool is_64_bit);

// The refusal for this PC (none on this platform).
std::optional<std::string_view> problem();

// Logs "startup stopped: <message>" at error level, then shows the message where the person who
// started the program sees it: Windows' own box there, the standard error the process was started
// with here. When it cannot be shown, logs "could not show the startup message box" with the
// failure and returns.
void say(std::string_view message);

// Returns when this PC can run the program; otherwise says why and ends the process with exit
// code 1 (after flushing the log).
void check_or_exit();

}  // namespace core::startup
