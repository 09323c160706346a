// The layer stack: copy-on-write tiles, layer bookkeeping, recording brush work and the Mask
// brush, cropping, compositing with blend modes and live adjustments, and screen-size copies.
// Composites and blends are float in a fixed order, written as plain loops so that every build
// gives the same pixels; write-backs round half to even.

#include "core/layers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/core/utility.hpp>
#include <stdexcept>

#include "core/errors.h"
#include "core/image.h"
#include "core/numeric.h"

namespace core::layers {

namespace {

int type_for(const std::string& mode) {
  if (mode != "RGB" && mode != "L" && mode != "F") {
    throw std::invalid_argument("tiles hold \"RGB\", \"L\" or \"F\", not '" + mode + "'");
  }
  return image::type_of(mode);
}

cv::Mat blank(int type, cv::Size size, double fill) {
  return cv::Mat(size, type, cv::Scalar::all(fill));
}

// The part of `rect` inside `within`, or an empty rectangle.
cv::Rect clipped(const cv::Rect& rect, const cv::Rect& within) { return rect & within; }

Box intersect(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

const std::string& kind_of(const adjust::Adjustment& a) {
  return std::get<std::string>(a.at("kind"));
}

// True for a Lighting record whose contrast turns about a pivot.
bool needs_pivot(const adjust::Adjustment& a) {
  if (kind_of(a) != "light") return false;
  const auto it = a.find("contrast");
  if (it == a.end()) return false;
  const double* c = std::get_if<double>(&it->second);
  return c != nullptr && *c != 0;
}

// Below this many pixels a mix stays on the calling thread: splitting costs more.
constexpr std::size_t PARALLEL_PIXELS = 1 << 16;

// 8-bit value / 255 in float, the way every composite reads a channel.
const std::array<float, 256>& unit() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) / 255.0f;
    return t;
  }();
  return table;
}

// An empty paint layer of that name.
Layer named(std::string name) {
  Layer layer;
  layer.name = std::move(name);
  return layer;
}

enum class Mode { normal, multiply, screen, overlay, soft_light };

Mode mode_of(std::string_view id) {
  if (id == "multiply") return Mode::multiply;
  if (id == "screen") return Mode::screen;
  if (id == "overlay") return Mode::overlay;
  if (id == "soft_light") return Mode::soft_light;
  return Mode::normal;
}

template <Mode M>
inline float blend_of(float a, float b) {
  if constexpr (M == Mode::multiply) {
    return a * b;
  } else if constexpr (M == Mode::screen) {
    return 1.0f - (1.0f - a) * (1.0f - b);
  } else if constexpr (M == Mode::overlay) {
    const float low = (2.0f * a) * b;
    const float high = 1.0f - (2.0f * (1.0f - a)) * (1.0f - b);
    return a < 0.5f ? low : high;
  } else if constexpr (M == Mode::soft_light) {
    return ((1.0f - 2.0f * b) * a) * a + (2.0f * b) * a;
  } else {
    return b;
  }
}

// Round half to even, as nearbyint does in the default rounding mode, without the library call
// (it is the inner loop of every composite). Adding and taking away 1.5 * 2^23 leaves no bits
// below the point; exact for |x| < 2^22, and a channel value is always far below that. (Without
// fast-math the compiler may not fold the pair away.)
inline float round_even(float x) {
  constexpr float big = 12582912.0f;
  return (x + big) - big;
}

// below + (blend(below, top) - below) * alpha, written back into `out` (a view of the picture
// being built, which `below` may share).
// Rows are independent: a large picture is mixed in bands on OpenCV's threads, with the same
// pixels as one pass.
template <Mode M>
void mix(cv::Mat out, const cv::Mat& below, const cv::Mat& top, const cv::Mat& mask, float op) {
  const auto& u = unit();
  const auto rows = [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* a8 = below.ptr<std::uint8_t>(y);
      const std::uint8_t* b8 = top.ptr<std::uint8_t>(y);
      const std::uint8_t* m8 = mask.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < out.cols; ++x) {
        const float alpha = u[m8[x]] * op;
        for (int c = 0; c < 3; ++c) {
          const float a = u[a8[x * 3 + c]];
          const float b = u[b8[x * 3 + c]];
          const float mixed = a + (blend_of<M>(a, b) - a) * alpha;
          const float v = round_even(mixed * 255.0f);
          o[x * 3 + c] = static_cast<std::uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
        }
      }
    }
  };
  if (out.total() < PARALLEL_PIXELS) {
    rows(cv::Range(0, out.rows));
  } else {
    cv::parallel_for_(cv::Range(0, out.rows), rows, std::max(1, out.rows / 16));
  }
}

