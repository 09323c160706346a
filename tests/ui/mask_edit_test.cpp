// The photo editor's window, canvas and brush strokes on the real cut-out: construction and the
// tool groups, the footprint routines, the view, strokes through the brush engine onto layers,
// undo, the cursor, the options link, and the mends of the drag's preparation.

#include "ui/mask_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabletEvent>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/face.h"
#include "core/image.h"
#include "support/testdata.h"
#include "support/widgets.h"

namespace {

namespace me = ui::mask_edit;
using me::Box;
using me::MaskEditor;
using testsupport::save_screen;
using testsupport::wait_until;

// The real portrait cut out by the set-up's model, and its face: made once per run.
struct Portrait {
  cv::Mat photo;
  cv::Mat cutout;
  me::Face face{};
};

// The real portrait with an oval subject mask: for tests of the window's controls, which need a
// cut-out's shape but not the model's run.
const cv::Mat& quick_cutout() {
  static const cv::Mat cut = [] {
    const cv::Mat photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
    cv::Mat alpha(photo.size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(alpha, cv::Point(photo.cols / 2, photo.rows / 2),
                cv::Size(photo.cols / 3, photo.rows / 2), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return core::image::put_alpha(core::image::to_rgb(photo), alpha);
  }();
  return cut;
}

const Portrait& portrait() {
  static const Portrait p = [] {
    Portrait out;
    out.photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
    core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
    out.cutout = core::background::remove_bg(out.photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    const auto box = core::face::detect(out.photo);
    if (box) out.face = {box->x, box->y, box->w, box->h};
    return out;
  }();
  return p;
}

// A window-mode editor at the counter's screen size, shown and laid out.
std::unique_ptr<MaskEditor> shown(const cv::Mat& picture, bool photo_only = false,
                                  std::optional<me::Rgb> background = std::nullopt) {
  auto ed = std::make_unique<MaskEditor>(picture, nullptr, std::nullopt, background, photo_only);
  ed->resize(1366, 768);
  ed->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(ed.get()));
  ed->fit();
  return ed;
}

// The canvas point showing the image point.
QPoint canvas_at(const MaskEditor& ed, cv::Point2d p) {
  return QPoint(static_cast<int>(std::lround((p.x - ed._region.left) * ed.zoom)),
                static_cast<int>(std::lround((p.y - ed._region.top) * ed.zoom))) +
         ed._offset;
}

void drag(MaskEditor& ed, const std::vector<cv::Point2d>& points,
          Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::mousePress(ed.canvas, Qt::LeftButton, mods, canvas_at(ed, points.front()));
  for (std::size_t i = 1; i < points.size(); ++i) {
    QTest::mouseMove(ed.canvas, canvas_at(ed, points[i]));
  }
  QTest::mouseRelease(ed.canvas, Qt::LeftButton, mods, canvas_at(ed, points.back()));
}

// Saves the window once the rows a reload replaced are gone and the layout has settled.
void shot(QWidget* widget, const std::string& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  EXPECT_FALSE(save_screen(widget, name).empty());
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// ---- module routines ------------------------------------------------------------------------

TEST(MaskFootprint, BoxesOfSegments) {
  struct Case {
    cv::Size size;
    cv::Point2d p0, p1;
    double radius;
    std::optional<Box> box;
  };
  const std::vector<Case> cases = {
      {{40, 25}, {10.6, 20.2}, {30.9, 5.5}, 7.9, Box{1, 0, 39, 25}},
      {{100, 100}, {-30, 10}, {-20, 10}, 5, std::nullopt},
      {{100, 100}, {-4.5, 10}, {-4.5, 10}, 3, Box{0, 5, 1, 15}},
      {{100, 100}, {50, 50}, {50, 50}, 10, Box{38, 38, 62, 62}},
  };
  for (const auto& c : cases) EXPECT_EQ(me::_box(c.size, c.p0, c.p1, c.radius), c.box);
}

TEST(MaskFootprint, StampFadesLinearlyAndTruncates) {
  const Box box{0, 0, 100, 100};
  const cv::Mat hard = me::_stamp(box, {50, 50}, {50, 50}, 10, 1.0);
  EXPECT_EQ(hard.at<std::uint8_t>(50, 59), 255);
  EXPECT_EQ(hard.at<std::uint8_t>(50, 60), 0);
  const cv::Mat soft = me::_stamp(box, {50, 50}, {50, 50}, 10, 4.5);
  EXPECT_EQ(soft.at<std::uint8_t>(50, 55), 255);  // distance 5 <= 5.5
  EXPECT_EQ(soft.at<std::uint8_t>(50, 58), static_cast<int>((10 - 8) / 4.5 * 255));
  const cv::Mat tiny = me::_stamp(box, {50, 50}, {50, 50}, 0.5, 1.0);
  EXPECT_EQ(tiny.at<std::uint8_t>(50, 50), 127);
}

TEST(MaskFootprint, StrokeErasesAndRestoresTowardTheModelsMask) {
  cv::Mat alpha(100, 100, CV_8UC1, cv::Scalar(255));
  cv::Mat source(100, 100, CV_8UC1, cv::Scalar(0));
  source(cv::Rect(0, 0, 50, 100)).setTo(200);
  me::stroke(alpha, source, {50, 50}, {50, 50}, 0.5, true, 0);
  EXPECT_EQ(alpha.at<std::uint8_t>(50, 50), 128);
  me::stroke(alpha, source, {20, 20}, {80, 20}, 6, true, 0);
  EXPECT_EQ(alpha.at<std::uint8_t>(20, 30), 0);
  EXPECT_EQ(alpha.at<std::uint8_t>(40, 30), 255);  // outside the box: untouched
  me::stroke(alpha, source, {20, 20}, {80, 20}, 6, false, 0);
  EXPECT_EQ(alpha.at<std::uint8_t>(20, 30), 200);  // the model's value, not 255
  EXPECT_EQ(alpha.at<std::uint8_t>(20, 70), 0);    // the model said background
  const cv::Mat before = alpha.clone();
  me::stroke(alpha, source, {-30, 10}, {-20, 10}, 5, true);
  EXPECT_TRUE(same(alpha, before));
}

// ---- construction and groups ----------------------------------------------------------------

TEST(MaskEditorWindow, PhotoOnlyAndCutOutStarts) {
  const cv::Mat photo = portrait().photo;
  MaskEditor plain(photo, nullptr, std::nullopt, std::nullopt, true);
  EXPECT_EQ(plain.windowTitle(), "Edit photo");
  EXPECT_EQ(plain.tool(), "heal");
  EXPECT_EQ(cv::countNonZero(*plain.alpha != 255), 0);
  EXPECT_FALSE(plain.erase->isEnabled());
  EXPECT_EQ(plain.zoom, 1.0);
  EXPECT_EQ(plain._region, (Box{0, 0, photo.cols, photo.rows}));
  EXPECT_FALSE(plain.result_image);
  MaskEditor cut(portrait().cutout);
  EXPECT_EQ(cut.windowTitle(), "Edit cutout");
  EXPECT_EQ(cut.tool(), "erase");
  EXPECT_TRUE(same(*cut.alpha, core::image::get_alpha(portrait().cutout)));
  EXPECT_NE(cut.alpha, cut.source_alpha);
  EXPECT_EQ(cut.layers->layers.size(), 1u);
  EXPECT_EQ(cut.layers->layers[0].name, "Retouch");
  EXPECT_EQ(cut._composed, cut._rgb_now);
  EXPECT_EQ(cut._mode.at("light"), "dodge");
  EXPECT_EQ(cut._mode.at("focus"), "blur");
  EXPECT_EQ(cut.focus->text(), "Blur");
  EXPECT_TRUE(cut.erase->toolTip().startsWith("Erase (E) \u2014 "));
  EXPECT_EQ(cut.tolerance_label->text(), "30");
  EXPECT_EQ(cut.brush_label->text(), "40 px");
  EXPECT_EQ(cut.size_note->text(), "Size 40 px  \u00b7  [ ]");
}

TEST(MaskEditorWindow, EmbeddedFontAndFinishButtons) {
  for (const auto& [given, wanted] : std::vector<std::pair<double, double>>{{9, 8.1}, {8, 7.5}}) {
    QWidget host;
    QFont f = host.font();
    f.setPointSizeF(given);
    host.setFont(f);
    MaskEditor ed(quick_cutout(), &host, std::nullopt, std::nullopt, false, true);
    EXPECT_NEAR(ed.font().pointSizeF(), wanted, 1e-9);
    ASSERT_EQ(ed.buttons->buttons().size(), 1);
    EXPECT_EQ(ed.buttons->buttons()[0]->text(), "Reset");
    EXPECT_EQ(ed.erase->minimumHeight(), 24);
  }
}

TEST(MaskEditorWindow, ToolGroupsOnTheirGrids) {
  for (const bool embedded : {false, true}) {
    MaskEditor ed(quick_cutout(), nullptr, std::nullopt, std::nullopt, false, embedded);
    auto cell = [&](QGroupBox* box, QPushButton* b) {
      auto* grid = static_cast<QGridLayout*>(box->layout());
      int row, col, rs, cs;
      grid->getItemPosition(grid->indexOf(b), &row, &col, &rs, &cs);
      return std::array<int, 3>{row, col, cs};
    };
    if (!embedded) {
      EXPECT_EQ(cell(ed.mask_group, ed.restore), (std::array<int, 3>{0, 1, 1}));
      EXPECT_EQ(cell(ed.mask_group, ed.wand), (std::array<int, 3>{1, 0, 2}));
      EXPECT_EQ(cell(ed.retouch_group, ed.light), (std::array<int, 3>{1, 1, 1}));
      EXPECT_EQ(cell(ed.retouch_group, ed.focus), (std::array<int, 3>{2, 0, 2}));
    } else {
      EXPECT_EQ(cell(ed.retouch_group, ed.focus), (std::array<int, 3>{4, 0, 2}));
    }
    EXPECT_TRUE(ed.wand->isHidden());
    EXPECT_EQ(ed._tools->buttons().size(), 8);
    ed.wand->click();
    EXPECT_EQ(ed.tool(), "wand");
    EXPECT_FALSE(ed.erase->isChecked());
    EXPECT_FALSE(ed.options_apply());
  }
}

TEST(MaskEditorWindow, BackdropChooserTakesTheSheetColour) {
  MaskEditor blue(quick_cutout(), nullptr, std::nullopt, me::Rgb{14, 165, 233});
  EXPECT_EQ(blue.backdrop_box->currentText(), "Sky Blue");
  EXPECT_EQ(blue.backdrop(), (me::Rgb{14, 165, 233}));
  MaskEditor odd(quick_cutout(), nullptr, std::nullopt, me::Rgb{1, 2, 3});
  EXPECT_EQ(odd.backdrop_box->currentText(), "Sheet colour");
  EXPECT_EQ(odd.backdrop_box->count(), 12);
  MaskEditor none(quick_cutout());
  EXPECT_EQ(none.backdrop_box->currentText(), "Checkerboard");
  EXPECT_FALSE(none.backdrop());
}

// ---- the view -------------------------------------------------------------------------------

TEST(MaskEditorView, FitZoomLimitsAndBars) {
  cv::Mat big(1200, 1600, CV_8UC3, cv::Scalar(90, 120, 150));
  MaskEditor ed(big, nullptr, std::nullopt, std::nullopt, true);
  ed.resize(1366, 768);
  ed.canvas->setFixedSize(800, 600);
  ed.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ed));
  ed.fit();
  EXPECT_EQ(ed.zoom, 0.5);
  EXPECT_EQ(ed._region, (Box{0, 0, 1600, 1200}));
  EXPECT_EQ(ed._base.size(), cv::Size(800, 600));
  EXPECT_EQ(ed._offset, QPoint(0, 0));
  EXPECT_EQ(ed._resample, core::image::Filter::bilinear);
  EXPECT_TRUE(ed.hbar->isHidden());
  EXPECT_EQ(ed.zoom_label->text(), "50%");
  ed.set_zoom(10);
  EXPECT_EQ(ed.zoom, 8.0);
  EXPECT_EQ(ed._resample, core::image::Filter::nearest);
  ed.set_zoom(0.1);
  EXPECT_EQ(ed.zoom, 0.25);
  // Pan clamped and stored; the bar follows without feeding back.
  ed.set_zoom(4.0);
  ed.pan = {10000, 0};
  ed._render();
  EXPECT_EQ(ed.pan[0], 1400);
  EXPECT_FALSE(ed.hbar->isHidden());
  EXPECT_EQ(ed.hbar->value(), 1400);
  EXPECT_EQ(ed.hbar->singleStep(), 20);
  ed.hbar->setValue(100);
  EXPECT_EQ(ed.pan[0], 100);
  // The zoom about the wheel keeps the point under the pointer.
  const QPoint at(400, 300);
  const cv::Point2d before = ed._image_at(at);
  QWheelEvent wheel(at, ed.canvas->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(ed.canvas, &wheel);
  EXPECT_EQ(ed.zoom, 5.0);
  EXPECT_NEAR(ed._image_at(at).x, before.x, 1.0);
  EXPECT_NEAR(ed._image_at(at).y, before.y, 1.0);
}

TEST(MaskEditorView, RegionTakesInThePartlyShownPixels) {
  cv::Mat big(1200, 1600, CV_8UC3, cv::Scalar(90, 120, 150));
  MaskEditor ed(big, nullptr, std::nullopt, std::nullopt, true);
  ed.resize(1366, 768);
  ed.canvas->setFixedSize(801, 600);
  ed.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ed));
  ed.zoom = 4.0;
  ed.pan = {10.6, 0};
  ed._render();
  EXPECT_EQ(ed._region.left, 10);
  EXPECT_EQ(ed._region.right, 211);
  EXPECT_EQ(ed._base.cols, 804);
  EXPECT_EQ(ed._offset.x(), -2);
  EXPECT_EQ(ed.pan[0], 10.6);
  // The canvas draws the view from its offset: the photo's colour fills it edge to edge.
  const QImage grabbed = ed.canvas->grab().toImage();
  EXPECT_EQ(QColor(grabbed.pixel(0, 0)), QColor(90, 120, 150));
  EXPECT_EQ(QColor(grabbed.pixel(800, 599)), QColor(90, 120, 150));
}

TEST(MaskEditorView, SmallPictureFitsPastTheLimit) {
  cv::Mat small(40, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  MaskEditor ed(small, nullptr, std::nullopt, std::nullopt, true);
  ed.resize(1366, 768);
  ed.canvas->setFixedSize(800, 600);
  ed.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ed));
  ed.fit();
  EXPECT_EQ(ed.zoom, 15.0);
  EXPECT_EQ(ed.zoom_label->text(), "1500%");
  ed.set_zoom(1.0);
  EXPECT_EQ(ed.zoom, 7.5);
}

