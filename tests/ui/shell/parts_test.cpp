// The shell's kit driven as the operator drives it: cards and folds open and shut, side panels
// that keep their controls whole, wheel-proof slider rows, steppers, switches and the builders,
// and a sample card set under the shell sheet in both themes saved for people to judge.

#include "ui/shell/parts.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/shell/glyphs.h"
#include "ui/shell/style.h"

namespace parts = ui::shell::parts;
namespace st = ui::shell::style;
using parts::Card;
using parts::Fold;
using parts::SidePanel;
using parts::SliderRow;
using parts::Stepper;
using parts::Switch;

namespace {

// The colour of the most opaque pixel of a picture.
QColor ink(const QImage& picture) {
  const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
  QColor best(0, 0, 0, 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() > best.alpha()) best = c;
    }
  best.setAlpha(255);
  return best;
}

// One notch of the mouse wheel over `w`, delivered as the window system delivers it (a
// spontaneous event), so that an ignored wheel travels on to the parents.
void wheel(QWidget* w, int notches = -1) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  qApp->notify(w, &event);
}

// A card that counts the calls of its set_open.
class CountingCard : public Card {
 public:
  using Card::Card;
  void set_open(bool on) override {
    seen.push_back(on);
    Card::set_open(on);
  }
  std::vector<bool> seen;
};

// Puts the dark set back after a test that switched it.
class Kit : public ::testing::Test {
 protected:
  void TearDown() override { st::use(true); }
};

}  // namespace

// ---- Cards ---------------------------------------------------------------------------------

TEST_F(Kit, APlainCardIsAlwaysOpen) {
  Card card("Quick Presets");
  EXPECT_EQ(card.property("card"), QVariant(true));
  EXPECT_EQ(card.title, "Quick Presets");
  EXPECT_EQ(card.toggle, nullptr);
  EXPECT_EQ(card.content, nullptr);
  EXPECT_EQ(card.body, card.layout());
  EXPECT_EQ(card.styleSheet(), QString());
  EXPECT_EQ(card.layout()->contentsMargins(), QMargins(12, 8, 12, 12));
  EXPECT_EQ(card.layout()->spacing(), 8);
  ASSERT_EQ(card.head->count(), 2);
  auto* heading = qobject_cast<QLabel*>(card.head->itemAt(0)->widget());
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), "Quick Presets");
  EXPECT_EQ(heading->property("heading"), QVariant(true));
  EXPECT_NE(card.head->itemAt(1)->spacerItem(), nullptr);
  card.set_open(false);
  EXPECT_TRUE(card.is_open());
}

