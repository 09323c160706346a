#pragma once

// The photo editor's layer stack: the photo under at most five paint or live adjustment layers,
// their pixels held as 256-pixel squares that undo copies share until one is painted, the brush
// work recorded into them, and their composite, whole, for one rectangle or at screen size.
// Nothing shared between a snapshot and the live stack is ever written in place, so a snapshot can
// be composited on another thread while the live stack is painted.

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/adjust.h"
#include "core/retouch.h"

namespace core::layers {

using Box = retouch::Box;
using Point = retouch::Point;

// The side of a square of Tiles, in pixels.
inline constexpr int TILE = 256;

// A stored square: shared by every Tiles (and snapshot) that holds it, never written by a holder
// that does not own it.
using Square = std::shared_ptr<cv::Mat>;

// A full-size picture of mode "RGB", "L" or "F" held as TILE-sized squares with copy on write. A
// square never painted is not stored and reads as `fill`.
class Tiles {
 public:
  // An empty Tiles: nothing stored, reads as `fill` everywhere. `mode` is "RGB", "L" or "F"
  // (std::invalid_argument for another).
  Tiles(std::string mode, cv::Size size, double fill = 0);

  // A Tiles of the image's mode and size holding new copies of its pixels; full squares whose
  // bytes all equal `fill` are left out, partial squares of the last column and row always kept.
  static Tiles from_image(const cv::Mat& img, double fill = 0);

  // A new Tiles sharing every stored square. This Tiles gives up ownership of its squares, so
  // neither side writes into a shared square in place afterwards.
  Tiles copy();

  // Every stored square, the shared objects themselves (for counting memory), in no set order.
  std::vector<std::shared_ptr<const cv::Mat>> images() const;

  // The keys (column, row) of the cells the box touches, row by row; floors, not clipped.
  static std::vector<std::pair<int, int>> keys(const Box& box);

  // A new image of the box's size: the stored pixels inside it, `fill` elsewhere (also outside
  // the picture). Throws std::invalid_argument for an inverted box.
  cv::Mat crop(const Box& box) const;

  // Writes `img` (this mode, else std::invalid_argument) with its top-left corner at `xy`; parts
  // outside the picture are clipped away. Shared squares are copied before their first write.
  void paste(const cv::Mat& img, cv::Point xy);

  // True when no square is stored.
  bool empty() const { return tiles_.empty(); }
  // How many squares are stored, and how many of them this Tiles owns.
  std::size_t stored() const { return tiles_.size(); }
  std::size_t owned() const { return own_.size(); }
  // The stored square of a key (null when none); for tests and memory counts.
  std::shared_ptr<const cv::Mat> square(int tx, int ty) const;

  std::string mode;  // "RGB", "L" or "F": of every square and every crop
  cv::Size size;     // of the whole picture
  double fill = 0;   // what a square never stored reads as

