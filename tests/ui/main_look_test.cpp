// The look controls of the classic window through its real widgets: the background chooser and
// its custom colour, the Advanced panel and its window, typed sizes and document head bands, the
// sliders' drafts, the look record, Beautify and auto beauty, the stored defaults, the hand crop
// with the shop's size set aside, and the quarter turn; and the main road on the real portrait
// cut out by the set-up's model, with the screenshots of the crop window, the Advanced window and
// the sidebar's look section.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/pipeline.h"
#include "core/usage.h"
#include "support/log_capture.h"
#include "support/modal.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/crop_dialog.h"
#include "ui/curve_edit.h"
#include "ui/main_window.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace mw = ui::main_window;
using mw::Main;
using testsupport::answer_modal_of;
using testsupport::wait_until;

namespace {

const QString CUSTOM = QString::fromUtf8("Custom\u2026");
constexpr mw::SliderValues NEUTRAL{100, 100, 100, 100, 100, 100};

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}

// The real portrait cut out by the set-up's model, made once.
const cv::Mat& real_cutout() {
  static const cv::Mat cut = [] {
    core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
    const cv::Mat photo = core::codecs::read_image(testsupport::asset("grace_hopper.jpg"));
    cv::Mat out = core::background::remove_bg(photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    return out;
  }();
  return cut;
}

// A window that notes each rebuild (whether it was a draft).
class Recorder : public Main {
 public:
  std::vector<bool> rebuilds;
  void rebuild() override {
    rebuilds.push_back(_live);
    Main::rebuild();
  }
  long full() const { return std::count(rebuilds.begin(), rebuilds.end(), false); }
  long drafts() const { return std::count(rebuilds.begin(), rebuilds.end(), true); }
};

// Today's count of one usage event.
std::int64_t counted(const std::string& event) {
  std::int64_t n = 0;
  for (const auto& [day, counts] : core::usage::report())
    if (const auto it = counts.find(event); it != counts.end()) n += it->second;
  return n;
}

class Look : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    make();
  }
  void TearDown() override {
    w.reset();
    ui::store::settings()->clear();
  }
  void make() {
    w.reset();
    w = Main::create<Recorder>();
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
  }
  // The portrait opened, with the real cut-out landed as a finished background pass lands it.
  void open_cut_out() {
    w->open(QStringList{portrait()});
    ASSERT_TRUE(w->original);
    w->cutout = core::pipeline::Image::make(real_cutout());
    w->_auto_beauty(w->cutout);
    w->rebuild();
  }
  int row_of(const QString& id) const { return w->size_box->findData(id); }
  std::unique_ptr<Recorder> w;
};

// ---- Background colour -------------------------------------------------------------------------

TEST_F(Look, TheCustomColourIsAskedForRememberedAndKeptOnACancel) {
  // Custom with no colour of its own stands for white; Transparent for none.
  w->bg_box->setCurrentText(CUSTOM);
  EXPECT_EQ(w->bg_colour(), (core::config::Rgb{255, 255, 255}));
  for (const auto& [name, chip] : w->bg_chips)
    EXPECT_FALSE(chip->isChecked()) << name.toStdString();
  w->bg_box->setCurrentText("Transparent");
  EXPECT_FALSE(w->bg_colour());

  // First pick of Custom, cancelled: back to White, nothing stored.
  QColor offered;
  answer_modal_of<QColorDialog>([&](QColorDialog* d) {
    offered = d->currentColor();
    EXPECT_EQ(d->windowTitle(), "Background colour");
    d->reject();
  });
  w->bg_box->setCurrentText(CUSTOM);
  w->_maybe_custom_bg(w->bg_box->currentIndex());
  EXPECT_EQ(offered, QColor(255, 255, 255));
  EXPECT_EQ(w->bg_box->currentText(), "White");
  EXPECT_FALSE(w->settings->contains("custom_bg"));
  EXPECT_FALSE(w->custom_bg);

  // Accepted: kept in the window and in the setting, and drawn.
  answer_modal_of<QColorDialog>([](QColorDialog* d) {
    d->setCurrentColor(QColor(14, 165, 233));
    d->accept();
  });
  w->bg_box->setCurrentText(CUSTOM);
  w->_maybe_custom_bg(w->bg_box->currentIndex());
  EXPECT_EQ(w->settings->value("custom_bg").toString(), "14,165,233");
  EXPECT_EQ(w->bg_colour(), (core::config::Rgb{14, 165, 233}));

  // Asked again and cancelled: Custom stays with the earlier colour, offered as the start.
  answer_modal_of<QColorDialog>([&](QColorDialog* d) {
    offered = d->currentColor();
    d->reject();
  });
  w->_maybe_custom_bg();
  EXPECT_EQ(offered, QColor(14, 165, 233));
  EXPECT_EQ(w->bg_box->currentText(), CUSTOM);
  EXPECT_EQ(w->bg_colour(), (core::config::Rgb{14, 165, 233}));

  // A named colour never asks.
  w->bg_box->setCurrentText("Red");
  w->_maybe_custom_bg();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  for (const auto& [name, chip] : w->bg_chips) EXPECT_EQ(chip->isChecked(), name == "Red");
}

TEST_F(Look, AStoredColourThatIsNotThreeNumbersCountsAsNone) {
  for (const char* stored : {"300,1,2", "1,2", "a,b,c", "1,2,3,4"}) {
    ui::store::settings()->setValue("custom_bg", stored);
    make();
    EXPECT_FALSE(w->custom_bg) << stored;
    QColor offered;
    answer_modal_of<QColorDialog>([&](QColorDialog* d) {
      offered = d->currentColor();
      d->reject();
    });
    w->bg_box->setCurrentText(CUSTOM);
    w->_maybe_custom_bg();
    EXPECT_EQ(offered, QColor(255, 255, 255)) << stored;
    EXPECT_EQ(w->bg_box->currentText(), "White") << stored;
  }
}

TEST_F(Look, BackgroundKeysPickTheFirstRowsWhileTheChooserIsOnAndChipsAlways) {
  for (const auto& [row, name] :
       std::vector<std::pair<int, QString>>{{1, "Sky Blue"}, {2, "Cyan"}, {0, "White"}}) {
    w->_pick_background(row);
    EXPECT_EQ(w->bg_box->currentText(), name);
    EXPECT_TRUE(w->bg_chips[name]->isChecked());
  }
  w->bg_box->setEnabled(false);  // "Keep original background" ticked
  w->_pick_background(2);
  EXPECT_EQ(w->bg_box->currentText(), "White");
  QTest::mouseClick(w->bg_chips["Purple"], Qt::LeftButton);
  EXPECT_EQ(w->bg_box->currentText(), "Purple");
  EXPECT_TRUE(w->bg_chips["Purple"]->isChecked());

  // The quick copy buttons untick "Fill the whole sheet" and set the count.
  ASSERT_TRUE(w->fill->isChecked());
  w->_quick_copies(4);
  EXPECT_FALSE(w->fill->isChecked());
  EXPECT_EQ(w->copies->value(), 4);
}

