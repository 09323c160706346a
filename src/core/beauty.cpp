#include "core/beauty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "core/numeric.h"

namespace core::beauty {

namespace {

// Python-style int(): drop the fraction toward zero.
int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

// Median of a float sample (the mean of the two middle values for an even count).
double median_of(const std::vector<float>& values) {
  std::vector<double> v(values.begin(), values.end());
  return core::numeric::median(v);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Profiles and readings

std::size_t ProfileHash::operator()(const Profile& p) const noexcept {
  std::size_t h = 0;
  for (double v : {p.cast, p.exposure, p.smooth, p.clothing, p.detail, p.evening}) {
    // +0.0 and -0.0 compare equal, so they must hash alike.
    const double key = v == 0.0 ? 0.0 : v;
    h ^= std::hash<double>{}(key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::optional<Profile> find_profile(std::string_view name) {
  for (const auto& [row, profile] : PROFILES) {
    if (row == name) return profile;
  }
  return std::nullopt;
}

bool Reading::operator==(const Reading& o) const {
  return skin_lightness == o.skin_lightness && skin_ab == o.skin_ab && tone == o.tone &&
         adapted == o.adapted && skin_fraction == o.skin_fraction && cast == o.cast &&
         gains == o.gains && exposure_gain == o.exposure_gain && smoothing == o.smoothing &&
         clothing_lightness == o.clothing_lightness && clothing_shift == o.clothing_shift &&
         notes == o.notes;
}

std::string Reading::summary() const {
  if (notes.empty()) return "Nothing needed changing";
  std::string out = notes.front();
  for (std::size_t i = 1; i < notes.size(); ++i) {
    out += " \u00b7 ";
    out += notes[i];
  }
  return out;
}

std::string to_string(const Reading& r) {
  std::ostringstream s;
  s << "Reading(skin_lightness=" << r.skin_lightness << ", skin_ab=(" << r.skin_ab.first << ", "
    << r.skin_ab.second << "), tone=" << r.tone << ", adapted=" << (r.adapted ? "true" : "false")
    << ", skin_fraction=" << r.skin_fraction << ", cast=(" << r.cast.first << ", " << r.cast.second
    << "), gains=(" << r.gains[0] << ", " << r.gains[1] << ", " << r.gains[2]
    << "), exposure_gain=" << r.exposure_gain << ", smoothing=" << r.smoothing
    << ", clothing_lightness=" << r.clothing_lightness << ", clothing_shift=" << r.clothing_shift
    << ", notes=[";
  for (std::size_t i = 0; i < r.notes.size(); ++i) s << (i ? ", " : "") << '"' << r.notes[i] << '"';
  s << "])";
  return s.str();
}

// ---------------------------------------------------------------------------------------------
// Colour helpers

cv::Mat to_lab(const cv::Mat& rgb) {
  // Scaling to 0..1 in float is what selects OpenCV's float Lab path (L* 0..100, signed a*/b*);
  // its 8-bit path would give L* scaled to 0..255 and a*/b* offset by 128.
  cv::Mat unit;
  rgb.convertTo(unit, CV_32F);
  cv::divide(unit, cv::Scalar::all(255.0), unit);
  cv::Mat lab;
  cv::cvtColor(unit, lab, cv::COLOR_RGB2Lab);
  return lab;
}

cv::Mat to_rgb(const cv::Mat& lab) {
  cv::Mat lab32;
  lab.convertTo(lab32, CV_32F);
  cv::Mat unit;
  cv::cvtColor(lab32, unit, cv::COLOR_Lab2RGB);
  cv::Mat out;
  unit.convertTo(out, CV_32F, 255.0);
  cv::min(out, 255.0, out);
  cv::max(out, 0.0, out);
  return out;
}

namespace detail {

cv::Mat truncate_u8(const cv::Mat& img) {
  cv::Mat src;
  if (img.depth() == CV_32F) {
    src = img;
  } else {
    img.convertTo(src, CV_32F);
  }
  cv::Mat out(src.size(), CV_8UC(src.channels()));
  const int n = src.cols * src.channels();
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const float* s = src.ptr<float>(y);
      std::uint8_t* d = out.ptr<std::uint8_t>(y);
      for (int i = 0; i < n; ++i) {
        const float v = s[i] < 0.0f ? 0.0f : (s[i] > 255.0f ? 255.0f : s[i]);
        d[i] = static_cast<std::uint8_t>(v);  // conversion drops the fraction
      }
    }
  });
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Skin mask

cv::Mat skin_mask(const cv::Mat& rgb, const std::optional<FaceBox>& face) {
  const int H = rgb.rows;
  const int W = rgb.cols;
  double x, y, w, h;
  if (face) {
    x = face->x;
    y = face->y;
    w = face->width;
    h = face->height;
  } else {
    x = 0.3 * W;
    y = 0.2 * H;
    w = 0.4 * W;
    h = 0.5 * H;
  }

  // An 8-bit conversion with the fraction dropped, widened back to float for the arithmetic.
  const cv::Mat rgb8 = rgb.depth() == CV_8U ? rgb : detail::truncate_u8(rgb);
  cv::Mat ycc8;
  cv::cvtColor(rgb8, ycc8, cv::COLOR_RGB2YCrCb);
  cv::Mat ycc;
  ycc8.convertTo(ycc, CV_32F);

  // Calibrate on two small cheek patches either side of the nose.
  std::vector<float> cr, cb;
  const int r0 = std::max(0, trunc_int(y + h * 0.45));
  const int r1 = std::min(H, trunc_int(y + h * 0.68));
  for (double fx : {0.22, 0.62}) {
    const int c0 = std::max(0, trunc_int(x + w * fx));
    const int c1 = std::min(W, trunc_int(x + w * (fx + 0.16)));
    if (r1 <= r0 || c1 <= c0) continue;
    for (int r = r0; r < r1; ++r) {
      const cv::Vec3f* row = ycc.ptr<cv::Vec3f>(r);
      for (int c = c0; c < c1; ++c) {
        cr.push_back(row[c][1]);
        cb.push_back(row[c][2]);
      }
    }
  }
  if (cr.empty()) return cv::Mat::zeros(H, W, CV_32F);
  const float cr0 = static_cast<float>(median_of(cr));
  const float cb0 = static_cast<float>(median_of(cb));

  // Score each pixel by its chroma distance from this person's own skin, with the darkest and
  // brightest lumas cut out.
  cv::Mat score(H, W, CV_32F);
  const float inv = static_cast<float>(1.0 / (2.0 * CHROMA_SIGMA * CHROMA_SIGMA));
  cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      const cv::Vec3f* s = ycc.ptr<cv::Vec3f>(r);
      float* d = score.ptr<float>(r);
      for (int c = 0; c < W; ++c) {
        const float dcr = s[c][1] - cr0;
        const float dcb = s[c][2] - cb0;
        const float chroma = std::exp(-(dcr * dcr + dcb * dcb) * inv);
        const float Y = s[c][0];
        const float dark = std::clamp((Y - 12.0f) / 25.0f, 0.0f, 1.0f);
        const float bright = std::clamp((250.0f - Y) / 20.0f, 0.0f, 1.0f);
        d[c] = chroma * dark * bright;
      }
    }
  });

  // Keep it to a feathered ellipse round the face.
  cv::Mat canvas = cv::Mat::zeros(H, W, CV_8U);
  cv::ellipse(canvas, cv::Point(trunc_int(x + w / 2.0), trunc_int(y + h * 0.55)),
              cv::Size(trunc_int(w * 0.9), trunc_int(h * 0.8)), 0.0, 0.0, 360.0, cv::Scalar(255),
              -1);
  cv::Mat ellipse;
  canvas.convertTo(ellipse, CV_32F);
  cv::divide(ellipse, cv::Scalar::all(255.0), ellipse);
  cv::GaussianBlur(ellipse, ellipse, cv::Size(0, 0), 0.06 * w);
  cv::multiply(score, ellipse, score);

  cv::Mat out;
  cv::GaussianBlur(score, out, cv::Size(0, 0), 2.0);
  return out;
}

}  // namespace core::beauty
