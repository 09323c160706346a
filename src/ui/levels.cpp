// The Levels window and its histogram strip; see levels.h.

#include "ui/levels.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/log.h"
#include "core/numeric.h"
#include "ui/preview.h"
#include "ui/theme.h"

namespace ui::levels {

using core::numeric::clip;
using core::numeric::round_int;

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.levels");
  return logger;
}

// Logs a failure of `what` and shows its sentence over `parent`.
void report(QWidget* parent, const char* what, const std::exception& failure) {
  log().exception(core::log::stage(what), "%s failed", what);
  const auto shown = core::errors::explain(failure);
  QMessageBox::warning(parent, QString::fromStdString(shown.title),
                       QString::fromStdString(shown.message));
}

}  // namespace

// ---- Histogram strip ------------------------------------------------------------------------

Histogram::Histogram(const cv::Mat& photo, QWidget* parent)
    : QWidget(parent), _counts(core::levels::histogram(photo)) {
  setMinimumHeight(90 + MARKER);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Histogram::set_marks(double b, double g, double w) {
  black = b;
  gamma = g;
  white = w;
  update();
}

QRect Histogram::_plot() const { return rect().adjusted(0, 0, -1, -1).adjusted(0, 0, 0, -MARKER); }

double Histogram::_mid() const { return black + (white - black) * std::pow(0.5, gamma); }

double Histogram::_level_at(double x) const {
  const QRect box = _plot();
  if (box.width() <= 0) return 0.0;
  return std::min(std::max((x - box.left()) / box.width() * 255, 0.0), 255.0);
}

QString Histogram::_nearest(double x) const {
  const QRect box = _plot();
  const std::pair<const char*, double> candidates[] = {
      {"black", black}, {"gamma", _mid()}, {"white", white}};
  QString best;
  double best_d = 0;
  for (const auto& [name, level] : candidates) {
    const double c = std::min(std::max(level, 0.0), 255.0);
    const double d = std::abs(box.left() + c / 255 * box.width() - x);
    if (best.isEmpty() || d < best_d) best = name, best_d = d;
  }
  return best;
}

void Histogram::_drag_to(double x) { Q_EMIT marked(*_dragging, _level_at(x)); }

void Histogram::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  const double x = e->position().x();
  _dragging = _nearest(x);
  _drag_to(x);
}

void Histogram::mouseMoveEvent(QMouseEvent* e) {
  if (_dragging) _drag_to(e->position().x());
}

void Histogram::mouseReleaseEvent(QMouseEvent*) { _dragging.reset(); }

void Histogram::paintEvent(QPaintEvent*) {
  const QRect whole = rect().adjusted(0, 0, -1, -1);
  const QRect box = whole.adjusted(0, 0, 0, -MARKER);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().windowText().color();
  QPainterPath panel;
  panel.addRoundedRect(QRectF(box), 6, 6);
  painter.fillPath(panel, palette().base());
  painter.setClipPath(panel);
  const std::vector<double> heights = ui::preview::display_heights(_counts);
  QPolygonF shape;
  shape.reserve(258);
  shape << QPointF(box.left(), box.bottom());
  for (int level = 0; level < 256 && level < static_cast<int>(heights.size()); ++level) {
    const double x = box.left() + level / 255.0 * box.width();
    const double y = box.bottom() - heights[static_cast<std::size_t>(level)] * box.height();
    shape << QPointF(static_cast<double>(round_int(x)), static_cast<double>(round_int(y)));
  }
  shape << QPointF(box.right(), box.bottom());
  QPainterPath path;
  path.addPolygon(shape);
  path.closeSubpath();
  QColor wash = ink;
  wash.setAlpha(90);
  painter.fillPath(path, wash);
  painter.setClipping(false);
  QColor edge = ink;
  edge.setAlpha(70);
  painter.setPen(QPen(edge, 1));
  painter.drawPath(panel);
  _marker(painter, box, whole, black, Qt::black, ink);
  _marker(painter, box, whole, _mid(), Qt::gray, ink);
  _marker(painter, box, whole, white, Qt::white, ink);
  painter.end();
}

