// The shell's small layout-only widgets and builders.

#include "ui/shell/parts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "ui/shell/glyphs.h"
#include "ui/shell/style.h"

namespace ui::shell::parts {

// ---- Cards, folds and side panels ----------------------------------------------------------

Card::Card(const QString& title_text, const QString& edge, const QString& icon, QWidget* parent,
           bool collapsible)
    : QFrame(parent), title(title_text) {
  setProperty("card", true);
  if (!edge.isEmpty()) {
    setStyleSheet("QFrame[card=\"true\"] { border: " + QString::number(style::EDGE) + "px solid " +
                  edge + "; }");
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 8, 12, 12);
  outer->setSpacing(8);
  head = new QHBoxLayout;
  head->setSpacing(8);
  if (!icon.isEmpty()) {
    auto* mark = new QLabel;
    const QString colour = edge.isEmpty() ? style::TEXT : edge;
    mark->setPixmap(glyphs::glyph(icon.toStdString(), colour).pixmap(20, 20));
    head->addWidget(mark);
  }
  if (collapsible) {
    toggle = new QToolButton;
    toggle->setObjectName("fold_" + title);
    toggle->setProperty("heading", true);
    toggle->setCheckable(true);
    toggle->setChecked(true);
    toggle->setArrowType(Qt::DownArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setText(QString(title).replace("&", "&&"));
    toggle->setToolTip("Hide or show " + title);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setMinimumWidth(1);
    head->addWidget(toggle);
  } else {
    auto* label = new QLabel(title);
    label->setProperty("heading", true);
    head->addWidget(label);
  }
  head->addStretch(1);
  outer->addLayout(head);
  if (collapsible) {
    content = new QWidget;
    body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    outer->addWidget(content);
    // Through the virtual call, so a derived card's set_open is what the button reaches.
    connect(toggle, &QToolButton::toggled, this, [this](bool on) { set_open(on); });
  } else {
    body = outer;
  }
}

void Card::set_open(bool on) {
  if (content == nullptr) return;
  content->setVisible(on);
  toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
  if (toggle->isChecked() != on) toggle->setChecked(on);
  updateGeometry();
  if (QWidget* column = parentWidget(); column != nullptr && column->layout() != nullptr) {
    column->layout()->invalidate();
    column->layout()->activate();
  }
}

bool Card::is_open() const { return content == nullptr || content->isVisibleTo(this); }

Fold::Fold(const QString& title, const QString& hint, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);
  toggle = new QToolButton;
  toggle->setProperty("flat", true);
  toggle->setCheckable(true);
  toggle->setChecked(false);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setText(hint.isEmpty() ? title : title + "   " + hint);
  toggle->setStyleSheet("QToolButton { padding: 2px 0; text-align: left; }");
  toggle->setMinimumWidth(1);
  content = new QWidget;
  inner = new QVBoxLayout(content);
  inner->setContentsMargins(16, 0, 0, 0);
  inner->setSpacing(6);
  content->hide();
  outer->addWidget(toggle);
  outer->addWidget(content);
  connect(toggle, &QToolButton::toggled, this, [this](bool on) { _show(on); });
}

void Fold::_show(bool on) {
  toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
  content->setVisible(on);
}

QSize SidePanel::minimumSizeHint() const {
  const QSize own = QScrollArea::minimumSizeHint();
  const QWidget* held = widget();
  const int need = (held != nullptr ? held->minimumSizeHint().width() : 0) +
                   verticalScrollBar()->sizeHint().width() + 2;
  return {std::max(floor, need), own.height()};
}

// ---- Slider rows and steppers --------------------------------------------------------------

namespace detail {
void NoWheelSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }
}  // namespace detail

SliderRow::SliderRow(const QString& name, int start, int lo, int hi, const QString& unit,
                     const SliderRowOptions& options)
    : QWidget(options.parent), _default(start) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* label = new QLabel(name);
  label->setFixedWidth(options.label_width);
  slider = new detail::NoWheelSlider(Qt::Horizontal);
  if (!options.fill) slider->setMaximumWidth(SLIDER_MAX);
  slider->setRange(lo, hi);
  slider->setValue(start);
  value = new QLabel(QString::number(start));
  if (options.boxed) {
    value->setAlignment(Qt::AlignCenter);
    value->setFixedWidth(40);
  } else {
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFixedWidth(30);
  }
  value->setProperty("valueBox", options.boxed);
  connect(slider, &QSlider::valueChanged, value,
          [this](int v) { value->setText(QString::number(v)); });
  line->addWidget(label);
  line->addWidget(slider, 1);
  line->addWidget(value);
  if (!unit.isEmpty()) {
    auto* unit_label = new QLabel(unit);
    unit_label->setFixedWidth(18);
    line->addWidget(unit_label);
  }
  if (options.reset) {
    reset = new QToolButton;
    reset->setText("Reset");
    reset->setToolTip("Back to default");
    reset->setAutoRaise(true);
    connect(reset, &QToolButton::clicked, slider, [this] { slider->setValue(_default); });
    line->addWidget(reset);
  }
  if (!options.fill) line->addStretch(1);
}