// A stroke remakes only the view rectangle under its box, equal to a whole new render.
TEST(MaskEditorView, StrokeUpdatesOnlyItsRectangleAsAFullRenderWould) {
  const auto& p = portrait();
  auto ed = shown(p.cutout);
  ed->set_face(p.face);
  const cv::Point2d cheek(p.face[0] + p.face[2] * 0.3, p.face[1] + p.face[3] * 0.65);
  for (const double z : {0.0, 1.0, 1.37, 4.0}) {
    if (z == 0) {
      ed->fit();
    } else {
      ed->zoom = z;
      ed->pan = {cheek.x - 100 / z, cheek.y - 100 / z};
      ed->_render();
    }
    QApplication::processEvents();
    for (const char* tool : {"heal", "erase"}) {
      ed->_buttons.at(tool)->click();
      drag(*ed, {cheek, cheek + cv::Point2d(12, 4), cheek + cv::Point2d(20, -6)});
      const cv::Mat partial_base = ed->_base.clone();
      const cv::Mat partial_shown = ed->_shown.clone();
      const cv::Mat painted_view = ed->_alpha_view.clone();
      ed->_render();
      if (!same(partial_base, ed->_base)) {
        cv::Mat d;
        cv::absdiff(partial_base, ed->_base, d);
        cv::cvtColor(d, d, cv::COLOR_RGB2GRAY);
        ADD_FAILURE() << tool << " at " << z << " differs in " << cv::boundingRect(d) << " view "
                      << ed->_base.size() << " region " << ed->_region.left << ","
                      << ed->_region.top;
      }
      if (std::string(tool) == "heal") EXPECT_TRUE(same(partial_shown, ed->_shown)) << z;
      // The screen mask is painted in screen pixels: close to, not equal to, a new resize.
      if (std::string(tool) == "erase") {
        cv::Mat diff;
        cv::absdiff(painted_view, ed->_alpha_view, diff);
        EXPECT_LT(cv::mean(diff)[0], 1.0) << z;
      }
    }
  }
}

