#pragma once

// The numbers a printed sheet is measured in, the tables every chooser offers (photo sizes, paper
// sizes, background colours, in the order shown to the operator), the rule that reads a typed
// size, and the texts that name the product and its support contacts. Nothing here changes while
// the program runs; everything may be used from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace core::config {

// The print resolution in pixels per inch: sheets, cells, borders, gaps and margins are built at
// it.
inline constexpr int DPI = 300;
// A lower resolution for quick drafts and previews of sheets.
inline constexpr int DRAFT_DPI = 150;
// Default margin of the paper and gap between photos, in millimetres.
inline constexpr double MARGIN_MM = 2;
inline constexpr double GAP_MM = 3;
// Default largest number of photos side by side across a sheet.
inline constexpr int MAX_COLS = 6;

// A named size in millimetres (width, height).
struct NamedSize {
  std::string_view name;
  double width_mm = 0;
  double height_mm = 0;
};

// Photo sizes offered, in this order. Sizes named in inches are held converted (inches x 25.4).
inline constexpr std::array<NamedSize, 6> PHOTO_SIZES{{
    {"Passport 30x40", 30, 40},
    {"Passport 35x45", 35, 45},
    {"Passport 1.5x2in", 38.1, 50.8},
    {"Passport 1.3x1.7in", 33.02, 43.18},
    {"Passport 1.2x1.5in", 30.48, 38.1},
    {"Postcard 4x6in", 101.6, 152.4},
}};

// Photo sizes that print the whole frame of the photo instead of a crop around the face.
inline constexpr std::array<std::string_view, 1> WHOLE_FRAME_SIZES{{"Postcard 4x6in"}};

// Paper sizes offered, upright, in this order (A4 first, not sorted by size).
inline constexpr std::array<NamedSize, 12> PAPER_SIZES{{
    {"A4", 210, 297},
    {"4x6", 101.6, 152.4},
    {"A3", 297, 420},
    {"A5", 148, 210},
    {"A6", 105, 148},
    {"Letter", 215.9, 279.4},
    {"Legal", 215.9, 355.6},
    {"3.5x5", 88.9, 127},
    {"5x7", 127, 177.8},
    {"6x8", 152.4, 203.2},
    {"8x10", 203.2, 254},
    {"8x12", 203.2, 304.8},
}};

// An RGB triple, each 0 to 255.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// A named background colour; no colour means the cut-out keeps a transparent background.
struct NamedColor {
  std::string_view name;
  std::optional<Rgb> color;
};

// Background colours offered for a cut-out photo, in this order.
inline constexpr std::array<NamedColor, 11> BG_COLORS{{
    {"White", Rgb{255, 255, 255}},
    {"Sky Blue", Rgb{14, 165, 233}},
    {"Cyan", Rgb{6, 182, 212}},
    {"Deep Blue", Rgb{29, 78, 216}},
    {"Indigo", Rgb{79, 70, 229}},
    {"Lime Green", Rgb{132, 204, 22}},
    {"Emerald Green", Rgb{16, 185, 129}},
    {"Red", Rgb{239, 68, 68}},
    {"Pink", Rgb{236, 72, 153}},
    {"Purple", Rgb{124, 58, 237}},
    {"Transparent", std::nullopt},
}};

// The list entry through which the operator gives a size or colour of their own (ends in U+2026).
inline constexpr std::string_view CUSTOM = "Custom\u2026";
// The smallest and largest photo side parse_size accepts, in millimetres, inclusive.
inline constexpr double MIN_MM = 10;
inline constexpr double MAX_MM = 1000;
// Millimetres per inch.
inline constexpr double INCH = 25.4;

inline constexpr std::string_view APP_TITLE = "Quorvel";
inline constexpr std::string_view VERSION = "1.2.7";
// The window title and the first line of the About text: APP_TITLE, a space, VERSION.
inline constexpr std::string_view RELEASE_NAME = "Quorvel 1.2.7";
// The most photos that can be open at once.
inline constexpr int MAX_PHOTOS = 10;
// Whether the phone companion app is offered (while false, only its web page).
inline constexpr bool PHONE_APP_LIVE = false;
// Whether the Doravik line of document tools is offered.
inline constexpr bool DORAVIK_LIVE = false;
// Support contacts as shown; an empty telephone number means none is published.
inline constexpr std::string_view SUPPORT_PHONE = "";
inline constexpr std::string_view SUPPORT_EMAIL = "support@quorvel.example";
// The maker's web address, with its scheme.
inline constexpr std::string_view WEBSITE = "https://quorvel.example";

// Millimetres to whole pixels at `dpi` (mm / 25.4 * dpi, an exact half to the even neighbour).
// No range check: 0 gives 0, a negative length a negative count.
int mm2px(double mm, double dpi = DPI);

// Reads a size typed by the operator ("35x45", "1.5x2in", "35*45,5") as (width mm, height mm).
// Throws core::errors::ValueError with a message meant for the operator when it cannot be used.
std::pair<double, double> parse_size(std::string_view text);

// The support contacts on one line (telephone and e-mail joined by " \u00b7 ", empty ones left
// out).
std::string support_contact();

// What the About box says, several lines joined by "\n".
std::string about_text();

// The entry of a table by name, or none.
std::optional<NamedSize> photo_size(std::string_view name);
std::optional<NamedSize> paper_size(std::string_view name);
// The colour of a background entry: none for an unknown name; an entry holding none for
// "Transparent".
std::optional<NamedColor> bg_color(std::string_view name);
// Whether a photo size prints the whole frame.
bool is_whole_frame(std::string_view size_name);

namespace detail {
// The text-level pieces of the About box and contacts, with the values given (for tests).
std::string support_contact(std::string_view phone, std::string_view email);
std::string about_text(std::string_view phone, std::string_view email, std::string_view website);
}  // namespace detail

}  // namespace core::config
