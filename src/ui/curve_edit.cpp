// The tone-curve canvas: point rules, plot geometry, pointer and key editing, painting and the
// saved curves; see curve_edit.h.

#include "ui/curve_edit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "core/ascii_json.h"
#include "core/enhance.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"
#include "ui/preview.h"
#include "ui/store.h"

namespace ui::curve_edit {

namespace curves = core::curves;
using core::numeric::clip;
using core::numeric::round_int;

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.curve_edit");
  return logger;
}

// Python's int(): toward zero.
int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

std::vector<curves::Level> as_list(const curves::Curve& c) { return {c.begin(), c.end()}; }

}  // namespace

// ---- State and point rules ------------------------------------------------------------------

CurveCanvas::CurveCanvas(QWidget* parent) : QWidget(parent), _points(as_list(curves::FLAT)) {
  setMinimumHeight(200);
  setProperty("wide", true);
  _build_entry();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(
      "Click to add a point, drag to bend the curve, drag one off the edge to delete it.\n"
      "Hold Shift while dragging for fine control; arrow keys nudge the last point, Delete "
      "removes it.\n"
      "Double-click to start over. Black and white stay put.");
}

bool CurveCanvas::_movable(int index) const {
  return 0 < index && index < static_cast<int>(_points.size()) - 1;
}

CurveCanvas::Index CurveCanvas::_valid(Index i) const {
  if (i && *i >= 0 && *i < static_cast<int>(_points.size())) return i;
  return std::nullopt;
}

curves::Curve CurveCanvas::points() const { return curves::clean(_points); }

QString CurveCanvas::text() const {
  return QString::fromStdString(curves::format(std::span<const curves::Level>(_points)));
}

void CurveCanvas::set_points(const QString& text) {
  _take(as_list(curves::parse(text.toStdString())));
}

void CurveCanvas::set_points(std::span<const curves::Point> pts) {
  _take(as_list(curves::clean(pts)));
}

void CurveCanvas::set_points(std::span<const curves::Level> pts) {
  _take(as_list(curves::clean(pts)));
}

void CurveCanvas::_take(std::vector<curves::Level> pts) {
  if (pts == _points) return;
  _points = std::move(pts);
  _chosen.reset();
  _sync_entry();
  update();
}

void CurveCanvas::_place(int index, double x, double y) {
  // A level that is no number has no place; converting it to a whole level would be undefined.
  if (!_movable(index) || std::isnan(x) || std::isnan(y)) return;
  const int low = _points[index - 1].first + MIN_GAP;
  const int high = _points[index + 1].first - MIN_GAP;
  if (low > high) return;
  const curves::Level now{std::clamp(trunc_int(x), low, high), trunc_int(clip(y, 0.0, 255.0))};
  if (now == _points[index]) return;
  _points[index] = now;
  _chosen = index;
  _sync_entry();
  update();
  Q_EMIT changed();
}

void CurveCanvas::move_point(int index, double y) {
  if (index < 0 || index >= static_cast<int>(_points.size()) || !_movable(index)) return;
  _place(index, _points[index].first, y);
}

void CurveCanvas::_delete(int index) {
  if (!_movable(index)) return;
  _points.erase(_points.begin() + index);
  _held.reset();
  _hover.reset();
  _chosen.reset();
  _from.reset();
  _sync_entry();
  update();
  Q_EMIT changed();
}

CurveCanvas::Index CurveCanvas::point_at(double level) {
  if (std::isnan(level)) return std::nullopt;
  const int lv = trunc_int(clip(level, 0.0, 255.0));
  Index best;
  int best_d = 0;
  for (int i = 1; i + 1 < static_cast<int>(_points.size()); ++i) {
    const int d = std::abs(_points[i].first - lv);
    if (!best || d < best_d) best = i, best_d = d;
  }
  if (best && best_d <= MIN_GAP * 4) {
    _chosen = best;
    _sync_entry();
    update();
    return best;
  }
  std::size_t at = 0;
  for (; at < _points.size(); ++at) {
    const int px = _points[at].first;
    if (std::abs(px - lv) < MIN_GAP) {
      if (_movable(static_cast<int>(at))) return static_cast<int>(at);
      return std::nullopt;
    }
    if (px > lv) break;
  }
  const auto table = curves::lut(std::span<const curves::Level>(points()));
  _points.insert(_points.begin() + static_cast<std::ptrdiff_t>(at), {lv, table[lv]});
  _chosen = static_cast<int>(at);
  _sync_entry();
  update();
  Q_EMIT changed();
  return static_cast<int>(at);
}

