#pragma once

// Print sheets: how many copies of a photo fit on a paper size, drawing and placing the block of
// copies, sheets of mixed photos, cut guides, caption bands, sheet labels and the printer test
// page. Lengths are millimetres in double precision until something is drawn; drawing converts
// each size and each position on its own with mm2px at the call's resolution.

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config.h"

namespace core::layout {

// A (width, height) pair in millimetres.
struct SizeMm {
  double w = 0.0;
  double h = 0.0;
  bool operator==(const SizeMm&) const = default;
};

// A point on the paper in millimetres from its top-left corner.
struct PointMm {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const PointMm&) const = default;
};

// An RGB colour, 0-255 each.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// ---- Grid planning ---------------------------------------------------------------------------

// The narrowest gap gap_for may leave between two photos across a row.
inline constexpr double MIN_GAP_MM = 1.0;

// Slack allowed when a row, a column or a block is measured against the room it must fit in, so
// that a grid that fits exactly is not lost to the rounding of the millimetre sums.
inline constexpr double FIT_TOLERANCE_MM = 1e-6;

// The grid of copies of one photo size on one paper size.
struct GridPlan {
  int cols = 0;          // photos per row, 1..max_cols
  int rows = 0;          // rows on the sheet, at least 1
  double w_mm = 0.0;     // width of one photo as it lies on the paper
  double h_mm = 0.0;     // height of one photo as it lies on the paper
  bool rotated = false;  // the photo is turned a quarter turn to fit
  bool operator==(const GridPlan&) const = default;
};

// Margins of a full, centred grid.
struct Margins {
  double side = 0.0;
  double top = 0.0;
  bool operator==(const Margins&) const = default;
};

// The gap between photos across a row of room_mm: narrowed so that two photos of w_mm still fit
// when the configured gap is too wide for two but MIN_GAP_MM is not; otherwise gap_mm.
double gap_for(double w_mm, double room_mm, double gap_mm = config::GAP_MM);

// The grid of copies: upright first, turned only when upright holds nothing. Throws
// errors::ValueError with "Photo does not fit on this paper" (plus advice on the margins when
// the photo fits the bare paper) when neither way holds one copy.
GridPlan plan(SizeMm photo_mm, SizeMm paper_mm, double margin_mm = config::MARGIN_MM,
              double gap_mm = config::GAP_MM, int max_cols = config::MAX_COLS);

// The side and top margins of the full grid of plan() centred on the paper. Throws as plan().
Margins margins(SizeMm photo_mm, SizeMm paper_mm, double margin_mm = config::MARGIN_MM,
                double gap_mm = config::GAP_MM, int max_cols = config::MAX_COLS);

// cols x rows of plan(). Throws as plan().
int capacity(SizeMm photo_mm, SizeMm paper_mm, double margin_mm = config::MARGIN_MM,
             double gap_mm = config::GAP_MM, int max_cols = config::MAX_COLS);

// ---- Placing photos on a sheet ---------------------------------------------------------------

// One alignment: the fractions of the free room put left of (fx) and above (fy) a block.
struct Alignment {
  std::string_view name;
  double fx = 0.5;
  double fy = 0.5;
};

// The nine alignments, in the order the window offers them.
inline constexpr std::array<Alignment, 9> ALIGNMENTS{{
    {"Centre", 0.5, 0.5},
    {"Top left", 0.0, 0.0},
    {"Top", 0.5, 0.0},
    {"Top right", 1.0, 0.0},
    {"Left", 0.0, 0.5},
    {"Right", 1.0, 0.5},
    {"Bottom left", 0.0, 1.0},
    {"Bottom", 0.5, 1.0},
    {"Bottom right", 1.0, 1.0},
}};

// Top-left corner of a block_w x block_h mm block on the paper: aligned in the free room between
// the margins, nudged by offset_mm and clamped so that it never starts inside the margin. An
// unknown alignment name places the block as "Centre".
PointMm position(double block_w, double block_h, SizeMm paper_mm,
                 double margin_mm = config::MARGIN_MM, std::string_view align = "Centre",
                 PointMm offset_mm = {});

// A finished photo (RGB or RGBA) sized for its slot of w_mm x h_mm at dpi: turned a quarter turn
// anticlockwise first when rot, resized (Lanczos at DPI and above, bilinear below) and framed
// inside by a border of border_mm when that is not zero.
cv::Mat one(const cv::Mat& photo, double w_mm, double h_mm, bool rot = false,
            double border_mm = 0.0, Rgb border_color = {}, int dpi = config::DPI);

// A block image with its top-left corner on the paper.
struct Block {
  cv::Mat image;   // RGBA, transparent white where no photo lies
  PointMm at;      // top-left corner on the paper, mm
  int placed = 0;  // photos in the block
};

// The layout choices shared by block(), layout(), mixed_block() and mixed_sheet().
struct SheetOptions {
  std::optional<int> copies;  // none fills the sheet (block() and layout() only)
  double border_mm = 0.0;
  Rgb border_color{0, 0, 0};
  double margin_mm = config::MARGIN_MM;
  double gap_mm = config::GAP_MM;
  int max_cols = config::MAX_COLS;
  std::string align = "Centre";
  PointMm offset_mm{};
  int dpi = config::DPI;
};

