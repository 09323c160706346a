#pragma once

// One photo from source pixels to the finished cell of a sheet, driven by a PhotoJob.
//
// Every slow stage is cached on the identity of the image it works on plus the rest of its
// arguments, so that a rebuild after a settings change repeats only what the change touches. Images
// travel through the pipeline as ImagePtr: immutable pixels with an identity that is never reused,
// which is what the caches key on (never the pixels themselves).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/beauty.h"
#include "core/documents.h"
#include "core/face.h"

namespace core::pipeline {

// ---------------------------------------------------------------------------------------------
// Images with identity

class Image;
using ImagePtr = std::shared_ptr<const Image>;

// Immutable pixels with an identity (`id`) that no other image of this process ever gets. The
// pixels handed to `make` must not be changed afterwards by anyone.
class Image {
 public:
  static ImagePtr make(cv::Mat pixels);
  std::uint64_t id() const { return id_; }
  const cv::Mat& mat() const { return mat_; }
  int width() const { return mat_.cols; }
  int height() const { return mat_.rows; }

  Image(cv::Mat pixels, std::uint64_t id) : mat_(std::move(pixels)), id_(id) {}

 private:
  cv::Mat mat_;
  std::uint64_t id_;
};

// ---------------------------------------------------------------------------------------------
// Records

using Rgb = std::array<int, 3>;

// The caption strip: its text lines and the share of the cell height it takes.
struct Caption {
  std::vector<std::string> lines;
  double share = 0.16;
  bool operator==(const Caption&) const = default;
};

// Every decision about one photo that changes its pixels. It is the key of the pipeline's caches:
// two jobs that compare equal share every cached stage. Builders name every field up to
// `whole_frame_size`; the last three have their defaults.
struct PhotoJob {
  std::pair<double, double> photo_mm{0.0, 0.0};      // printed width, height in mm
  double head_fraction = 0.0;                        // face (or head) share of the crop height
  std::optional<std::array<double, 4>> manual_crop;  // hand crop as fractions l, t, r, b
  std::optional<std::string> document_id;            // document rule id; "none" for no rule
  std::optional<Rgb> bg;                             // background colour; empty = transparent
  bool cutout = false;                               // the source's alpha is the subject mask
  bool harden_mask = false;                          // snap the alpha before smoothing it
  int smooth_px = 0;            // alpha smoothing radius in tenths of a pixel at 1400 px wide
  bool auto_level = false;      // straighten a tilted head
  std::string beauty;           // beauty profile name
  bool adapt_tone = false;      // beauty adapts its targets to the skin tone
  std::vector<double> sliders;  // brightness, contrast, sharpness, sat., warmth
  std::vector<std::pair<double, double>> curve;  // tone curve points
  std::optional<Caption> caption;                // empty = no caption
  bool whole_frame_size = false;                 // print the whole frame, no face crop
  double skin_smooth = 1.0;                      // Skin smoothing slider as a factor, 0..2
  bool sharpen_small = false;                    // enlarge a small crop with the x4 model
  int turn = 0;                                  // quarter turns anticlockwise

