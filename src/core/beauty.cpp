#include "core/beauty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "core/errors.h"
#include "core/image.h"
#include "core/numeric.h"

namespace core::beauty {

namespace {

// Python-style int(): drop the fraction toward zero.
int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

// How far OpenCV's Gaussian kernel for a float image reaches from its centre, for a kernel size
// derived from sigma.
int blur_radius(double sigma) { return (cvRound(sigma * 4.0 * 2.0 + 1.0) | 1) / 2; }

cv::Rect grow(const cv::Rect& r, int by) {
  return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

// A number in a note: no decimals, halves to even.
std::string whole(double v) { return std::to_string(core::numeric::round_int(v)); }

// The photo as H x W x 3 float RGB on the 0..255 scale: grey is spread over three channels and an
// alpha channel is dropped without compositing.
cv::Mat rgb_float(const cv::Mat& img) {
  const cv::Mat rgb = img.channels() == 3 ? img : core::image::to_rgb(img);
  cv::Mat out;
  rgb.convertTo(out, CV_32F);
  return out;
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

FaceBox to_face_box(const core::face::Box& box) { return {box.x, box.y, box.w, box.h}; }

Features to_features(const std::pair<core::face::PointPair, core::face::PointPair>& points) {
  return {points.first.first, points.first.second, points.second.first, points.second.second};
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
  cv::Mat lab32 = lab;
  if (lab.depth() != CV_32F) lab.convertTo(lab32, CV_32F);
  cv::Mat out;
  cv::cvtColor(lab32, out, cv::COLOR_Lab2RGB);
  out.convertTo(out, CV_32F, 255.0);
  cv::min(out, 255.0, out);
  cv::max(out, 0.0, out);
  return out;
}

namespace detail {

void gaussian(const cv::Mat& src, cv::Mat& dst, double sigma) {
  if (dst.size() != src.size() || dst.type() != src.type()) dst.create(src.size(), src.type());
  const int strips = std::clamp(src.rows / 64, 1, std::max(1, cv::getNumThreads()) * 2);
  // Each strip is a view into `src`, so OpenCV reads the rows beyond it from the whole image:
  // the strips put together equal one call on the whole.
  cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const int a = src.rows * i / strips, b = src.rows * (i + 1) / strips;
      cv::Mat part = dst.rowRange(a, b);
      cv::GaussianBlur(src.rowRange(a, b), part, cv::Size(0, 0), sigma);
    }
  });
}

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
  const cv::Rect image(0, 0, W, H);

  // Calibrate on two small cheek patches either side of the nose.
  std::vector<cv::Rect> patches;
  const int r0 = std::max(0, trunc_int(y + h * 0.45));
  const int r1 = std::min(H, trunc_int(y + h * 0.68));
  for (double fx : {0.22, 0.62}) {
    const int c0 = std::max(0, trunc_int(x + w * fx));
    const int c1 = std::min(W, trunc_int(x + w * (fx + 0.16)));
    if (r1 > r0 && c1 > c0) patches.emplace_back(c0, r0, c1 - c0, r1 - r0);
  }
  if (patches.empty()) return cv::Mat::zeros(H, W, CV_32F);

  // Everything outside the feathered ellipse scores exactly zero (the blur kernels are finite),
  // so the colour work runs only on the ellipse's reach. Each region ends where its input is zero
  // for a kernel's radius or at the image edge, so its blurs equal those of the whole frame.
  const cv::Point centre(trunc_int(x + w / 2.0), trunc_int(y + h * 0.55));
  const cv::Size axes(trunc_int(w * 0.9), trunc_int(h * 0.8));
  const double feather = 0.06 * w;
  const cv::Rect drawn(centre.x - axes.width - 2, centre.y - axes.height - 2, 2 * axes.width + 5,
                       2 * axes.height + 5);
  cv::Rect reach = grow(drawn, blur_radius(feather)) & image;
  for (const cv::Rect& p : patches) reach |= p;
  const cv::Rect spread = grow(reach, blur_radius(2.0)) & image;