TEST_F(Kit, ACollapsibleCardShowsItsAmpersandAndFoldsByItsTitle) {
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  auto* card = new Card("Crop & Frame", st::section_edge("crop"), {}, &column, true);
  card->body->addWidget(new QLabel("Head size"));
  card->body->addWidget(new QLabel("Straighten"));
  auto* below = new QLabel("below");
  layout->addWidget(card);
  layout->addWidget(below);
  layout->addStretch(1);
  column.resize(360, 500);
  column.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));

  ASSERT_NE(card->toggle, nullptr);
  EXPECT_EQ(card->toggle->text(), "Crop && Frame");
  EXPECT_EQ(card->toggle->objectName(), "fold_Crop & Frame");
  EXPECT_EQ(card->toggle->toolTip(), "Hide or show Crop & Frame");
  EXPECT_EQ(card->toggle->property("heading"), QVariant(true));
  EXPECT_EQ(card->toggle->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(card->toggle->minimumWidth(), 1);
  EXPECT_EQ(card->styleSheet(), "QFrame[card=\"true\"] { border: 2px solid #ff7a1f; }");
  EXPECT_EQ(card->body->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(card->body->spacing(), 8);
  EXPECT_TRUE(card->toggle->isChecked());
  EXPECT_EQ(card->toggle->arrowType(), Qt::DownArrow);
  EXPECT_TRUE(card->is_open());

  // The ampersand makes no shortcut: the button shows "Crop & Frame" and has no mnemonic.
  EXPECT_TRUE(QKeySequence::mnemonic(card->toggle->text()).isEmpty());

  const int open_y = below->y();
  QTest::mouseClick(card->toggle, Qt::LeftButton);
  // The column has laid out again before any event was processed.
  EXPECT_LT(below->y(), open_y);
  EXPECT_FALSE(card->content->isVisible());
  EXPECT_FALSE(card->toggle->isChecked());
  EXPECT_EQ(card->toggle->arrowType(), Qt::RightArrow);
  EXPECT_FALSE(card->is_open());

  QTest::mouseClick(card->toggle, Qt::LeftButton);
  EXPECT_EQ(below->y(), open_y);
  EXPECT_TRUE(card->content->isVisible());
  EXPECT_TRUE(card->toggle->isChecked());
  EXPECT_EQ(card->toggle->arrowType(), Qt::DownArrow);
}

TEST_F(Kit, ADerivedCardsSetOpenRunsForTheCallAndForTheButton) {
  CountingCard card("Print Preview", "#f5b50a", {}, nullptr, true);
  card.set_open(false);
  // The call, then the nested one that the button's toggled signal makes.
  EXPECT_EQ(card.seen, (std::vector<bool>{false, false}));
  EXPECT_FALSE(card.toggle->isChecked());
  EXPECT_FALSE(card.is_open());
  card.seen.clear();
  card.show();
  QTest::mouseClick(card.toggle, Qt::LeftButton);
  EXPECT_EQ(card.seen, (std::vector<bool>{true}));
  EXPECT_TRUE(card.content->isVisible());
}

TEST_F(Kit, IsOpenLooksAtTheContentNotAtTheHiddenColumn) {
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  auto* card = new Card("Enhance", st::section_edge("enhance"), {}, &column, true);
  layout->addWidget(card);
  EXPECT_FALSE(column.isVisible());
  EXPECT_TRUE(card->is_open());
  card->set_open(false);
  EXPECT_FALSE(card->is_open());
  card->set_open(true);
  EXPECT_TRUE(card->is_open());
}

TEST_F(Kit, ACardIconTakesTheEdgeColourElseTheText) {
  Card edged("Print Preview", "#f5b50a", "print");
  ASSERT_EQ(edged.head->count(), 3);
  auto* mark = qobject_cast<QLabel*>(edged.head->itemAt(0)->widget());
  ASSERT_NE(mark, nullptr);
  const QPixmap pix = mark->pixmap();
  EXPECT_EQ(pix.size(), QSize(20, 20));
  EXPECT_EQ(ink(pix.toImage()), QColor("#f5b50a"));

  st::use(false);
  Card plain("Tools", {}, "print");
  EXPECT_EQ(plain.styleSheet(), QString());
  auto* plain_mark = qobject_cast<QLabel*>(plain.head->itemAt(0)->widget());
  ASSERT_NE(plain_mark, nullptr);
  EXPECT_EQ(ink(plain_mark->pixmap().toImage()), QColor("#1c2230"));
}

// ---- Folds ---------------------------------------------------------------------------------

TEST_F(Kit, AFoldStartsClosedAndOpensIndentedUnderItsTitle) {
  Fold more("More", "(Sharpness, Saturation, Warmth)");
  EXPECT_EQ(more.toggle->text(), "More   (Sharpness, Saturation, Warmth)");
  EXPECT_EQ(Fold("Face Position (Head Size)").toggle->text(), "Face Position (Head Size)");
  EXPECT_EQ(more.toggle->property("flat"), QVariant(true));
  EXPECT_EQ(more.toggle->styleSheet(), "QToolButton { padding: 2px 0; text-align: left; }");
  EXPECT_FALSE(more.toggle->isChecked());
  EXPECT_EQ(more.toggle->arrowType(), Qt::RightArrow);
  auto* control = new QLabel("Sharpness");
  more.inner->addWidget(control);
  more.resize(300, 200);
  more.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&more));
  EXPECT_FALSE(more.content->isVisible());

  QTest::mouseClick(more.toggle, Qt::LeftButton);
  EXPECT_TRUE(more.content->isVisible());
  EXPECT_EQ(more.toggle->arrowType(), Qt::DownArrow);
  ASSERT_TRUE(
      testsupport::wait_until([&] { return control->isVisible() && control->width() > 0; }));
  EXPECT_EQ(control->mapTo(&more, QPoint(0, 0)).x() - more.toggle->x(), 16);
  EXPECT_GT(control->mapTo(&more, QPoint(0, 0)).y(), more.toggle->geometry().bottom());

  QTest::mouseClick(more.toggle, Qt::LeftButton);
  EXPECT_FALSE(more.content->isVisible());
  EXPECT_EQ(more.toggle->arrowType(), Qt::RightArrow);
}

// ---- Side panels ---------------------------------------------------------------------------

TEST_F(Kit, ASidePanelIsNeverNarrowerThanItsWidget) {
  SidePanel panel;
  auto* held = new QWidget;
  auto* rows = new QVBoxLayout(held);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* wide = new QWidget;
  wide->setFixedWidth(300);
  rows->addWidget(wide);
  panel.setWidget(held);
  panel.setWidgetResizable(true);
  panel.setStyleSheet(st::stylesheet());  // the sheet makes the bar 8 px wide
  panel.ensurePolished();
  panel.verticalScrollBar()->ensurePolished();
  ASSERT_EQ(held->minimumSizeHint().width(), 300);
  ASSERT_EQ(panel.verticalScrollBar()->sizeHint().width(), 8);
  EXPECT_EQ(panel.minimumSizeHint().width(), 310);
  panel.floor = 380;
  EXPECT_EQ(panel.minimumSizeHint().width(), 380);
  // The height is the scroll area's own, not the widget's.
  wide->setFixedHeight(2000);
  EXPECT_EQ(panel.minimumSizeHint().height(), panel.QScrollArea::minimumSizeHint().height());
  EXPECT_LT(panel.minimumSizeHint().height(), 2000);
}

