#include "core/pipeline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/config.h"
#include "core/curves.h"
#include "core/enhance.h"
#include "core/image.h"
#include "core/layout.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/photo.h"
#include "core/quality.h"
#include "core/restore.h"

namespace core::pipeline {

namespace img = core::image;
using numeric::round_half_even;
using numeric::round_int;

// ---------------------------------------------------------------------------------------------
// Images with identity

ImagePtr Image::make(cv::Mat pixels) {
  static std::atomic<std::uint64_t> next{1};
  return std::make_shared<const Image>(std::move(pixels), next.fetch_add(1));
}

namespace {

// An image step's output as an ImagePtr: the input itself when the step gave back the very same
// pixels, so that the caches below keep hitting.
ImagePtr same_or_new(const ImagePtr& in, const cv::Mat& out) {
  if (out.data == in->mat().data && out.size() == in->mat().size() &&
      out.type() == in->mat().type())
    return in;
  return Image::make(out);
}

std::mutex runs_lock;
std::map<std::string, int>& run_counts() {
  static std::map<std::string, int> counts;
  return counts;
}
void count_run(const char* stage) {
  std::lock_guard lock(runs_lock);
  ++run_counts()[stage];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

std::size_t PhotoJobHash::operator()(const PhotoJob& job) const noexcept {
  return detail::hash_value(job);
}

namespace detail {

std::size_t hash_value(int v) { return std::hash<int>{}(v); }
std::size_t hash_value(double v) { return std::hash<double>{}(v == 0.0 ? 0.0 : v); }
std::size_t hash_value(const std::optional<face::Box>& v) {
  if (!v) return 0x51ed270b;
  std::size_t seed = 1;
  for (double d : {v->x, v->y, v->w, v->h}) hash_mix(seed, hash_value(d));
  return seed;
}

std::size_t hash_value(const PhotoJob& j) {
  std::size_t s = 0;
  auto mix_d = [&](double d) { hash_mix(s, hash_value(d)); };
  auto mix_i = [&](std::size_t v) { hash_mix(s, v); };
  mix_d(j.photo_mm.first);
  mix_d(j.photo_mm.second);
  mix_d(j.head_fraction);
  mix_i(j.manual_crop.has_value());
  if (j.manual_crop)
    for (double d : *j.manual_crop) mix_d(d);
  mix_i(j.document_id.has_value());
  if (j.document_id) mix_i(std::hash<std::string>{}(*j.document_id));
  mix_i(j.bg.has_value());
  if (j.bg)
    for (int c : *j.bg) mix_i(static_cast<std::size_t>(c));
  mix_i(j.cutout);
  mix_i(j.harden_mask);
  mix_i(static_cast<std::size_t>(j.smooth_px));
  mix_i(j.auto_level);
  mix_i(std::hash<std::string>{}(j.beauty));
  mix_i(j.adapt_tone);
  mix_i(j.sliders.size());
  for (double d : j.sliders) mix_d(d);
  mix_i(j.curve.size());
  for (const auto& [a, b] : j.curve) {
    mix_d(a);
    mix_d(b);
  }
  mix_i(j.caption.has_value());
  if (j.caption) {
    for (const auto& line : j.caption->lines) mix_i(std::hash<std::string>{}(line));
    mix_d(j.caption->share);
  }
  mix_i(j.whole_frame_size);
  mix_d(j.skin_smooth);
  mix_i(j.sharpen_small);
  mix_i(static_cast<std::size_t>(j.turn));
  return s;
}

}  // namespace detail

PhotoJob base_job(const PhotoJob& job) {
  PhotoJob out = job;
  out.sliders.clear();
  out.curve.clear();
  out.caption.reset();
  return out;
}

PhotoJob beauty_only(const PhotoJob& job) {
  PhotoJob out = job;
  out.photo_mm = {0.0, 0.0};
  out.head_fraction = 0.0;
  out.manual_crop.reset();
  out.document_id.reset();
  out.sliders.clear();
  out.curve.clear();
  out.caption.reset();
  out.whole_frame_size = false;
  out.sharpen_small = false;
  out.auto_level = false;
  out.harden_mask = false;
  out.smooth_px = 0;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Cache sizing and the registry of caches

int cache_size_for(std::optional<std::uint64_t> ram) {
  return ram && *ram >= ROOM_FOR_EVERY_PHOTO ? 12 : 4;
}

namespace {

std::atomic<int>& cache_size_cell() {
  static std::atomic<int> size = [] {
    try {
      return cache_size_for(background::total_ram());
    } catch (const std::exception&) {
      log::get_logger("core.pipeline")
          .exception("could not read how much memory this PC has; keeping the smaller cache");
      return cache_size_for(std::nullopt);
    }
  }();
  return size;
}

std::mutex registry_lock;
std::vector<detail::CacheBase*>& registry() {
  static std::vector<detail::CacheBase*> caches;
  return caches;
}

}  // namespace

int CACHE_SIZE() { return cache_size_cell().load(); }

void detail::set_cache_size(int n) { cache_size_cell().store(n); }

void detail::register_cache(CacheBase* cache) {
  std::lock_guard lock(registry_lock);
  registry().push_back(cache);
}

void forget() {
  std::vector<detail::CacheBase*> caches;
  {
    std::lock_guard lock(registry_lock);
    caches = registry();
  }
  for (auto* c : caches) c->clear();
}

void detail::unregister_cache(CacheBase* cache) {
  std::lock_guard lock(registry_lock);
  std::erase(registry(), cache);
}

int detail::runs(const std::string& stage) {
  std::lock_guard lock(runs_lock);
  auto it = run_counts().find(stage);
  return it == run_counts().end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Work copies and turning

namespace {

ImagePtr turned_step(const ImagePtr& src, const int& quarters) {
  count_run("turned");
  const auto q = numeric::floor_mod(static_cast<long long>(quarters), 4LL);
  if (q == 0) return src;
  cv::Mat out;
  static constexpr cv::RotateFlags codes[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180,
                                              cv::ROTATE_90_CLOCKWISE};
  cv::rotate(src->mat(), out, codes[q - 1]);
  return Image::make(out);
}

WorkCopy work_copy_at_step(const ImagePtr& src, const int& width) {
  count_run("work_copy_at");
  const double scale = std::min(1.0, static_cast<double>(width) / src->width());
  if (scale == 1.0) return {src, 1.0};
  const int w = static_cast<int>(round_int(src->width() * scale));
  const int h = static_cast<int>(round_int(src->height() * scale));
  return {
      Image::make(img::resize(src->mat(), {std::max(1, w), std::max(1, h)}, img::Filter::lanczos)),
      scale};
}

detail::ImageCache<ImagePtr, int>& turned_cache() {
  static detail::ImageCache<ImagePtr, int> c(turned_step);
  return c;
}
detail::ImageCache<WorkCopy, int>& work_copy_at_cache() {
  static detail::ImageCache<WorkCopy, int> c(work_copy_at_step);
  return c;
}
detail::ImageCache<WorkCopy>& work_copy_cache() {
  static detail::ImageCache<WorkCopy> c(
      [](const ImagePtr& src) { return work_copy_at(src, WORK_WIDTH); });
  return c;
}

}  // namespace

ImagePtr turned(const ImagePtr& src, int quarters) { return turned_cache()(src, quarters); }
WorkCopy work_copy_at(const ImagePtr& src, int width) { return work_copy_at_cache()(src, width); }
WorkCopy work_copy(const ImagePtr& src) { return work_copy_cache()(src); }

// ---------------------------------------------------------------------------------------------
// Face, head and levelling

face::Box detail::turn_box(const face::Box& box, cv::Size size, double angle) {
  // The same turn `level` applies to the pixels, so the box's middle lands where the face went.
  const cv::Point2f about(size.width / 2.0f - 0.5f, size.height / 2.0f - 0.5f);
  const cv::Mat m = cv::getRotationMatrix2D(about, angle, 1.0);
  const double cx = box.x + box.w / 2.0;
  const double cy = box.y + box.h / 2.0;
  const double nx = m.at<double>(0, 0) * cx + m.at<double>(0, 1) * cy + m.at<double>(0, 2);
  const double ny = m.at<double>(1, 0) * cx + m.at<double>(1, 1) * cy + m.at<double>(1, 2);
  return {nx - box.w / 2.0, ny - box.h / 2.0, box.w, box.h};
}

namespace {

using OptBox = std::optional<face::Box>;

OptBox face_step(const ImagePtr& src) {
  count_run("face");
  return face::detect(src->mat());
}

face::Head head_step(const ImagePtr& work, const OptBox& box) {
  count_run("head");
  cv::Mat alpha;
  if (work->mat().channels() == 4) alpha = img::get_alpha(work->mat());
  return face::measure(work->mat(), alpha, face::FaceArg(box));
}

Levelled levelled_step(const ImagePtr& work, const OptBox& box) {
  count_run("levelled");
  const std::optional<double> angle = face::tilt_angle(work->mat(), box);
  ImagePtr rotated = work;
  OptBox found = box;
  if (angle && *angle != 0.0) {
    rotated = same_or_new(work, face::level(work->mat(), angle));
    if (rotated != work) {
      found = face::detect(rotated->mat());
      // A face that is not found again after the turn is still where the turn took it: carry the
      // box across rather than cropping as if there were no face.
      if (!found && box) found = detail::turn_box(*box, work->mat().size(), *angle);
    }
  }
  const std::optional<double> centre = face::centre_line_x(rotated->mat(), found);
  ImagePtr repaired = same_or_new(rotated, face::fix_red_eye(rotated->mat(), found));
  return {repaired, found, angle && *angle != 0.0 ? *angle : 0.0, centre};
}

detail::ImageCache<OptBox>& face_cache() {
  static detail::ImageCache<OptBox> c(face_step);
  return c;
}
detail::ImageCache<face::Head, OptBox>& head_cache() {
  static detail::ImageCache<face::Head, OptBox> c(head_step);
  return c;
}
detail::ImageCache<Levelled, OptBox>& levelled_cache() {
  static detail::ImageCache<Levelled, OptBox> c(levelled_step);
  return c;
}

}  // namespace

std::optional<face::Box> face(const ImagePtr& src) { return face_cache()(src); }
face::Head head(const ImagePtr& work, const std::optional<face::Box>& box) {
  return head_cache()(work, box);
}
Levelled levelled(const ImagePtr& work, const std::optional<face::Box>& box) {
  return levelled_cache()(work, box);
}

// ---------------------------------------------------------------------------------------------
// Cropping

face::CropBox manual_box(cv::Size size, const std::array<double, 4>& f) {
  const int w = size.width, h = size.height;
  const int left = static_cast<int>(std::trunc(f[0] * w));
  const int top = static_cast<int>(std::trunc(f[1] * h));
  const int right = static_cast<int>(round_int(f[2] * w));
  const int bottom = static_cast<int>(round_int(f[3] * h));
  return {std::max(0, left), std::max(0, top), std::min(w, right), std::min(h, bottom)};
}

face::CropBox detail::shaped(const face::CropBox& box, double aspect, cv::Size size) {
  double width = box.right - box.left;
  double height = box.bottom - box.top;
  if (width <= 0 || height <= 0 || std::abs(width / height - aspect) < 0.01) return box;
  const double cx = (box.left + box.right) / 2.0;
  const double cy = (box.top + box.bottom) / 2.0;
  if (width / height < aspect)
    width = height * aspect;
  else
    height = width / aspect;
  const double scale = std::min({1.0, size.width / width, size.height / height});
  width *= scale;
  height *= scale;
  const double left = std::min(std::max(cx - width / 2.0, 0.0), size.width - width);
  const double top = std::min(std::max(cy - height / 2.0, 0.0), size.height - height);
  return {static_cast<int>(round_int(left)), static_cast<int>(round_int(top)),
          static_cast<int>(round_int(left + width)), static_cast<int>(round_int(top + height))};
}

namespace {

ImagePtr cut(const ImagePtr& work, const face::CropBox& b) {
  return Image::make(img::crop(work->mat(), b.left, b.top, b.right, b.bottom));
}

double aspect_of(const PhotoJob& job) {
  if (job.photo_mm.first <= 0 || job.photo_mm.second <= 0)
    throw std::invalid_argument("the photo size has no width or height");
  return job.photo_mm.first / job.photo_mm.second;
}

}  // namespace

std::pair<ImagePtr, std::optional<documents::Fit>> detail::cropped(
    const ImagePtr& work, const PhotoJob& job, const std::optional<face::Box>& box,
    std::optional<double> centre_x) {
  const documents::Document* doc = documents::get(job.document_id);
  const double aspect = aspect_of(job);
  const cv::Size size = work->mat().size();
  if (job.manual_crop) {
    const face::CropBox cut_box = shaped(manual_box(size, *job.manual_crop), aspect, size);
    std::optional<documents::Fit> fit;
    if (doc) fit = documents::judge(*doc, head(work, box), cut_box, "hand");
    return {cut(work, cut_box), fit};
  }
  if (doc && doc->whole_frame) return {Image::make(photo::fit_aspect(work->mat(), aspect)), {}};
  if (doc) {
    documents::Fit fit = documents::fit(work->mat(), *doc, head(work, box), box, job.head_fraction);
    return {cut(work, fit.box), fit};
  }
  if (job.whole_frame_size) return {Image::make(photo::fit_aspect(work->mat(), aspect)), {}};
  face::FaceCropOptions options;
  options.face_fraction = job.head_fraction;
  options.face = face::FaceArg(box);
  options.centre_x = centre_x;
  return {Image::make(face::face_crop(work->mat(), aspect, options)), {}};
}

Framed detail::framed(const ImagePtr& work_in, const PhotoJob& job, double grow,
                      const RetouchStep& retouch) {
  ImagePtr work = work_in;
  OptBox box = face(work);
  double angle = 0.0;
  std::optional<double> centre_x;
  ReadingPtr reading;
  if (job.auto_level) {
    Levelled lv = levelled(work, box);
    work = lv.image;
    box = lv.box;
    angle = lv.angle;
    centre_x = lv.centre_x;
  }
  if (retouch) {
    Beautified b = retouch(work, box);
    work = b.image;
    reading = b.reading;
  }
  if (job.cutout) {
    if (job.harden_mask) work = same_or_new(work, background::harden(work->mat()));
    work = same_or_new(work, background::smooth_alpha(work->mat(), job.smooth_px / 10.0 * grow));
  }
  auto [picture, fit] = cropped(work, job, box, centre_x);
  return {picture, fit, angle, reading};
}

// ---------------------------------------------------------------------------------------------
// Beauty stage

beauty::Profile detail::smoothing(const beauty::Profile& profile, double factor) {
  beauty::Profile out = profile;
  const double own = profile.smooth;
  if (factor <= 1.0) {
    out.smooth = own * factor;
    return out;
  }
  out.smooth = own + (factor - 1.0) * (1.0 - own);
  out.evening = (factor - 1.0) * SMOOTH_FLOOR;
  out.detail = profile.detail != 0.0 ? profile.detail : DETAIL_FLOOR;
  return out;
}

std::optional<std::string> detail::gentler_than(const std::string& name) {
  std::size_t index = 0;
  for (std::size_t i = 0; i < beauty::PROFILES.size(); ++i)
    if (beauty::PROFILES[i].first == name) index = i;
  if (index == 0) return std::nullopt;
  return std::string(beauty::PROFILES[index - 1].first);
}

std::string detail::back_off_note(const std::string& gentler, const std::string& chosen) {
  return "eased to " + gentler + " - " + chosen + " was costing this face its texture";
}

namespace {

std::optional<beauty::FaceBox> beauty_box(const OptBox& box) {
  if (!box) return std::nullopt;
  return beauty::FaceBox(box->x, box->y, box->w, box->h);
}

std::optional<beauty::Features> feature_points(const cv::Mat& rgb) {
  auto f = face::features(rgb);
  if (!f) return std::nullopt;
  return beauty::Features{f->first.first, f->first.second, f->second.first, f->second.second};
}

}  // namespace

Beautified detail::beautified(const ImagePtr& image, const PhotoJob& job, const OptBox& box) {
  count_run("beautified");
  std::optional<beauty::Profile> profile = beauty::find_profile(job.beauty);
  if (job.skin_smooth != 1.0) {
    const beauty::Profile base =
        profile && static_cast<bool>(*profile) ? *profile : *beauty::find_profile("Off");
    profile = smoothing(base, job.skin_smooth);
  }
  if (!profile || !static_cast<bool>(*profile)) return {image, nullptr};

  const cv::Mat& src = image->mat();
  cv::Mat alpha;
  if (src.channels() == 4) alpha = img::get_alpha(src);
  const cv::Mat rgb = img::to_rgb(src);
  std::optional<beauty::Features> features;
  if (profile->smooth != 0.0 || profile->evening != 0.0) features = feature_points(rgb);

  // The face framing found is handed on, so the skin is read on the person even when the photo
  // is off-centre.
  const auto face_box = beauty_box(box);
  std::optional<cv::Vec3d> bg;
  if (job.bg) bg = cv::Vec3d((*job.bg)[0], (*job.bg)[1], (*job.bg)[2]);
  beauty::Beautified done =
      beauty::beautify(rgb, face_box, *profile, bg, alpha, job.adapt_tone, features);
  cv::Mat out = done.image;
  ReadingPtr reading = done.reading;

  if (job.skin_smooth == 1.0) {
    if (auto gentler = gentler_than(job.beauty)) {
      if (quality::retention(rgb, out) < quality::MIN_RETENTION) {
        beauty::Beautified again = beauty::beautify(rgb, face_box, *beauty::find_profile(*gentler),
                                                    bg, alpha, job.adapt_tone, features);
        out = again.image;
        reading = beauty::with_note(*again.reading, back_off_note(*gentler, job.beauty));
      }
    }
  }
  if (!alpha.empty()) out = img::put_alpha(out, alpha);
  return {Image::make(out), reading};
}

namespace {

// Keyed on the work image and the beauty-only job; the face box found on that image rides in the
// key too, which changes nothing about hits since it follows from the image.
detail::ImageCache<Beautified, PhotoJob, OptBox>& retouch_work_cache() {
  static detail::ImageCache<Beautified, PhotoJob, OptBox> c(
      [](const ImagePtr& work, const PhotoJob& job, const OptBox& box) {
        return detail::beautified(work, job, box);
      });
  return c;
}

}  // namespace

Beautified detail::retouch_work(const ImagePtr& work, const PhotoJob& job, const OptBox& box) {
  return retouch_work_cache()(work, job, box);
}

// ---------------------------------------------------------------------------------------------
// Retouching before the sliders

namespace {

Retouched retouched_step(const ImagePtr& src_in, const int& original_w, const PhotoJob& job) {
  count_run("retouched");
  const int handed_w = src_in->width();
  const ImagePtr src = turned(src_in, job.turn);
  WorkCopy wc = work_copy(src);
  const PhotoJob beauty_job = beauty_only(job);
  const detail::RetouchStep step = [&](const ImagePtr& image, const OptBox& box) {
    return detail::retouch_work(image, beauty_job, box);
  };

  const Framed measure = detail::framed(wc.image, job, 1.0);
  const int need = static_cast<int>(round_int(job.photo_mm.first / 25.4 * DETAIL_DPI));
  double grow = 1.0;
  if (measure.image->width() < need && wc.scale < 1.0 && measure.image->width() > 0) {
    const int base_w = wc.image->width();
    wc = work_copy_at(src, static_cast<int>(round_int(static_cast<double>(base_w) * need /
                                                      measure.image->width())));
    grow = static_cast<double>(wc.image->width()) / base_w;
  }
  Framed fr = detail::framed(wc.image, job, grow, step);
  if (grow != 1.0 && fr.fit) {
    auto& b = fr.fit->box;
    b = {static_cast<int>(round_int(b.left / grow)), static_cast<int>(round_int(b.top / grow)),
         static_cast<int>(round_int(b.right / grow)), static_cast<int>(round_int(b.bottom / grow))};
  }
  const int native_w = static_cast<int>(
      round_int(fr.image->width() / wc.scale * original_w / static_cast<double>(handed_w)));
  ImagePtr image = fr.image;
  if (job.sharpen_small)
    image = same_or_new(image, restore::restore(image->mat(), config::mm2px(job.photo_mm.first)));
  cv::Mat alpha;
  if (image->mat().channels() == 4) alpha = img::get_alpha(image->mat());
  std::optional<std::array<int, 3>> colour;
  if (job.bg) colour = *job.bg;
  ImagePtr filled = same_or_new(image, background::flatten(image->mat(), colour));
  return {filled, alpha, fr.fit, native_w, fr.angle, fr.reading};
}

Retouched retouched_small_step(const ImagePtr& src, const int& original_w, const PhotoJob& base,
                               const int& width) {
  count_run("retouched_small");
  Retouched r = detail::retouched(src, original_w, base);
  if (r.image->width() > width) {
    const int h = std::max(1, static_cast<int>(round_int(static_cast<double>(r.image->height()) *
                                                         width / r.image->width())));
    r.image = Image::make(img::resize(r.image->mat(), {width, h}, img::Filter::bilinear));
    if (!r.alpha.empty()) r.alpha = img::resize(r.alpha, {width, h}, img::Filter::bilinear);
  }
  return r;
}

detail::ImageCache<Retouched, int, PhotoJob>& retouched_cache() {
  static detail::ImageCache<Retouched, int, PhotoJob> c(retouched_step);
  return c;
}
detail::ImageCache<Retouched, int, PhotoJob, int>& retouched_small_cache() {
  static detail::ImageCache<Retouched, int, PhotoJob, int> c(retouched_small_step);
  return c;
}

}  // namespace

Retouched detail::retouched(const ImagePtr& src, int original_w, const PhotoJob& job) {
  return retouched_cache()(src, original_w, job);
}
Retouched detail::retouched_small(const ImagePtr& src, int original_w, const PhotoJob& base,
                                  int width) {
  return retouched_small_cache()(src, original_w, base, width);
}

// ---------------------------------------------------------------------------------------------
// Background again and caption

cv::Mat detail::background_again(const cv::Mat& image, const cv::Mat& alpha,
                                 const std::optional<Rgb>& colour) {
  if (!colour) return img::put_alpha(img::to_rgb(image), alpha);
  static const cv::Mat weight_table = [] {
    cv::Mat t(1, 256, CV_8U);
    for (int a = 0; a < 256; ++a)
      t.at<std::uint8_t>(a) = static_cast<std::uint8_t>(std::min(255, 2 * a));
    return t;
  }();
  cv::Mat weight;
  cv::LUT(alpha, weight_table, weight);
  const cv::Mat rgb = img::to_rgb(image);
  cv::Mat out(rgb.size(), CV_8UC3);
  const int c[3] = {(*colour)[0], (*colour)[1], (*colour)[2]};
  cv::parallel_for_(cv::Range(0, rgb.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const std::uint8_t* p = rgb.ptr<std::uint8_t>(y);
      const std::uint8_t* w = weight.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < rgb.cols; ++x) {
        const int wt = w[x];
        for (int k = 0; k < 3; ++k) {
          // Exact halves cannot occur (the numerator is a whole number over 255), so adding 127
          // before the division rounds to nearest.
          const int v = p[3 * x + k] * wt + c[k] * (255 - wt);
          o[3 * x + k] = static_cast<std::uint8_t>((v + 127) / 255);
        }
      }
    }
  });
  return out;
}

int detail::band_height(int height, double share) {
  const int by_share = static_cast<int>(round_half_even(height * share));
  return std::max(20, std::min(by_share, height / 2));
}

cv::Mat detail::captioned(const cv::Mat& image, const std::optional<Caption>& caption) {
  if (!caption) return image;
  const int W = image.cols, H = image.rows;
  const int band_h = band_height(H, caption->share);
  const bool rgba = image.channels() == 4;
  const std::string mode = rgba ? "RGBA" : "RGB";
  cv::Mat cell = img::new_image(mode, {W, H}, img::colour(255, 255, 255, 255));
  cv::Mat strip = layout::caption_band(W, band_h, caption->lines);
  if (rgba) strip = img::to_rgba(strip);
  const int photo_h = H - band_h;
  if (photo_h > 0) {
    cv::Mat photo = img::resize(img::convert(image, mode), {W, photo_h}, img::Filter::lanczos);
    photo.copyTo(cell(cv::Rect(0, 0, W, photo_h)));
    strip.copyTo(cell(cv::Rect(0, photo_h, W, band_h)));
  } else {
    // A cell no higher than the smallest strip leaves no room for the photo: the strip fills it.
    strip(cv::Rect(0, 0, W, H)).copyTo(cell);
  }
  return cell;
}

// ---------------------------------------------------------------------------------------------
// Composing

namespace {

ResultPtr finished(const ImagePtr& src, int original_w, const PhotoJob& job,
                   std::optional<int> width) {
  const PhotoJob base = base_job(job);
  const Retouched r = width ? detail::retouched_small(src, original_w, base, *width)
                            : detail::retouched(src, original_w, base);
  if (job.sliders.size() < 3)
    throw std::invalid_argument("the look sliders need at least brightness, contrast, sharpness");
  const double saturation = job.sliders.size() > 3 ? job.sliders[3] : 1.0;
  const double warmth = job.sliders.size() > 4 ? job.sliders[4] : 1.0;
  cv::Mat image = enhance::enhance(r.image->mat(), job.sliders[0], job.sliders[1], job.sliders[2],
                                   saturation, warmth);
  if (!r.alpha.empty()) image = detail::background_again(image, r.alpha, job.bg);
  std::vector<curves::Point> pts(job.curve.begin(), job.curve.end());
  image = curves::apply_points(image, pts);
  image = detail::captioned(image, job.caption);
  auto result = std::make_shared<PhotoResult>();
  result->image = same_or_new(r.image, image);
  result->fit = r.fit;
  result->native_w = r.native_w;
  result->level_angle = r.angle;
  result->beauty_note = r.reading ? r.reading->summary() : std::string();
  result->reading = r.reading;
  return result;
}

detail::ImageCache<ResultPtr, int, PhotoJob>& compose_cache() {
  static detail::ImageCache<ResultPtr, int, PhotoJob> c(
      [](const ImagePtr& src, const int& w, const PhotoJob& job) {
        count_run("compose");
        return finished(src, w, job, std::nullopt);
      });
  return c;
}
detail::ImageCache<ResultPtr, int, PhotoJob>& compose_draft_cache() {
  static detail::ImageCache<ResultPtr, int, PhotoJob> c(
      [](const ImagePtr& src, const int& w, const PhotoJob& job) {
        count_run("compose_draft");
        return finished(src, w, job, DRAFT_WIDTH);
      });
  return c;
}

// Every cache exists from the first use of the pipeline, so that forget() reaches all of them.
struct MakeAll {
  MakeAll() {
    turned_cache();
    work_copy_cache();
    work_copy_at_cache();
    face_cache();
    head_cache();
    levelled_cache();
    retouch_work_cache();
    retouched_cache();
    retouched_small_cache();
    compose_cache();
    compose_draft_cache();
  }
};
const MakeAll make_all;

}  // namespace

ResultPtr compose(const ImagePtr& src, int original_w, const PhotoJob& job) {
  return compose_cache()(src, original_w, job);
}
ResultPtr compose_draft(const ImagePtr& src, int original_w, const PhotoJob& job) {
  return compose_draft_cache()(src, original_w, job);
}
bool composed(const ImagePtr& src, int original_w, const PhotoJob& job) {
  return compose_cache().holds(src, original_w, job);
}
bool ready(const ImagePtr& src, int original_w, const PhotoJob& job) {
  return retouched_cache().holds(src, original_w, base_job(job));
}
void prepare(const ImagePtr& src, int original_w, const PhotoJob& job) {
  compose(src, original_w, job);
  face(work_copy(src).image);
}

}  // namespace core::pipeline