namespace detail {
// Tiles cells left to right and top to bottom, cols to a row, into one transparent block and
// places it with position(). Needs at least one cell and cols >= 1.
Block grid(const std::vector<cv::Mat>& cells, int cols, double w_mm, double h_mm, SizeMm paper_mm,
           double margin_mm, double gap_mm, std::string_view align, PointMm offset_mm, int dpi);
}  // namespace detail

// The block of copies of one photo (opts.copies clamped to 1..what fits) and its place. Throws
// the not-fit error of plan().
Block block(const cv::Mat& photo, SizeMm photo_mm, SizeMm paper_mm, const SheetOptions& opts = {});

// The whole sheet: white RGB paper at opts.dpi with block() pasted through its alpha. Throws as
// block().
cv::Mat layout(const cv::Mat& photo, SizeMm photo_mm, SizeMm paper_mm,
               const SheetOptions& opts = {});

// ---- Mixed sheets ----------------------------------------------------------------------------

// Largest ratio of photo areas allowed within one shelf of a mixed sheet.
inline constexpr double BIG_RATIO = 2.0;

// One printed copy on a mixed sheet: a photo, with a size of its own or none for the sheet's
// photo size.
struct SheetEntry {
  cv::Mat photo;
  std::optional<SizeMm> size_mm;
};

// A photo with its size on the paper.
struct SizedEntry {
  cv::Mat photo;
  SizeMm size_mm;
};

namespace detail {
// The entry with its own size, or base for a plain one.
SizedEntry with_size(const SheetEntry& entry, SizeMm base);

// The shelf packer: photos upright at their own sizes, left to right in rows. Throws
// errors::ValueError "Nothing to place on the sheet" when no photo fits the room.
Block shelves(const std::vector<SizedEntry>& sized, SizeMm paper_mm, const SheetOptions& opts);
}  // namespace detail

// Lays out one printed copy per entry: the grid of plan() when all share photo_mm, the shelf
// packer otherwise. What does not fit is left off and only the count shows it. Throws
// errors::ValueError "Nothing to place on the sheet" or the not-fit error of plan().
Block mixed_block(const std::vector<SheetEntry>& photos, SizeMm photo_mm, SizeMm paper_mm,
                  const SheetOptions& opts = {});

// The whole page of mixed_block(): white RGB paper with the block pasted at its place.
cv::Mat mixed_sheet(const std::vector<SheetEntry>& photos, SizeMm photo_mm, SizeMm paper_mm,
                    const SheetOptions& opts = {});

// ---- Cut guides ------------------------------------------------------------------------------

// Length of a cut mark (tick), mm; a block's marks reach no further than this beyond it.
inline constexpr double MARK_MM = 4.0;
// Width of every guide line in mm, before the one-pixel floor.
inline constexpr double MARK_WIDTH_MM = 0.2;

namespace detail {
// Every cut edge along one axis: near and far edge of each of count cells, in order.
std::vector<double> edges(double start_mm, int count, double size_mm, double gap_mm);
// The guide line width in whole pixels at dpi: mm2px(MARK_WIDTH_MM) but at least 1.
int guide_width(int dpi);
}  // namespace detail

// Grey lines from paper edge to paper edge along every photo edge of a regular grid, drawn into
// sheet (RGB at dpi); returns sheet itself.
cv::Mat& cut_lines(cv::Mat& sheet, PointMm at_mm, int cols, int rows, double w_mm, double h_mm,
                   double gap_mm = config::GAP_MM, int dpi = config::DPI,
                   Rgb colour = {160, 160, 160});

// Short ticks in the margins around the block, lined up with every photo edge, drawn into sheet;
// returns sheet itself.
cv::Mat& cut_marks(cv::Mat& sheet, PointMm at_mm, int cols, int rows, double w_mm, double h_mm,
                   double gap_mm = config::GAP_MM, int dpi = config::DPI, Rgb colour = {0, 0, 0});

// ---- Captions and labels ---------------------------------------------------------------------

// A white strip of max(1, width) x max(1, height) pixels with the non-empty lines centred on it in
// black, as large as the strip allows.
cv::Mat caption_band(int width, int height, const std::vector<std::string>& lines,
                     Rgb background = {255, 255, 255}, Rgb ink = {0, 0, 0});

// One line of small grey text margin_mm in from the sheet's left edge and above its bottom edge,
// drawn into sheet (RGB at dpi); returns sheet itself.
cv::Mat& label_sheet(cv::Mat& sheet, const std::string& text, SizeMm paper_mm,
                     int dpi = config::DPI, double margin_mm = 2.0, Rgb colour = {110, 110, 110});

// ---- Printer test page -----------------------------------------------------------------------

// A calibration page of the paper at dpi: a ruler across and one down (100 mm, or the longest
// whole 10 mm that fits inside the margins on a small paper, labelled with its real length), a
// target the size of one photo, crosses at the margin corners and a footer line.
cv::Mat test_page(SizeMm paper_mm, SizeMm photo_mm, int dpi = config::DPI,
                  double margin_mm = config::MARGIN_MM);

namespace detail {
// A number in the general form: at most six significant digits, no trailing zeros.
std::string general(double v);
// The length of a test-page bar that fits in avail_mm: 100 mm, else the longest multiple of 10.
int bar_length_mm(double avail_mm);
}  // namespace detail

}  // namespace core::layout
