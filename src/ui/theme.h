// The look of every window: the colour schemes and their palette shades, the generated application
// style sheet with its glyph files, the font services, and putting a scheme in force.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

class QApplication;
class QWidget;

namespace ui::theme {

// ---- Colour schemes ------------------------------------------------------------------------

// The colour scheme of the desktop or of the program. Qt 6.4 has no such hint of its own, so this
// module keeps it: the scheme the program asks for, resolved against the desktop's preference.
enum class ColorScheme { Unknown, Light, Dark };

// The scheme labels offered to the operator, in order, with the scheme each one asks for
// ("Same as system" asks for none and follows the desktop).
inline constexpr std::array<std::pair<std::string_view, ColorScheme>, 3> THEMES{{
    {"Same as system", ColorScheme::Unknown},
    {"Light", ColorScheme::Light},
    {"Dark", ColorScheme::Dark},
}};

// The shipped scheme label.
inline constexpr std::string_view DEFAULT_THEME = "Same as system";

// Brand navy and its companions.
inline constexpr std::string_view NAVY = "#14275e";
inline constexpr std::string_view NAVY_HOVER = "#1f3a8a";
inline constexpr std::string_view NAVY_ON_DARK = "#8fb0ff";

// One set of palette shades.
struct Shades {
  std::string_view window, base, button, alt, wash, mid, tip, tip_text;
};

// The light (index false) and the dark (index true) shades: SHADES[dark].
inline constexpr std::array<Shades, 2> SHADES{{
    {"#f3f6fc", "#ffffff", "#ffffff", "#f7f9fe", "#e6edfb", "#3d63c9", "#14275e", "#ffffff"},
    {"#1e2433", "#262d40", "#2c3448", "#242b3d", "#333c54", "#5b7ab8", "#333c54", "#d5dae6"},
}};

// Sets the scheme the program asks for (Unknown follows the desktop).
void set_color_scheme(ColorScheme requested);

// The scheme in force: the one asked for, else the desktop's preference as the settings portal
// reports it (org.freedesktop.appearance color-scheme); Unknown when nothing answers. Light or
// dark is decided by this answer everywhere: Dark is dark, anything else light.
ColorScheme color_scheme();

// True exactly when color_scheme() is Dark.
bool is_dark();

// The desktop's preference as the settings portal answers it within a short timeout; Unknown
// when there is no session bus, no portal or no preference.
ColorScheme system_scheme();

// ---- Style sheet ---------------------------------------------------------------------------

// The application style sheet for the light or the dark scheme: 83 rules, the same in both, that
// differ only in colours and glyph paths. May write the glyph files as a side effect.
QString stylesheet(bool dark);

// ---- Fonts and screen scaling --------------------------------------------------------------

// The Indic typefaces tried for Bangla text, in order.
inline constexpr std::array<std::string_view, 4> INDIC_FONTS{"Nirmala UI", "Noto Sans Bengali",
                                                             "Shonar Bangla", "Vrinda"};

// Plays a label down: its font shrinks to 90 %, never below 7 points. Returns the widget.
QWidget* secondary(QWidget* widget);

// The first installed family of INDIC_FONTS (exact name), or empty; chosen once per run.
QString indic_family();

// Rich text that shows `text` (already escaped) in indic_family(), or `text` unchanged when none
// is installed.
QString indic(const QString& text);

// Lifts the application font on a tall screen: factor clamp(available height / 900, 1, 1.5),
// applied to a font sized in points. Returns the factor (1.0 with no primary screen). Call once.
double scale_to_screen(QApplication* app);

// Makes "Segoe UI", which the style sheet and the logo name, fall back to "Noto Sans", then
// "DejaVu Sans" where it is not installed. Safe to call more than once.
void install_font_substitutes();

// ---- Applying a scheme ---------------------------------------------------------------------

// A top-level window that repaints itself after a scheme change implements this; apply() calls
// restyle() last, after the palette and the style sheet are in place.
class Restyle {
 public:
  virtual ~Restyle() = default;
  virtual void restyle() = 0;
};

// Puts the scheme of `name` (a label of THEMES, exactly; anything else is "Same as system") in
// force: the scheme hint, the application palette and style sheet, then restyle() on each
// top-level window that offers it.
void apply(QApplication* app, const QString& name = QString());

// Flips between "Light" and "Dark" from the scheme on screen, applies it and returns the label.
QString toggle(QApplication* app);

// The label of THEMES for the scheme the hints report, else DEFAULT_THEME.
QString current(QApplication* app);

// Keeps a small file of the program's own (a style-sheet glyph) as `file_name` in the folder
// `folder_name` of the private temporary folder (platform::paths::private_temp_dir: 0700, owned by
// this account, never a link), made 0700 when missing. A file already there is taken as it is;
// otherwise `content` is asked for the bytes (a failure it throws reaches the caller, nothing
// written) and the file goes in under a temporary name and is renamed into place. Returns the path
// with forward slashes; empty when the folder or the file could not be checked or written, with
// the errno in *err.
QString keep_file(std::string_view folder_name, const std::string& file_name,
                  const std::function<QByteArray()>& content, int* err = nullptr);

namespace detail {
// The stroke data of the style sheet's glyphs, on a 24 x 24 grid.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> GLYPHS{{
    {"down", "M6 9l6 6 6-6"},
    {"up", "M6 15l6-6 6 6"},
    {"tick", "M5 12.5l4.5 4.5L19 7.5"},
}};

// The path (forward slashes) of the glyph file `name` stroked in `colour`, written once into the
// program's private temporary folder; empty when it could not be checked or written.
QString glyph(std::string_view name, const QString& colour);

// The SVG text of a glyph file.
QString glyph_svg(std::string_view name, const QString& colour);

// Test seams: where the desktop's preference comes from (empty restores the portal), and the list
// of installed font families (empty restores the font database) with the cached Indic choice
// forgotten.
void set_system_scheme_source(std::function<ColorScheme()> source);
void set_font_families_source(std::function<QStringList()> source);
}  // namespace detail

}  // namespace ui::theme
