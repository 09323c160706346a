// The wheel rule in real widgets: a wheel over a drop-down scrolls the side panel and leaves the
// drop-down's value alone; keys, clicks and other widgets behave as before.

#include "ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "support/widgets.h"

namespace {

// One notch of a mouse wheel turned towards the operator (scrolls down) over `w` at its centre.
bool wheel(QWidget* w, int notches = -1) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  return QApplication::sendEvent(w, &event);
}

QComboBox* make_box(QWidget* parent, int items = 6, int current = 2) {
  auto* box = new QComboBox(parent);
  for (int i = 0; i < items; ++i) box->addItem(QString("Size %1").arg(i));
  box->setCurrentIndex(current);
  return box;
}

// A side panel as the window has one: a scroll area, taller content with drop-downs, a spin box
// and a slider among labels.
struct SidePanel {
  QWidget window;
  QScrollArea* area = nullptr;
  QComboBox* box = nullptr;
  QComboBox* last_box = nullptr;
  QSpinBox* spin = nullptr;
  QSlider* slider = nullptr;

  SidePanel() {
    window.resize(360, 300);
    auto* outer = new QVBoxLayout(&window);
    area = new QScrollArea(&window);
    outer->addWidget(area);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    for (int i = 0; i < 12; ++i) rows->addWidget(new QLabel(QString("Setting %1").arg(i)));
    box = make_box(content);
    rows->addWidget(box);
    spin = new QSpinBox(content);
    spin->setValue(5);
    rows->addWidget(spin);
    slider = new QSlider(Qt::Horizontal, content);
    slider->setRange(0, 100);
    slider->setValue(50);
    rows->addWidget(slider);
    for (int i = 0; i < 20; ++i) rows->addWidget(new QLabel(QString("More %1").arg(i)));
    last_box = make_box(content);
    rows->addWidget(last_box);
    area->setWidget(content);
    area->setWidgetResizable(true);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QScrollBar* bar() const { return area->verticalScrollBar(); }
};

// The rule installed as the start-up installs it (CTest runs each case in a process of its own).
class WheelGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::wheel_guard::install(qobject_cast<QApplication*>(QApplication::instance()));
  }
};

}  // namespace

// What the rule is for; runs before any case installs it.
TEST(WheelWithoutTheRule, ChangesADropDown) {
  if (ui::wheel_guard::detail::guard() != nullptr) GTEST_SKIP() << "the rule is installed already";
  SidePanel panel;
  wheel(panel.box);
  EXPECT_NE(panel.box->currentIndex(), 2);
  EXPECT_EQ(panel.bar()->value(), 0);
}

TEST_F(WheelGuard, InstallsOneFilterHowEverOftenItIsCalled) {
  auto* app = qobject_cast<QApplication*>(QApplication::instance());
  auto* first = ui::wheel_guard::detail::guard();
  ASSERT_NE(first, nullptr);
  ui::wheel_guard::install(app);
  EXPECT_EQ(ui::wheel_guard::detail::guard(), first);
  EXPECT_EQ(first->parent(), app);
  EXPECT_EQ(app->findChildren<ui::wheel_guard::detail::WheelGuard*>().size(), 1);
}

TEST_F(WheelGuard, WheelOverADropDownScrollsThePanelAndKeepsTheValue) {
  SidePanel panel;
  ASSERT_GT(panel.bar()->maximum(), 0);
  // A wheel over an empty spot of the panel, for comparison.
  wheel(panel.area->viewport());
  const int step = panel.bar()->value();
  ASSERT_GT(step, 0);
  panel.bar()->setValue(0);

  EXPECT_TRUE(wheel(panel.box));
  EXPECT_EQ(panel.bar()->value(), step);  // once, as over any other spot
  EXPECT_EQ(panel.box->currentIndex(), 2);
  EXPECT_EQ(panel.box->currentText(), "Size 2");
  wheel(panel.box, +1);
  EXPECT_EQ(panel.bar()->value(), 0);
  EXPECT_EQ(panel.box->currentIndex(), 2);
}

TEST_F(WheelGuard, AtTheEndOfTheRangeNothingMoves) {
  SidePanel panel;
  panel.bar()->setValue(panel.bar()->maximum());
  const int end = panel.bar()->value();
  wheel(panel.last_box);
  EXPECT_EQ(panel.bar()->value(), end);
  EXPECT_EQ(panel.last_box->currentIndex(), 2);
}

TEST_F(WheelGuard, DropDownOutsideAnyScrollAreaIgnoresTheWheel) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* box = make_box(&dialog);
  layout->addWidget(box);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(wheel(box));
  wheel(box, +1);
  EXPECT_EQ(box->currentIndex(), 2);
}

TEST_F(WheelGuard, DropDownInATableCellScrollsTheTable) {
  QTableWidget table(60, 2);
  table.resize(300, 200);
  auto* box = make_box(nullptr);
  table.setCellWidget(0, 1, box);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  const int before = table.verticalScrollBar()->value();
  wheel(box);
  EXPECT_GT(table.verticalScrollBar()->value(), before);
  EXPECT_EQ(box->currentIndex(), 2);
}

TEST_F(WheelGuard, KeysClicksAndTheOpenListStillWork) {
  SidePanel panel;
  panel.box->setFocus();
  QTest::keyClick(panel.box, Qt::Key_Down);
  EXPECT_EQ(panel.box->currentIndex(), 3);
  QTest::keyClick(panel.box, Qt::Key_Up);
  EXPECT_EQ(panel.box->currentIndex(), 2);

  // A long list opens on a click, and its own wheel scrolls it.
  auto* long_box = make_box(&panel.window, 60, 0);
  long_box->setMaxVisibleItems(5);
  long_box->move(10, 10);
  long_box->show();
  QTest::mouseClick(long_box, Qt::LeftButton);
  QAbstractItemView* list = long_box->view();
  ASSERT_TRUE(testsupport::wait_until([&] { return list->isVisible(); }));
  const int before = list->verticalScrollBar()->value();
  wheel(list->viewport());
  EXPECT_GT(list->verticalScrollBar()->value(), before);
  long_box->hidePopup();
  EXPECT_EQ(long_box->currentIndex(), 0);
}

TEST_F(WheelGuard, OtherWidgetsTakeTheWheelAsBefore) {
  SidePanel panel;
  wheel(panel.spin, +1);
  EXPECT_EQ(panel.spin->value(), 6);
  wheel(panel.slider, +1);
  EXPECT_NE(panel.slider->value(), 50);
  EXPECT_EQ(panel.bar()->value(), 0);
}
