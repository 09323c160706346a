#include "core/compare.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "core/image.h"
#include "core/numeric.h"

namespace core::compare {

namespace {

// A picture in the layout of `like`, as a paste into it needs.
cv::Mat in_layout_of(const cv::Mat& src, const cv::Mat& like) {
  if (src.type() == like.type()) return src;
  return image::convert(src, image::mode(like));
}

}  // namespace

cv::Mat view(const cv::Mat& before_in, const cv::Mat& after, std::string_view mode, double split,
             const std::array<int, 3>& fill) {
  if (std::find(MODES.begin(), MODES.end(), mode) == MODES.end()) {
    throw errors::ValueError("unknown compare mode '" + std::string(mode) + "'");
  }
  if (mode == "edit") return after;
  cv::Mat before = before_in;
  if (before.size() != after.size()) {
    before = image::resize(before, after.size(), image::Filter::bicubic);
  }
  if (mode == "original") return before;

  const int w = after.cols;
  const int h = after.rows;
  if (mode == "split") {
    const int x = static_cast<int>(numeric::round_int(std::min(std::max(split, 0.0), 1.0) * w));
    cv::Mat out = after.clone();
    if (x > 0) {
      image::paste(out, in_layout_of(image::crop(before, 0, 0, x, h), out), cv::Point(0, 0));
    }
    // The line covers column x and the one after it, as far as they lie inside the picture.
    image::fill(out, cv::Rect(x, 0, 2, h), cv::Scalar(LINE[0], LINE[1], LINE[2], 255));
    return out;
  }

  // "side"
  const bool rgb = after.type() == CV_8UC3;
  cv::Mat out =
      image::new_image(image::mode(after), after.size(),
                       rgb ? cv::Scalar(fill[0], fill[1], fill[2], 255) : cv::Scalar(0, 0, 0, 0));
  const int half = static_cast<int>(std::max(1LL, numeric::floor_div(w - GAP, 2LL)));
  const double scale = std::min(static_cast<double>(half) / w, 1.0);
  const cv::Size shrunk(std::max(1, static_cast<int>(w * scale)),
                        std::max(1, static_cast<int>(h * scale)));
  const int top = static_cast<int>(numeric::floor_div(h - shrunk.height, 2LL));
  const int inset = static_cast<int>(numeric::floor_div(half - shrunk.width, 2LL));
  image::paste(out, in_layout_of(image::resize(before, shrunk, image::Filter::bilinear), out),
               cv::Point(inset, top));
  image::paste(out, in_layout_of(image::resize(after, shrunk, image::Filter::bilinear), out),
               cv::Point((w - half) + inset, top));
  return out;
}

}  // namespace core::compare