// ---- Plot geometry, readout chip and In/Out boxes -------------------------------------------

void CurveCanvas::_build_entry() {
  _in_box = new QSpinBox(this);
  _out_box = new QSpinBox(this);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const std::pair<QSpinBox*, std::pair<const char*, const char*>> boxes[] = {
      {_in_box, {"In", "Input level of the selected point"}},
      {_out_box, {"Out", "What it prints as"}},
  };
  for (const auto& [box, texts] : boxes) {
    box->setRange(0, 255);
    box->setToolTip(texts.second);
    box->setEnabled(false);
    box->setKeyboardTracking(false);
    connect(box, &QSpinBox::valueChanged, this, [this] { _typed(); });
    row->addWidget(new QLabel(texts.first, this));
    row->addWidget(box);
  }
  row->addStretch(1);
  row->addWidget(_build_presets());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addStretch(1);
  outer->addLayout(row);
}

int CurveCanvas::_entry_height() const {
  return std::max(_in_box->sizeHint().height(), _presets->sizeHint().height()) + 4;
}

QRect CurveCanvas::_plot() const {
  const int w = width();
  const int usable = height() - _entry_height();
  const int side = std::max(40, std::min(w, usable) - 2 * PAD);
  const auto left = core::numeric::floor_div(static_cast<long long>(w - side), 2LL);
  const auto top = core::numeric::floor_div(static_cast<long long>(usable - side), 2LL);
  return QRect(static_cast<int>(left), static_cast<int>(top), side, side);
}

QPoint CurveCanvas::_to_px(double x, double y) const {
  const QRect r = _plot();
  const double px = r.left() + x / 255 * r.width();
  const double py = r.bottom() - y / 255 * r.height();
  return QPoint(static_cast<int>(round_int(px)), static_cast<int>(round_int(py)));
}

std::pair<int, int> CurveCanvas::_at_curve(QPoint pos) const {
  const QRect r = _plot();
  const double x = static_cast<double>(pos.x() - r.left()) / std::max(1, r.width()) * 255;
  const double y = static_cast<double>(r.bottom() - pos.y()) / std::max(1, r.height()) * 255;
  return {static_cast<int>(round_int(clip(x, 0.0, 255.0))),
          static_cast<int>(round_int(clip(y, 0.0, 255.0)))};
}

void CurveCanvas::_draw_readout(QPainter& painter, const QRect& box, const QColor& ink,
                                const QPalette& palette) const {
  Index shown = _valid(_held);
  if (!shown) shown = _valid(_hover);
  if (!shown) shown = _valid(_chosen);
  if (!shown || !_movable(*shown)) return;
  const auto [x, y] = _points[*shown];
  const QString text = QString("in %1   out %2").arg(x).arg(y);
  QRect chip = painter.fontMetrics().boundingRect(text).adjusted(-8, -4, 8, 4);
  chip.moveTopLeft(box.topLeft() + QPoint(8, 8));
  QColor backing = palette.color(QPalette::Base);
  backing.setAlpha(215);
  painter.setPen(Qt::NoPen);
  painter.setBrush(backing);
  painter.drawRoundedRect(chip, 5, 5);
  painter.setPen(QPen(ink, 1));
  painter.drawText(chip, Qt::AlignCenter, text);
}

void CurveCanvas::_sync_entry() {
  const Index at = _held ? _valid(_held) : _valid(_chosen);
  const bool live = at && _movable(*at);
  const int values[2] = {live ? _points[*at].first : 0, live ? _points[*at].second : 0};
  QSpinBox* boxes[2] = {_in_box, _out_box};
  for (int k = 0; k < 2; ++k) {
    boxes[k]->blockSignals(true);
    boxes[k]->setEnabled(live);
    boxes[k]->setValue(values[k]);
    boxes[k]->blockSignals(false);
  }
}

void CurveCanvas::_typed() {
  const Index target = _held ? _valid(_held) : _valid(_chosen);
  if (!target || !_movable(*target)) return;
  const auto before = _points;
  _place(*target, _in_box->value(), _out_box->value());
  // A number that clamps to where the point already stands shows the point's own level again.
  if (_points == before) _sync_entry();
}

// ---- Pointer and keyboard editing -----------------------------------------------------------

