// The click tools' flood region, the wand, the bucket and the fallback colour routine.
#include "ui/mask_edit/flood.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/image.h"
#include "core/retouch.h"

namespace ui::mask_edit {

namespace {

// new = current * (1 - weight) + target * weight, clamped and truncated to 8 bits, per pixel;
// `target` of null means 0 everywhere. Works on 1 or 3 channels with one weight per pixel.
void blend_into(cv::Mat& out, const cv::Mat& weight, const cv::Mat* target,
                const std::array<int, 3>* flat) {
  const int ch = out.channels();
  for (int y = 0; y < out.rows; ++y) {
    std::uint8_t* row = out.ptr<std::uint8_t>(y);
    const float* w = weight.ptr<float>(y);
    const std::uint8_t* t = target ? target->ptr<std::uint8_t>(y) : nullptr;
    for (int x = 0; x < out.cols; ++x) {
      const float k = w[x];
      if (k == 0.0f) continue;
      for (int c = 0; c < ch; ++c) {
        const float goal = flat ? static_cast<float>((*flat)[c]) : (t ? float(t[x * ch + c]) : 0.0f);
        const float cur = static_cast<float>(row[x * ch + c]);
        float v = cur * (1.0f - k) + goal * k;
        v = std::clamp(v, 0.0f, 255.0f);
        row[x * ch + c] = static_cast<std::uint8_t>(v);  // truncation toward zero
      }
    }
  }
}

}  // namespace

std::optional<cv::Mat> _flood(const cv::Mat& rgb, cv::Point2d seed, int tolerance, double feather) {
  const int x = static_cast<int>(seed.x);  // truncation toward zero
  const int y = static_cast<int>(seed.y);
  if (!(0 <= x && x < rgb.cols && 0 <= y && y < rgb.rows)) return std::nullopt;
  cv::Mat bgr;
  cv::cvtColor(core::image::to_rgb(rgb), bgr, cv::COLOR_RGB2BGR);
  cv::Mat mask = cv::Mat::zeros(rgb.rows + 2, rgb.cols + 2, CV_8UC1);
  const cv::Scalar diff(tolerance, tolerance, tolerance);
  cv::floodFill(bgr, mask, cv::Point(x, y), cv::Scalar(0), nullptr, diff, diff,
                4 | cv::FLOODFILL_MASK_ONLY | cv::FLOODFILL_FIXED_RANGE | 65280);
  const cv::Mat region = mask(cv::Rect(1, 1, rgb.cols, rgb.rows));
  if (cv::countNonZero(region) == 0) return std::nullopt;
  cv::Mat weight;
  region.convertTo(weight, CV_32F);
  if (feather > 0) cv::GaussianBlur(weight, weight, cv::Size(0, 0), feather, feather);
  weight /= 255.0f;
  return weight;
}

bool wand(cv::Mat& alpha, const cv::Mat& source, const cv::Mat& rgb, cv::Point2d seed,
          int tolerance, bool erase, double feather) {
  const auto weight = _flood(rgb, seed, tolerance, feather);
  if (!weight) return false;
  blend_into(alpha, *weight, erase ? nullptr : &source, nullptr);
  return true;
}

bool bucket(cv::Mat& rgb, cv::Point2d seed, const std::array<int, 3>& colour, int tolerance,
            double feather) {
  const auto weight = _flood(rgb, seed, tolerance, feather);
  if (!weight) return false;
  blend_into(rgb, *weight, nullptr, &colour);
  return true;
}

void retouch(cv::Mat& rgb, cv::Point2d p0, cv::Point2d p1, double radius, const std::string& mode,
             std::optional<cv::Point2d> offset, double softness,
             std::optional<std::array<int, 3>> colour) {
  namespace rd = core::retouch::detail;
  const auto box = rd::box(rgb.size(), p0, p1, radius);
  if (!box) return;
  const double feather = std::max(1.0, radius * softness);
  // The footprint in 8 bits, truncated, as the mask brush lays it.
  const cv::Mat cover = rd::footprint(*box, p0, p1, radius, feather);
  cv::Mat m(cover.size(), CV_8UC1);
  for (int y = 0; y < cover.rows; ++y) {
    for (int x = 0; x < cover.cols; ++x) {
      m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(cover.at<double>(y, x) * 255.0);
    }
  }
  const cv::Rect r = box->rect();
  const cv::Mat patch = rgb(r).clone();
  cv::Mat fill;
  if (mode == "paint") {
    const auto c = colour.value_or(std::array<int, 3>{255, 255, 255});
    fill = cv::Mat(patch.size(), CV_8UC3, cv::Scalar(c[0], c[1], c[2]));
  } else if (mode == "clone") {
    const cv::Point2d off = offset.value_or(cv::Point2d(0, 0));
    const int dx = static_cast<int>(off.x), dy = static_cast<int>(off.y);
    const cv::Rect src(r.x + dx, r.y + dy, r.width, r.height);
    if (src.x < 0 || src.y < 0 || src.x + src.width > rgb.cols || src.y + src.height > rgb.rows) {
      return;
    }
    fill = rgb(src).clone();
  } else {
    const int w = static_cast<int>(radius) | 1;
    const int window = std::min(core::retouch::MAX_MEDIAN, std::max(3, w));
    fill = rd::median(patch, window);
  }
  cv::Mat out = patch.clone();
  for (int y = 0; y < patch.rows; ++y) {
    const std::uint8_t* a = patch.ptr<std::uint8_t>(y);
    const std::uint8_t* f = fill.ptr<std::uint8_t>(y);
    const std::uint8_t* w = m.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < patch.cols; ++x) {
      const int k = w[x];
      for (int c = 0; c < 3; ++c) {
        const double v = (a[x * 3 + c] * (255 - k) + f[x * 3 + c] * k) / 255.0;
        o[x * 3 + c] = static_cast<std::uint8_t>(std::nearbyint(v));
      }
    }
  }
  out.copyTo(rgb(r));
}

}  // namespace ui::mask_edit