void Histogram::_marker(QPainter& painter, const QRect& box, const QRect& whole, double level,
                        const QColor& colour, const QColor& ink) const {
  const int half = MARKER / 2;
  const double c = std::min(std::max(level, 0.0), 255.0);
  double x = box.left() + c / 255 * box.width();
  x = std::max(x, static_cast<double>(box.left() + half + 1));
  x = std::min(x, static_cast<double>(box.right() - half - 1));
  const double tip = static_cast<double>(round_int(x));
  const double top = whole.bottom() - MARKER + 2;
  QPainterPath triangle;
  triangle.moveTo(tip, top);
  triangle.lineTo(tip - half, whole.bottom());
  triangle.lineTo(tip + half, whole.bottom());
  triangle.closeSubpath();
  painter.setPen(QPen(ink, 1));
  painter.setBrush(QBrush(colour, Qt::SolidPattern));
  painter.drawPath(triangle);
}

// ---- Levels window --------------------------------------------------------------------------

LevelsDialog::LevelsDialog(const cv::Mat& photo, QWidget* parent, const QColor&)
    : QDialog(parent), _photo(photo) {
  setWindowTitle("Levels");
  setWindowFlags(Qt::Window);
  histogram = new Histogram(photo, this);
  connect(histogram, &Histogram::marked, this,
          [this](const QString& which, double level) { _marker_dragged(which, level); });
  auto* grid = new QGridLayout();
  grid->setVerticalSpacing(4);
  struct Spec {
    const char* name;
    const char* caption;
    int low, high, start;
  };
  const Spec rows[] = {
      {"black", "Input black", 0, 255, 0},
      {"gamma", "Gamma", static_cast<int>(core::levels::GAMMA_RANGE.first * GAMMA_STEPS),
       static_cast<int>(core::levels::GAMMA_RANGE.second * GAMMA_STEPS), GAMMA_STEPS},
      {"white", "Input white", 0, 255, 255},
      {"out_black", "Output black", 0, 255, 0},
      {"out_white", "Output white", 0, 255, 255},
  };
  int at = 0;
  for (const Spec& row : rows) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setRange(row.low, row.high);
    s->setValue(row.start);
    auto* label = new QLabel(this);
    label->setMinimumWidth(44);
    label->setAlignment(Qt::AlignRight);
    const QString name = row.name;
    connect(s, &QSlider::valueChanged, this, [this, name] { _changed(name); });
    sliders.push_back({name, s, label});
    grid->addWidget(new QLabel(row.caption, this), at, 0);
    grid->addWidget(s, at, 1);
    grid->addWidget(label, at, 2);
    ++at;
    if (name == "white") {
      auto* spacer = new QLabel(this);
      spacer->setFixedHeight(8);
      grid->addWidget(spacer, at, 0);
      ++at;
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText("Apply");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { _accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QPushButton* automatic = buttons->addButton("Auto", QDialogButtonBox::ActionRole);
  automatic->setToolTip("Set the black and white points from the photo's own range");
  connect(automatic, &QPushButton::clicked, this, [this] { _auto(); });
  QPushButton* again = buttons->addButton("Reset", QDialogButtonBox::ResetRole);
  connect(again, &QPushButton::clicked, this, [this] { reset(); });
  auto* note = new QLabel(
      "Levels works in RGB and moves the ends of the range \u2014 that is what a black point "
      "is. The tone curve leaves the ends alone and works on lightness only.",
      this);
  note->setWordWrap(true);
  ui::theme::secondary(note);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(histogram);
  layout->addLayout(grid);
  layout->addWidget(note);
  layout->addWidget(buttons);
  resize(420, 300);
  _changed();
}

QSlider* LevelsDialog::slider(const QString& name) const {
  for (const Row& row : sliders)
    if (row.name == name) return row.slider;
  return nullptr;
}

core::levels::Values LevelsDialog::values() const {
  core::levels::Values v;
  v.black = slider("black")->value();
  v.gamma = static_cast<double>(slider("gamma")->value()) / GAMMA_STEPS;
  v.white = slider("white")->value();
  v.out_black = slider("out_black")->value();
  v.out_white = slider("out_white")->value();
  return v;
}

void LevelsDialog::set_values(const Partial& v) {
  const std::pair<const char*, std::optional<double>> given[] = {
      {"black", v.black},
      {"gamma", v.gamma ? std::optional<double>(*v.gamma * GAMMA_STEPS) : std::nullopt},
      {"white", v.white},
      {"out_black", v.out_black},
      {"out_white", v.out_white},
  };
  for (const auto& [name, number] : given) {
    if (!number || std::isnan(*number)) continue;
    QSlider* s = slider(name);
    // The slider clamps to its own range; a number far beyond it must not overflow an int.
    const double whole = core::numeric::round_half_even(clip(*number, -1e9, 1e9));
    s->blockSignals(true);
    s->setValue(static_cast<int>(whole));
    s->blockSignals(false);
  }
  _changed();
}

void LevelsDialog::reset() { set_values({0.0, 1.0, 255.0, 0.0, 255.0}); }

void LevelsDialog::_marker_dragged(const QString& which, double level) {
  const int b = slider("black")->value();
  const int w = slider("white")->value();
  if (which == "black") {
    slider("black")->setValue(static_cast<int>(round_int(std::min(level, w - 1.0))));
  } else if (which == "white") {
    slider("white")->setValue(static_cast<int>(round_int(std::max(level, b + 1.0))));
  } else {
    const double span = w - b;
    if (span <= 0) return;
    const double part = std::min(std::max((level - b) / span, 0.005), 0.995);
    double g = std::log(part) / std::log(0.5);
    g = std::min(std::max(g, core::levels::GAMMA_RANGE.first), core::levels::GAMMA_RANGE.second);
    slider("gamma")->setValue(static_cast<int>(round_int(g * GAMMA_STEPS)));
  }
}

void LevelsDialog::_changed(const QString& which) {
  QSlider* b = slider("black");
  QSlider* w = slider("white");
  if (b->value() >= w->value()) {
    if (which == "black")
      w->setValue(std::min(255, b->value() + 1));
    else
      b->setValue(std::max(0, w->value() - 1));
  }
  const core::levels::Values v = values();
  for (const Row& row : sliders) {
    if (row.name == "gamma")
      row.label->setText(QString::asprintf("%.2f", v.gamma));
    else
      row.label->setText(QString::number(row.slider->value()));
  }
  histogram->set_marks(v.black, v.gamma, v.white);
}

void LevelsDialog::_auto() {
  try {
    const auto [b, w] = core::levels::auto_levels(_photo);
    Partial p;
    p.black = b;
    p.white = w;
    set_values(p);
  } catch (const std::exception& failure) {
    report(this, "levels auto", failure);
  }
}

void LevelsDialog::_accept() {
  try {
    result_image = core::levels::apply(_photo, values());
  } catch (const std::exception& failure) {
    result_image.reset();
    report(this, "levels apply", failure);
    return;
  }
  accept();
}

std::optional<cv::Mat> ask_levels(const cv::Mat& photo, QWidget* parent, const QColor& background) {
  LevelsDialog window(photo, parent, background);
  if (window.exec() == QDialog::Accepted && window.result_image) return window.result_image;
  return std::nullopt;
}

std::optional<std::pair<cv::Mat, core::levels::Values>> ask_levels_values(
    const cv::Mat& photo, QWidget* parent, const QColor& background) {
  LevelsDialog window(photo, parent, background);
  if (window.exec() == QDialog::Accepted && window.result_image)
    return std::make_pair(*window.result_image, window.values());
  return std::nullopt;
}

}  // namespace ui::levels
