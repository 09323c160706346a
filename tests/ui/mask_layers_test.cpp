// The photo editor's layers, tone curve, Levels, straighten, crop to view and auto retouch on the
// real cut-out, and the two side panels (layers, auto retouch) on their own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/enhance.h"
#include "core/levels.h"
#include "core/face.h"
#include "core/image.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/auto_retouch_panel.h"
#include "ui/layers_panel.h"
#include "ui/levels.h"
#include "ui/mask_edit.h"

namespace {

namespace me = ui::mask_edit;
using me::MaskEditor;
using testsupport::save_screen;
using testsupport::wait_until;
using ui::layers_panel::LayersPanel;

struct Portrait {
  cv::Mat photo, cutout;
  std::optional<me::Face> face;
};

const Portrait& portrait() {
  static const Portrait p = [] {
    Portrait out;
    out.photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
    core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
    out.cutout = core::background::remove_bg(out.photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    if (const auto box = core::face::detect(out.photo)) {
      out.face = me::Face{box->x, box->y, box->w, box->h};
    }
    return out;
  }();
  return p;
}

std::unique_ptr<MaskEditor> edit_cutout() {
  const auto& p = portrait();
  auto ed = std::make_unique<MaskEditor>(p.cutout, nullptr, std::nullopt, std::nullopt, false,
                                         false, p.face);
  ed->resize(1366, 768);
  ed->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(ed.get()));
  ed->fit();
  return ed;
}

void shot(QWidget* widget, const std::string& name) {
  for (int i = 0; i < 2; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  EXPECT_FALSE(save_screen(widget, name).empty());
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::vector<std::string> names(const core::layers::LayerStack& s) {
  std::vector<std::string> out;
  for (const auto& l : s.layers) out.push_back(l.name);
  return out;
}

// ---- the layers panel -------------------------------------------------------------------------

TEST(LayersPanel, ShowsAStackTopFirstWithoutSignalling) {
  const cv::Mat photo(40, 60, CV_8UC3, cv::Scalar(90, 120, 150));
  core::layers::LayerStack stack(photo);
  stack.add_adjustment("colour");
  stack.add();
  stack.set(2, {.visible = false});
  stack.active = 1;
  LayersPanel panel;
  QSignalSpy picked(&panel, &LayersPanel::picked), shown(&panel, &LayersPanel::shown),
      opacity(&panel, &LayersPanel::opacity_changed), blend(&panel, &LayersPanel::blend_changed);
  panel.show_stack(stack);
  ASSERT_EQ(panel.list->count(), 3);
  EXPECT_EQ(panel.list->item(0)->text().toStdString(), "Lighting");
  EXPECT_EQ(panel.list->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(panel.list->item(1)->text(), QString::fromUtf8("\U0001F441 \u25D0 Colour"));
  EXPECT_EQ(panel.list->item(2)->text(), QString::fromUtf8("\U0001F441 Retouch"));
  EXPECT_EQ(panel.list->currentRow(), 1);
  EXPECT_EQ(panel.adjust_sliders.size(), 2u);
  EXPECT_TRUE(panel.adjust_sliders.count("saturation") && panel.adjust_sliders.count("warmth"));
  EXPECT_TRUE(panel.add_btn->isEnabled() && panel.adjust_btn->isEnabled() &&
              panel.delete_btn->isEnabled());
  EXPECT_EQ(picked.count() + shown.count() + opacity.count() + blend.count(), 0);

  // Rows back to stack indexes; ticks; sliders with their labels.
  panel.list->setCurrentRow(0);
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked.at(0).at(0).toInt(), 2);
  panel.list->item(2)->setCheckState(Qt::Unchecked);
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0).at(0).toInt(), 0);
  EXPECT_FALSE(shown.at(0).at(1).toBool());
  QSignalSpy adjusted(&panel, &LayersPanel::adjustment_changed);
  panel.adjust_sliders.at("warmth")->setValue(-12);
  ASSERT_EQ(adjusted.count(), 1);
  EXPECT_EQ(adjusted.at(0).at(0).toString(), "warmth");
  EXPECT_EQ(adjusted.at(0).at(1).toInt(), -12);
  panel.opacity->setValue(37);
  EXPECT_EQ(panel.opacity_label->text(), "37%");
  EXPECT_EQ(opacity.at(0).at(0).toInt(), 37);
  panel.blend->setCurrentIndex(4);
  EXPECT_EQ(blend.at(0).at(0).toString(), "soft_light");
  QSignalSpy kinds(&panel, &LayersPanel::add_adjustment);
  panel.adjust_btn->menu()->actions().at(1)->trigger();
  EXPECT_EQ(kinds.at(0).at(0).toString(), "light");
  QSignalSpy masked(&panel, &LayersPanel::mask_toggled);
  panel.mask_btn->setChecked(true);
  panel.mask_btn->setChecked(false);
  EXPECT_EQ(masked.count(), 2);
}

TEST(LayersPanel, ButtonsFollowTheStackSizeAndNotesForToneAndLevels) {
  const cv::Mat photo(40, 60, CV_8UC3, cv::Scalar(90, 120, 150));
  struct Case {
    int extra;
    std::string top;
    bool room, deletable;
    std::size_t sliders;
    QString note;
  };
  const std::vector<Case> cases = {
      {0, "", true, false, 0, ""},
      {1, "sharpen", true, true, 1, ""},
      {3, "tone", true, true, 0, "Made by the Tone curve window. Hide it, fade it or delete it here."},
      {4, "levels", false, true, 0, "Made by the Levels window. Hide it, fade it or delete it here."},
  };
  for (const auto& c : cases) {
    core::layers::LayerStack stack(photo);
    for (int i = 0; i + 1 < c.extra; ++i) stack.add();
    if (c.extra > 0) stack.add_adjustment(c.top);
    LayersPanel panel;
    panel.show_stack(stack);
    EXPECT_EQ(panel.add_btn->isEnabled(), c.room) << c.top;
    EXPECT_EQ(panel.adjust_btn->isEnabled(), c.room) << c.top;
    EXPECT_EQ(panel.delete_btn->isEnabled(), c.deletable) << c.top;
    EXPECT_EQ(panel.adjust_sliders.size(), c.sliders) << c.top;
    if (!c.note.isEmpty()) {
      const auto labels = panel.adjust_box->findChildren<QLabel*>();
      ASSERT_EQ(labels.size(), 1);
      EXPECT_EQ(labels.front()->text(), c.note);
    }
    if (c.top == "sharpen") EXPECT_EQ(panel.adjust_sliders.at("amount")->value(), 30);
  }
}

// ---- the auto retouch panel -------------------------------------------------------------------

TEST(AutoRetouchPanel, StrengthLoadsCustomizeAndDocumentGreys) {
  ui::auto_retouch_panel::AutoRetouchPanel panel;
  EXPECT_EQ(panel.settings().strength, "Natural");
  panel.skin_smoothing->setValue(50);
  panel.strength->button(2)->click();
  EXPECT_EQ(panel.skin_smoothing->value(), 35);
  EXPECT_EQ(panel.spot_removal->currentText(), "Strong");
  EXPECT_EQ(panel.face_light->value(), 4);
  EXPECT_EQ(panel._value_labels[1].second.first->text(), "+4");
  EXPECT_EQ(panel._value_labels[0].second.first->text(), "35%");
  panel.style->setCurrentText("Document");
  EXPECT_FALSE(panel.ticks.at("skin")->isEnabled());
  EXPECT_TRUE(panel.ticks.at("light")->isEnabled());
  EXPECT_FALSE(panel.eye_detail->isEnabled());
  EXPECT_TRUE(panel.settings().skin);
  EXPECT_EQ(panel.style->toolTip().toStdString(), ui::auto_retouch_panel::TIPS.at("Document"));
  panel.customize_btn->setChecked(true);
  EXPECT_EQ(panel.customize_btn->text(), QString::fromUtf8("Customize \u25B4"));
}

TEST(AutoRetouchPanel, AFailedJobSaysSoAndEmitsNothing) {
  ui::auto_retouch_panel::AutoRetouchPanel panel;
  panel._run_for_tests = [](const cv::Mat&, const core::auto_retouch::Settings&,
                            std::optional<core::face::Box>,
                            std::optional<core::auto_retouch::FeaturePoints>,
                            const cv::Mat&) -> core::auto_retouch::Result {
    throw std::runtime_error("engine down");
  };
  QSignalSpy finished(&panel, &ui::auto_retouch_panel::AutoRetouchPanel::finished);
  EXPECT_TRUE(panel.start(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
  EXPECT_FALSE(panel.apply_btn->isEnabled());
  EXPECT_FALSE(panel.start(cv::Mat(8, 8, CV_8UC3)));
  ASSERT_TRUE(wait_until([&] { return !panel._busy; }));
  EXPECT_EQ(panel.message->text(), "Could not retouch this photo. It was not changed.");
  EXPECT_TRUE(panel.apply_btn->isEnabled());
  EXPECT_EQ(finished.count(), 0);
}

// ---- layers in the editor ---------------------------------------------------------------------

TEST(EditorLayers, SaturationDragShowsEveryValueThenOneCompositeAndOneStep) {
  auto ed = edit_cutout();
  ed->layers_btn->click();
  ASSERT_TRUE(ed->layers_panel->isVisible());
  const std::size_t steps = ed->_undo.size();
  ed->layers_panel->adjust_btn->menu()->actions().at(0)->trigger();  // Colour
  ASSERT_EQ(names(*ed->layers).back(), "Colour");
  ASSERT_TRUE(wait_until([&] { return !ed->_layers_dirty; }));
  const int composes = ed->_composes;
  const std::size_t after_add = ed->_undo.size();
  EXPECT_EQ(after_add, steps + 1);
  QSlider* sat = ed->layers_panel->adjust_sliders.at("saturation");
  cv::Mat last = ed->_base.clone();
  for (int v = 5; v <= 40; v += 5) {
    sat->setValue(v);
    EXPECT_TRUE(ed->_layers_dirty);
    EXPECT_FALSE(same(ed->_base, last)) << v;  // the screen follows every value
    last = ed->_base.clone();
  }
  EXPECT_EQ(ed->_undo.size(), after_add + 1);
  EXPECT_EQ(ed->_composes, composes);  // nothing full-size while the values move
  ASSERT_TRUE(wait_until([&] { return !ed->_layers_dirty; }));
  EXPECT_EQ(ed->_composes, composes + 1);
  EXPECT_EQ(ed->_rgb_now, ed->_composed);
  // The full picture is the stack's composite at the last value.
  EXPECT_TRUE(same(*ed->_rgb_now, ed->layers->composite()));
  shot(ed.get(), "editor_layers_panel");
  shot(ed->layers_panel, "layers_panel_colour");
  // One undo step for the whole drag.
  ed->undo();
  EXPECT_EQ(std::get<double>(ed->layers->current().adjustment->at("saturation")), 0.0);
  ed->undo();
  EXPECT_EQ(ed->layers->layers.size(), 1u);
}

TEST(EditorLayers, ReaderLandsAPendingCompositeAndStaleAnswersAreDropped) {
  auto ed = edit_cutout();
  ed->layers_btn->click();
  ed->_adjustment_add("light");
  ed->_adjustment_changed("contrast", 30);
  ASSERT_TRUE(ed->_layers_dirty);
  const int gen = ed->_layers_gen;
  const me::Img now = ed->rgb();  // lands at once
  EXPECT_FALSE(ed->_layers_dirty);
  EXPECT_GT(ed->_layers_gen, gen);
  EXPECT_EQ(now, ed->_composed);
  EXPECT_FALSE(ed->_compose_timer->isActive());
  // A job that answers afterwards installs nothing.
  ed->_composed_done(gen, std::make_shared<cv::Mat>(now->size(), CV_8UC3, cv::Scalar(0)));
  EXPECT_EQ(ed->_rgb_now, now);
}

TEST(EditorLayers, StrokesAndSlidersWhileACompositeJobRuns) {
  auto ed = edit_cutout();
  ed->_adjustment_add("light");
  ed->heal->click();
  const QPoint mid(ed->canvas->width() / 2, ed->canvas->height() / 3);
  for (int round = 0; round < 4; ++round) {
    ed->_adjustment_changed("contrast", 10 + 5 * round);
    ed->_start_compose();  // a job now, not after the rest
    QTest::mousePress(ed->canvas, Qt::LeftButton, {}, mid);
    for (int i = 1; i < 6; ++i) QTest::mouseMove(ed->canvas, mid + QPoint(4 * i, 2 * round));
    QTest::mouseRelease(ed->canvas, Qt::LeftButton, {}, mid + QPoint(20, 2 * round));
  }
  ASSERT_TRUE(wait_until([&] { return !ed->_compose_job && !ed->_layers_dirty; }));
  EXPECT_TRUE(same(*ed->rgb(), ed->layers->composite()));
}

// The same on a photo of its own, without the model (a thread-checked build runs this one): heal
// strokes and an opacity drag on Lighting while full composites run, the screen copy following.
TEST(EditorLayers, StrokesAndAnOpacityDragWhileCompositesRunOnAPlainPhoto) {
  cv::Mat photo(900, 700, CV_8UC3);
  cv::randu(photo, cv::Scalar::all(60), cv::Scalar::all(200));
  cv::GaussianBlur(photo, photo, {0, 0}, 4);
  cv::Mat alpha(photo.size(), CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, {350, 450}, {250, 400}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  MaskEditor ed(core::image::put_alpha(photo, alpha));
  ed.resize(1366, 768);
  ed.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ed));
  ed.fit();
  ed._adjustment_add("light");
  ed._adjustment_changed("contrast", 30);
  ed.heal->click();
  const QPoint mid(ed.canvas->width() / 2, ed.canvas->height() / 2);
  for (int round = 0; round < 4; ++round) {
    ed._layer_picked(0);
    ed._start_compose();
    QTest::mousePress(ed.canvas, Qt::LeftButton, {}, mid);
    for (int i = 1; i < 6; ++i) QTest::mouseMove(ed.canvas, mid + QPoint(5 * i, 3 * round));
    QTest::mouseRelease(ed.canvas, Qt::LeftButton, {}, mid + QPoint(25, 3 * round));
    ed._layer_picked(static_cast<int>(ed.layers->layers.size()) - 1);
    for (int v = 90; v >= 50; v -= 10) {
      ed._layer_changed({.opacity = static_cast<double>(v - round)});
      QApplication::processEvents();
    }
  }
  ASSERT_TRUE(wait_until([&] { return !ed._compose_job && !ed._layers_dirty; }));
  EXPECT_TRUE(same(*ed.rgb(), ed.layers->composite()));
  EXPECT_EQ(ed.layers->layers.back().opacity, 47);
}

TEST(EditorLayers, AStalePickAfterARestartOnlyRefillsThePanel) {
  auto ed = edit_cutout();
  ed->layers_btn->click();
  ed->_layer_add();
  ed->_layer_add();
  ASSERT_EQ(ed->layers->layers.size(), 3u);
  // Something else replaces the picture: the next layer command starts the stack again.
  ed->set_rgb(std::make_shared<cv::Mat>(ed->rgb()->clone()));
  ed->_layer_picked(2);
  EXPECT_EQ(ed->layers->layers.size(), 1u);
  EXPECT_EQ(ed->layers->active, 0);
  EXPECT_EQ(ed->layers_panel->list->count(), 1);
  ed->set_rgb(std::make_shared<cv::Mat>(ed->rgb()->clone()));
  ed->_layer_shown(2, false);  // out of range after the restart: no exception, panel refilled
  EXPECT_EQ(ed->layers->layers.size(), 1u);
  EXPECT_TRUE(ed->layers->layers[0].visible);
}

TEST(EditorLayers, MaskOffWhenThePanelFolds) {
  auto ed = edit_cutout();
  ed->layers_btn->click();
  ed->layers_panel->mask_btn->setChecked(true);
  EXPECT_TRUE(ed->_masking);
  EXPECT_EQ(ed->hint->text(), "Paint to hide this layer's work. Mask off to paint again");
  ed->layers_btn->click();
  EXPECT_FALSE(ed->_masking);
  EXPECT_EQ(ed->layers_btn->text(), QString::fromUtf8("Layers \u25BE"));
}

// ---- the tone curve ---------------------------------------------------------------------------

TEST(EditorTone, CurveOnThePlotAndACheekThenApplyKeepsALayer) {
  auto ed = edit_cutout();
  const me::Img before = ed->rgb();
  const std::size_t steps = ed->_undo.size();
  ed->show_tone();
  ASSERT_TRUE(ed->_tone_dialog->isVisible());
  EXPECT_TRUE(ed->used.count("curves"));
  EXPECT_TRUE(ed->_on_photo->isChecked());
  // A drag on the plot: a point at the quarter tone raised.
  const QRect plot = ed->tone->_plot();
  const QPoint at = ed->tone->_to_px(64, 64);
  QTest::mousePress(ed->tone, Qt::LeftButton, {}, at);
  QTest::mouseMove(ed->tone, at - QPoint(0, plot.height() / 10));
  QTest::mouseRelease(ed->tone, Qt::LeftButton, {}, at - QPoint(0, plot.height() / 10));
  ASSERT_TRUE(ed->_pre_tone);
  EXPECT_EQ(ed->_undo.size(), steps + 1);
  // A drag on a cheek moves the point of that tone.
  ASSERT_TRUE(portrait().face);
  const auto f = *portrait().face;
  const cv::Point2d cheek(f[0] + f[2] * 0.3, f[1] + f[3] * 0.6);
  const QPoint c(static_cast<int>((cheek.x - ed->_region.left) * ed->zoom),
                 static_cast<int>((cheek.y - ed->_region.top) * ed->zoom));
  const QPoint p = c + ed->_offset;
  QTest::mousePress(ed->canvas, Qt::LeftButton, {}, p);
  QTest::mouseMove(ed->canvas, p - QPoint(0, 20));
  QTest::mouseRelease(ed->canvas, Qt::LeftButton, {}, p - QPoint(0, 20));
  EXPECT_FALSE(ed->_tone_drag);
  EXPECT_EQ(ed->_undo.size(), steps + 1);  // one step for the whole live curve
  EXPECT_GE(ed->tone->points().size(), 3u);
  shot(ed->_tone_dialog, "editor_tone_curve");
  // Apply: the curve is in the photo and a "Tone curve" layer reproduces it.
  ed->_tone_dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
  EXPECT_FALSE(ed->_tone_dialog->isVisible());
  EXPECT_EQ(names(*ed->layers).back(), "Tone curve");
  const me::Img toned = ed->rgb();
  EXPECT_FALSE(same(*toned, *before));
  EXPECT_EQ(toned, ed->_composed);
  EXPECT_LE(cv::norm(*toned, ed->layers->composite(), cv::NORM_INF), 1.0);
  // A one-level nudge changes only that: the same layer's table, not the curve twice.
  ed->show_tone();
  const auto pts = ed->tone->points();
  ed->tone->move_point(1, pts[1].second + 1);
  ed->_tone_dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply)->click();
  EXPECT_EQ(ed->layers->layers.size(), 2u);
  const cv::Mat diff = cv::abs(*ed->rgb() - *toned);
  double most = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &most);
  EXPECT_LE(most, 3.0);
  EXPECT_TRUE(QSettings().value("editor_curve").toString().contains(';'));
  // Undo walks back the nudge, then the curve.
  ed->undo();
  ed->undo();
  EXPECT_TRUE(same(*ed->rgb(), *before));
}