CurveCanvas::Index CurveCanvas::_nearest(QPoint pos) const {
  Index best;
  double limit = GRAB;
  for (int i = 0; i < static_cast<int>(_points.size()); ++i) {
    const QPoint at = _to_px(_points[i].first, _points[i].second);
    const double dx = at.x() - pos.x(), dy = at.y() - pos.y();
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < limit) best = i, limit = d;
  }
  return best;
}

CurveCanvas::Index CurveCanvas::_add(QPoint pos) {
  const auto [x, y] = _at_curve(pos);
  for (int i = 0; i < static_cast<int>(_points.size()); ++i) {
    const int px = _points[i].first;
    if (std::abs(px - x) < MIN_GAP) return _movable(i) ? Index(i) : std::nullopt;
    if (px > x) {
      _points.insert(_points.begin() + i, {x, y});
      update();
      Q_EMIT changed();
      return i;
    }
  }
  return std::nullopt;
}

void CurveCanvas::_set_from(int index, QPoint pos, bool fine) {
  if (!_movable(index)) return;
  auto [x, y] = _at_curve(pos);
  if (fine && _from) {
    const auto& [start, was] = *_from;
    const auto now = _at_curve(pos);
    const auto begin = _at_curve(start);
    const double fx = was.first + (now.first - begin.first) * FINE;
    const double fy = was.second + (now.second - begin.second) * FINE;
    x = static_cast<int>(round_int(fx));
    y = static_cast<int>(round_int(clip(fy, 0.0, 255.0)));
  }
  const int low = _points[index - 1].first + MIN_GAP;
  const int high = _points[index + 1].first - MIN_GAP;
  if (low > high) return;
  const curves::Level candidate{std::clamp(x, low, high), y};
  _chosen = index;
  if (candidate != _points[index]) {
    _points[index] = candidate;
    _sync_entry();
    update();
    Q_EMIT changed();
  }
}

void CurveCanvas::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (e->button() == Qt::RightButton) {
    if (const Index i = _nearest(pos)) _delete(*i);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  _held = _nearest(pos);
  if (!_held) _held = _add(pos);
  if (!_held) return;
  _chosen = _held;
  _sync_entry();
  update();
  _from = std::make_pair(pos, _points[*_held]);
  _set_from(*_held, pos, e->modifiers().testFlag(Qt::ShiftModifier));
}

void CurveCanvas::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (const Index held = _valid(_held)) {
    const QRect area = _plot().adjusted(-PAD, -PAD, PAD, PAD);
    if (!area.contains(pos) && _movable(*held))
      _delete(*held);
    else
      _set_from(*held, pos, e->modifiers().testFlag(Qt::ShiftModifier));
    return;
  }
  const Index hover = _nearest(pos);
  if (hover != _hover) {
    _hover = hover;
    setCursor(hover && _movable(*hover) ? Qt::SizeAllCursor : Qt::CrossCursor);
    update();
  }
}

void CurveCanvas::mouseReleaseEvent(QMouseEvent*) {
  _held.reset();
  _from.reset();
  update();
}

void CurveCanvas::mouseDoubleClickEvent(QMouseEvent*) {
  if (_points == as_list(curves::FLAT)) return;
  _points = as_list(curves::FLAT);
  _chosen.reset();
  _held.reset();
  _hover.reset();
  _sync_entry();
  update();
  Q_EMIT changed();
}

