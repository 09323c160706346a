// The classic window as built: its starting state, the form kit, every control of the sidebar, the
// photo column and the top bar, what a second window finds of what the first stored, the readings
// of stored values that must not stop the window from opening, and pictures of the window.

#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGraphicsTextItem>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "core/background.h"
#include "core/codecs.h"
#include "core/image.h"
#include "core/layout.h"
#include "core/pipeline.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace mw = ui::main_window;
using mw::Main;
using ::testing::ElementsAre;

namespace {

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    core::background::set_model_dir(std::nullopt);
  }
  void TearDown() override { ui::store::settings()->clear(); }

  static void store(const QString& key, const QVariant& v) {
    auto s = ui::store::settings();
    s->setValue(key, v);
    s->sync();
  }
  static bool stored(const QString& key) { return ui::store::settings()->contains(key); }
};

// The titles of the group boxes a layout holds directly, in order, and what else it holds.
QStringList items_of(QVBoxLayout* layout) {
  QStringList out;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (auto* box = qobject_cast<QGroupBox*>(item->widget())) {
      out << box->title();
    } else if (item->widget()) {
      out << "widget";
    } else if (item->spacerItem()) {
      out << "stretch";
    }
  }
  return out;
}

QVBoxLayout* side_layout(Main& w) {
  auto* scroll = qobject_cast<QScrollArea*>(w.side_panel);
  return qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
}

cv::Mat portrait() {
  const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  return core::image::to_rgb(d.pixels);
}

// Fills the window's views with the real portrait: the photo view and a laid-out A4 sheet.
void show_portrait(Main& w) {
  const cv::Mat photo = portrait();
  const cv::Mat head = photo(cv::Rect(76, 40, 378, 486)).clone();
  w._thumb_pix = ui::preview::pil2pix(head);
  w._fit_thumb();
  const cv::Mat sheet = core::layout::layout(head, {35, 45}, {210, 297});
  w.preview->set_pixmap(ui::preview::pil2pix(sheet));
}

}  // namespace

TEST_F(MainWindow, ConstructedNeverShownHasTheEmptyState) {
  auto w = Main::create();
  EXPECT_FALSE(w->_started);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Quorvel 1.2.7");
  EXPECT_EQ(w->size(), QSize(1120, 640));
  EXPECT_TRUE(w->acceptDrops());
  EXPECT_EQ(w->original, nullptr);
  EXPECT_EQ(w->cutout, nullptr);
  EXPECT_TRUE(w->sheet.empty());
  EXPECT_EQ(w->_hindex, -1);
  EXPECT_TRUE(w->_history.empty());
  EXPECT_TRUE(w->filmstrip->isHidden());
  EXPECT_TRUE(w->busy->isHidden());
  EXPECT_EQ(w->busy->minimum(), 0);
  EXPECT_EQ(w->busy->maximum(), 0);
  EXPECT_EQ(w->preview->text->toPlainText(), "Drop a photo here, or click Open");
  EXPECT_GE(w->preview->minimumWidth(), 300);
  EXPECT_EQ(w->offset_mm, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_EQ(w->_block_mm, (std::pair<double, double>{0, 0}));
  EXPECT_EQ(w->_paper_mm, (std::pair<double, double>{210, 297}));
  EXPECT_EQ(w->_zoom, 100);
  EXPECT_FALSE(w->_quality_key.has_value());
  EXPECT_FALSE(w->_mixed_key.has_value());
  EXPECT_FALSE(w->_before_key.has_value());
  EXPECT_EQ(w->filmstrip->main(), w.get());
  EXPECT_EQ(w->filmstrip->count(), 0);
  // No photo: the photo buttons wait.
  EXPECT_FALSE(w->bg_btn->isEnabled());
  EXPECT_FALSE(w->print_btn->isEnabled());
  EXPECT_FALSE(w->save_btn->isEnabled());
  EXPECT_TRUE(w->show_before->isHidden());
  EXPECT_TRUE(w->clear_btn->isHidden());
  for (QWidget* hidden : {static_cast<QWidget*>(w->adv_btn), static_cast<QWidget*>(w->edit_btn),
                          static_cast<QWidget*>(w->crop_btn), static_cast<QWidget*>(w->cancel_btn),
                          static_cast<QWidget*>(w->edit_strip), w->adv_box, w->models_box,
                          static_cast<QWidget*>(w->mixed), static_cast<QWidget*>(w->news)})
    EXPECT_TRUE(hidden->isHidden());
  // The redraw timers are made stopped.
  for (QTimer* t : {w->_live_timer, w->_settle_timer, w->_sharpen_timer, w->_slide_timer})
    EXPECT_FALSE(t->isActive());
  EXPECT_EQ(w->_live_timer->interval(), 40);
  EXPECT_EQ(w->_settle_timer->interval(), 250);
  EXPECT_EQ(w->_sharpen_timer->interval(), 250);
  EXPECT_EQ(w->_slide_timer->interval(), 7000);
  EXPECT_TRUE(w->_live_timer->isSingleShot());
  EXPECT_FALSE(w->_slide_timer->isSingleShot());
}

TEST_F(MainWindow, ConstructionEmptiesThePipelineCaches) {
  // A cache filled by earlier work (another window) is emptied by a new window.
  core::pipeline::detail::ImageCache<int, int> cache(
      [](const core::pipeline::ImagePtr&, const int& n) { return n * 2; });
  const auto img = core::pipeline::Image::make(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
  cache(img, 3);
  ASSERT_TRUE(cache.holds(img, 3));
  auto w = Main::create();
  EXPECT_FALSE(cache.holds(img, 3));
}

TEST_F(MainWindow, FirstShowMaximisesOnlyOnce) {
  auto w = Main::create();
  w->show();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_started && w->isMaximized(); }));
  w->showNormal();
  w->hide();
  w->show();
  QApplication::processEvents();
  EXPECT_FALSE(w->isMaximized());
}

