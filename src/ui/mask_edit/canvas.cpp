// The photo editor's canvas: what it draws and when, the zoom and the pan with their scroll bars,
// the brush cursor, and the pointer, pen, wheel and key input on the picture.

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabletEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/compare.h"
#include "core/numeric.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"

namespace ui::mask_edit {

namespace {

int round_even(double x) { return static_cast<int>(std::nearbyint(x)); }

// a over b through the mask m: round((a * m + b * (255 - m)) / 255) per channel (255 is odd, so
// no quotient is ever a half and adding 127 before the floor rounds to nearest).
void compose(const cv::Mat& a, const cv::Mat& b, const cv::Mat& m, cv::Mat& out,
             const cv::Rect& part) {
  for (int y = part.y; y < part.y + part.height; ++y) {
    const std::uint8_t* pa = a.ptr<std::uint8_t>(y) + part.x * 3;
    const std::uint8_t* pb = b.ptr<std::uint8_t>(y) + part.x * 3;
    const std::uint8_t* pm = m.ptr<std::uint8_t>(y) + part.x;
    std::uint8_t* po = out.ptr<std::uint8_t>(y) + part.x * 3;
    for (int x = 0; x < part.width; ++x) {
      const int w = pm[x], v = 255 - w;
      for (int c = 0; c < 3; ++c) {
        po[x * 3 + c] =
            static_cast<std::uint8_t>((pa[x * 3 + c] * w + pb[x * 3 + c] * v + 127) / 255);
      }
    }
  }
}

cv::Mat region_of(const cv::Mat& img, const Box& r) { return img(r.rect()); }

}  // namespace

// ---- the canvas widget --------------------------------------------------------------------------

Canvas::Canvas() = default;

void Canvas::paintEvent(QPaintEvent* e) {
  if (view.isNull()) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  const QRect r = e->rect() & QRect(offset, view.size());
  if (!r.isEmpty()) p.drawImage(r.topLeft(), view, r.translated(-offset));
}

// ---- what the view shows
// --------------------------------------------------------------------------

cv::Mat _backdrop(cv::Size size, const std::optional<Rgb>& colour) {
  if (colour) {
    return cv::Mat(size, CV_8UC3, cv::Scalar((*colour)[0], (*colour)[1], (*colour)[2]));
  }
  return ui::preview::checkerboard({size.width, size.height}, CHECKER, 204);
}

std::optional<Rgb> MaskEditor::backdrop() const {
  const QVariant data = backdrop_box->currentData();
  if (!data.isValid()) return std::nullopt;
  const auto c = data.value<QList<int>>();
  if (c.size() != 3) return std::nullopt;
  return Rgb{c[0], c[1], c[2]};
}

Box MaskEditor::bounds() const {
  if (crop && cropped && cropped->isChecked()) return *crop;
  return {0, 0, _rgb_now->cols, _rgb_now->rows};
}

double MaskEditor::fit_zoom() const {
  const Box box = bounds();
  const double z = std::min(static_cast<double>(canvas->width()) / box.width(),
                            static_cast<double>(canvas->height()) / box.height());
  return z == 0 ? 1.0 : z;
}

void MaskEditor::fit() {
  const Box box = bounds();
  zoom = fit_zoom();
  pan = {static_cast<double>(box.left), static_cast<double>(box.top)};
  _render();
  if (_smart()) {
    _set_cursor();
    options->set_zoom(zoom);
  }
}

void MaskEditor::set_zoom(double z, std::optional<QPointF> anchor) {
  z = std::min(std::max(z, fit_zoom() * 0.5), MAX_ZOOM);
  std::optional<cv::Point2d> held;
  if (anchor) held = _image_at(*anchor);
  zoom = z;
  _render();
  if (anchor) {
    pan = {held->x - (anchor->x() - _offset.x()) / z, held->y - (anchor->y() - _offset.y()) / z};
    _render();
  }
  if (_smart()) {
    _set_cursor();
    options->set_zoom(zoom);
  }
}

void MaskEditor::_render() {
  _apply_tilt();
  _land_tone();
  const double aw = canvas->width(), ah = canvas->height();
  const Box box = bounds();
  const std::array<double, 2> span = {std::min<double>(box.width(), aw / zoom),
                                      std::min<double>(box.height(), ah / zoom)};
  pan[0] = std::min(std::max(pan[0], static_cast<double>(box.left)), box.right - span[0]);
  pan[1] = std::min(std::max(pan[1], static_cast<double>(box.top)), box.bottom - span[1]);
  const int left = static_cast<int>(pan[0]), top = static_cast<int>(pan[1]);
  const Box region{left, top, std::min(box.right, static_cast<int>(pan[0] + span[0]) + 1),
                   std::min(box.bottom, static_cast<int>(pan[1] + span[1]) + 1)};
  const cv::Size size(std::max(1, round_even(region.width() * zoom)),
                      std::max(1, round_even(region.height() * zoom)));
  _resample = zoom >= 2.0 ? core::image::Filter::nearest : core::image::Filter::bilinear;
  _region = region;
  _base_src.release();
  _offset = QPoint(
      static_cast<int>(core::numeric::floor_div(static_cast<long long>(aw) - size.width, 2)),
      static_cast<int>(core::numeric::floor_div(static_cast<long long>(ah) - size.height, 2)));
  if (_layers_dirty) {
    _base = _preview_of(region, size);
  } else {
    _base = core::image::resize(region_of(*rgb(), region), size, _resample);
  }
  _board = _backdrop(size, backdrop());
  _alpha_view = core::image::resize(region_of(*alpha, region), size, _resample);
  _source_view = core::image::resize(region_of(*source_alpha, region), size, _resample);
  zoom_label->setText(QString::number(round_even(zoom * 100)) + "%");
  ++_view_gen;
  _sync_bars(span);
  _redraw();
}

cv::Rect MaskEditor::_view_rect(const Box& box) const {
  if (_base.empty()) return {};
  const double sx = static_cast<double>(_region.width()) / _base.cols;
  const double sy = static_cast<double>(_region.height()) / _base.rows;
  // The filter reads up to its support (one pixel for bilinear, widened when shrinking) around
  // each output pixel's centre; a pixel of slack on each side keeps the bound safe.
  const double support_x = std::max(sx, 1.0) + 1, support_y = std::max(sy, 1.0) + 1;
  const double b0x = box.left - _region.left, b1x = box.right - _region.left;
  const double b0y = box.top - _region.top, b1y = box.bottom - _region.top;
  const int x0 = static_cast<int>(std::floor((b0x - support_x) / sx - 0.5)) - 1;
  const int x1 = static_cast<int>(std::ceil((b1x + support_x) / sx - 0.5)) + 1;
  const int y0 = static_cast<int>(std::floor((b0y - support_y) / sy - 0.5)) - 1;
  const int y1 = static_cast<int>(std::ceil((b1y + support_y) / sy - 0.5)) + 1;
  return cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & cv::Rect(0, 0, _base.cols, _base.rows);
}

void MaskEditor::_refresh_base(const cv::Rect& part) {
  if (part.empty()) return;
  const cv::Mat patch =
      core::image::resize_part(region_of(*_rgb_now, _region), _base.size(), _resample, part);
  patch.copyTo(_base(part));
}

void MaskEditor::_redraw(std::optional<cv::Rect> part) {
  if (_base.empty()) return;
  const bool comparing = _compare || _compare_mode != "edit";
  if (comparing) part.reset();
  if (part) {
    *part &= cv::Rect(0, 0, _base.cols, _base.rows);
    if (part->empty() || _shown.size() != _base.size()) part.reset();
  }
  if (part) {
    compose(_base, _board, _alpha_view, _shown, *part);
    canvas->update(QRect(part->x, part->y, part->width, part->height).translated(_offset));
    return;
  }
  cv::Mat edit(_base.size(), CV_8UC3);
  compose(_base, _board, _alpha_view, edit, {0, 0, edit.cols, edit.rows});
  if (comparing) {
    if (_base_src.empty()) {
      _base_src = core::image::resize(region_of(*_src_rgb, _region), _base.size(), _resample);
    }
    cv::Mat before(_base.size(), CV_8UC3);
    compose(_base_src, _board, _source_view, before, {0, 0, before.cols, before.rows});
    edit = _compare ? before : core::compare::view(before, edit, _compare_mode);
  }
  _shown = edit;
  canvas->offset = _offset;
  canvas->view = QImage(_shown.data, _shown.cols, _shown.rows, static_cast<int>(_shown.step),
                        QImage::Format_RGB888);
  canvas->update();
}

void MaskEditor::_sync_bars(std::array<double, 2> span) {
  const Box box = bounds();
  _syncing = true;
  const std::array<std::pair<QScrollBar*, std::pair<int, int>>, 2> bars = {
      std::pair{hbar, std::pair{box.left, box.right}},
      std::pair{vbar, std::pair{box.top, box.bottom}}};
  for (int axis = 0; axis < 2; ++axis) {
    QScrollBar* bar = bars[axis].first;
    const auto [start, end] = bars[axis].second;
    const int lo = round_even(start);
    const int hi = std::max(lo, round_even(end - span[axis]));
    bar->setRange(lo, hi);
    bar->setPageStep(round_even(span[axis]));
    bar->setSingleStep(std::max(1, round_even(span[axis] / 10)));
    bar->setValue(round_even(pan[axis]));
    bar->setEnabled(hi > lo);
    bar->setVisible(hi > lo);
  }
  _syncing = false;
}

void MaskEditor::_scrolled(int axis, int value) {
  if (_syncing) return;
  try {
    pan[axis] = value;
    _render();
  } catch (...) {
    _report("scroll");
  }
}

QPoint MaskEditor::_at(QPointF point) const { return point.toPoint() - _offset; }

cv::Point2d MaskEditor::_image_at(QPointF point) const {
  const QPoint s = _at(point);
  return {_region.left + s.x() / zoom, _region.top + s.y() / zoom};
}

// ---- the brush cursor ---------------------------------------------------------------------------

void MaskEditor::_set_cursor() {
  if (_hand || _zoom_tool) {
    canvas->setCursor(_hand ? Qt::OpenHandCursor : Qt::CrossCursor);
    return;
  }
  const double d = std::max<double>(MIN_BRUSH, std::min(_brush_px(), 2000.0));
  const double side = d + 8;
  double dpr = canvas->devicePixelRatioF();
  if (dpr == 0) dpr = 1.0;
  const int px = round_even(side * dpr);
  QPixmap pix(px, px);
  pix.setDevicePixelRatio(dpr);
  pix.fill(Qt::transparent);
  {
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(side / 2, side / 2);
    const double r = d / 2;
    const QRectF ring(c.x() - r, c.y() - r, d, d);
    const QRectF thin = ring.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(ring);
    const QPen light(QColor(255, 255, 255, 210), 2.6);
    const QPen dark(QColor(0, 0, 0, 190), 1);
    p.setBrush(Qt::NoBrush);
    p.setPen(light);
    p.drawEllipse(ring);
    p.setPen(dark);
    p.drawEllipse(thin);
    for (const QPen& pen : {light, dark}) {
      p.setPen(pen);
      p.drawLine(QPointF(c.x() - 4, c.y() + 0.5), QPointF(c.x() + 4, c.y() + 0.5));
      p.drawLine(QPointF(c.x() + 0.5, c.y() - 4), QPointF(c.x() + 0.5, c.y() + 4));
    }
  }
  canvas->setCursor(QCursor(pix, round_even(side / 2), round_even(side / 2)));
}

void MaskEditor::_show_size() {
  size_note->setText("Size " + QString::number(brush->value()) + " px  \u00b7  [ ]");
}

void MaskEditor::_grow(int step) {
  if (_smart()) {
    const double size = options->value("size").value_or(1);
    const double nudge = std::max(1.0, std::nearbyint(size * 0.1));
    options->set_value("size", step > 0 ? size + nudge : size - nudge);
    return;
  }
  brush->setValue(brush->value() + step);
}

// ---- input --------------------------------------------------------------------------------------

bool MaskEditor::eventFilter(QObject* obj, QEvent* event) {
  if (obj != canvas) return QDialog::eventFilter(obj, event);
  try {
    return _filter(event);
  } catch (...) {
    _report("canvas input");
    return true;
  }
}

bool MaskEditor::_filter(QEvent* event) {
  const QEvent::Type kind = event->type();
  if (kind == QEvent::Resize) {
    // The canvas changes size without the window doing so when a scroll bar comes or goes: the
    // view must follow its new size.
    if (!_base.empty()) _render();
    return false;
  }
  if (kind == QEvent::TabletPress || kind == QEvent::TabletMove) {
    const double p = static_cast<QTabletEvent*>(event)->pressure();
    _pressure = p == 0 ? 1.0 : p;
    return false;
  }
  if (kind == QEvent::TabletRelease) {
    _pressure = 1.0;
    return false;
  }
  bool pan_button = false;
  if (kind == QEvent::MouseMove || kind == QEvent::MouseButtonPress) {
    const auto held = static_cast<QMouseEvent*>(event)->buttons();
    pan_button = (held & (Qt::MiddleButton | Qt::RightButton)) ||
                 ((_space || _hand) && (held & Qt::LeftButton));
  }
  if (kind == QEvent::MouseButtonPress && pan_button) {
    _panning = static_cast<QMouseEvent*>(event)->position().toPoint();
    return true;
  }
  if (kind == QEvent::MouseMove && pan_button && _panning) {
    const QPoint where = static_cast<QMouseEvent*>(event)->position().toPoint();
    pan[0] -= (where.x() - _panning->x()) / zoom;
    pan[1] -= (where.y() - _panning->y()) / zoom;
    _panning = where;
    _render();
    return true;
  }
  if (_toning_on_photo() && (kind == QEvent::MouseButtonPress || kind == QEvent::MouseMove)) {
    auto* me = static_cast<QMouseEvent*>(event);
    if ((me->buttons() & Qt::LeftButton) || kind == QEvent::MouseButtonPress) {
      return _tone_on_photo(event);
    }
  }
  if (kind == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    auto* me = static_cast<QMouseEvent*>(event);
    const QPointF point = me->position();
    const bool alt = me->modifiers() & Qt::AltModifier;
    if (_zoom_tool) {
      set_zoom(zoom * (alt ? 0.6666666666666666 : 1.5), point);
      return true;
    }
    if (_picking) {
      _picking = false;
      _sample(point.toPoint());
      _buttons.at("paint")->click();
      return true;
    }
    const std::string mode = tool();
    const bool sampling = std::find(SAMPLING.begin(), SAMPLING.end(), mode) != SAMPLING.end();
    if (sampling && alt) {
      _sample(point.toPoint());
      return true;
    }
    used.insert(mode);
    const std::string core_tool = _brush_tool(mode);
    if (is_working(core_tool) && face) {
      const cv::Point2d here = _image_at(point);
      const std::string context = core::suggest::context_for(_rgb_now->size(), face, here);
      if (!options->suggestion() || context != options->suggestion()->context) {
        _load_options(core_tool, here);
        _set_cursor();
      }
    }
    if (std::find(FLOODING.begin(), FLOODING.end(), mode) != FLOODING.end() &&
        (me->modifiers() & Qt::ControlModifier)) {
      return _flood_colour(point.toPoint());
    }
    if (mode == "clone") {
      if (alt) {
        _clone_src = _image_at(point);
        return true;
      }
      if (!_clone_src) return true;
      const cv::Point2d here = _image_at(point);
      _clone_off = *_clone_src - here;
    }
    if (std::find(CLICK_TOOLS.begin(), CLICK_TOOLS.end(), mode) != CLICK_TOOLS.end()) {
      _push_undo(false);
      const bool found =
          mask_edit::wand(*alpha, *source_alpha, *rgb(), _image_at(point), tolerance->value(), !alt,
                          soft->isChecked() ? WAND_FEATHER : 0.0);
      if (found) {
        _render();
      } else {
        undo();
        _redo.clear();
      }
      return true;
    }
    if (mode == "paint") _sample(point.toPoint());
    const bool retouching = !is_mask_tool(mode);
    if (retouching) {
      _layers_ready();
      if (!_masking) _paint_layer();
    }
    _push_undo(retouching);
    if (retouching) layers->own();
    _last.reset();
    _last_image.reset();
    // The drag paints with the tool its press prepared, whatever is picked until the release.
    _drag_tool = mode;
    _paint(_at(point));
    return true;
  }
  if (kind == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
    // Only a drag whose press prepared a stroke (its undo step taken, the layer's buffers made
    // its own) paints: any other buffer may be shared with the last history step.
    if (!_drag_tool) return true;
    _paint(_at(static_cast<QMouseEvent*>(event)->position()));
    return true;
  }
  if (kind == QEvent::MouseButtonRelease) {
    const bool stroked = _last.has_value();
    _last.reset();
    _last_image.reset();
    _panning.reset();
    _drag_tool.reset();
    _tone_drag.reset();
    if (stroked) _touched();
    return true;
  }
  if (kind == QEvent::Wheel) {
    auto* we = static_cast<QWheelEvent*>(event);
    const bool up = we->angleDelta().y() > 0;
    if (we->modifiers() & Qt::ShiftModifier) {
      hbar->setValue(hbar->value() - (up ? 1 : -1) * hbar->singleStep() * 3);
    } else {
      set_zoom(zoom * (up ? 1.25 : 0.8), we->position());
    }
    return true;
  }
  return false;
}

}  // namespace ui::mask_edit