TEST(EditorTone, CancelRestoresAndDropsItsStep) {
  auto ed = edit_cutout();
  const me::Img before = ed->rgb();
  const std::size_t steps = ed->_undo.size();
  ed->show_tone();
  ed->tone->point_at(128);
  ed->tone->move_point(1, 170);
  ASSERT_TRUE(ed->_pre_tone);
  ed->_tone_dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  EXPECT_FALSE(ed->_pre_tone);
  EXPECT_EQ(ed->_undo.size(), steps);
  EXPECT_TRUE(ed->_redo.empty());
  EXPECT_EQ(ed->rgb(), before);
  EXPECT_FALSE(ed->_tone_dialog->isVisible());
}

TEST(EditorTone, BeforeShowsTheStartAndResetStartsALiveCurve) {
  QSettings().setValue("editor_curve", "0,0;128,170;255,255");
  auto ed = edit_cutout();
  const me::Img start = ed->rgb();
  const std::size_t steps = ed->_undo.size();
  ed->show_tone();
  EXPECT_EQ(ed->tone->text(), "0,0;128,170;255,255");
  EXPECT_EQ(ed->rgb(), start);  // opening changes no pixel
  Q_EMIT ed->_before_btn->pressed();  // no live curve: nothing
  EXPECT_EQ(ed->rgb(), start);
  ed->_reset_tone();            // starts a live curve with one step, flat: the start itself
  EXPECT_EQ(ed->_undo.size(), steps + 1);
  EXPECT_EQ(ed->rgb(), start);
  ed->tone->point_at(128);  // the flat curve has no inner point: one is added
  ed->tone->move_point(1, 200);
  EXPECT_TRUE(ed->_tone_timer->isActive());
  Q_EMIT ed->_before_btn->pressed();
  EXPECT_EQ(ed->_rgb_now, ed->_pre_tone);
  Q_EMIT ed->_before_btn->released();
  EXPECT_TRUE(ed->_tone_pending);
  ASSERT_TRUE(wait_until([&] { return !ed->_tone_pending; }));
  EXPECT_FALSE(ed->_rgb_now == start);
  EXPECT_EQ(ed->_undo.size(), steps + 1);
  // Escape only hides: the curve stays live and the next step bakes it.
  QTest::keyClick(ed->_tone_dialog, Qt::Key_Escape);
  EXPECT_FALSE(ed->_tone_dialog->isVisible());
  EXPECT_TRUE(ed->_pre_tone);
  ed->_push_undo(false, false);
  EXPECT_FALSE(ed->_pre_tone);
  EXPECT_EQ(names(*ed->layers).back(), "Tone curve");
  QSettings().remove("editor_curve");
}