TEST_F(MainWindow, ValueLabelCountsFromOneHundredAtAFixedWidth) {
  auto w = Main::create();
  QSlider slider(Qt::Horizontal);
  slider.setRange(0, 200);
  slider.setValue(100);
  QWidget* row = w->_with_value(&slider);
  auto* label = row->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  const int width = label->width();
  EXPECT_EQ(label->text(), "0");
  const std::vector<std::pair<int, QString>> cases{{101, "+1"}, {50, "-50"},  {200, "+100"},
                                                   {85, "-15"}, {120, "+20"}, {100, "0"}};
  for (const auto& [v, text] : cases) {
    slider.setValue(v);
    EXPECT_EQ(label->text(), text) << v;
    EXPECT_EQ(label->width(), width);
  }
  slider.setParent(nullptr);
  delete row;
}

TEST_F(MainWindow, FoldOpensAsStoredAndStoresEveryToggle) {
  auto w = Main::create();
  // Missing key: closed, arrow right, false written at build.
  auto* a = new QLabel("a");
  const mw::Rows rows = w->_fold("fold_test", "Caption", {{"A", a}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].first.isEmpty());
  EXPECT_TRUE(rows[1].first.isEmpty());
  auto* toggle = qobject_cast<QToolButton*>(rows[0].second);
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(toggle->arrowType(), Qt::RightArrow);
  EXPECT_TRUE(rows[1].second->isHidden());
  EXPECT_TRUE(stored("fold_test"));
  EXPECT_FALSE(ui::store::settings()->value("fold_test").toBool());
  // A click opens and stores.
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(toggle->arrowType(), Qt::DownArrow);
  EXPECT_FALSE(rows[1].second->isHidden());
  EXPECT_EQ(ui::store::settings()->value("fold_test").toString(), "true");
  // A fold built afterwards opens the same way.
  const mw::Rows again = w->_fold("fold_test", "Caption", {});
  EXPECT_TRUE(qobject_cast<QToolButton*>(again[0].second)->isChecked());
  EXPECT_FALSE(again[1].second->isHidden());
  for (const auto& r : rows) delete r.second;
  for (const auto& r : again) delete r.second;
}

TEST_F(MainWindow, SectionAndRowLayOutTheirWidgets) {
  auto w = Main::create();
  auto* wide = new QLabel("wide");
  auto* labelled = new QLabel("field");
  std::unique_ptr<QGroupBox> box(w->_section("Title", {{QString(), wide}, {"Caption", labelled}}));
  auto* form = qobject_cast<QFormLayout*>(box->layout());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(box->title(), "Title");
  ASSERT_EQ(form->rowCount(), 2);
  EXPECT_EQ(form->itemAt(0, QFormLayout::SpanningRole)->widget(), wide);
  EXPECT_EQ(form->itemAt(1, QFormLayout::FieldRole)->widget(), labelled);
  EXPECT_EQ(qobject_cast<QLabel*>(form->itemAt(1, QFormLayout::LabelRole)->widget())->text(),
            "Caption");
  int l, t, r, b;
  form->getContentsMargins(&l, &t, &r, &b);
  EXPECT_EQ(std::make_tuple(l, t, r, b), std::make_tuple(8, 6, 8, 6));
  std::unique_ptr<QWidget> empty(w->_row({}));
  EXPECT_EQ(empty->layout()->count(), 0);
}

TEST_F(MainWindow, FoldsOpenFromTheKeyboardToo) {
  auto w = Main::create();
  w->show();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->isVisible(); }));
  w->activateWindow();
  w->tune_btn->setFocus();
  QTest::keyClick(w->tune_btn, Qt::Key_Space);
  EXPECT_TRUE(w->tune_btn->isChecked());
  EXPECT_FALSE(w->tune_box->isHidden());
  EXPECT_EQ(ui::store::settings()->value("fine_tune").toString(), "true");
  QTest::keyClick(w->tune_btn, Qt::Key_Space);
  EXPECT_TRUE(w->tune_box->isHidden());
  EXPECT_EQ(ui::store::settings()->value("fine_tune").toString(), "false");
}