  // The 8-bit conversion drops fractions; the chroma centre is the median of both patches.
  const cv::Mat rgb8 = rgb.depth() == CV_8U ? rgb(spread) : detail::truncate_u8(rgb(spread));
  cv::Mat ycc;
  cv::cvtColor(rgb8, ycc, cv::COLOR_RGB2YCrCb);
  std::vector<double> cr, cb;
  for (const cv::Rect& p : patches) {
    for (int r = p.y; r < p.y + p.height; ++r) {
      const cv::Vec3b* row = ycc.ptr<cv::Vec3b>(r - spread.y) - spread.x;
      for (int c = p.x; c < p.x + p.width; ++c) {
        cr.push_back(row[c][1]);
        cb.push_back(row[c][2]);
      }
    }
  }
  const auto cr0 = static_cast<float>(numeric::median_inplace(cr));
  const auto cb0 = static_cast<float>(numeric::median_inplace(cb));

  // Score tables over the 8-bit values: the Gaussian fall-off with chroma distance from this
  // person's own skin, and the luma weight that cuts out the darkest and brightest pixels.
  const float inv = static_cast<float>(1.0 / (2.0 * CHROMA_SIGMA * CHROMA_SIGMA));
  std::array<float, 256> dcr2, dcb2, luma;
  for (int v = 0; v < 256; ++v) {
    const float fv = static_cast<float>(v);
    dcr2[v] = (fv - cr0) * (fv - cr0);
    dcb2[v] = (fv - cb0) * (fv - cb0);
    const float dark = std::clamp((fv - 12.0f) / 25.0f, 0.0f, 1.0f);
    const float bright = std::clamp((250.0f - fv) / 20.0f, 0.0f, 1.0f);
    luma[v] = dark * bright;
  }

  // The face ellipse, feathered.
  cv::Mat canvas = cv::Mat::zeros(spread.size(), CV_32F);
  cv::ellipse(canvas, centre - spread.tl(), axes, 0.0, 0.0, 360.0, cv::Scalar(1.0), -1);
  cv::Mat ellipse;
  detail::gaussian(canvas, ellipse, feather);

  cv::Mat score(spread.size(), CV_32F);
  cv::parallel_for_(cv::Range(0, spread.height), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      const cv::Vec3b* s = ycc.ptr<cv::Vec3b>(r);
      const float* e = ellipse.ptr<float>(r);
      float* d = score.ptr<float>(r);
      for (int c = 0; c < spread.width; ++c) {
        const float chroma = std::exp(-(dcr2[s[c][1]] + dcb2[s[c][2]]) * inv);
        d[c] = chroma * luma[s[c][0]] * e[c];
      }
    }
  });

  cv::Mat out = cv::Mat::zeros(H, W, CV_32F);
  cv::Mat soft = out(spread);
  detail::gaussian(score, soft, 2.0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Feature mask

cv::Mat feature_mask(cv::Size size, const std::optional<Features>& features) {
  cv::Mat mask = cv::Mat::zeros(size, CV_32F);
  if (!features) return mask;
  const Features& f = *features;
  const double d = std::hypot(f.right_eye.x - f.left_eye.x, f.right_eye.y - f.left_eye.y);
  if (d < 4.0) return mask;
  const auto [dy, rx, ry] = FEATURE_EYE;
  for (const cv::Point2d& eye : {f.left_eye, f.right_eye}) {
    cv::ellipse(mask, cv::Point(trunc_int(eye.x), trunc_int(eye.y + dy * d)),
                cv::Size(trunc_int(rx * d), trunc_int(ry * d)), 0.0, 0.0, 360.0, cv::Scalar(1.0),
                -1);
  }
  const double m = std::hypot(f.right_mouth.x - f.left_mouth.x, f.right_mouth.y - f.left_mouth.y);
  cv::ellipse(mask,
              cv::Point(trunc_int((f.left_mouth.x + f.right_mouth.x) / 2.0),
                        trunc_int((f.left_mouth.y + f.right_mouth.y) / 2.0)),
              cv::Size(trunc_int(m / 2.0 + FEATURE_MOUTH_PAD * d), trunc_int(FEATURE_MOUTH_RY * d)),
              0.0, 0.0, 360.0, cv::Scalar(1.0), -1);
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), std::max(0.5, FEATURE_SOFT * d));
  return mask;
}