// ---- Slider rows ---------------------------------------------------------------------------

TEST_F(Kit, ASliderRowWithANameAloneKeepsLeft) {
  QWidget host;
  auto* row = new SliderRow("Brightness");
  row->setParent(&host);
  SliderRow child("Contrast", 0, -100, 100, {}, {.parent = &host});
  EXPECT_EQ(child.parent(), &host);
  auto* line = qobject_cast<QHBoxLayout*>(row->layout());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(line->spacing(), 10);
  ASSERT_EQ(line->count(), 4);  // name, slider, value, stretch
  auto* name = qobject_cast<QLabel*>(line->itemAt(0)->widget());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Brightness");
  EXPECT_EQ(name->minimumWidth(), 92);
  EXPECT_EQ(name->maximumWidth(), 92);
  EXPECT_EQ(line->itemAt(1)->widget(), row->slider);
  EXPECT_EQ(line->stretch(1), 1);
  EXPECT_EQ(line->itemAt(2)->widget(), row->value);
  EXPECT_NE(line->itemAt(3)->spacerItem(), nullptr);
  EXPECT_EQ(row->slider->minimum(), -100);
  EXPECT_EQ(row->slider->maximum(), 100);
  EXPECT_EQ(row->slider->value(), 0);
  EXPECT_EQ(row->slider->orientation(), Qt::Horizontal);
  EXPECT_EQ(row->slider->maximumWidth(), SliderRow::SLIDER_MAX);
  EXPECT_EQ(row->value->text(), "0");
  EXPECT_EQ(row->value->alignment(), Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_EQ(row->value->width(), 30);
  EXPECT_EQ(row->value->property("valueBox"), QVariant(false));
  EXPECT_EQ(row->reset, nullptr);
  EXPECT_EQ(row->_default, 0);

  // Given room, the slider stops at 200 px and the spare width goes after the row.
  host.resize(700, 40);
  row->resize(700, 30);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_EQ(row->slider->width(), 200);
  EXPECT_LT(row->value->geometry().right(), 400);
}

TEST_F(Kit, RowOptionsBoxTheNumberAddAUnitAndFillTheRow) {
  struct Case {
    const char* unit;
    parts::SliderRowOptions options;
    int count, value_width;
    Qt::Alignment align;
  };
  const Case cases[] = {
      {"", {.boxed = true}, 4, 40, Qt::AlignCenter},
      {"%", {}, 5, 30, Qt::AlignRight | Qt::AlignVCenter},
      {"%",
       {.label_width = 60, .boxed = true, .reset = true, .fill = true},
       5,
       40,
       Qt::AlignCenter},
      {"", {.reset = true, .fill = true}, 4, 30, Qt::AlignRight | Qt::AlignVCenter},
  };
  for (const Case& c : cases) {
    SliderRow row("Size", 35, 0, 100, c.unit, c.options);
    SCOPED_TRACE(std::string(c.unit) + (c.options.boxed ? " boxed" : "") +
                 (c.options.reset ? " reset" : "") + (c.options.fill ? " fill" : ""));
    auto* line = qobject_cast<QHBoxLayout*>(row.layout());
    EXPECT_EQ(line->count(), c.count);
    EXPECT_EQ(line->itemAt(0)->widget()->maximumWidth(), c.options.label_width);
    EXPECT_EQ(row.value->maximumWidth(), c.value_width);
    EXPECT_EQ(row.value->minimumWidth(), c.value_width);
    EXPECT_EQ(row.value->alignment(), c.align);
    EXPECT_EQ(row.value->property("valueBox"), QVariant(c.options.boxed));
    EXPECT_EQ(row.slider->maximumWidth(), c.options.fill ? QWIDGETSIZE_MAX : SliderRow::SLIDER_MAX);
    const bool unit = std::string(c.unit) == "%";
    if (unit) {
      auto* u = qobject_cast<QLabel*>(line->itemAt(3)->widget());
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->text(), "%");
      EXPECT_EQ(u->maximumWidth(), 18);
    }
    EXPECT_EQ(line->itemAt(line->count() - 1)->spacerItem() != nullptr, !c.options.fill);
    if (c.options.reset) {
      ASSERT_NE(row.reset, nullptr);
      EXPECT_EQ(line->itemAt(unit ? 4 : 3)->widget(), row.reset);
      EXPECT_EQ(row.reset->text(), "Reset");
      EXPECT_EQ(row.reset->toolTip(), "Back to default");
      EXPECT_TRUE(row.reset->autoRaise());
    } else {
      EXPECT_EQ(row.reset, nullptr);
    }
  }
}

