#include "core/quality.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"

namespace core::quality {

namespace img = core::image;
using numeric::round_int;

namespace {

std::string whole(double v) { return std::to_string(round_int(v)); }

}  // namespace

cv::Mat face_patch(const cv::Mat& image, const face::Box& f) {
  const int x = static_cast<int>(std::trunc(f.x));
  const int y = static_cast<int>(std::trunc(f.y));
  const int w = static_cast<int>(std::trunc(f.w));
  const int h = static_cast<int>(std::trunc(f.h));
  // Too narrow (zero and negative widths included) or without a row: no probe, and nothing to
  // convert.
  if (w < 8 || h < 1) return {};
  cv::Mat crop = img::crop(image, x, y, x + w, y + h);
  if (img::has_alpha(crop)) {
    const cv::Mat page = img::new_image("RGB", crop.size(), img::colour(255, 255, 255));
    crop = img::alpha_over(img::to_rgba(page), img::to_rgba(crop));
  }
  crop = img::to_rgb(crop);
  if (crop.cols < 8) return {};
  const int ph = std::max(1, static_cast<int>(round_int(static_cast<double>(crop.rows) *
                                                        FACE_PROBE_WIDTH / crop.cols)));
  return img::resize(crop, {FACE_PROBE_WIDTH, ph}, img::Filter::bilinear);
}

double sharpness(const cv::Mat& image, const face::Box& face) {
  const cv::Mat probe = face_patch(image, face);
  if (probe.empty()) return 0.0;
  cv::Mat grey8, grey, lap;
  cv::cvtColor(probe, grey8, cv::COLOR_RGB2GRAY);
  grey8.convertTo(grey, CV_64F);
  cv::Laplacian(grey, lap, CV_64F);
  cv::Scalar m, sd, gm, gsd;
  cv::meanStdDev(lap, m, sd);
  cv::meanStdDev(grey, gm, gsd);
  return 100.0 * (sd[0] * sd[0]) / std::max(gsd[0] * gsd[0], 1e-6);
}

face::Box face_or_centre(const cv::Mat& image) {
  if (auto box = face::detect(image)) return *box;
  return {0.25 * image.cols, 0.2 * image.rows, 0.5 * image.cols, 0.5 * image.rows};
}

double retention(const cv::Mat& before, const cv::Mat& after,
                 const std::optional<face::Box>& face) {
  const face::Box box = face ? *face : face_or_centre(before);
  const double was = sharpness(before, box);
  if (was <= 0) return 1.0;
  const face::Box there = after.size() == before.size() ? box : face_or_centre(after);
  return sharpness(after, there) / was;
}

std::vector<Finding> exposure_issues(const cv::Mat& image, const face::Box& face,
                                     const std::string& after,
                                     const std::optional<cv::Vec3b>& background) {
  std::vector<Finding> out;
  const cv::Mat probe = face_patch(image, face);
  if (probe.empty()) return out;
  cv::Mat grey;
  cv::cvtColor(probe, grey, cv::COLOR_RGB2GRAY);
  cv::Mat keep(probe.size(), CV_8U, cv::Scalar(255));
  if (background) {
    cv::Mat person;
    cv::Mat bgc(probe.size(), CV_8UC3,
                cv::Scalar((*background)[0], (*background)[1], (*background)[2]));
    cv::Mat diff;
    cv::absdiff(probe, bgc, diff);
    cv::Mat channels[3];
    cv::split(diff, channels);
    person = (channels[0] | channels[1] | channels[2]) > 0;
    const double share = static_cast<double>(cv::countNonZero(person)) / probe.total();
    if (share > 0.3) keep = person;
  }
  const int kept = cv::countNonZero(keep);
  if (kept == 0) return out;
  const double mean = cv::mean(grey, keep)[0];
  if (mean < DARK_MAX)
    out.push_back({"warn", "Face is underexposed (brightness " + whole(mean) + ")" + after});
  else if (mean > BRIGHT_MIN)
    out.push_back({"warn", "Face is overexposed (brightness " + whole(mean) + ")" + after});
  const cv::Mat clipped = ((grey >= 250) | (grey <= 5)) & keep;
  const double share = static_cast<double>(cv::countNonZero(clipped)) / kept;
  if (share > CLIPPED_MAX)
    out.push_back({"warn", whole(100.0 * share) +
                               "% of the face is pure white or black — detail is lost" + after});
  return out;
}

namespace detail {

namespace {

struct Reading {
  pipeline::ImagePtr held;  // the source itself; its identity is never given to another image
  std::optional<std::array<double, 4>> face;
  std::pair<double, std::optional<double>> readings;
};

std::mutex store_lock;
std::deque<Reading> store;  // newest first, at most two
int measurements = 0;

std::optional<std::array<double, 4>> face_key(const std::optional<face::Box>& f) {
  if (!f) return std::nullopt;
  return std::array<double, 4>{f->x, f->y, f->w, f->h};
}

}  // namespace

std::pair<double, std::optional<double>> source_readings(const pipeline::ImagePtr& image,
                                                         const std::optional<face::Box>& face) {
  const auto key = face_key(face);
  {
    std::lock_guard lock(store_lock);
    for (const auto& r : store)
      if (r.held->id() == image->id() && r.face == key) return r.readings;
  }
  const face::Box box = face ? *face : face::Box{};
  std::pair<double, std::optional<double>> readings{sharpness(image->mat(), box),
                                                    face::eye_angle(image->mat(), face)};
  std::lock_guard lock(store_lock);
  ++measurements;
  store.push_front({image, key, readings});
  while (store.size() > 2) store.pop_back();
  return readings;
}

int source_measurements() {
  std::lock_guard lock(store_lock);
  return measurements;
}

void clear_source_readings() {
  std::lock_guard lock(store_lock);
  store.clear();
}

}  // namespace detail

std::vector<Finding> check(const pipeline::ImagePtr& source, const CheckInput& in) {
  const cv::Mat& image = source->mat();
  std::vector<Finding> out = documents::issues(in.document, in.fit);
  std::optional<face::Box> face = in.face;
  if (!face) face = face::detect(image);

  if (in.native_width < in.needed_width) {
    out.push_back({"bad", "Low resolution: " + std::to_string(in.native_width) + "px where " +
                              std::to_string(in.needed_width) +
                              "px is needed — the print will look soft"});
  } else if (in.native_width < 1.25 * in.needed_width) {
    out.push_back({"warn", "Resolution is only just enough for a sharp print"});
  }

  if (!face) {
    out.push_back({"bad", "No face detected — the crop is a guess"});
    face = face::Box{0.25 * image.cols, 0.2 * image.rows, 0.5 * image.cols, 0.5 * image.rows};
  }

  const auto [score, angle] = detail::source_readings(source, face);
  if (score < BLUR_MIN) {
    out.push_back({"bad", "Face looks blurred (sharpness " + whole(score) + ", want " +
                              whole(BLUR_MIN) + "+)"});
  } else if (score < 1.5 * BLUR_MIN) {
    out.push_back({"warn", "Face is a little soft (sharpness " + whole(score) + ")"});
  }

  if (in.rendered.empty()) {
    for (auto& f : exposure_issues(image, *face)) out.push_back(f);
  } else {
    const face::Box there = face_or_centre(in.rendered);
    const cv::Mat rgb = img::to_rgb(in.rendered(cv::Rect(0, 0, 1, 1)));
    const cv::Vec3b wall = rgb.at<cv::Vec3b>(0, 0);
    for (auto& f : exposure_issues(in.rendered, there, " after retouching", wall)) out.push_back(f);
    const double kept = retention(image, in.rendered, face);
    if (kept < MIN_RETENTION) {
      out.push_back({"warn", "Retouching softened the face — " + whole(kept * 100.0) +
                                 "% of its detail survived; try a gentler Beauty profile"});
    }
  }

  if (!angle) {
    out.push_back({"warn", "Eyes not found — check they are open and unobscured"});
  } else if (!in.levelled && std::abs(*angle) > TILT_WARN_DEG) {
    out.push_back({"warn", "Head is tilted " + whole(std::abs(*angle)) + "° — turn on Straighten"});
  }
  return out;
}

std::vector<Finding> check(const cv::Mat& image, const CheckInput& in) {
  return check(pipeline::Image::make(image), in);
}

std::vector<Finding> check_or_report(const pipeline::ImagePtr& image, const CheckInput& in) {
  try {
    return check(image, in);
  } catch (const std::exception&) {
    log::get_logger("core.quality").exception("the photo check failed");
    return {{"bad", NOT_CHECKED}};
  }
}

std::vector<Finding> check_or_report(const cv::Mat& image, const CheckInput& in) {
  return check_or_report(pipeline::Image::make(image), in);
}

}  // namespace core::quality