// ---------------------------------------------------------------------------------------------
// Reading the person

namespace detail {

std::string tone_name(double lightness) {
  static constexpr std::pair<const char*, double> TONES[] = {
      {"deep", 45.0}, {"medium", 60.0}, {"light-medium", 72.0}};
  for (const auto& [name, ceiling] : TONES) {
    if (lightness < ceiling) return name;
  }
  return "light";
}

double tone_target(double lightness) {
  if (lightness <= TONE_CURVE.front().first) return TONE_CURVE.front().second;
  if (lightness >= TONE_CURVE.back().first) return TONE_CURVE.back().second;
  for (std::size_t i = 1; i < TONE_CURVE.size(); ++i) {
    const auto [x1, y1] = TONE_CURVE[i];
    if (lightness <= x1) {
      const auto [x0, y0] = TONE_CURVE[i - 1];
      return y0 + (y1 - y0) * (lightness - x0) / (x1 - x0);
    }
  }
  return TONE_CURVE.back().second;
}

cv::Mat clothing_sample(const cv::Mat& rgb, const std::optional<FaceBox>& face, const cv::Mat& skin,
                        const cv::Mat& subject) {
  const int H = rgb.rows;
  const int W = rgb.cols;
  CV_Assert(skin.size() == rgb.size() && skin.type() == CV_32FC1 &&
            (rgb.type() == CV_32FC3 || rgb.type() == CV_8UC3));
  CV_Assert(subject.empty() || (subject.size() == rgb.size() && subject.type() == CV_8UC1));
  // The band starts a little below the chin. A box lying wholly above the photo puts the chin
  // above it too, so the band then starts at the top row.
  int top = face ? trunc_int(std::min(static_cast<double>(H - 2), face->y + 1.45 * face->height))
                 : trunc_int(0.75 * H);
  top = std::clamp(top, 0, H);
  const int c0 = trunc_int(0.15 * W);
  const int c1 = trunc_int(0.85 * W);
  if (top >= H || c1 <= c0) return cv::Mat(0, 3, CV_32F);

  // A cut-out keeps the old backdrop's colours under its transparent pixels: those are not the
  // clothing. Counted first, so that the sample is written once, in row-major order.
  auto usable = [&](int r, int c) {
    return subject.empty() || subject.at<std::uint8_t>(r, c) > 200;
  };
  std::size_t away = 0, all = 0;
  for (int r = top; r < H; ++r) {
    const float* sk = skin.ptr<float>(r);
    for (int c = c0; c < c1; ++c) {
      if (!usable(r, c)) continue;
      ++all;
      if (sk[c] < 0.25f) ++away;
    }
  }
  const bool only_away = away > 50;
  cv::Mat out(static_cast<int>(only_away ? away : all), 3, CV_32F);
  int row = 0;
  for (int r = top; r < H; ++r) {
    const float* sk = skin.ptr<float>(r);
    for (int c = c0; c < c1; ++c) {
      if (!usable(r, c) || (only_away && !(sk[c] < 0.25f))) continue;
      float* o = out.ptr<float>(row++);
      if (rgb.depth() == CV_8U) {
        const cv::Vec3b& px = rgb.at<cv::Vec3b>(r, c);
        o[0] = px[0];
        o[1] = px[1];
        o[2] = px[2];
      } else {
        const cv::Vec3f& px = rgb.at<cv::Vec3f>(r, c);
        o[0] = px[0];
        o[1] = px[1];
        o[2] = px[2];
      }
    }
  }
  return out;
}

}  // namespace detail