void mix_any(Mode m, cv::Mat out, const cv::Mat& below, const cv::Mat& top, const cv::Mat& mask,
             float op) {
  switch (m) {
    case Mode::multiply:
      return mix<Mode::multiply>(out, below, top, mask, op);
    case Mode::screen:
      return mix<Mode::screen>(out, below, top, mask, op);
    case Mode::overlay:
      return mix<Mode::overlay>(out, below, top, mask, op);
    case Mode::soft_light:
      return mix<Mode::soft_light>(out, below, top, mask, op);
    case Mode::normal:
      return mix<Mode::normal>(out, below, top, mask, op);
  }
}

}  // namespace

// ----------------------------------------------------------------------------------------- Tiles

Tiles::Tiles(std::string mode_, cv::Size size_, double fill_)
    : mode(std::move(mode_)), size(size_), fill(fill_), type_(type_for(mode)) {}

Tiles Tiles::from_image(const cv::Mat& img, double fill) {
  Tiles out(image::mode(img), img.size(), fill);
  const cv::Mat full = blank(out.type_, {TILE, TILE}, fill);
  const std::size_t row_bytes = static_cast<std::size_t>(TILE) * img.elemSize();
  for (int y = 0; y < img.rows; y += TILE) {
    for (int x = 0; x < img.cols; x += TILE) {
      const cv::Rect cell(x, y, std::min(TILE, img.cols - x), std::min(TILE, img.rows - y));
      const cv::Mat view = img(cell);
      bool keep = cell.width != TILE || cell.height != TILE;
      for (int r = 0; !keep && r < TILE; ++r) {
        keep = std::memcmp(view.ptr(r), full.ptr(r), row_bytes) != 0;
      }
      if (keep) out.tiles_[{x / TILE, y / TILE}] = std::make_shared<cv::Mat>(view.clone());
    }
  }
  return out;
}

Tiles Tiles::copy() {
  Tiles out(mode, size, fill);
  out.tiles_ = tiles_;
  own_.clear();
  return out;
}

std::vector<std::shared_ptr<const cv::Mat>> Tiles::images() const {
  std::vector<std::shared_ptr<const cv::Mat>> out;
  out.reserve(tiles_.size());
  for (const auto& [key, square] : tiles_) out.push_back(square);
  return out;
}

std::shared_ptr<const cv::Mat> Tiles::square(int tx, int ty) const {
  const auto it = tiles_.find({tx, ty});
  return it == tiles_.end() ? nullptr : it->second;
}

std::vector<std::pair<int, int>> Tiles::keys(const Box& box) {
  std::vector<std::pair<int, int>> out;
  if (box.empty()) return out;
  const auto t0 = numeric::floor_div(static_cast<long long>(box.top), TILE);
  const auto t1 = numeric::floor_div(static_cast<long long>(box.bottom) - 1, TILE);
  const auto l0 = numeric::floor_div(static_cast<long long>(box.left), TILE);
  const auto l1 = numeric::floor_div(static_cast<long long>(box.right) - 1, TILE);
  for (auto ty = t0; ty <= t1; ++ty) {
    for (auto tx = l0; tx <= l1; ++tx) out.emplace_back(static_cast<int>(tx), static_cast<int>(ty));
  }
  return out;
}

cv::Mat Tiles::crop(const Box& box) const {
  if (box.right < box.left || box.bottom < box.top) {
    throw std::invalid_argument("tiles crop: the box is inverted");
  }
  cv::Mat out = blank(type_, {box.width(), box.height()}, fill);
  if (box.empty()) return out;
  for (const auto& key : keys(box)) {
    const auto it = tiles_.find(key);
    if (it == tiles_.end()) continue;
    const cv::Mat& sq = *it->second;
    const cv::Rect at(key.first * TILE - box.left, key.second * TILE - box.top, sq.cols, sq.rows);
    const cv::Rect d = clipped(at, {0, 0, out.cols, out.rows});
    if (d.area() <= 0) continue;
    sq(cv::Rect(d.x - at.x, d.y - at.y, d.width, d.height)).copyTo(out(d));
  }
  return out;
}