// ---- strokes on the real cut-out ------------------------------------------------------------

TEST(MaskEditorStroke, EraseChangesTheMaskUnderTheBrushOnlyAsOneStep) {
  const auto& p = portrait();
  auto ed = shown(p.cutout);
  const cv::Mat alpha0 = ed->alpha->clone();
  const cv::Mat rgb0 = ed->_rgb_now->clone();
  const cv::Point2d a(p.face[0] + p.face[2] * 0.5, p.face[1] + p.face[3] * 0.5);
  const cv::Point2d b = a + cv::Point2d(40, 10);
  QSignalSpy touched(ed.get(), &MaskEditor::touched);
  drag(*ed, {a, a + cv::Point2d(20, 5), b});
  EXPECT_EQ(touched.count(), 1);
  EXPECT_EQ(ed->_undo.size(), 1u);
  EXPECT_TRUE(ed->used.count("erase"));
  EXPECT_TRUE(same(*ed->_rgb_now, rgb0));
  const double r = ed->options->value("size").value() / 2;
  cv::Mat changed = *ed->alpha != alpha0;
  EXPECT_GT(cv::countNonZero(changed), 100);
  // Every changed pixel lies within the brush of the segment (screen rounding: one pixel).
  std::vector<cv::Point> where;
  cv::findNonZero(changed, where);
  for (const auto& q : where) {
    const cv::Point2d d = cv::Point2d(q) - a, s = b - a;
    const double t = std::clamp(d.dot(s) / s.dot(s), 0.0, 1.0);
    ASSERT_LE(cv::norm(d - t * s), r + 1.5) << q;
  }
  const cv::Mat erased = ed->alpha->clone();
  ed->undo();
  EXPECT_TRUE(same(*ed->alpha, alpha0));
  ed->redo();
  EXPECT_TRUE(same(*ed->alpha, erased));
  EXPECT_EQ(touched.count(), 3);
}

