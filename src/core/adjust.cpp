#include "core/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/curves.h"
#include "core/enhance.h"
#include "core/errors.h"
#include "core/image.h"

namespace core::adjust {

namespace {

errors::ValueError unknown(std::string_view kind) {
  return errors::ValueError("unknown adjustment '" + std::string(kind) + "'");
}

bool known(std::string_view kind) {
  return std::find(KINDS.begin(), KINDS.end(), kind) != KINDS.end();
}

const Value& entry(const Adjustment& a, const std::string& key) {
  const auto it = a.find(key);
  if (it == a.end()) throw std::out_of_range("missing key '" + key + "'");
  return it->second;
}

const std::string& kind_of(const Adjustment& a) {
  const auto* k = std::get_if<std::string>(&entry(a, "kind"));
  if (!k) throw errors::ValueError("adjustment kind is not text");
  return *k;
}

double number(const Adjustment& a, const std::string& key) {
  const auto* v = std::get_if<double>(&entry(a, key));
  if (!v) throw errors::ValueError("adjustment value '" + key + "' is not a number");
  return *v;
}

// A stored table as 256 levels. A table of another length is refused rather than read past its
// end; entries outside 0..255 are clipped.
std::array<std::uint8_t, 256> table(const Adjustment& a) {
  const auto* t = std::get_if<std::vector<int>>(&entry(a, "table"));
  if (!t) throw errors::ValueError("adjustment table is not a list of levels");
  if (t->size() != 256) throw errors::ValueError("adjustment table must have 256 entries");
  std::array<std::uint8_t, 256> out{};
  for (int i = 0; i < 256; ++i) out[i] = static_cast<std::uint8_t>(std::clamp((*t)[i], 0, 255));
  return out;
}

}  // namespace

std::vector<Control> controls(std::string_view kind) {
  if (kind == "colour")
    return {{"saturation", "Saturation", -50, 50}, {"warmth", "Warmth", -50, 50}};
  if (kind == "light")
    return {{"brightness", "Brightness", -50, 50}, {"contrast", "Contrast", -50, 50}};
  if (kind == "sharpen") return {{"amount", "Amount", 0, 100}};
  if (kind == "tone" || kind == "levels") return {};
  throw unknown(kind);
}

std::vector<std::pair<std::string, double>> defaults(std::string_view kind) {
  if (kind == "colour") return {{"saturation", 0.0}, {"warmth", 0.0}};
  if (kind == "light") return {{"brightness", 0.0}, {"contrast", 0.0}};
  if (kind == "sharpen") return {{"amount", 30.0}};
  if (kind == "tone" || kind == "levels") return {};
  throw unknown(kind);
}

Adjustment make(std::string_view kind, const std::map<std::string, Value>& values) {
  if (!known(kind)) throw unknown(kind);
  Adjustment a;
  a["kind"] = std::string(kind);
  for (const auto& [k, v] : defaults(kind)) a[k] = v;
  for (const auto& [k, v] : values) a[k] = v;
  return a;
}

double sharpen_radius(cv::Size image_size) {
  return std::max(1.0, std::max(image_size.width, image_size.height) / 1000.0);
}

int reach(const Adjustment& adjustment, cv::Size image_size) {
  if (kind_of(adjustment) != "sharpen") return 0;
  return static_cast<int>(3.0 * sharpen_radius(image_size)) + 2;
}

double light_pivot(const cv::Mat& whole) { return enhance::mean_lightness(whole); }

cv::Mat apply(const Adjustment& adjustment, const cv::Mat& img, std::optional<cv::Size> image_size,
              std::optional<double> pivot) {
  const std::string& kind = kind_of(adjustment);
  if (kind == "tone") return curves::apply_table(img, table(adjustment));
  if (kind == "levels") {
    const auto t = table(adjustment);
    if (img.channels() != 3) {
      throw errors::ValueError("levels need a picture with exactly three channels");
    }
    std::vector<std::uint8_t> three(768);
    for (int c = 0; c < 3; ++c) std::copy(t.begin(), t.end(), three.begin() + c * 256);
    return image::apply_luts(img, three);
  }
  if (kind == "colour") {
    const double s = number(adjustment, "saturation");
    const double w = number(adjustment, "warmth");
    if (s == 0 && w == 0) return img;
    return enhance::enhance(img, 1.0, 1.0, 1.0, 1 + s / 100, 1 + w / 100);
  }
  if (kind == "light") {
    const double b = number(adjustment, "brightness");
    const double c = number(adjustment, "contrast");
    if (b == 0 && c == 0) return img;
    // Contrast turns about the whole photo's mean lightness, so a redrawn rectangle matches the
    // same place of a whole-photo redraw and shows no seam.
    if (pivot) return enhance::enhance_about(img, *pivot, 1 + b / 100, 1 + c / 100, 1.0);
    return enhance::enhance(img, 1 + b / 100, 1 + c / 100, 1.0);
  }
  if (kind == "sharpen") {
    const double a = number(adjustment, "amount");
    if (a <= 0) return img;
    const cv::Size size = image_size && image_size->area() > 0 ? *image_size : img.size();
    return image::unsharp_mask(img, sharpen_radius(size), static_cast<int>(std::min(2 * a, 1e6)),
                               2);
  }
  throw unknown(kind);
}

}  // namespace core::adjust