TEST_F(MainWindow, SplitButtonRunsItsSlotOnlyFromTheMainPart) {
  auto w = Main::create();
  int runs = 0;
  std::unique_ptr<QToolButton> b(w->_split_button("A rather long caption…", [&] { ++runs; }));
  b->resize(b->sizeHint());
  b->show();
  QPushButton measure("X");
  EXPECT_EQ(b->minimumHeight(), measure.sizeHint().height());
  ASSERT_NE(b->menu(), nullptr);
  EXPECT_TRUE(b->menu()->actions().isEmpty());
  QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(5, b->height() / 2));
  EXPECT_EQ(runs, 1);
}

TEST_F(MainWindow, SidebarHoldsStepsOneToThreeAndHelpWithTheMessageBar) {
  auto w = Main::create();
  EXPECT_THAT(items_of(side_layout(*w)),
              ElementsAre("1 · Photo", "2 · Size", "3 · Brightness and colour", "Help", "widget",
                          "stretch"));
  auto* under = qobject_cast<QVBoxLayout*>(w->print_section->layout());
  EXPECT_THAT(items_of(under), ElementsAre("4 · Copies", "5 · Print, save and export"));
  EXPECT_EQ(w->print_section->objectName(), "printSection");
  EXPECT_EQ(w->print_section->width(), 342);
  EXPECT_EQ(w->side_panel->findChild<QWidget*>("sidePanel")->objectName(), "sidePanel");
  // The status line follows the last section.
  EXPECT_TRUE(w->side_panel->isAncestorOf(w->status));
  EXPECT_TRUE(w->page_panel->isAncestorOf(w->print_section));
  // The sidebar is never narrower than its contents with room for a scroll bar; the message bar
  // keeps its height whether the busy bar shows or not.
  auto* scroll = qobject_cast<QScrollArea*>(w->side_panel);
  EXPECT_EQ(scroll->minimumWidth(), scroll->widget()->minimumSizeHint().width() +
                                        scroll->verticalScrollBar()->sizeHint().width());
  EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(w->status->parentWidget()->height(), 64);
  EXPECT_EQ(w->busy->parentWidget()->height(), 4);
  EXPECT_TRUE(w->status->wordWrap());
  // Every sidebar drop-down is narrowed to ten characters.
  for (QComboBox* box : scroll->widget()->findChildren<QComboBox*>())
    EXPECT_EQ(box->minimumContentsLength(), 10);
}

TEST_F(MainWindow, FormatBoxAndSaveMenuWalkTheFormatsInOneOrder) {
  auto w = Main::create();
  const QStringList texts{"PDF  (.pdf)", "JPEG  (.jpg)", "PNG  (.png)", "TIFF  (.tif)"};
  const QStringList exts{".pdf", ".jpg", ".png", ".tif"};
  ASSERT_EQ(w->format_box->count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w->format_box->itemText(i), texts[i]);
    EXPECT_EQ(w->format_box->itemData(i).toString(), exts[i]);
  }
  EXPECT_EQ(w->format_box->currentIndex(), 0);
  EXPECT_EQ(w->format_box->parent(), nullptr);  // never on screen
  const QList<QAction*> entries = w->save_btn->menu()->actions();
  ASSERT_EQ(entries.size(), 7);
  const QStringList menu{"Sheet as PDF  (.pdf)…", "Sheet as JPEG  (.jpg)…", "Sheet as PNG  (.png)…",
                         "Sheet as TIFF  (.tif)…"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i]->text(), menu[i]);
    EXPECT_EQ(entries[i]->data(), QVariant(i));
    EXPECT_TRUE(entries[i]->isCheckable());
    // The stored defaults were applied at the end of the build: the stored format (PDF when none)
    // is ticked, and only it.
    EXPECT_EQ(entries[i]->isChecked(), i == 0);
    EXPECT_EQ(entries[i]->actionGroup(), w->format_actions);
  }
  EXPECT_TRUE(entries[4]->isSeparator());
  EXPECT_EQ(entries[5]->text(), "Every sheet…");
  EXPECT_EQ(entries[6]->text(), "Every photo on its own…");
  EXPECT_FALSE(entries[5]->isVisible());
  EXPECT_FALSE(entries[6]->isVisible());
  EXPECT_EQ(w->batch_actions[0], entries[5]);
  EXPECT_EQ(w->save_btn->toolTip(), "Save the photo on its own \u2014 the arrow has the sheet as PDF");
  EXPECT_EQ(w->settings->value("export_format").toString(), ".pdf");
  EXPECT_TRUE(w->format_actions->isExclusive());
  // The filmstrip shows and hides the batch entries.
  w->filmstrip->show_actions(true);
  EXPECT_TRUE(entries[5]->isVisible() && entries[6]->isVisible());
}