TEST(MaskEditorStroke, HealClearsACheekSpotOntoTheRetouchLayer) {
  const auto& p = portrait();
  cv::Mat spotted = p.cutout.clone();
  const cv::Point spot(static_cast<int>(p.face[0] + p.face[2] * 0.3),
                       static_cast<int>(p.face[1] + p.face[3] * 0.65));
  cv::circle(spotted, spot, 3, cv::Scalar(40, 20, 20, 255), cv::FILLED);
  auto ed = shown(spotted);
  ed->set_face(p.face);
  ed->heal->click();
  EXPECT_EQ(ed->options->suggestion()->context, "face");
  ed->options->set_value("size", 16);
  ed->set_zoom(4.0, canvas_at(*ed, spot));
  const auto skin = [&](const cv::Mat& m) {
    return cv::mean(m(cv::Rect(spot.x - 14, spot.y - 2, 5, 5)));
  };
  const auto at_spot = [&](const cv::Mat& m) {
    return cv::mean(m(cv::Rect(spot.x - 1, spot.y - 1, 3, 3)));
  };
  const double gap0 = cv::norm(at_spot(*ed->_rgb_now) - skin(*ed->_rgb_now));
  for (int i = 0; i < 3; ++i)
    drag(*ed, {cv::Point2d(spot) + cv::Point2d(-3, 0), cv::Point2d(spot) + cv::Point2d(3, 0)});
  const double gap1 = cv::norm(at_spot(*ed->_rgb_now) - skin(*ed->_rgb_now));
  EXPECT_LT(gap1, gap0 / 3) << gap0 << " -> " << gap1;
  ASSERT_EQ(ed->layers->layers.size(), 1u);
  EXPECT_EQ(ed->layers->layers[0].name, "Retouch");
  ASSERT_TRUE(ed->layers->layers[0].pixels);
  EXPECT_FALSE(ed->layers->layers[0].pixels->empty());
  EXPECT_TRUE(same(ed->layers->composite(), *ed->_rgb_now));
  EXPECT_EQ(ed->_undo.size(), 3u);
}