void Tiles::paste(const cv::Mat& img, cv::Point xy) {
  if (img.type() != type_) throw std::invalid_argument("tiles paste: the image is not " + mode);
  const cv::Rect want = clipped({xy.x, xy.y, img.cols, img.rows}, {0, 0, size.width, size.height});
  if (want.area() <= 0) return;
  for (const auto& key : keys({want.x, want.y, want.x + want.width, want.y + want.height})) {
    const auto [tx, ty] = key;
    auto it = tiles_.find(key);
    if (it == tiles_.end()) {
      const cv::Size cell(std::min(TILE, size.width - tx * TILE),
                          std::min(TILE, size.height - ty * TILE));
      it = tiles_.emplace(key, std::make_shared<cv::Mat>(blank(type_, cell, fill))).first;
    } else if (!own_.count(key)) {
      it->second = std::make_shared<cv::Mat>(it->second->clone());
    }
    own_.insert(key);
    cv::Mat& sq = *it->second;
    const cv::Rect at(xy.x - tx * TILE, xy.y - ty * TILE, img.cols, img.rows);
    const cv::Rect d = clipped(at, {0, 0, sq.cols, sq.rows});
    if (d.area() <= 0) continue;
    img(cv::Rect(d.x - at.x, d.y - at.y, d.width, d.height)).copyTo(sq(d));
  }
}

// ----------------------------------------------------------------------------------------- Layer

std::optional<double> CachedValue::get() const {
  const double v = value_.load(std::memory_order_relaxed);
  if (std::isnan(v)) return std::nullopt;
  return v;
}

void CachedValue::set(std::optional<double> value) const {
  value_.store(value.value_or(std::numeric_limits<double>::quiet_NaN()), std::memory_order_relaxed);
}

