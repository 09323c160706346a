#pragma once

// The millimetre plan of a sheet for the print preview: which way up the paper lies, the grid,
// and one box per photo, without pixels or image data.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.h"

namespace core::sheet_plan {

using layout::SizeMm;

// The orientation names; the index is the number of the print card's orientation button.
inline constexpr std::array<std::string_view, 3> ORIENTATIONS{"Auto", "Portrait", "Landscape"};

// One photo's box on the paper, mm: top-left corner and size as placed.
struct Box {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  bool operator==(const Box&) const = default;
};

// Where each copy sits on the paper as laid. An empty plan (no cells) is an ordinary result.
struct SheetPlan {
  SizeMm paper_mm;         // the paper as it will print, width first
  std::vector<Box> cells;  // row by row from the top, left to right
  int cols = 0;
  int rows = 0;
  bool rotated = false;  // photos placed a quarter turn round (fill only)

  bool operator==(const SheetPlan&) const = default;
  // True when at least one photo is placed.
  bool fits() const { return !cells.empty(); }
  // The number of boxes.
  int per_sheet() const { return static_cast<int>(cells.size()); }
  // Sheets needed for copies photos; 0 when nothing fits or copies <= 0.
  int sheets_for(int copies) const;
};

// The plan for one photo size on one paper: the asked cols x rows, or with fill the grid that
// layout::plan counts (cols then caps the columns). "Auto" tries the paper both ways up and keeps
// the upright one on a tie; any unknown orientation lays the paper upright.
SheetPlan plan_sheet(SizeMm photo_mm, SizeMm paper_mm, int cols = 4, int rows = 2,
                     double gap_mm = 5.0, double margin_mm = 10.0,
                     std::string_view orientation = "Auto", bool fill = false,
                     std::string_view align = "Top left");

namespace detail {
// The paper as laid for an orientation: long side across for "Landscape", else short side.
SizeMm turned(SizeMm paper_mm, std::string_view orientation);
// The plan for one way up of a paper already laid.
SheetPlan one(SizeMm photo_mm, SizeMm paper_mm, int cols, int rows, double gap_mm, double margin_mm,
              bool fill, std::string_view align);
}  // namespace detail

}  // namespace core::sheet_plan
