#include "core/enhance.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "core/image.h"
#include "core/numeric.h"

namespace core::enhance {

namespace img = core::image;

namespace {

// One pair of transforms per thread: Little CMS transforms keep a small per-transform cache, so
// sharing one across threads would need a lock on the hot path of every slider frame.
struct ThreadTransforms {
  cmsHTRANSFORM to_lab = nullptr;
  cmsHTRANSFORM to_rgb = nullptr;
  int built = 0;
  ~ThreadTransforms() {
    if (to_lab) cmsDeleteTransform(to_lab);
    if (to_rgb) cmsDeleteTransform(to_rgb);
  }
};

thread_local ThreadTransforms cms;

cmsHTRANSFORM build(bool towards_lab) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);  // D50 white point
  cmsHTRANSFORM t = nullptr;
  if (srgb && lab) {
    t = towards_lab ? cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_8, INTENT_PERCEPTUAL, 0)
                    : cmsCreateTransform(lab, TYPE_Lab_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  }
  if (srgb) cmsCloseProfile(srgb);
  if (lab) cmsCloseProfile(lab);
  if (!t) throw std::runtime_error("cannot build the RGB/LAB colour transform");
  return t;
}

cmsHTRANSFORM transform(bool towards_lab) {
  cmsHTRANSFORM& slot = towards_lab ? cms.to_lab : cms.to_rgb;
  if (!slot) {
    slot = build(towards_lab);
    ++cms.built;
  }
  return slot;
}

// Below this many pixels a conversion stays on the calling thread: splitting costs more.
constexpr int PARALLEL_PIXELS = 1 << 16;

cv::Mat convert(const cv::Mat& src, bool towards_lab) {
  CV_Assert(src.type() == CV_8UC3);
  cv::Mat out(src.size(), CV_8UC3);
  auto rows = [&](const cv::Range& r) {
    // Each worker thread takes its own transform from its own cache.
    cmsHTRANSFORM t = transform(towards_lab);
    for (int y = r.start; y < r.end; ++y) {
      cmsDoTransform(t, src.ptr(y), out.ptr(y), static_cast<cmsUInt32Number>(src.cols));
    }
  };
  if (src.total() < static_cast<size_t>(PARALLEL_PIXELS)) {
    rows(cv::Range(0, src.rows));
  } else {
    cv::parallel_for_(cv::Range(0, src.rows), rows, std::max(1, src.rows / 32));
  }
  return out;
}

// Mean of an 8-bit channel over every pixel, exact (integer sum).
double mean_of(const cv::Mat& channel) {
  if (channel.empty()) return 0.0;
  int hist[256] = {0};
  for (int y = 0; y < channel.rows; ++y) {
    const std::uint8_t* p = channel.ptr<std::uint8_t>(y);
    for (int x = 0; x < channel.cols; ++x) ++hist[p[x]];
  }
  double sum = 0;
  for (int v = 0; v < 256; ++v) sum += static_cast<double>(v) * hist[v];
  return sum / static_cast<double>(channel.total());
}

// The lightness steps of the sliders depend on the input level alone, so they are worked out once
// per level in single precision, exactly as a per-pixel pass would, and looked up.
cv::Mat lightness_table(double mid, double contrast, double brightness) {
  cv::Mat table(1, 256, CV_8U);
  const float fmid = static_cast<float>(mid);
  const float fcontrast = static_cast<float>(contrast);
  const bool gamma = brightness != 1.0;
  const float exponent = static_cast<float>(1.0 / std::max(brightness, MIN_BRIGHTNESS));
  for (int v = 0; v < 256; ++v) {
    float l = (static_cast<float>(v) - fmid) * fcontrast + fmid;
    l = std::clamp(l, 0.0f, 255.0f);
    if (gamma) l = 255.0f * std::pow(l / 255.0f, exponent);
    if (!(l >= 0.0f)) l = 0.0f;  // NaN from a factor that is not a number
    l = std::min(l, 255.0f);
    table.at<std::uint8_t>(v) = static_cast<std::uint8_t>(l);  // truncation, as specified
  }
  return table;
}