TEST_F(MainWindow, PrimaryActionsCarryTheStyleHook) {
  auto w = Main::create();
  EXPECT_TRUE(w->print_btn->property("primary").toBool());
  auto* open_btn = qobject_cast<QToolButton*>(
      w->side_panel->findChild<QWidget*>("sidePanel")->findChildren<QToolButton*>().value(0));
  ASSERT_NE(open_btn, nullptr);
  EXPECT_EQ(open_btn->text(), "Open…");
  EXPECT_TRUE(open_btn->property("primary").toBool());
  EXPECT_EQ(open_btn->menu()->actions().value(0)->text(), "Open as-is — keep its background…");
  EXPECT_FALSE(w->save_btn->property("primary").toBool());
  EXPECT_FALSE(w->bg_btn->property("primary").toBool());
}

TEST_F(MainWindow, ChoosersHoldTheirTablesAndStartValues) {
  auto w = Main::create();
  EXPECT_EQ(w->paper_box->count(), 13);
  EXPECT_EQ(w->paper_box->currentText(), "A4");
  EXPECT_EQ(w->paper_box->itemText(12), "Custom…");
  EXPECT_EQ(w->bg_box->count(), 12);
  EXPECT_EQ(w->bg_box->currentText(), "White");
  EXPECT_EQ(w->bg_box->itemText(11), "Custom…");
  EXPECT_EQ(w->align->count(), 9);
  EXPECT_EQ(w->align->currentText(), "Top left");
  EXPECT_EQ(w->copies->minimum(), 1);
  EXPECT_EQ(w->copies->maximum(), 999);
  EXPECT_EQ(w->copies->value(), 1);
  EXPECT_TRUE(w->fill->isChecked());
  EXPECT_TRUE(w->copies->isEnabled());
  EXPECT_TRUE(w->mixed->isChecked());
  EXPECT_FALSE(w->keep_bg->isChecked());
  EXPECT_EQ(w->beauty->currentText(), "Colour only");
  EXPECT_EQ(w->beauty->count(), 5);
  EXPECT_TRUE(w->adapt_tone->isChecked());
  EXPECT_FALSE(w->sharpen_small->isChecked());
  // The photo size chooser: documents, plain sizes, then the custom entry, each with its id.
  ASSERT_GT(w->size_box->count(), 6);
  // The stored defaults put the shop's plain photo size in at the end of construction.
  EXPECT_EQ(w->size_box->currentData().toString(), "size:Passport 30x40");
  EXPECT_FALSE(w->size_box->itemData(0).toString().isEmpty());
  EXPECT_TRUE(w->size_box->itemText(w->size_box->count() - 1).contains("Custom…"));
  // The tools drop-down and its hidden converter.
  EXPECT_EQ(w->tool_box->count(), 5);
  EXPECT_EQ(w->tool_box->itemText(0), "Passport Photo Maker");
  EXPECT_TRUE(w->convert_btn->isHidden());
}

TEST_F(MainWindow, PhotoSizeChooserHonoursForeignDocumentsAndKeepsItsEntry) {
  const auto ids = [](QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemData(i).toString();
    return out;
  };
  auto w = Main::create();
  const QStringList all = ids(w->size_box);
  EXPECT_TRUE(all.contains("us_visa"));
  EXPECT_TRUE(all.contains("size:Passport 35x45"));
  EXPECT_EQ(all.back(), "size:Custom…");
  // A plain size stays current across a refill; the chooser's signals stay quiet meanwhile.
  w->size_box->setCurrentIndex(all.indexOf("size:Passport 35x45"));
  QSignalSpy changed(w->size_box, &QComboBox::currentIndexChanged);
  store("default/foreign_docs", "false");
  w->settings->sync();
  w->_fill_photo_box();
  EXPECT_TRUE(changed.isEmpty());
  const QStringList home = ids(w->size_box);
  EXPECT_LT(home.size(), all.size());
  EXPECT_FALSE(home.contains("us_visa"));
  EXPECT_EQ(w->size_box->currentData().toString(), "size:Passport 35x45");
  // A foreign document that goes gives way to the first entry.
  store("default/foreign_docs", "true");
  w->settings->sync();
  w->_fill_photo_box();
  w->size_box->setCurrentIndex(w->size_box->findData("us_visa"));
  store("default/foreign_docs", "0");
  w->settings->sync();
  w->_fill_photo_box();
  EXPECT_EQ(w->size_box->currentIndex(), 0);
}

