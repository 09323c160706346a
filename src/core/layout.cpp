#include "core/layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "core/border.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/numeric.h"
#include "core/text.h"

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

int _px(double mm, int dpi) { return config::mm2px(mm, dpi); }

cv::Scalar _rgb(Rgb c) { return cv::Scalar(c.r, c.g, c.b); }

// Pastes a cell into an RGBA block: an RGBA cell through its own alpha, any other opaque.
void _paste_cell(cv::Mat& block_img, const cv::Mat& cell, cv::Point at) {
  if (cell.channels() == 4) {
    image::paste(block_img, cell, at, cell);
  } else {
    image::paste(block_img, image::to_rgba(cell), at);
  }
}

// Lays an RGBA block on a white RGB page through the block's alpha.
cv::Mat _on_paper(const Block& b, SizeMm paper_mm, int dpi) {
  cv::Mat sheet = image::new_image("RGB", cv::Size(_px(paper_mm.w, dpi), _px(paper_mm.h, dpi)),
                                   cv::Scalar(255, 255, 255));
  // Pasting through the block's alpha onto white paper is laying the block on white: one pass
  // over the block instead of splitting off its colours and its alpha first.
  image::paste(sheet, image::flatten(b.image, cv::Scalar(255, 255, 255)),
               cv::Point(_px(b.at.x, dpi), _px(b.at.y, dpi)));
  return sheet;
}

// A font from the first of names that opens at size_px; the built-in font when none does. Only
// a missing or unreadable file is passed over; a file that is no font is the caller's failure.
text::Font _font(std::initializer_list<const char*> names, int size_px) {
  for (const char* name : names) {
    try {
      return text::load_font(name, size_px);
    } catch (const text::FontNotFound&) {
    }
  }
  return text::default_font();
}

// The size of a block of n cells, cols to a row, and where each cell starts in it.
struct _Tiling {
  double block_w = 0.0;
  double block_h = 0.0;
  cv::Size size_px;
};

_Tiling _tiling(int n, int cols, double w_mm, double h_mm, double gap_mm, int dpi) {
  const int used_cols = std::min(n, cols);
  const int used_rows = (n + cols - 1) / cols;
  _Tiling t;
  t.block_w = used_cols * w_mm + (used_cols - 1) * gap_mm;
  t.block_h = used_rows * h_mm + (used_rows - 1) * gap_mm;
  t.size_px = cv::Size(_px(t.block_w, dpi), _px(t.block_h, dpi));
  return t;
}