// ---- The Advanced panel ------------------------------------------------------------------------

TEST_F(Look, TheAdvancedPanelHasItsFourGroupsAndOneWindowOfItsOwn) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  ui::theme::apply(qApp, "Light");
  auto* grid = qobject_cast<QGridLayout*>(w->adv_box->layout());
  ASSERT_TRUE(grid);
  const std::vector<std::pair<QString, std::pair<int, int>>> groups{{"Face && crop", {0, 0}},
                                                                    {"Cut-out edges", {0, 1}},
                                                                    {"Page layout", {1, 0}},
                                                                    {"Border", {1, 1}}};
  for (const auto& [title, cell] : groups) {
    auto* item = grid->itemAtPosition(cell.first, cell.second);
    ASSERT_TRUE(item && item->widget()) << title.toStdString();
    EXPECT_EQ(qobject_cast<QGroupBox*>(item->widget())->title(), title);
  }
  EXPECT_EQ(w->face_pct->maximumWidth(), 190);
  EXPECT_EQ(w->border_color->maximumWidth(), 190);
  EXPECT_GT(w->matting->maximumWidth(), 190);
  EXPECT_EQ(w->matting->text(), "Better hair edges (about twice as slow)");
  EXPECT_FALSE(w->curve_canvas->isVisible());
  // The border colour follows the width.
  w->border_mm->setValue(0);
  EXPECT_FALSE(w->border_color->isEnabled());
  w->border_mm->setValue(0.5);
  EXPECT_TRUE(w->border_color->isEnabled());

  w->open(QStringList{portrait()});
  w->show_advanced();
  QDialog* first = qobject_cast<QDialog*>(w->_adv_dialog.data());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle(), "Advanced");
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(w->adv_box->window(), first);
  EXPECT_FALSE(first->isModal());
  w->show_advanced();
  EXPECT_EQ(w->_adv_dialog.data(), first);
  QApplication::processEvents();
  testsupport::save_screen(first, "main_look_advanced");
  // Its histogram is the photo's.
  EXPECT_TRUE(w->curve_canvas->_hist);

  // Apply redraws, and the window it sits in goes.
  w->rebuilds.clear();
  QTest::mouseClick(w->apply_btn, Qt::LeftButton);
  EXPECT_EQ(w->full(), 1);
  EXPECT_FALSE(first->isVisible());
}

TEST_F(Look, ApplyRunsTheCutOutAgainOnlyForANewHairEdgeChoice) {
  w->open(QStringList{portrait()});
  const QString model = QString::fromStdString(core::background::matting_model());
  // Each row: hair edges ticked, keep background ticked, the applied pair before; whether the
  // press redraws at once (a cut-out run redraws when it lands instead).
  struct Case {
    bool hair, keep;
    std::pair<bool, QString> applied;
    bool redraws;
  };
  for (const Case& c : std::vector<Case>{{false, false, {false, model}, true},
                                         {true, false, {false, model}, false},
                                         {true, false, {true, model}, true},
                                         {false, false, {true, model}, false},
                                         {true, false, {true, "another"}, false},
                                         {false, false, {false, "another"}, true},
                                         {true, true, {false, model}, true}}) {
    w->matting->setChecked(c.hair);
    w->keep_bg->setChecked(c.keep);
    w->_applied_matting = c.applied;
    w->rebuilds.clear();
    w->_apply_advanced();
    EXPECT_EQ(w->full() == 1, c.redraws) << c.hair << c.keep << c.applied.first;
    EXPECT_EQ(w->_applied_matting, std::pair(c.hair, model));
  }
}

TEST_F(Look, SaveAsDefaultWritesTheNineValuesIncludingAHeldFaceSize) {
  w->size_box->setCurrentIndex(row_of("india_passport"));
  ASSERT_EQ(w->face_pct->value(), 75);
  w->auto_level->setChecked(false);
  w->harden_mask->setChecked(false);
  w->smooth_px->setValue(9);
  w->matting->setChecked(true);
  w->margin_mm->setValue(6);
  w->gap_mm->setValue(1);
  w->max_cols->setValue(5);
  w->border_mm->setValue(0.7);
  QTest::mouseClick(w->save_default_btn, Qt::LeftButton);
  QSettings& s = *w->settings;
  EXPECT_EQ(s.value("default/face").toInt(), 75);
  EXPECT_FALSE(s.value("default/auto_level").toBool());
  EXPECT_FALSE(s.value("default/harden").toBool());
  EXPECT_EQ(s.value("default/smooth").toInt(), 9);
  EXPECT_TRUE(s.value("default/matting").toBool());
  EXPECT_EQ(s.value("default/margin").toInt(), 6);
  EXPECT_EQ(s.value("default/gap").toInt(), 1);
  EXPECT_EQ(s.value("default/cols").toInt(), 5);
  EXPECT_DOUBLE_EQ(s.value("default/border").toDouble(), 0.7);
  EXPECT_FALSE(s.contains("default/border_color"));
  EXPECT_EQ(w->status->text(), "Saved \u2014 every new photo will start with these values.");
  // The curve is part of the job's key: equal curves give equal keys.
  EXPECT_EQ(w->_curve(), w->_curve());
  w->curve_canvas->set_points(QString("0,0;64,84;255,255"));
  const auto bent = w->_curve();
  w->curve_canvas->set_points(QString("0,0;64,84;255,255"));
  EXPECT_EQ(w->_curve(), bent);
  EXPECT_NE(bent, core::curves::FLAT);
}

// ---- Photo size, document and Face size --------------------------------------------------------

