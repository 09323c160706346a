#pragma once

// The inset photo border: a band of one colour drawn inside the photo's own rectangle, so that
// the printed photo keeps exactly the size the document asks for.

#include <array>
#include <opencv2/core.hpp>
#include <string_view>
#include <utility>

namespace core::border {

// An RGB colour, each channel 0..255.
using Rgb = std::array<int, 3>;

// The border colours offered, by name, in the order of the colour list.
inline constexpr std::array<std::pair<std::string_view, Rgb>, 4> BORDER_COLORS = {{
    {"Black", {0, 0, 0}},
    {"White", {255, 255, 255}},
    {"Grey", {128, 128, 128}},
    {"Red", {204, 0, 0}},
}};

// Shrinks an RGB or RGBA photo by twice the band width (Lanczos, premultiplied for RGBA) and
// frames it back out to its former size with an opaque band of `color`. `width_px` may be
// fractional: it is rounded (halves to even), raised to 1 and limited so the photo keeps at least
// one pixel. Returns `img` itself when the width is 0 or less or the photo is too small to frame.
cv::Mat add_border(const cv::Mat& img, double width_px, const Rgb& color);

}  // namespace core::border
