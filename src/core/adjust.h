#pragma once

// Adjustment layers: what a Colour, Lighting, Sharpen, Tone curve or Levels layer does to the
// picture under it, the kinds' labels, slider ranges and defaults, and how far outside a redrawn
// rectangle each kind looks.

#include <array>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core::adjust {

// A value of an adjustment record: the kind id (text), a number, or a 256-entry table.
using Value = std::variant<std::string, double, std::vector<int>>;
// An adjustment record: "kind" holds the kind id, the other keys the kind's numbers. Records are
// never changed in place; a change of numbers makes a new record.
using Adjustment = std::map<std::string, Value>;

// The kind ids, in order.
inline constexpr std::array<std::string_view, 5> KINDS = {"colour", "light", "sharpen", "tone",
                                                          "levels"};

// One slider of a kind: its key, label and integer range.
struct Control {
  std::string_view key;
  std::string_view label;
  int minimum = 0;
  int maximum = 0;
  bool operator==(const Control&) const = default;
};

// The label of each kind, in the order of KINDS.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> NAMES = {{
    {"colour", "Colour"},
    {"light", "Lighting"},
    {"sharpen", "Sharpen"},
    {"tone", "Tone curve"},
    {"levels", "Levels"},
}};

// The sliders of a kind (none for "tone" and "levels"). Throws core::errors::ValueError
// ("unknown adjustment 'x'") for another kind.
std::vector<Control> controls(std::string_view kind);

// The default numbers of a kind (only "colour", "light" and "sharpen" have any).
std::vector<std::pair<std::string, double>> defaults(std::string_view kind);

// A new record: "kind", then the kind's defaults, then the given values (replacing defaults of the
// same key; unknown keys are kept, nothing is range-checked). Throws core::errors::ValueError
// ("unknown adjustment 'blur'") for a kind outside KINDS.
Adjustment make(std::string_view kind, const std::map<std::string, Value>& values = {});

// The Sharpen kind's blur radius for a photo of that size: max(1.0, longer side / 1000).
double sharpen_radius(cv::Size image_size);

// How many pixels outside a rectangle the adjustment looks: 0 except for Sharpen, where it is
// int(3 * sharpen_radius) + 2. Throws std::out_of_range when the record has no "kind".
int reach(const Adjustment& adjustment, cv::Size image_size);

// The mean lightness of the whole picture under a Lighting layer: pass it to apply when only a
// rectangle is redrawn, so that its contrast turns about the same pivot as the whole photo.
double light_pivot(const cv::Mat& whole);

// Puts the adjustment on `img`, the whole photo or any rectangle of it (the result has its size).
// `image_size` is the whole photo's size (Sharpen's radius; `img`'s own size when absent).
// `pivot` is light_pivot of the whole picture under the layer (Lighting; `img`'s own mean when
// absent, which is the same thing for a whole-photo redraw). Colour and Lighting at 0 and Sharpen
// at 0 or less return `img` itself. Throws core::errors::ValueError for an unknown kind or a Levels
// picture without exactly three channels, std::out_of_range for a missing key.
cv::Mat apply(const Adjustment& adjustment, const cv::Mat& img,
              std::optional<cv::Size> image_size = std::nullopt,
              std::optional<double> pivot = std::nullopt);

}  // namespace core::adjust