TEST(MaskEditorStroke, CloneCopiesFromTheAltClickedSource) {
  const auto& p = portrait();
  auto ed = shown(p.photo, true);
  ed->clone->click();
  ed->options->set_value("opacity", 100);
  ed->options->set_value("softness", 0);
  ed->set_zoom(2.0, canvas_at(*ed, {256, 256}));
  const cv::Point2d src(230, 260), dst(300, 260);
  const cv::Mat before = ed->_rgb_now->clone();
  drag(*ed, {dst});  // no source yet: nothing
  EXPECT_TRUE(same(*ed->_rgb_now, before));
  EXPECT_TRUE(ed->_undo.empty());
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::AltModifier, canvas_at(*ed, src));
  ASSERT_TRUE(ed->_clone_src);
  drag(*ed, {dst, dst + cv::Point2d(0, 4)});
  // The centre of the dab now shows the source's pixels.
  const cv::Rect at(static_cast<int>(dst.x) - 2, static_cast<int>(dst.y) - 2, 5, 5);
  const cv::Rect from = at + cv::Point(static_cast<int>(std::lround(ed->_clone_off.x)),
                                       static_cast<int>(std::lround(ed->_clone_off.y)));
  EXPECT_LT(cv::norm((*ed->_rgb_now)(at), before(from), cv::NORM_INF), 3);
  EXPECT_GT(cv::norm(before(at), before(from), cv::NORM_INF), 20);
}

TEST(MaskEditorStroke, ResetThenHealKeepsTheResetOutsideTheBrush) {
  const auto& p = portrait();
  auto ed = shown(p.photo, true);
  ed->paint->click();
  ed->colour = {255, 0, 0};
  ed->options->set_value("opacity", 100);
  ed->options->set_value("hardness", 100);
  const cv::Point2d c(260, 300);
  ed->set_zoom(2.0, canvas_at(*ed, c));
  // Paint samples the colour under the press: paint with the colour it sets, then check red-ish
  // change came from the layer. The stroke lays whatever colour it holds.
  drag(*ed, {c + cv::Point2d(-30, -30), c + cv::Point2d(30, -30), c + cv::Point2d(30, 30),
             c + cv::Point2d(-30, 30), c + cv::Point2d(-30, -30)});
  EXPECT_FALSE(ed->layers->layers[0].pixels->empty());
  ed->_reset();
  EXPECT_TRUE(same(*ed->_rgb_now, *ed->_src_rgb));
  ed->heal->click();
  drag(*ed, {c});
  // Outside the heal brush every pixel is the reset photo: the old layer was not pasted back.
  const double r = ed->options->value("size").value() / 2;
  cv::Mat outside(ed->_rgb_now->size(), CV_8UC1, cv::Scalar(255));
  cv::circle(outside, cv::Point(c), static_cast<int>(r) + 2, cv::Scalar(0), cv::FILLED);
  cv::Mat diff;
  cv::absdiff(*ed->_rgb_now, *ed->_src_rgb, diff);
  cv::cvtColor(diff, diff, cv::COLOR_RGB2GRAY);
  diff.setTo(0, outside == 0);
  EXPECT_EQ(cv::countNonZero(diff), 0);
}

TEST(MaskEditorStroke, HalfPenPressureAtFullPressureSettingHalvesTheRadius) {
  const auto& p = portrait();
  auto erased_width = [&](bool pen) {
    auto ed = shown(p.cutout);
    ed->options->set_value("pressure", 100);
    ed->options->set_value("hardness", 100);
    ed->options->set_value("size", 40);
    const cv::Point2d at(p.face[0] + p.face[2] * 0.5, p.face[1] + p.face[3] * 0.5);
    const QPoint q = canvas_at(*ed, at);
    if (pen) {
      QTabletEvent press(QEvent::TabletPress, QPointingDevice::primaryPointingDevice(), q,
                         ed->canvas->mapToGlobal(q), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                         Qt::LeftButton, Qt::LeftButton);
      QApplication::sendEvent(ed->canvas, &press);
    }
    QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, q);
    QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier, q);
    if (pen) {
      QTabletEvent release(QEvent::TabletRelease, QPointingDevice::primaryPointingDevice(), q,
                           ed->canvas->mapToGlobal(q), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                           Qt::LeftButton, Qt::NoButton);
      QApplication::sendEvent(ed->canvas, &release);
      EXPECT_EQ(ed->_pressure, 1.0);
    }
    const int y = static_cast<int>(at.y);
    return cv::countNonZero(ed->alpha->row(y) != core::image::get_alpha(p.cutout).row(y));
  };
  const int mouse = erased_width(false), pen = erased_width(true);
  EXPECT_NEAR(mouse, 40, 3);
  EXPECT_NEAR(pen, 20, 3);
}