Reading read(const cv::Mat& img, const std::optional<FaceBox>& face,
             const std::optional<cv::Vec3d>& background, bool adapt, const cv::Mat& subject) {
  // 8-bit RGB is measured as it is (its values are the whole numbers a float copy would hold);
  // anything else becomes float RGB.
  const cv::Mat rgb8 = img.channels() == 3 ? img : core::image::to_rgb(img);
  const cv::Mat rgb = rgb8.type() == CV_8UC3 ? rgb8 : rgb_float(rgb8);
  const cv::Mat mask = skin_mask(rgb, face);

  Reading reading;
  reading.skin_fraction = cv::mean(mask)[0];
  reading.adapted = adapt;
  reading.mask = mask;

  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(mask, &lo, &hi);
  if (hi < 0.2 || reading.skin_fraction < 0.01) {
    reading.notes.push_back("no skin found \u2014 left alone");
    return reading;
  }

  float limit = 0.5f;
  if (cv::countNonZero(mask > 0.5f) < 50) limit = 0.25f;
  std::vector<cv::Vec3f> skin;
  skin.reserve(static_cast<std::size_t>(cv::countNonZero(mask > limit)));
  for (int r = 0; r < mask.rows; ++r) {
    const float* m = mask.ptr<float>(r);
    for (int c = 0; c < mask.cols; ++c) {
      if (!(m[c] > limit)) continue;
      if (rgb.depth() == CV_8U) {
        skin.push_back(cv::Vec3f(rgb.at<cv::Vec3b>(r, c)));
      } else {
        skin.push_back(rgb.at<cv::Vec3f>(r, c));
      }
    }
  }
  if (skin.size() < 50) {
    reading.notes.push_back("too little skin to measure \u2014 left alone");
    return reading;
  }

  // The conversion works pixel by pixel, so converting only the confident pixels gives the very
  // values a conversion of the whole photo would.
  const cv::Mat lab = to_lab(cv::Mat(1, static_cast<int>(skin.size()), CV_32FC3, skin.data()));
  std::vector<double> L(skin.size()), A(skin.size()), B(skin.size());
  const cv::Vec3f* px = lab.ptr<cv::Vec3f>(0);
  for (std::size_t i = 0; i < skin.size(); ++i) {
    L[i] = px[i][0];
    A[i] = px[i][1];
    B[i] = px[i][2];
  }

  const double lightness = numeric::median_inplace(L);
  const double a = numeric::median_inplace(A);
  const double b = numeric::median_inplace(B);
  reading.skin_lightness = lightness;
  reading.skin_ab = {a, b};
  reading.tone = detail::tone_name(lightness);

  const double cast_a = std::clamp(a - SKIN_A, -MAX_CAST_SHIFT, MAX_CAST_SHIFT);
  const double cast_b = std::clamp(b - SKIN_B, -MAX_CAST_SHIFT, MAX_CAST_SHIFT);
  reading.cast = {cast_a, cast_b};

  // The skin is the grey card: the channel gains that take its measured colour to the wanted one.
  cv::Mat measured(1, 1, CV_32FC3, cv::Scalar(lightness, a, b));
  cv::Mat wanted(1, 1, CV_32FC3, cv::Scalar(lightness, a - cast_a, b - cast_b));
  const cv::Vec3f have = to_rgb(measured).at<cv::Vec3f>(0, 0);
  const cv::Vec3f want = to_rgb(wanted).at<cv::Vec3f>(0, 0);
  cv::Vec3f gain;
  for (int k = 0; k < 3; ++k) gain[k] = want[k] / std::max(have[k], 1.0f);
  const float green = std::max(gain[1], 1e-6f);
  for (int k = 0; k < 3; ++k) {
    const float g = gain[k] / green;
    reading.gains[k] =
        std::clamp(g, static_cast<float>(1.0 / MAX_GAIN), static_cast<float>(MAX_GAIN));
  }

  const double target = adapt ? detail::tone_target(lightness) : NEUTRAL_TARGET;
  if (lightness > 1.0) {
    const double stops = std::clamp(std::log2(std::max(target, 1.0) / std::max(lightness, 1.0)),
                                    -MAX_EXPOSURE_STOPS, MAX_EXPOSURE_STOPS);
    reading.exposure_gain = std::pow(2.0, stops);
  }

  cv::Mat band_subject = subject;
  if (band_subject.empty() && core::image::has_alpha(img))
    band_subject = core::image::get_alpha(img);
  const cv::Mat clothing = detail::clothing_sample(rgb, face, mask, band_subject);
  if (clothing.rows > 0) {
    const cv::Mat clothing_lab = to_lab(clothing.reshape(3, 1));
    std::vector<double> cl(clothing_lab.cols);
    for (int i = 0; i < clothing_lab.cols; ++i) cl[i] = clothing_lab.at<cv::Vec3f>(0, i)[0];
    reading.clothing_lightness = numeric::median_inplace(cl);
    if (background) {
      const cv::Mat back(1, 1, CV_32FC3,
                         cv::Scalar((*background)[0], (*background)[1], (*background)[2]));
      const double gap = reading.clothing_lightness - to_lab(back).at<cv::Vec3f>(0, 0)[0];
      if (std::abs(gap) < CLOTHING_GAP) {
        const double direction = gap <= 0.0 ? -1.0 : 1.0;
        reading.clothing_shift = direction * (CLOTHING_GAP - std::abs(gap));
      }
    }
  }
  return reading;
}