TEST_F(Look, TypedSizesAreAskedOfferedAgainAndRefusedWithTheirCode) {
  EXPECT_EQ(w->document_id(), "none");
  const int custom_row = row_of("size:" + CUSTOM);
  ASSERT_EQ(custom_row, w->size_box->count() - 1);
  w->size_box->setCurrentIndex(custom_row);
  EXPECT_EQ(w->document_id(), "none");
  EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), (mw::MmSize{30, 40}));

  // Nothing typed yet: "30x40" offered; a cancel goes back to row 0.
  QString offered;
  answer_modal_of<QInputDialog>([&](QInputDialog* d) {
    offered = d->textValue();
    EXPECT_EQ(d->windowTitle(), "Custom size");
    EXPECT_EQ(d->labelText(), "Width x height in mm (e.g. 35x45)\nor in inches (e.g. 1.5x2in):");
    d->reject();
  });
  w->_maybe_custom(w->size_box, "30x40");
  EXPECT_EQ(offered, "30x40");
  // The first plain size (the document rules are listed ahead of the sizes).
  EXPECT_EQ(w->size_box->currentData().toString(), "size:Passport 30x40");

  // Typed and accepted: held as floats, offered back in Python's form.
  w->size_box->setCurrentIndex(custom_row);
  answer_modal_of<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("35x45");
    d->accept();
  });
  w->rebuilds.clear();
  w->_maybe_custom(w->size_box, "30x40");
  EXPECT_EQ(w->custom[w->size_box], (mw::MmSize{35, 45}));
  EXPECT_EQ(w->rebuilds.size(), 1u);
  EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), (mw::MmSize{35, 45}));

  // A refused text shows the sentence with code 1014; the earlier size stands.
  answer_modal_of<QInputDialog>([&](QInputDialog* d) {
    offered = d->textValue();
    d->setTextValue("abc");
    d->accept();
  });
  QString title, text;
  answer_modal_of<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    box->accept();
  });
  w->_maybe_custom(w->size_box, "30x40");
  EXPECT_EQ(offered, "35.0x45.0");
  EXPECT_EQ(title, "Invalid size");
  EXPECT_EQ(text, "Enter the size as width x height, e.g. 35x45 or 1.5x2in\n\nError code 1014");
  EXPECT_EQ(w->size_box->currentIndex(), custom_row);
  EXPECT_EQ(w->custom[w->size_box], (mw::MmSize{35, 45}));

  // The paper chooser: "210x297" first, A4 after a cancel, A4's size meanwhile.
  w->paper_box->setCurrentText(CUSTOM);
  EXPECT_EQ(w->_mm(w->paper_box, core::config::PAPER_SIZES), (mw::MmSize{210, 297}));
  answer_modal_of<QInputDialog>([&](QInputDialog* d) {
    offered = d->textValue();
    d->reject();
  });
  w->_maybe_custom(w->paper_box, "210x297");
  EXPECT_EQ(offered, "210x297");
  EXPECT_EQ(w->paper_box->currentText(), "A4");
}

TEST_F(Look, ADocumentBandsFaceSizeAndTheFreeValueComesBack) {
  w->face_pct->setValue(40);
  // Each step: the entry chosen; the range and value after it.
  struct Step {
    QString id;
    int low, high, value;
  };
  for (const Step& s : std::vector<Step>{{"india_passport", 71, 79, 75},
                                         {"icao_35x45", 72, 79, 75},  // 75 lies inside: kept
                                         {"size:Passport 35x45", 25, 70, 40},
                                         {"icao_35x45", 72, 79, 76},  // entering: its own value
                                         {"uk_passport", 65, 75, 70},
                                         {"size:Passport 30x40", 25, 70, 40},
                                         {"uk_passport", 65, 75, 70},
                                         {"us_visa", 51, 68, 59},
                                         {"stamp_20x25", 25, 70, 40}}) {
    w->size_box->setCurrentIndex(row_of(s.id));
    EXPECT_EQ(w->face_pct->minimum(), s.low) << s.id.toStdString();
    EXPECT_EQ(w->face_pct->maximum(), s.high) << s.id.toStdString();
    EXPECT_EQ(w->face_pct->value(), s.value) << s.id.toStdString();
  }
  // The worked bands of the rules, each entered from the free value.
  for (const Step& s : std::vector<Step>{{"india_passport", 71, 79, 75},
                                         {"icao_35x45", 72, 79, 76},
                                         {"uk_passport", 65, 75, 70},
                                         {"us_visa", 51, 68, 59}}) {
    w->size_box->setCurrentIndex(row_of("size:Passport 30x40"));
    w->size_box->setCurrentIndex(row_of(s.id));
    EXPECT_EQ(std::pair(w->face_pct->minimum(), w->face_pct->maximum()), std::pair(s.low, s.high))
        << s.id.toStdString();
    EXPECT_EQ(w->face_pct->value(), s.value) << s.id.toStdString();
  }
  EXPECT_EQ(w->face_pct->toolTip(),
            "Head height (chin to crown) as US passport / visa 51\u00d751 measures it \u2014 "
            "51-68% keeps the photo inside the rule, US Dept of State 2\u00d72in photo "
            "requirements");
  // A value set under a band is not remembered: the free value saved on entry comes back.
  w->face_pct->setValue(60);
  w->size_box->setCurrentIndex(row_of("size:Passport 30x40"));
  EXPECT_EQ(w->face_pct->value(), 40);
  EXPECT_EQ(w->face_pct->toolTip(), "Face size: lower is a wider crop");
  // Without a band, a plain size changes only the tooltip.
  w->face_pct->setValue(33);
  w->size_box->setCurrentIndex(row_of("size:Passport 35x45"));
  EXPECT_EQ(w->face_pct->value(), 33);
}

TEST_F(Look, ADocumentSetsAnAllowedBackgroundAndAPlainSizeLeavesIt) {
  w->bg_box->setCurrentText("Red");
  w->size_box->setCurrentIndex(row_of("size:Passport 35x45"));
  EXPECT_EQ(w->bg_box->currentText(), "Red");
  w->size_box->setCurrentIndex(row_of("india_passport"));
  EXPECT_EQ(w->bg_box->currentText(), "White");
  EXPECT_TRUE(w->bg_chips["White"]->isChecked());
  EXPECT_EQ(w->document_id(), "india_passport");
  EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), (mw::MmSize{35, 45}));
  // An allowed colour stays.
  w->bg_box->setCurrentText("White");
  w->size_box->setCurrentIndex(row_of("icao_35x45"));
  EXPECT_EQ(w->bg_box->currentText(), "White");
}

// ---- Sliders and the look record ---------------------------------------------------------------