TEST(MaskEditorStroke, APressOnTheBackgroundAfterTheFaceReloadsTheBar) {
  const auto& p = portrait();
  auto ed = shown(p.photo, true);
  ed->set_face(p.face);
  EXPECT_EQ(ed->options->suggestion()->context, "face");
  const cv::Point2d face_point(p.face[0] + p.face[2] / 2, p.face[1] + p.face[3] / 2);
  drag(*ed, {face_point});
  EXPECT_EQ(ed->options->suggestion()->context, "face");
  QSignalSpy loaded(ed->options, &ui::tool_options::OptionsBar::loaded);
  drag(*ed, {cv::Point2d(20, 480)});
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(ed->options->suggestion()->context, "background");
  drag(*ed, {cv::Point2d(30, 470)});
  EXPECT_EQ(loaded.count(), 1);
}

TEST(MaskEditorHistory, StepsAndMemoryStayInBudgetOnTwelveMegapixels) {
  cv::Mat big;
  cv::resize(portrait().cutout, big, cv::Size(4000, 3000), 0, 0, cv::INTER_LINEAR);
  auto ed = shown(big);
  ed->set_zoom(1.0, QPoint(ed->canvas->width() / 2, ed->canvas->height() / 2));
  const cv::Point2d c = ed->_image_at(QPoint(ed->canvas->width() / 2, ed->canvas->height() / 2));
  for (int i = 0; i < 25; ++i) drag(*ed, {c + cv::Point2d(i, 0), c + cv::Point2d(i + 10, 5)});
  EXPECT_EQ(ed->_undo.size(), 20u);
  EXPECT_LE(me::_held_bytes(ed->_undo), me::UNDO_BUDGET);
  ed->heal->click();
  for (int i = 0; i < 25; ++i) drag(*ed, {c + cv::Point2d(0, i), c + cv::Point2d(8, i + 3)});
  EXPECT_LE(me::_held_bytes(ed->_undo), me::UNDO_BUDGET);
  EXPECT_GE(ed->_undo.size(), 5u);
  // A colour stroke then a mask stroke share one mask; their colours are two objects.
  ed->erase->click();
  drag(*ed, {c, c + cv::Point2d(4, 4)});
  const auto n = ed->_undo.size();
  EXPECT_EQ(ed->_undo[n - 2].alpha.get(), ed->_undo[n - 1].alpha.get());
  EXPECT_NE(ed->_undo[n - 2].picture.get(), ed->_undo[n - 1].picture.get());
}

TEST(MaskEditorHistory, HeldBytesCountEachBufferOnce) {
  auto mask = std::make_shared<cv::Mat>(10, 10, CV_8UC1, cv::Scalar(0));
  auto rgb = std::make_shared<cv::Mat>(10, 10, CV_8UC3, cv::Scalar(0));
  auto stack = std::make_shared<core::layers::LayerStack>(*rgb);
  const me::Step a{rgb, mask, rgb, mask, {stack, true}};
  const me::Step b{rgb, std::make_shared<cv::Mat>(mask->clone()), rgb, mask, {stack, true}};
  EXPECT_EQ(me::_held_bytes({a}), 300 + 100 + 300);  // the stack's own photo counts too
  EXPECT_EQ(me::_held_bytes({a, b}), 300 + 100 + 300 + 100);
}

// ---- the mends -------------------------------------------------------------------------------

// A drag whose press prepared no stroke (here a Clone press without a source) paints nothing.
TEST(MaskEditorMends, ADragWithoutAPreparedPressPaintsNothing) {
  auto ed = shown(portrait().photo, true);
  ed->clone->click();
  const cv::Mat before = ed->_rgb_now->clone();
  drag(*ed, {{200, 200}, {230, 210}, {260, 220}});
  EXPECT_TRUE(same(*ed->_rgb_now, before));
  EXPECT_TRUE(ed->_undo.empty());
  // An Alt+press with Paint samples a colour; the drag after it lays none.
  ed->paint->click();
  ed->colour = {255, 0, 0};
  drag(*ed, {{200, 200}, {230, 210}, {260, 220}}, Qt::AltModifier);
  EXPECT_TRUE(same(*ed->_rgb_now, before));
  EXPECT_TRUE(ed->_undo.empty());
  // The zoom tool's click, then a drag: the view zooms, the photo stays.
  ed->heal->click();
  ed->zoom_tool();
  drag(*ed, {{200, 200}, {220, 220}});
  EXPECT_TRUE(same(*ed->_rgb_now, before));
}

