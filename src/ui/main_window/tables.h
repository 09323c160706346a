// The classic window's constants and tables: the look sliders, the Tools drop-down, the
// empty-window hint, the draft and deep-zoom resolutions, the Face size band, the phone set-up tips
// and the working limits of cut-outs and batch composition.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/config.h"

namespace ui::main_window {

// The six look sliders, in the order of every list of slider values.
inline constexpr std::array<std::string_view, 6> SLIDERS{
    "Brightness", "Contrast", "Sharpness", "Saturation", "Warmth", "Skin smoothing"};

// A slider's range in percent where it differs from 50 to 200.
inline constexpr std::array<std::pair<std::string_view, std::pair<int, int>>, 2> SLIDER_RANGE{{
    {"Warmth", {50, 150}},
    {"Skin smoothing", {0, 200}},
}};

// The sliders' hover texts; the others have none.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SLIDER_TIPS{{
    {"Saturation", "Colour strength: left for muted, right for vivid"},
    {"Warmth", "Left for cooler (bluer), right for warmer (yellower)"},
    {"Skin smoothing",
     "Middle is the Beautify style's own evening. Left for less, down to none; right for more"},
}};

// (minimum, maximum) of a slider: its SLIDER_RANGE entry, else 50 to 200.
constexpr std::pair<int, int> slider_range(std::string_view name) {
  for (const auto& [n, r] : SLIDER_RANGE)
    if (n == name) return r;
  return {50, 200};
}

// A slider's tooltip, empty when it has none.
constexpr std::string_view slider_tip(std::string_view name) {
  for (const auto& [n, t] : SLIDER_TIPS)
    if (n == name) return t;
  return {};
}

// The Tools drop-down; entry 0 is this window.
inline constexpr std::array<std::string_view, 5> TOOLS{
    "Passport Photo Maker", "Photo & Signature Optimizer", "Document Size Optimizer", "PDF Tools",
    "Document Auto Crop"};

// The usage event counted when entries 1 to 4 of TOOLS are chosen.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TOOL_EVENTS{{
    {TOOLS[1], "tool_optimizer"},
    {TOOLS[2], "tool_docsize"},
    {TOOLS[3], "tool_pdf"},
    {TOOLS[4], "tool_autocrop"},
}};

// The photo column's text while no photo is open.
inline constexpr std::string_view EMPTY_HINT = "Drop a photo here\nor click Open";

// The quick draft's resolution while a control still moves.
inline constexpr int DRAFT_DPI = core::config::DRAFT_DPI;

// The Face size range (percent) when no document rule bands it.
inline constexpr std::pair<int, int> FREE_FACE_PCT{25, 70};

// How far (percentage points) the Face size range is drawn in from each end of a head band.
inline constexpr double BAND_EDGE = 0.25;

// The Face size range of a head band given as fractions of the photo height (lower, upper).
inline std::pair<int, int> band_range(double lower, double upper) {
  const int lowest = static_cast<int>(std::ceil(lower * 100 + BAND_EDGE));
  const int highest = static_cast<int>(std::floor(upper * 100 - BAND_EDGE));
  return {lowest, highest > lowest ? highest : lowest};
}

// The phone set-up tips, English then Bangla, shown in turn while a model downloads.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> SETUP_TIPS{{
    {"<b>Tip:</b> Make sure the phone and this PC are on the <b>same Wi-Fi</b>.",
     "<b>টিপ:</b> ফোন ও এই PC একই <b>Wi-Fi</b>-তে থাকুক।"},
    {"<b>Tip:</b> Click <b>From Phone</b>, then scan the QR code with the phone camera.",
     "<b>টিপ:</b> <b>From Phone</b> চাপুন, তারপর ফোনের ক্যামেরা দিয়ে QR কোড স্ক্যান করুন।"},
    {"<b>Tip:</b> If Windows asks about the firewall, click <b>Allow</b>.",
     "<b>টিপ:</b> Windows ফায়ারওয়ালের কথা জিজ্ঞেস করলে <b>Allow</b> চাপুন।"},
    {"<b>Tip:</b> Keep Quorvel open while you take the photo on the phone.",
     "<b>টিপ:</b> ফোনে ছবি তোলার সময় Quorvel খোলা রাখুন।"},
    {"<b>Tip:</b> The photo arrives on this PC by itself, once the phone sends it.",
     "<b>টিপ:</b> ফোন পাঠালেই ছবি নিজে থেকে এই PC-তে চলে আসবে।"},
    {"<b>Tip:</b> Use the phone's back camera for a sharper photo.",
     "<b>টিপ:</b> ভালো ছবির জন্য ফোনের পিছনের ক্যামেরা ব্যবহার করুন।"},
    {"<b>Tip:</b> Keep the phone steady and at face height.",
     "<b>টিপ:</b> ফোন স্থির রাখুন, মুখের সমান উচ্চতায় ধরুন।"},
    {"<b>Tip:</b> If the code does not work, check the phone is not on mobile data.",
     "<b>টিপ:</b> কোড কাজ না করলে দেখুন ফোন মোবাইল ডেটায় নেই তো।"},
    {"<b>Tip:</b> Do not turn off Wi-Fi on the phone while sending.",
     "<b>টিপ:</b> পাঠানোর সময় ফোনের Wi-Fi বন্ধ করবেন না।"},
    {"<b>Tip:</b> Phone photos stay on your PC; nothing is uploaded to the internet.",
     "<b>টিপ:</b> ফোনের ছবি শুধু এই PC-তে থাকে, ইন্টারনেটে যায় না।"},
}};

