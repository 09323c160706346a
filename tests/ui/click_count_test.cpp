// Click counting as the operator's input reaches it: mouse events handed to the window's QWindow
// (as the platform does), so a drop-down's list takes the release as it does on a real screen.
// Buttons, menu entries, tabs and drop-downs count once each; a press dragged off counts nothing;
// labels are named as the table says; the tally reaches usage.json in one add per name.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <filesystem>
#include <memory>

#include "core/usage.h"
#include "support/widgets.h"
#include "ui/click_count.h"
#include "ui/jobs.h"

namespace cc = ui::click_count;
using testsupport::wait_until;

namespace {

// Today's counts in usage.json (the test main's application-data folder).
core::usage::Day today() {
  auto all = core::usage::report();
  auto it = all.find(core::usage::detail::day_text(core::usage::detail::local_today()));
  return it == all.end() ? core::usage::Day{} : it->second;
}

std::map<std::string, long long> pending_map(const cc::ClickCounter& c) {
  return {c.pending().begin(), c.pending().end()};
}

// A small window with one of each kind, the counter installed on the application.
struct Counting : ::testing::Test {
  std::unique_ptr<QWidget> win;
  QPushButton* turn = nullptr;
  QToolButton* symbol = nullptr;
  QComboBox* paper = nullptr;
  QTabBar* tabs = nullptr;
  QLabel* label = nullptr;
  QPushButton* menu_btn = nullptr;
  QMenu* menu = nullptr;
  std::unique_ptr<cc::ClickCounter> counter;

  void SetUp() override {
    std::filesystem::remove(core::usage::default_path());
    win = std::make_unique<QWidget>();
    auto* col = new QVBoxLayout(win.get());
    turn = new QPushButton("&Turn left");
    symbol = new QToolButton();
    symbol->setText("⟲");
    symbol->setToolTip("Rotate back");
    paper = new QComboBox();
    paper->addItems({"A4", "4x6", "Letter"});
    paper->setToolTip("Paper size");
    tabs = new QTabBar();
    tabs->setExpanding(false);
    tabs->addTab("Sheet");
    tabs->addTab("Photo");
    label = new QLabel("Drop a photo here");
    menu_btn = new QPushButton("More");
    menu = new QMenu(menu_btn);
    menu->addAction("Open as-is");
    menu->addSeparator();
    menu->addAction("Close photo");
    connect_menu();
    for (QWidget* w : std::initializer_list<QWidget*>{turn, symbol, paper, tabs, label, menu_btn})
      col->addWidget(w);
    col->addStretch();
    win->resize(400, 400);
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    counter = std::make_unique<cc::ClickCounter>();
    qApp->installEventFilter(counter.get());
  }
  void connect_menu() {
    QObject::connect(menu_btn, &QPushButton::clicked, menu_btn,
                     [this] { menu->popup(menu_btn->mapToGlobal(QPoint(0, menu_btn->height()))); });
  }
  void TearDown() override {
    qApp->removeEventFilter(counter.get());
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != win.get()) w->hide();
  }
  // The point at the middle of `w`, in the coordinates of its top-level window.
  static QPoint in_window(QWidget* w, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) at = w->rect().center();
    return w->mapTo(w->window(), at);
  }
  static QWindow* handle(QWidget* w) { return w->window()->windowHandle(); }
  static void click(QWidget* w, Qt::MouseButton b = Qt::LeftButton, QPoint at = QPoint(-1, -1)) {
    QTest::mouseClick(handle(w), b, {}, in_window(w, at));
  }
};

}  // namespace

TEST_F(Counting, AButtonAMenuEntryATabAndADropDownCountOnceEach) {
  click(turn);
  click(tabs, Qt::LeftButton, tabs->tabRect(1).center());
  // The drop-down: the press opens its list, whose viewport gets the release.
  QTest::mousePress(handle(paper), Qt::LeftButton, {}, in_window(paper));
  ASSERT_TRUE(wait_until([&] { return paper->view()->isVisible(); }, std::chrono::seconds(5)));
  QTest::mouseRelease(handle(paper), Qt::LeftButton, {}, in_window(paper));
  // Choosing an item in the list counts nothing more.
  QWidget* list = paper->view()->viewport();
  QTest::mouseClick(list->window()->windowHandle(), Qt::LeftButton, {},
                    list->mapTo(list->window(), paper->view()->visualRect(
                                                    paper->model()->index(1, 0)).center()));
  ASSERT_TRUE(wait_until([&] { return !paper->view()->isVisible(); }, std::chrono::seconds(5)));
  EXPECT_EQ(paper->currentText(), "4x6");
  // A menu entry: the button opens the menu, the release on the entry counts it.
  click(menu_btn);
  ASSERT_TRUE(wait_until([&] { return menu->isVisible(); }, std::chrono::seconds(5)));
  bool closed = false;
  QObject::connect(menu->actions()[2], &QAction::triggered, [&] { closed = true; });
  QRect entry = menu->actionGeometry(menu->actions()[2]);
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, entry.center());
  EXPECT_TRUE(wait_until([&] { return closed; }, std::chrono::seconds(5)));
  EXPECT_EQ(tabs->currentIndex(), 1);  // every event went on to its receiver

  EXPECT_EQ(pending_map(*counter), (std::map<std::string, long long>{{"ui_turn_left", 1},
                                                                      {"ui_photo", 1},
                                                                      {"ui_paper_size", 1},
                                                                      {"ui_more", 1},
                                                                      {"ui_close_photo", 1}}));
  counter->flush();
  auto day = today();
  for (const char* name : {"ui_turn_left", "ui_photo", "ui_paper_size", "ui_more", "ui_close_photo"})
    EXPECT_EQ(day[name], 1) << name;
  EXPECT_TRUE(counter->pending().empty());
}