TEST_F(Look, ADragDrawsDraftsOnlyAndOneFullSheetOnRelease) {
  w->open(QStringList{portrait()});
  QSlider* brightness = w->sliders["Brightness"];
  w->_beauty = "  \u2728 auto beauty: no change needed";
  w->rebuilds.clear();
  brightness->setSliderDown(true);
  for (int v = 101; v <= 130; ++v) {
    brightness->setValue(v);
    if (v % 10 == 0) wait_until([&] { return !w->_live_timer->isActive(); });
  }
  EXPECT_TRUE(w->_live);
  EXPECT_TRUE(w->_beauty.isEmpty());  // the operator's move replaces the measurement
  wait_until([&] { return !w->_live_timer->isActive(); });
  EXPECT_GE(w->drafts(), 1);
  EXPECT_LE(w->drafts(), 4);
  EXPECT_EQ(w->full(), 0);
  brightness->setSliderDown(false);  // the release
  EXPECT_FALSE(w->_live);
  EXPECT_FALSE(w->_live_timer->isActive());
  EXPECT_EQ(w->full(), 1);
  EXPECT_FALSE(w->rebuilds.back());

  // Key presses without a held handle: one full rebuild for a burst.
  w->rebuilds.clear();
  for (int i = 0; i < 5; ++i) brightness->setValue(brightness->value() - 1);
  EXPECT_FALSE(w->_live);
  wait_until([&] { return !w->_live_timer->isActive(); });
  EXPECT_EQ(w->rebuilds, std::vector<bool>{false});
  // Values the window writes itself start nothing.
  w->rebuilds.clear();
  w->_restoring = true;
  brightness->setValue(100);
  w->_restoring = false;
  w->set_sliders({240, 150, 150, 150, 160, 150});
  EXPECT_FALSE(w->_live_timer->isActive());
  EXPECT_TRUE(w->rebuilds.empty());
  EXPECT_EQ(w->slider_values(), (mw::SliderValues{200, 150, 150, 150, 150, 150}));
  // The values beside the sliders follow all the same.
  EXPECT_EQ(w->slider_values_shown["Brightness"]->findChild<QLabel*>()->text(), "+100");
  EXPECT_EQ(w->slider_values_shown["Warmth"]->findChild<QLabel*>()->text(), "+50");
  w->set_sliders(NEUTRAL);
  EXPECT_EQ(w->slider_values_shown["Brightness"]->findChild<QLabel*>()->text(), "0");
}

TEST_F(Look, TheLookRecordGoesOutAndComesBack) {
  w->custom_bg = core::config::Rgb{1, 2, 3};
  const mw::Look record{CUSTOM, core::config::Rgb{1, 2, 3}, core::config::Rgb{1, 2, 3}, "Studio",
                        55};
  w->rebuilds.clear();
  w->set_look(record);
  EXPECT_EQ(w->look(), record);
  EXPECT_TRUE(w->rebuilds.empty());
  for (const auto& [name, chip] : w->bg_chips) EXPECT_FALSE(chip->isChecked());
  // A profile that is no entry leaves Beautify; the rest is taken.
  w->set_look({"Red", std::nullopt, core::config::Rgb{239, 68, 68}, "Dazzling", 30});
  EXPECT_EQ(w->look(),
            (mw::Look{"Red", std::nullopt, core::config::Rgb{239, 68, 68}, "Studio", 30}));
  EXPECT_TRUE(w->bg_chips["Red"]->isChecked());

  // A new photo's look from the stored defaults.
  for (const auto& [stored, colour] :
       std::vector<std::pair<QString, std::optional<core::config::Rgb>>>{
           {"Transparent", std::nullopt},
           {"Sky Blue", core::config::Rgb{14, 165, 233}},
           {"Mauve", core::config::Rgb{255, 255, 255}}}) {
    w->settings->setValue("default/background", stored);
    const mw::Look d = w->default_look();
    EXPECT_EQ(d.bg_name, stored);
    EXPECT_EQ(d.colour, colour) << stored.toStdString();
    EXPECT_EQ(d.beauty, "Colour only");
    EXPECT_EQ(d.face_pct, 40);
  }
  w->custom_bg = core::config::Rgb{9, 9, 9};
  EXPECT_EQ(w->default_look().colour, (core::config::Rgb{9, 9, 9}));
}

TEST_F(Look, RevertGoesToTheFirstStepAndApplyAllRedraws) {
  w->revert();
  EXPECT_EQ(w->_hindex, -1);
  EXPECT_TRUE(w->status->text().isEmpty() || !w->status->text().contains("Reverted"));
  mw::HistoryState white = w->_state(), red = w->_state();
  white.bg = "White";
  red.bg = "Red";
  w->_history = {white, red};
  w->_hindex = 0;
  w->revert();
  EXPECT_FALSE(w->status->text().contains("Reverted"));
  w->_hindex = 1;
  w->revert();
  EXPECT_EQ(w->_hindex, 0);
  EXPECT_EQ(w->_history.size(), 2u);  // Redo can walk forward again
  EXPECT_EQ(w->status->text(), "Reverted to the photo as it was opened");

  w->_mixed_key = "a sheet";
  w->rebuilds.clear();
  w->set_apply_all(true);
  EXPECT_TRUE(w->apply_all);
  EXPECT_FALSE(w->_mixed_key);
  EXPECT_EQ(w->rebuilds.size(), 1u);
  w->set_apply_all(false);
  EXPECT_FALSE(w->apply_all);
  EXPECT_EQ(w->rebuilds.size(), 2u);
}

// ---- Beautify, auto beauty and tone ------------------------------------------------------------

TEST_F(Look, MeasuredValuesLandOnTheSlidersWithTheirNote) {
  w->set_sliders({100, 100, 100, 120, 100, 100});
  struct Case {
    std::array<int, 3> values;
    QString note;
  };
  for (const Case& c :
       std::vector<Case>{{{108, 95, 88}, "lighting +8%, contrast -5%, skin softened 12%"},
                         {{100, 100, 115}, "sharpened 15%"},
                         {{100, 100, 100}, "no change needed"},
                         {{93, 104, 100}, "lighting -7%, contrast +4%"}}) {
    w->rebuilds.clear();
    w->_apply_beauty(
        {{"Brightness", c.values[0]}, {"Contrast", c.values[1]}, {"Sharpness", c.values[2]}});
    EXPECT_EQ(w->_beauty, "  \u2728 auto beauty: " + c.note);
    const auto now = w->slider_values();
    EXPECT_EQ(now[0], c.values[0]);
    EXPECT_EQ(now[1], c.values[1]);
    EXPECT_EQ(now[2], c.values[2]);
    EXPECT_EQ(now[3], 120);
    EXPECT_FALSE(w->_restoring);
    EXPECT_FALSE(w->_live_timer->isActive());
    EXPECT_TRUE(w->rebuilds.empty());
    // The labels beside the sliders follow.
    auto* shown = w->slider_values_shown["Brightness"]->findChild<QLabel*>();
    EXPECT_EQ(shown->text(), c.values[0] == 100 ? QString("0")
                                                : (c.values[0] > 100 ? "+" : "") +
                                                      QString::number(c.values[0] - 100));
  }
}