std::vector<std::shared_ptr<const cv::Mat>> Layer::images() const {
  std::vector<std::shared_ptr<const cv::Mat>> out;
  if (pixels) out = pixels->images();
  if (mask) {
    const auto m = mask->images();
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

namespace detail {

float blend(std::string_view mode, float a, float b) {
  switch (mode_of(mode)) {
    case Mode::multiply:
      return blend_of<Mode::multiply>(a, b);
    case Mode::screen:
      return blend_of<Mode::screen>(a, b);
    case Mode::overlay:
      return blend_of<Mode::overlay>(a, b);
    case Mode::soft_light:
      return blend_of<Mode::soft_light>(a, b);
    case Mode::normal:
      break;
  }
  return blend_of<Mode::normal>(a, b);
}

bool solid(const Tiles* mask) { return mask != nullptr && mask->fill == 255 && mask->empty(); }

}  // namespace detail

// ------------------------------------------------------------------------------ the stack itself

LayerStack::LayerStack(const cv::Mat& picture, const std::string& first)
    : base(std::make_shared<const cv::Mat>(image::to_rgb(picture))) {
  if (!first.empty()) layers.push_back(named(first));
  active = static_cast<int>(layers.size()) - 1;
}

Layer* LayerStack::add(std::optional<std::string> name) {
  if (static_cast<int>(layers.size()) >= MAX_LAYERS) return nullptr;
  std::set<std::string> taken;
  for (const auto& l : layers) taken.insert(l.name);
  if (name && name->empty()) name.reset();
  if (!name) {
    for (const auto& n : NAMES) {
      if (!taken.count(n)) {
        name = n;
        break;
      }
    }
  }
  int n = static_cast<int>(layers.size()) + 1;
  while (!name || taken.count(*name)) name = "Layer " + std::to_string(n++);
  active += 1;
  layers.insert(layers.begin() + active, named(*name));
  return &layers[active];
}

Layer* LayerStack::add_adjustment(const std::string& kind, std::optional<std::string> name,
                                  const std::map<std::string, adjust::Value>& values) {
  if (static_cast<int>(layers.size()) >= MAX_LAYERS) return nullptr;
  std::string label;
  if (name && !name->empty()) {
    label = *name;
  } else {
    const auto it = std::find_if(adjust::NAMES.begin(), adjust::NAMES.end(),
                                 [&](const auto& p) { return p.first == kind; });
    if (it == adjust::NAMES.end()) throw std::out_of_range("'" + kind + "'");
    label = std::string(it->second);
  }
  Layer layer = named(label);
  layer.adjustment = std::make_shared<const adjust::Adjustment>(adjust::make(kind, values));
  layer.mask = std::make_shared<Tiles>("L", size(), 255);
  layer.bbox = Box{0, 0, size().width, size().height};
  layers.push_back(std::move(layer));
  active = static_cast<int>(layers.size()) - 1;
  return &layers.back();
}

bool LayerStack::remove(int index) {
  const int count = static_cast<int>(layers.size());
  if (count <= 1 || index < 0 || index >= count) return false;
  layers.erase(layers.begin() + index);
  if (active >= index) active -= 1;
  active = std::max(0, std::min(active, count - 2));
  return true;
}

Layer& LayerStack::current() {
  if (active < 0 || active >= static_cast<int>(layers.size())) {
    throw std::out_of_range("no active layer");
  }
  return layers[active];
}

const Layer& LayerStack::current() const { return const_cast<LayerStack*>(this)->current(); }

void LayerStack::set(int index, const Changes& changes) {
  if (index < 0 || index >= static_cast<int>(layers.size())) {
    throw std::out_of_range("no layer at index " + std::to_string(index));
  }
  Layer& layer = layers[index];
  if (layer.is_adjustment() && !changes.numbers.empty()) {
    auto next = *layer.adjustment;
    bool moved = false;
    for (const auto& [key, value] : changes.numbers) {
      const auto it = next.find(key);
      if (it == next.end()) continue;
      it->second = value;
      moved = true;
    }
    // A new record, never the old one changed: an undo snapshot still holds the old numbers.
    if (moved) layer.adjustment = std::make_shared<const adjust::Adjustment>(std::move(next));
  }
  if (changes.blend && std::find(BLENDS.begin(), BLENDS.end(), *changes.blend) == BLENDS.end()) {
    throw errors::ValueError("unknown blend '" + *changes.blend + "'");
  }
  if (changes.visible) layer.visible = *changes.visible;
  if (changes.opacity) {
    const double o = std::min(std::max(*changes.opacity, 0.0), 100.0);
    layer.opacity = static_cast<int>(std::trunc(o));
  }
  if (changes.blend) layer.blend = *changes.blend;
  if (changes.name) layer.name = *changes.name;
}

Layer& LayerStack::own(std::optional<int> index) {
  const int i = index.value_or(active);
  if (i < 0 || i >= static_cast<int>(layers.size())) {
    throw std::out_of_range("no layer at index " + std::to_string(i));
  }
  Layer& layer = layers[i];
  if (layer.is_adjustment()) {
    if (layer.mask) layer.mask = std::make_shared<Tiles>(layer.mask->copy());
    return layer;
  }
  if (!layer.pixels) {
    layer.pixels = std::make_shared<Tiles>("RGB", size(), 0);
    layer.mask = std::make_shared<Tiles>("L", size(), 0);
    return layer;
  }
  layer.pixels = std::make_shared<Tiles>(layer.pixels->copy());
  layer.mask = std::make_shared<Tiles>(layer.mask->copy());
  return layer;
}

bool LayerStack::record(const Box& box, const cv::Mat& before, const cv::Mat& after) {
  const cv::Size want(box.width(), box.height());
  if (box.empty() || before.type() != CV_8UC3 || after.type() != CV_8UC3 || before.size() != want ||
      after.size() != want) {
    throw std::invalid_argument("record needs two RGB cuts of the box's size");
  }
  std::vector<cv::Point> changed;
  for (int y = 0; y < want.height; ++y) {
    const std::uint8_t* b = before.ptr<std::uint8_t>(y);
    const std::uint8_t* a = after.ptr<std::uint8_t>(y);
    for (int x = 0; x < want.width; ++x) {
      if (b[x * 3] != a[x * 3] || b[x * 3 + 1] != a[x * 3 + 1] || b[x * 3 + 2] != a[x * 3 + 2]) {
        changed.emplace_back(x, y);
      }
    }
  }
  if (changed.empty()) return false;
  Layer& layer = current();
  if (layer.is_adjustment()) return false;
  if (!layer.pixels) own();
  cv::Mat colour = layer.pixels->crop(box);
  cv::Mat mask = layer.mask->crop(box);
  for (const auto& p : changed) {
    colour.at<cv::Vec3b>(p) = after.at<cv::Vec3b>(p);
    mask.at<std::uint8_t>(p) = 255;
  }
  layer.pixels->paste(colour, {box.left, box.top});
  layer.mask->paste(mask, {box.left, box.top});
  if (!layer.bbox) {
    layer.bbox = box;
  } else {
    layer.bbox =
        Box{std::min(layer.bbox->left, box.left), std::min(layer.bbox->top, box.top),
            std::max(layer.bbox->right, box.right), std::max(layer.bbox->bottom, box.bottom)};
  }
  return true;
}

std::optional<Box> LayerStack::hide(Point p0, Point p1, double radius, double softness) {
  Layer& layer = current();
  if (!layer.mask) return std::nullopt;
  const auto box = retouch::detail::box(size(), p0, p1, radius);
  if (!box) return std::nullopt;
  const double feather = std::max(1.0, radius * std::min(std::max(softness, 0.0), 100.0) / 100);
  const cv::Mat cut = retouch::detail::footprint(*box, p0, p1, radius, feather);
  cv::Mat mask = layer.mask->crop(*box);
  for (int y = 0; y < mask.rows; ++y) {
    std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const double* c = cut.ptr<double>(y);
    for (int x = 0; x < mask.cols; ++x) {
      const double v = static_cast<double>(static_cast<float>(m[x])) * (1.0 - c[x]);
      m[x] = static_cast<std::uint8_t>(numeric::clip(numeric::round_half_even(v), 0.0, 255.0));
    }
  }
  layer.mask->paste(mask, {box->left, box->top});
  return box;
}

std::optional<double> LayerStack::pivot_for(int i, const Layer& layer) const {
  if (!needs_pivot(*layer.adjustment)) return std::nullopt;
  if (const auto known = layer.pivot.get()) return known;
  const Box full{0, 0, size().width, size().height};
  const double pivot = adjust::light_pivot(composite(full, i));
  layer.pivot.set(pivot);
  return pivot;
}

cv::Mat LayerStack::adjusted(int i, const Layer& layer, const Box& region, const cv::Mat& below,
                             const cv::Mat& out, const Box& box) const {
  const auto& adj = *layer.adjustment;
  const int pad = adjust::reach(adj, size());
  if (pad == 0) {
    std::optional<double> pivot;
    if (needs_pivot(adj)) {
      const bool whole = region == Box{0, 0, size().width, size().height};
      // A whole-photo composite sees the whole picture under the layer: refresh the pivot from
      // it. A screen copy keeps the pivot of the photo it was made from.
      if (whole && !keep_pivots_) layer.pivot.set(adjust::light_pivot(below));
      pivot = pivot_for(i, layer);
    }
    return adjust::apply(adj, below, size(), pivot);
  }
  const Box wide{std::max(0, region.left - pad), std::max(0, region.top - pad),
                 std::min(size().width, region.right + pad),
                 std::min(size().height, region.bottom + pad)};
  // `out` already holds the picture under this layer over `box`: when the widened rectangle lies
  // inside it (a whole-photo composite), it is read from there instead of being composed again.
  const bool inside = wide.left >= box.left && wide.top >= box.top && wide.right <= box.right &&
                      wide.bottom <= box.bottom;
  const cv::Mat under =
      inside ? out(cv::Rect(wide.left - box.left, wide.top - box.top, wide.width(), wide.height()))
             : composite(wide, i);
  const cv::Mat done = adjust::apply(adj, under, size());
  return done(
      cv::Rect(region.left - wide.left, region.top - wide.top, region.width(), region.height()));
}

cv::Mat LayerStack::composite(std::optional<Box> box, std::optional<int> upto) const {
  const Box full{0, 0, size().width, size().height};
  const Box b = box && !box->empty() ? *box : full;
  const int count = static_cast<int>(layers.size());
  const int n = upto ? std::clamp(*upto, 0, count) : count;
  cv::Mat out;
  for (int i = 0; i < n; ++i) put(i, out, b);
  if (out.empty()) return image::crop(*base, b.left, b.top, b.right, b.bottom);
  return out;
}

bool LayerStack::put(int i, cv::Mat& out, const Box& b, const cv::Mat& reuse, cv::Mat* made) const {
  const Layer& layer = layers[i];
  if (!layer.visible || layer.opacity == 0 || !layer.mask) return false;
  if (!layer.bbox) return false;
  const Box region = intersect(b, *layer.bbox);
  if (region.empty()) return false;
  if (out.empty()) out = image::crop(*base, b.left, b.top, b.right, b.bottom);
  const cv::Rect local(region.left - b.left, region.top - b.top, region.width(), region.height());
  cv::Mat below = out(local);
  cv::Mat top;
  if (!layer.is_adjustment()) {
    top = layer.pixels->crop(region);
  } else if (!reuse.empty()) {
    top = reuse;
  } else {
    top = adjusted(i, layer, region, below, out, b);
    // An adjustment that changes nothing hands back the picture under it, which is written next.
    if (made) *made = top.datastart == out.datastart ? top.clone() : top;
  }
  if (layer.blend == "normal" && layer.opacity == 100 && detail::solid(layer.mask.get())) {
    top.copyTo(below);
    return true;
  }
  const cv::Mat mask = layer.mask->crop(region);
  mix_any(mode_of(layer.blend), below, below, top, mask, static_cast<float>(layer.opacity / 100.0));
  return true;
}

cv::Mat LayerStack::composite(Redraw& redraw) const {
  const Box full{0, 0, size().width, size().height};
  const int n = static_cast<int>(layers.size());
  using Step = Redraw::Step;
  const auto step_of = [](const Layer& l) {
    return Step{l.pixels,  l.mask,    l.adjustment, l.bbox, l.pivot.get(),
                l.visible, l.opacity, l.blend,      {},     {}};
  };
  const auto same_input = [](const Step& a, const Step& b) {
    return a.pixels == b.pixels && a.mask == b.mask && a.adjustment == b.adjustment &&
           a.bbox == b.bbox && a.pivot == b.pivot;
  };
  const auto same = [&](const Step& a, const Step& b) {
    return same_input(a, b) && a.visible == b.visible && a.opacity == b.opacity &&
           a.blend == b.blend;
  };
  int start = 0;
  if (redraw.base == base) {
    const int kept = std::min(n, static_cast<int>(redraw.steps.size()));
    while (start < kept && same(redraw.steps[start], step_of(layers[start]))) ++start;
  }
  // The adjusted picture of the first moved layer still holds when only how it is laid on moved.
  cv::Mat reuse;
  if (start < n && start < static_cast<int>(redraw.steps.size()) && redraw.base == base &&
      same_input(redraw.steps[start], step_of(layers[start]))) {
    reuse = redraw.steps[start].top;
  }
  redraw.base = base;
  redraw.steps.resize(static_cast<std::size_t>(start));
  cv::Mat out = start > 0 ? redraw.steps[start - 1].after.clone() : cv::Mat();
  for (int i = start; i < n; ++i) {
    Step step = step_of(layers[i]);
    const bool acted = put(i, out, full, i == start ? reuse : cv::Mat(), &step.top);
    if (i == start && step.top.empty()) step.top = reuse;
    step.pivot = layers[i].pivot.get();
    if (out.empty()) out = image::crop(*base, 0, 0, full.right, full.bottom);
    // A layer that did not act leaves the picture as it was: the same kept picture serves.
    step.after = acted || i == 0 ? out.clone() : redraw.steps.back().after;
    redraw.steps.push_back(std::move(step));
  }
  if (out.empty()) return image::crop(*base, 0, 0, full.right, full.bottom);
  return out;
}

void LayerStack::crop(const Box& box) {
  if (box.empty() || box.left < 0 || box.top < 0 || box.right > size().width ||
      box.bottom > size().height) {
    throw std::invalid_argument("crop box must lie inside the photo and not be empty");
  }
  base = std::make_shared<const cv::Mat>((*base)(box.rect()).clone());
  const int w = box.width(), h = box.height();
  for (auto& layer : layers) {
    if (layer.pixels) {
      layer.pixels = std::make_shared<Tiles>(Tiles::from_image(layer.pixels->crop(box), 0));
    }
    if (layer.mask) {
      const double fill = layer.is_adjustment() ? 255 : 0;
      layer.mask = std::make_shared<Tiles>(Tiles::from_image(layer.mask->crop(box), fill));
    }
    layer.pivot.set(std::nullopt);
    if (layer.is_adjustment()) {
      layer.bbox = Box{0, 0, w, h};
    } else if (layer.bbox) {
      const Box nb{std::max(layer.bbox->left - box.left, 0), std::max(layer.bbox->top - box.top, 0),
                   std::min(layer.bbox->right - box.left, w),
                   std::min(layer.bbox->bottom - box.top, h)};
      layer.bbox = nb.empty() ? std::nullopt : std::optional<Box>(nb);
    }
  }
}

LayerStack LayerStack::scaled(const Box& region, cv::Size size_) const {
  if (size_.width < 1 || size_.height < 1) {
    throw std::invalid_argument("a screen copy is at least 1 x 1");
  }
  const double sx = static_cast<double>(size_.width) / std::max(1, region.width());
  const double sy = static_cast<double>(size_.height) / std::max(1, region.height());
  // Cut a buffer to the region and bring it to the copy's size; an empty region reads as fill.
  const auto resample = [&](const cv::Mat& cut, int type, double fill, image::Filter filter) {
    if (cut.empty() || cut.rows == 0 || cut.cols == 0) return blank(type, size_, fill);
    return image::resize(cut, size_, filter);
  };
  LayerStack out;
  out.keep_pivots_ = true;
  out.base = std::make_shared<const cv::Mat>(resample(
      region.empty() ? cv::Mat()
                     : image::crop(*base, region.left, region.top, region.right, region.bottom),
      CV_8UC3, 0, image::Filter::bilinear));
  out.active = active;
  for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
    const Layer& src = layers[i];
    Layer layer = src;
    const auto cut = [&](const Tiles& t) { return region.empty() ? cv::Mat() : t.crop(region); };
    if (src.pixels) {
      layer.pixels = std::make_shared<Tiles>(
          Tiles::from_image(resample(cut(*src.pixels), CV_8UC3, 0, image::Filter::bicubic), 0));
    }
    if (src.mask) {
      const double fill = src.is_adjustment() ? 255 : 0;
      layer.mask = std::make_shared<Tiles>(
          Tiles::from_image(resample(cut(*src.mask), CV_8UC1, fill, image::Filter::bicubic), fill));
    }
    if (src.is_adjustment()) {
      layer.bbox = Box{0, 0, size_.width, size_.height};
      layer.pivot.set(pivot_for(i, src));
    } else if (src.bbox) {
      const auto t = [](double v) { return static_cast<int>(std::trunc(v)); };
      const Box nb{std::max(0, t((src.bbox->left - region.left) * sx)),
                   std::max(0, t((src.bbox->top - region.top) * sy)),
                   std::min(size_.width, t((src.bbox->right - region.left) * sx) + 1),
                   std::min(size_.height, t((src.bbox->bottom - region.top) * sy) + 1)};
      layer.bbox = nb.empty() ? std::nullopt : std::optional<Box>(nb);
    }
    out.layers.push_back(std::move(layer));
  }
  return out;
}

void LayerStack::flatten(const cv::Mat& picture) { *this = LayerStack(picture); }

LayerStack LayerStack::snapshot() const {
  LayerStack out;
  out.base = base;
  out.layers = layers;
  out.active = active;
  out.keep_pivots_ = keep_pivots_;
  return out;
}

std::vector<std::shared_ptr<const cv::Mat>> LayerStack::images() const {
  std::vector<std::shared_ptr<const cv::Mat>> out{base};
  for (const auto& layer : layers) {
    const auto more = layer.images();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace core::layers
