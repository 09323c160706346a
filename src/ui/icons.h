// The program's line glyphs: outline symbols on a 24 x 24 grid, held as SVG data and drawn in any
// colour and size, for the photo editor's tools and the classic window's top bar.
#pragma once

#include <QIcon>
#include <QString>
#include <array>
#include <string_view>
#include <utility>

namespace ui::icons {

// Glyph name to its SVG elements (geometry only; stroke and fill come from the document).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> GLYPHS{{
    {"erase", R"(<path d="M4 17l8-9 7 6-4 3H7z"/><path d="M3 21h18"/>)"},
    {"restore", R"(<path d="M5 20l3-1 11-11-3-3L5 16z"/><path d="M14 6l3 3"/>)"},
    {"wand", R"(<path d="M4 20L15 9"/><path d="M17 7l-2-2 2-2 2 2z"/><path d="M8 4v3M6.5 5.5h3"/>)"
             R"(<path d="M19 12v3M17.5 13.5h3"/>)"},
    {"heal",
     R"(<rect x="3" y="9" width="18" height="7" rx="3.5"/><path d="M9 9v7"/><path d="M15 9v7"/>)"},
    {"clone", R"(<path d="M6 20h12"/><rect x="7" y="14" width="10" height="4"/>)"
              R"(<path d="M10 14l1-6h2l1 6"/><circle cx="12" cy="5" r="2"/>)"},
    {"paint", R"(<rect x="3" y="4" width="12" height="5" rx="1"/><path d="M15 6.5h4v4h-7v3"/>)"
              R"(<rect x="10" y="13.5" width="4" height="6" rx="1"/>)"},
    {"light", R"(<circle cx="9" cy="9" r="5"/><path d="M12.5 12.5L20 20"/>)"},
    {"focus", R"(<path d="M12 3c3 4 6 7.5 6 11a6 6 0 0 1-12 0c0-3.5 3-7 6-11z"/>)"},
    {"user", R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"/>)"},
    {"chat", R"(<path d="M4 5h16v11H9l-5 4z"/><path d="M8 9h8M8 12h5"/>)"},
    {"settings",
     R"(<circle cx="12" cy="12" r="3"/>)"
     R"(<path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>)"
     R"(<circle cx="12" cy="12" r="7"/>)"},
    {"sidebar", R"(<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M9 4v16"/>)"},
    {"sidebar_right", R"(<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M15 4v16"/>)"},
}};

// The SVG document that strokes `body` (SVG elements on the 24 x 24 grid) in `colour` with lines
// `stroke_width` units wide, round caps and joins, no fill, at `size` x `size` pixels.
QString document(std::string_view body, const QString& colour, int size,
                 std::string_view stroke_width);

// An SVG document drawn into a picture of its own size as an icon; null when it could not be read
// (no SVG image plugin, broken data).
QIcon from_document(const QString& doc);

// The SVG document of glyph `name` in `colour` at `size` pixels; throws std::out_of_range for a
// name that is not in GLYPHS.
QString svg(std::string_view name, const QString& colour, int size = 32);

// The glyph `name` stroked in `colour` (any SVG stroke colour, unchecked) as a size x size icon
// with a transparent background. Throws std::out_of_range for an unknown name; an icon that could
// not be drawn (no SVG image plugin) comes back null.
QIcon icon(std::string_view name, const QString& colour, int size = 32);

// Self-check: draws every glyph in black at the default size (making an application object when
// there is none) and prints "icons: ok"; throws std::runtime_error "<name> did not render" at the
// first glyph that comes back null.
void demo();

}  // namespace ui::icons
