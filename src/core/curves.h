#pragma once

// Tone curves: control points, their cleaning and one-line text form, the older three-handle
// form, and the 256-entry table that a curve puts on the lightness of a photo.

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::curves {

// A control point (input level, output level) on the 0..255 lightness scale.
using Point = std::pair<double, double>;
// A point of a cleaned curve: whole levels.
using Level = std::pair<int, int>;
// A cleaned curve: inputs strictly rising, both ends pinned at (0, 0) and (255, 255).
using Curve = std::vector<Level>;
// Entry v is the output level for input level v.
using Table = std::array<std::uint8_t, 256>;

// The identity curve.
inline const Curve FLAT = {{0, 0}, {255, 255}};
// Input levels of the shadows, midtones and highlights handles.
inline constexpr std::array<int, 3> HANDLES = {64, 128, 192};
// The furthest a handle moves its output, in levels.
inline constexpr int MAX_SHIFT = 64;

// The points of a cleaned curve as control points.
std::vector<Point> to_points(std::span<const Level> curve);

// Rounds and clamps every point to whole levels in 0..255 (halves to even; NaN reads as 0), keeps
// the last point given for each input level, pins (0, 0) and (255, 255), sorts by input.
Curve clean(std::span<const Point> pts);
Curve clean(std::span<const Level> pts);

// True when every point of the cleaned curve lies on the diagonal.
bool is_flat_points(std::span<const Point> pts);

// The text form of the cleaned points, such as "0,0;64,84;255,255".
std::string format(std::span<const Point> pts);
std::string format(std::span<const Level> pts);

// Reads a curve's text form forgivingly: unreadable pieces are skipped, and fewer than two
// readable pairs give FLAT. Never fails.
Curve parse(std::string_view text);

// The three handles as five control points with black and white pinned; outputs not rounded.
std::vector<Point> points(double shadows = 0, double midtones = 0, double highlights = 0);

// True when all three handle values are zero.
bool is_flat(double shadows = 0, double midtones = 0, double highlights = 0);

// The cleaned curve of the three handles (the older stored form of a curve, as points).
Curve from_handles(double shadows = 0, double midtones = 0, double highlights = 0);

// The table of a curve: a monotone spline through the points, clipped, never falling, rounded
// halves to even. No or one point gives the identity. Points must have distinct inputs.
Table lut(std::span<const Point> pts);
Table lut(std::span<const Level> pts);

// Puts a table on the lightness (LAB L) of an 8-bit grey, RGB or RGBA picture, always converting.
// Returns a new RGB picture, or RGBA with the same alpha when the input had alpha.
cv::Mat apply_table(const cv::Mat& img, const Table& table);

// Puts a curve on a picture; returns `img` itself when the cleaned points lie on the diagonal.
cv::Mat apply_points(const cv::Mat& img, std::span<const Point> pts);
cv::Mat apply_points(const cv::Mat& img, std::span<const Level> pts);

// The three-handle form of a curve; returns `img` itself when all three handles are zero.
cv::Mat apply(const cv::Mat& img, double shadows = 0, double midtones = 0, double highlights = 0);

// The table that takes a photo already carrying curve `already` to curve `wanted`.
Table relative_table(std::span<const Point> already, std::span<const Point> wanted);
Table relative_table(std::span<const Level> already, std::span<const Level> wanted);

namespace detail {
// The monotone (Fritsch-Carlson) spline through the points, in the order given, at levels
// 0..255, neither clipped nor rounded. Fewer than two points give the identity ramp.
std::array<double, 256> monotone(std::span<const Point> pts);
// Reads one number the way a settings file writes it: surrounding blanks, sign, digits grouped
// by single underscores, fraction, exponent, or inf/infinity/nan in any case.
bool read_number(std::string_view text, double& out);
}  // namespace detail

}  // namespace core::curves