cv::Mat sharpen_step(const cv::Mat& picture, double sharpness) {
  if (sharpness > 1.0) {
    const double radius = std::max(1.0, picture.cols / 500.0);
    const int amount = static_cast<int>(numeric::round_int((sharpness - 1.0) * 150.0));
    return img::unsharp_mask(picture, radius, amount, 2);
  }
  // Softening: a mild 3x3 smoothing blended back towards the picture; alpha is not smoothed.
  cv::Mat soft = img::convolve3x3(picture, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 13.0);
  if (img::has_alpha(picture))
    cv::insertChannel(img::get_alpha(picture), soft, picture.channels() - 1);
  return img::blend(soft, picture, sharpness);
}

}  // namespace

int detail::transforms_built() { return cms.built; }

cv::Mat rgb_to_lab(const cv::Mat& rgb) { return convert(rgb, true); }

cv::Mat lab_to_rgb(const cv::Mat& lab) { return convert(lab, false); }

double mean_lightness(const cv::Mat& picture) {
  cv::Mat lab = rgb_to_lab(img::to_rgb(picture));
  cv::Mat l;
  cv::extractChannel(lab, l, 0);
  return mean_of(l);
}

cv::Mat detail::around_grey(const cv::Mat& channel, double scale, double shift) {
  cv::Mat table(1, 256, CV_8U);
  const float fscale = static_cast<float>(scale);
  const float fshift = static_cast<float>(shift);
  for (int v = 0; v < 256; ++v) {
    float x = (static_cast<float>(v) - 128.0f) * fscale + 128.0f + fshift;
    if (!(x >= 0.0f)) x = 0.0f;
    x = std::min(x, 255.0f);
    table.at<std::uint8_t>(v) = static_cast<std::uint8_t>(x);
  }
  cv::Mat out;
  cv::LUT(channel, table, out);
  return out;
}

cv::Mat detail::light(const cv::Mat& picture, double brightness, double contrast, double saturation,
                      double warmth, std::optional<double> pivot) {
  cv::Mat lab = rgb_to_lab(img::to_rgb(picture));
  std::vector<cv::Mat> ch;
  cv::split(lab, ch);
  const double mid = pivot ? *pivot : mean_of(ch[0]);
  cv::LUT(ch[0], lightness_table(mid, contrast, brightness), ch[0]);
  if (saturation != 1.0 || warmth != 1.0) {
    const double shift = warmth - 1.0;
    ch[1] = around_grey(ch[1], saturation, shift * WARMTH_A);
    ch[2] = around_grey(ch[2], saturation, shift * WARMTH_B);
  }
  cv::merge(ch, lab);
  cv::Mat rgb = lab_to_rgb(lab);
  return img::has_alpha(picture) ? img::put_alpha(rgb, img::get_alpha(picture)) : rgb;
}

namespace {

cv::Mat enhance_impl(const cv::Mat& picture, std::optional<double> pivot, double brightness,
                     double contrast, double sharpness, double saturation, double warmth) {
  cv::Mat out = picture;
  if (brightness != 1.0 || contrast != 1.0 || saturation != 1.0 || warmth != 1.0) {
    out = detail::light(out, brightness, contrast, saturation, warmth, pivot);
  }
  if (sharpness != 1.0) out = sharpen_step(out, sharpness);
  return out;
}

}  // namespace

cv::Mat enhance(const cv::Mat& picture, double brightness, double contrast, double sharpness,
                double saturation, double warmth) {
  return enhance_impl(picture, std::nullopt, brightness, contrast, sharpness, saturation, warmth);
}

cv::Mat enhance_about(const cv::Mat& picture, double pivot, double brightness, double contrast,
                      double sharpness, double saturation, double warmth) {
  return enhance_impl(picture, pivot, brightness, contrast, sharpness, saturation, warmth);
}

cv::Mat print_lift(const cv::Mat& picture, std::optional<double> percent) {
  if (!percent || !(*percent > 0.0)) return picture;
  const double gamma = 1.0 / (1.0 + *percent / 100.0);
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const double v = 255.0 * std::pow(i / 255.0, gamma);
    table[i] = static_cast<std::uint8_t>(numeric::round_int(v));
  }
  const cv::Mat src = picture.channels() == 1 ? picture : img::to_rgb(picture);
  return img::apply_lut(src, table);
}

cv::Mat print_sharpen(const cv::Mat& picture, std::optional<double> percent, double dpi) {
  if (!percent || !(*percent > 0.0)) return picture;
  const double radius = std::max(0.5, dpi / 300.0);
  return img::unsharp_mask(picture, radius, static_cast<int>(std::trunc(*percent)), 3);
}

}  // namespace core::enhance
