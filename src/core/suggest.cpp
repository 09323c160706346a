// The tool suggestion tables and their arithmetic; sizes round half to even in the order the
// tables give (3000 x 0.011 x 1.5 = 49.5 -> 50).

#include "core/suggest.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/numeric.h"

namespace core::suggest {

namespace {

const Ordered<std::vector<std::string>> OWN_ADVANCED = {
    {"heal", {"diffusion"}},
    {"clone", {"flow"}},
    {"brush", {"flow"}},
    {"eraser", {"flow"}},
    {"restore", {"flow"}},
    {"dodge", {"softness"}},
    {"burn", {"softness"}},
    {"sponge", {"softness"}},
    {"blur", {"flow", "hardness"}},
    {"sharpen", {"flow", "hardness"}},
    {"smudge", {"flow", "hardness"}},
};

Ordered<std::vector<std::string>> build_advanced() {
  Ordered<std::vector<std::string>> out;
  for (const auto& [tool, own] : OWN_ADVANCED) {
    auto list = own;
    list.insert(list.end(), SHAPE.begin(), SHAPE.end());
    out.emplace_back(tool, list);
  }
  return out;
}

Ordered<std::vector<std::string>> build_working() {
  Ordered<std::vector<std::string>> out;
  for (const auto& [tool, main] : MAIN) {
    auto list = main;
    const auto& more = at(ADVANCED, tool);
    list.insert(list.end(), more.begin(), more.end());
    out.emplace_back(tool, list);
  }
  return out;
}

// Sets `key` in an ordered mapping, keeping its first position.
void put(Ordered<int>& values, const std::string& key, int value) {
  for (auto& [k, v] : values) {
    if (k == key) {
      v = value;
      return;
    }
  }
  values.emplace_back(key, value);
}

std::optional<double> find(const Values& values, std::string_view key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

Values as_values(const Suggestion& s) {
  Values out;
  for (const auto& [k, v] : s.values) out.emplace(k, v);
  return out;
}

}  // namespace

const Ordered<double> SIZE_OF_SIDE = {{"background", 0.022}, {"small", 0.015}, {"photo", 0.011}};

const Ordered<double> SIZE_SCALE = {
    {"heal", 1.0},    {"clone", 1.0},   {"brush", 1.5},  {"eraser", 1.5},
    {"restore", 1.5}, {"dodge", 2.5},   {"burn", 2.5},   {"sponge", 2.5},
    {"blur", 1.5},    {"sharpen", 1.5}, {"smudge", 1.0},
};

const std::vector<std::string> TOOLS = [] {
  std::vector<std::string> out;
  for (const auto& [tool, scale] : SIZE_SCALE) out.push_back(tool);
  return out;
}();

const Ordered<std::vector<std::string>> MAIN = {
    {"heal", {"size", "strength", "softness"}},
    {"clone", {"size", "opacity", "softness"}},
    {"brush", {"size", "opacity", "hardness"}},
    {"eraser", {"size", "opacity", "hardness"}},
    {"restore", {"size", "opacity", "hardness"}},
    {"dodge", {"size", "exposure", "flow"}},
    {"burn", {"size", "exposure", "flow"}},
    {"sponge", {"size", "flow"}},
    {"blur", {"size", "strength"}},
    {"sharpen", {"size", "strength"}},
    {"smudge", {"size", "strength"}},
};

const std::vector<std::string> SHAPE = {"spacing", "angle", "roundness", "dynamics", "pressure"};

const Ordered<int> SHAPE_DEFAULTS = {
    {"spacing", 25}, {"angle", 0}, {"roundness", 100}, {"dynamics", 0}, {"pressure", 0}};

const Ordered<std::vector<std::string>> ADVANCED = build_advanced();
const Ordered<std::vector<std::string>> WORKING = build_working();

const Ordered<std::pair<int, int>> RANGES = {
    {"strength", {1, 100}},  {"softness", {0, 100}},  {"opacity", {1, 100}},
    {"hardness", {0, 100}},  {"exposure", {1, 100}},  {"flow", {1, 100}},
    {"spacing", {1, 200}},   {"diffusion", {0, 100}}, {"angle", {0, 180}},
    {"roundness", {5, 100}}, {"dynamics", {0, 100}},  {"pressure", {0, 100}},
};

const Ordered<std::string> UNITS = {{"size", " px"}, {"angle", "\u00b0"}};

const Ordered<Ordered<Ordered<int>>> BASE = {
    {"heal",
     {{"face", {{"strength", 65}, {"softness", 50}, {"diffusion", 50}, {"spacing", 25}}},
      {"background", {{"strength", 80}, {"softness", 30}, {"diffusion", 50}, {"spacing", 25}}},
      {"small", {{"strength", 55}, {"softness", 40}, {"diffusion", 50}, {"spacing", 25}}},
      {"photo", {{"strength", 70}, {"softness", 45}, {"diffusion", 50}, {"spacing", 25}}}}},
    {"clone",
     {{"face", {{"opacity", 70}, {"softness", 60}, {"flow", 100}, {"spacing", 25}}},
      {"photo", {{"opacity", 100}, {"softness", 40}, {"flow", 100}, {"spacing", 25}}}}},
    {"brush",
     {{"face", {{"opacity", 40}, {"hardness", 20}, {"flow", 50}, {"spacing", 25}}},
      {"photo", {{"opacity", 100}, {"hardness", 60}, {"flow", 100}, {"spacing", 25}}}}},
    {"eraser", {{"photo", {{"opacity", 100}, {"hardness", 70}, {"flow", 100}, {"spacing", 25}}}}},
    {"restore", {{"photo", {{"opacity", 100}, {"hardness", 70}, {"flow", 100}, {"spacing", 25}}}}},
    {"dodge",
     {{"face", {{"exposure", 8}, {"flow", 15}, {"softness", 80}, {"spacing", 25}}},
      {"photo", {{"exposure", 15}, {"flow", 30}, {"softness", 70}, {"spacing", 25}}}}},
    {"burn",
     {{"face", {{"exposure", 8}, {"flow", 15}, {"softness", 80}, {"spacing", 25}}},
      {"photo", {{"exposure", 15}, {"flow", 30}, {"softness", 70}, {"spacing", 25}}}}},
    {"sponge",
     {{"face", {{"flow", 10}, {"softness", 80}, {"spacing", 25}}},
      {"photo", {{"flow", 25}, {"softness", 70}, {"spacing", 25}}}}},
    {"blur",
     {{"face", {{"strength", 25}, {"flow", 50}, {"hardness", 10}}},
      {"photo", {{"strength", 50}, {"flow", 100}, {"hardness", 20}}}}},
    {"sharpen",
     {{"face", {{"strength", 15}, {"flow", 50}, {"hardness", 10}}},
      {"photo", {{"strength", 30}, {"flow", 100}, {"hardness", 20}}}}},
    {"smudge",
     {{"face", {{"strength", 30}, {"flow", 50}, {"hardness", 10}}},
      {"photo", {{"strength", 50}, {"flow", 100}, {"hardness", 20}}}}},
};

const Ordered<std::string> LABEL = {{"face", "Recommended for face retouch"},
                                    {"background", "Recommended for background"},
                                    {"small", "Recommended for small image"},
                                    {"photo", "Recommended for this photo"}};

const std::vector<FaceLimit> FACE_LIMITS = {
    {"heal", "strength", 85, "High strength may remove facial detail"},
    {"clone", "opacity", 90, "Full strength may leave a visible patch on skin"},
    {"brush", "opacity", 70, "Strong paint on skin may look flat"},
    {"dodge", "exposure", 20, "Too much lightening may wash out the skin"},
    {"burn", "exposure", 20, "Too much darkening may leave dark patches on skin"},
    {"sponge", "flow", 40, "Too much may make skin colour look unreal"},
    {"blur", "strength", 60, "Strong blur may make skin look plastic"},
    {"sharpen", "strength", 40, "Strong sharpen may show every pore"},
    {"smudge", "strength", 70, "Strong smudge may smear facial detail"},
};

const Ordered<double> FACE_MIN_SOFTNESS = {
    {"heal", 20}, {"clone", 20}, {"dodge", 40}, {"burn", 40}, {"sponge", 40}};
const Ordered<double> FACE_MAX_HARDNESS = {
    {"brush", 60}, {"blur", 60}, {"sharpen", 60}, {"smudge", 60}};

// ------------------------------------------------------------------------------------ suggest

namespace detail {

bool on_face(const Face& face, cv::Point2d point) {
  const auto [x, y, w, h] = face;
  const double mx = w * FACE_MARGIN, my = h * FACE_MARGIN;
  return x - mx <= point.x && point.x <= x + w + mx && y - my <= point.y && point.y <= y + h + my;
}

int clamp_size(double size, double shorter) {
  const double upper =
      std::max<double>(MIN_SIZE, numeric::round_half_even(shorter * MAX_SIZE_OF_SIDE));
  return static_cast<int>(std::min(upper, std::max<double>(size, MIN_SIZE)));
}

}  // namespace detail

std::string context_for(cv::Size image_size, const std::optional<Face>& face,
                        const std::optional<cv::Point2d>& point) {
  if (!face) return std::min(image_size.width, image_size.height) < SMALL_SIDE ? SMALL : PHOTO;
  if (!point) return FACE;
  return detail::on_face(*face, *point) ? FACE : BACKGROUND;
}

Suggestion suggest(std::string_view tool, cv::Size image_size, const std::optional<Face>& face,
                   const std::optional<cv::Point2d>& point, std::optional<double> zoom) {
  if (std::find(TOOLS.begin(), TOOLS.end(), tool) == TOOLS.end()) {
    throw errors::ValueError("unknown tool '" + std::string(tool) + "'");
  }
  const double shorter = std::max(1, std::min(image_size.width, image_size.height));
  const std::string context = context_for(image_size, face, point);
  const double base =
      context == FACE ? (*face)[2] * SIZE_OF_FACE : shorter * at(SIZE_OF_SIDE, context);
  const int size =
      detail::clamp_size(numeric::round_half_even(base * at(SIZE_SCALE, tool)), shorter);
  Ordered<int> values{{"size", size}};
  for (const auto& [k, v] : SHAPE_DEFAULTS) put(values, k, v);
  const auto& rows = at(BASE, tool);
  const Ordered<int>* row = nullptr;
  for (const auto& [ctx, r] : rows) {
    if (ctx == context) row = &r;
  }
  if (row == nullptr) row = &at(rows, PHOTO);
  for (const auto& [k, v] : *row) put(values, k, v);
  return Suggestion{std::string(tool), context, values, at(LABEL, context), zoom};
}

// ------------------------------------------------------------------------------------- status

bool is_custom(const Suggestion& suggestion, const Values& values) {
  for (const auto& [key, suggested] : suggestion.values) {
    const auto v = find(values, key);
    if (v && *v != static_cast<double>(suggested)) return true;
  }
  return false;
}

Status status(const Suggestion& suggestion, const std::optional<Values>& given) {
  const Values values = given ? *given : as_values(suggestion);
  if (suggestion.context == FACE) {
    for (const auto& limit : FACE_LIMITS) {
      if (limit.tool != suggestion.tool) continue;
      if (find(values, limit.control).value_or(0) > limit.limit) return {"warn", limit.text};
    }
    bool soft = false;
    for (const auto& [tool, least] : FACE_MIN_SOFTNESS) {
      if (tool == suggestion.tool && find(values, "softness").value_or(100) < least) soft = true;
    }
    for (const auto& [tool, most] : FACE_MAX_HARDNESS) {
      if (tool == suggestion.tool && find(values, "hardness").value_or(0) > most) soft = true;
    }
    if (soft) return {"soft", "Soft brush recommended"};
  }
  if (!is_custom(suggestion, values)) return {"recommended", suggestion.label};
  if (suggestion.context == FACE) return {"natural", "Natural setting"};
  return {"custom", "Custom"};
}

bool too_small_on_screen(const Suggestion& suggestion, const std::optional<Values>& given) {
  const Values values = given ? *given : as_values(suggestion);
  if (!suggestion.zoom || *suggestion.zoom == 0) return false;
  return find(values, "size").value_or(0) * *suggestion.zoom < MIN_ON_SCREEN;
}

std::pair<int, int> size_range(cv::Size image_size) {
  const double shorter = std::max(1, std::min(image_size.width, image_size.height));
  const double high =
      std::max<double>(MIN_SIZE, numeric::round_half_even(shorter * MAX_SIZE_OF_SIDE));
  return {MIN_SIZE, static_cast<int>(high)};
}

int clamp(std::string_view key, double value, cv::Size image_size) {
  const auto [low, high] = key == "size" ? size_range(image_size) : at(RANGES, key);
  const double v = numeric::round_half_even(value);
  return static_cast<int>(std::min<double>(high, std::max<double>(low, v)));
}

int on_screen(double size, double zoom) {
  return static_cast<int>(std::max(1.0, numeric::round_half_even(size * zoom)));
}

}  // namespace core::suggest
