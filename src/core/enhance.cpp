#include "core/enhance.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "core/beauty.h"
#include "core/errors.h"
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
    const int amount =
        static_cast<int>(numeric::round_int(std::min((sharpness - 1.0) * 150.0, 1e6)));
    return img::unsharp_mask(picture, radius, amount, 2);
  }
  // Softening: a mild 3x3 smoothing blended back towards the picture; alpha is not smoothed.
  cv::Mat soft = img::convolve3x3(picture, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 13.0);
  if (img::has_alpha(picture))
    cv::insertChannel(img::get_alpha(picture), soft, picture.channels() - 1);
  return img::blend(soft, picture, sharpness);
}

// Mean of channel 0 of an interleaved 8-bit picture, exact (integer sum).
double mean_of_first(const cv::Mat& m) {
  if (m.empty()) return 0.0;
  long long hist[256] = {0};
  const int cn = m.channels();
  for (int y = 0; y < m.rows; ++y) {
    const std::uint8_t* p = m.ptr<std::uint8_t>(y);
    for (int x = 0; x < m.cols; ++x) ++hist[p[x * cn]];
  }
  double sum = 0;
  for (int v = 0; v < 256; ++v) sum += static_cast<double>(v) * static_cast<double>(hist[v]);
  return sum / static_cast<double>(m.total());
}

}  // namespace

int detail::transforms_built() { return cms.built; }

cv::Mat rgb_to_lab(const cv::Mat& rgb) { return convert(rgb, true); }

cv::Mat lab_to_rgb(const cv::Mat& lab) { return convert(lab, false); }

double mean_lightness(const cv::Mat& picture) {
  return mean_of_first(rgb_to_lab(picture.type() == CV_8UC3 ? picture : img::to_rgb(picture)));
}

namespace {

// The a/b step depends on the input level alone: one table, worked out in single precision.
cv::Mat around_grey_table(double scale, double shift) {
  cv::Mat table(1, 256, CV_8U);
  const float fscale = static_cast<float>(scale);
  const float fshift = static_cast<float>(shift);
  for (int v = 0; v < 256; ++v) {
    float x = (static_cast<float>(v) - 128.0f) * fscale + 128.0f + fshift;
    if (!(x >= 0.0f)) x = 0.0f;
    x = std::min(x, 255.0f);
    table.at<std::uint8_t>(v) = static_cast<std::uint8_t>(x);
  }
  return table;
}

cv::Mat identity_table() {
  cv::Mat table(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) table.at<std::uint8_t>(v) = static_cast<std::uint8_t>(v);
  return table;
}

}  // namespace

cv::Mat detail::around_grey(const cv::Mat& channel, double scale, double shift) {
  cv::Mat out;
  cv::LUT(channel, around_grey_table(scale, shift), out);
  return out;
}

cv::Mat detail::light(const cv::Mat& picture, double brightness, double contrast, double saturation,
                      double warmth, std::optional<double> pivot) {
  cv::Mat lab = rgb_to_lab(picture.type() == CV_8UC3 ? picture : img::to_rgb(picture));
  const double mid = pivot ? *pivot : mean_of_first(lab);
  // Every step works per level, so the three channels go through one three-channel table.
  std::vector<cv::Mat> tables = {lightness_table(mid, contrast, brightness), identity_table(),
                                 identity_table()};
  if (saturation != 1.0 || warmth != 1.0) {
    const double shift = warmth - 1.0;
    tables[1] = around_grey_table(saturation, shift * WARMTH_A);
    tables[2] = around_grey_table(saturation, shift * WARMTH_B);
  }
  cv::Mat table3;
  cv::merge(tables, table3);
  cv::LUT(lab, table3, lab);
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
  // A sharpness that is not a number is neither above nor below 1: no step.
  if (sharpness > 1.0 || sharpness < 1.0) out = sharpen_step(out, sharpness);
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
  return img::unsharp_mask(picture, radius, static_cast<int>(std::trunc(std::min(*percent, 1e6))),
                           3);
}