TEST_F(Counting, APressDraggedOffCountsNothingAndBackInsideCountsOnce) {
  QTest::mousePress(handle(turn), Qt::LeftButton, {}, in_window(turn));
  QTest::mouseMove(handle(turn), in_window(label));
  QTest::mouseRelease(handle(turn), Qt::LeftButton, {}, in_window(label));
  EXPECT_TRUE(counter->pending().empty());
  QTest::mousePress(handle(turn), Qt::LeftButton, {}, in_window(turn));
  QTest::mouseMove(handle(turn), in_window(label));
  QTest::mouseMove(handle(turn), in_window(turn, QPoint(3, 3)));
  QTest::mouseRelease(handle(turn), Qt::LeftButton, {}, in_window(turn, QPoint(3, 3)));
  EXPECT_EQ(pending_map(*counter), (std::map<std::string, long long>{{"ui_turn_left", 1}}));
}

TEST_F(Counting, RightButtonCountsAndOtherWidgetsDoNot) {
  click(turn, Qt::RightButton);
  click(label);
  click(win.get(), Qt::LeftButton, QPoint(390, 390));
  // Beside the last tab: no tab there.
  ASSERT_LT(tabs->tabRect(1).right() + 5, tabs->width());
  click(tabs, Qt::LeftButton, QPoint(tabs->tabRect(1).right() + 4, tabs->height() / 2));
  EXPECT_EQ(pending_map(*counter), (std::map<std::string, long long>{{"ui_turn_left", 1}}));
}

TEST_F(Counting, OneAddPerNameInFirstClickedOrder) {
  click(turn);
  click(symbol);
  click(turn);
  click(turn);
  ASSERT_EQ(counter->pending().size(), 2u);
  EXPECT_EQ(counter->pending()[0], (std::pair<std::string, long long>{"ui_turn_left", 3}));
  EXPECT_EQ(counter->pending()[1], (std::pair<std::string, long long>{"ui_rotate_back", 1}));
  counter->flush();
  auto day = today();
  EXPECT_EQ(day["ui_turn_left"], 3);
  EXPECT_EQ(day["ui_rotate_back"], 1);
  // A period without clicks writes nothing.
  const auto before = std::filesystem::last_write_time(core::usage::default_path());
  std::filesystem::remove(core::usage::default_path());
  counter->flush();
  EXPECT_FALSE(std::filesystem::exists(core::usage::default_path()));
  (void)before;
}

TEST(ClickLabels, WhatEachKindIsCalled) {
  QPushButton text_btn("Print…");
  QPushButton symbol_btn("+");
  symbol_btn.setToolTip("Add a copy");
  QPushButton named_btn("✓");
  named_btn.setToolTip("123");
  named_btn.setAccessibleName("");
  named_btn.setObjectName("applyButton");
  QPushButton nothing_btn("✓");
  QPushButton access_btn("");
  access_btn.setAccessibleName("Zoom in");
  QComboBox tip_box;
  tip_box.setToolTip("Paper");
  tip_box.setAccessibleName("Ignored");
  QComboBox access_box;
  access_box.setAccessibleName("Background colour");
  access_box.setObjectName("bgBox");
  QComboBox digits_box;
  digits_box.setToolTip("42");
  digits_box.setAccessibleName("Copies");
  QComboBox object_box;
  object_box.setObjectName("modelBox");
  QLabel label("Photo");
  struct Case {
    QWidget* widget;
    QString label;
    std::string name;
  } cases[] = {
      {&text_btn, "Print…", "ui_print"},
      {&symbol_btn, "Add a copy", "ui_add_a_copy"},
      {&named_btn, "applyButton", "ui_applybutton"},
      {&nothing_btn, "", ""},
      {&access_btn, "Zoom in", "ui_zoom_in"},
      {&tip_box, "Paper", "ui_paper"},
      {&access_box, "Background colour", "ui_background_colour"},
      {&digits_box, "42", ""},
      {&object_box, "modelBox", "ui_modelbox"},
      {&label, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cc::label_of(c.widget), c.label) << c.label.toStdString();
    EXPECT_EQ(core::usage::click_event(cc::label_of(c.widget).toStdString()), c.name);
  }
}

