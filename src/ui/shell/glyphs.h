// The shell's line icons: 39 named drawings of a few strokes on a 24 x 24 grid, drawn on demand in
// any colour and size as icons, or kept as SVG files for the style sheet's url() references.
#pragma once

#include <QIcon>
#include <QString>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace ui::shell::glyphs {

// Drawings that related glyphs share exactly.
#define QUORVEL_SHELL_STAR "<path d=\"M11 3l1.8 5.2L18 10l-5.2 1.8L11 17l-1.8-5.2L4 10l5.2-1.8z\"/>"
#define QUORVEL_SHELL_DROP "<path d=\"M12 3c3 4 6 7.5 6 11a6 6 0 0 1-12 0c0-3.5 3-7 6-11z\"/>"
#define QUORVEL_SHELL_CORNERS "<path d=\"M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4\"/>"
#define QUORVEL_SHELL_SPOKES                                                                   \
  "<circle cx=\"12\" cy=\"12\" r=\"3\"/><path d=\"M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 " \
  "2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1\"/>"
#define QUORVEL_SHELL_LENS \
  "<circle cx=\"10.5\" cy=\"10.5\" r=\"6.5\"/><path d=\"M15.5 15.5L20 20\"/>"

// Glyph name to its body: SVG shape elements without fill, colour or stroke settings of their own.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 39> GLYPHS{{
    {"undo", "<path d=\"M9 5L5 9l4 4\"/><path d=\"M5 9h9a5 5 0 0 1 0 10H9\"/>"},
    {"redo", "<path d=\"M15 5l4 4-4 4\"/><path d=\"M19 9h-9a5 5 0 0 0 0 10h5\"/>"},
    {"compare",
     "<rect x=\"3\" y=\"5\" width=\"18\" height=\"14\" rx=\"2\"/><path d=\"M12 5v14\"/>"
     "<path d=\"M7.5 10v4M5.5 12h4\"/>"},
    {"reset", "<path d=\"M4 5h16v11H9l-5 4z\"/><path d=\"M9.5 8l5 5M14.5 8l-5 5\"/>"},
    {"settings", QUORVEL_SHELL_SPOKES "<circle cx=\"12\" cy=\"12\" r=\"7\"/>"},
    {"help",
     "<circle cx=\"12\" cy=\"12\" r=\"9\"/>"
     "<path d=\"M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6\"/><path d=\"M12 17h.01\"/>"},
    {"folder",
     "<path d=\"M3 7a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z\"/>"},
    {"camera",
     "<path d=\"M4 8h3l2-3h6l2 3h3a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 "
     "1-1z\"/><circle cx=\"12\" cy=\"13\" r=\"3.5\"/>"},
    {"wand",
     "<path d=\"M4 20L15 9\"/><path d=\"M17 7l-2-2 2-2 2 2z\"/><path d=\"M8 4v3M6.5 5.5h3\"/>"
     "<path d=\"M19 12v3M17.5 13.5h3\"/>"},
    {"sparkle", QUORVEL_SHELL_STAR "<path d=\"M18 16v4M16 18h4\"/>"},
    {"autofit", QUORVEL_SHELL_CORNERS "<circle cx=\"12\" cy=\"12\" r=\"2.5\"/>"},
    {"straighten", "<path d=\"M4 9h16l-4-4\"/><path d=\"M20 15H4l4 4\"/>"},
    {"turn",
     "<rect x=\"4\" y=\"12\" width=\"8\" height=\"8\" rx=\"1\"/>"
     "<path d=\"M18 14V9a4 4 0 0 0-4-4H9\"/><path d=\"M11.5 2.5L9 5l2.5 2.5\"/>"},
    {"crop", "<path d=\"M7 3v14h14\"/><path d=\"M3 7h14v14\"/>"},
    {"retouch", QUORVEL_SHELL_STAR},
    {"cutout",
     "<circle cx=\"6\" cy=\"7\" r=\"2.5\"/><circle cx=\"6\" cy=\"17\" r=\"2.5\"/>"
     "<path d=\"M8.2 8.3L20 18\"/><path d=\"M8.2 15.7L20 6\"/>"},
    {"colour", QUORVEL_SHELL_DROP},
    {"move",
     "<path d=\"M12 3v18M3 12h18\"/><path d=\"M9.5 5.5L12 3l2.5 2.5M9.5 18.5L12 21l2.5-2.5M5.5 "
     "9.5L3 12l2.5 2.5M18.5 9.5L21 12l-2.5 2.5\"/>"},
    {"original",
     "<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/>"
     "<path d=\"M3 16l5-5 4 4 3-3 6 6\"/>"},
    {"fit", QUORVEL_SHELL_CORNERS},
    {"zoom_in", QUORVEL_SHELL_LENS "<path d=\"M8 10.5h5\"/><path d=\"M10.5 8v5\"/>"},
    {"zoom_out", QUORVEL_SHELL_LENS "<path d=\"M8 10.5h5\"/>"},
    {"actual",
     "<rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" rx=\"3\"/><path d=\"M12 8v8M8 12h8\"/>"},
    {"plus", "<path d=\"M12 5v14M5 12h14\"/>"},
    {"print",
     "<path d=\"M7 9V3h10v6\"/><rect x=\"3\" y=\"9\" width=\"18\" height=\"8\" rx=\"2\"/>"
     "<path d=\"M7 14h10v7H7z\"/>"},
    {"save",
     "<path d=\"M5 4h11l4 4v11a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z\"/>"
     "<path d=\"M8 4v5h7V4\"/><rect x=\"7\" y=\"13\" width=\"10\" height=\"7\"/>"},
    {"export",
     "<path d=\"M20 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h5\"/>"
     "<path d=\"M14 4h6v6\"/><path d=\"M20 4l-9 9\"/>"},
    {"star",
     "<path d=\"M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z\"/>"},
    {"heal",
     "<rect x=\"3\" y=\"9\" width=\"18\" height=\"7\" rx=\"3.5\"/><path d=\"M9 9v7\"/>"
     "<path d=\"M15 9v7\"/>"},
    {"clone",
     "<path d=\"M6 20h12\"/><rect x=\"7\" y=\"14\" width=\"10\" height=\"4\"/>"
     "<path d=\"M10 14l1-6h2l1 6\"/><circle cx=\"12\" cy=\"5\" r=\"2\"/>"},
    {"brush",
     "<path d=\"M20 4l-8.5 8.5\"/><path d=\"M13 14l-3-3\"/>"
     "<path d=\"M10 11c-2 0-4 1.5-4 4 0 1.5-1 3-3 4 3 1 7 .5 8.5-1.5 1-1.3 1-2.5 1.5-3.5\"/>"},
    {"dodge", "<circle cx=\"9\" cy=\"9\" r=\"5\"/><path d=\"M12.5 12.5L19 19\"/>"},
    {"blur", QUORVEL_SHELL_DROP "<path d=\"M9 14.5a3 3 0 0 0 2.5 2.8\"/>"},
    {"smudge",
     "<path d=\"M8 13V6a1.5 1.5 0 0 1 3 0v5M11 10V4.5a1.5 1.5 0 0 1 3 0V10M14 10V5.5a1.5 1.5 0 0 "
     "1 3 0V12M17 12V8.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-2a6 6 0 0 1-5-2.7L4.3 14.2a1.5 1.5 0 "
     "0 1 2.5-1.7L8 14\"/>"},
    {"eraser", "<path d=\"M4 17l8-9 7 6-4 3H7z\"/><path d=\"M3 21h18\"/>"},
    {"user", "<circle cx=\"12\" cy=\"8\" r=\"4\"/><path d=\"M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7\"/>"},
    {"down", "<path d=\"M6 9l6 6 6-6\"/>"},
    {"tick", "<path d=\"M5 12.5l4.5 4.5L19 7.5\"/>"},
    {"cog", QUORVEL_SHELL_SPOKES},
}};

