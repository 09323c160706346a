#pragma once

// Starting values of every retouch tool for the photo in hand (brush size and strengths from the
// photo's size, the face box and where the operator works), and the one line under the options
// bar that says how the operator's values compare with them. Arithmetic on constant tables only.

#include <array>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::suggest {

// An ordered table: entries keep the order they are listed in.
template <class V>
using Ordered = std::vector<std::pair<std::string, V>>;

// The entry of `key` (std::out_of_range when the table has none).
template <class V>
const V& at(const Ordered<V>& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  throw std::out_of_range("'" + std::string(key) + "'");
}

// Contexts: on or near the face, away from a known face, a small image, an ordinary photo.
inline const std::string FACE = "face";
inline const std::string BACKGROUND = "background";
inline const std::string SMALL = "small";
inline const std::string PHOTO = "photo";

// A photo whose shorter side is under this is "small".
inline constexpr int SMALL_SIDE = 1200;
// The face box is widened by this share of its width and height on each side.
inline constexpr double FACE_MARGIN = 0.25;
// Base size on a face: this share of the face box's width.
inline constexpr double SIZE_OF_FACE = 0.035;
// Base size elsewhere: this share of the photo's shorter side.
extern const Ordered<double> SIZE_OF_SIDE;
// Smallest brush size, and the largest as a share of the shorter side.
inline constexpr int MIN_SIZE = 2;
inline constexpr double MAX_SIZE_OF_SIDE = 0.25;

// The tools, in the order of every per-tool table, and their size factors.
extern const Ordered<double> SIZE_SCALE;
extern const std::vector<std::string> TOOLS;
// Controls on the options bar, per tool.
extern const Ordered<std::vector<std::string>> MAIN;
// The brush-shape controls and their starting values.
extern const std::vector<std::string> SHAPE;
extern const Ordered<int> SHAPE_DEFAULTS;
// The controls behind Advanced (the tool's own, then SHAPE), and every control a tool works with.
extern const Ordered<std::vector<std::string>> ADVANCED;
extern const Ordered<std::vector<std::string>> WORKING;
// Slider ends (low, high) of every control but "size", and the units shown after a value.
extern const Ordered<std::pair<int, int>> RANGES;
extern const Ordered<std::string> UNITS;
// Starting strengths per tool and context (a tool without a row uses its "photo" row).
extern const Ordered<Ordered<Ordered<int>>> BASE;
// The line that names a suggestion, by context.
extern const Ordered<std::string> LABEL;

// The starting values of one tool on one photo.
struct Suggestion {
  std::string tool{};
  std::string context{};
  Ordered<int> values{};  // by control key, in the order size, shape controls, the tool's own
  std::string label{};
  std::optional<double> zoom{};  // screen pixels per image pixel when it was made

  // MAIN and ADVANCED of the tool (std::out_of_range for an unknown tool).
  const std::vector<std::string>& main() const { return at(MAIN, tool); }
  const std::vector<std::string>& advanced() const { return at(ADVANCED, tool); }
  bool operator==(const Suggestion&) const = default;
};

// A face box (x, y, width, height) in image pixels.
using Face = std::array<double, 4>;

// "face", "background", "small" or "photo" for a photo, a face box and the operator's point.
std::string context_for(cv::Size image_size, const std::optional<Face>& face = std::nullopt,
                        const std::optional<cv::Point2d>& point = std::nullopt);

namespace detail {
// True when the point lies on the face box widened by FACE_MARGIN (bounds inclusive).
bool on_face(const Face& face, cv::Point2d point);
// A rounded size held within 2 .. a quarter of the shorter side (at least 2).
int clamp_size(double size, double shorter);
}  // namespace detail

// The suggestion for `tool`. Throws core::errors::ValueError ("unknown tool 'x'") for a name
// outside TOOLS.
Suggestion suggest(std::string_view tool, cv::Size image_size,
                   const std::optional<Face>& face = std::nullopt,
                   const std::optional<cv::Point2d>& point = std::nullopt,
                   std::optional<double> zoom = std::nullopt);

// The slider values of the options bar, by control key.
using Values = std::map<std::string, double, std::less<>>;

// The line under the options bar.
struct Status {
  std::string kind;  // "recommended", "natural", "soft", "warn" or "custom"
  std::string text;
  bool operator==(const Status&) const = default;
};

// One face limit: at most `limit` for `control`, else `text`.
struct FaceLimit {
  std::string tool;
  std::string control;
  double limit = 0;
  std::string text;
};
extern const std::vector<FaceLimit> FACE_LIMITS;
// Least softness and most hardness allowed on a face.
extern const Ordered<double> FACE_MIN_SOFTNESS;
extern const Ordered<double> FACE_MAX_HARDNESS;
// A brush under this many screen pixels across is too small to aim.
inline constexpr double MIN_ON_SCREEN = 6;

// The status line for the operator's values (the suggestion's own when none).
Status status(const Suggestion& suggestion, const std::optional<Values>& values = std::nullopt);
// True when a control of the suggestion has another value in `values` (absent keys unchanged).
bool is_custom(const Suggestion& suggestion, const Values& values);
// True when size x zoom is under MIN_ON_SCREEN (false without a zoom or at zoom 0).
bool too_small_on_screen(const Suggestion& suggestion,
                         const std::optional<Values>& values = std::nullopt);
// The size slider's ends for a photo.
std::pair<int, int> size_range(cv::Size image_size);
// `value` rounded and held in the range of `key` (std::out_of_range for an unknown key).
int clamp(std::string_view key, double value, cv::Size image_size);
// The brush circle's diameter on screen, at least 1.
int on_screen(double size, double zoom);

}  // namespace core::suggest