TEST(ClickLabels, MenusAndTabsNeedAPlace) {
  QMenu menu;
  menu.addAction("&Save photo");
  menu.addSeparator();
  auto* sub = menu.addMenu("Recent");
  sub->addAction("x");
  menu.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  const auto acts = menu.actions();
  EXPECT_EQ(cc::label_of(&menu), "");
  EXPECT_EQ(cc::label_of(&menu, menu.actionGeometry(acts[0]).center()), "&Save photo");
  EXPECT_EQ(cc::label_of(&menu, menu.actionGeometry(acts[1]).center()), "");
  EXPECT_EQ(cc::label_of(&menu, menu.actionGeometry(acts[2]).center()), "Recent");
  EXPECT_EQ(cc::label_of(&menu, QPoint(-5, -5)), "");
  menu.hide();

  QTabBar tabs;
  tabs.setExpanding(false);
  tabs.addTab("Sheet");
  tabs.resize(400, 30);
  EXPECT_EQ(cc::label_of(&tabs), "");
  EXPECT_EQ(cc::label_of(&tabs, tabs.tabRect(0).center()), "Sheet");
  EXPECT_EQ(cc::label_of(&tabs, QPoint(390, 10)), "");
}

TEST(ClickLabels, TheShopsOwnTextsAreNeverNamed) {
  QToolButton shop;
  shop.setText("Rahim Studio");
  shop.setToolTip("Shop details");
  shop.setProperty(cc::NO_CLICK_NAME, true);
  EXPECT_EQ(cc::label_of(&shop), "");
  QMenu presets;
  presets.addAction("Save these settings…");
  QAction* own = presets.addAction("Eid passport");
  own->setProperty(cc::NO_CLICK_NAME, true);
  presets.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&presets));
  EXPECT_EQ(cc::label_of(&presets, presets.actionGeometry(presets.actions()[0]).center()),
            "Save these settings…");
  EXPECT_EQ(cc::label_of(&presets, presets.actionGeometry(own).center()), "");
  presets.setProperty(cc::NO_CLICK_NAME, true);
  EXPECT_EQ(cc::label_of(&presets, presets.actionGeometry(presets.actions()[0]).center()), "");
}

TEST(ClickInstall, FiltersTheApplicationAndFlushesAtQuit) {
  std::filesystem::remove(core::usage::default_path());
  auto* counter = cc::install(qApp);
  EXPECT_EQ(counter->parent(), qApp);
  auto* timer = counter->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), cc::FLUSH_MS);
  // The timer's flush is the one that hands over on the job service.
  EXPECT_TRUE(QObject::disconnect(timer, &QTimer::timeout, counter, &cc::ClickCounter::flush_later));
  EXPECT_TRUE(timer->isActive());
  EXPECT_FALSE(timer->isSingleShot());
  QPushButton button("Auto tone");
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  QTest::mouseClick(button.windowHandle(), Qt::LeftButton, {}, button.rect().center());
  EXPECT_EQ(counter->pending().size(), 1u);
  // The application's quit signal hands the tally over.
  ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
  EXPECT_EQ(today()["ui_auto_tone"], 1);
  EXPECT_TRUE(counter->pending().empty());
  qApp->removeEventFilter(counter);
  delete counter;
}

TEST_F(Counting, TheTimedFlushWritesOnTheJobServiceAndTheQuitFlushWaitsForIt) {
  click(turn);
  click(symbol);
  counter->flush_later();
  EXPECT_TRUE(counter->pending().empty());  // taken at once
  click(turn);
  counter->flush_later();
  click(tabs, Qt::LeftButton, tabs->tabRect(0).center());
  // The quit flush writes what the jobs still hold, then its own tally, before it returns.
  counter->flush();
  auto day = today();
  EXPECT_EQ(day["ui_turn_left"], 2);
  EXPECT_EQ(day["ui_rotate_back"], 1);
  EXPECT_EQ(day["ui_sheet"], 1);
  ASSERT_TRUE(wait_until([] { return ui::jobs::detail::in_flight() == 0; }));
  EXPECT_EQ(today()["ui_turn_left"], 2);  // nothing written twice
  click(turn);
  counter->flush_later();
  ASSERT_TRUE(wait_until([] { return today()["ui_turn_left"] == 3; }));
}