void CurveCanvas::keyPressEvent(QKeyEvent* e) {
  const Index target = _chosen ? _valid(_chosen) : _valid(_hover);
  if (!target || !_movable(*target)) {
    QWidget::keyPressEvent(e);
    return;
  }
  const int step = (e->modifiers().testFlag(Qt::ShiftModifier)) ? 10 : 1;
  int dx = 0, dy = 0;
  switch (e->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      _delete(*target);
      return;
    case Qt::Key_Left:
      dx = -step;
      break;
    case Qt::Key_Right:
      dx = step;
      break;
    case Qt::Key_Up:
      dy = step;
      break;
    case Qt::Key_Down:
      dy = -step;
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  const auto [x, y] = _points[*target];
  _place(*target, x + dx, y + dy);
}

void CurveCanvas::leaveEvent(QEvent*) {
  _hover.reset();
  update();
}

// ---- Painting -------------------------------------------------------------------------------

QString CurveCanvas::set_photo(const cv::Mat& img) {
  if (img.empty()) {
    update();
    _hist.reset();
    return {};
  }
  try {
    const int factor = std::max(1, std::max(img.cols, img.rows) / 512);
    const cv::Mat reduced = core::image::reduce(img, factor, factor);
    const cv::Mat thumb =
        core::image::thumbnail(reduced, cv::Size(256, 256), core::image::Filter::bilinear);
    cv::Mat lightness;
    cv::extractChannel(core::enhance::rgb_to_lab(core::image::to_rgb(thumb)), lightness, 0);
    std::vector<double> counts(256, 0.0);
    for (int r = 0; r < lightness.rows; ++r) {
      const auto* row = lightness.ptr<std::uint8_t>(r);
      for (int c = 0; c < lightness.cols; ++c) counts[row[c]] += 1;
    }
    const double top = *std::max_element(counts.begin(), counts.end());
    if (top != 0) {
      for (double& v : counts) v /= top;
      _hist = std::move(counts);
    } else {
      _hist.reset();
    }
  } catch (const std::exception& failure) {
    log().exception(core::log::stage("curve histogram"),
                    "measuring the photo for the curve failed");
    return QString::fromStdString(core::errors::explain(failure).message);
  }
  update();
  return {};
}

void CurveCanvas::paintEvent(QPaintEvent*) {
  const QRect box = _plot();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QPalette pal = palette();
  const QColor ink = pal.color(QPalette::WindowText);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(box), RADIUS, RADIUS);
  painter.fillPath(panel, pal.base());
  painter.save();
  painter.setClipPath(panel);
  _draw_histogram(painter, box, ink);
  QColor grid = ink;
  grid.setAlpha(26);
  painter.setPen(QPen(grid, 1));
  for (const double f : {0.25, 0.5, 0.75}) {
    const int x = static_cast<int>(round_int(box.left() + f * box.width()));
    painter.drawLine(x, box.top(), x, box.bottom());
    const int y = static_cast<int>(round_int(box.top() + f * box.height()));
    painter.drawLine(box.left(), y, box.right(), y);
  }
  QColor diagonal = ink;
  diagonal.setAlpha(46);
  painter.setPen(QPen(diagonal, 1, Qt::DashLine));
  painter.drawLine(box.bottomLeft(), box.topRight());
  _draw_curve(painter, box, pal);
  painter.restore();
  QColor edge = ink;
  edge.setAlpha(70);
  painter.setPen(QPen(edge, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(panel);
  _draw_readout(painter, box, ink, pal);
  painter.end();
}

void CurveCanvas::_draw_histogram(QPainter& painter, const QRect& box, const QColor& ink) const {
  if (!_hist) return;
  const std::vector<double> heights = ui::preview::display_heights(*_hist);
  QPolygonF shape;
  shape.reserve(258);
  shape << QPointF(_to_px(0, 0));
  for (int level = 0; level < 256; ++level)
    shape << QPointF(_to_px(level, heights[static_cast<std::size_t>(level)] * 255));
  shape << QPointF(_to_px(255, 0));
  QPainterPath path;
  path.addPolygon(shape);
  path.closeSubpath();
  QLinearGradient wash(QPointF(0, box.bottom()), QPointF(0, box.top()));
  QColor dense = ink, faint = ink;
  dense.setAlpha(60);
  faint.setAlpha(12);
  wash.setColorAt(0, dense);
  wash.setColorAt(1, faint);
  painter.fillPath(path, wash);
}

void CurveCanvas::_draw_curve(QPainter& painter, const QRect&, const QPalette& palette) const {
  const auto table = curves::lut(std::span<const curves::Level>(points()));
  QPolygonF line;
  line.reserve(256);
  for (int i = 0; i < 256; ++i) line << QPointF(_to_px(i, table[static_cast<std::size_t>(i)]));
  const QColor highlight = palette.color(QPalette::Highlight);
  QColor halo = highlight;
  halo.setAlpha(60);
  painter.setPen(QPen(halo, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(line);
  painter.setPen(QPen(highlight, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(line);
  QColor ring = highlight;
  ring.setAlpha(70);
  for (int i = 0; i < static_cast<int>(_points.size()); ++i) {
    const QPoint at = _to_px(_points[i].first, _points[i].second);
    if (!_movable(i)) {
      painter.setPen(QPen(palette.color(QPalette::WindowText), 1));
      painter.setBrush(palette.window());
      painter.drawRect(at.x() - 2, at.y() - 2, 4, 4);
      continue;
    }
    const bool live = i == _held || i == _hover || i == _chosen;
    const double size = live ? 7 : 5;
    if (live) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(ring);
      painter.drawEllipse(QPointF(at), size + 4, size + 4);
    }
    painter.setPen(QPen(palette.color(QPalette::Base), 2));
    painter.setBrush(highlight);
    painter.drawEllipse(QPointF(at), size, size);
  }
}

// ---- Presets --------------------------------------------------------------------------------

QWidget* CurveCanvas::_build_presets() {
  _presets = new QComboBox();
  _presets->setToolTip("Curves saved on this machine");
  connect(_presets, &QComboBox::activated, this, [this](int i) { _preset_chosen(i); });
  auto* save = new QPushButton("Save\u2026");
  save->setToolTip("Save this curve under a name");
  connect(save, &QPushButton::clicked, this, [this] { _save_preset(); });
  _drop = new QPushButton("\u2715");
  _drop->setToolTip("Delete the selected preset");
  connect(_drop, &QPushButton::clicked, this, [this] { _delete_preset(); });
  _drop->setFixedWidth(28);
  // The theme pads buttons 14 pixels each side, more than this one's width: the glyph would be
  // cut away.
  _drop->setStyleSheet("QPushButton { padding-left: 0px; padding-right: 0px; }");
  auto* holder = new QWidget(this);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(_presets);
  row->addWidget(save);
  row->addWidget(_drop);
  _fill_presets(QString());
  return holder;
}

namespace {

// The stored object of saved curves, or nothing when the store holds no readable object.
std::optional<nlohmann::ordered_json> read_presets() {
  const auto settings = ui::store::settings();
  const QVariant stored = settings->value(PRESETS_KEY, QString());
  // A value that is not text (a hand-edited line that the store reads as a list) is unreadable.
  if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray)
    return std::nullopt;
  std::string text = stored.toString().toStdString();
  if (text.empty()) text = "{}";
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

void write_presets(const nlohmann::ordered_json& presets) {
  const auto settings = ui::store::settings();
  settings->setValue(PRESETS_KEY, QString::fromStdString(core::ascii_json::dump(presets)));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CurveCanvas::_stored_presets() const {
  std::vector<std::pair<std::string, std::string>> out;
  const auto presets = read_presets();
  if (!presets) return out;
  for (const auto& [name, value] : presets->items())
    out.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
  return out;
}

void CurveCanvas::_fill_presets(const QString& chosen) {
  std::vector<std::string> names;
  if (const auto presets = read_presets())
    for (const auto& [name, value] : presets->items()) names.push_back(name);
  // UTF-8 bytes sort in code-point order: case-sensitive, no locale rules.
  std::sort(names.begin(), names.end());
  _presets->blockSignals(true);
  _presets->clear();
  _presets->addItem(NO_PRESET);
  for (const auto& name : names) _presets->addItem(QString::fromStdString(name));
  const std::string wanted = chosen.toStdString();
  if (!chosen.isEmpty() && std::find(names.begin(), names.end(), wanted) != names.end())
    _presets->setCurrentText(chosen);
  else
    _presets->setCurrentIndex(0);
  _presets->blockSignals(false);
  _drop->setEnabled(_presets->currentText() != NO_PRESET);
}

void CurveCanvas::_preset_chosen(int) {
  const QString name = _presets->currentText();
  _drop->setEnabled(name != NO_PRESET);
  const auto presets = read_presets();
  if (!presets) return;
  const auto found = presets->find(name.toStdString());
  // A value that is not curve text can only be a hand edit of the store: it is left alone.
  if (found == presets->end() || !found->is_string()) return;
  set_points(QString::fromStdString(found->get<std::string>()));
  Q_EMIT changed();
}

void CurveCanvas::_save_preset() {
  bool ok = false;
  const QString answer = QInputDialog::getText(
      this, "Save curve", "Name for this curve:", QLineEdit::Normal, QString(), &ok);
  const QString name = answer.trimmed();
  if (!ok || name.isEmpty() || name == NO_PRESET) return;
  auto presets = read_presets().value_or(nlohmann::ordered_json::object());
  const std::string key = name.toStdString();
  if (presets.contains(key)) {
    const auto reply = QMessageBox::question(
        this, "Save curve", QString("Replace the saved curve \u201c%1\u201d?").arg(name),
        QMessageBox::Yes | QMessageBox::No);
    if (reply != QMessageBox::Yes) return;
  }
  presets[key] = text().toStdString();
  write_presets(presets);
  _fill_presets(name);
}

void CurveCanvas::_delete_preset() {
  const std::string name = _presets->currentText().toStdString();
  auto presets = read_presets();
  if (!presets || !presets->contains(name)) return;
  presets->erase(name);
  write_presets(*presets);
  _fill_presets(QString());
}

}  // namespace ui::curve_edit
