// The shell's workspace: the photo record and its pixmap, the canvas's view arithmetic, pointer
// and painting, the strip's thumbnails, badges, menu, reordering and outline, and the list of
// open photos that opens previews on the job service.

#include "ui/shell/workspace.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDrag>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/numeric.h"
#include "ui/jobs.h"
#include "ui/shell/glyphs.h"
#include "ui/shell/style.h"
#include "ui/store.h"

namespace ui::shell::workspace {

namespace st = ui::shell::style;

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.shell.workspace"); }

std::string file_name(const std::filesystem::path& path) {
  return QFile::encodeName(QFile::decodeName(path.filename().c_str())).toStdString();
}

// The dark translucent fill of the canvas's tag, notice and the idle remove badge.
QColor overlay(int alpha) { return QColor(7, 13, 31, alpha); }

// The text on those fills: they are dark in both themes, so their text is the dark set's text
// colour; the light set's dark text would vanish on them.
QColor overlay_text() {
  for (const auto& [name, value] : st::DARK)
    if (name == "TEXT") return QColor(QString::fromUtf8(value.data(), value.size()));
  return Qt::white;
}

// The picture fitted into `room`, aspect kept, centred; enlarged when smaller.
QRectF fitted(const QSizeF& picture, const QRectF& room) {
  const double k = std::min(room.width() / picture.width(), room.height() / picture.height());
  QRectF r(0, 0, picture.width() * k, picture.height() * k);
  r.moveCenter(room.center());
  return r;
}

bool usable(const std::optional<QPixmap>& pix) { return pix && !pix->isNull(); }

// A tool button that keeps its fixed size under the shell sheet: the sheet's general button rule
// sets a smaller minimum height whenever it polishes the button, which would let a layout shrink it
// to its text; the size is set again after every polish.
class FixedButton : public QToolButton {
 public:
  explicit FixedButton(QSize size) : fixed_(size) {
    setFixedSize(size);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return fixed_; }
  QSize minimumSizeHint() const override { return fixed_; }

 protected:
  bool event(QEvent* e) override {
    const bool taken = QToolButton::event(e);
    if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange) setFixedSize(fixed_);
    return taken;
  }

 private:
  QSize fixed_;
};

}  // namespace

