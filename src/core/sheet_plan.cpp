#include "core/sheet_plan.h"

#include <algorithm>
#include <stdexcept>

#include "core/errors.h"

namespace core::sheet_plan {

int SheetPlan::sheets_for(int copies) const {
  if (!fits() || copies <= 0) return 0;
  const int n = per_sheet();
  return (copies + n - 1) / n;
}

namespace detail {

SizeMm turned(SizeMm paper_mm, std::string_view orientation) {
  const double s = std::min(paper_mm.w, paper_mm.h), l = std::max(paper_mm.w, paper_mm.h);
  if (orientation == "Landscape") return {l, s};
  return {s, l};
}

SheetPlan one(SizeMm photo_mm, SizeMm paper_mm, int cols, int rows, double gap_mm, double margin_mm,
              bool fill, std::string_view align) {
  SheetPlan out;
  out.paper_mm = paper_mm;
  double w = photo_mm.w, h = photo_mm.h;
  bool rotated = false;
  double across = gap_mm, down = gap_mm;
  if (fill) {
    try {
      const layout::GridPlan g = layout::plan(photo_mm, paper_mm, margin_mm, gap_mm, cols);
      cols = g.cols;
      rows = g.rows;
      w = g.w_mm;
      h = g.h_mm;
      rotated = g.rotated;
    } catch (const errors::ValueError&) {
      return out;  // not even one copy: the empty plan with 0 x 0
    }
    // The printed sheet lays a filled grid with the across gap that plan() counted with, down as
    // well as across; the preview uses the same gap so that it never shows "does not fit" for a
    // sheet that prints.
    across = down = layout::gap_for(w, paper_mm.w - 2.0 * margin_mm, gap_mm);
  }
  out.cols = cols;
  out.rows = rows;
  if (cols < 1 || rows < 1) return out;
  const double block_w = cols * w + (cols - 1) * across;
  const double block_h = rows * h + (rows - 1) * down;
  if (block_w > paper_mm.w - 2.0 * margin_mm + layout::FIT_TOLERANCE_MM) return out;
  if (block_h > paper_mm.h - 2.0 * margin_mm + layout::FIT_TOLERANCE_MM) return out;
  const layout::PointMm at = layout::position(block_w, block_h, paper_mm, margin_mm, align);
  out.cells.reserve(static_cast<size_t>(cols) * static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      out.cells.push_back({at.x + c * (w + across), at.y + r * (h + down), w, h});
    }
  }
  out.rotated = rotated;
  return out;
}

}  // namespace detail

SheetPlan plan_sheet(SizeMm photo_mm, SizeMm paper_mm, int cols, int rows, double gap_mm,
                     double margin_mm, std::string_view orientation, bool fill,
                     std::string_view align) {
  if (orientation != "Auto") {
    return detail::one(photo_mm, detail::turned(paper_mm, orientation), cols, rows, gap_mm,
                       margin_mm, fill, align);
  }
  SheetPlan upright = detail::one(photo_mm, detail::turned(paper_mm, "Portrait"), cols, rows,
                                  gap_mm, margin_mm, fill, align);
  SheetPlan lying = detail::one(photo_mm, detail::turned(paper_mm, "Landscape"), cols, rows, gap_mm,
                                margin_mm, fill, align);
  if (lying.per_sheet() > upright.per_sheet()) return lying;
  return upright;
}

}  // namespace core::sheet_plan
