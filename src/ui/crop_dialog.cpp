#include "ui/crop_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/image.h"
#include "core/layout.h"
#include "core/numeric.h"
#include "ui/preview.h"
#include "ui/theme.h"

namespace ui::crop_dialog {

namespace img = core::image;
using core::numeric::floor_div;
using core::numeric::round_int;

namespace {

// Numbers shown to the operator: at most six significant digits, no trailing zeros.
QString general(double v) { return QString::fromStdString(core::layout::detail::general(v)); }

int rounded(double v) { return static_cast<int>(round_int(v)); }

}  // namespace

cv::Mat _checkerboard(std::pair<int, int> size) {
  return ui::preview::checkerboard(size, CHECKER, 205);
}

// ---- Canvas: geometry ------------------------------------------------------------------------

CropCanvas::CropCanvas(cv::Mat photo, const Box& box_, std::optional<double> aspect_,
                       QWidget* parent)
    : QWidget(parent), _photo(std::move(photo)), aspect(aspect_), box(box_) {
  setMinimumSize(420, 420);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

void CropCanvas::set_box(const Box& b) {
  box = b;
  update();
}

void CropCanvas::set_aspect(std::optional<double> a) {
  aspect = a;
  if (!aspect) {
    update();
    return;
  }
  const auto [left, top, right, bottom] = box;
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double pw = _photo.cols, ph = _photo.rows;
  double w = right - left;
  double h = w / *aspect;
  if (h > ph) {
    h = ph;
    w = h * *aspect;
  }
  if (w > pw) {
    w = pw;
    h = w / *aspect;
  }
  box = _clamped({cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
  update();
}

std::pair<double, QPointF> CropCanvas::_fit() const {
  const double w = _photo.cols, h = _photo.rows;
  const double W = width(), H = height();
  const double scale = std::min(W / w, H / h);
  return {scale, QPointF((W - w * scale) / 2, (H - h * scale) / 2)};
}

QPoint CropCanvas::_to_screen(double x, double y) const {
  return {rounded(_offset.x() + x * _scale), rounded(_offset.y() + y * _scale)};
}

QPointF CropCanvas::_to_photo(QPoint p) const {
  return {(p.x() - _offset.x()) / _scale, (p.y() - _offset.y()) / _scale};
}

std::array<CropCanvas::Corner, 4> CropCanvas::corners() const {
  const auto [left, top, right, bottom] = box;
  return {
      {{"tl", {left, top}}, {"tr", {right, top}}, {"bl", {left, bottom}}, {"br", {right, bottom}}}};
}

QRect CropCanvas::_rect() const { return {_to_screen(box[0], box[1]), _to_screen(box[2], box[3])}; }

std::optional<std::string> CropCanvas::_at(QPoint p) const {
  for (const auto& c : corners()) {
    const QPoint at = _to_screen(c.at.x(), c.at.y());
    if (std::abs(at.x() - p.x()) <= HANDLE && std::abs(at.y() - p.y()) <= HANDLE) {
      return std::string(c.name);
    }
  }
  if (_rect().contains(p)) return "move";
  return std::nullopt;
}

Box CropCanvas::_clamped(const Box& b) const {
  const double w = _photo.cols, h = _photo.rows;
  const double width = std::min(b[2] - b[0], w);
  const double height = std::min(b[3] - b[1], h);
  const double left = std::min(std::max(b[0], 0.0), w - width);
  const double top = std::min(std::max(b[1], 0.0), h - height);
  return {left, top, left + width, top + height};
}

void CropCanvas::_move_to(QPoint point) {
  if (!_from) return;
  const QPointF p = _to_photo(point);
  const double dx = p.x() - _from->start.x(), dy = p.y() - _from->start.y();
  const Box& b0 = _from->box;
  box = _clamped({b0[0] + dx, b0[1] + dy, b0[2] + dx, b0[3] + dy});
  update();
}

void CropCanvas::_resize_to(std::string_view corner, QPoint point) {
  const QPointF p = _to_photo(point);
  const double x = p.x(), y = p.y();
  const auto [left, top, right, bottom] = box;
  const bool top_side = corner[0] == 't';
  const double anchor_x = corner[1] == 'l' ? right : left;
  const double anchor_y = top_side ? bottom : top;
  double width = std::abs(x - anchor_x);
  const double photo_w = _photo.cols, photo_h = _photo.rows;
  const double room_x = x >= anchor_x ? photo_w - anchor_x : anchor_x;
  const double room_y = top_side ? anchor_y : photo_h - anchor_y;
  const double least = MIN_SIDE / _scale;
  double height = 0;
  if (!aspect) {
    width = std::min(width, room_x);
    height = std::min(std::abs(y - anchor_y), room_y);
    if (width < least) return;
  } else {
    width = std::min({width, room_x, room_y * *aspect});
    height = width / *aspect;
  }
  if (height < least) return;
  const double new_x = x < anchor_x ? anchor_x - width : anchor_x + width;
  const double new_y = top_side ? anchor_y - height : anchor_y + height;
  box = _clamped({std::min(anchor_x, new_x), std::min(anchor_y, new_y), std::max(anchor_x, new_x),
                  std::max(anchor_y, new_y)});
  update();
}

// ---- Canvas: input and painting --------------------------------------------------------------

void CropCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  const QPoint point = e->position().toPoint();
  _grab = _at(point);
  if (_grab == "move") _from = From{_to_photo(point), box};
}

void CropCanvas::mouseMoveEvent(QMouseEvent* e) {
  const QPoint point = e->position().toPoint();
  if (!_grab) {
    const auto what = _at(point);
    setCursor(!what ? Qt::ArrowCursor
                    : (*what == "move" ? Qt::SizeAllCursor : Qt::SizeFDiagCursor));
    return;
  }
  if (*_grab == "move") {
    _move_to(point);
  } else {
    _resize_to(*_grab, point);
  }
}

void CropCanvas::mouseReleaseEvent(QMouseEvent*) {
  _grab.reset();
  _from.reset();
}

void CropCanvas::keyPressEvent(QKeyEvent* e) {
  const double step = e->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
  double dx = 0, dy = 0;
  switch (e->key()) {
    case Qt::Key_Left:
      dx = -step;
      break;
    case Qt::Key_Right:
      dx = step;
      break;
    case Qt::Key_Up:
      dy = -step;
      break;
    case Qt::Key_Down:
      dy = step;
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  const auto [left, top, right, bottom] = box;
  box = _clamped({left + dx, top + dy, right + dx, bottom + dy});
  update();
}

void CropCanvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _pix.reset();
}

void CropCanvas::paintEvent(QPaintEvent*) {
  std::tie(_scale, _offset) = _fit();
  if (!_pix) {
    const cv::Size size(std::max(1, rounded(_photo.cols * _scale)),
                        std::max(1, rounded(_photo.rows * _scale)));
    const cv::Mat shown = img::resize(_photo, size, img::Filter::bilinear);
    cv::Mat picture;
    if (img::mode(shown) == "RGBA") {
      picture = _checkerboard({size.width, size.height}).clone();
      img::paste(picture, img::to_rgb(shown), {0, 0}, img::get_alpha(shown));
    } else {
      picture = img::to_rgb(shown);
    }
    _pix = ui::preview::pil2pix(picture);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPoint at(rounded(_offset.x()), rounded(_offset.y()));
  p.drawPixmap(at, *_pix);

  const QRect rect = _rect();
  const QRect whole(at, _pix->size());
  // The photo outside the box, darkened, in four bands that meet without overlapping and reach the
  // photo's last row and column: the band below starts under the box's bottom edge, which the
  // side bands already cover (shading that row twice drew a dark line across the whole photo),
  // and the band on the right starts right of the box's right edge. A band without width or
  // height paints nothing (QRect would turn a band of height -1 into a row of 1).
  const QColor shade(0, 0, 0, 120);
  const std::array<QRect, 4> bands{
      QRect(whole.left(), whole.top(), whole.width(), rect.top() - whole.top()),
      QRect(whole.left(), rect.bottom() + 1, whole.width(), whole.bottom() - rect.bottom()),
      QRect(whole.left(), rect.top(), rect.left() - whole.left(), rect.height()),
      QRect(rect.right() + 1, rect.top(), whole.right() - rect.right(), rect.height())};
  for (const QRect& band : bands) {
    if (band.width() > 0 && band.height() > 0) p.fillRect(band.intersected(whole), shade);
  }

  p.setPen(QPen(Qt::white, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect);

  p.setPen(QPen(QColor(255, 255, 255, 90), 1));
  for (int i = 1; i <= 2; ++i) {
    const int x = rect.left() + static_cast<int>(floor_div(rect.width() * i, 3LL));
    const int y = rect.top() + static_cast<int>(floor_div(rect.height() * i, 3LL));
    p.drawLine(x, rect.top(), x, rect.bottom());
    p.drawLine(rect.left(), y, rect.right(), y);
  }

  p.setPen(QPen(Qt::white, 2));
  p.setBrush(QColor(30, 30, 30, 200));
  const int half = static_cast<int>(floor_div(HANDLE, 2LL));
  for (const auto& c : corners()) {
    const QPoint pt = _to_screen(c.at.x(), c.at.y());
    p.drawRect(pt.x() - half, pt.y() - half, HANDLE, HANDLE);
  }
  p.end();
}

// ---- The window ------------------------------------------------------------------------------

CropDialog::CropDialog(const cv::Mat& photo, const Box& box, std::optional<double> aspect,
                       QWidget* parent, std::optional<std::array<int, 3>> background,
                       std::optional<std::pair<double, double>> print_mm_)
    : QDialog(parent), print_aspect(aspect), print_mm(print_mm_), auto_box(box) {
  setWindowTitle("Crop by hand");
  setWindowFlags(Qt::Window);

  // The cut-out on the sheet colour when there is one; transparent over the checkerboard when not.
  // An "RGB" or "RGBA" photo is shared as it is: the program's images are never changed in place.
  const std::string mode = img::mode(photo);
  cv::Mat shown = mode == "RGBA" || mode == "RGB" ? photo : img::to_rgb(photo);
  if (background && img::mode(shown) == "RGBA") {
    const auto [r, g, b] = *background;
    shown = img::flatten(shown, img::colour(r, g, b));
  }
  canvas = new CropCanvas(shown, box, aspect, this);

  follow = new QCheckBox(this);
  follow->setToolTip(
      "Off: the app goes back to finding the face itself when another photo is opened.");
  auto* hint = new QLabel(
      "Drag inside the box to move it, a corner to resize. Arrow keys nudge it a pixel, "
      "Shift+arrow ten.",
      this);
  hint->setWordWrap(true);
  ui::theme::secondary(hint);

  use_btn = new QPushButton("✓  Use this crop", this);
  use_btn->setProperty("primary", true);
  use_btn->setDefault(true);
  auto_btn = new QPushButton("↺  Back to automatic", this);
  auto_btn->setToolTip("Let the app find the face and frame it again");
  cancel_btn = new QPushButton("Cancel", this);
  for (QPushButton* b : {use_btn, auto_btn, cancel_btn}) {
    b->setMinimumHeight(40);
    b->setFocusPolicy(Qt::TabFocus);
  }
  connect(use_btn, &QPushButton::clicked, this, [this] { _accept(); });
  connect(auto_btn, &QPushButton::clicked, this, [this] { _auto(); });
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);

  auto* side = new QFrame(this);
  side->setObjectName("settingsCard");
  side->setFixedWidth(280);
  auto* col = new QVBoxLayout(side);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(10);
  auto* title = new QLabel("Crop by hand", side);
  title->setObjectName("settingsTitle");
  col->addWidget(title);
  col->addWidget(hint);
  col->addSpacing(6);
  auto* section = new QLabel("Shape", side);
  section->setObjectName("settingsSection");
  col->addWidget(section);
  col->addWidget(_shape_picker());
  size_note = new QLabel(side);
  size_note->setWordWrap(true);
  ui::theme::secondary(size_note);
  col->addWidget(size_note);
  _show_size_note();
  col->addSpacing(6);
  follow->setStyleSheet("QCheckBox { spacing: 8px; }");
  follow->setText("Keep this crop for the\nnext photo too");
  col->addWidget(follow);
  col->addStretch(1);
  col->addWidget(use_btn);
  col->addWidget(auto_btn);
  col->addWidget(cancel_btn);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(canvas, 1);
  row->addWidget(side);

  canvas->setFocus();
  resize(760, 820);
  setWindowState(windowState() | Qt::WindowMaximized);
}

QWidget* CropDialog::_shape_picker() {
  auto* box = new QWidget(this);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  shapes = new QButtonGroup(this);
  _ratio_of.clear();

  const auto [pw, ph] = print_mm.value_or(std::pair{0.0, 0.0});
  std::vector<std::pair<QString, Shape>> entries;
  QString print_label = "Print size";
  if (print_mm) print_label += "  " + general(pw) + " × " + general(ph);
  entries.push_back({print_label, {Shape::print}});
  for (const Ratio& r : RATIOS) {
    entries.push_back({QString::fromUtf8(r.label.data(), static_cast<int>(r.label.size())),
                       {Shape::ratio, r.a, r.b}});
  }
  entries.push_back({"Free", {Shape::free}});
  entries.push_back({"Custom", {Shape::custom}});

  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    auto* b = new QPushButton(entries[i].first, box);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::TabFocus);
    b->setMinimumHeight(32);
    shapes->addButton(b, i);
    _ratio_of[i] = entries[i].second;
    if (i == 0) {
      grid->addWidget(b, 0, 0, 1, 3);
    } else {
      grid->addWidget(b, (i - 1) / 3 + 1, (i - 1) % 3);
    }
  }
  shapes->button(0)->setChecked(true);
  connect(shapes, &QButtonGroup::idClicked, this, [this](int) { _apply_shape(); });

  const int cw = rounded(pw), ch = rounded(ph);
  custom_w = new QSpinBox(box);
  custom_w->setRange(1, 999);
  custom_w->setValue(cw != 0 ? cw : 35);
  custom_h = new QSpinBox(box);
  custom_h->setRange(1, 999);
  custom_h->setValue(ch != 0 ? ch : 45);
  for (QSpinBox* s : {custom_w, custom_h}) {
    s->setToolTip("Your own shape, width : height");
    connect(s, &QSpinBox::valueChanged, this, [this](int) { _custom_changed(); });
  }
  turn = new QPushButton("⇄  Turn", box);
  turn->setToolTip("Swap width and height: portrait or landscape");
  turn->setFocusPolicy(Qt::TabFocus);
  connect(turn, &QPushButton::clicked, this, [this] { _turn(); });

  auto* custom_row = new QHBoxLayout;
  custom_row->addWidget(custom_w, 1);
  custom_row->addWidget(new QLabel(":", box));
  custom_row->addWidget(custom_h, 1);
  custom_row->addWidget(turn);
  grid->addLayout(custom_row, (static_cast<int>(entries.size()) - 2) / 3 + 2, 0, 1, 3);

  _portrait = true;
  return box;
}

std::optional<double> CropDialog::current_aspect() const {
  const Shape& s = _ratio_of.at(shapes->checkedId());
  switch (s.kind) {
    case Shape::print:
      return print_aspect;
    case Shape::free:
      return std::nullopt;
    case Shape::custom:
      return static_cast<double>(custom_w->value()) / custom_h->value();
    case Shape::ratio:
      break;
  }
  const double wide = std::max(s.a, s.b), tall = std::min(s.a, s.b);
  return _portrait ? tall / wide : wide / tall;
}

void CropDialog::_apply_shape() {
  canvas->set_aspect(current_aspect());
  _show_size_note();
}

void CropDialog::_show_size_note() {
  const Shape& s = _ratio_of.at(shapes->checkedId());
  if (s.kind == Shape::print || !print_mm) {
    size_note->setText("Same shape as the printed photo.");
    return;
  }
  const auto aspect = current_aspect();
  const double width = print_mm->first;
  if (!aspect) {
    size_note->setText("Free shape: the printed photo stays " + general(width) +
                       " mm wide and its height follows the box.");
    return;
  }
  const double height = core::numeric::round_places(width / *aspect, 1);
  size_note->setText("The printed photo becomes " + general(width) + " × " + general(height) +
                     " mm to match.");
}

void CropDialog::_custom_changed() {
  const int custom = static_cast<int>(_ratio_of.size()) - 1;
  if (shapes->checkedId() != custom) shapes->button(custom)->setChecked(true);
  _apply_shape();
}

void CropDialog::_turn() {
  if (_ratio_of.at(shapes->checkedId()).kind == Shape::custom) {
    const int w = custom_w->value(), h = custom_h->value();
    custom_w->blockSignals(true);
    custom_w->setValue(h);
    custom_w->blockSignals(false);
    custom_h->setValue(w);
    return;
  }
  _portrait = !_portrait;
  _apply_shape();
}

void CropDialog::_accept() {
  result_box = canvas->box;
  const Box& b = *result_box;
  if (_ratio_of.at(shapes->checkedId()).kind == Shape::print) {
    chosen_aspect.reset();
  } else {
    chosen_aspect = (b[2] - b[0]) / (b[3] - b[1]);
  }
  const double w = canvas->_photo.cols, h = canvas->_photo.rows;
  Q_EMIT chosen(Box{b[0] / w, b[1] / h, b[2] / w, b[3] / h}, follow->isChecked());
  accept();
}

void CropDialog::_auto() {
  result_box.reset();
  canvas->set_box(auto_box);
  Q_EMIT chosen(std::nullopt, false);
  accept();
}

}  // namespace ui::crop_dialog