TEST_F(MainWindow, ChipsFollowTheBackgroundChooser) {
  auto w = Main::create();
  ASSERT_EQ(w->bg_chips.size(), 11u);
  const auto pressed = [&] {
    QStringList out;
    for (const auto& [name, chip] : w->bg_chips)
      if (chip->isChecked()) out << name;
    return out;
  };
  EXPECT_THAT(pressed(), ElementsAre("White"));
  EXPECT_EQ(w->bg_chips["Sky Blue"]->toolTip(), "Sky Blue background");
  QTest::mouseClick(w->bg_chips["Transparent"], Qt::LeftButton);
  EXPECT_EQ(w->bg_box->currentText(), "Transparent");
  EXPECT_THAT(pressed(), ElementsAre("Transparent"));
  w->bg_box->setCurrentText("Custom…");
  EXPECT_TRUE(pressed().isEmpty());
  {
    const QSignalBlocker quiet(w->bg_box);
    w->bg_box->setCurrentText("Red");
  }
  EXPECT_TRUE(pressed().isEmpty());  // caught up only at the next change with signals on
}

TEST_F(MainWindow, QuickRowAndFillSwitchTheCopyControls) {
  auto w = Main::create();
  const auto buttons = w->quick_row->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 4);
  EXPECT_EQ(buttons[0]->toolTip(), "1 copy of this photo");
  EXPECT_EQ(buttons[2]->toolTip(), "8 copies of this photo");
  EXPECT_EQ(buttons[3], w->fill_btn);
  w->fill->setChecked(false);
  EXPECT_TRUE(w->copies->isEnabled());
  EXPECT_TRUE(w->align->isEnabled());
  QTest::mouseClick(w->fill_btn, Qt::LeftButton);
  EXPECT_TRUE(w->fill->isChecked());
  EXPECT_FALSE(w->copies->isEnabled());
  EXPECT_FALSE(w->align->isEnabled());
}

TEST_F(MainWindow, LookSlidersHaveTheirRangesTipsAndReadouts) {
  auto w = Main::create();
  struct Case {
    const char* name;
    int lo, hi;
    bool tip;
  };
  for (const Case& c : {Case{"Brightness", 50, 200, false}, Case{"Contrast", 50, 200, false},
                        Case{"Sharpness", 50, 200, false}, Case{"Saturation", 50, 200, true},
                        Case{"Warmth", 50, 150, true}, Case{"Skin smoothing", 0, 200, true}}) {
    QSlider* s = w->sliders.at(c.name);
    EXPECT_EQ(s->minimum(), c.lo) << c.name;
    EXPECT_EQ(s->maximum(), c.hi) << c.name;
    EXPECT_EQ(s->value(), 100);
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
    EXPECT_EQ(!s->toolTip().isEmpty(), c.tip) << c.name;
    EXPECT_EQ(w->slider_values_shown.at(c.name)->findChild<QLabel*>()->text(), "0");
  }
  EXPECT_EQ(mw::slider_range("Something new"), (std::pair<int, int>{50, 200}));
  EXPECT_TRUE(mw::slider_tip("Something new").empty());
  // The "Fine-tune by hand" fold starts closed on a first run.
  EXPECT_FALSE(w->tune_btn->isChecked());
  EXPECT_TRUE(w->tune_box->isHidden());
  EXPECT_TRUE(w->tune_box->isAncestorOf(w->adapt_tone));
}