TEST_F(Look, AutoBeautyMeasuresOnlyUntouchedSlidersAndDropsAnswersForOtherPhotos) {
  w->open(QStringList{portrait()});
  const auto photo = w->original;
  const mw::BeautyValues measured = mw::_measure_beauty(photo->mat());
  ASSERT_EQ(measured.size(), 3u);

  // Stored Beautify "Off": nothing is measured, whatever the chooser shows.
  w->settings->setValue("default/beauty", "Off");
  w->beauty->setCurrentText("Studio");
  w->_auto_beauty(photo);
  EXPECT_EQ(w->slider_values(), NEUTRAL);
  EXPECT_TRUE(w->_beauty.isEmpty());
  w->settings->remove("default/beauty");
  // A touched slider wins over a measurement.
  w->set_sliders({100, 100, 100, 100, 110, 100});
  w->_auto_beauty(photo);
  EXPECT_EQ(w->slider_values()[0], 100);
  EXPECT_TRUE(w->_beauty.isEmpty());
  // Untouched: measured at once.
  w->set_sliders(NEUTRAL);
  w->_auto_beauty(photo);
  EXPECT_EQ(w->slider_values()[0], measured[0].second);
  EXPECT_EQ(w->slider_values()[2], measured[2].second);
  EXPECT_TRUE(w->_beauty.startsWith("  \u2728 auto beauty: "));

  // A measurement that fails at once is logged and leaves the sliders and the note alone.
  {
    testsupport::ScopedLogCapture logs("ui.main_window");
    const auto slider_before = w->slider_values();
    w->set_sliders(NEUTRAL);
    w->_auto_beauty(core::pipeline::Image::make(cv::Mat(0, 0, CV_8UC3)));
    EXPECT_EQ(w->slider_values(), NEUTRAL);
    EXPECT_TRUE(w->_beauty.isEmpty());
    EXPECT_EQ(logs->count("ui.main_window", "auto beauty failed; the sliders stay where they are"),
              1);
    w->set_sliders(slider_before);
  }

  // On the job service: the answer lands with a rebuild when the photo is still the one on screen.
  w->prepare_in_background = true;
  w->set_sliders(NEUTRAL);
  w->rebuilds.clear();
  w->_auto_beauty(photo);
  EXPECT_EQ(w->slider_values(), NEUTRAL);
  ASSERT_TRUE(wait_until([&] { return w->slider_values() != NEUTRAL; }, std::chrono::seconds(60)));
  EXPECT_EQ(w->slider_values()[0], measured[0].second);
  EXPECT_FALSE(w->rebuilds.empty());
  // Dropped: for an image no longer on screen, after a slider move, or with no values.
  w->set_sliders(NEUTRAL);
  w->_beauty_measured(core::pipeline::Image::make(photo->mat()), measured);
  EXPECT_EQ(w->slider_values(), NEUTRAL);
  w->set_sliders({100, 100, 100, 101, 100, 100});
  w->_beauty_measured(photo, measured);
  EXPECT_EQ(w->slider_values()[0], 100);
  w->set_sliders(NEUTRAL);
  w->_beauty_measured(photo, {});
  EXPECT_EQ(w->slider_values(), NEUTRAL);
  // Another photo opened while the job runs: the answer is dropped.
  w->_auto_beauty(photo);
  w->open(QStringList{portrait()});
  ASSERT_NE(w->original, photo);
  const auto other = w->original;
  QElapsedTimer t;
  t.start();
  wait_until([&] { return t.elapsed() > 1500 || w->slider_values() != NEUTRAL; });
  // The only answer that may land is the new photo's own (the load itself starts none).
  EXPECT_EQ(w->slider_values(), NEUTRAL);
  EXPECT_EQ(w->original, other);
}

TEST_F(Look, CycleBeautyStepsRoundAndToneIsNamedWhenKnown) {
  w->beauty->setCurrentText("Studio");
  w->cycle_beauty();
  EXPECT_EQ(w->beauty->currentText(), "Off");
  EXPECT_EQ(w->status->text(), "Beautify: Off");
  w->cycle_beauty();
  EXPECT_EQ(w->beauty->currentText(), "Colour only");

  const auto reading = [](std::string tone, double skin) {
    auto r = std::make_shared<core::beauty::Reading>();
    r->tone = std::move(tone);
    r->skin_fraction = skin;
    return core::pipeline::ReadingPtr(r);
  };
  for (const auto& [r, text] : std::vector<std::pair<core::pipeline::ReadingPtr, QString>>{
           {nullptr, "Adapt to skin tone"},
           {reading("unknown", 0.5), "Adapt to skin tone"},
           {reading("deep", 0.005), "Adapt to skin tone"},
           {reading("deep", 0.01), "Adapt to skin tone \u2014 deep"},
           {reading("light-medium", 0.3), "Adapt to skin tone \u2014 light-medium"}}) {
    w->_show_tone(r);
    EXPECT_EQ(w->adapt_tone->text(), text);
  }
  // Auto tone without a photo does nothing.
  w->sliders["Saturation"]->setValue(130);
  w->rebuilds.clear();
  w->auto_tone();
  EXPECT_EQ(w->slider_values()[3], 130);
  EXPECT_TRUE(w->rebuilds.empty());
}

// ---- Stored defaults ---------------------------------------------------------------------------

