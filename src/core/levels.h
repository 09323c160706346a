#pragma once

// The arithmetic of the Levels tool: input black and white points, a gamma, output black and
// white, as one table on R, G and B; a luminance histogram to draw under the controls; and an
// automatic choice of the black and white points.

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace core::levels {

// Lowest and highest gamma.
inline constexpr std::pair<double, double> GAMMA_RANGE = {0.1, 9.99};
// Percentage of counted pixels that auto_levels lets fall outside each end.
inline constexpr double AUTO_CLIP = 0.5;

// The five levels values; the defaults are the identity.
struct Values {
  double black = 0;        // input level that becomes the output black
  double gamma = 1.0;      // mid-tone control; above 1 brightens
  double white = 255;      // input level that becomes the output white
  double out_black = 0;    // output level for input black
  double out_white = 255;  // output level for input white
  bool operator==(const Values&) const = default;
};

// Entry v is the output level for input level v.
using Table = std::array<std::uint8_t, 256>;

// The table for one channel. Out-of-range values are clamped (black 0..254, white black+1..255,
// gamma to GAMMA_RANGE); outputs are clipped to 0..255 and rounded halves to even.
Table lut(const Values& v = {});

// True when the values are exactly the identity, compared as given (before any clamping).
bool is_flat(const Values& v = {});

// The table on R, G and B of an 8-bit grey, RGB or RGBA picture; alpha byte for byte as it was.
// Returns `img` itself when is_flat holds; otherwise a new RGB picture (RGBA when it had alpha).
cv::Mat apply(const cv::Mat& img, const Values& v = {});

// Luminance counts of a copy shrunk to fit 256 x 256 (bilinear), leaving out pixels whose alpha
// is 8 or less, normalised so the tallest is 1.0. At least `bins` entries; all zeros when no
// pixel counts.
std::vector<double> histogram(const cv::Mat& img, int bins = 256);

// The black and white points: the clip-th and (100 - clip)-th percentiles of the full-size
// luminance of the counted pixels, rounded halves to even; (0, 255) when no pixel counts or the
// two points do not come out in order.
std::pair<int, int> auto_levels(const cv::Mat& img, double clip = AUTO_CLIP);

}  // namespace core::levels
