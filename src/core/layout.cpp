#include "core/layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/errors.h"
#include "core/numeric.h"

namespace core::layout {

namespace {

// How many steps of step_mm fit in length_mm, with FIT_TOLERANCE_MM of slack so that an exactly
// full row is not dropped when 206 + 1.6 over 33 + 1.6 comes out as 5.999...
int _count(double length_mm, double step_mm) {
  if (!(step_mm > 0.0)) return 0;
  const double q = std::floor((length_mm + FIT_TOLERANCE_MM) / step_mm);
  if (q <= 0.0) return static_cast<int>(std::max(q, -1.0));
  return static_cast<int>(std::min(q, static_cast<double>(std::numeric_limits<int>::max())));
}

struct _Grid {
  int cols = 0;
  int rows = 0;
};

_Grid _grid_for(double w, double h, double usable_w, double usable_h, double gap_mm, int max_cols) {
  const double across = gap_for(w, usable_w, gap_mm);
  _Grid g;
  g.cols = std::min(_count(usable_w + across, w + across), max_cols);
  // Rows are counted with the configured gap, never with the narrowed across gap.
  g.rows = _count(usable_h + gap_mm, h + gap_mm);
  return g;
}

[[noreturn]] void _not_fit(SizeMm photo, SizeMm paper) {
  std::string msg = "Photo does not fit on this paper";
  const double p_long = std::max(photo.w, photo.h), p_short = std::min(photo.w, photo.h);
  const double s_long = std::max(paper.w, paper.h), s_short = std::min(paper.w, paper.h);
  if (p_long <= s_long && p_short <= s_short) {
    msg += " with these margins \u2014 set the margin and gap to 0 to print it edge to edge";
  }
  throw errors::ValueError(msg);
}

}  // namespace

double gap_for(double w_mm, double room_mm, double gap_mm) {
  if (2.0 * w_mm + gap_mm > room_mm && room_mm >= 2.0 * w_mm + MIN_GAP_MM) {
    return room_mm - 2.0 * w_mm;
  }
  return gap_mm;
}

GridPlan plan(SizeMm photo_mm, SizeMm paper_mm, double margin_mm, double gap_mm, int max_cols) {
  const double usable_w = paper_mm.w - 2.0 * margin_mm;
  const double usable_h = paper_mm.h - 2.0 * margin_mm;
  const _Grid up = _grid_for(photo_mm.w, photo_mm.h, usable_w, usable_h, gap_mm, max_cols);
  if (up.cols >= 1 && up.rows >= 1) return {up.cols, up.rows, photo_mm.w, photo_mm.h, false};
  const _Grid turned = _grid_for(photo_mm.h, photo_mm.w, usable_w, usable_h, gap_mm, max_cols);
  if (turned.cols >= 1 && turned.rows >= 1) {
    return {turned.cols, turned.rows, photo_mm.h, photo_mm.w, true};
  }
  _not_fit(photo_mm, paper_mm);
}

Margins margins(SizeMm photo_mm, SizeMm paper_mm, double margin_mm, double gap_mm, int max_cols) {
  const GridPlan p = plan(photo_mm, paper_mm, margin_mm, gap_mm, max_cols);
  const double across = gap_for(p.w_mm, paper_mm.w - 2.0 * margin_mm, gap_mm);
  Margins m;
  m.side = (paper_mm.w - (p.cols * p.w_mm + (p.cols - 1) * across)) / 2.0;
  m.top = (paper_mm.h - (p.rows * p.h_mm + (p.rows - 1) * across)) / 2.0;
  return m;
}

int capacity(SizeMm photo_mm, SizeMm paper_mm, double margin_mm, double gap_mm, int max_cols) {
  const GridPlan p = plan(photo_mm, paper_mm, margin_mm, gap_mm, max_cols);
  return p.cols * p.rows;
}

PointMm position(double block_w, double block_h, SizeMm paper_mm, double margin_mm,
                 std::string_view align, PointMm offset_mm) {
  double fx = 0.5, fy = 0.5;
  for (const Alignment& a : ALIGNMENTS) {
    if (a.name == align) {
      fx = a.fx;
      fy = a.fy;
      break;
    }
  }
  const double free_x = std::max(0.0, paper_mm.w - block_w - 2.0 * margin_mm);
  const double free_y = std::max(0.0, paper_mm.h - block_h - 2.0 * margin_mm);
  double x = margin_mm + free_x * fx + offset_mm.x;
  x = std::min(std::max(x, margin_mm), margin_mm + free_x);
  double y = margin_mm + free_y * fy + offset_mm.y;
  y = std::min(std::max(y, margin_mm), margin_mm + free_y);
  return {x, y};
}

namespace detail {

std::vector<double> edges(double start_mm, int count, double size_mm, double gap_mm) {
  std::vector<double> out;
  if (count <= 0) return out;
  out.reserve(2 * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double near = start_mm + i * (size_mm + gap_mm);
    out.push_back(near);
    out.push_back(near + size_mm);
  }
  return out;
}

int guide_width(int dpi) {
  return static_cast<int>(std::max<long long>(1, config::mm2px(MARK_WIDTH_MM, dpi)));
}

std::string general(double v) {
  // to_chars rather than printf: the program's locale must not turn the point into a comma.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

int bar_length_mm(double avail_mm) {
  if (avail_mm + FIT_TOLERANCE_MM >= 100.0) return 100;
  if (!(avail_mm > 0.0)) return 0;
  return 10 * static_cast<int>(std::floor((avail_mm + FIT_TOLERANCE_MM) / 10.0));
}

}  // namespace detail

}  // namespace core::layout