 private:
  int type_ = 0;
  std::map<std::pair<int, int>, Square> tiles_;
  std::set<std::pair<int, int>> own_;
};

// A number that composites (const, possibly on several threads at once) fill in and read: a
// relaxed atomic that copies by value.
class CachedValue {
 public:
  CachedValue() = default;
  CachedValue(const CachedValue& other) : value_(other.value_.load(std::memory_order_relaxed)) {}
  CachedValue& operator=(const CachedValue& other) {
    value_.store(other.value_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  // The value, or none when it was never set (or was reset).
  std::optional<double> get() const;
  void set(std::optional<double> value) const;

 private:
  mutable std::atomic<double> value_{std::numeric_limits<double>::quiet_NaN()};
};

// One layer: painted pixels and their mask, or a live adjustment with a mask.
struct Layer {
  std::string name;
  std::shared_ptr<Tiles> pixels;  // "RGB", absent until first painted, never on an adjustment
  std::shared_ptr<Tiles> mask;    // "L": 0 the layer does not act, 255 fully
  bool visible = true;
  int opacity = 100;  // percent
  std::string blend = "normal";
  std::optional<Box> bbox;  // what compositing touches; the whole photo for an adjustment
  std::shared_ptr<const adjust::Adjustment> adjustment;
  // Lighting only: the mean lightness of the whole picture under the layer, refreshed by every
  // whole-photo composite and used by rectangle and screen composites, so that a redrawn
  // rectangle turns its contrast about the same pivot as the whole photo.
  CachedValue pivot;

  bool is_adjustment() const { return adjustment != nullptr; }
  // The squares of `pixels`, then those of `mask`.
  std::vector<std::shared_ptr<const cv::Mat>> images() const;
};

// The most layers a stack holds.
inline constexpr int MAX_LAYERS = 5;
// Default names of new paint layers; the first is the stack's first layer.
inline const std::vector<std::string> NAMES = {"Retouch", "Colour", "Lighting", "Sharpen"};
// The blend ids, and their labels.
inline const std::vector<std::string> BLENDS = {"normal", "multiply", "screen", "overlay",
                                                "soft_light"};
inline const std::vector<std::pair<std::string, std::string>> BLEND_NAMES = {
    {"normal", "Normal"},
    {"multiply", "Multiply"},
    {"screen", "Screen"},
    {"overlay", "Overlay"},
    {"soft_light", "Soft light"}};

// A change of one layer's settings for LayerStack::set. `numbers` are an adjustment layer's values
// in the given order ("saturation", "warmth", "brightness", "contrast", "amount"...); keys its
// record lacks, and all of them on a paint layer, have no effect.
struct Changes {
  std::optional<bool> visible{};
  std::optional<double> opacity{};  // clamped to 0..100, fraction dropped
  std::optional<std::string> blend{};
  std::optional<std::string> name{};
  std::vector<std::pair<std::string, adjust::Value>> numbers{};
};

namespace detail {
// Blend mode `mode` of the layer value b over the value below a, both 0..1, in float; an id
// outside BLENDS blends as "normal".
float blend(std::string_view mode, float a, float b);

// True for a mask that is 255 everywhere because nothing was ever stored in it.
bool solid(const Tiles* mask);
}  // namespace detail

class LayerStack {
 public:
  // A stack over a copy of `base` converted to "RGB", with one empty layer named `first` (none
  // when `first` is empty).
  explicit LayerStack(const cv::Mat& base, const std::string& first = NAMES[0]);

  // Adds an empty paint layer just above the active one and makes it active; null when full. Its
  // name is `name`, else the first free entry of NAMES, made unique as "Layer n".
  Layer* add(std::optional<std::string> name = std::nullopt);

  // Adds a live adjustment layer of `kind` on top and makes it active; null when full. Throws
  // std::out_of_range for an unknown kind without a name, core::errors::ValueError with one.
  Layer* add_adjustment(const std::string& kind, std::optional<std::string> name = std::nullopt,
                        const std::map<std::string, adjust::Value>& values = {});

  // Removes the layer at `index`; false (nothing changed) for the last layer or a bad index.
  bool remove(int index);

  // The active layer (std::out_of_range when there is none).
  Layer& current();
  const Layer& current() const;

  // Changes one layer's settings (std::out_of_range for a bad index; core::errors::ValueError
  // "unknown blend 'x'" for a blend outside BLENDS, after the numbers were stored).
  void set(int index, const Changes& changes);

  // Gives the active layer (or the one at `index`) buffers of its own before a stroke writes
  // into them; the old buffers stay as they were for whatever holds them.
  Layer& own(std::optional<int> index = std::nullopt);

  // Keeps what one brush segment changed inside `box` on the active layer: where `before` and
  // `after` (8-bit RGB cuts of the box, else std::invalid_argument) differ, the layer takes the
  // after colour and mask 255. False when nothing differed or the active layer is an adjustment.
  bool record(const Box& box, const cv::Mat& before, const cv::Mat& after);

  // The Mask brush: lowers the active layer's mask along the segment; the box it touched, or none.
  std::optional<Box> hide(Point p0, Point p1, double radius, double softness = 45);

  // The photo with its layers, for `box` (the whole photo when absent or empty), with only the
  // layers below `upto` when given. A new 8-bit RGB image.
  cv::Mat composite(std::optional<Box> box = std::nullopt,
                    std::optional<int> upto = std::nullopt) const;

  // What a screen copy keeps between redraws: each layer's settings at the last redraw, with the
  // picture after it and, for an adjustment, its adjusted picture before opacity and blend.
  struct Redraw {
    struct Step {
      std::shared_ptr<Tiles> pixels, mask;
      std::shared_ptr<const adjust::Adjustment> adjustment;
      std::optional<Box> bbox;
      std::optional<double> pivot;
      bool visible = true;
      int opacity = 100;
      std::string blend;
      cv::Mat after;
      cv::Mat top;
    };
    std::shared_ptr<const cv::Mat> base;
    std::vector<Step> steps;
  };

  // The whole-photo composite, equal to composite(), that starts from the picture kept in
  // `redraw` under the lowest layer whose settings moved since the last call, and reuses that
  // layer's adjusted picture when only its opacity, blend or visibility moved. Layers are told
  // apart by their buffer and adjustment handles: only for a stack whose paint buffers are never
  // written in place, such as a copy made by `scaled`.
  cv::Mat composite(Redraw& redraw) const;

  // Crops the photo and every layer to `box` (inside the photo, else std::invalid_argument).
  void crop(const Box& box);

  // A self-contained copy of `region` of the stack resampled to `size` (at least 1 x 1), for the
  // screen; shares no pixel buffer with this stack.
  LayerStack scaled(const Box& region, cv::Size size) const;

  // Starts afresh on `picture`: one empty "Retouch" layer over it.
  void flatten(const cv::Mat& picture);

  // A copy for the undo list: new records, the same buffers, adjustments and photo.
  LayerStack snapshot() const;

  // The photo, then every layer's stored squares bottom first: the objects held, for counting.
  std::vector<std::shared_ptr<const cv::Mat>> images() const;

  // The photo's size.
  cv::Size size() const { return base->size(); }

  std::shared_ptr<const cv::Mat> base;  // 8-bit RGB; never changed in place
  std::vector<Layer> layers;            // bottom first
  int active = -1;

 private:
  LayerStack() = default;
  cv::Mat adjusted(int i, const Layer& layer, const Box& region, const cv::Mat& below,
                   const cv::Mat& out, const Box& box) const;
  // Puts layer `i` over `out`, the picture for `b` under it; false when the layer does not act
  // there. An adjustment's picture is taken from `reuse` when that is not empty, and is left in
  // `made` when given.
  bool put(int i, cv::Mat& out, const Box& b, const cv::Mat& reuse = cv::Mat(),
           cv::Mat* made = nullptr) const;
  std::optional<double> pivot_for(int i, const Layer& layer) const;
  bool keep_pivots_ = false;  // a screen copy keeps the pivots of the photo it was made from
};

}  // namespace core::layers
