#pragma once

// Stand-in for the few shared picture operations the tone tools need, with the shared facility's
// names and signatures, until that facility is available in this tree.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::tone_image {

enum class Filter { nearest, box, bilinear, hamming, bicubic, lanczos };

inline bool has_alpha(const cv::Mat& img) { return img.channels() == 4 || img.channels() == 2; }

inline cv::Mat to_rgb(const cv::Mat& img) {
  cv::Mat out;
  switch (img.type()) {
    case CV_8UC3:
      return img.clone();
    case CV_8UC1:
      cv::cvtColor(img, out, cv::COLOR_GRAY2RGB);
      return out;
    case CV_8UC4:
      cv::cvtColor(img, out, cv::COLOR_RGBA2RGB);
      return out;
    case CV_8UC2: {
      cv::Mat g;
      cv::extractChannel(img, g, 0);
      cv::cvtColor(g, out, cv::COLOR_GRAY2RGB);
      return out;
    }
    default:
      throw std::invalid_argument("picture layout cannot be converted to RGB");
  }
}

inline cv::Mat to_grey(const cv::Mat& img) {
  cv::Mat rgb = img.channels() == 1 ? img : to_rgb(img);
  if (rgb.channels() == 1) return rgb.clone();
  cv::Mat out(rgb.size(), CV_8UC1);
  for (int y = 0; y < rgb.rows; ++y) {
    const std::uint8_t* p = rgb.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < rgb.cols; ++x, p += 3) {
      o[x] = static_cast<std::uint8_t>((p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >> 16);
    }
  }
  return out;
}

inline cv::Mat get_alpha(const cv::Mat& img) {
  cv::Mat a;
  if (has_alpha(img)) {
    cv::extractChannel(img, a, img.channels() - 1);
  } else {
    a = cv::Mat(img.size(), CV_8UC1, cv::Scalar(255));
  }
  return a;
}

inline cv::Mat put_alpha(const cv::Mat& img, const cv::Mat& alpha) {
  cv::Mat colour = img.channels() == 4 ? to_rgb(img) : img;
  std::vector<cv::Mat> ch;
  cv::split(colour, ch);
  if (ch.size() == 2) ch.pop_back();
  ch.push_back(alpha);
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

inline cv::Mat new_image(const std::string& mode, cv::Size size,
                         const cv::Scalar& colour = {0, 0, 0, 255}) {
  const int type = mode == "L"      ? CV_8UC1
                   : mode == "LA"   ? CV_8UC2
                   : mode == "RGB"  ? CV_8UC3
                   : mode == "RGBA" ? CV_8UC4
                                    : throw std::invalid_argument("unknown mode");
  cv::Scalar c = colour;
  if (type == CV_8UC2) c = cv::Scalar(colour[0], colour[3]);
  return cv::Mat(size, type, c);
}

inline cv::Mat unsharp_mask(const cv::Mat& img, double radius, int percent, int threshold) {
  cv::Mat blurred;
  cv::GaussianBlur(img, blurred, cv::Size(0, 0), radius, radius, cv::BORDER_REPLICATE);
  cv::Mat out(img.size(), img.type());
  const int n = img.cols * img.channels();
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* in = img.ptr<std::uint8_t>(y);
      const std::uint8_t* bl = blurred.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int i = 0; i < n; ++i) {
        const int diff = in[i] - bl[i];
        o[i] = std::abs(diff) > threshold
                   ? static_cast<std::uint8_t>(std::clamp(in[i] + diff * percent / 100, 0, 255))
                   : in[i];
      }
    }
  });
  return out;
}

inline cv::Mat convolve3x3(const cv::Mat& img, const std::array<double, 9>& kernel,
                           double divisor = 0.0, double offset = 0.0) {
  cv::Mat k(3, 3, CV_32F);
  for (int i = 0; i < 9; ++i) k.at<float>(i / 3, i % 3) = static_cast<float>(kernel[i] / divisor);
  cv::Mat out;
  cv::filter2D(img, out, -1, k, cv::Point(-1, -1), offset, cv::BORDER_REPLICATE);
  return out;
}

