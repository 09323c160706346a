// Auto retouch: choices to profile, the guarded run and its three own stages (spots, eyes, print).
#include "core/auto_retouch.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"

namespace core::auto_retouch {

namespace {

namespace beauty = core::beauty;
namespace face = core::face;

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("core.auto_retouch");
  return logger;
}

// Python's int(): the fraction dropped toward zero.
int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

beauty::Features to_beauty(const FeaturePoints& f) {
  return {f.first.first, f.first.second, f.second.first, f.second.second};
}

// The photo as a new 8-bit RGB image; alpha dropped without compositing.
cv::Mat rgb_copy(const cv::Mat& img) {
  if (img.empty()) throw core::errors::ValueError("The photo is empty, so it cannot be retouched.");
  if (img.type() == CV_8UC3) return img.clone();
  cv::Mat rgb = core::image::to_rgb(img);
  return rgb.data == img.data ? rgb.clone() : rgb;
}

bool same_image(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// The failures the run turns into a result: out of memory, an invalid value, an operating-system
// failure (their more specific kinds included). Anything else is the caller's.
bool expected_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::errors::MemoryError&) {
    return true;
  } catch (const core::errors::ValueError&) {
    return true;
  } catch (const core::errors::OSError&) {
    return true;
  } catch (const core::errors::BadPhotoError&) {
    return true;  // unreadable data
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::invalid_argument&) {
    return true;
  } catch (const std::domain_error&) {
    return true;
  } catch (const std::system_error&) {
    return true;  // std::filesystem::filesystem_error included
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem;
  } catch (...) {
    return false;
  }
}

}  // namespace

// --- records and profile --------------------------------------------------------------------

Customize defaults(std::string_view strength) {
  if (strength == "Light") return {6, "Light", 0, 5, "Auto", 6};
  if (strength == "Strong") return {35, "Strong", 4, 22, "Auto", 20};
  return {};
}

bool Result::operator==(const Result& other) const {
  return ok == other.ok && message == other.message && steps == other.steps &&
         spots == other.spots && same_image(image, other.image);
}

namespace detail {

std::string_view base_profile(std::string_view strength) {
  if (strength == "Light") return "Gentle";
  if (strength == "Natural") return "Balanced";
  if (strength == "Strong") return "Studio";
  return "Balanced";
}

std::optional<double> spot_depth(std::string_view level) {
  if (level == "Light") return 14.0;
  if (level == "Medium") return 10.0;
  if (level == "Strong") return 7.0;
  return std::nullopt;
}

std::optional<double> spot_size(std::string_view level) {
  if (level == "Light") return 0.02;
  if (level == "Medium") return 0.03;
  if (level == "Strong") return 0.045;
  return std::nullopt;
}

}  // namespace detail

beauty::Profile profile_for(const Settings& s) {
  const bool document = s.style == "Document";
  const beauty::Profile base =
      *beauty::find_profile(document ? "Colour only" : detail::base_profile(s.strength));
  const Customize& c = s.custom;
  const bool studio = s.style == "Studio";
  const double light = std::max(-10, std::min(10, c.face_light));
  const double exposure = base.exposure * (1.0 + light / 20.0);
  beauty::Profile p;
  p.cast = s.colour && c.colour_correction == "Auto" ? base.cast : 0.0;
  p.clothing = s.colour ? base.clothing : 0.0;
  p.exposure = s.light ? exposure : 0.0;
  p.smooth = s.skin ? base.smooth * (studio ? 1.2 : 1.0) : 0.0;
  p.evening = s.skin && !document ? c.skin_smoothing / 100.0 : 0.0;
  p.detail = s.skin ? base.detail : 0.0;
  return p;
}

// --- spot removal ---------------------------------------------------------------------------

