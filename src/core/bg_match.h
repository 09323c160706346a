#pragma once

// Choosing, from the shop's offered background colours, the one nearest to the colour that stood
// behind the person in the photo: the photo's background is measured from the pixels that the
// cut-out marks as clear, and "nearest" is measured in CIE 1976 L*a*b*.

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core::bg_match {

// Width in px of the grid on which the photo is sampled.
inline constexpr int SAMPLE = 160;
// Cut-out alpha at or below which a sample counts as background.
inline constexpr int CLEAR = 20;
// Fewest background samples for a measurement.
inline constexpr int MIN_PIXELS = 50;

// An (R, G, B) colour, each 0..255.
using Rgb = std::array<int, 3>;
// A CIE L*a*b* value (L*, a*, b*).
using Lab = std::array<double, 3>;
// The offered colours, in tie-break order; an entry without a colour ("Transparent") is never
// picked.
using Choices = std::vector<std::pair<std::string, std::optional<Rgb>>>;

// The median colour (fractions dropped) of the photo's samples that the cut-out marks as clear, on
// a grid SAMPLE px wide with the photo's proportions. None when the cut-out is empty or not RGBA,
// the photo is empty (zero width or height), or fewer than MIN_PIXELS samples are clear.
std::optional<Rgb> original_background(const cv::Mat& original, const cv::Mat& cutout);

// The name of the offered colour nearest to `colour` in L*a*b* (first listed wins a tie); none
// when `colour` is none or no entry has a colour.
std::optional<std::string> closest(const std::optional<Rgb>& colour, const Choices& choices);

namespace detail {

// CIE 1976 L*a*b* (D65 white) of an sRGB colour.
Lab lab(const Rgb& rgb);

}  // namespace detail

}  // namespace core::bg_match