TEST_F(Kit, TheNumberFollowsEveryChangeOfTheSlider) {
  SliderRow row("Warmth", 20);
  row.slider->setValue(-35);
  EXPECT_EQ(row.value->text(), "-35");
  row.slider->setValue(42);
  EXPECT_EQ(row.value->text(), "42");
  // Keys move it as in any slider.
  row.slider->setFocus();
  QTest::keyClick(row.slider, Qt::Key_Right);
  EXPECT_EQ(row.value->text(), "43");
  // A range that cuts the value off moves it to the nearest end.
  row.slider->setRange(-10, 10);
  EXPECT_EQ(row.slider->value(), 10);
  EXPECT_EQ(row.value->text(), "10");
  EXPECT_EQ(row._default, 20);
}

TEST_F(Kit, ResetPutsTheStartValueBackThroughTheSlider) {
  SliderRow row("Skin Smooth", 30, 0, 100, {}, {.reset = true, .fill = true});
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  QSignalSpy spy(row.slider, &QSlider::valueChanged);
  QTest::mouseClick(row.reset, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 0);  // already at the start value: nothing happens
  row.slider->setValue(75);
  spy.clear();
  QTest::mouseClick(row.reset, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 30);
  EXPECT_EQ(row.value->text(), "30");
  // A start value outside a later range is clamped by the slider.
  row.slider->setRange(50, 100);
  QTest::mouseClick(row.reset, Qt::LeftButton);
  EXPECT_EQ(row.slider->value(), 50);
}

TEST_F(Kit, TheWheelOverASliderScrollsThePanelAndKeepsTheValue) {
  SidePanel panel;
  panel.resize(380, 300);
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  for (int i = 0; i < 10; ++i) rows->addWidget(new QLabel(QString("Setting %1").arg(i)));
  auto* row = new SliderRow("Contrast", 12, -100, 100, {}, {.reset = true, .fill = true});
  rows->addWidget(row);
  for (int i = 0; i < 30; ++i) rows->addWidget(new QLabel(QString("More %1").arg(i)));
  panel.setWidget(content);
  panel.setWidgetResizable(true);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  ASSERT_GT(panel.verticalScrollBar()->maximum(), 0);
  panel.ensureWidgetVisible(row);
  const int before = panel.verticalScrollBar()->value();
  QSignalSpy spy(row->slider, &QSlider::valueChanged);

  wheel(row->slider);
  EXPECT_EQ(row->slider->value(), 12);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(row->value->text(), "12");
  EXPECT_GT(panel.verticalScrollBar()->value(), before);

  // A plain slider beside it does take the wheel: the difference is the row's slider's own.
  QSlider plain(Qt::Horizontal);
  plain.setRange(0, 100);
  plain.setValue(50);
  plain.show();
  wheel(&plain, 1);
  EXPECT_NE(plain.value(), 50);
}

// ---- Steppers ------------------------------------------------------------------------------

TEST_F(Kit, AStepperStepsByOneInsideItsRange) {
  Stepper stepper(2, 1, 3);
  auto* line = qobject_cast<QHBoxLayout*>(stepper.layout());
  ASSERT_EQ(line->count(), 3);
  EXPECT_EQ(line->spacing(), 0);
  EXPECT_EQ(line->contentsMargins(), QMargins(0, 0, 0, 0));
  auto* minus = qobject_cast<QToolButton*>(line->itemAt(0)->widget());
  auto* plus = qobject_cast<QToolButton*>(line->itemAt(2)->widget());
  ASSERT_TRUE(minus && plus);
  EXPECT_EQ(line->itemAt(1)->widget(), stepper.spin);
  EXPECT_EQ(line->stretch(1), 1);
  EXPECT_EQ(minus->text(), QString(QChar(0x2212)));
  EXPECT_EQ(plus->text(), "+");
  EXPECT_EQ(minus->maximumWidth(), 34);
  EXPECT_EQ(plus->minimumWidth(), 34);
  EXPECT_EQ(minus->styleSheet(),
            "QToolButton { font-size: 13pt; padding: 0; border-top-left-radius: 6px; "
            "border-bottom-left-radius: 6px; border-top-right-radius: 0; "
            "border-bottom-right-radius: 0; }");
  EXPECT_EQ(plus->styleSheet(),
            "QToolButton { font-size: 13pt; padding: 0; border-top-right-radius: 6px; "
            "border-bottom-right-radius: 6px; border-top-left-radius: 0; "
            "border-bottom-left-radius: 0; }");
  EXPECT_EQ(stepper.spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
  EXPECT_EQ(stepper.spin->alignment(), Qt::AlignCenter);
  EXPECT_EQ(stepper.spin->styleSheet(), "QSpinBox { border-radius: 0; }");
  EXPECT_EQ(stepper.spin->value(), 2);

  stepper.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stepper));
  QSignalSpy spy(stepper.spin, &QSpinBox::valueChanged);
  QTest::mouseClick(plus, Qt::LeftButton);
  EXPECT_EQ(stepper.spin->value(), 3);
  QTest::mouseClick(plus, Qt::LeftButton);  // at the top: nothing
  EXPECT_EQ(stepper.spin->value(), 3);
  EXPECT_EQ(spy.count(), 1);
  QTest::mouseClick(minus, Qt::LeftButton);
  QTest::mouseClick(minus, Qt::LeftButton);
  QTest::mouseClick(minus, Qt::LeftButton);  // at the bottom: nothing
  EXPECT_EQ(stepper.spin->value(), 1);
  EXPECT_EQ(spy.count(), 3);
}