// A tool picked mid-drag does not paint into buffers prepared for the press's tool.
TEST(MaskEditorMends, TheDragKeepsItsPressTool) {
  const auto& p = portrait();
  auto ed = shown(p.cutout);
  const cv::Mat rgb0 = ed->_rgb_now->clone();
  const cv::Point2d a(p.face[0] + p.face[2] * 0.3, p.face[1] + p.face[3] * 0.5);
  QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, canvas_at(*ed, a));
  QTest::mouseMove(ed->canvas, canvas_at(*ed, a + cv::Point2d(10, 0)));
  ed->_pick_tool("heal");
  QTest::mouseMove(ed->canvas, canvas_at(*ed, a + cv::Point2d(30, 0)));
  QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier,
                      canvas_at(*ed, a + cv::Point2d(30, 0)));
  EXPECT_TRUE(same(*ed->_rgb_now, rgb0));  // heal never painted the shared colours
  EXPECT_LT(ed->alpha->at<std::uint8_t>(cv::Point(a + cv::Point2d(25, 0))), 128);  // still erasing
  EXPECT_EQ(ed->_undo.size(), 1u);
}

// A wheel zoom mid-drag: the next segment starts where the last one ended on the photo.
TEST(MaskEditorMends, AZoomMidDragLeavesNoStreak) {
  const auto& p = portrait();
  auto ed = shown(p.cutout);
  ed->options->set_value("size", 12);
  const cv::Point2d a(p.face[0] + p.face[2] * 0.2, p.face[1] + p.face[3] * 0.5);
  const cv::Point2d b = a + cv::Point2d(30, 0);
  QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, canvas_at(*ed, a));
  QTest::mouseMove(ed->canvas, canvas_at(*ed, b));
  // Zoom in about a point far from the stroke.
  const QPoint far = canvas_at(*ed, {20, 20});
  QWheelEvent wheel(far, ed->canvas->mapToGlobal(far), {}, {0, 120}, Qt::LeftButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(ed->canvas, &wheel);
  const cv::Point2d c = b + cv::Point2d(0, 10);
  ed->pan = {c.x - 50, c.y - 50};
  ed->_render();
  QTest::mouseMove(ed->canvas, canvas_at(*ed, c));
  QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier, canvas_at(*ed, c));
  // The segment b -> c is erased; nothing on the straight line from the old screen point.
  EXPECT_LT(ed->alpha->at<std::uint8_t>(cv::Point(b + cv::Point2d(0, 5))), 64);
  const cv::Mat untouched = core::image::get_alpha(p.cutout);
  cv::Mat changed = *ed->alpha != untouched;
  cv::Rect bound = cv::boundingRect(changed);
  EXPECT_LE(bound.width, 30 + 12 + 4);
  EXPECT_LE(bound.height, 10 + 12 + 4);
}

// ---- tools, cursor and keys ------------------------------------------------------------------

TEST(MaskEditorTools, ToolChangesShowTheirControls) {
  auto ed = shown(quick_cutout());
  ed->paint->click();
  EXPECT_FALSE(ed->colour_row->isHidden());
  EXPECT_FALSE(ed->options->isHidden());
  EXPECT_EQ(ed->options->title->text(), "PAINT");
  ed->light->click();
  EXPECT_TRUE(ed->colour_row->isHidden());
  EXPECT_EQ(ed->options->mode_box->currentText(), "Dodge");
  ed->options->mode_box->setCurrentIndex(1);
  EXPECT_EQ(ed->_mode.at("light"), "burn");
  ed->heal->click();
  ed->light->click();
  EXPECT_EQ(ed->options->title->text(), "BURN");
  ed->wand->click();
  EXPECT_FALSE(ed->options_apply());
  EXPECT_TRUE(ed->options->isHidden());
  ed->_swap_tool();
  EXPECT_EQ(ed->tool(), "erase");
  ed->_swap_tool();
  EXPECT_EQ(ed->tool(), "restore");
  ed->hide_options_bar();
  ed->heal->click();
  EXPECT_TRUE(ed->options->isHidden());
  EXPECT_TRUE(ed->options_apply());
  MaskEditor fresh(quick_cutout());
  EXPECT_FALSE(fresh._host_owns_options);
}

TEST(MaskEditorTools, RememberedValuesAndSizeKeys) {
  auto ed = shown(quick_cutout());
  ed->light->click();
  ed->options->set_value("exposure", 33);
  EXPECT_EQ(ed->_tool_values.at("dodge").at("exposure"), 33);
  ed->options->mode_box->setCurrentIndex(1);
  ed->options->mode_box->setCurrentIndex(0);
  EXPECT_EQ(ed->options->value("exposure"), 33);
  ed->options->reset();
  EXPECT_FALSE(ed->_tool_values.count("dodge"));
  for (const auto& [size, grown, shrunk] :
       std::vector<std::array<int, 3>>{{25, 27, 23}, {5, 6, 4}, {100, 110, 90}}) {
    ed->options->set_value("size", size);
    ed->_grow(4);
    EXPECT_EQ(ed->options->value("size"), grown);
    ed->options->set_value("size", size);
    ed->_grow(-4);
    EXPECT_EQ(ed->options->value("size"), shrunk);
  }
  ed->_set_soft(false);
  EXPECT_EQ(ed->options->value("softness"), 0);
  EXPECT_FALSE(ed->soft->isChecked());
  ed->paint->click();
  ed->_set_soft(true);
  EXPECT_EQ(ed->options->value("hardness"), 20);
}