inline cv::Mat blend(const cv::Mat& a, const cv::Mat& b, double alpha) {
  cv::Mat out(a.size(), a.type());
  const float ft = static_cast<float>(alpha);
  const int n = a.cols * a.channels();
  for (int y = 0; y < a.rows; ++y) {
    const std::uint8_t* pa = a.ptr<std::uint8_t>(y);
    const std::uint8_t* pb = b.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int i = 0; i < n; ++i) {
      const float v = static_cast<float>(pa[i]) + ft * static_cast<float>(pb[i] - pa[i]);
      o[i] = v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

inline cv::Mat apply_lut(const cv::Mat& img, std::span<const std::uint8_t, 256> table) {
  cv::Mat out;
  cv::LUT(img, cv::Mat(1, 256, CV_8U, const_cast<std::uint8_t*>(table.data())), out);
  return out;
}

inline cv::Mat apply_luts(const cv::Mat& img, std::span<const std::uint8_t> tables) {
  if (tables.size() != 256u * static_cast<size_t>(img.channels()) && tables.size() != 256u) {
    throw std::invalid_argument("lookup table has the wrong length for this image");
  }
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  for (size_t c = 0; c < ch.size(); ++c) {
    const size_t at = tables.size() == 256u ? 0 : c * 256;
    cv::LUT(ch[c], cv::Mat(1, 256, CV_8U, const_cast<std::uint8_t*>(tables.data() + at)), ch[c]);
  }
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

inline cv::Mat resize(const cv::Mat& img, cv::Size size, Filter filter = Filter::bicubic,
                      double = 0.0) {
  const int interp = filter == Filter::nearest    ? cv::INTER_NEAREST
                     : filter == Filter::bilinear ? cv::INTER_LINEAR
                     : filter == Filter::lanczos  ? cv::INTER_LANCZOS4
                                                  : cv::INTER_CUBIC;
  cv::Mat out;
  if (img.channels() == 4 && filter != Filter::nearest) {
    cv::Mat f, a;
    img.convertTo(f, CV_32F);
    std::vector<cv::Mat> ch;
    cv::split(f, ch);
    for (int c = 0; c < 3; ++c) ch[c] = ch[c].mul(ch[3]) / 255.0f;
    cv::merge(ch, f);
    cv::resize(f, f, size, 0, 0, interp);
    cv::split(f, ch);
    for (int c = 0; c < 3; ++c) {
      cv::Mat safe = cv::max(ch[3], 1e-6f);
      ch[c] = ch[c] * 255.0f / safe;
    }
    cv::merge(ch, f);
    f.convertTo(out, CV_8U);
    return out;
  }
  cv::resize(img, out, size, 0, 0, interp);
  return out;
}

inline cv::Mat thumbnail(const cv::Mat& img, cv::Size max_size, Filter filter = Filter::bicubic,
                         double = 2.0) {
  if (img.cols <= max_size.width && img.rows <= max_size.height) return img;
  const double scale =
      std::min(double(max_size.width) / img.cols, double(max_size.height) / img.rows);
  cv::Size s(std::max(1, int(std::lround(img.cols * scale))),
             std::max(1, int(std::lround(img.rows * scale))));
  s.width = std::min(s.width, max_size.width);
  s.height = std::min(s.height, max_size.height);
  return resize(img, s, filter);
}

inline void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at) {
  cv::Rect r = cv::Rect(at, src.size()) & cv::Rect(0, 0, dst.cols, dst.rows);
  if (r.empty()) return;
  src(cv::Rect(r.x - at.x, r.y - at.y, r.width, r.height)).copyTo(dst(r));
}

inline void draw_line(cv::Mat& img, cv::Point2d a, cv::Point2d b, const cv::Scalar& colour,
                      int width = 1) {
  // Only vertical lines are needed here: columns x .. x + width - 1.
  const int x = static_cast<int>(std::lround(a.x));
  const int y0 = std::max(0, static_cast<int>(std::lround(std::min(a.y, b.y))));
  const int y1 = std::min(img.rows - 1, static_cast<int>(std::lround(std::max(a.y, b.y))));
  for (int c = x; c < x + std::max(1, width); ++c) {
    if (c < 0 || c >= img.cols || y0 > y1) continue;
    img(cv::Rect(c, y0, 1, y1 - y0 + 1)).setTo(colour);
  }
}

}  // namespace core::tone_image
