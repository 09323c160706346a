// Brush strokes with Opacity and Flow kept apart, their sources and pen pressure. Footprints, dab
// weights and blends are double; the coverage is stored as float between segments.

#include "core/brush.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/image.h"
#include "core/numeric.h"

namespace core::brush {

namespace {

double clamp_percent(double v) { return std::min(std::max(v, 0.0), 100.0); }

}  // namespace

Stroke::Stroke(const cv::Mat& base_, double opacity_, double flow_, double softness_,
               std::optional<retouch::BrushShape> shape_)
    : base(base_.clone()),
      opacity(clamp_percent(opacity_) / 100),
      flow(clamp_percent(flow_) / 100),
      softness(clamp_percent(softness_)),
      shape(std::move(shape_)),
      coverage("F", base_.size(), 0.0) {
  if (base.type() != CV_8UC3 && base.type() != CV_8UC1) {
    throw std::invalid_argument("a stroke paints an 8-bit \"RGB\" or \"L\" buffer");
  }
}

std::optional<Box> Stroke::paint(cv::Mat& target, Point p0, Point p1, double radius,
                                 const Source& source) {
  if (target.type() != base.type() || target.size() != base.size() || target.data == base.data) {
    throw std::invalid_argument("a stroke paints the live buffer of its base's size and mode");
  }
  if (radius <= 0 || opacity == 0 || flow == 0) return std::nullopt;
  const auto box = retouch::detail::box(base.size(), p0, p1, radius);
  if (!box) return std::nullopt;
  const double feather = std::max(1.0, radius * softness / 100);
  cv::Mat dab =
      retouch::detail::footprint(*box, p0, p1, radius, feather, shape ? &*shape : nullptr);
  dab *= flow;
  double peak = 0;
  cv::minMaxLoc(dab, nullptr, &peak);
  if (!(peak != 0)) return std::nullopt;
  const auto src = source(*box);
  if (!src) return std::nullopt;
  const int ch = base.channels();
  if (src->type() != CV_MAKETYPE(CV_32F, ch) || src->size() != dab.size()) {
    throw std::invalid_argument("a source gives float values of the box's size and channels");
  }
  cv::Mat cover = coverage.crop(*box);
  cv::Mat weight(dab.size(), CV_64FC1);
  for (int y = 0; y < dab.rows; ++y) {
    float* c = cover.ptr<float>(y);
    const double* d = dab.ptr<double>(y);
    double* w = weight.ptr<double>(y);
    for (int x = 0; x < dab.cols; ++x) {
      const double raised = static_cast<double>(c[x]) + d[x] * static_cast<double>(1.0f - c[x]);
      c[x] = static_cast<float>(raised);
      w[x] = raised * opacity;
    }
  }
  coverage.paste(cover, {box->left, box->top});
  const cv::Mat block = base(box->rect());
  cv::Mat out(block.size(), block.type());
  for (int y = 0; y < block.rows; ++y) {
    const std::uint8_t* b = block.ptr<std::uint8_t>(y);
    const float* s = src->ptr<float>(y);
    const double* w = weight.ptr<double>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < block.cols; ++x) {
      for (int c = 0; c < ch; ++c) {
        const int i = x * ch + c;
        const float bf = static_cast<float>(b[i]);
        const double v = static_cast<double>(bf) + static_cast<double>(s[i] - bf) * w[x];
        o[i] = static_cast<std::uint8_t>(numeric::clip(numeric::round_half_even(v), 0.0, 255.0));
      }
    }
  }
  out.copyTo(target(box->rect()));
  return box;
}

Source clone_source(const cv::Mat& base, Point offset) {
  const long long dx = numeric::round_int(offset.x);
  const long long dy = numeric::round_int(offset.y);
  return [base, dx, dy](const Box& box) -> std::optional<cv::Mat> {
    const long long l = box.left + dx, t = box.top + dy, r = box.right + dx, b = box.bottom + dy;
    if (l < 0 || t < 0 || r > base.cols || b > base.rows) return std::nullopt;
    cv::Mat out;
    base(cv::Rect(static_cast<int>(l), static_cast<int>(t), box.width(), box.height()))
        .convertTo(out, CV_MAKETYPE(CV_32F, base.channels()));
    return out;
  };
}

Source colour_source(const std::vector<double>& colour) {
  if (colour.size() < 3) throw std::invalid_argument("a colour has red, green and blue");
  const cv::Scalar value(static_cast<float>(colour[0]), static_cast<float>(colour[1]),
                         static_cast<float>(colour[2]));
  return [value](const Box& box) -> std::optional<cv::Mat> {
    return cv::Mat(box.height(), box.width(), CV_32FC3, value);
  };
}

Source mask_source(bool erase, std::optional<cv::Mat> original) {
  return [erase, original](const Box& box) -> std::optional<cv::Mat> {
    if (erase || !original) return cv::Mat(box.height(), box.width(), CV_32FC1, cv::Scalar(0));
    cv::Mat out;
    image::crop(*original, box.rect()).convertTo(out, CV_32FC1);
    return out;
  };
}

double pressure_radius(double radius, double pressure, double influence) {
  const double k = std::min(std::max(influence, 0.0), 100.0) / 100;
  const double p = std::min(std::max(pressure, 0.0), 1.0);
  return radius * (1 - k + k * p);
}

}  // namespace core::brush