std::pair<cv::Mat, int> remove_spots(const cv::Mat& rgb, const face::Box& face_box,
                                     const std::optional<FeaturePoints>& features,
                                     std::string_view level) {
  const auto depth_pct = detail::spot_depth(level);
  if (!depth_pct || !features) return {rgb, 0};
  const double size_share = *detail::spot_size(level);

  // The face patch: the box grown by 15 % of its width, clamped to the photo.
  const int x = trunc_int(face_box.x), y = trunc_int(face_box.y);
  const int w = trunc_int(face_box.w), h = trunc_int(face_box.h);
  const int pad = trunc_int(w * 0.15);
  const int left = std::max(0, x - pad), top = std::max(0, y - pad);
  const int right = std::min(rgb.cols, x + w + pad), bottom = std::min(rgb.rows, y + h + pad);
  // A box wholly outside the photo leaves no patch to work on.
  if (right <= left || bottom <= top) return {rgb, 0};
  const cv::Mat patch = rgb(cv::Range(top, bottom), cv::Range(left, right));
  const int H = patch.rows, W = patch.cols;
  const int ox = left, oy = top;
  cv::Mat a;
  patch.convertTo(a, CV_32F);

  const cv::Point2d shift(ox, oy);
  const cv::Point2d le = features->first.first - shift, re = features->first.second - shift;
  const cv::Point2d lm = features->second.first - shift, rm = features->second.second - shift;
  const double d = std::sqrt((re.x - le.x) * (re.x - le.x) + (re.y - le.y) * (re.y - le.y));
  if (d < 8) return {rgb, 0};

  // Inner face: forehead, cheeks and chin, not the ears or the sides of the head.
  cv::Mat allowed = cv::Mat::zeros(H, W, CV_8U);
  cv::ellipse(allowed, cv::Point(trunc_int(x - ox + w / 2.0), trunc_int(y - oy + h * 0.52)),
              cv::Size(trunc_int(w * 0.4), trunc_int(h * 0.52)), 0, 0, 360, cv::Scalar(1), -1);

  // Eyes, brows and lips, grown, and the block of the nose and mouth.
  const cv::Mat features_soft = beauty::feature_mask({W, H}, beauty::Features{le, re, lm, rm});
  cv::Mat keep_out = features_soft > 0.05f;
  keep_out /= 255;
  const int k = trunc_int(d * 0.25) | 1;
  cv::dilate(keep_out, keep_out, cv::Mat::ones(k, k, CV_8U));
  const double mid_x = (le.x + re.x) / 2, eye_y = (le.y + re.y) / 2, mouth_y = (lm.y + rm.y) / 2;
  cv::rectangle(keep_out, cv::Point(trunc_int(mid_x - 0.45 * d), trunc_int(eye_y + 0.3 * d)),
                cv::Point(trunc_int(mid_x + 0.45 * d), trunc_int(mouth_y + 0.4 * d)), cv::Scalar(1),
                -1);

  const cv::Mat skin_soft =
      beauty::skin_mask(a, beauty::FaceBox(double(x - ox), double(y - oy), double(w), double(h)));
  const cv::Mat skin = (skin_soft > 0.5f) & (allowed > 0) & (keep_out == 0);

  const int size = std::max(3, trunc_int(w * size_share) | 1);
  const int window = std::min(31, 2 * size + 1);

  cv::Mat smooth_arr;
  cv::medianBlur(patch, smooth_arr, window);
  // Channel means in single precision: the three 8-bit values sum exactly, then one division.
  cv::Mat lum(H, W, CV_32F), depth(H, W, CV_32F);
  for (int r = 0; r < H; ++r) {
    const cv::Vec3f* pa = a.ptr<cv::Vec3f>(r);
    const cv::Vec3b* ps = smooth_arr.ptr<cv::Vec3b>(r);
    float* pl = lum.ptr<float>(r);
    float* pd = depth.ptr<float>(r);
    for (int c = 0; c < W; ++c) {
      pl[c] = (pa[c][0] + pa[c][1] + pa[c][2]) / 3.0f;
      const float m = (float(ps[c][0]) + float(ps[c][1]) + float(ps[c][2])) / 3.0f;
      pd[c] = m - pl[c];
    }
  }
  const double threshold = *depth_pct * 255.0 / 100.0;
  cv::Mat marks(H, W, CV_8U);
  for (int r = 0; r < H; ++r) {
    const float* pd = depth.ptr<float>(r);
    const uchar* ps = skin.ptr<uchar>(r);
    uchar* pm = marks.ptr<uchar>(r);
    for (int c = 0; c < W; ++c) pm[c] = static_cast<double>(pd[c]) > threshold && ps[c] ? 1 : 0;
  }
  if (cv::countNonZero(marks) == 0) return {rgb, 0};

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(marks, labels, stats, centroids, 8, CV_32S);
  cv::Mat keep = cv::Mat::zeros(H, W, CV_8U);
  int spots = 0;
  const cv::Mat ring_k = cv::Mat::ones(2 * size + 1, 2 * size + 1, CV_8U);
  for (int i = 1; i < count; ++i) {
    const int bx = stats.at<int>(i, cv::CC_STAT_LEFT), by = stats.at<int>(i, cv::CC_STAT_TOP);
    const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    const int longest = std::max(bw, bh);
    if (longest > 2 * size) continue;                             // too large
    if (longest > 2.5 * std::max(1, std::min(bw, bh))) continue;  // a hair or a brow
    if (area < 0.3 * bw * bh) continue;                           // not compact
    const int y0 = std::max(0, by - 2 * size), y1 = std::min(H, by + bh + 2 * size);
    const int x0 = std::max(0, bx - 2 * size), x1 = std::min(W, bx + bw + 2 * size);
    const cv::Range rows(y0, y1), cols(x0, x1);
    const cv::Mat blob = labels(rows, cols) == i;
    cv::Mat grown_blob;
    cv::dilate(blob, grown_blob, ring_k);
    const cv::Mat ring = (grown_blob > 0) & (blob == 0);
    const int ring_n = cv::countNonZero(ring);
    if (ring_n == 0) continue;
    const int on_skin = cv::countNonZero(ring & skin(rows, cols));
    if (on_skin < 0.8 * ring_n) continue;  // not in clean skin
    cv::Scalar mean, spread;
    cv::meanStdDev(lum(rows, cols), mean, spread, ring);
    if (spread[0] > 9) continue;  // grainy surroundings: stubble
    const int crowded = cv::countNonZero(ring & (marks(rows, cols) > 0));
    if (crowded > 0.05 * ring_n) continue;  // not alone
    // The candidate's pixels all lie inside its window.
    keep(rows, cols).setTo(255, labels(rows, cols) == i);
    ++spots;
  }
  if (spots == 0) return {rgb, 0};

  const cv::Mat grown = core::image::gaussian_blur(core::image::max_filter(keep, 3), 1.0);
  cv::Mat out = patch.clone();
  core::image::paste(out, smooth_arr, {0, 0}, grown);
  cv::Mat result = rgb.clone();
  core::image::paste(result, out, {ox, oy});
  return {result, spots};
}