// ---- Switches ------------------------------------------------------------------------------

TEST_F(Kit, ASwitchPaintsItsStateFromTheTokensOfTheMoment) {
  Switch bare;
  EXPECT_FALSE(bare.isChecked());
  EXPECT_TRUE(bare.isCheckable());
  EXPECT_EQ(bare.parent(), nullptr);
  EXPECT_EQ(bare.size(), QSize(34, 18));
  EXPECT_EQ(bare.minimumSize(), QSize(34, 18));
  EXPECT_EQ(bare.maximumSize(), QSize(34, 18));
  EXPECT_EQ(bare.sizeHint(), QSize(34, 18));
  EXPECT_EQ(bare.cursor().shape(), Qt::PointingHandCursor);

  const auto paint = [](Switch& s) {
    QImage img(34, 18, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    s.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return img;
  };
  Switch on(true);
  QImage a = paint(on);
  // The knob spans x 18..32 and y 2..16; the track shows where the knob is not.
  EXPECT_EQ(a.pixelColor(25, 9), QColor("white"));
  EXPECT_EQ(a.pixelColor(9, 9), QColor("#2f7dff"));
  EXPECT_EQ(a.pixelColor(25, 1), QColor("#2f7dff"));
  EXPECT_EQ(a.pixelColor(17, 9), QColor("#2f7dff"));
  QImage b = paint(bare);
  EXPECT_EQ(b.pixelColor(9, 9), QColor("white"));
  EXPECT_EQ(b.pixelColor(25, 9), QColor("#40444f"));
  EXPECT_EQ(b.pixelColor(9, 16), QColor("#40444f"));
  EXPECT_EQ(b.pixelColor(0, 0).alpha(), 0);  // round ends

  // A new set shows at the next paint.
  st::use(false);
  EXPECT_EQ(paint(on).pixelColor(9, 9), QColor("#1f6be0"));
  EXPECT_EQ(paint(bare).pixelColor(25, 9), QColor("#b5bdcc"));
}

TEST_F(Kit, AClickFlipsTheSwitch) {
  Switch s;
  s.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  QSignalSpy spy(&s, &Switch::toggled);
  QTest::mouseClick(&s, Qt::LeftButton);
  EXPECT_TRUE(s.isChecked());
  QTest::mouseClick(&s, Qt::LeftButton);
  EXPECT_FALSE(s.isChecked());
  s.setChecked(true);
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(2).at(0).toBool(), true);
  s.blockSignals(true);
  s.setChecked(false);
  s.blockSignals(false);
  EXPECT_EQ(spy.count(), 3);
}

TEST_F(Kit, ASwitchRowEndsWithItsSwitch) {
  for (bool on : {true, false}) {
    std::unique_ptr<QHBoxLayout> line(parts::switch_row("Cut marks", on));
    ASSERT_EQ(line->count(), 3);
    EXPECT_EQ(qobject_cast<QLabel*>(line->itemAt(0)->widget())->text(), "Cut marks");
    EXPECT_NE(line->itemAt(1)->spacerItem(), nullptr);
    auto* s = qobject_cast<Switch*>(line->itemAt(line->count() - 1)->widget());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->isChecked(), on);
    for (int i = 0; i < line->count(); ++i) delete line->itemAt(i)->widget();
  }
}

// ---- Buttons and small builders ------------------------------------------------------------

TEST_F(Kit, AButtonCarriesItsRolesAndAnIconOfTheMoment) {
  const QSize untouched = QPushButton().iconSize();
  for (const QString& icon : {QString(), QString("")}) {
    std::unique_ptr<QPushButton> b(parts::button("Open", icon));
    EXPECT_TRUE(b->icon().isNull());
    EXPECT_EQ(b->iconSize(), untouched);
    EXPECT_EQ(b->property("primary"), QVariant(false));
    EXPECT_EQ(b->property("big"), QVariant(false));
    EXPECT_FALSE(b->isCheckable());
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(b->text(), "Open");
  }
  struct Case {
    parts::ButtonOptions options;
    QSize size;
    const char* colour;
  };
  for (const Case& c :
       {Case{{.primary = true}, {18, 18}, "#ffffff"},
        Case{{.primary = true, .big = true}, {20, 20}, "#ffffff"},
        Case{{.checkable = true}, {18, 18}, "#d3d9e6"}, Case{{.big = true}, {20, 20}, "#d3d9e6"}}) {
    std::unique_ptr<QPushButton> b(parts::button("Print", "print", c.options));
    EXPECT_EQ(b->iconSize(), c.size);
    EXPECT_EQ(ink(b->icon().pixmap(40, 40).toImage()), QColor(c.colour));
    EXPECT_EQ(b->property("primary"), QVariant(c.options.primary));
    EXPECT_EQ(b->property("big"), QVariant(c.options.big));
    EXPECT_EQ(b->isCheckable(), c.options.checkable);
  }
  // The text colour is read when the button is made; a later switch does not repaint it.
  std::unique_ptr<QPushButton> dark(parts::button("Save", "save"));
  st::use(false);
  std::unique_ptr<QPushButton> light(parts::button("Save", "save"));
  EXPECT_EQ(ink(dark->icon().pixmap(40, 40).toImage()), QColor("#d3d9e6"));
  EXPECT_EQ(ink(light->icon().pixmap(40, 40).toImage()), QColor("#1c2230"));
  EXPECT_THROW(parts::button("Brew", "kettle"), std::out_of_range);
}

