// The shell's look in one place: eleven colour tokens in a dark and a light set, the section
// colours, three sizes, and the one style sheet generated from whichever set is current.
#pragma once

#include <QString>
#include <array>
#include <string_view>
#include <utility>

namespace ui::shell::style {

// A token set: token name to colour text ("#" and six lower-case hex digits), in this order.
using TokenSet = std::array<std::pair<std::string_view, std::string_view>, 11>;

inline constexpr TokenSet DARK{{
    {"BG", "#0a0a0d"},
    {"PANEL", "#17181d"},
    {"PANEL_2", "#1d1f26"},
    {"PANEL_3", "#25272f"},
    {"BORDER", "#2f323b"},
    {"BORDER_HI", "#40444f"},
    {"TEXT", "#d3d9e6"},
    {"MUTED", "#8b93ab"},
    {"ACCENT", "#2f7dff"},
    {"ACCENT_HI", "#4f92ff"},
    {"CANVAS", "#000000"},
}};

inline constexpr TokenSet LIGHT{{
    {"BG", "#eef1f6"},
    {"PANEL", "#ffffff"},
    {"PANEL_2", "#f3f5f9"},
    {"PANEL_3", "#e3e8f0"},
    {"BORDER", "#d3d9e3"},
    {"BORDER_HI", "#b5bdcc"},
    {"TEXT", "#1c2230"},
    {"MUTED", "#5a6378"},
    {"ACCENT", "#1f6be0"},
    {"ACCENT_HI", "#2f7dff"},
    {"CANVAS", "#e4e8ef"},
}};

// The current tokens, read by name at the moment of use (style::BG, style::TEXT...). They hold the
// dark set until use() is first called; nothing is notified when they change. Only use() writes
// them.
extern QString BG, PANEL, PANEL_2, PANEL_3, BORDER, BORDER_HI, TEXT, MUTED, ACCENT, ACCENT_HI,
    CANVAS;

// The colour that marks each area of the shell, the same in both themes.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SECTION_EDGE{{
    {"photo", "#2a7bff"},
    {"enhance", "#19c1c9"},
    {"crop", "#ff7a1f"},
    {"edit", "#9a5cff"},
    {"print", "#f5b50a"},
}};

// The section colour of `key`; throws std::out_of_range for a key SECTION_EDGE does not hold.
QString section_edge(std::string_view key);

// Sizes in pixels, the same in both themes: a card's corner radius, the corner radius of buttons,
// combo and spin boxes, and the width of a card's coloured edge.
inline constexpr int RADIUS = 10;
inline constexpr int RADIUS_SMALL = 6;
inline constexpr int EDGE = 2;

// Makes the dark (true) or the light (false) set current, token by token. Rebuilds, applies and
// repaints nothing: the caller builds a fresh stylesheet() and sets it.
void use(bool dark);

// The current value of the token `name` (one of the eleven); throws std::out_of_range otherwise.
QString token(std::string_view name);

// The whole shell style sheet (89 rules, one a line) from the current tokens, RADIUS and
// RADIUS_SMALL and two glyph files: "down" in TEXT for the drop-down arrow and "tick" in white for
// a checked check box. A glyph file that cannot be written leaves its url() empty. Nothing cached.
QString stylesheet();

}  // namespace ui::shell::style
