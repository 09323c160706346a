// Sheet composition: the rebuild cycle, the redraw timers' receivers, the photo view and the block
// of photos on the page. Most of it arrives with the rebuild cycle; the cache reset and the photo
// view's fit are needed from construction on.
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "ui/main_window.h"

namespace ui::main_window {

void Main::_invalidate() {
  _quality_key.reset();
  _mixed_key.reset();
  _before_key.reset();
  _ready.clear();
  core::pipeline::forget();
}

void Main::_nudge(double, double) {}
void Main::redraw_soon() {}
void Main::_settle() {}
void Main::_full_now() {}
void Main::_reset_offset() {}
void Main::_drag_photos(double, double) {}
void Main::_drag_done() {}
cv::Mat Main::sheet_image(int) { return {}; }
RenderedBlock Main::_render_block(int) { return {}; }
int Main::_zoom_dpi() { return core::config::DPI; }
int Main::source_dpi_limit() const { return MAX_PREVIEW_DPI; }
void Main::_zoom_changed(int percent) { _zoom = percent; }
void Main::_sharpen() {}
RectMm Main::block_rect_mm(const QString&) { return {}; }
GridNow Main::_grid_now() { return {}; }
std::pair<double, double> Main::_settle_offset() { return {0.0, 0.0}; }
void Main::_compose_sheet(int) {}
core::pipeline::PhotoJob Main::_job(MmSize) { return {}; }
ComposedPhoto Main::_composed_photo(MmSize) { return {}; }
RowWork Main::_row_work(MmSize, const QString&, const core::pipeline::ImagePtr&,
                        const std::optional<core::pipeline::Caption>&,
                        const std::optional<std::array<double, 4>>&, const SliderValues&, int) {
  return {};
}
std::vector<MixedRow> Main::_mixed_rows_wanted(MmSize) { return {}; }
std::optional<std::vector<cv::Mat>> Main::_mixed_cells(MmSize) { return std::nullopt; }
bool Main::_compose_rows(const std::vector<MixedRow>&, std::map<std::string, cv::Mat>&) {
  return true;
}
void Main::_rows_composed(const std::vector<std::string>&, const std::vector<cv::Mat>&,
                          const std::map<std::string, cv::Mat>&, const QStringList&) {}
bool Main::_prepared_for(MmSize) { return true; }
bool Main::_composed_ready(MmSize) { return true; }
void Main::_composed_landed() {}
void Main::_prepared(const core::pipeline::PhotoJob&) {}
void Main::rebuild() {}
void Main::_check_quality(MmSize) {}
void Main::_show_quality() {}
void Main::_quality_judged(const core::pipeline::PhotoJob&,
                           const std::vector<core::documents::Issue>&) {}
void Main::_settle_quality() {}
void Main::_show_thumb(const cv::Mat&, MmSize) {}

bool Main::eventFilter(QObject* obj, QEvent* event) { return QWidget::eventFilter(obj, event); }

void Main::zoom_thumb(std::optional<double>, std::optional<QPoint>) {}

void Main::_fit_thumb() {
  // Runs from the splitters and the show and resize handlers, also before the column exists.
  if (!_thumb_scroll || !thumb) return;
  const QSize view = _thumb_scroll->viewport()->size();
  const QPixmap& pix = (show_before && show_before->isChecked()) ? _before_pix : _thumb_pix;
  if (pix.isNull()) {
    thumb->resize(view);
    return;
  }
  const QSize size(static_cast<int>(view.width() * _thumb_zoom),
                   static_cast<int>(view.height() * _thumb_zoom));
  thumb->resize(size);
  thumb->setPixmap(pix.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace ui::main_window