TEST_F(Look, DefaultsFillOnlyTheControlsWhoseKeysChanged) {
  QSettings& s = *w->settings;
  s.setValue("default/margin", 7);
  s.setValue("default/face", 50);
  s.setValue("default/photo_size", "Passport 35x45");
  s.setValue("default/border", 0);
  s.setValue("default/beauty", "Gentle");
  s.setValue("default/curve", "0,0;128,150;255,255");
  s.setValue("default/auto_remove", false);
  s.setValue("export_format", ".png");
  const auto reset = [&] {
    w->margin_mm->setValue(2);
    w->face_pct->setValue(40);
    w->size_box->setCurrentIndex(row_of("size:Passport 30x40"));
    w->border_mm->setValue(0.3);
    w->beauty->setCurrentText("Colour only");
    w->auto_remove = true;
    w->rebuilds.clear();
  };
  struct Case {
    std::optional<QStringList> changed;
    int margin, face;
    QString size;
    bool border_on;
  };
  for (const Case& c : std::vector<Case>{
           {QStringList{}, 2, 40, "size:Passport 30x40", true},
           {QStringList{"save_dir", "print/lift", "theme"}, 2, 40, "size:Passport 30x40", true},
           {QStringList{"margin"}, 7, 40, "size:Passport 30x40", true},
           {QStringList{"foreign_docs"}, 2, 50, "size:Passport 30x40", true},
           {QStringList{"document"}, 2, 50, "size:Passport 35x45", true},
           {QStringList{"border"}, 2, 40, "size:Passport 30x40", false},
           {std::nullopt, 7, 50, "size:Passport 35x45", false}}) {
    reset();
    w->apply_defaults(c.changed);
    const std::string what = c.changed ? c.changed->join(",").toStdString() : "everything";
    EXPECT_EQ(w->margin_mm->value(), c.margin) << what;
    EXPECT_EQ(w->face_pct->value(), c.face) << what;
    EXPECT_EQ(w->size_box->currentData().toString(), c.size) << what;
    EXPECT_EQ(w->border_color->isEnabled(), c.border_on) << what;
    // Steps that run on every call.
    EXPECT_FALSE(w->auto_remove) << what;
    EXPECT_EQ(w->format_box->currentData().toString(), ".png") << what;
    EXPECT_TRUE(w->rebuilds.empty()) << what;
  }
  EXPECT_EQ(w->beauty->currentText(), "Gentle");
  EXPECT_EQ(w->curve_canvas->text(), "0,0;128,150;255,255");

  // A band in force: a change of the face default gives Face size its free range back.
  w->size_box->setCurrentIndex(row_of("india_passport"));
  ASSERT_TRUE(w->_banded);
  w->apply_defaults(QStringList{"theme"});
  EXPECT_TRUE(w->_banded);
  EXPECT_EQ(w->face_pct->minimum(), 71);
  // A change of the face default ends the band and puts the stored value in; the rule still
  // chosen then bands it again, from that value.
  w->apply_defaults(QStringList{"face"});
  EXPECT_TRUE(w->_banded);
  EXPECT_EQ(w->_free_face_pct, 50);
  EXPECT_EQ(w->face_pct->minimum(), 71);
  EXPECT_EQ(w->face_pct->value(), 75);
  // Hair edges stored on: Apply right after starts no run.
  s.setValue("default/matting", true);
  w->apply_defaults();
  EXPECT_EQ(w->_applied_matting.first, true);
}

// ---- Crop by hand and turning ------------------------------------------------------------------

TEST_F(Look, WithoutAPhotoCropAndTurnDoNothing) {
  w->crop_by_hand();
  EXPECT_FALSE(w->_crop_dialog);
  w->rebuilds.clear();
  w->turn_photo();
  EXPECT_EQ(w->status->text(), "Open a photo first");
  EXPECT_EQ(w->turn, 0);
  EXPECT_TRUE(w->rebuilds.empty());
}

TEST_F(Look, TheShopsSizeIsSetAsideByShapedCropsAndPutBack) {
  w->open(QStringList{portrait()});
  w->settings->setValue("default/photo_size", "Passport 35x45");
  const int shop_row = row_of("size:Passport 35x45");
  w->size_box->setCurrentIndex(shop_row);
  const int custom_row = row_of("size:" + CUSTOM);

  w->_apply_shape({35, 46.7});
  EXPECT_EQ(w->size_box->currentIndex(), custom_row);
  EXPECT_EQ(w->own_shape(), (mw::MmSize{35, 46.7}));
  EXPECT_EQ(w->shop_mm(), (mw::MmSize{35, 45}));
  w->_apply_shape({35, 35});  // a second shape keeps the shop's size aside, not the first shape
  EXPECT_EQ(w->own_shape(), (mw::MmSize{35, 35}));
  EXPECT_EQ(w->shop_mm(), (mw::MmSize{35, 45}));
  w->_restore_size_after_crop();
  EXPECT_EQ(w->size_box->currentIndex(), shop_row);
  EXPECT_FALSE(w->custom.contains(w->size_box));
  EXPECT_FALSE(w->own_shape());
  EXPECT_EQ(w->settings->value("default/photo_size").toString(), "Passport 35x45");
  w->_restore_size_after_crop();  // nothing set aside: nothing happens
  EXPECT_EQ(w->size_box->currentIndex(), shop_row);

  // A typed shop size on the custom row: the shape replaces it and the size comes back.
  w->size_box->setCurrentIndex(custom_row);
  w->custom[w->size_box] = {40, 50};
  w->rebuilds.clear();
  w->_apply_shape({40, 40});
  EXPECT_EQ(w->size_box->currentIndex(), custom_row);
  EXPECT_TRUE(w->rebuilds.empty());  // no change of entry
  EXPECT_EQ(w->custom[w->size_box], (mw::MmSize{40, 40}));
  w->_restore_size_after_crop();
  EXPECT_EQ(w->custom[w->size_box], (mw::MmSize{40, 50}));
}

TEST_F(Look, AnAnswerForAnotherPhotoIsRefusedAndTheTagHoldsPixelsOnlyWhenAsked) {
  w->open(QStringList{portrait()});
  const mw::PhotoTag path_only = w->_photo_tag();
  const mw::PhotoTag with_pixels = w->_photo_tag(true);
  w->cutout = core::pipeline::Image::make(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(0)));
  EXPECT_TRUE(w->_still_the_same(path_only, "crop"));
  EXPECT_FALSE(w->_still_the_same(with_pixels, "edit", true));
  EXPECT_EQ(w->status->text(), "That edit was for another photo \u2014 nothing changed");

  const auto before = counted("crop_hand");
  w->_crop_for = mw::PhotoTag{QString("/elsewhere.jpg"), nullptr};
  w->rebuilds.clear();
  w->_cropped_by_hand(std::array<double, 4>{0.1, 0.1, 0.9, 0.9}, true);
  EXPECT_EQ(w->status->text(), "That crop was for another photo \u2014 nothing changed");
  EXPECT_FALSE(w->manual_crop);
  EXPECT_FALSE(w->_keep_crop);
  EXPECT_TRUE(w->rebuilds.empty());
  EXPECT_EQ(counted("crop_hand"), before);
}

