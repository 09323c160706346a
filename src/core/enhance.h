#pragma once

// The look sliders (brightness, contrast, sharpness, saturation, warmth), the 8-bit RGB <-> LAB
// conversion that the tone tools share, auto beauty's slider suggestions, and the print lift and
// print sharpening of sheets.

#include <array>
#include <opencv2/core.hpp>
#include <optional>

namespace core::enhance {

// The smallest brightness factor used as a gamma.
inline constexpr double MIN_BRIGHTNESS = 0.05;
// Shift of a and of b, in steps of the 8-bit LAB encoding, per 1.0 of warmth away from 1.0.
inline constexpr double WARMTH_A = 5.0;
inline constexpr double WARMTH_B = 25.0;

// Default print lift and print sharpening, in percent.
inline constexpr int PRINT_LIFT = 10;
inline constexpr int PRINT_SHARPEN = 50;

// 8-bit RGB (CV_8UC3) to 8-bit LAB: L* 0..100 stored as 0..255, a* and b* stored plus 128. Little
// CMS's built-in sRGB and D50 LAB profiles, perceptual intent; each thread builds its own
// transform once and reuses it.
cv::Mat rgb_to_lab(const cv::Mat& rgb);
// 8-bit LAB (CV_8UC3) back to 8-bit RGB, the inverse of rgb_to_lab.
cv::Mat lab_to_rgb(const cv::Mat& lab);

// Applies the five look sliders as factors (1.0 = unchanged) to an 8-bit grey, RGB or RGBA
// picture. Returns `img` itself when all five are exactly 1; otherwise a new picture: RGB (RGBA
// when the input had alpha, which is kept) once any of brightness, contrast, saturation and warmth
// moves, else the input's own layout.
cv::Mat enhance(const cv::Mat& img, double brightness, double contrast, double sharpness,
                double saturation = 1.0, double warmth = 1.0);

// As enhance, with contrast turning about the given mean lightness (0..255, LAB L) instead of the
// picture's own: a rectangle of a photo then matches the same place of the whole photo.
cv::Mat enhance_about(const cv::Mat& img, double pivot, double brightness, double contrast,
                      double sharpness, double saturation = 1.0, double warmth = 1.0);

// The mean LAB lightness (0..255) of an 8-bit grey, RGB or RGBA picture over every pixel,
// transparent ones included: the pivot that contrast turns about.
double mean_lightness(const cv::Mat& img);

// Makes the mid-tones of a sheet lighter by `percent` with a gamma curve (black and white stay).
// Returns `img` itself when percent is absent, zero or negative; otherwise a new RGB or grey
// picture (RGBA loses its alpha).
cv::Mat print_lift(const cv::Mat& img, std::optional<double> percent);

// A light unsharp mask for a sheet rendered at `dpi`: radius max(0.5, dpi / 300), amount the
// whole part of `percent`, threshold 3. Returns `img` itself when percent is absent, zero or
// negative; otherwise a new picture of the same layout.
cv::Mat print_sharpen(const cv::Mat& img, std::optional<double> percent, double dpi);

namespace detail {
// How many LAB transforms the calling thread has built so far.
int transforms_built();
// Brightness, contrast, saturation and warmth (the LAB half of enhance), contrast about `pivot`
// or, when absent, the picture's mean lightness. Returns RGB, or RGBA when the input had alpha.
cv::Mat light(const cv::Mat& img, double brightness, double contrast, double saturation,
              double warmth, std::optional<double> pivot = std::nullopt);
// Scales one 8-bit a or b channel about neutral 128 and shifts it, in single precision, clipped
// and truncated to 8 bits.
cv::Mat around_grey(const cv::Mat& channel, double scale, double shift);
}  // namespace detail

}  // namespace core::enhance