// --- eye step -------------------------------------------------------------------------------

cv::Mat eye_detail(const cv::Mat& rgb, const face::Box& face_box, const FeaturePoints& features,
                   int percent) {
  const auto& [l, r] = features.first;
  const double d = std::sqrt((r.x - l.x) * (r.x - l.x) + (r.y - l.y) * (r.y - l.y));
  if (d < 4) return rgb;
  cv::Mat mask = cv::Mat::zeros(rgb.size(), CV_32F);
  const auto [dy, rx, ry] = beauty::FEATURE_EYE;
  for (const cv::Point2d& eye : {l, r}) {
    cv::ellipse(mask, cv::Point(trunc_int(eye.x), trunc_int(eye.y + dy * d)),
                cv::Size(trunc_int(rx * d), trunc_int(ry * d)), 0, 0, 360, cv::Scalar(1.0), -1);
  }
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), std::max(0.5, beauty::FEATURE_SOFT * d));
  const cv::Mat crisp =
      core::image::unsharp_mask(rgb, std::max(1.0, face_box.w / 250.0), trunc_int(percent * 6), 2);
  // Clipped to 0..1, times 255 in single precision, narrowed to 8 bits by dropping the fraction.
  cv::Mat weight(mask.size(), CV_8U);
  for (int y = 0; y < mask.rows; ++y) {
    const float* m = mask.ptr<float>(y);
    uchar* o = weight.ptr<uchar>(y);
    for (int x = 0; x < mask.cols; ++x) {
      o[x] = static_cast<uchar>(std::clamp(m[x], 0.0f, 1.0f) * 255.0f);
    }
  }
  cv::Mat out = rgb.clone();
  core::image::paste(out, crisp, {0, 0}, weight);
  return out;
}