TEST_F(Look, TheCropsShapeSetsThePrintedSizeUnlessItIsThePrintSize) {
  w->open(QStringList{portrait()});
  w->size_box->setCurrentIndex(row_of("size:Passport 35x45"));
  const auto shape_button = [](ui::crop_dialog::CropDialog* d, const QString& text) {
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text().startsWith(text)) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  // Each row: the shape pressed, the box then given (none: as the shape left it); the printed
  // size and the status line after "Use this crop".
  struct Case {
    QString shape;
    std::optional<ui::crop_dialog::Box> box;
    mw::MmSize size;
    QString said;
  };
  for (const Case& c : std::vector<Case>{
           {"Print size", std::nullopt, {35, 45}, "Cropped by hand"},
           {"Free",
            ui::crop_dialog::Box{0, 0, 300, 450},
            {35, 52.5},
            "Cropped by hand \u00b7 photo size now 35 \u00d7 52.5 mm"},
           {"1:1", std::nullopt, {35, 35}, "Cropped by hand \u00b7 photo size now 35 \u00d7 35 mm"},
           {"Print size", std::nullopt, {35, 35}, "Cropped by hand"}}) {
    w->crop_by_hand();
    auto* d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
    ASSERT_TRUE(d);
    QPushButton* button = shape_button(d, c.shape);
    ASSERT_TRUE(button) << c.shape.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    if (c.box) d->canvas->set_box(*c.box);
    QTest::mouseClick(d->use_btn, Qt::LeftButton);
    EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), c.size) << c.shape.toStdString();
    EXPECT_EQ(w->status->text(), c.said);
    ASSERT_TRUE(wait_until([&] { return !w->_crop_dialog; }));
  }
  // The shop's size stayed aside through both shapes.
  EXPECT_EQ(w->shop_mm(), (mw::MmSize{35, 45}));
  EXPECT_EQ(w->own_shape(), (mw::MmSize{35, 35}));
}

TEST_F(Look, ACropChosenAfterAnotherPhotoOpenedChangesNothing) {
  w->open(QStringList{portrait()});
  w->crop_by_hand();
  auto* d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  w->open(QStringList{QString::fromStdString(testsupport::asset("astronaut.png").string())});
  const auto before = counted("crop_hand");
  QTest::mouseClick(d->use_btn, Qt::LeftButton);
  EXPECT_EQ(w->status->text(), "That crop was for another photo \u2014 nothing changed");
  EXPECT_FALSE(w->manual_crop);
  EXPECT_EQ(counted("crop_hand"), before);
}

TEST_F(Look, TheCropWindowStartsOnTheStoredCropOrTheDocumentsBoxAndOpensOnce) {
  w->open(QStringList{portrait()});
  const cv::Mat& photo = w->original->mat();
  // A stored crop.
  w->manual_crop = std::array<double, 4>{0.25, 0.125, 0.75, 0.875};
  const QRect stored = w->_manual_box(QSize(photo.cols, photo.rows));
  w->crop_by_hand();
  auto* d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->canvas->box, (ui::crop_dialog::Box{static_cast<double>(stored.left()),
                                                  static_cast<double>(stored.top()),
                                                  static_cast<double>(stored.right() + 1),
                                                  static_cast<double>(stored.bottom() + 1)}));
  EXPECT_EQ(d->canvas->_photo.size(), photo.size());
  // Asked again while open: the same window, as the operator left it.
  d->canvas->set_box({10, 10, 110, 140});
  w->crop_by_hand();
  EXPECT_EQ(w->_crop_dialog.data(), d);
  EXPECT_EQ(d->canvas->box, (ui::crop_dialog::Box{10, 10, 110, 140}));
  d->reject();
  ASSERT_TRUE(wait_until([&] { return !w->_crop_dialog; }));  // an ended window is not kept

  // Under a document rule: the verdict's box scaled up from the work copy.
  w->manual_crop.reset();
  w->size_box->setCurrentIndex(row_of("india_passport"));
  ASSERT_TRUE(w->_fit);
  const auto work = core::pipeline::work_copy(w->original).image;
  const double sx = static_cast<double>(photo.cols) / work->width();
  w->crop_by_hand();
  d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->auto_box[0], w->_fit->box.left * sx, 1e-9);
  EXPECT_NEAR(d->auto_box[3],
              w->_fit->box.bottom * (static_cast<double>(photo.rows) / work->height()), 1e-9);
  d->reject();
}

TEST_F(Look, ATurnDropsTheCropAndTheCropWindowSeesTheTurnedPhoto) {
  w->open(QStringList{portrait()});
  const cv::Size upright = w->original->mat().size();
  w->manual_crop = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
  std::vector<QString> said;
  for (int i = 0; i < 4; ++i) {
    w->turn_photo();
    said.push_back(w->status->text());
    EXPECT_FALSE(w->manual_crop);
  }
  EXPECT_EQ(said, (std::vector<QString>{"Photo turned", "Photo turned", "Photo turned",
                                        "Photo back upright"}));
  EXPECT_EQ(w->turn, 0);
  w->turn_photo(-1);
  EXPECT_EQ(w->turn, 3);
  w->turn_photo(4);
  EXPECT_EQ(w->turn, 3);
  EXPECT_EQ(w->status->text(), "Photo turned");
  w->turn_photo(-3);
  EXPECT_EQ(w->turn, 0);
  EXPECT_EQ(w->status->text(), "Photo back upright");

  // On its side the window shows the photo as the pipeline frames it, so the fractions it hands
  // back mean the same picture.
  w->turn_photo(1);
  w->crop_by_hand();
  auto* d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->canvas->_photo.cols, upright.height);
  EXPECT_EQ(d->canvas->_photo.rows, upright.width);
  d->reject();
  ASSERT_TRUE(wait_until([&] { return !w->_crop_dialog; }));
  // Under a document rule the verdict's box, found on the turned work copy, is carried over onto
  // the turned photo.
  w->size_box->setCurrentIndex(row_of("india_passport"));
  ASSERT_TRUE(w->_fit);
  const auto work = core::pipeline::work_copy(core::pipeline::turned(w->original, 1)).image;
  const double sx = static_cast<double>(upright.height) / work->width();
  w->crop_by_hand();
  d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->auto_box[2], w->_fit->box.right * sx, 1e-9);
  EXPECT_LE(d->auto_box[2], upright.height + 1e-9);
  EXPECT_LE(d->auto_box[3], upright.width + 1e-9);
  d->reject();
}

// ---- The main road -----------------------------------------------------------------------------