TEST_F(Kit, ARowSharesItsWidthEvenly) {
  std::unique_ptr<QHBoxLayout> empty(parts::row({}));
  EXPECT_EQ(empty->count(), 0);
  EXPECT_EQ(empty->spacing(), 8);
  QWidget host;
  auto* a = new QPushButton("Auto Fit");
  auto* b = new QPushButton("Straighten");
  auto* c = new QPushButton("Turn");
  auto* line = parts::row({a, b, c}, {.spacing = 4});
  host.setLayout(line);
  EXPECT_EQ(line->spacing(), 4);
  ASSERT_EQ(line->count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(line->stretch(i), 1);
  EXPECT_EQ(line->itemAt(0)->widget(), a);
  EXPECT_EQ(line->itemAt(2)->widget(), c);
  host.resize(600, 40);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_LE(std::abs(a->width() - c->width()), 1);
}

TEST_F(Kit, SegmentedKeepsExactlyOneOn) {
  QWidget host;
  auto* line = parts::segmented({"Light", "Natural", "Strong"});
  host.setLayout(line);
  EXPECT_EQ(line->spacing(), 6);
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < line->count(); ++i)
    buttons.push_back(qobject_cast<QPushButton*>(line->itemAt(i)->widget()));
  ASSERT_EQ(buttons.size(), 3u);
  QButtonGroup* group = buttons[0]->group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->parent(), line);
  EXPECT_TRUE(group->exclusive());
  EXPECT_EQ(group->id(buttons[0]), -2);
  EXPECT_EQ(group->id(buttons[2]), -4);
  EXPECT_TRUE(buttons[0]->isChecked());
  EXPECT_FALSE(buttons[1]->isChecked());
  EXPECT_EQ(buttons[1]->cursor().shape(), Qt::PointingHandCursor);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  EXPECT_EQ(group->checkedButton(), buttons[2]);
  EXPECT_EQ(std::count_if(buttons.begin(), buttons.end(), [](auto* b) { return b->isChecked(); }),
            1);

  for (int selected : {5, -1}) {
    QWidget other;
    auto* none = parts::segmented({"A", "B", "C"}, {.selected = selected});
    other.setLayout(none);
    for (int i = 0; i < none->count(); ++i)
      EXPECT_FALSE(qobject_cast<QPushButton*>(none->itemAt(i)->widget())->isChecked());
  }
}

TEST_F(Kit, ASwatchIsADiscOfItsOwnColour) {
  std::unique_ptr<QToolButton> big(parts::swatch("#ff0000"));
  EXPECT_EQ(big->size(), QSize(26, 26));
  EXPECT_EQ(big->maximumSize(), QSize(26, 26));
  EXPECT_TRUE(big->isCheckable());
  EXPECT_EQ(big->property("swatch"), QVariant(true));
  EXPECT_EQ(big->styleSheet(),
            "QToolButton { background: #ff0000; border-radius: 13px; min-width: 22px; "
            "min-height: 22px; }");
  const QString rainbow = "qconicalgradient(cx:0.5, cy:0.5, angle:0, stop:0 red, stop:1 blue)";
  std::unique_ptr<QToolButton> small(parts::swatch(rainbow, 21));
  EXPECT_EQ(small->size(), QSize(21, 21));
  EXPECT_EQ(small->styleSheet(), "QToolButton { background: " + rainbow +
                                     "; border-radius: 10px; min-width: 17px; min-height: 17px; }");
  EXPECT_TRUE(small->objectName().isEmpty());
  EXPECT_TRUE(small->toolTip().isEmpty());
}

TEST_F(Kit, AVlineStaysOneByTwentyTwo) {
  QWidget host;
  auto* line = new QHBoxLayout(&host);
  QFrame* v = parts::vline();
  EXPECT_EQ(v->objectName(), "vline");
  EXPECT_EQ(v->frameShape(), QFrame::NoFrame);
  line->addWidget(v, 5);
  line->addWidget(new QLabel("x"));
  host.resize(400, 120);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_EQ(v->size(), QSize(1, 22));
}