Stepper::Stepper(int value, int lo, int hi, QWidget* parent) : QWidget(parent) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  spin = new QSpinBox;
  spin->setRange(lo, hi);
  spin->setValue(value);
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignCenter);
  spin->setStyleSheet("QSpinBox { border-radius: 0; }");
  const auto make = [](const QString& text, const QString& round, const QString& square) {
    auto* b = new QToolButton;
    b->setFixedWidth(34);
    b->setText(text);
    b->setStyleSheet("QToolButton { font-size: 13pt; padding: 0; border-top-" + round +
                     "-radius: 6px; border-bottom-" + round + "-radius: 6px; border-top-" + square +
                     "-radius: 0; border-bottom-" + square + "-radius: 0; }");
    return b;
  };
  auto* minus = make(QString(QChar(0x2212)), "left", "right");
  auto* plus = make("+", "right", "left");
  connect(minus, &QToolButton::clicked, spin, &QSpinBox::stepDown);
  connect(plus, &QToolButton::clicked, spin, &QSpinBox::stepUp);
  line->addWidget(minus);
  line->addWidget(spin, 1);
  line->addWidget(plus);
}

// ---- Switches, buttons and small builders --------------------------------------------------

Switch::Switch(bool on, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setChecked(on);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(34, 18);
}

QSize Switch::sizeHint() const { return {34, 18}; }

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const bool on = isChecked();
  p.setBrush(QColor(on ? style::ACCENT : style::BORDER_HI));
  p.drawRoundedRect(QRectF(0, 0, 34, 18), 9, 9);
  p.setBrush(QColor("white"));
  p.drawEllipse(QRectF(on ? 18 : 2, 2, 14, 14));
  p.end();
}

QHBoxLayout* switch_row(const QString& text, bool on) {
  auto* line = new QHBoxLayout;
  line->addWidget(new QLabel(text));
  line->addStretch(1);
  line->addWidget(new Switch(on));
  return line;
}

QPushButton* button(const QString& text, const QString& icon, const ButtonOptions& options) {
  auto* b = new QPushButton(text);
  if (!icon.isEmpty()) {
    b->setIcon(
        glyphs::glyph(icon.toStdString(), options.primary ? QString("#ffffff") : style::TEXT));
    b->setIconSize(options.big ? QSize(20, 20) : QSize(18, 18));
  }
  b->setProperty("primary", options.primary);
  b->setProperty("big", options.big);
  b->setCheckable(options.checkable);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QHBoxLayout* row(const QList<QWidget*>& widgets, const RowOptions& options) {
  auto* line = new QHBoxLayout;
  line->setSpacing(options.spacing);
  for (QWidget* w : widgets) line->addWidget(w, 1);
  return line;
}

QHBoxLayout* segmented(const QStringList& labels, const SegmentedOptions& options) {
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  auto* group = new QButtonGroup(line);
  group->setExclusive(true);
  for (int at = 0; at < labels.size(); ++at) {
    QPushButton* b = button(labels[at], {}, {.checkable = true});
    b->setChecked(at == options.selected);
    group->addButton(b);
    line->addWidget(b, 1);
  }
  return line;
}

QToolButton* swatch(const QString& colour, int size) {
  auto* b = new QToolButton;
  b->setCheckable(true);
  b->setFixedSize(size, size);
  b->setProperty("swatch", true);
  b->setStyleSheet("QToolButton { background: " + colour + "; border-radius: " +
                   QString::number(size / 2) + "px; min-width: " + QString::number(size - 4) +
                   "px; min-height: " + QString::number(size - 4) + "px; }");
  return b;
}

QFrame* vline() {
  auto* f = new QFrame;
  f->setObjectName("vline");
  f->setFixedSize(1, 22);
  return f;
}

QCheckBox* checkbox(const QString& text, bool on) {
  auto* c = new QCheckBox(text);
  c->setChecked(on);
  return c;
}

}  // namespace ui::shell::parts