TEST_F(Look, MainRoadOnTheRealPortrait) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  ui::theme::apply(qApp, "Light");
  ui::store::settings()->setValue("fine_tune", true);
  ui::store::settings()->setValue("more_paper", true);
  make();
  // Opened and cut out: auto beauty puts its measurement on the sliders.
  open_cut_out();
  const mw::BeautyValues measured = mw::_measure_beauty(w->cutout->mat());
  EXPECT_EQ(w->slider_values()[0], measured[0].second);
  EXPECT_EQ(w->slider_values()[1], measured[1].second);

  // A chip, then Custom, stored in "custom_bg".
  QTest::mouseClick(w->bg_chips["Sky Blue"], Qt::LeftButton);
  EXPECT_EQ(w->bg_box->currentText(), "Sky Blue");
  EXPECT_EQ(w->_job({35, 45}).bg, (std::optional<core::pipeline::Rgb>({14, 165, 233})));
  answer_modal_of<QColorDialog>([](QColorDialog* d) {
    d->setCurrentColor(QColor(200, 220, 240));
    d->accept();
  });
  w->bg_box->setCurrentIndex(w->bg_box->findText(CUSTOM));
  Q_EMIT w->bg_box->activated(w->bg_box->currentIndex());
  EXPECT_EQ(w->settings->value("custom_bg").toString(), "200,220,240");
  EXPECT_EQ(w->_job({35, 45}).bg, (std::optional<core::pipeline::Rgb>({200, 220, 240})));

  // A document rule: the band and an allowed background follow.
  w->size_box->setCurrentIndex(row_of("icao_35x45"));
  EXPECT_EQ(w->face_pct->value(), 76);
  EXPECT_EQ(w->bg_box->currentText(), "White");

  // Typed sizes: 35x45, then a refused text.
  const int custom_row = row_of("size:" + CUSTOM);
  answer_modal_of<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("35x45");
    d->accept();
  });
  w->size_box->setCurrentIndex(custom_row);
  Q_EMIT w->size_box->activated(custom_row);
  EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), (mw::MmSize{35, 45}));
  EXPECT_EQ(w->face_pct->minimum(), 25);
  QString refusal;
  answer_modal_of<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("5x5000");
    d->accept();
  });
  answer_modal_of<QMessageBox>([&](QMessageBox* box) {
    refusal = box->text();
    box->accept();
  });
  Q_EMIT w->size_box->activated(custom_row);
  EXPECT_TRUE(refusal.endsWith("\n\nError code 1014")) << refusal.toStdString();

  // Brightness dragged: drafts, then one full sheet.
  w->rebuilds.clear();
  QSlider* brightness = w->sliders["Brightness"];
  brightness->setSliderDown(true);
  for (int i = 1; i <= 12; ++i) brightness->setValue(measured[0].second + i);
  wait_until([&] { return !w->_live_timer->isActive(); });
  brightness->setSliderDown(false);
  EXPECT_GE(w->drafts(), 1);
  EXPECT_EQ(w->full(), 1);

  // The sidebar's look section, filled.
  QApplication::processEvents();
  testsupport::save_screen(w->side_panel, "main_look_sidebar");

  // Crop by hand: a corner dragged, 3:4, "Use this crop".
  const auto crops_before = counted("crop_hand");
  QTest::mouseClick(w->crop_btn, Qt::LeftButton);
  if (!w->_crop_dialog) w->crop_by_hand();  // the button shows with the photo buttons' Part
  auto* d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->canvas->_photo.channels(), 4);  // the cut-out over the transparency squares
  d->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  d->canvas->repaint();
  auto* c = d->canvas;
  const QPoint br = c->_to_screen(c->box[2], c->box[3]);
  QTest::mousePress(c, Qt::LeftButton, {}, br);
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(c, br - QPoint(8 * i, 6 * i));
  QTest::mouseRelease(c, Qt::LeftButton, {}, br - QPoint(32, 24));
  QPushButton* three_four = nullptr;
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == "3:4") three_four = b;
  ASSERT_TRUE(three_four);
  QTest::mouseClick(three_four, Qt::LeftButton);
  QApplication::processEvents();
  c->repaint();
  testsupport::save_screen(d, "main_look_crop_window");
  QTest::mouseClick(d->use_btn, Qt::LeftButton);
  ASSERT_TRUE(w->manual_crop);
  EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), (mw::MmSize{35, 46.7}));
  EXPECT_EQ(w->size_box->currentIndex(), custom_row);
  EXPECT_EQ(w->shop_mm(), (mw::MmSize{35, 45}));
  EXPECT_EQ(w->status->text(), "Cropped by hand \u00b7 photo size now 35 \u00d7 46.7 mm");
  EXPECT_EQ(counted("crop_hand"), crops_before + 1);

  // The cell on the printed sheet measures 35 x 46.7 mm.
  const cv::Mat page = w->sheet_image();
  ASSERT_FALSE(page.empty());
  cv::Mat grey, ink;
  cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
  cv::threshold(grey, ink, 250, 255, cv::THRESH_BINARY_INV);
  cv::Mat labels, stats, centres;
  const int n = cv::connectedComponentsWithStats(ink, labels, stats, centres);
  ASSERT_GT(n, 1);
  int first = 1;
  for (int i = 2; i < n; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(first, cv::CC_STAT_AREA)) first = i;
  const double w_mm = stats.at<int>(first, cv::CC_STAT_WIDTH) * 25.4 / 300;
  const double h_mm = stats.at<int>(first, cv::CC_STAT_HEIGHT) * 25.4 / 300;
  EXPECT_NEAR(w_mm, 35.0, 0.15);
  EXPECT_NEAR(h_mm, 46.7, 0.15);

  // Back to automatic puts the shop's size back.
  w->crop_by_hand();
  d = qobject_cast<ui::crop_dialog::CropDialog*>(w->_crop_dialog.data());
  ASSERT_TRUE(d);
  QTest::mouseClick(d->auto_btn, Qt::LeftButton);
  EXPECT_FALSE(w->manual_crop);
  EXPECT_FALSE(w->_keep_crop);
  EXPECT_EQ(w->_mm(w->size_box, core::config::PHOTO_SIZES), (mw::MmSize{35, 45}));
  EXPECT_FALSE(w->own_shape());
  EXPECT_EQ(w->status->text(), "Back to automatic framing");
  EXPECT_EQ(counted("crop_hand"), crops_before + 1);

  // A turn drops a crop.
  w->manual_crop = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
  w->turn_photo();
  EXPECT_FALSE(w->manual_crop);
  w->turn_photo(-1);

  // Auto tone: untouched sliders, then the measurement.
  w->sliders["Saturation"]->setValue(130);
  w->auto_tone();
  EXPECT_EQ(w->slider_values()[3], 100);
  EXPECT_EQ(w->slider_values()[0], measured[0].second);
  EXPECT_EQ(w->slider_values()[2], measured[2].second);

  // Save as default, then the defaults applied with a changed set.
  w->face_pct->setValue(45);
  w->margin_mm->setValue(4);
  w->_save_advanced_as_default();
  w->face_pct->setValue(30);
  w->margin_mm->setValue(9);
  w->settings->setValue("default/gap", 6);
  w->apply_defaults(QStringList{"margin", "gap"});
  EXPECT_EQ(w->margin_mm->value(), 4);
  EXPECT_EQ(w->gap_mm->value(), 6);
  EXPECT_EQ(w->face_pct->value(), 30);
  w->apply_defaults(QStringList{"face"});
  EXPECT_EQ(w->face_pct->value(), 45);
}

}  // namespace