TEST(EditorTone, ACurveBegunWhileACompositeIsPendingRecordsTheLandedPicture) {
  auto ed = edit_cutout();
  ed->_adjustment_add("colour");
  ed->_adjustment_changed("saturation", 40);
  ASSERT_TRUE(ed->_layers_dirty);
  ed->show_tone();
  ed->tone->point_at(128);
  ed->tone->move_point(1, 160);
  ASSERT_FALSE(ed->_layers_dirty);
  const me::Img landed = ed->_undo.back().picture;
  // Cancel writes back the landed picture, which carries the saturation.
  ed->_cancel_tone();
  EXPECT_EQ(ed->rgb(), landed);
  EXPECT_TRUE(same(*landed, ed->layers->composite()));
}

TEST(EditorTone, LevelAtAveragesAPatchCutShortAtTheEdges) {
  auto ed = edit_cutout();
  const cv::Mat& rgb = *ed->rgb();
  // The top-left pixel: a 3 x 3 patch.
  const QPoint corner = ed->_offset;
  const auto level = ed->_level_at(corner);
  ASSERT_TRUE(level);
  std::vector<cv::Mat> lab;
  cv::split(core::enhance::rgb_to_lab(rgb(cv::Rect(0, 0, 3, 3))), lab);
  EXPECT_EQ(*level, static_cast<int>(std::nearbyint(cv::mean(lab[0])[0])));
  EXPECT_FALSE(ed->_level_at(ed->_offset - QPoint(5, 5)));
}