// ---------------------------------------------------------------------------------------------
// Applying a profile

namespace detail {

double unevenness(const cv::Mat& lightness, const cv::Mat& mask) {
  const int short_side = std::min(lightness.rows, lightness.cols);
  const int kernel = std::max(3, trunc_int(short_side * 0.02) | 1);
  cv::Mat confident = mask > 0.5f;  // 255 where confident; erode treats any non-zero alike
  cv::Mat inner;
  cv::erode(confident, inner, cv::Mat::ones(kernel, kernel, CV_8U));
  const int count = cv::countNonZero(inner);
  if (count < 50) return 0.0;

  // Only the pixels of `inner` are read, so the broad blur runs on their bounding box; OpenCV
  // reads the neighbours of a sub-matrix from its parent, so the values are those of the whole.
  const cv::Rect box = cv::boundingRect(inner);
  cv::Mat shading;
  const double sigma = std::max(3, trunc_int(short_side * 0.05));
  gaussian(lightness(box), shading, sigma);

  double sum = 0.0, sum2 = 0.0;
  for (int r = 0; r < box.height; ++r) {
    const float* l = lightness.ptr<float>(box.y + r) + box.x;
    const float* s = shading.ptr<float>(r);
    const std::uint8_t* in = inner.ptr<std::uint8_t>(box.y + r) + box.x;
    for (int c = 0; c < box.width; ++c) {
      if (in[c]) {
        const double v = static_cast<double>(l[c] - s[c]);
        sum += v;
        sum2 += v * v;
      }
    }
  }
  const double mean = sum / count;
  const double spread = std::sqrt(std::max(0.0, sum2 / count - mean * mean));
  return std::clamp((spread - EVEN_FLOOR) / (EVEN_CEILING - EVEN_FLOOR), 0.0, 1.0);
}

cv::Mat below_face(cv::Size size, const std::optional<FaceBox>& face) {
  const int H = size.height;
  const int chin = face ? trunc_int(face->y + 1.25 * face->height) : trunc_int(0.7 * H);
  const double ramp = std::max(1.0, 0.08 * H);
  cv::Mat band(size, CV_32F);
  for (int r = 0; r < H; ++r) {
    band.row(r).setTo(std::clamp((r - chin) / ramp, 0.0, 1.0));
  }
  return band;
}

}  // namespace detail

