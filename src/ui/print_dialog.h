// The print options' choice tables: what each drop-down of the Print window and of the Settings
// window's Print page shows, with the value stored for each entry, and the cut-guide styles.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace ui::print_dialog {

// The automatic print quality: match the printer's own resolution.
inline constexpr int AUTO_DPI = 0;

// Cut-guide styles of the print options ("guides").
inline constexpr std::string_view NO_GUIDES = "none";
inline constexpr std::string_view TICKS = "ticks";
inline constexpr std::string_view LINES = "lines";

// What to do when the printer's paper differs from the sheet's: words shown, value stored.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> PAPER_MISMATCH{{
    {"Make the sheet match the printer's paper", "printer"},
    {"Keep the sheet size (edges may be cut off)", "sheet"},
}};

// Whether the sheet is shrunk to the printer's page: words shown, value stored.
inline constexpr std::array<std::pair<std::string_view, bool>, 2> SCALING{{
    {"True size \u2014 never scale (recommended)", false},
    {"Shrink to fit the printer's page", true},
}};

// Print resolution in dots per inch (AUTO_DPI: the printer's own): words shown, value stored.
inline constexpr std::array<std::pair<std::string_view, int>, 4> QUALITY{{
    {"Automatic \u2014 match the printer", AUTO_DPI},
    {"300 dpi", 300},
    {"600 dpi", 600},
    {"1200 dpi", 1200},
}};

// Cut guides drawn on the sheet: words shown, value stored.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> GUIDES{{
    {"None", NO_GUIDES},
    {"Corner ticks in the margins", TICKS},
    {"Full lines across the sheet", LINES},
}};

}  // namespace ui::print_dialog