// --- the run --------------------------------------------------------------------------------

namespace detail {

std::optional<FeaturePoints> feature_points(const cv::Mat& rgb, const face::Box& face_box) {
  if (auto found = face::features(rgb)) return found;
  // The face model is missing here: the fitted landmarks give the same five points.
  const auto marks = face::landmarks(rgb, face_box);
  if (!marks) return std::nullopt;
  const face::PointPair eyes = face::landmark_eyes(*marks);
  cv::Point2d m1 = (*marks)[48], m2 = (*marks)[54];
  if (m2.x < m1.x || (m2.x == m1.x && m2.y < m1.y)) std::swap(m1, m2);
  return FeaturePoints{eyes, {m1, m2}};
}

Result run(const cv::Mat& img, const Settings& settings, std::optional<face::Box> face_box,
           std::optional<FeaturePoints> features, const cv::Mat& alpha) {
  cv::Mat rgb = rgb_copy(img);
  if (!face_box) face_box = face::detect(rgb);
  if (!face_box) return Result{rgb, false, NO_FACE, {}, 0};
  if (!features && (settings.skin || settings.eye_detail)) {
    features = feature_points(rgb, *face_box);
  }
  const Customize& c = settings.custom;
  const bool document = settings.style == "Document";
  std::vector<std::string> steps;
  int spots = 0;

  if (settings.skin && !document && c.spot_removal != "Off") {
    auto [cleaned, count] = remove_spots(rgb, *face_box, features, c.spot_removal);
    rgb = cleaned;
    spots = count;
    if (count != 0) {
      steps.push_back("Removed " + std::to_string(count) + " small spot" + (count == 1 ? "" : "s"));
    }
  }

  const beauty::Profile profile = profile_for(settings);
  if (profile) {
    std::optional<beauty::Features> points;
    if (features) points = to_beauty(*features);
    rgb = beauty::beautify(rgb, beauty::to_face_box(*face_box), profile, std::nullopt, alpha, true,
                           points)
              .image;
    steps.push_back("Corrected skin colour and light");
  }

  if (settings.eye_detail && c.eye_detail > 0 && features && !document) {
    rgb = eye_detail(rgb, *face_box, *features, c.eye_detail);
    steps.push_back("Crisper eyes");
  }

  if (settings.print_detail && c.print_sharpen > 0) {
    rgb = core::image::unsharp_mask(rgb, std::max(1.0, rgb.cols / 500.0),
                                    trunc_int(c.print_sharpen * 3.0), 3);
    steps.push_back("Sharpened for print");
  }

  if (steps.empty()) return Result{rgb, true, NOTHING, {}, 0};
  std::string message = "Done. ";
  for (std::size_t i = 0; i < steps.size(); ++i) message += (i ? "; " : "") + steps[i];
  message += ".";
  return Result{rgb, true, message, steps, spots};
}

}  // namespace detail

namespace detail {

Result guard(const std::function<Result()>& steps) {
  try {
    return steps();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!expected_failure(failure)) throw;
    log().exception("auto retouch failed");
    const core::errors::Shown shown = core::errors::explain(failure);
    return Result{cv::Mat(), false, shown.title + ". The photo was not changed.", {}, 0};
  }
}

}  // namespace detail

Result run(const cv::Mat& img, const std::optional<Settings>& settings,
           const std::optional<face::Box>& face_box, const std::optional<FeaturePoints>& features,
           const cv::Mat& alpha) {
  return detail::guard(
      [&] { return detail::run(img, settings.value_or(Settings{}), face_box, features, alpha); });
}

}  // namespace core::auto_retouch