// Each position from its own millimetre value, so rounding never adds up along a row.
cv::Point _cell_at(int i, int cols, double w_mm, double h_mm, double gap_mm, int dpi) {
  const int r = i / cols, c = i % cols;
  return {_px(c * (w_mm + gap_mm), dpi), _px(r * (h_mm + gap_mm), dpi)};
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

cv::Mat one(const cv::Mat& photo, double w_mm, double h_mm, bool rot, double border_mm,
            Rgb border_color, int dpi) {
  cv::Mat img = rot ? image::transpose(photo, image::Transpose::rotate_90) : photo;
  const image::Filter filter =
      dpi >= config::DPI ? image::Filter::lanczos : image::Filter::bilinear;
  cv::Mat cell = image::resize(img, cv::Size(_px(w_mm, dpi), _px(h_mm, dpi)), filter);
  if (border_mm != 0) {
    cell = border::add_border(cell, _px(border_mm, dpi),
                              {border_color.r, border_color.g, border_color.b});
  }
  return cell;
}

namespace detail {

Block grid(const std::vector<cv::Mat>& cells, int cols, double w_mm, double h_mm, SizeMm paper_mm,
           double margin_mm, double gap_mm, std::string_view align, PointMm offset_mm, int dpi) {
  const int n = static_cast<int>(cells.size());
  const _Tiling t = _tiling(n, cols, w_mm, h_mm, gap_mm, dpi);
  Block out;
  out.image = image::new_image("RGBA", t.size_px, cv::Scalar(255, 255, 255, 0));
  // Copies of one photo share one Mat: turn it into RGBA once, not once per copy.
  const uchar* last_data = nullptr;
  cv::Mat last_rgba;
  for (int i = 0; i < n; ++i) {
    const cv::Point at = _cell_at(i, cols, w_mm, h_mm, gap_mm, dpi);
    const cv::Mat& cell = cells[static_cast<size_t>(i)];
    if (cell.channels() == 4) {
      image::paste(out.image, cell, at, cell);
    } else {
      if (cell.data != last_data) {
        last_rgba = image::to_rgba(cell);
        last_data = cell.data;
      }
      image::paste(out.image, last_rgba, at);
    }
  }
  out.at = position(t.block_w, t.block_h, paper_mm, margin_mm, align, offset_mm);
  out.placed = n;
  return out;
}

}  // namespace detail

Block block(const cv::Mat& photo, SizeMm photo_mm, SizeMm paper_mm, const SheetOptions& o) {
  const GridPlan p = plan(photo_mm, paper_mm, o.margin_mm, o.gap_mm, o.max_cols);
  const int full = p.cols * p.rows;
  const int n = o.copies ? std::max(1, std::min(*o.copies, full)) : full;
  const double across = gap_for(p.w_mm, paper_mm.w - 2.0 * o.margin_mm, o.gap_mm);
  const cv::Mat cell = one(photo, p.w_mm, p.h_mm, p.rotated, o.border_mm, o.border_color, o.dpi);
  const std::vector<cv::Mat> cells(static_cast<size_t>(n), cell);
  return detail::grid(cells, p.cols, p.w_mm, p.h_mm, paper_mm, o.margin_mm, across, o.align,
                      o.offset_mm, o.dpi);
}

cv::Mat layout(const cv::Mat& photo, SizeMm photo_mm, SizeMm paper_mm, const SheetOptions& o) {
  const GridPlan p = plan(photo_mm, paper_mm, o.margin_mm, o.gap_mm, o.max_cols);
  const int full = p.cols * p.rows;
  const int n = o.copies ? std::max(1, std::min(*o.copies, full)) : full;
  const double across = gap_for(p.w_mm, paper_mm.w - 2.0 * o.margin_mm, o.gap_mm);
  const cv::Mat cell = one(photo, p.w_mm, p.h_mm, p.rotated, o.border_mm, o.border_color, o.dpi);
  if (cell.type() != CV_8UC3) {
    const std::vector<cv::Mat> cells(static_cast<size_t>(n), cell);
    return _on_paper(detail::grid(cells, p.cols, p.w_mm, p.h_mm, paper_mm, o.margin_mm, across,
                                  o.align, o.offset_mm, o.dpi),
                     paper_mm, o.dpi);
  }
  // Opaque cells: the block would be the cells on a clear ground, so pasting it through its alpha
  // is copying each cell (as far as it lies inside the block) straight onto the paper. That skips
  // two sheet-sized images on the print path.
  const _Tiling t = _tiling(n, p.cols, p.w_mm, p.h_mm, across, o.dpi);
  const PointMm at = position(t.block_w, t.block_h, paper_mm, o.margin_mm, o.align, o.offset_mm);
  cv::Mat sheet = image::new_image("RGB", cv::Size(_px(paper_mm.w, o.dpi), _px(paper_mm.h, o.dpi)),
                                   cv::Scalar(255, 255, 255));
  const cv::Point origin(_px(at.x, o.dpi), _px(at.y, o.dpi));
  const cv::Rect inside(cv::Point(0, 0), t.size_px);
  for (int i = 0; i < n; ++i) {
    const cv::Point c = _cell_at(i, p.cols, p.w_mm, p.h_mm, across, o.dpi);
    const cv::Rect part = cv::Rect(c, cell.size()) & inside;
    if (part.empty()) continue;
    image::paste(sheet, cell(part - c), origin + part.tl());
  }
  return sheet;
}

namespace detail {

SizedEntry with_size(const SheetEntry& entry, SizeMm base) {
  return {entry.photo, entry.size_mm ? *entry.size_mm : base};
}

Block shelves(const std::vector<SizedEntry>& sized, SizeMm paper_mm, const SheetOptions& o) {
  struct Item {
    const cv::Mat* photo;
    double w, h, before;
  };
  struct Shelf {
    std::vector<Item> items;
    double height = 0.0;
  };
  const double room_w = paper_mm.w - 2.0 * o.margin_mm;
  const double room_h = paper_mm.h - 2.0 * o.margin_mm;
  std::vector<Shelf> done;
  Shelf cur;
  double row_w = 0.0, row_h = 0.0, used_h = 0.0;
  for (const SizedEntry& e : sized) {
    const double w = e.size_mm.w, h = e.size_mm.h;
    if (w > room_w || h > room_h) continue;
    double lo = w * h, hi = w * h;
    for (const Item& it : cur.items) {
      lo = std::min(lo, it.w * it.h);
      hi = std::max(hi, it.w * it.h);
    }
    const bool other = !cur.items.empty() && hi > BIG_RATIO * lo;
    const double across = gap_for(w, room_w, o.gap_mm);
    const bool wider = !cur.items.empty() && (other || (row_w + across) + w > room_w ||
                                              static_cast<int>(cur.items.size()) >= o.max_cols);
    if (wider) {
      cur.height = row_h;
      done.push_back(std::move(cur));
      cur = Shelf{};
      used_h += row_h + o.gap_mm;
      row_w = row_h = 0.0;
    }
    if (used_h + std::max(row_h, h) > room_h) break;
    const double before = cur.items.empty() ? 0.0 : across;
    row_w += before + w;
    row_h = std::max(row_h, h);
    cur.items.push_back({&e.photo, w, h, before});
  }
  if (!cur.items.empty()) {
    cur.height = row_h;
    done.push_back(std::move(cur));
  }
  if (done.empty()) throw errors::ValueError("Nothing to place on the sheet");

  double block_w = 0.0, block_h = 0.0;
  for (const Shelf& s : done) {
    double sw = 0.0;
    for (const Item& it : s.items) sw += it.w + it.before;
    block_w = std::max(block_w, sw);
    block_h += s.height;
  }
  block_h += o.gap_mm * static_cast<double>(done.size() - 1);

  Block out;
  out.image = image::new_image("RGBA", cv::Size(_px(block_w, o.dpi), _px(block_h, o.dpi)),
                               cv::Scalar(255, 255, 255, 0));
  double y = 0.0;
  for (const Shelf& s : done) {
    double x = 0.0;
    for (const Item& it : s.items) {
      x += it.before;
      const cv::Mat cell = one(*it.photo, it.w, it.h, false, o.border_mm, o.border_color, o.dpi);
      _paste_cell(out.image, cell, cv::Point(_px(x, o.dpi), _px(y, o.dpi)));
      x += it.w;
      ++out.placed;
    }
    y += s.height + o.gap_mm;
  }
  out.at = position(block_w, block_h, paper_mm, o.margin_mm, o.align, o.offset_mm);
  return out;
}

}  // namespace detail

Block mixed_block(const std::vector<SheetEntry>& photos, SizeMm photo_mm, SizeMm paper_mm,
                  const SheetOptions& o) {
  const SizeMm base{photo_mm.w, photo_mm.h};
  std::vector<SizedEntry> sized;
  sized.reserve(photos.size());
  bool mixed = false;
  for (const SheetEntry& e : photos) {
    sized.push_back(detail::with_size(e, base));
    if (!(sized.back().size_mm == base)) mixed = true;
  }
  if (mixed) return detail::shelves(sized, paper_mm, o);

  const GridPlan p = plan(photo_mm, paper_mm, o.margin_mm, o.gap_mm, o.max_cols);
  const size_t used = std::min(sized.size(), static_cast<size_t>(p.cols) * p.rows);
  if (used == 0) throw errors::ValueError("Nothing to place on the sheet");
  std::vector<cv::Mat> cells;
  cells.reserve(used);
  for (size_t i = 0; i < used; ++i) {
    cells.push_back(
        one(sized[i].photo, p.w_mm, p.h_mm, p.rotated, o.border_mm, o.border_color, o.dpi));
  }
  const double across = gap_for(p.w_mm, paper_mm.w - 2.0 * o.margin_mm, o.gap_mm);
  return detail::grid(cells, p.cols, p.w_mm, p.h_mm, paper_mm, o.margin_mm, across, o.align,
                      o.offset_mm, o.dpi);
}

cv::Mat mixed_sheet(const std::vector<SheetEntry>& photos, SizeMm photo_mm, SizeMm paper_mm,
                    const SheetOptions& o) {
  return _on_paper(mixed_block(photos, photo_mm, paper_mm, o), paper_mm, o.dpi);
}

// ---- cut guides

cv::Mat& cut_lines(cv::Mat& sheet, PointMm at_mm, int cols, int rows, double w_mm, double h_mm,
                   double gap_mm, int dpi, Rgb colour) {
  const int width = detail::guide_width(dpi);
  const cv::Scalar ink = _rgb(colour);
  const double H = sheet.rows, W = sheet.cols;
  for (double e : detail::edges(at_mm.x, cols, w_mm, gap_mm)) {
    const double x = _px(e, dpi);
    image::draw_line(sheet, {x, 0.0}, {x, H}, ink, width);
  }
  for (double e : detail::edges(at_mm.y, rows, h_mm, gap_mm)) {
    const double y = _px(e, dpi);
    image::draw_line(sheet, {0.0, y}, {W, y}, ink, width);
  }
  return sheet;
}

cv::Mat& cut_marks(cv::Mat& sheet, PointMm at_mm, int cols, int rows, double w_mm, double h_mm,
                   double gap_mm, int dpi, Rgb colour) {
  const int width = detail::guide_width(dpi);
  const cv::Scalar ink = _rgb(colour);
  auto tick = [&](double x0, double y0, double x1, double y1) {
    image::draw_line(sheet, {double(_px(x0, dpi)), double(_px(y0, dpi))},
                     {double(_px(x1, dpi)), double(_px(y1, dpi))}, ink, width);
  };
  const double x_mm = at_mm.x, y_mm = at_mm.y;
  const double bottom = y_mm + rows * h_mm + (rows - 1) * gap_mm;
  for (double e : detail::edges(x_mm, cols, w_mm, gap_mm)) {
    tick(e, std::max(0.0, y_mm - MARK_MM), e, y_mm);
    tick(e, bottom, e, bottom + MARK_MM);
  }
  const double right = x_mm + cols * w_mm + (cols - 1) * gap_mm;
  for (double e : detail::edges(y_mm, rows, h_mm, gap_mm)) {
    tick(std::max(0.0, x_mm - MARK_MM), e, x_mm, e);
    tick(right, e, right + MARK_MM, e);
  }
  return sheet;
}

// ---- captions and labels

cv::Mat caption_band(int width, int height, const std::vector<std::string>& lines, Rgb background,
                     Rgb ink) {
  std::vector<std::string_view> kept;
  for (const std::string& l : lines) {
    if (!l.empty()) kept.push_back(l);
  }
  cv::Mat band =
      image::new_image("RGB", cv::Size(std::max(1, width), std::max(1, height)), _rgb(background));
  if (kept.empty()) return band;
  const double room = static_cast<double>(height) / static_cast<double>(kept.size());
  auto fitted = [](int size) {
    return _font({"arialbd.ttf", "arial.ttf", "DejaVuSans-Bold.ttf"}, size);
  };
  int size = std::max(8, static_cast<int>(std::trunc(room * 0.72)));
  text::Font font = fitted(size);
  double widest = 0.0;
  for (std::string_view l : kept) widest = std::max(widest, text::advance(font, l));
  if (widest > width * 0.9) {
    size = std::max(8, static_cast<int>(std::trunc(((size * width) * 0.9) / widest)));
    font = fitted(size);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    text::draw_text(band, {width / 2.0, room * (static_cast<double>(i) + 0.5)}, kept[i], font,
                    _rgb(ink), "mm");
  }
  return band;
}

cv::Mat& label_sheet(cv::Mat& sheet, const std::string& text, SizeMm, int dpi, double margin_mm,
                     Rgb colour) {
  const int size = std::max(8, _px(2.6, dpi));
  const text::Font font = _font({"arial.ttf"}, size);
  const double x = _px(margin_mm, dpi);
  const double y = sheet.rows - _px(margin_mm, dpi) - size;
  text::draw_text(sheet, {x, y}, text, font, _rgb(colour), "lt");
  return sheet;
}

// ---- printer test page

cv::Mat test_page(SizeMm paper_mm, SizeMm photo_mm, int dpi, double margin_mm) {
  auto px = [dpi](double mm) { return static_cast<double>(_px(mm, dpi)); };
  const double W = paper_mm.w, H = paper_mm.h, w = photo_mm.w, h = photo_mm.h, m = margin_mm;
  cv::Mat page =
      image::new_image("RGB", cv::Size(_px(W, dpi), _px(H, dpi)), cv::Scalar(255, 255, 255));
  const int line = std::max(1, _px(0.25, dpi));
  const text::Font font = _font({"arial.ttf"}, std::max(10, _px(3.5, dpi)));
  const cv::Scalar black(0, 0, 0);
  auto seg = [&](double x0, double y0, double x1, double y1) {
    image::draw_line(page, {px(x0), px(y0)}, {px(x1), px(y1)}, black, line);
  };
  auto write = [&](double x, double y, const std::string& s) {
    text::draw_text(page, {px(x), px(y)}, s, font, black, "la");
  };
  const double base = m + 20;
  // A bar is 100 mm wherever it fits inside the margins; on a smaller paper it is the longest
  // whole 10 mm that does, and its label says so, so that a ruler laid on it never disagrees.
  const int across = detail::bar_length_mm(W - m - base);
  const int down = detail::bar_length_mm(H - m - base);
  auto ticks = [&](int length, auto&& draw_tick) {
    for (int i = 0; i <= length / 10; ++i) {
      draw_tick(base + 10.0 * i, i % 5 == 0 ? 6.0 : 3.0);
    }
  };
  if (across > 0) {
    ticks(across, [&](double a, double size) { seg(a, m + 10, a, m + 10 + size); });
    seg(base, m + 10, base + across, m + 10);
    write(base, m + 18, std::to_string(across) + " mm — measure this bar");
  }
  if (down > 0) {
    ticks(down, [&](double a, double size) { seg(m + 10, a, m + 10 + size, a); });
    seg(m + 10, base, m + 10, base + down);
    write(m + 18, base + down + 4, std::to_string(down) + " mm down");
  }
  image::draw_rectangle(page, cv::Point(_px(base, dpi), _px(m + 140, dpi)),
                        cv::Point(_px(base + w, dpi), _px(m + 140 + h, dpi)), black, line);
  write(base, m + 140 + h + 4,
        detail::general(w) + " × " + detail::general(h) + " mm — hold a photo against this");
  for (double x : {m, W - m}) {
    for (double y : {m, H - m}) {
      seg(x - 4, y, x + 4, y);
      seg(x, y - 4, x, y + 4);
    }
  }
  write(base, H - m - 20,
        detail::general(W) + " × " + detail::general(H) + " mm at " + std::to_string(dpi) +
            " dpi · corner crosses sit " + detail::general(m) + " mm in from each edge");
  return page;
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
