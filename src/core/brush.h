#pragma once

// Brush strokes that keep Opacity and Flow apart (Clone, Paint, Erase, Restore): a stroke keeps the
// buffer as it was at mouse-down and how far it has covered each pixel, so passes within one stroke
// never stack past Opacity. Also the sources those strokes paint toward, and pen pressure.

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "core/layers.h"
#include "core/retouch.h"

namespace core::brush {

using Box = retouch::Box;
using Point = retouch::Point;

// What a stroke paints toward inside a box: values 0..255 as CV_32FC3 (RGB buffer) or CV_32FC1
// (mask) of the box's size, or none to refuse the segment.
using Source = std::function<std::optional<cv::Mat>(const Box&)>;

// One stroke of one buffer, from mouse-down to release.
class Stroke {
 public:
  // `base` is the buffer at mouse-down, 8-bit "RGB" or "L" (std::invalid_argument otherwise); the
  // stroke keeps its own copy. Opacity, flow and softness are 0-100 (clamped). `shape` stamps
  // dabs unless it is smooth.
  explicit Stroke(const cv::Mat& base, double opacity = 100, double flow = 100,
                  double softness = 45, std::optional<retouch::BrushShape> shape = std::nullopt);

  // Lays the segment p0 -> p1 into `target` (the live buffer: base's size and mode, never base
  // itself, else std::invalid_argument). The box rewritten, or none when nothing was painted (then
  // neither target nor coverage changed).
  std::optional<Box> paint(cv::Mat& target, Point p0, Point p1, double radius,
                           const Source& source);

  cv::Mat base;     // the buffer at mouse-down; read only
  double opacity;   // 0..1
  double flow;      // 0..1
  double softness;  // 0..100
  std::optional<retouch::BrushShape> shape;
  layers::Tiles coverage;  // "F", 0..1 per pixel, never decreasing
};

// The stroke's start-of-stroke picture `base` shifted by `offset` (rounded half to even); none
// for a box whose shifted copy leaves the picture.
Source clone_source(const cv::Mat& base, Point offset);

// One flat colour (the first three of `colour`, at least three numbers, else
// std::invalid_argument) everywhere.
Source colour_source(const std::vector<double>& colour);

// Erase: toward 0. Restore: toward `original` (the model's own mask, "L" of the buffer's size),
// or toward 0 without one.
Source mask_source(bool erase, std::optional<cv::Mat> original = std::nullopt);

// The radius of one segment under a pen: radius x (1 - k + k x pressure), k = influence / 100,
// both clamped.
double pressure_radius(double radius, double pressure, double influence);

}  // namespace core::brush