// The first resolution tried when the on-screen sheet is redrawn for a zoom.
inline constexpr int MAX_PREVIEW_DPI = 900;

// The resolutions the block of photos is drawn at for a zoom, highest first.
inline constexpr std::array<int, 5> ZOOM_STEPS{MAX_PREVIEW_DPI, 900, 600, 450, core::config::DPI};

// The block's resolution for a view scale (screen pixels per 300-dpi scene pixel): the highest step
// not above what the scale shows, not above the photo's own resolution `source_dpi` and whose whole
// paper of `paper_mm` (width, height) at 8 bytes a pixel stays below `free_bytes`; DPI when no
// step passes.
constexpr int zoom_dpi_for(double scale, int source_dpi, double free_bytes,
                           std::pair<double, double> paper_mm) {
  const double needed = core::config::DPI * (scale > 1.0 ? scale : 1.0);
  for (const int dpi : ZOOM_STEPS) {
    const double pixels = paper_mm.first * paper_mm.second / 645.16 * dpi * dpi;
    if (dpi <= needed && dpi <= source_dpi && pixels * 8 < free_bytes) return dpi;
  }
  return core::config::DPI;
}

// A source wider than this (pixels) is shrunk to it before the background-removal pass.
inline constexpr int REMOVE_WIDTH = 1600;

// Batch photos composed side by side normally, and with at least ROOM_FOR_MORE bytes free (4).
inline constexpr int COMPOSE_AT_ONCE = 2;
inline constexpr std::uint64_t ROOM_FOR_MORE = 3221225472ULL;

// How many batch photos to compose at once with `free_bytes` of free memory (none: unreadable).
constexpr int compose_width(std::optional<std::uint64_t> free_bytes) {
  return free_bytes && *free_bytes >= ROOM_FOR_MORE ? 4 : COMPOSE_AT_ONCE;
}

// The most photos open at once (the foundation's limit).
inline constexpr int MAX_PHOTOS = core::config::MAX_PHOTOS;

// The history-state keys a named preset keeps.
inline constexpr std::array<std::string_view, 14> PRESET_KEYS{
    "size",   "paper", "bg",     "keep_bg", "beauty", "adapt_tone", "fill",
    "copies", "align", "border", "margin",  "gap",    "cols",       "face"};

// The words that name an undo step, by history-state key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 26> STEP_NAMES{{
    {"size", "Size"},
    {"paper", "Paper"},
    {"bg", "Background"},
    {"custom_bg", "Background"},
    {"keep_bg", "Keep original background"},
    {"beauty", "Beautify"},
    {"adapt_tone", "Adapt to skin tone"},
    {"fill", "Fill sheet"},
    {"copies", "Copies"},
    {"align", "Position"},
    {"offset", "Position"},
    {"manual_crop", "Crop"},
    {"custom", "Custom size"},
    {"turn", "Turn"},
    {"face", "Face size"},
    {"border", "Border"},
    {"border_color", "Border colour"},
    {"margin", "Margin"},
    {"gap", "Gap"},
    {"cols", "Columns"},
    {"curve", "Tone curve"},
    {"model", "Model"},
    {"auto_level", "Auto-level"},
    {"smooth", "Edges"},
    {"harden", "Edges"},
    {"matting", "Hair edges"},
}};

// The per-image cache stamps that go whenever the current image changes.
inline constexpr std::array<std::string_view, 3> CACHE_KEYS{"_quality_key", "_mixed_key",
                                                            "_before_key"};

// Photos from one phone that arrive less than this apart share one status line.
inline constexpr int PHONE_BURST_MS = 6000;

}  // namespace ui::main_window
