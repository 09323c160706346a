// The editor's click tools and its own colour brush, on plain pictures (no widget toolkit): the
// connected region around a clicked point, the wand that writes it into a mask, the bucket that
// fills it with one colour, and the fallback colour routine of heal, clone and paint.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace ui::mask_edit {

// The connected patch around `seed` (4-connected, every channel within `tolerance` of the clicked
// pixel) as a CV_32F weight 0..1 the picture's size, its edge softened by a Gaussian of sigma
// `feather` when that is above 0; none when the seed lies outside the picture.
std::optional<cv::Mat> _flood(const cv::Mat& rgb, cv::Point2d seed, int tolerance, double feather);

// Takes the flood region out of `alpha` (toward 0) or back (toward `source`), in place; true when
// a region was found, even when no value changed.
bool wand(cv::Mat& alpha, const cv::Mat& source, const cv::Mat& rgb, cv::Point2d seed,
          int tolerance = 30, bool erase = true, double feather = 1.0);

// Covers the flood region of `rgb` (8-bit RGB, in place) in `colour`; true when a region was found.
bool bucket(cv::Mat& rgb, cv::Point2d seed, const std::array<int, 3>& colour, int tolerance = 30,
            double feather = 1.0);

// One segment of a colour stroke through the feathered footprint, in place: "paint" lays
// `colour`, "clone" copies from `offset` away (skipped whole when its source leaves the picture),
// anything else heals with the median of the patch.
void retouch(cv::Mat& rgb, cv::Point2d p0, cv::Point2d p1, double radius, const std::string& mode,
             std::optional<cv::Point2d> offset = std::nullopt, double softness = 0.45,
             std::optional<std::array<int, 3>> colour = std::nullopt);

}  // namespace ui::mask_edit