TEST_F(Kit, ACheckboxStartsAsAsked) {
  std::unique_ptr<QCheckBox> off(parts::checkbox("Fill the whole sheet (best fit)"));
  EXPECT_FALSE(off->isChecked());
  EXPECT_EQ(off->text(), "Fill the whole sheet (best fit)");
  std::unique_ptr<QCheckBox> on(parts::checkbox("Cut marks", true));
  EXPECT_TRUE(on->isChecked());
}

// ---- A sample card set under the shell sheet -----------------------------------------------

namespace {

// The kit's pieces put together as the shell's columns put them: the left column's three cards,
// a canvas with its toolbar and the real portrait, and the right column's cards.
std::unique_ptr<QWidget> sample_shell() {
  auto root = std::make_unique<QWidget>();
  root->setObjectName("shellRoot");
  root->setStyleSheet(st::stylesheet());
  auto* outer = new QHBoxLayout(root.get());
  outer->setContentsMargins(8, 8, 8, 8);
  auto* split = new QSplitter(Qt::Horizontal);
  outer->addWidget(split);

  // Left column.
  auto* left = new SidePanel;
  left->setWidgetResizable(true);
  left->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* left_body = new QWidget;
  auto* lv = new QVBoxLayout(left_body);
  lv->setContentsMargins(0, 0, 4, 0);
  auto* photo = new Card("Photo", st::section_edge("photo"), {}, left_body, true);
  photo->body->addLayout(parts::row({parts::button("Open Photo", "folder", {.primary = true}),
                                     parts::button("From Phone", "camera", {.primary = true})}));
  auto* remove = parts::button("Background removes by itself", "wand");
  remove->setObjectName("removeBackground");
  photo->body->addWidget(remove);
  auto* swatches = new QHBoxLayout;
  for (const char* c : {"#ffffff", "#dfe9f7", "#2a7bff", "#c8102e",
                        "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #ffffff, stop:0.5 "
                        "#ffffff, stop:0.51 #c8ccd4, stop:1 #c8ccd4)"}) {
    auto* sw = parts::swatch(c, 21);
    swatches->addWidget(sw);
    if (std::string(c) == "#2a7bff") sw->setChecked(true);
  }
  swatches->addStretch(1);
  photo->body->addLayout(swatches);
  lv->addWidget(photo);
  auto* enhance = new Card("Enhance", st::section_edge("enhance"), {}, left_body, true);
  for (const char* name : {"Skin Smooth", "Brightness", "Contrast"})
    enhance->body->addWidget(
        new SliderRow(name, name[0] == 'B' ? 12 : 0, -100, 100, {}, {.reset = true, .fill = true}));
  auto* more = new Fold("More", "(Sharpness, Saturation, Warmth)");
  for (const char* name : {"Sharpness", "Saturation", "Warmth"})
    more->inner->addWidget(new SliderRow(name, name[0] == 'W' ? -35 : 0, -100, 100, {},
                                         {.reset = true, .fill = true}));
  more->toggle->setChecked(true);
  enhance->body->addWidget(more);
  lv->addWidget(enhance);
  auto* crop = new Card("Crop & Frame", st::section_edge("crop"), {}, left_body, true);
  crop->body->addLayout(parts::row(
      {parts::button("Auto Fit", "autofit"), parts::button("Straighten", "straighten")}));
  crop->body->addLayout(parts::row({parts::button("Crop", "crop"), parts::button("Turn", "turn")}));
  auto* face = new Fold("Face Position (Head Size)");
  face->inner->addWidget(new SliderRow("Head Size", 70, 50, 90, "%", {.boxed = true}));
  face->toggle->setChecked(true);
  crop->body->addWidget(face);
  crop->body->addWidget(new Fold("Name && Date (Optional)"));
  lv->addWidget(crop);
  lv->addStretch(1);
  left->setWidget(left_body);
  split->addWidget(left);

  // Centre: a canvas toolbar in a card frame over the real portrait.
  auto* centre = new QWidget;
  auto* cv = new QVBoxLayout(centre);
  cv->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QFrame;
  bar->setProperty("card", true);
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(8, 4, 8, 4);
  for (auto [name, text] : {std::pair{"move", "Move"},
                            {"original", "Original"},
                            {"fit", "Fit"},
                            {"zoom_in", "Zoom In"},
                            {"zoom_out", "Zoom Out"},
                            {"actual", "1:1"}}) {
    auto* b = new QToolButton;
    b->setProperty("canvasTool", true);
    b->setIcon(ui::shell::glyphs::glyph(name));
    b->setIconSize({16, 16});
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setCheckable(std::string(name) == "move");
    b->setChecked(std::string(name) == "move");
    bl->addWidget(b);
    if (std::string(name) == "original") bl->addWidget(parts::vline());
  }
  bl->addStretch(1);
  cv->addWidget(bar);
  auto* canvas = new QLabel;
  canvas->setAlignment(Qt::AlignCenter);
  canvas->setAutoFillBackground(true);
  canvas->setStyleSheet("background: " + st::CANVAS + ";");
  const QPixmap portrait(QString::fromStdString(testsupport::asset("grace_hopper.jpg").string()));
  canvas->setPixmap(portrait.scaled(420, 520, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  cv->addWidget(canvas, 1);
  split->addWidget(centre);

  // Right column.
  auto* right = new SidePanel;
  right->floor = 380;
  right->setWidgetResizable(true);
  right->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* right_body = new QWidget;
  auto* rv = new QVBoxLayout(right_body);
  rv->setContentsMargins(4, 0, 0, 0);
  auto* presets = new Card("Quick Presets", {}, "star", right_body);
  presets->body->addLayout(parts::segmented({"Passport", "Visa", "ID card"}));
  rv->addWidget(presets);
  auto* print = new Card("Print Preview", st::section_edge("print"), "print", right_body, true);
  auto* size = new QComboBox;
  size->setObjectName("sheetSize");
  size->addItems({"4 × 6 in (10 × 15 cm)", "A4", "Letter"});
  print->body->addWidget(size);
  auto* steppers = new QHBoxLayout;
  steppers->addWidget(new QLabel("Copies"));
  steppers->addWidget(new Stepper(6, 1, 99));
  steppers->addWidget(new QLabel("Columns"));
  steppers->addWidget(new Stepper(3, 1, 8));
  print->body->addLayout(steppers);
  print->body->addLayout(parts::switch_row("Cut marks", true));
  print->body->addLayout(parts::switch_row("Caption under each photo"));
  auto* fill = parts::checkbox("Fill the whole sheet (best fit)", true);
  fill->setObjectName("fillSheet");
  print->body->addWidget(fill);
  print->body->addWidget(parts::checkbox("Leave a margin for the cutter"));
  auto* info = new QLabel("6 photos · 35 × 45 mm · 300 dpi");
  info->setProperty("muted", true);
  print->body->addWidget(info);
  print->body->addWidget(parts::button("Print", "print", {.primary = true, .big = true}));
  auto* save = parts::button("Save", "save", {.big = true});
  save->setObjectName("saveButton");
  print->body->addLayout(parts::row({save, parts::button("Export", "export", {.big = true})}));
  rv->addWidget(print);
  rv->addStretch(1);
  right->setWidget(right_body);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  split->setSizes({345, 600, 400});
  return root;
}

}  // namespace

TEST_F(Kit, ASampleCardSetInBothThemes) {
  for (bool dark : {true, false}) {
    st::use(dark);
    auto shell = sample_shell();
    shell->resize(1366, 768);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    QApplication::processEvents();
    const auto panels = shell->findChildren<SidePanel*>();
    ASSERT_EQ(panels.size(), 2);
    for (SidePanel* p : panels) {
      // Nothing cut off: every column is at least as wide as it asks.
      EXPECT_GE(p->width(), p->minimumSizeHint().width());
      EXPECT_FALSE(p->horizontalScrollBar()->isVisible());
      EXPECT_GE(p->width(), p->floor);
    }
    const QImage shot = shell->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(1366, 768));
    // The root's colour is the theme's background.
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(dark ? "#0a0a0d" : "#eef1f6"));
    EXPECT_FALSE(
        testsupport::save_screen(shell.get(), dark ? "shell_kit_dark" : "shell_kit_light").empty());
  }
}