// ---- Levels -----------------------------------------------------------------------------------

TEST(EditorLevels, TheRealWindowLandsALevelsLayerAsOneStep) {
  auto ed = edit_cutout();
  const me::Img before = ed->rgb();
  const std::size_t steps = ed->_undo.size();
  bool shot_taken = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<ui::levels::LevelsDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dlg);
    dlg->slider("gamma")->setValue(130);
    shot(dlg, "editor_levels");
    shot_taken = true;
    dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ed->show_levels();
  EXPECT_TRUE(shot_taken);
  EXPECT_TRUE(ed->used.count("levels"));
  EXPECT_EQ(ed->_undo.size(), steps + 1);
  EXPECT_EQ(names(*ed->layers).back(), "Levels");
  EXPECT_EQ(ed->rgb(), ed->_composed);
  EXPECT_LE(cv::norm(*ed->rgb(), ed->layers->composite(), cv::NORM_INF), 1.0);
  ed->undo();
  EXPECT_EQ(ed->rgb(), before);
  EXPECT_EQ(ed->layers->layers.size(), 1u);
}

TEST(EditorLevels, ColoursChangedWhileOpenTakeTheAcceptedValues) {
  auto ed = edit_cutout();
  core::levels::Values v;
  v.black = 20;
  const cv::Mat other = cv::Mat(ed->rgb()->size(), CV_8UC3, cv::Scalar(100, 120, 140));
  ed->_ask_levels = [&](const cv::Mat& shown) {
    ed->set_rgb(std::make_shared<cv::Mat>(other.clone()));  // a landing while the window ran
    return std::make_optional(std::make_pair(core::levels::apply(shown, v), v));
  };
  ed->show_levels();
  EXPECT_TRUE(same(*ed->rgb(), core::levels::apply(other, v)));
}