cv::Mat apply(const cv::Mat& img, Reading& reading, const ProfileChoice& choice,
              const std::optional<FaceBox>& face, const cv::Mat& alpha,
              const std::optional<Features>& features) {
  // A name that is not a row stays a name: it is true unless empty, and fails once an amount of
  // it is needed.
  std::optional<Profile> profile;
  bool truthy;
  std::string unknown;
  if (const auto* p = std::get_if<Profile>(&choice)) {
    profile = *p;
    truthy = static_cast<bool>(*p);
  } else {
    const std::string& name = std::get<std::string>(choice);
    profile = find_profile(name);
    truthy = profile ? static_cast<bool>(*profile) : !name.empty();
    if (!profile) unknown = name;
  }
  if (!truthy || reading.skin_fraction < 0.01) return img;
  if (!profile) throw core::errors::ValueError("unknown beauty profile '" + unknown + "'");
  const Profile& pf = *profile;

  cv::Mat rgb = rgb_float(img);
  const int H = rgb.rows;
  const int W = rgb.cols;
  const cv::Mat mask = (reading.mask.type() == CV_32FC1 && reading.mask.size() == rgb.size())
                           ? reading.mask
                           : skin_mask(rgb, face);
  cv::Mat subject;  // empty means all ones
  if (!alpha.empty()) {
    CV_Assert(alpha.size() == rgb.size() && alpha.type() == CV_8UC1);
    alpha.convertTo(subject, CV_32F);
    cv::divide(subject, cv::Scalar::all(255.0), subject);
  }
  auto subject_row = [&](int r) -> const float* {
    return subject.empty() ? nullptr : subject.ptr<float>(r);
  };

  // The Lab form of the photo as it enters the exposure step: after the cast removal when that
  // runs, so it is made once, after that step.
  cv::Mat lab;

  // Cast removal, weighted by the subject so that the old backdrop's colours in the hair are not
  // tinted into a fringe.
  const auto& g = reading.gains;
  if (std::abs(g[0] - 1.0) > 0.005 || std::abs(g[1] - 1.0) > 0.005 ||
      std::abs(g[2] - 1.0) > 0.005) {
    float k[3];
    for (int i = 0; i < 3; ++i) {
      k[i] = static_cast<float>(1.0 + (g[i] - 1.0) * pf.cast) - 1.0f;
    }
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        float* px = rgb.ptr<float>(r);
        const float* s = subject_row(r);
        for (int c = 0; c < W; ++c) {
          const float w = s ? s[c] : 1.0f;
          for (int i = 0; i < 3; ++i) px[3 * c + i] = px[3 * c + i] + px[3 * c + i] * k[i] * w;
        }
      }
    });
    reading.notes.push_back("cast " + whole(std::abs(reading.cast.first)) + "/" +
                            whole(std::abs(reading.cast.second)) + " removed");
  }
  lab = to_lab(rgb);

  // Exposure, with less push on light pixels so that they do not clip.
  const double gain = 1.0 + (reading.exposure_gain - 1.0) * pf.exposure;
  if (std::abs(gain - 1.0) > 0.01) {
    const auto k = static_cast<float>(gain - 1.0);
    const auto half = static_cast<float>((gain - 1.0) * 0.5);
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        float* px = lab.ptr<float>(r);
        const float* s = subject_row(r);
        for (int c = 0; c < W; ++c) {
          float headroom = std::clamp((100.0f - px[3 * c]) / 40.0f, 0.0f, 1.0f);
          if (s) headroom *= s[c];
          const float colour = 1.0f + half * headroom;
          px[3 * c] = px[3 * c] * (1.0f + k * headroom);
          px[3 * c + 1] *= colour;
          px[3 * c + 2] *= colour;
        }
      }
    });
    std::string note = "exposure ";
    if (gain > 1.0) note += "+";
    note += whole((gain - 1.0) * 100.0) + "% ";
    note += reading.adapted ? "for " + reading.tone + " skin" : "to a fixed target";
    reading.notes.push_back(note);
  }

  rgb = to_rgb(lab);

  // One minus the feature mask, needed by the evening and the micro-contrast only; without
  // feature points it is all ones, left empty here.
  cv::Mat features_off;
  bool features_made = false;
  auto off_features = [&]() -> const cv::Mat& {
    if (!features_made && features) {
      const cv::Mat fm = feature_mask(mask.size(), features);
      cv::subtract(cv::Scalar::all(1.0), fm, features_off);
    }
    features_made = true;
    return features_off;
  };

  // Evening out: blotchiness only, on skin only, off the eyes, brows and lips. With no smoothing
  // share the measurement would be multiplied by zero, so it is not made.
  double u = 0.0;
  if (pf.smooth != 0.0) {
    cv::Mat lightness;
    cv::extractChannel(lab, lightness, 0);
    u = detail::unevenness(lightness, mask);
  }
  const double amount = std::max(u * pf.smooth, pf.evening);
  if (amount > 0.02) {
    cv::Mat smooth_mask;  // a new array: `mask` may be the reading's, which is never written
    if (off_features().empty()) {
      smooth_mask = mask;
    } else {
      cv::multiply(mask, off_features(), smooth_mask);
    }
    const int diameter = std::max(3, trunc_int(std::min(H, W) * 0.012) | 1);
    // The filtered photo counts only where the weight is above zero: filter that part, from a
    // narrowed copy that reaches a filter radius further (or to the photo's edge), so that every
    // neighbour the filter reads is the one a filter over the whole photo would read.
    const cv::Rect box = cv::boundingRect(smooth_mask > 0.0f);
    const cv::Rect reach = grow(box, diameter) & cv::Rect(0, 0, W, H);
    cv::Mat smoothed;
    if (!box.empty()) {
      const cv::Mat narrowed = detail::truncate_u8(rgb(reach));
      cv::bilateralFilter(narrowed(box - reach.tl()), smoothed, diameter, 28.0, 9.0);
    }
    const auto amt = static_cast<float>(amount);
    cv::parallel_for_(cv::Range(0, box.height), [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        float* px = rgb.ptr<float>(box.y + r) + 3 * box.x;
        const std::uint8_t* sm = smoothed.ptr<std::uint8_t>(r);
        const float* m = smooth_mask.ptr<float>(box.y + r) + box.x;
        for (int c = 0; c < box.width; ++c) {
          const float blend = m[c] * amt;
          for (int k = 0; k < 3; ++k) {
            const int j = 3 * c + k;
            px[j] = px[j] + (static_cast<float>(sm[j]) - px[j]) * blend;
          }
        }
      }
    });
    reading.smoothing = amount;
    reading.notes.push_back("skin evened " + whole(amount * 100.0) + "%");
  }

  // Clothing rescue: clothes about as light as the new background move away from it.
  if (std::abs(reading.clothing_shift) > 0.5) {
    lab = to_lab(rgb);
    const cv::Mat band = detail::below_face(mask.size(), face);
    const auto shift = static_cast<float>(reading.clothing_shift * pf.clothing);
    const auto centre = static_cast<float>(reading.clothing_lightness);
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        const float b = band.at<float>(r, 0);
        if (b == 0.0f) continue;  // above the chin nothing moves
        float* px = lab.ptr<float>(r);
        const float* m = mask.ptr<float>(r);
        const float* s = subject_row(r);
        for (int c = 0; c < W; ++c) {
          float clothes = std::clamp(1.0f - m[c], 0.0f, 1.0f) * b;
          if (s) clothes *= s[c];
          const float d = px[3 * c] - centre;
          const float near = std::exp(-(d * d) / 288.0f);
          px[3 * c] = px[3 * c] + shift * clothes * near;
        }
      }
    });
    rgb = to_rgb(lab);
    reading.notes.push_back("clothing separated " + whole(std::abs(reading.clothing_shift)) +
                            " L*");
  }

  // Micro-contrast: the fine detail the evening cost, put back off the skin and features.
  if (reading.smoothing > 0.05) {
    cv::Mat blurred;
    detail::gaussian(rgb, blurred, 1.2);
    const cv::Mat& off = off_features();
    const auto strength = static_cast<float>(pf.detail);
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        float* px = rgb.ptr<float>(r);
        const float* bl = blurred.ptr<float>(r);
        const float* m = mask.ptr<float>(r);
        const float* f = off.empty() ? nullptr : off.ptr<float>(r);
        const float* s = subject_row(r);
        for (int c = 0; c < W; ++c) {
          float keep = 1.0f - m[c];
          if (f) keep *= f[c];
          if (s) keep *= s[c];
          keep *= strength;
          for (int i = 0; i < 3; ++i) {
            const int j = 3 * c + i;
            px[j] = px[j] + (px[j] - bl[j]) * keep;
          }
        }
      }
    });
  }

  return detail::truncate_u8(rgb);
}

// ---------------------------------------------------------------------------------------------
// Beautify

Beautified beautify(const cv::Mat& img, const std::optional<FaceBox>& face,
                    const ProfileChoice& profile, const std::optional<cv::Vec3d>& background,
                    const cv::Mat& alpha, bool adapt, const std::optional<Features>& features) {
  Reading reading = read(img, face, background, adapt, alpha);
  cv::Mat image = apply(img, reading, profile, face, alpha, features);
  return {image, std::make_shared<const Reading>(std::move(reading))};
}

std::shared_ptr<const Reading> with_note(const Reading& reading, std::string note) {
  auto copy = std::make_shared<Reading>(reading);
  copy->notes.push_back(std::move(note));
  return copy;
}

}  // namespace core::beauty
