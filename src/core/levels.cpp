#include "core/levels.h"

#include <algorithm>
#include <cmath>

#include "core/image.h"
#include "core/numeric.h"

namespace core::levels {

namespace img = core::image;

namespace {

// Counts of the luminance levels of the pixels whose alpha is above 8 (every pixel without alpha).
std::array<long long, 256> counted_levels(const cv::Mat& picture) {
  std::array<long long, 256> counts{};
  if (picture.empty()) return counts;
  const cv::Mat grey = img::to_grey(picture);
  const bool alpha = img::has_alpha(picture);
  const cv::Mat a = alpha ? img::get_alpha(picture) : cv::Mat();
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
    const std::uint8_t* pa = alpha ? a.ptr<std::uint8_t>(y) : nullptr;
    for (int x = 0; x < grey.cols; ++x) {
      if (!pa || pa[x] > 8) ++counts[g[x]];
    }
  }
  return counts;
}

// The value at rank k (from 0) of the sorted levels described by the cumulative counts.
double at_rank(const std::array<long long, 256>& cumulative, long long k) {
  return static_cast<double>(std::upper_bound(cumulative.begin(), cumulative.end(), k) -
                             cumulative.begin());
}

// The q-th percentile of the counted levels, linearly interpolated between the nearest ranks.
double percentile(const std::array<long long, 256>& cumulative, long long n, double q) {
  const double pos = q / 100.0 * static_cast<double>(n - 1);
  const auto lo = static_cast<long long>(std::floor(pos));
  const long long hi = std::min(lo + 1, n - 1);
  const double a = at_rank(cumulative, lo);
  const double b = at_rank(cumulative, hi);
  return a + (b - a) * (pos - static_cast<double>(lo));
}

}  // namespace

Table lut(const Values& v) {
  const double black = std::min(std::max(v.black, 0.0), 254.0);
  const double white = std::min(std::max(v.white, black + 1.0), 255.0);
  const double gamma = std::min(std::max(v.gamma, GAMMA_RANGE.first), GAMMA_RANGE.second);
  Table t{};
  for (int x = 0; x < 256; ++x) {
    const double stretched = std::clamp((x - black) / (white - black), 0.0, 1.0);
    const double shaped = std::pow(stretched, 1.0 / gamma);
    const double out = shaped * (v.out_white - v.out_black) + v.out_black;
    t[x] = static_cast<std::uint8_t>(numeric::round_int(std::clamp(out, 0.0, 255.0)));
  }
  return t;
}

bool is_flat(const Values& v) { return v == Values{}; }

cv::Mat apply(const cv::Mat& picture, const Values& v) {
  if (is_flat(v)) return picture;
  const Table t = lut(v);
  const cv::Mat out = img::apply_lut(img::to_rgb(picture), t);
  return img::has_alpha(picture) ? img::put_alpha(out, img::get_alpha(picture)) : out;
}

std::vector<double> histogram(const cv::Mat& picture, int bins) {
  const auto counts =
      picture.empty()
          ? std::array<long long, 256>{}
          : counted_levels(img::thumbnail(picture, cv::Size(256, 256), img::Filter::bilinear));
  int top = -1;
  long long tallest = 0;
  for (int i = 0; i < 256; ++i) {
    if (counts[i] > 0) top = i;
    tallest = std::max(tallest, counts[i]);
  }
  std::vector<double> out(static_cast<size_t>(std::max(bins, top + 1)), 0.0);
  if (tallest == 0) return std::vector<double>(static_cast<size_t>(std::max(bins, 0)), 0.0);
  for (int i = 0; i <= top; ++i) out[i] = static_cast<double>(counts[i]) / tallest;
  return out;
}

std::pair<int, int> auto_levels(const cv::Mat& picture, double clip) {
  const auto counts = counted_levels(picture);
  std::array<long long, 256> cumulative{};
  long long n = 0;
  for (int i = 0; i < 256; ++i) cumulative[i] = (n += counts[i]);
  if (n == 0) return {0, 255};
  const int black = static_cast<int>(numeric::round_int(percentile(cumulative, n, clip)));
  const int white = static_cast<int>(numeric::round_int(percentile(cumulative, n, 100.0 - clip)));
  if (white <= black) return {0, 255};
  return {black, white};
}

}  // namespace core::levels
