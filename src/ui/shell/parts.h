// The shell's small widgets, layout only: cards, folds and side panels; slider rows and steppers;
// the painted switch and the builders of buttons, rows, segmented choices, swatches, dividers and
// tick boxes. None does the program's work: the panel that makes one names it and wires it.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QSpinBox;
class QVBoxLayout;

namespace ui::shell::parts {

// ---- Cards, folds and side panels ----------------------------------------------------------

// A rounded panel (dynamic property `card` true) with a title row, optionally a section edge
// colour (a border of style::EDGE px of its own), a 20 x 20 glyph before the title, and a title
// button that folds the contents away. An empty edge or icon counts as none.
class Card : public QFrame {
  Q_OBJECT
 public:
  explicit Card(const QString& title, const QString& edge = {}, const QString& icon = {},
                QWidget* parent = nullptr, bool collapsible = false);

  // Shows (true) or folds (false) a collapsible card's contents, turns the title arrow, keeps the
  // title button's check state in step and has the column round the card lay out again at once. A
  // plain card ignores it. Derived cards extend it; the title button reaches the override.
  virtual void set_open(bool on);

  // True for a plain card; for a collapsible one, whether the contents show when the card does.
  bool is_open() const;

  QString title;                  // as given; the left panel keys its cards by it
  QHBoxLayout* head = nullptr;    // icon label (when given), title widget, stretch (always last)
  QToolButton* toggle = nullptr;  // the fold button of a collapsible card, else null
  QWidget* content = nullptr;     // holds a collapsible card's contents, else null
  QVBoxLayout* body = nullptr;    // where callers put the contents
};

// A title line inside a card that opens, indented below it, more controls. Starts closed.
class Fold : public QWidget {
  Q_OBJECT
 public:
  // The line reads `title`, three spaces and `hint`, or `title` alone when the hint is empty; the
  // text is set as given, so an ampersand to show is doubled by the caller.
  explicit Fold(const QString& title, const QString& hint = {}, QWidget* parent = nullptr);

  // Opens (true) or closes the fold: the handler of the title line's toggled signal.
  void _show(bool on);

  QToolButton* toggle = nullptr;  // the flat, checkable title line
  QWidget* content = nullptr;     // the part that opens; hidden at first
  QVBoxLayout* inner = nullptr;   // where callers put the controls, indented 16 px
};

// A scrolling side column that never asks to be narrower than what it holds.
class SidePanel : public QScrollArea {
  Q_OBJECT
 public:
  using QScrollArea::QScrollArea;

  // The scroll area's own minimum height; as width the larger of `floor` and the held widget's
  // minimum width plus the vertical scroll bar's hinted width (counted whether shown or not) plus
  // 2. A widget must be held.
  QSize minimumSizeHint() const override;

  int floor = 0;  // the column's lowest width in pixels
};

// ---- Slider rows and steppers --------------------------------------------------------------

namespace detail {
// The slider of every SliderRow: the mouse wheel never changes it; the ignored event goes on to
// the parents, so the panel round it scrolls.
class NoWheelSlider : public QSlider {
  Q_OBJECT
 public:
  using QSlider::QSlider;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};
}  // namespace detail

// The options of a SliderRow that callers give by name.
struct SliderRowOptions {
  int label_width = 92;  // fixed width of the name label, px
  bool boxed = false;    // the number in a small centred box
  bool reset = false;    // a Reset button that puts the start value back
  bool fill = false;     // the slider takes all spare width
  QWidget* parent = nullptr;
};

// A name, a wheel-proof slider and its number on one line; optionally a unit, a Reset button and
// a slider that fills the row. Owners connect to `slider` directly.
class SliderRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int SLIDER_MAX = 200;  // the slider's widest, px, unless the row fills

  explicit SliderRow(const QString& name, int value = 0, int lo = -100, int hi = 100,
                     const QString& unit = {}, const SliderRowOptions& options = {});

  int _default;                             // the start value; what Reset puts back
  detail::NoWheelSlider* slider = nullptr;  // range lo..hi
  QLabel* value = nullptr;                  // the slider's value in decimal
  QToolButton* reset = nullptr;             // only with the reset option
};

// A number between its own minus and plus buttons, drawn as one control with round outer ends.
class Stepper : public QWidget {
  Q_OBJECT
 public:
  Stepper(int value, int lo, int hi, QWidget* parent = nullptr);

  QSpinBox* spin = nullptr;  // holds the value: range lo..hi, no arrows, centred
};

// ---- Switches, buttons and small builders --------------------------------------------------

// A painted on/off switch, 34 x 18 px: a round-ended track in ACCENT (on) or BORDER_HI (off), read
// from the current tokens at every paint, and a white knob at the right when on.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(bool on = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label, a stretch and a Switch made with `on`, the switch always the last item.
QHBoxLayout* switch_row(const QString& text, bool on = false);

// The options of button() that callers give by name.
struct ButtonOptions {
  bool primary = false;  // white icon; the sheet fills it with the accent colour
  bool checkable = false;
  bool big = false;  // 20 x 20 icon instead of 18 x 18; larger in the sheet
};

// A push button with `text`, the glyph `icon` (when the name is not empty) in white on a primary
// button or in the TEXT token of the moment otherwise, the properties `primary` and `big` set
// (false included) and the pointing-hand cursor. An unknown glyph name throws std::out_of_range.
QPushButton* button(const QString& text, const QString& icon = {},
                    const ButtonOptions& options = {});

// The options of row().
struct RowOptions {
  int spacing = 8;
};

// A horizontal layout that shares its width evenly among `widgets` (stretch 1 each), in order.
QHBoxLayout* row(const QList<QWidget*>& widgets, const RowOptions& options = {});

// The options of segmented().
struct SegmentedOptions {
  int selected = 0;  // the position checked at first; none when out of range
};

// A row of checkable buttons, one per label, exactly one of which stays on: an exclusive button
// group owned by the returned layout (each button reaches it through group()).
QHBoxLayout* segmented(const QStringList& labels, const SegmentedOptions& options = {});

// A checkable colour disc of `size` x `size` px painting `colour` (any style-sheet brush, pasted
// unchanged); property `swatch` true, so the shell sheet draws its ring.
QToolButton* swatch(const QString& colour, int size = 26);

// A short vertical divider, object name "vline", fixed at 1 x 22 px; the sheet gives its colour.
QFrame* vline();

// A tick box with `text`, checked exactly when `on`.
QCheckBox* checkbox(const QString& text, bool on = false);

}  // namespace ui::shell::parts