#undef QUORVEL_SHELL_STAR
#undef QUORVEL_SHELL_DROP
#undef QUORVEL_SHELL_CORNERS
#undef QUORVEL_SHELL_SPOKES
#undef QUORVEL_SHELL_LENS

// The named glyph drawn in `colour` at `size` x `size` pixels as an icon. No colour means the
// current style::TEXT token, read now; an empty text is passed on as a colour like any other.
// Throws std::out_of_range for a name GLYPHS does not hold; a document Qt cannot read (no SVG image
// plugin) gives an empty icon. Renders anew on every call.
QIcon glyph(std::string_view name, const std::optional<QString>& colour = std::nullopt,
            int size = 40);

// The path (forward slashes) of the named glyph in `colour` as a 24 x 24 SVG file with heavier
// lines (stroke width 2.6), kept in the folder "quorvel_shell_glyphs" of the program's private
// temporary folder and written once per name and colour; a file already there is used as it is.
// Empty, with a warning logged under "ui.shell.glyphs", when it cannot be had. Throws
// std::out_of_range for an unknown name when the file has to be written.
QString glyph_file(std::string_view name, const QString& colour);

namespace detail {
// The SVG document of the named glyph: `size` pixels, stroke width 1.8, `colour` as given.
QString svg(std::string_view name, const QString& colour, int size);
}  // namespace detail

}  // namespace ui::shell::glyphs