  bool operator==(const PhotoJob&) const = default;
};

// Hash over every field of a job.
struct PhotoJobHash {
  std::size_t operator()(const PhotoJob& job) const noexcept;
};

using ReadingPtr = std::shared_ptr<const beauty::Reading>;

// The finished cell and what the window says about it.
struct PhotoResult {
  ImagePtr image;                     // RGB, or RGBA when the background is transparent
  std::optional<documents::Fit> fit;  // verdict under the document rule (standard copy scale)
  int native_w = 0;                   // pixels of the photo as opened across the crop
  double level_angle = 0.0;           // degrees the head was straightened by
  std::string beauty_note;            // the reading's summary, or empty
  ReadingPtr reading;                 // what beauty measured, or null
};
using ResultPtr = std::shared_ptr<const PhotoResult>;

// The job with sliders, curve and caption blanked: the key of the slow half of a composition.
PhotoJob base_job(const PhotoJob& job);

// The job with every field that beautify does not look at blanked: the key of the beauty step.
PhotoJob beauty_only(const PhotoJob& job);

// ---------------------------------------------------------------------------------------------
// Constants

inline constexpr int WORK_WIDTH = 1400;  // width of the print-scale work copy, pixels
inline constexpr int DETAIL_DPI = 600;   // detail a crop must reach across the print
inline constexpr int DRAFT_WIDTH = 700;  // width of a frame drawn while a slider is held
inline constexpr std::uint64_t ROOM_FOR_EVERY_PHOTO = 6442450944ULL;  // 6 GiB
inline constexpr double SMOOTH_FLOOR = 0.6;   // skin evening at the top of the smoothing slider
inline constexpr double DETAIL_FLOOR = 0.35;  // micro-contrast for a profile with none

// Entries per cache for a PC with `ram` bytes installed: 12 from ROOM_FOR_EVERY_PHOTO up, else 4;
// 4 when the memory could not be read.
int cache_size_for(std::optional<std::uint64_t> ram);

// The number of entries each image-keyed cache holds, fixed when the pipeline is first used.
int CACHE_SIZE();

// ---------------------------------------------------------------------------------------------
// Image-keyed caches

namespace detail {

inline void hash_mix(std::size_t& seed, std::size_t v) {
  seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
std::size_t hash_value(int v);
std::size_t hash_value(double v);
std::size_t hash_value(const std::optional<face::Box>& v);
std::size_t hash_value(const PhotoJob& v);

template <class... Args>
std::size_t hash_args(const std::tuple<Args...>& t) {
  std::size_t seed = 0;
  std::apply([&](const auto&... a) { (hash_mix(seed, hash_value(a)), ...); }, t);
  return seed;
}

// What forget() needs of every cache.
class CacheBase {
 public:
  virtual ~CacheBase() = default;
  // Drops every entry and the mirror's keys together.
  virtual void clear() = 0;
};
void register_cache(CacheBase* cache);
void unregister_cache(CacheBase* cache);

// Sets the entry count of every cache (tests only; the program fixes it once at start).
void set_cache_size(int n);

// A least-recently-used cache of a step's results keyed on (image identity, further arguments).
// The entry holds the image, so the image lives as long as its entry. `holds` answers from a
// mirror of the keys that shares the cache's order and size but holds no image. Entries and mirror
// change together under one lock, so `holds` never answers for an entry already dropped. The step
// runs outside the lock; two callers racing on one key may both compute it, the first stored stays.
template <class Result, class... Args>
class ImageCache : public CacheBase {
 public:
  using Fn = std::function<Result(const ImagePtr&, const Args&...)>;

  explicit ImageCache(Fn fn) : fn_(std::move(fn)) { register_cache(this); }
  ~ImageCache() override { unregister_cache(this); }
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  Result operator()(const ImagePtr& img, const Args&... args) {
    Key key{img, std::tuple<Args...>(args...)};
    {
      std::lock_guard lock(lock_);
      if (auto it = index_.find(key); it != index_.end()) {
        Result hit = it->second->second;
        touch(it->second, key);
        return hit;
      }
    }
    Result result = fn_(img, args...);
    std::lock_guard lock(lock_);
    if (auto it = index_.find(key); it != index_.end()) {
      // Another caller stored it meanwhile: theirs stays, and counts as used now.
      touch(it->second, key);
      return result;
    }
    order_.emplace_back(key, result);
    index_.emplace(key, std::prev(order_.end()));
    MirrorKey mk{img->id(), key.rest};
    held_.push_back(mk);
    held_index_.emplace(mk, std::prev(held_.end()));
    while (static_cast<int>(order_.size()) > CACHE_SIZE()) {
      index_.erase(order_.front().first);
      order_.pop_front();
      held_index_.erase(held_.front());
      held_.pop_front();
    }
    return result;
  }

  // Whether a call with these arguments would be answered from the cache now. Computes nothing.
  bool holds(const ImagePtr& img, const Args&... args) const {
    std::lock_guard lock(lock_);
    return held_index_.contains(MirrorKey{img->id(), std::tuple<Args...>(args...)});
  }

  void clear() override {
    std::lock_guard lock(lock_);
    index_.clear();
    order_.clear();
    held_index_.clear();
    held_.clear();
  }

  std::size_t size() const {
    std::lock_guard lock(lock_);
    return order_.size();
  }

 private:
  struct Key {
    ImagePtr img;
    std::tuple<Args...> rest;
    bool operator==(const Key& o) const { return img->id() == o.img->id() && rest == o.rest; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t seed = std::hash<std::uint64_t>{}(k.img->id());
      hash_mix(seed, hash_args(k.rest));
      return seed;
    }
  };
  struct MirrorKey {
    std::uint64_t id;
    std::tuple<Args...> rest;
    bool operator==(const MirrorKey&) const = default;
  };
  struct MirrorHash {
    std::size_t operator()(const MirrorKey& k) const {
      std::size_t seed = std::hash<std::uint64_t>{}(k.id);
      hash_mix(seed, hash_args(k.rest));
      return seed;
    }
  };

  using Entries = std::list<std::pair<Key, Result>>;

  // Moves an entry and its mirror key to the young end together (the lock is held).
  void touch(typename Entries::iterator entry, const Key& key) {
    order_.splice(order_.end(), order_, entry);
    auto mirrored = held_index_.find(MirrorKey{key.img->id(), key.rest});
    held_.splice(held_.end(), held_, mirrored->second);
  }

  Fn fn_;
  mutable std::mutex lock_;  // guards the entries and the mirror together
  Entries order_;            // oldest first
  std::unordered_map<Key, typename Entries::iterator, KeyHash> index_;
  std::list<MirrorKey> held_;  // oldest first, the same keys in the same order as order_
  std::unordered_map<MirrorKey, typename std::list<MirrorKey>::iterator, MirrorHash> held_index_;
};

}  // namespace detail

// Drops every cached derivation and the images the entries were holding.
void forget();

// ---------------------------------------------------------------------------------------------
// Stage results

// A work copy and the factor it was made with from source pixels (at most 1.0).
struct WorkCopy {
  ImagePtr image;
  double scale = 1.0;
};

// A straightened work copy, its face box, the measured roll and the eyes' middle.
struct Levelled {
  ImagePtr image;
  std::optional<face::Box> box;
  double angle = 0.0;
  std::optional<double> centre_x;
};

// A beautified image and what beauty read (null when no beauty ran).
struct Beautified {
  ImagePtr image;
  ReadingPtr reading;
};

// Everything before the sliders: the filled image, the crop's alpha (empty without a cut-out),
// the document verdict, the native width, the levelling angle and the beauty reading.
struct Retouched {
  ImagePtr image;
  cv::Mat alpha;
  std::optional<documents::Fit> fit;
  int native_w = 0;
  double angle = 0.0;
  ReadingPtr reading;
};

// What framing hands back: the crop, the verdict, the angle and the reading.
struct Framed {
  ImagePtr image;
  std::optional<documents::Fit> fit;
  double angle = 0.0;
  ReadingPtr reading;
};

// ---------------------------------------------------------------------------------------------
// Cached stages

// The source turned anticlockwise by `quarters` quarter turns (taken modulo 4); the source itself
// for no turn.
ImagePtr turned(const ImagePtr& src, int quarters);

// The print-scale copy WORK_WIDTH wide (the source itself when it is no wider) and its scale.
WorkCopy work_copy(const ImagePtr& src);

// A Lanczos copy `width` wide, never wider than the source, and its scale.
WorkCopy work_copy_at(const ImagePtr& src, int width);

// The face box of the image, or empty when no face is found.
std::optional<face::Box> face(const ImagePtr& src);

// The measured head of a work image around a face box.
face::Head head(const ImagePtr& work, const std::optional<face::Box>& box);

// The work image with a tilted head straightened and red eyes repaired.
Levelled levelled(const ImagePtr& work, const std::optional<face::Box>& box);

// Finished cell at full print scale.
ResultPtr compose(const ImagePtr& src, int original_w, const PhotoJob& job);

// Finished cell from a copy at most DRAFT_WIDTH wide, for frames drawn while a slider is held.
ResultPtr compose_draft(const ImagePtr& src, int original_w, const PhotoJob& job);

// Whether compose holds an answer for exactly these arguments now.
bool composed(const ImagePtr& src, int original_w, const PhotoJob& job);

// Fills the caches a first rebuild of this photo would otherwise stall on (for a worker thread).
void prepare(const ImagePtr& src, int original_w, const PhotoJob& job);

// Whether the slow half of this photo's composition is cached now.
bool ready(const ImagePtr& src, int original_w, const PhotoJob& job);

// ---------------------------------------------------------------------------------------------
// Plain steps (exposed for the window and for tests)

// Crop box of a hand crop given as fractions of `size` (width, height): left and top truncated,
// right and bottom rounded half to even, clamped inside the image.
face::CropBox manual_box(cv::Size size, const std::array<double, 4>& fractions);

namespace detail {

// `box` made the printed shape `aspect` around the same middle, inside a photo of `size`.
face::CropBox shaped(const face::CropBox& box, double aspect, cv::Size size);

// Crops a work image to the hand crop, the document rule, the whole frame or the face.
std::pair<ImagePtr, std::optional<documents::Fit>> cropped(const ImagePtr& work,
                                                           const PhotoJob& job,
                                                           const std::optional<face::Box>& box,
                                                           std::optional<double> centre_x);

using RetouchStep = std::function<Beautified(const ImagePtr&, const std::optional<face::Box>&)>;

// Finds the face, levels, retouches, tidies the mask and crops one work copy.
Framed framed(const ImagePtr& work, const PhotoJob& job, double grow,
              const RetouchStep& retouch = nullptr);

// Everything before the sliders (cached).
Retouched retouched(const ImagePtr& src, int original_w, const PhotoJob& job);

// The retouched values shrunk to `width` for draft frames (cached).
Retouched retouched_small(const ImagePtr& src, int original_w, const PhotoJob& base, int width);

// The beauty step on a levelled work copy, cached on the image and the beauty-only job (and the
// face box framing found on that image, which follows from the image).
Beautified retouch_work(const ImagePtr& work, const PhotoJob& job,
                        const std::optional<face::Box>& box);

// The beauty stage with its one-step back-off.
Beautified beautified(const ImagePtr& img, const PhotoJob& job,
                      const std::optional<face::Box>& box);

// The profile with its skin evening scaled by the Skin smoothing factor.
beauty::Profile smoothing(const beauty::Profile& profile, double factor);

// The next gentler profile name, or empty.
std::optional<std::string> gentler_than(const std::string& name);

// The back-off note for a step from `chosen` down to `gentler`.
std::string back_off_note(const std::string& gentler, const std::string& chosen);

// The background laid back under what the sliders did to the person.
cv::Mat background_again(const cv::Mat& img, const cv::Mat& alpha,
                         const std::optional<Rgb>& colour);

// The caption strip put under the photo inside the same cell size; `img` itself without caption.
cv::Mat captioned(const cv::Mat& img, const std::optional<Caption>& caption);

// Height of the caption strip of a cell `height` pixels high.
int band_height(int height, double share);

// The face box carried across a turn of `angle` degrees about the middle of a `size` image.
face::Box turn_box(const face::Box& box, cv::Size size, double angle);

// Number of stage runs since start, by stage name (tests use it to tell a hit from a miss).
int runs(const std::string& stage);

}  // namespace detail

}  // namespace core::pipeline