TEST_F(MainWindow, AdvancedPanelControlsStartAtTheirDefaults) {
  auto w = Main::create();
  EXPECT_EQ(w->adv_box->parent(), nullptr);
  EXPECT_EQ(std::make_pair(w->margin_mm->minimum(), w->margin_mm->maximum()),
            std::make_pair(0, 25));
  EXPECT_EQ(w->margin_mm->value(), 2);
  EXPECT_EQ(w->gap_mm->value(), 3);
  EXPECT_EQ(std::make_pair(w->max_cols->minimum(), w->max_cols->maximum()), std::make_pair(1, 12));
  EXPECT_EQ(w->max_cols->value(), 3);
  EXPECT_DOUBLE_EQ(w->border_mm->value(), 0.3);
  EXPECT_DOUBLE_EQ(w->border_mm->singleStep(), 0.1);
  EXPECT_EQ(w->border_mm->decimals(), 1);
  // Made disabled; the defaults applied at the end of construction enable it for a 0.3 mm border.
  EXPECT_TRUE(w->border_color->isEnabled());
  EXPECT_EQ(w->border_color->count(), 4);
  EXPECT_EQ(std::make_pair(w->face_pct->minimum(), w->face_pct->maximum()), std::make_pair(25, 70));
  EXPECT_EQ(w->face_pct->value(), 40);
  EXPECT_EQ(w->smooth_px->value(), 15);
  EXPECT_EQ(w->smooth_px->suffix(), " ×0.1px");
  EXPECT_TRUE(w->auto_level->isChecked());
  EXPECT_TRUE(w->harden_mask->isChecked());
  // The sidebar's drop-downs were narrowed; the panel's keep their own policy.
  EXPECT_EQ(w->paper_box->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
  EXPECT_NE(w->border_color->sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

TEST_F(MainWindow, PhotoColumnStartsEmptyWithItsButtonsHidden) {
  auto w = Main::create();
  EXPECT_EQ(w->thumb->text(), "Drop a photo here\nor click Open");
  EXPECT_EQ(w->show_before->text(), "Original");
  QSignalSpy toggled(w->show_before, &QPushButton::toggled);
  w->show_before->setChecked(true);
  EXPECT_EQ(w->show_before->text(), "Processed");
  w->show_before->setChecked(false);
  EXPECT_EQ(w->show_before->text(), "Original");
  EXPECT_EQ(w->adv_btn->text(), "Edges && tone…");
  EXPECT_EQ(w->quality->height(), 22);
  EXPECT_EQ(w->_thumb_scroll->minimumHeight(), 220);
  EXPECT_FALSE(w->_thumb_scroll->widgetResizable());
  EXPECT_FALSE(w->thumb_split->childrenCollapsible());
  EXPECT_EQ(w->_photo_col->itemAt(1)->widget(), w->filmstrip);
  // The tool strip's names reach the editor entry; its cut-out tools follow the cut-out.
  w->edit_strip->set_cutout(false);
  EXPECT_FALSE(w->edit_strip->button("erase")->isEnabled());
  EXPECT_TRUE(w->edit_strip->button("heal")->isEnabled());
}

TEST_F(MainWindow, TopBarButtonsAndPanelsStartShownWithoutWriting) {
  auto w = Main::create();
  EXPECT_FALSE(w->sidebar_btn->isChecked());
  EXPECT_FALSE(w->page_btn->isChecked());
  EXPECT_FALSE(w->side_panel->isHidden());
  EXPECT_FALSE(w->page_panel->isHidden());
  EXPECT_FALSE(stored("sidebar_hidden"));
  EXPECT_FALSE(stored("page_hidden"));
  EXPECT_EQ(w->sidebar_btn->accessibleName(), "Side panel");
  EXPECT_EQ(w->page_btn->accessibleName(), "Print preview panel");
  EXPECT_TRUE(w->sidebar_btn->text().isEmpty());
  EXPECT_FALSE(w->sidebar_btn->icon().isNull());
  EXPECT_EQ(w->settings_btn->text(), "Settings");
  EXPECT_EQ(w->user_btn->text(), "");
  EXPECT_EQ(w->undo_btn->toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_EQ(w->history_btn->popupMode(), QToolButton::InstantPopup);
  EXPECT_EQ(w->news->objectName(), "newsStrip");
  EXPECT_EQ(w->splitter->count(), 3);
  EXPECT_EQ(w->splitter->widget(0), w->side_panel);
  EXPECT_EQ(w->splitter->widget(2), w->page_panel);
  EXPECT_EQ(w->splitter->handleWidth(), 5);
  EXPECT_EQ(w->thumb_split->handleWidth(), 5);
  EXPECT_FALSE(w->splitter->childrenCollapsible());
}

TEST_F(MainWindow, ASecondWindowShowsWhatTheFirstStored) {
  QList<int> sizes;
  QByteArray state;
  {
    auto w = Main::create();
    w->show();
    ASSERT_TRUE(testsupport::wait_until([&] { return w->isMaximized() && w->width() > 1200; }));
    // Folds opened by click, both panels hidden by click, a splitter handle dragged.
    QTest::mouseClick(w->tune_btn, Qt::LeftButton);
    auto* layout_fold = w->print_section->findChildren<QToolButton*>().value(0);
    ASSERT_NE(layout_fold, nullptr);
    ASSERT_EQ(layout_fold->text(), "Position on the sheet");
    QTest::mouseClick(layout_fold, Qt::LeftButton);
    QSplitterHandle* handle = w->splitter->handle(2);
    const QPoint from = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, from + QPoint(-60, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(-60, 0));
    ASSERT_TRUE(stored("splitter/v2"));
    sizes = w->splitter->sizes();
    state = w->splitter->saveState();
    EXPECT_EQ(ui::store::settings()->value("splitter/v2").toByteArray(), state);
    QTest::mouseClick(w->sidebar_btn, Qt::LeftButton);
    QTest::mouseClick(w->page_btn, Qt::LeftButton);
    EXPECT_TRUE(w->side_panel->isHidden());
    EXPECT_TRUE(w->page_panel->isHidden());
  }
  auto again = Main::create();
  EXPECT_EQ(again->splitter->saveState(), state);
  again->show();
  ASSERT_TRUE(testsupport::wait_until([&] { return again->isMaximized(); }));
  EXPECT_TRUE(again->tune_btn->isChecked());
  EXPECT_FALSE(again->tune_box->isHidden());
  EXPECT_TRUE(again->print_section->findChildren<QToolButton*>().value(0)->isChecked());
  EXPECT_TRUE(again->sidebar_btn->isChecked());
  EXPECT_TRUE(again->page_btn->isChecked());
  EXPECT_TRUE(again->side_panel->isHidden());
  EXPECT_TRUE(again->page_panel->isHidden());
  // Showing the panels again stores false.
  QTest::mouseClick(again->sidebar_btn, Qt::LeftButton);
  QTest::mouseClick(again->page_btn, Qt::LeftButton);
  EXPECT_FALSE(again->side_panel->isHidden());
  EXPECT_EQ(ui::store::settings()->value("sidebar_hidden").toString(), "false");
  QApplication::processEvents();
  EXPECT_EQ(again->splitter->sizes().value(0), sizes.value(0));
}

TEST_F(MainWindow, StoredPanelFlagsAreReadTolerantly) {
  struct Case {
    QVariant stored;
    bool hidden;
  };
  for (const Case& c : {Case{"true", true}, Case{"True", true}, Case{"1", true}, Case{1, true},
                        Case{"TRUE", false}, Case{"yes", false}, Case{"0", false}}) {
    store("sidebar_hidden", c.stored);
    auto w = Main::create();
    EXPECT_EQ(w->sidebar_btn->isChecked(), c.hidden) << c.stored.toString().toStdString();
    EXPECT_EQ(w->side_panel->isHidden(), c.hidden);
  }
}

TEST_F(MainWindow, DamagedSplitterStateLeavesTheToolkitSizes) {
  store("splitter/v2", QByteArray("not a splitter state"));
  store("thumb_split", QByteArray("\x01\x02"));
  auto w = Main::create();
  w->show();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->isMaximized(); }));
  for (int size : w->splitter->sizes()) EXPECT_GT(size, 0);
}

TEST_F(MainWindow, CustomBackgroundReadsOnlyThreeNumbersUpTo255) {
  struct Case {
    QString text;
    std::optional<core::config::Rgb> want;
  };
  const std::vector<Case> cases{
      {"14,165,233", core::config::Rgb{14, 165, 233}},
      {"7, 8 ,9", core::config::Rgb{7, 8, 9}},
      {"0,0,0", core::config::Rgb{0, 0, 0}},
      {"255,255,256", std::nullopt},
      {"-1,2,3", std::nullopt},
      {"1,2", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"a,b,c", std::nullopt},
      {"1.5,2,3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mw::parse_custom_bg(c.text), c.want) << c.text.toStdString();
}

TEST_F(MainWindow, StoredCustomBackgroundReachesTheWindowOrIsLoggedAway) {
  store("custom_bg", "14,165,233");
  {
    auto w = Main::create();
    EXPECT_EQ(w->custom_bg, (core::config::Rgb{14, 165, 233}));
  }
  store("custom_bg", "900,1,1");
  testsupport::ScopedLogCapture logs("ui.main_window");
  auto w = Main::create();
  EXPECT_FALSE(w->custom_bg.has_value());
  EXPECT_EQ(logs->count("ui.main_window", "custom_bg"), 1);
  EXPECT_EQ(ui::store::settings()->value("custom_bg").toString(), "900,1,1");
}

TEST_F(MainWindow, AModelsFolderThatCannotBeMadeKeepsTheDefaultFolder) {
  const std::string before = core::background::model_dir();
  store("model_dir", "/proc/no-such-drive/models");
  testsupport::ScopedLogCapture logs("ui.main_window");
  auto w = Main::create();
  EXPECT_EQ(core::background::model_dir(), before);
  EXPECT_EQ(ui::store::settings()->value("model_dir").toString(), "/proc/no-such-drive/models");
  EXPECT_EQ(logs->count("ui.main_window", "models folder"), 1);
}

TEST_F(MainWindow, StoredModelsFolderIsUsed) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "models here";
  store("model_dir", QString::fromStdString(folder.string()));
  auto w = Main::create();
  EXPECT_EQ(core::background::model_dir(), folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  core::background::set_model_dir(std::nullopt);
}

TEST_F(MainWindow, UnknownHairModelFallsBackWithoutRewriting) {
  store("hair_model", "some-old-id");
  auto w = Main::create();
  EXPECT_EQ(core::background::matting_model(), "modnet");
  // The defaults applied at the end of construction settle on what the controls say.
  EXPECT_EQ(w->_applied_matting, (std::pair<bool, QString>{false, "modnet"}));
  EXPECT_EQ(ui::store::settings()->value("hair_model").toString(), "some-old-id");
}

TEST_F(MainWindow, MissingStoredModelGivesThisPcsDefault) {
  store("default/model", "birefnet-lite-fp32");
  auto w = Main::create();
  if (!core::background::model_downloaded("birefnet-lite-fp32"))
    EXPECT_EQ(w->_active_model.toStdString(), core::background::default_model());
  EXPECT_FALSE(w->_downloading);
}

namespace {

// A window that replaces two operations, as the shell's engine does.
class Replacing : public Main {
 public:
  int shop_names = 0;
  int rebuilds = 0;
  void _show_shop_name() override {
    Main::_show_shop_name();
    ++shop_names;
  }
  void rebuild() override {
    Main::rebuild();
    ++rebuilds;
  }
};

}  // namespace

TEST_F(MainWindow, ReplacedOperationsAreInForceFromTheFirstSignal) {
  auto w = Main::create<Replacing>();
  // Called by the first write of the shop record and again once the top bar's button exists.
  EXPECT_EQ(w->shop_names, 2);
  const int before = w->rebuilds;
  w->paper_box->setCurrentIndex(3);
  w->beauty->setCurrentText("Studio");
  w->adapt_tone->setChecked(false);
  EXPECT_EQ(w->rebuilds, before + 3);
}

TEST_F(MainWindow, BuildingCallsNoRedraw) {
  // The one rebuild is the end of construction bringing the sheet in line with the stored
  // choice of size; without a photo it draws nothing.
  auto w = Main::create<Replacing>();
  EXPECT_EQ(w->rebuilds, 1);
  EXPECT_FALSE(w->_sheet_args);
}

TEST_F(MainWindow, PhoneButtonShowsNoDotWhileNotListening) {
  auto w = Main::create();
  QPushButton* phone = nullptr;
  for (auto* b : w->side_panel->findChildren<QPushButton*>())
    if (b->text() == "Phone…") phone = b;
  ASSERT_NE(phone, nullptr);
  EXPECT_TRUE(phone->icon().isNull());
  EXPECT_EQ(phone->toolTip(),
            "Shoot on a phone and have the photo land here — same Wi-Fi, no cable, no cloud");
}

TEST_F(MainWindow, ConstantsHoldTheirValues) {
  EXPECT_EQ(mw::band_range(0.50, 0.69), (std::pair<int, int>{51, 68}));
  EXPECT_EQ(mw::band_range(0.501, 0.503), (std::pair<int, int>{51, 51}));
  EXPECT_EQ(mw::compose_width(3221225472ULL), 4);
  EXPECT_EQ(mw::compose_width(3221225471ULL), 2);
  EXPECT_EQ(mw::compose_width(std::nullopt), 2);
  EXPECT_EQ(mw::TOOL_EVENTS[0].first, "Photo & Signature Optimizer");
  EXPECT_EQ(mw::TOOL_EVENTS[3].second, "tool_autocrop");
  EXPECT_EQ(mw::SETUP_TIPS.size(), 10u);
  EXPECT_EQ(mw::STEP_NAMES.size(), 26u);
  EXPECT_EQ(mw::PRESET_KEYS.size(), 14u);
  EXPECT_EQ(mw::MAX_PHOTOS, 10);
  EXPECT_EQ(mw::DRAFT_DPI, 150);
}

// Pictures of the window as built, with the real portrait in the photo view and on the sheet.
TEST_F(MainWindow, Screenshots) {
  auto w = Main::create();
  ui::theme::apply(qApp, "Light");
  w->show();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->isMaximized(); }));
  QApplication::processEvents();
  show_portrait(*w);
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::save_screen(w.get(), "main_window_light").empty());
  QElapsedTimer clock;
  clock.start();
  ui::theme::apply(qApp, "Dark");
  QApplication::processEvents();
  std::cout << "theme switch with the window open: " << clock.nsecsElapsed() / 1e6 << " ms\n";
  EXPECT_FALSE(testsupport::save_screen(w.get(), "main_window_dark").empty());
  ui::theme::apply(qApp, "Light");
  QTest::mouseClick(w->sidebar_btn, Qt::LeftButton);
  QApplication::processEvents();
  // The photo view follows the wider column.
  EXPECT_FALSE(w->_thumb_scroll->horizontalScrollBar()->isVisible());
  EXPECT_GT(w->thumb->width(), w->_thumb_scroll->viewport()->width() - 24);
  EXPECT_FALSE(testsupport::save_screen(w.get(), "main_window_side_hidden").empty());
  QTest::mouseClick(w->tune_btn, Qt::LeftButton);
  QTest::mouseClick(w->sidebar_btn, Qt::LeftButton);
  QApplication::processEvents();
  // The refit follows the splitter's own deferred layout: give it its turn of the event loop.
  testsupport::wait_until([&] { return !w->_thumb_scroll->horizontalScrollBar()->isVisible(); },
                          std::chrono::seconds(2));
  EXPECT_FALSE(w->_thumb_scroll->horizontalScrollBar()->isVisible());
  EXPECT_GT(w->thumb->width(), w->_thumb_scroll->viewport()->width() - 24);
  EXPECT_FALSE(testsupport::save_screen(w.get(), "main_window_fine_tune_open").empty());
}
