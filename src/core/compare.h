#pragma once

// Before-and-after views: one picture for the screen made of an edit and the photo before it,
// always at the edit's size, so the canvas never changes shape between modes.

#include <array>
#include <opencv2/core.hpp>
#include <string_view>
#include <utility>

namespace core::compare {

// The compare modes, in order.
inline constexpr std::array<std::string_view, 4> MODES = {"edit", "original", "split", "side"};

// The label of each mode, in the order of MODES.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> NAMES = {{
    {"edit", "Before / After"},
    {"original", "Original"},
    {"split", "Split"},
    {"side", "Side by Side"},
}};

// Colour of the line between the two halves of the split view.
inline constexpr std::array<int, 3> LINE = {255, 255, 255};
// Columns kept free between the two pictures of the side-by-side view (7 for an odd width).
inline constexpr int GAP = 6;

// The view of `before` and `after` in `mode`:
//   "edit"     `after` itself;
//   "original" `before` (itself when the sizes match, else resized bicubic to after's size);
//   "split"    `before` left of column round(split * width) (halves to even), `after` right of
//              it, a 2-pixel line of LINE on that column and the next;
//   "side"     both shrunk (bilinear) to just under half the width, side by side, centred
//              vertically, on `fill` (RGB) or transparent black / black (other layouts).
// Never changes its inputs. Throws core::errors::ValueError ("unknown compare mode 'zoom'") for a
// mode outside MODES, before any other work.
cv::Mat view(const cv::Mat& before, const cv::Mat& after, std::string_view mode = "edit",
             double split = 0.5, const std::array<int, 3>& fill = {40, 40, 40});

}  // namespace core::compare
