#include "core/bg_match.h"

#include <cmath>
#include <limits>

#include "core/image.h"
#include "core/numeric.h"

namespace core::bg_match {

namespace {

double linear(double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; }

double lab_f(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; }

}  // namespace

namespace detail {

Lab lab(const Rgb& rgb) {
  const double r = linear(rgb[0] / 255.0);
  const double g = linear(rgb[1] / 255.0);
  const double b = linear(rgb[2] / 255.0);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 1.0;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

}  // namespace detail

std::optional<Rgb> original_background(const cv::Mat& original, const cv::Mat& cutout) {
  if (cutout.empty() || cutout.type() != CV_8UC4 || original.empty()) return std::nullopt;
  // An empty Mat covers a zero width or height: there is no grid to sample on, and its height
  // would divide by the width.
  const int grid_h = std::max<long long>(
      1, numeric::round_int(static_cast<double>(original.rows) * SAMPLE / original.cols));
  const cv::Size grid(SAMPLE, grid_h);

  const cv::Mat photo = image::resize(image::to_rgb(original), grid, image::Filter::bilinear);
  const cv::Mat alpha = image::resize(image::get_alpha(cutout), grid, image::Filter::bilinear);

  std::vector<double> channel[3];
  for (int y = 0; y < grid.height; ++y) {
    const std::uint8_t* a = alpha.ptr<std::uint8_t>(y);
    const std::uint8_t* p = photo.ptr<std::uint8_t>(y);
    for (int x = 0; x < grid.width; ++x) {
      if (a[x] > CLEAR) continue;
      for (int c = 0; c < 3; ++c) channel[c].push_back(p[3 * x + c]);
    }
  }
  if (channel[0].size() < static_cast<size_t>(MIN_PIXELS)) return std::nullopt;
  Rgb out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(numeric::median(channel[c]));
  return out;
}

std::optional<std::string> closest(const std::optional<Rgb>& colour, const Choices& choices) {
  if (!colour) return std::nullopt;
  const Lab target = detail::lab(*colour);
  std::optional<std::string> best;
  double best_d = std::numeric_limits<double>::infinity();
  for (const auto& [name, rgb] : choices) {
    if (!rgb) continue;
    const Lab l = detail::lab(*rgb);
    const double d = (l[0] - target[0]) * (l[0] - target[0]) +
                     (l[1] - target[1]) * (l[1] - target[1]) +
                     (l[2] - target[2]) * (l[2] - target[2]);
    // Strictly smaller: the first of equally near colours stays.
    if (!best || d < best_d) {
      best = name;
      best_d = d;
    }
  }
  return best;
}

}  // namespace core::bg_match