QString path_text(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

std::filesystem::path text_path(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString Photo::name() const { return QFile::decodeName(path.filename().c_str()); }

bool same_photo(const PhotoPtr& a, const PhotoPtr& b) { return a && b && a->path == b->path; }

QPixmap to_pixmap(const core::preview::Preview& preview) {
  const QImage wrapped(preview.rgba.data(), preview.width, preview.height, preview.width * 4,
                       QImage::Format_RGBA8888);
  return QPixmap::fromImage(wrapped.copy());
}

// ================================================================================ the canvas

PhotoCanvas::PhotoCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName("canvas");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(320, 220);
  setMouseTracking(true);
}

void PhotoCanvas::set_photo(PhotoPtr photo, bool keep_view) {
  const bool same = keep_view && _photo && photo && _photo->path == photo->path &&
                    !_photo->pixmap.isNull() && !photo->pixmap.isNull();
  const int old_width = _photo ? _photo->pixmap.width() : 0;
  _photo = std::move(photo);
  _notice.clear();
  if (same && !_fitted) {
    const double ratio = static_cast<double>(_photo->pixmap.width()) / old_width;
    if (ratio != 1.0) {
      _scale /= ratio;
      _centre *= ratio;
    }
    update();
    return;
  }
  fit();
}

void PhotoCanvas::set_notice(const QString& text) {
  _notice = text;
  update();
}

void PhotoCanvas::set_showing_original(bool on) {
  _showing_original = on;
  update();
}

void PhotoCanvas::set_compare_mode(const QString& mode) {
  _compare_mode = (mode == "edit" || mode == "side" || mode == "split") ? mode : "edit";
  update();
}

void PhotoCanvas::set_pan_mode(bool on) {
  _pan_mode = on;
  _update_cursor();
}

int PhotoCanvas::zoom_percent() const {
  if (!_photo) return 100;
  return static_cast<int>(core::numeric::round_int(_scale * _preview_per_original() * 100));
}

double PhotoCanvas::_preview_per_original() const {
  return static_cast<double>(_photo->pixmap.width()) / _photo->original.width();
}

QPointF PhotoCanvas::_middle() const { return {width() / 2.0, height() / 2.0}; }

QRectF PhotoCanvas::image_rect() const {
  if (!_photo) return {};
  const QPointF top_left = _middle() - _centre * _scale;
  return {top_left, QSizeF(_photo->pixmap.width() * _scale, _photo->pixmap.height() * _scale)};
}

void PhotoCanvas::_changed() { update(); }

void PhotoCanvas::fit() {
  _fitted = true;
  if (_photo) {
    const double w = _photo->pixmap.width();
    const double h = _photo->pixmap.height();
    const double room_w = std::max(1, width() - 2 * FIT_MARGIN);
    const double room_h = std::max(1, height() - 2 * FIT_MARGIN);
    _scale = std::min(room_w / w, room_h / h);
    _centre = QPointF(w / 2, h / 2);
  }
  _changed();
}

void PhotoCanvas::_set_scale(double scale, QPointF anchor) {
  if (!_photo) return;
  const double per = _preview_per_original();
  scale = std::min(std::max(scale, ZOOM_MIN / per), ZOOM_MAX / per);
  const QPointF offset = anchor - _middle();
  const QPointF point = _centre + offset / _scale;
  _scale = scale;
  _centre = point - offset / _scale;
  _fitted = false;
  _clamp_centre();
  _changed();
}

void PhotoCanvas::zoom_in(std::optional<QPointF> at) {
  _set_scale(_scale * ZOOM_STEP, at.value_or(_middle()));
}

void PhotoCanvas::zoom_out(std::optional<QPointF> at) {
  _set_scale(_scale / ZOOM_STEP, at.value_or(_middle()));
}

void PhotoCanvas::actual_size() {
  if (!_photo) return;
  _set_scale(1.0 / _preview_per_original(), _middle());
}

void PhotoCanvas::_clamp_centre() {
  _centre = QPointF(std::min(std::max(_centre.x(), 0.0), double(_photo->pixmap.width())),
                    std::min(std::max(_centre.y(), 0.0), double(_photo->pixmap.height())));
}

void PhotoCanvas::pan(double dx, double dy) {
  if (!_photo || _scale <= 0) return;
  _fitted = false;
  _centre -= QPointF(dx, dy) / _scale;
  _clamp_centre();
  update();
}

void PhotoCanvas::_update_cursor() {
  if (_photo && _pan_mode)
    setCursor(_drag_from ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  else
    unsetCursor();
}

void PhotoCanvas::resizeEvent(QResizeEvent* e) {
  if (_fitted) fit();
  QWidget::resizeEvent(e);
}

void PhotoCanvas::wheelEvent(QWheelEvent* e) {
  if (!_photo) return;
  const double steps = e->angleDelta().y() / 120.0;
  if (steps != 0) _set_scale(_scale * std::pow(ZOOM_STEP, steps), e->position());
  e->accept();
}

void PhotoCanvas::mousePressEvent(QMouseEvent* e) {
  if (_photo && (e->button() == Qt::MiddleButton || (e->button() == Qt::LeftButton && _pan_mode))) {
    _drag_from = e->position();
    _update_cursor();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void PhotoCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (_drag_from) {
    const QPointF delta = e->position() - *_drag_from;
    _drag_from = e->position();
    pan(delta.x(), delta.y());
    e->accept();
    return;
  }
  QWidget::mouseMoveEvent(e);
}

void PhotoCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (_drag_from) {
    _drag_from.reset();
    _update_cursor();
    e->accept();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void PhotoCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
  if (_photo) fit();
  e->accept();
}

void PhotoCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(frame, 8, 8);
  p.fillPath(path, QColor(st::CANVAS));
  p.setClipPath(path);
  if (!_photo) {
    _paint_empty(p);
  } else {
    const QRectF target = image_rect();
    p.setRenderHint(QPainter::SmoothPixmapTransform, _scale < 2);
    const std::optional<QPixmap> before =
        _showing_original ? _photo->before : std::optional<QPixmap>();
    const bool side = (_compare_mode == "side" || _compare_mode == "split") && !_showing_original &&
                      usable(_photo->before);
    if (side) {
      _paint_side_by_side(p);
    } else if (usable(before)) {
      const QRectF room = QRectF(rect()).adjusted(FIT_MARGIN, FIT_MARGIN, -FIT_MARGIN, -FIT_MARGIN);
      p.drawPixmap(fitted(before->size(), room), *before, QRectF(before->rect()));
    } else {
      p.drawPixmap(target, _photo->pixmap, QRectF(_photo->pixmap.rect()));
    }
    if (_showing_original) _paint_tag(p, "Original");
    _paint_zoom(p);
    if (!_notice.isEmpty()) _paint_notice(p);
  }
  p.setClipping(false);
  p.setPen(QPen(QColor(st::BORDER), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, 8, 8);
}

void PhotoCanvas::_paint_empty(QPainter& p) {
  const QPixmap icon = glyphs::glyph("original", st::BORDER_HI, 96).pixmap(QSize(64, 64));
  const QPoint c = rect().center();
  p.drawPixmap(c.x() - 32, c.y() - 50, icon);
  p.setPen(QColor(st::MUTED));
  p.drawText(rect().adjusted(16, 40, -16, 40), Qt::AlignCenter,
             _notice.isEmpty() ? QString("Open a photo to begin") : _notice);
}

void PhotoCanvas::_paint_notice(QPainter& p) {
  const double w = std::min(width() - 20, 420);
  QRectF box(0, 0, w, 30);
  box.moveCenter(QPointF(width() / 2.0, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(overlay(220));
  p.drawRoundedRect(box, 8, 8);
  p.setPen(overlay_text());
  p.drawText(box, Qt::AlignCenter, _notice);
}

void PhotoCanvas::_paint_side_by_side(QPainter& p) {
  const QRectF room = QRectF(rect()).adjusted(FIT_MARGIN, FIT_MARGIN, -FIT_MARGIN, -FIT_MARGIN);
  const double half = (room.width() - FIT_MARGIN) / 2;
  const std::array<std::pair<const QPixmap*, const char*>, 2> cells{
      {{&*_photo->before, "Original"}, {&_photo->pixmap, "Edited"}}};
  for (int i = 0; i < 2; ++i) {
    const QRectF cell(room.left() + i * (half + FIT_MARGIN), room.top(), half, room.height());
    const QPixmap& pix = *cells[i].first;
    p.drawPixmap(fitted(pix.size(), cell), pix, QRectF(pix.rect()));
    p.save();
    p.translate(cell.left(), 0);
    _paint_tag(p, cells[i].second);
    p.restore();
  }
}

void PhotoCanvas::_paint_tag(QPainter& p, const QString& text) {
  const QRectF box(10, 10, 90, 28);
  p.setPen(Qt::NoPen);
  p.setBrush(overlay(220));
  p.drawRoundedRect(box, 6, 6);
  p.setPen(overlay_text());
  p.drawText(box, Qt::AlignCenter, text);
}

void PhotoCanvas::_paint_zoom(QPainter& p) {
  const QRectF box(width() - 10 - 56, height() - 10 - 24, 56, 24);
  p.setPen(Qt::NoPen);
  p.setBrush(overlay(200));
  p.drawRoundedRect(box, 6, 6);
  p.setPen(overlay_text());
  p.drawText(box, Qt::AlignCenter, QString::number(zoom_percent()) + "%");
}

// ============================================================================ the remove badge

namespace detail {

std::optional<MoveStep> move_step(int key) {
  for (const auto& [k, step] : MOVE_KEYS)
    if (k == key) return step;
  return std::nullopt;
}

std::optional<int> thumb_index(const QByteArray& payload) {
  if (payload.isEmpty()) return std::nullopt;
  for (const char c : payload)
    if (c < '0' || c > '9') return std::nullopt;
  int value = 0;
  const auto [end, err] = std::from_chars(payload.data(), payload.data() + payload.size(), value);
  if (err != std::errc() || end != payload.data() + payload.size()) return std::nullopt;
  return value;
}

RemoveBadge::RemoveBadge(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
  setToolTip("Remove this photo");
}

void RemoveBadge::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    _down = true;
    update();
  }
  e->accept();  // never reaches the thumbnail underneath
}

void RemoveBadge::mouseReleaseEvent(QMouseEvent* e) {
  const bool was_down = _down;
  _down = false;
  update();
  e->accept();
  if (was_down && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
    Q_EMIT clicked();
}

void RemoveBadge::enterEvent(QEnterEvent*) {
  _hover = true;
  update();
}

void RemoveBadge::leaveEvent(QEvent*) {
  _hover = false;
  update();
}

void RemoveBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor fill = _down ? QColor("#c0392b") : _hover ? QColor("#e74c3c") : overlay(220);
  const QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(r);
  QPen pen(Qt::white, 2);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QRectF m = r.adjusted(5, 5, -5, -5);
  p.drawLine(m.topLeft(), m.bottomRight());
  p.drawLine(m.topRight(), m.bottomLeft());
}

}  // namespace detail

// ================================================================================= the strip

PhotoStrip::PhotoStrip(QWidget* parent) : QWidget(parent) {
  setFixedWidth(STRIP_WIDTH);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);

  _row = new QWidget;
  _row->setAcceptDrops(true);
  _row->installEventFilter(this);
  _row_lay = new QVBoxLayout(_row);
  _row_lay->setContentsMargins(0, 2, 0, 2);
  _row_lay->setSpacing(10);
  _row_lay->addStretch(1);

  _scroll = new QScrollArea;
  _scroll->setWidget(_row);
  _scroll->setWidgetResizable(true);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setFrameShape(QFrame::NoFrame);

  _group = new QButtonGroup(this);
  _group->setExclusive(true);
  connect(_group, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT selected(id); });
  connect(_group, &QButtonGroup::idClicked, this, [this](int) { _outline(); });

  const QSize wide(STRIP_WIDTH - 12, THUMB.height());
  add_button = new FixedButton(wide);
  add_button->setObjectName("addPhoto");
  add_button->setText("Add Photo");
  add_button->setIcon(glyphs::glyph("plus"));
  add_button->setIconSize(QSize(26, 26));
  add_button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  connect(add_button, &QToolButton::clicked, this, [this] { Q_EMIT addRequested(); });

  clear_button = new FixedButton(wide);
  clear_button->setObjectName("clearPhotos");
  clear_button->setText("Clear all");
  connect(clear_button, &QToolButton::clicked, this, [this] { Q_EMIT clearRequested(); });

  label = new QLabel;
  label->setObjectName("photoNumber");

  all_button = new FixedButton(QSize(STRIP_WIDTH - 12, 36));
  all_button->setObjectName("selectAllPhotos");
  all_button->setText("Select all");
  all_button->setCheckable(true);
  all_button->setToolTip("Colour and Beautify go to every photo");
  connect(all_button, &QToolButton::toggled, this, [this](bool on) { _all_toggled(on); });

  outer->addWidget(_scroll, 1);
  outer->addWidget(all_button);
  outer->addWidget(add_button);
  outer->addWidget(clear_button);
}

int PhotoStrip::count() const { return static_cast<int>(_group->buttons().size()); }

QToolButton* PhotoStrip::thumb(int index) const {
  return qobject_cast<QToolButton*>(_group->button(index));
}

int PhotoStrip::current() const { return thumb(_current) ? _current : -1; }

int PhotoStrip::add(const PhotoPtr& photo) {
  const int index = count();
  auto* b = new FixedButton(THUMB);
  const QSize icon = THUMB - QSize(8, 8);
  b->setCheckable(true);
  b->setToolTip(photo->name());
  b->setIcon(photo->pixmap.scaled(icon, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  b->setIconSize(icon);
  b->setProperty("thumb", true);
  b->setFocusPolicy(Qt::ClickFocus);
  _group->addButton(b, index);
  b->installEventFilter(this);
  _row_lay->insertWidget(_row_lay->count() - 1, b, 0, Qt::AlignHCenter);
  auto* cross = new detail::RemoveBadge(20, b);
  cross->move(b->width() - 22, 2);
  connect(cross, &detail::RemoveBadge::clicked, this,
          [this, index] { Q_EMIT removeRequested(index); });
  cross->show();
  b->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(b, &QToolButton::customContextMenuRequested, this,
          [this, index, b](const QPoint& at) { _menu(index, b->mapToGlobal(at)); });
  if (all_button->isChecked()) _outline();
  return index;
}

void PhotoStrip::clear() {
  for (QAbstractButton* b : _group->buttons()) {
    _group->removeButton(b);
    _row_lay->removeWidget(b);
    b->deleteLater();
  }
  _current = -1;
  label->clear();
}

void PhotoStrip::select(int index) {
  QToolButton* b = thumb(index);
  if (!b) return;
  _current = index;
  _outline();
  _scroll->ensureWidgetVisible(b);
  _name_selected();
}

void PhotoStrip::_menu(int index, QPoint at) {
  QMenu menu(this);
  QAction* another = menu.addAction("Duplicate");
  QAction* recut = menu.addAction("Remove background again");
  QAction* keep = menu.addAction("Keep original background");
  menu.addSeparator();
  QAction* folder = menu.addAction("Show in folder");
  QAction* save = menu.addAction(QString::fromUtf8("Save this photo\u2026"));
  QAction* chosen = menu.exec(at);
  if (!chosen) return;
  if (chosen == another) Q_EMIT anotherSizeRequested(index);
  if (chosen == recut) Q_EMIT recutRequested(index);
  if (chosen == keep) Q_EMIT keepOwnBgRequested(index);
  if (chosen == folder) Q_EMIT showInFolderRequested(index);
  if (chosen == save) Q_EMIT saveOneRequested(index);
}

bool PhotoStrip::eventFilter(QObject* obj, QEvent* event) {
  const QEvent::Type kind = event->type();
  if (obj == _row) {
    if (kind == QEvent::DragEnter || kind == QEvent::DragMove) {
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (!e->mimeData()->hasFormat(detail::THUMB_MIME)) return false;
      e->acceptProposedAction();
      return true;
    }
    if (kind == QEvent::Drop) {
      auto* e = static_cast<QDropEvent*>(event);
      if (!e->mimeData()->hasFormat(detail::THUMB_MIME)) return false;
      // Only the strip's own drags carry the format; a payload that is no index is refused.
      const std::optional<int> source =
          detail::thumb_index(e->mimeData()->data(detail::THUMB_MIME));
      if (!source) return false;
      e->acceptProposedAction();
      _dropped(*source, e->position().y());
      return true;
    }
    return false;
  }
  auto* button = qobject_cast<QToolButton*>(obj);
  if (!button) return false;
  switch (kind) {
    case QEvent::KeyPress:
      return _moved_by_key(button, static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton)
        _press = std::make_pair(QPointer<QToolButton>(button), e->position().toPoint());
      return false;
    }
    case QEvent::MouseButtonRelease:
      _press.reset();
      return false;
    case QEvent::MouseMove: {
      if (!_press || _press->first != button) return false;
      auto* e = static_cast<QMouseEvent*>(event);
      const int moved = (e->position().toPoint() - _press->second).manhattanLength();
      if (moved < QApplication::startDragDistance()) return false;
      _press.reset();
      _drag(button);
      return true;
    }
    default:
      return false;
  }
}

void PhotoStrip::_drag(QToolButton* button) {
  // The drop rebuilds the strip while the drag runs; the old button is deleted only later, but it
  // is reached afterwards only while it still exists.
  QPointer<QToolButton> held(button);
  auto* data = new QMimeData;
  data->setData(detail::THUMB_MIME, QByteArray::number(_group->id(button)));
  auto* drag = new QDrag(button);
  drag->setMimeData(data);
  drag->setPixmap(button->icon().pixmap(button->iconSize()));
  drag->exec(Qt::MoveAction);
  if (held) held->setDown(false);
}

void PhotoStrip::_dropped(int source, double y) {
  int target = 0;
  for (QAbstractButton* b : _group->buttons()) {
    const QRect r = b->geometry();
    if (r.center().y() < y) ++target;
  }
  if (target > source) --target;
  if (target != source) Q_EMIT moveRequested(source, target);
}

bool PhotoStrip::_moved_by_key(QToolButton* button, QKeyEvent* event) {
  const std::optional<detail::MoveStep> step = detail::move_step(event->key());
  if (!step) return false;
  if (event->modifiers() & ~Qt::KeypadModifier) return false;
  const int source = _group->id(button);
  if (source < 0) return false;
  const int last = count() - 1;
  int target = 0;
  switch (step->to) {
    case detail::MoveStep::To::first:
      target = 0;
      break;
    case detail::MoveStep::To::last:
      target = last;
      break;
    case detail::MoveStep::To::by:
      target = std::min(std::max(source + step->by, 0), last);
      break;
  }
  if (target != source) Q_EMIT moveRequested(source, target);
  return true;
}

void PhotoStrip::focus_current() {
  if (QToolButton* b = thumb(current())) b->setFocus(Qt::OtherFocusReason);
}

void PhotoStrip::_outline() {
  const bool every = all_button->isChecked();
  _group->setExclusive(false);
  for (QAbstractButton* b : _group->buttons()) b->setChecked(every || _group->id(b) == _current);
  _group->setExclusive(!every);
}

void PhotoStrip::_all_toggled(bool on) {
  _outline();
  _name_selected();
  Q_EMIT applyAllToggled(on);
}

void PhotoStrip::_name_selected() {
  const int n = count();
  const int i = current();
  if (all_button->isChecked() && n > 0)
    label->setText(QString("All %1 photos selected").arg(n));
  else if (i >= 0)
    label->setText(QString("Photo %1 of %2 selected").arg(i + 1).arg(n));
  else
    label->clear();
}

// ============================================================================= the workspace

Workspace::Workspace(PhotoCanvas* canvas_, PhotoStrip* strip_, QWidget* parent)
    : QObject(parent), canvas(canvas_), strip(strip_), parent_widget(parent) {
  connect(strip, &PhotoStrip::selected, this, [this](int i) { show(i); });
  connect(strip, &PhotoStrip::addRequested, this, [this] { ask_for_photos(); });
  connect(strip, &PhotoStrip::removeRequested, this, [this](int i) { remove(i); });
  connect(strip, &PhotoStrip::clearRequested, this, [this] { clear_all(); });
  connect(strip, &PhotoStrip::moveRequested, this, [this](int s, int t) { move(s, t); });
}

int Workspace::room() const {
  return std::max(0, core::config::MAX_PHOTOS - static_cast<int>(photos.size()) -
                         static_cast<int>(opening.size()));
}

void Workspace::ask_for_photos() {
  const auto store = ui::store::settings();
  const QString folder = store->value("dir/open", QString()).toString();
  QStringList picked =
      QFileDialog::getOpenFileNames(parent_widget, "Add Photo", folder, PHOTO_FILTER);
  if (picked.isEmpty()) return;
  store->setValue("dir/open", path_text(text_path(picked.front()).parent_path()));
  const int space = room();
  if (picked.size() > space) {
    _say_too_many(static_cast<int>(picked.size()), space);
    picked = picked.mid(0, space);
  }
  if (picked.isEmpty()) return;
  Paths paths;
  for (const QString& p : picked) paths.push_back(text_path(p));
  for (const auto& p : paths) open(p);
  Q_EMIT photosPicked(paths);
}

void Workspace::_say_too_many(int picked, int space) {
  const int most = core::config::MAX_PHOTOS;
  const std::string sentence =
      space > 0
          ? "Up to " + std::to_string(most) + " photos can be open at once. The first " +
                std::to_string(space) + " of the " + std::to_string(picked) + " selected will open."
          : "Up to " + std::to_string(most) + " photos can be open at once, and " +
                std::to_string(most) + " are open. Remove one first.";
  const auto shown = core::errors::coded("too_many_photos", "Too many photos", sentence);
  QMessageBox::warning(parent_widget, QString::fromStdString(shown.title),
                       QString::fromStdString(shown.message));
}

bool Workspace::open(const std::filesystem::path& path) {
  const QString text = path_text(path);
  if (opening.contains(text)) return false;
  for (const auto& photo : photos)
    if (photo->path == path) return false;
  if (room() == 0) {
    log().info("not opened, %d photos already open: %s", core::config::MAX_PHOTOS, file_name(path));
    return false;
  }
  opening.insert(text);
  if (photos.empty()) canvas->set_notice(QString::fromUtf8("Opening the photo\u2026"));
  const int generation = _generation;
  ui::jobs::run(this, "preview", &core::preview::load_preview, std::tuple{path, preview_side},
                {.on_done = [this, generation](
                                core::preview::Preview preview) { _opened(preview, generation); },
                 .on_fail = [this, text, generation](
                                const QString& message) { _failed(message, text, generation); }});
  return true;
}

void Workspace::_opened(const core::preview::Preview& preview, int generation) {
  if (generation != _generation) return;
  opening.erase(path_text(preview.path));
  auto photo = std::make_shared<const Photo>(
      Photo{preview.path, to_pixmap(preview),
            QSize(preview.original_width, preview.original_height), std::nullopt});
  photos.push_back(photo);
  show(strip->add(photo));
}

void Workspace::_failed(const QString& message, const QString& path, int generation) {
  if (generation != _generation) return;
  opening.erase(path);
  log().info("a photo could not be opened: %s", message.toStdString());
  const int code =
      core::errors::code_in(message.toStdString()).value_or(core::errors::CODES.at("bad_photo"));
  canvas->set_notice(
      QString("That photo could not be opened. Try another one.  (Error code %1)").arg(code));
}

void Workspace::show(int index) {
  if (index < 0 || index >= static_cast<int>(photos.size())) return;
  const PhotoPtr& photo = photos[index];
  if (canvas->photo() == photo) return;
  canvas->set_photo(photo);
  strip->select(index);
  Q_EMIT photoChanged(photo);
}

void Workspace::remove(int index) {
  if (index < 0 || index >= static_cast<int>(photos.size())) return;
  const PhotoPtr shown = canvas->photo();
  const PhotoPtr gone = photos[index];
  photos.erase(photos.begin() + index);
  _rebuild_strip();
  // The canvas may hold the engine's own finished record of the photo: paths decide.
  if (!same_photo(shown, gone)) return;
  if (!photos.empty()) {
    show(std::min(index, static_cast<int>(photos.size()) - 1));
  } else {
    canvas->set_photo(nullptr);
    Q_EMIT photoChanged(nullptr);
  }
}

void Workspace::move(int source, int target) {
  const int n = static_cast<int>(photos.size());
  if (source < 0 || source >= n || target < 0 || target >= n) return;
  PhotoPtr photo = photos[source];
  photos.erase(photos.begin() + source);
  photos.insert(photos.begin() + target, std::move(photo));
  _rebuild_strip();
  QTimer::singleShot(0, strip, [s = strip] { s->focus_current(); });
  Paths order;
  for (const auto& p : photos) order.push_back(p->path);
  Q_EMIT orderChanged(order);
}

void Workspace::clear_all() {
  ++_generation;
  opening.clear();
  photos.clear();
  _rebuild_strip();
  canvas->set_photo(nullptr);
  Q_EMIT photoChanged(nullptr);
}

void Workspace::_rebuild_strip() {
  strip->clear();
  for (const auto& photo : photos) strip->add(photo);
  const PhotoPtr shown = canvas->photo();
  if (!shown) return;
  for (int i = 0; i < static_cast<int>(photos.size()); ++i)
    if (photos[i]->path == shown->path) strip->select(i);
}

}  // namespace ui::shell::workspace