// ---- straighten and crop to view --------------------------------------------------------------

TEST(EditorFrame, KeysTurnCropToViewAndTwoUndos) {
  auto ed = edit_cutout();
  const me::Img before = ed->rgb();
  const cv::Size size = before->size();
  const std::size_t steps = ed->_undo.size();
  ed->angle->setFocus();
  for (int i = 0; i < 25; ++i) QTest::keyClick(ed->angle, Qt::Key_Right);
  EXPECT_EQ(ed->angle_label->text(), QString::fromUtf8("+2.5\u00B0"));
  EXPECT_TRUE(ed->straightened);
  EXPECT_TRUE(ed->_tilt_pending);
  ASSERT_TRUE(wait_until([&] { return !ed->_tilt_pending; }));
  EXPECT_EQ(ed->_undo.size(), steps + 1);
  const me::Img turned = ed->_rgb_now;
  EXPECT_FALSE(same(*turned, *before));
  EXPECT_EQ(turned->size(), size);
  shot(ed->_frame_group, "editor_frame_group");
  shot(ed.get(), "editor_straightened");
  // Crop to view after zooming in: the turn is kept, the view becomes the photo.
  ed->set_zoom(ed->zoom * 2);
  const me::Box region = ed->_region;
  ed->crop_btn->click();
  EXPECT_EQ(ed->angle->value(), 0);
  EXPECT_EQ(ed->angle_label->text(), QString::fromUtf8("0.0\u00B0"));
  EXPECT_EQ(ed->rgb()->size(), cv::Size(region.width(), region.height()));
  EXPECT_EQ(ed->alpha->size(), ed->rgb()->size());
  EXPECT_FALSE(ed->cropped->isEnabled());
  EXPECT_EQ(ed->_undo.size(), steps + 2);
  ed->undo();
  EXPECT_EQ(ed->rgb(), turned);
  ed->undo();
  EXPECT_EQ(ed->rgb(), before);
}