TEST(MaskEditorTools, BrushCursorSizes) {
  auto ed = shown(quick_cutout());
  ed->wand->click();  // a tool the bar does not size: the Brush slider's diameter
  for (const auto& [brush, side] : std::vector<std::pair<int, int>>{{40, 48}, {37, 45}, {4, 12}}) {
    ed->brush->setValue(brush);
    const QCursor cursor = ed->canvas->cursor();
    EXPECT_EQ(cursor.pixmap().size(), QSize(side, side));
    const int hot = static_cast<int>(std::nearbyint(side / 2.0));
    EXPECT_EQ(cursor.hotSpot(), QPoint(hot, hot));
  }
  ed->hand_tool();
  EXPECT_EQ(ed->canvas->cursor().shape(), Qt::OpenHandCursor);
  ed->_pick_tool("erase");
  EXPECT_FALSE(ed->_hand);
  EXPECT_EQ(ed->canvas->cursor().shape(), Qt::BitmapCursor);
}

// On a screen of ratio 1.5 (its own process: the platform is chosen at start).
TEST(MaskEditorTools, BrushCursorOnARatioOneAndAHalfScreen) {
  if (qEnvironmentVariableIsSet("QUORVEL_CURSOR_CHILD")) {
    auto ed = shown(quick_cutout());
    EXPECT_EQ(ed->canvas->devicePixelRatioF(), 1.5);
    ed->wand->click();
    ed->brush->setValue(40);
    const QCursor cursor = ed->canvas->cursor();
    EXPECT_EQ(cursor.pixmap().size(), QSize(72, 72));
    EXPECT_EQ(cursor.pixmap().devicePixelRatio(), 1.5);
    EXPECT_EQ(cursor.hotSpot(), QPoint(24, 24));
    QLabel board;
    QPixmap back(96, 96);
    back.fill(QColor(14, 165, 233));
    {
      QPainter painter(&back);
      painter.drawPixmap(24, 24, cursor.pixmap());
    }
    board.setPixmap(back);
    board.resize(96, 96);
    save_screen(&board, "mask_edit_cursor_40_ratio_1_5");
    return;
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QUORVEL_CURSOR_CHILD", "1");
  env.insert("QT_QPA_PLATFORM",
             QString::fromStdString(testsupport::offscreen_platform(1366, 768, 1.5)));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=MaskEditorTools.BrushCursorOnARatioOneAndAHalfScreen"});
  ASSERT_TRUE(child.waitForFinished(300000));
  const QString out = child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// ---- screenshots -----------------------------------------------------------------------------

TEST(MaskEditorScreens, CanvasOverCheckerboardAndSkyBlue) {
  const auto& p = portrait();
  for (const bool blue : {false, true}) {
    auto ed =
        shown(p.cutout, false, blue ? std::optional<me::Rgb>(me::Rgb{14, 165, 233}) : std::nullopt);
    ed->set_face(p.face);
    const std::string name = blue ? "sky_blue" : "checkerboard";
    shot(ed.get(), "mask_edit_" + name + "_fit");
    ed->set_zoom(4.0, canvas_at(*ed, {p.face[0] + p.face[2] * 0.2, p.face[1] + p.face[3] * 0.1}));
    EXPECT_EQ(ed->zoom_label->text(), "400%");
    shot(ed.get(), "mask_edit_" + name + "_400");
    if (!blue) {
      QLabel board;
      QPixmap back(96, 96);
      back.fill(QColor(14, 165, 233));
      ed->wand->click();
      ed->brush->setValue(40);
      {
        QPainter painter(&back);
        painter.drawPixmap(24, 24, ed->canvas->cursor().pixmap());
      }
      board.setPixmap(back);
      board.resize(96, 96);
      shot(&board, "mask_edit_cursor_40_ratio_1");
    }
  }
}

TEST(MaskEditorScreens, OptionsBarForHealOnTheFaceAndLight) {
  const auto& p = portrait();
  auto ed = shown(p.cutout);
  ed->set_face(p.face);
  ed->heal->click();
  ed->set_zoom(2.0, canvas_at(*ed, {p.face[0] + p.face[2] / 2, p.face[1] + p.face[3] / 2}));
  shot(ed.get(), "mask_edit_heal_recommended");
  ed->options->set_value("strength", 75);
  EXPECT_TRUE(ed->options->status_label->text().startsWith("\u2713"));
  shot(ed.get(), "mask_edit_heal_natural");
  ed->options->set_value("softness", 5);
  EXPECT_TRUE(ed->options->status_label->text().contains("Soft brush"));
  shot(ed.get(), "mask_edit_heal_soft");
  ed->options->set_value("softness", 50);
  ed->options->set_value("strength", 95);
  EXPECT_TRUE(ed->options->status_label->text().startsWith("\u26a0"));
  shot(ed.get(), "mask_edit_heal_warn");
  ed->light->click();
  ed->options->advanced_btn->setChecked(true);
  shot(ed.get(), "mask_edit_light");
}

}  // namespace