std::optional<detail::SkinReading> detail::read_skin(const cv::Mat& picture, const cv::Mat& mask_in,
                                                     const std::optional<cv::Rect2d>& face) {
  cv::Mat mask = mask_in.clone();
  if (face) {
    // The box's numbers are truncated toward zero; what lies outside it (and inside the picture)
    // cannot count, however sure the mask is.
    const double clamp_to = 1e9;
    const auto whole = [&](double v) {
      return static_cast<long long>(std::clamp(v, -clamp_to, clamp_to));
    };
    const long long x = whole(face->x), y = whole(face->y);
    const long long x1 = x + whole(face->width), y1 = y + whole(face->height);
    const int left = static_cast<int>(std::clamp<long long>(std::max(0LL, x), 0, mask.cols));
    const int top = static_cast<int>(std::clamp<long long>(std::max(0LL, y), 0, mask.rows));
    const int right = static_cast<int>(std::clamp<long long>(x1, left, mask.cols));
    const int bottom = static_cast<int>(std::clamp<long long>(y1, top, mask.rows));
    cv::Mat kept = cv::Mat::zeros(mask.size(), mask.type());
    const cv::Rect box(left, top, right - left, bottom - top);
    if (box.area() > 0) mask(box).copyTo(kept(box));
    mask = kept;
  }
  cv::Mat chosen = mask > 0.5f;
  if (cv::countNonZero(chosen) < 100) chosen = mask > 0.25f;
  if (img::has_alpha(picture)) chosen &= img::get_alpha(picture) > 200;
  if (cv::countNonZero(chosen) < 100) return std::nullopt;

  cv::Mat rgb;
  img::to_rgb(picture).convertTo(rgb, CV_32F);
  const cv::Mat lab = beauty::to_lab(rgb);
  SkinReading out;
  std::vector<double> lightness, yellow;
  for (int yy = 0; yy < lab.rows; ++yy) {
    const std::uint8_t* c = chosen.ptr<std::uint8_t>(yy);
    const cv::Vec3f* p = lab.ptr<cv::Vec3f>(yy);
    for (int xx = 0; xx < lab.cols; ++xx) {
      if (!c[xx]) continue;
      out.luma.push_back(static_cast<double>(p[xx][0] / 100.0f));
      lightness.push_back(p[xx][0]);
      yellow.push_back(p[xx][2]);
    }
  }
  const double l = numeric::median(lightness);
  const double b = numeric::median(yellow);
  if (std::abs(b) > 1e-6) out.ita = std::atan((l - 50.0) / b) * 180.0 / std::numbers::pi;
  return out;
}

std::optional<detail::SkinReading> detail::skin(const cv::Mat& picture,
                                                const std::optional<cv::Rect2d>& face) {
  cv::Mat rgb;
  img::to_rgb(picture).convertTo(rgb, CV_32F);
  return read_skin(picture, beauty::skin_mask(rgb, face), face);
}

BeautySliders detail::sliders(double lit, std::optional<double> ita, double median_luma,
                              double spread, double soften, double lo, double hi) {
  const double target =
      ita ? LIT_ITA_BASE + LIT_PER_ITA * std::min(std::max(*ita, ITA_RANGE.first), ITA_RANGE.second)
          : LIT_BASE + LIT_PER_L * (median_luma * 100.0);
  double brightness;
  if (lit > 0.01 && lit < 0.99 && target > 0.01 && target < 0.99) {
    // The gamma that takes lit to target when lightness is raised to 1 / brightness.
    brightness = std::log(lit) / std::log(target);
  } else {
    brightness = lit <= 0.01 ? hi : lo;
  }
  const double contrast = spread > 0.01 ? FAIR_SPREAD / spread : 1.0;
  // min(max(.)) rather than a clamp: with lo above hi (a limit below 1) both come out as hi.
  const auto percent = [](double v) { return static_cast<int>(numeric::round_int(v * 100.0)); };
  return {percent(std::min(std::max(brightness, lo), hi)),
          percent(std::min(std::max(contrast, lo), hi)), percent(soften)};
}

BeautySliders auto_beauty(const cv::Mat& picture, const std::optional<cv::Rect2d>& face,
                          std::optional<double> soften, std::optional<double> limit) {
  if (limit && *limit == 0.0) throw errors::ValueError("auto beauty limit must not be 0");
  const auto reading = detail::skin(picture, face);
  if (!reading) return {};
  const auto& luma = reading->luma;
  const double lo = limit ? 1.0 / *limit : LIMIT.first;
  const double hi = limit ? *limit : LIMIT.second;
  const double lit = numeric::percentile(luma, LIT_PERCENTILE);
  const double med = numeric::median(luma);
  const double mean = numeric::mean(luma);
  double squares = 0.0;
  for (double v : luma) squares += (v - mean) * (v - mean);
  const double spread = std::sqrt(squares / static_cast<double>(luma.size()));
  return detail::sliders(lit, reading->ita, med, spread, soften.value_or(SOFTEN), lo, hi);
}

}  // namespace core::enhance