TEST(EditorFrame, BackToZeroGivesTheSameBuffersAndCropTooSmallDoesNothing) {
  auto ed = edit_cutout();
  const me::Img before = ed->rgb();
  ed->angle->setValue(10);
  ed->angle->setValue(0);
  ed->_apply_tilt();
  EXPECT_EQ(ed->angle_label->text(), QString::fromUtf8("+0.0\u00B0"));
  EXPECT_EQ(ed->rgb(), before);
  EXPECT_TRUE(ed->straightened);
  ed->_region = me::Box{0, 0, 20, 20};
  const std::size_t steps = ed->_undo.size();
  ed->_crop_to_view();
  EXPECT_EQ(ed->_undo.size(), steps);
}

// ---- auto retouch -----------------------------------------------------------------------------

TEST(EditorAuto, ApplyLandsAnAutoRetouchLayerOnTop) {
  auto ed = edit_cutout();
  const me::Img before = ed->rgb();
  ed->show_auto();
  ed->show_auto();
  ASSERT_TRUE(ed->_auto_group->isVisible());
  ed->auto_panel->customize_btn->setChecked(true);
  ed->_adjustment_add("sharpen");
  const std::size_t steps = ed->_undo.size();
  ed->auto_panel->apply_btn->click();
  EXPECT_EQ(ed->auto_panel->message->text(), QString::fromUtf8("Working on the face\u2026"));
  ASSERT_TRUE(wait_until([&] { return !ed->auto_panel->_busy; }, std::chrono::seconds(120)));
  EXPECT_FALSE(ed->auto_panel->message->text().isEmpty());
  EXPECT_EQ(ed->_undo.size(), steps + 1);
  EXPECT_EQ(names(*ed->layers).back(), "Auto Retouch");
  EXPECT_EQ(ed->layers->active, static_cast<int>(ed->layers->layers.size()) - 1);
  EXPECT_TRUE(ed->used.count("auto_retouch"));
  EXPECT_EQ(ed->rgb(), ed->_composed);
  shot(ed->_auto_group, "editor_auto_retouch_panel");
  shot(ed.get(), "editor_auto_retouch");
  ed->undo();
  EXPECT_NE(names(*ed->layers).back(), "Auto Retouch");
  (void)before;
}

TEST(EditorAuto, ResultsThatFailOrDoNotFitChangeNothing) {
  auto ed = edit_cutout();
  const std::size_t steps = ed->_undo.size();
  core::auto_retouch::Result bad;
  bad.ok = false;
  bad.image = ed->rgb()->clone();
  ed->_auto_done(bad);
  core::auto_retouch::Result small;
  small.ok = true;
  small.image = cv::Mat(10, 10, CV_8UC3, cv::Scalar(0));
  ed->_auto_done(small);
  EXPECT_EQ(ed->_undo.size(), steps);
  EXPECT_FALSE(ed->used.count("auto_retouch"));
  // A full stack bakes the result in.
  for (int i = 0; i < 4; ++i) ed->layers->add();
  core::auto_retouch::Result good;
  good.ok = true;
  good.image = cv::Mat(ed->rgb()->size(), CV_8UC3, cv::Scalar(10, 20, 30));
  ed->_auto_done(good);
  EXPECT_EQ(ed->layers->layers.size(), 5u);
  EXPECT_TRUE(same(*ed->rgb(), good.image));
  EXPECT_EQ(ed->_undo.size(), steps + 1);
}

}  // namespace
