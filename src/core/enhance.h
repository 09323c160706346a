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

// Auto beauty: the 95th percentile of the skin's lightness is how lit the face is.
inline constexpr double LIT_PERCENTILE = 95;
// Target lit lightness (0..1) for a skin of ITA 0 degrees, and its change per degree of ITA.
inline constexpr double LIT_ITA_BASE = 0.6811;
inline constexpr double LIT_PER_ITA = 0.002188;
// The ITA (degrees) is clamped into this range before use.
inline constexpr std::pair<double, double> ITA_RANGE = {-75.0, 60.0};
// Fallback target lit lightness when no ITA can be taken, and its change per unit of median L*.
inline constexpr double LIT_BASE = 0.318;
inline constexpr double LIT_PER_L = 0.00717;
// The spread (standard deviation, 0..1) of skin lightness that contrast aims for.
inline constexpr double FAIR_SPREAD = 0.12;
// The sharpness factor auto beauty returns by default.
inline constexpr double SOFTEN = 1.0;
// The lowest and highest brightness and contrast factors auto beauty returns.
inline constexpr std::pair<double, double> LIMIT = {0.75, 1.45};

// Auto beauty's suggestion for the Brightness, Contrast and Sharpness sliders, in percent.
struct BeautySliders {
  int brightness = 100;
  int contrast = 100;
  int sharpness = 100;
  bool operator==(const BeautySliders&) const = default;
};

// Proposes brightness, contrast and sharpness (percent, 100 = unchanged) from the subject's own
// skin inside `face` (x, y, w, h in image pixels; the whole frame when absent), reading only
// opaque pixels of an RGBA cut-out. `soften` replaces SOFTEN; `limit` replaces LIMIT by
// (1 / limit, limit). Gives 100, 100, 100 when there is too little skin to read. A limit of 0 is
// refused with core::errors::ValueError; failures of the skin mask reach the caller.
BeautySliders auto_beauty(const cv::Mat& img, const std::optional<cv::Rect2d>& face = std::nullopt,
                          std::optional<double> soften = std::nullopt,
                          std::optional<double> limit = std::nullopt);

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
// What auto beauty reads of the skin: each chosen pixel's L* / 100, and the individual typology
// angle in degrees when the median b* is not zero.
struct SkinReading {
  std::vector<double> luma;
  std::optional<double> ita;
};
// The skin reading given the picture and its skin mask (CV_32F, 0..1): the mask is cut to the
// face box, pixels above 0.5 are chosen (above 0.25 when that gives fewer than 100), alpha 200 or
// less drops a pixel; fewer than 100 pixels give nothing to read.
std::optional<SkinReading> read_skin(const cv::Mat& img, const cv::Mat& mask,
                                     const std::optional<cv::Rect2d>& face);
// The skin reading of a picture, with the adaptive-beauty skin mask.
std::optional<SkinReading> skin(const cv::Mat& img, const std::optional<cv::Rect2d>& face);
// The correction rule: slider percentages from how lit the skin is (`lit`, 0..1), its ITA or else
// its median lightness (0..1), its spread, the sharpness factor and the (lo, hi) factor bounds.
BeautySliders sliders(double lit, std::optional<double> ita, double median_luma, double spread,
                      double soften, double lo, double hi);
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