TEST_F(Kit, ARestyleReachesTheSheetAndTheSwitchesButNotTheIcons) {
  auto shell = sample_shell();
  shell->resize(1366, 768);
  shell->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
  QApplication::processEvents();
  Card* card = nullptr;
  for (Card* c : shell->findChildren<Card*>())
    if (c->title == "Quick Presets") card = c;
  ASSERT_NE(card, nullptr);
  Switch* on = nullptr;
  for (Switch* s : shell->findChildren<Switch*>())
    if (s->isChecked()) on = s;
  ASSERT_NE(on, nullptr);
  QPushButton* turn = nullptr;
  for (QPushButton* b : shell->findChildren<QPushButton*>())
    if (b->text() == "Turn") turn = b;
  ASSERT_NE(turn, nullptr);
  const auto inside = [](QWidget* w) {
    return w->grab().toImage().pixelColor(w->width() / 2, w->height() - 5);
  };
  EXPECT_EQ(inside(card), QColor("#17181d"));
  EXPECT_EQ(on->grab().toImage().pixelColor(9, 9), QColor("#2f7dff"));

  // The shell window's restyle: the light set, then a fresh sheet on the same widgets.
  st::use(false);
  shell->setStyleSheet(st::stylesheet());
  QApplication::processEvents();
  EXPECT_EQ(inside(card), QColor("#ffffff"));
  EXPECT_EQ(on->grab().toImage().pixelColor(9, 9), QColor("#1f6be0"));
  EXPECT_EQ(ink(turn->icon().pixmap(40, 40).toImage()), QColor("#d3d9e6"));
  EXPECT_EQ(shell->grab().toImage().pixelColor(2, 2), QColor("#eef1f6"));
}
