// The sheet in the page preview: the block of photos drawn at the zoom's resolution, moved by
// dragging and nudging within the margins, and the grid and inked rectangle that printing asks for.
#include <QCheckBox>
#include <QGraphicsPixmapItem>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/background.h"
#include "core/errors.h"
#include "core/layout.h"
#include "core/log.h"
#include "ui/main_window.h"
#include "ui/preview.h"

namespace ui::main_window {

namespace {

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

double px_to_mm(double px) { return px / core::config::DPI * 25.4; }

core::layout::SizeMm size_mm(const QVariant& v) {
  const auto [w, h] = v.value<MmSize>();
  return {w, h};
}

// The layout inputs the settling and the grid read from the last layout.
struct Laid {
  core::layout::SizeMm photo_mm, paper_mm;
  double margin_mm = 0, gap_mm = 0;
  int max_cols = 1;
  std::string align;
  std::optional<int> copies;
};

Laid laid_of(const QVariantMap& m) {
  Laid l;
  l.photo_mm = size_mm(m["photo_mm"]);
  l.paper_mm = size_mm(m["paper_mm"]);
  l.margin_mm = m["margin_mm"].toDouble();
  l.gap_mm = m["gap_mm"].toDouble();
  l.max_cols = m["max_cols"].toInt();
  l.align = m["align"].toString().toStdString();
  if (m["copies"].isValid()) l.copies = m["copies"].toInt();
  return l;
}

}  // namespace

// ---- Drawing the block -----------------------------------------------------------------------

RenderedBlock Main::_render_block(int dpi) {
  const QVariantMap& args = *_sheet_args;
  auto options = args["options"].value<core::layout::SheetOptions>();
  options.offset_mm = {offset_mm[0], offset_mm[1]};  // where the operator has put it
  options.dpi = dpi;
  const auto photo_mm = size_mm(args["photo_mm"]);
  const auto paper_mm = size_mm(args["paper_mm"]);
  RenderedBlock out;
  if (_sheet_mixed) {
    const auto drawn = core::layout::mixed_block(
        args["cells"].value<std::vector<core::layout::SheetEntry>>(), photo_mm, paper_mm, options);
    out = {drawn.image, drawn.at.x, drawn.at.y, drawn.placed};
  } else {
    const auto drawn =
        core::layout::block(args["photo"].value<cv::Mat>(), photo_mm, paper_mm, options);
    out = {drawn.image, drawn.at.x, drawn.at.y, 0};
  }
  _block_dpi = dpi;
  return out;
}

int Main::source_dpi_limit() const {
  const MmSize photo = _mm(size_box, core::config::PHOTO_SIZES);
  if (!_photo || !_photo->image || photo.first == 0) return core::config::DPI;
  return static_cast<int>(_photo->image->width() / photo.first * 25.4);
}

int Main::_zoom_dpi() {
  const QPixmap page = preview->item->pixmap();
  const double scale = !page.isNull() && page.width() > 0 ? preview->transform().m11() : 1.0;
  const double free = static_cast<double>(core::background::available_ram()) * 0.25;
  return zoom_dpi_for(scale, source_dpi_limit(), free, _paper_mm);
}

void Main::_zoom_changed(int percent) {
  _zoom = percent;
  _update_status();
  if (original && !_live) _sharpen_timer->start();
}

void Main::_sharpen() {
  if (!_sheet_args || _live) return;
  try {
    const int dpi = _zoom_dpi();
    if (_block_dpi == dpi) return;
    const RenderedBlock block = _render_block(dpi);
    preview->set_block(ui::preview::pil2pix_rgba(block.image), core::config::mm2px(block.x_mm),
                       core::config::mm2px(block.y_mm),
                       static_cast<double>(core::config::DPI) / dpi);
    set_status(QString("Sheet redrawn at %1 dpi for this zoom").arg(dpi));
  } catch (...) {
    // A timer has nobody above it to hand a failure to; the block on screen stays as it was.
    const std::exception_ptr failure = std::current_exception();
    logger().exception(core::log::stage("zoom"), "the sheet could not be redrawn for this zoom");
    set_status(QString::fromStdString(core::errors::explain(failure).message).simplified());
  }
}

// ---- Moving the block ------------------------------------------------------------------------

std::pair<double, double> Main::_settle_offset() {
  if (!_laid) return {offset_mm[0], offset_mm[1]};
  const Laid l = laid_of(*_laid);
  const auto [w, h] = _block_mm;
  const auto base = core::layout::position(w, h, l.paper_mm, l.margin_mm, l.align);
  const auto at =
      core::layout::position(w, h, l.paper_mm, l.margin_mm, l.align, {offset_mm[0], offset_mm[1]});
  offset_mm = {at.x - base.x, at.y - base.y};
  return {at.x, at.y};
}

void Main::_drag_photos(double x_px, double y_px) {
  if (fill->isChecked() || !_sheet_args || !_laid) return;
  const Laid l = laid_of(*_laid);
  const auto base =
      core::layout::position(_block_mm.first, _block_mm.second, l.paper_mm, l.margin_mm, l.align);
  offset_mm = {px_to_mm(x_px) - base.x, px_to_mm(y_px) - base.y};
  const auto [x, y] = _settle_offset();
  // Dropped into the margins, the block jumps back to the nearest place inside them.
  preview->block->setPos(core::config::mm2px(x), core::config::mm2px(y));
}

void Main::_drag_done() {
  sheet = cv::Mat();
  _update_status();
  _push_state();
}

void Main::_nudge(double dx_mm, double dy_mm) {
  if (fill->isChecked() || !original || !_sheet_args) return;
  // Add first, then settle: a stored offset beyond the room (after a layout change) absorbs the
  // first press the other way.
  offset_mm[0] += dx_mm;
  offset_mm[1] += dy_mm;
  _settle_offset();
  redraw_soon();
}

void Main::_reset_offset() { offset_mm = {0.0, 0.0}; }

// ---- What printing asks ----------------------------------------------------------------------

GridNow Main::_grid_now() {
  if (!_sheet_args || !_laid) return {};
  const Laid l = laid_of(*_laid);
  int placed = 0;
  if (_sheet_mixed) {
    // Cells of sizes of their own are shelf-packed: rows of different heights, no regular grid
    // for cut lines to follow.
    const auto cells = (*_sheet_args)["cells"].value<std::vector<core::layout::SheetEntry>>();
    for (const auto& cell : cells)
      if (cell.size_mm && !(*cell.size_mm == l.photo_mm)) return {};
    placed = static_cast<int>(cells.size());  // one cell per printed copy
  }
  const auto plan = core::layout::plan(l.photo_mm, l.paper_mm, l.margin_mm, l.gap_mm, l.max_cols);
  int cols = plan.cols;
  int rows = plan.rows;
  if (!_sheet_mixed) placed = l.copies ? *l.copies : cols * rows;
  placed = std::max(1, std::min(placed, cols * rows));
  rows = std::min(rows, (placed + cols - 1) / cols);
  cols = std::min(cols, placed);
  // The gap the block was drawn with: narrowed across when two photos only just fit, and used
  // that way down the sheet too.
  const double gap = core::layout::gap_for(plan.w_mm, l.paper_mm.w - 2.0 * l.margin_mm, l.gap_mm);
  const double width = cols * plan.w_mm + (cols - 1) * gap;
  const double height = rows * plan.h_mm + (rows - 1) * gap;
  const auto at = core::layout::position(width, height, l.paper_mm, l.margin_mm, l.align,
                                         {offset_mm[0], offset_mm[1]});
  return {at.x, at.y, cols, rows, plan.w_mm, plan.h_mm, gap};
}

RectMm Main::block_rect_mm(const QString& guides) {
  const GridNow grid = _grid_now();
  if (grid.none()) {
    if (!_sheet_args || !_laid || !_sheet_mixed) return {};
    // A shelf-packed sheet: the block as drawn. It has no grid, so no ticks are printed beside it.
    const Laid l = laid_of(*_laid);
    const auto [w, h] = _block_mm;
    const auto at = core::layout::position(w, h, l.paper_mm, l.margin_mm, l.align,
                                           {offset_mm[0], offset_mm[1]});
    return {at.x, at.y, w, h};
  }
  const RectMm rect{grid.x_mm, grid.y_mm,
                    grid.cols * grid.cell_w_mm + (grid.cols - 1) * grid.gap_mm,
                    grid.rows * grid.cell_h_mm + (grid.rows - 1) * grid.gap_mm};
  if (guides.toStdString() != print_dialog::TICKS) return rect;
  const double m = core::layout::MARK_MM;  // the ticks are printed in the margin beside the block
  return {rect.x - m, rect.y - m, rect.w + 2 * m, rect.h + 2 * m};
}

}  // namespace ui::main_window
