// The "Crop by hand" window: the canvas's mapping and box rules, its mouse, keys and painting, the
// shape picker and the size note, the result handed back; and the window on a real cut-out from
// the set-up's model, driven with the mouse, with its screenshot.

#include "ui/crop_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <string>
#include <vector>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/image.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/theme.h"

using testsupport::wait_until;
using ui::crop_dialog::Box;
using ui::crop_dialog::CropCanvas;
using ui::crop_dialog::CropDialog;

namespace {

cv::Mat rgb(int w, int h, cv::Scalar c = {90, 120, 150}) { return {h, w, CV_8UC3, c}; }

// A canvas on a photo of w x h pixels whose mapping is set by hand, as a paint would set it.
struct Canvas {
  CropCanvas c;
  Canvas(int w, int h, Box box, std::optional<double> aspect = {}, double scale = 1.0,
         QPointF offset = {0, 0})
      : c(rgb(w, h), box, aspect) {
    c._scale = scale;
    c._offset = offset;
  }
};

void expect_box(const Box& got, const Box& want, const std::string& what = {}) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " side " << i;
}

double shape(const Box& b) { return (b[2] - b[0]) / (b[3] - b[1]); }

QPoint centre(const CropCanvas& c) {
  const QRect r = c._rect();
  return r.center();
}

QPushButton* button_of(CropDialog& d, const QString& text) {
  for (auto* b : d.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Records what `chosen` carried.
struct Chosen {
  int count = 0;
  std::optional<Box> crop;
  bool keep = false;
  void watch(CropDialog& d) {
    QObject::connect(&d, &CropDialog::chosen, [this](std::optional<Box> c, bool k) {
      ++count;
      crop = c;
      keep = k;
    });
  }
};

// A window on a 1000 x 800 photo with a 35 x 45 mm starting box, shown and painted.
struct Window {
  CropDialog d;
  Chosen got;
  explicit Window(std::optional<std::pair<double, double>> print_mm = std::pair{35.0, 45.0},
                  cv::Mat photo = rgb(1000, 800), Box box = {300, 100, 650, 550})
      : d(photo, box, print_mm ? std::optional(print_mm->first / print_mm->second) : std::nullopt,
          nullptr, std::nullopt, print_mm) {
    got.watch(d);
    d.show();
    d.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
    d.canvas->repaint();
  }
  void click(const QString& text) { QTest::mouseClick(button_of(d, text), Qt::LeftButton); }
  QString note() const { return d.size_note->text(); }
};

}  // namespace

// ---- Geometry ----------------------------------------------------------------------------------

TEST(CropCanvasGeometry, FitsThePhotoWholeAndCentred) {
  struct Case {
    int w, h, W, H;
    double scale, ox, oy;
  };
  for (auto c :
       std::vector<Case>{{3000, 4000, 800, 600, 0.15, 175, 0}, {200, 100, 420, 420, 2.1, 0, 105}}) {
    CropCanvas canvas(rgb(c.w, c.h), {0, 0, 10, 10}, std::nullopt);
    canvas.resize(c.W, c.H);
    const auto [scale, offset] = canvas._fit();
    EXPECT_NEAR(scale, c.scale, 1e-12) << c.w << "x" << c.h;
    EXPECT_NEAR(offset.x(), c.ox, 1e-9);
    EXPECT_NEAR(offset.y(), c.oy, 1e-9);
  }
}

TEST(CropCanvasGeometry, MapsPointsWithHalvesToEven) {
  Canvas before(1000, 800, {0, 0, 10, 10});
  const QPointF p = before.c._to_photo({10, 20});
  EXPECT_EQ(p, QPointF(10.0, 20.0));  // the identity before the first paint

  Canvas half(1000, 800, {0, 0, 10, 10}, std::nullopt, 0.5);
  EXPECT_EQ(half.c._to_screen(3, 0).x(), 2);  // 1.5 goes to 2
  EXPECT_EQ(half.c._to_screen(5, 0).x(), 2);  // 2.5 goes to 2
  EXPECT_EQ(half.c._to_screen(7, 0).x(), 4);  // 3.5 goes to 4
  EXPECT_EQ(half.c._to_photo({-4, 3}), QPointF(-8, 6));

  Canvas shifted(1000, 800, {100, 100, 400, 500}, std::nullopt, 0.5, {10, 20});
  const QRect r = shifted.c._rect();
  EXPECT_EQ(r.topLeft(), QPoint(60, 70));
  EXPECT_EQ(r.bottomRight(), QPoint(210, 270));
  EXPECT_EQ(r.size(), QSize(151, 201));
  const auto corners = shifted.c.corners();
  EXPECT_EQ(corners[0].name, "tl");
  EXPECT_EQ(corners[1].name, "tr");
  EXPECT_EQ(corners[2].name, "bl");
  EXPECT_EQ(corners[3].name, "br");
  EXPECT_EQ(corners[1].at, QPointF(400, 100));
  EXPECT_EQ(corners[2].at, QPointF(100, 500));
}

TEST(CropCanvasGeometry, HitTestPrefersCornersThenTheInside) {
  Canvas big(1000, 800, {100, 100, 200, 200});
  struct Case {
    QPoint p;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{{{109, 109}, "tl"},
                                         {{110, 109}, "move"},
                                         {{91, 91}, "tl"},
                                         {{90, 91}, std::nullopt},
                                         {{205, 95}, "tr"},
                                         {{95, 205}, "bl"},
                                         {{209, 209}, "br"},
                                         {{150, 100}, "move"},
                                         {{200, 150}, "move"},
                                         {{300, 300}, std::nullopt}}) {
    EXPECT_EQ(big.c._at(c.p), c.want) << c.p.x() << "," << c.p.y();
  }
  // Top corners at x 100 and 110: their squares overlap and the first corner wins.
  Canvas narrow(1000, 800, {100, 100, 110, 200});
  EXPECT_EQ(narrow.c._at({105, 100}), "tl");
}

TEST(CropCanvasGeometry, ReshapesAroundTheCentreInsideThePhoto) {
  Canvas a(1000, 800, {100, 100, 1000, 700});
  a.c.set_aspect(0.75);
  expect_box(a.c.box, {250, 0, 850, 800}, "0.75");
  EXPECT_EQ(a.c.aspect, 0.75);

  Canvas b(1000, 800, {0, 0, 1000, 800});
  b.c.set_aspect(16.0 / 9.0);
  expect_box(b.c.box, {0, 118.75, 1000, 681.25}, "16:9");

  // Too wide even at the photo's height: as wide as the photo.
  Canvas c(1000, 300, {0, 0, 1000, 300});
  c.c.set_aspect(4.0);
  expect_box(c.c.box, {0, 25, 1000, 275}, "4:1");

  Canvas free(1000, 800, {-50, 10, 150, 900});
  free.c.set_aspect(std::nullopt);
  expect_box(free.c.box, {-50, 10, 150, 900}, "free");
  EXPECT_FALSE(free.c.aspect);

  // set_box takes what it is given.
  free.c.set_box({-10, -10, 2000, 20});
  expect_box(free.c.box, {-10, -10, 2000, 20}, "set_box");
}

TEST(CropCanvasGeometry, ClampSlidesTheBoxInWithoutShrinkingIt) {
  Canvas c(1000, 800, {0, 0, 1, 1});
  struct Case {
    Box in, want;
  };
  for (const auto& t : std::vector<Case>{{{-50, 10, 150, 210}, {0, 10, 200, 210}},
                                         {{900, 700, 1100, 900}, {800, 600, 1000, 800}},
                                         {{-100, 0, 1100, 300}, {0, 0, 1000, 300}},
                                         {{10, 20, 30, 40}, {10, 20, 30, 40}}}) {
    expect_box(c.c._clamped(t.in), t.want);
  }
  expect_box(c.c.box, {0, 0, 1, 1}, "untouched");
}

TEST(CropCanvasGeometry, MoveWorksFromThePress) {
  Canvas c(1000, 800, {100, 100, 300, 400});
  c.c._from = CropCanvas::From{{100, 100}, c.c.box};
  c.c._move_to({50, 120});
  expect_box(c.c.box, {50, 120, 250, 420}, "moved");
  c.c._move_to({-500, 120});
  expect_box(c.c.box, {0, 120, 200, 420}, "flush");
  c.c._move_to({50, 120});
  expect_box(c.c.box, {50, 120, 250, 420}, "back");
}

TEST(CropCanvasGeometry, ResizeStepsAboutTheOppositeCorner) {
  struct Step {
    QPoint at;
    Box want;  // the box after the step (unchanged when the step is dropped)
  };
  struct Case {
    std::string name;
    Box start;
    std::optional<double> aspect;
    double scale;
    std::string corner;
    std::vector<Step> steps;
  };
  const double third = 100 + 400 / 0.75;
  const std::vector<Case> cases{
      {"free br",
       {100, 100, 400, 300},
       std::nullopt,
       1.0,
       "br",
       {{{600, 500}, {100, 100, 600, 500}},
        {{2000, 2000}, {100, 100, 1000, 800}},
        {{124, 500}, {100, 100, 124, 500}},
        {{110, 500}, {100, 100, 124, 500}}}},
      {"0.75 br",
       {100, 100, 400, 500},
       0.75,
       1.0,
       "br",
       {{{500, 250}, {100, 100, 500, third}}, {{1200, 100}, {100, 100, 625, 800}}}},
      // At scale 0.5 the least side is 48 photo pixels (widget points are half the photo's).
      {"0.75 at half scale",
       {100, 100, 400, 500},
       0.75,
       0.5,
       "br",
       {{{70, 300}, {100, 100, 140, 100 + 40 / 0.75}},
        {{65, 300}, {100, 100, 140, 100 + 40 / 0.75}}}},
      {"free at half scale",
       {100, 100, 400, 300},
       std::nullopt,
       0.5,
       "br",
       {{{70, 150}, {100, 100, 400, 300}}}},
      {"free tl below the bottom",
       {100, 100, 400, 300},
       std::nullopt,
       1.0,
       "tl",
       {{{50, 350}, {50, 250, 400, 300}}}},
      {"free tl across the anchor",
       {200, 200, 500, 600},
       std::nullopt,
       1.0,
       "tl",
       {{{600, 300}, {500, 300, 600, 600}},
        {{620, 300}, {500, 300, 600, 600}},
        {{650, 300}, {600, 300, 650, 600}}}},
  };
  for (const auto& t : cases) {
    Canvas c(1000, 800, t.start, t.aspect, t.scale);
    for (size_t i = 0; i < t.steps.size(); ++i) {
      c.c._resize_to(t.corner, t.steps[i].at);
      expect_box(c.c.box, t.steps[i].want, t.name + " step " + std::to_string(i));
    }
  }
}

// ---- Input and painting ----------------------------------------------------------------------

class CanvasInput : public ::testing::Test {
 protected:
  QWidget top;
  CropCanvas* c = nullptr;

  void SetUp() override {
    auto* lay = new QVBoxLayout(&top);
    c = new CropCanvas(rgb(1000, 800), {200, 200, 500, 600}, 0.75, &top);
    lay->addWidget(c);
    top.resize(600, 600);
    top.show();
    top.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    top.setFocus();
    c->repaint();
    ASSERT_GT(c->_scale, 0.4);
  }
};

TEST_F(CanvasInput, OnlyTheLeftButtonGrabsAndAnyReleaseEnds) {
  const QPoint inside = centre(*c);
  // (Qt itself focuses a clicked widget whatever the button; the canvas adds nothing to that.)
  QTest::mousePress(c, Qt::RightButton, {}, inside);
  EXPECT_FALSE(c->_grab);
  EXPECT_FALSE(c->_from);
  QTest::mouseRelease(c, Qt::RightButton, {}, inside);

  // A left press outside the box takes the focus and starts nothing.
  QTest::mousePress(c, Qt::LeftButton, {}, {2, 2});
  EXPECT_TRUE(c->hasFocus());
  EXPECT_FALSE(c->_grab);
  const Box before = c->box;
  QTest::mouseMove(c, {40, 40});
  expect_box(c->box, before, "no drag");
  QTest::mouseRelease(c, Qt::LeftButton, {}, {40, 40});

  // A move drag, ended by releasing the right button.
  QTest::mousePress(c, Qt::LeftButton, {}, inside);
  ASSERT_EQ(c->_grab, "move");
  ASSERT_TRUE(c->_from);
  QTest::mouseMove(c, inside + QPoint(30, 0));
  EXPECT_GT(c->box[0], before[0]);
  EXPECT_NEAR(c->box[2] - c->box[0], before[2] - before[0], 1e-9);
  QTest::mouseRelease(c, Qt::RightButton, {}, inside + QPoint(30, 0));
  EXPECT_FALSE(c->_grab);
  EXPECT_FALSE(c->_from);
  const Box after = c->box;
  QTest::mouseMove(c, inside + QPoint(60, 0));
  expect_box(c->box, after, "the drag has ended");
  QTest::mouseRelease(c, Qt::LeftButton, {}, inside + QPoint(60, 0));
}

TEST_F(CanvasInput, CornerDragKeepsTheShapeAndHoverShowsWhatAPressGrabs) {
  const QPoint br = c->_to_screen(c->box[2], c->box[3]);
  for (const auto& corner : c->corners()) {
    QTest::mouseMove(c, c->_to_screen(corner.at.x(), corner.at.y()));
    EXPECT_EQ(c->cursor().shape(), Qt::SizeFDiagCursor) << corner.name;
  }
  QTest::mouseMove(c, centre(*c));
  EXPECT_EQ(c->cursor().shape(), Qt::SizeAllCursor);
  QTest::mouseMove(c, {2, 2});
  EXPECT_EQ(c->cursor().shape(), Qt::ArrowCursor);

  QTest::mouseMove(c, br);
  QTest::mousePress(c, Qt::LeftButton, {}, br);
  ASSERT_EQ(c->_grab, "br");
  QTest::mouseMove(c, br - QPoint(60, 0));
  EXPECT_NEAR(shape(c->box), 0.75, 1e-9);
  EXPECT_EQ(c->box[0], 200);
  EXPECT_EQ(c->box[1], 200);
  EXPECT_LT(c->box[2], 500);
  // The pointer shape stays during the drag.
  QTest::mouseMove(c, {2, 2});
  EXPECT_EQ(c->cursor().shape(), Qt::SizeFDiagCursor);
  QTest::mouseRelease(c, Qt::LeftButton, {}, {2, 2});
}

TEST_F(CanvasInput, ArrowsNudgeInPhotoPixelsAndOtherKeysGoOn) {
  c->setFocus();
  c->set_box({200, 200, 500, 600});
  QTest::keyClick(c, Qt::Key_Right);
  expect_box(c->box, {201, 200, 501, 600}, "right");
  QTest::keyClick(c, Qt::Key_Left, Qt::ShiftModifier);
  expect_box(c->box, {191, 200, 491, 600}, "shift+left");
  QTest::keyClick(c, Qt::Key_Down, Qt::ControlModifier);
  expect_box(c->box, {191, 201, 491, 601}, "ctrl+down");
  QTest::keyClick(c, Qt::Key_Up);
  expect_box(c->box, {191, 200, 491, 600}, "up");
  for (int i = 0; i < 30; ++i) QTest::keyClick(c, Qt::Key_Down, Qt::ShiftModifier);
  expect_box(c->box, {191, 400, 491, 800}, "flush at the bottom");

  // An arrow during a move drag nudges; the next pointer move puts the box where the drag says.
  const QPoint inside = centre(*c);
  QTest::mousePress(c, Qt::LeftButton, {}, inside);
  QTest::keyClick(c, Qt::Key_Left, Qt::ShiftModifier);
  expect_box(c->box, {181, 400, 481, 800}, "nudged while dragging");
  QTest::mouseMove(c, inside);
  expect_box(c->box, {191, 400, 491, 800}, "back under the pointer");
  QTest::mouseRelease(c, Qt::LeftButton, {}, inside);

  // Letters go on to the parent; the arrows never do.
  struct Seen : QObject {
    std::vector<int> keys;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(e)->key());
      return false;
    }
  } seen;
  top.installEventFilter(&seen);
  QTest::keyClick(c, Qt::Key_A);
  QTest::keyClick(c, Qt::Key_Left);
  top.removeEventFilter(&seen);
  EXPECT_EQ(seen.keys, std::vector<int>{Qt::Key_A});
}

namespace {

QColor at(const QImage& im, int x, int y) { return im.pixelColor(x, y); }

}  // namespace

TEST(CropCanvasPaint, ChecksUnderTransparencyShadeOutsideTheBoxAndRebuildOnResize) {
  // A transparent 100 x 50 photo in a 420 x 420 canvas: scale 4.2, the photo from y 105 to 315.
  cv::Mat clear(50, 100, CV_8UC4, cv::Scalar(255, 0, 0, 0));
  CropCanvas c(clear, {0, 0, 50, 50}, std::nullopt);
  c.resize(420, 420);
  c.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
  const QImage im = c.grab().toImage();
  ASSERT_TRUE(c._pix);
  EXPECT_EQ(c._pix->size(), QSize(420, 210));
  EXPECT_EQ(c._offset, QPointF(0, 105));
  // Squares of 12 from the photo's corner, white first, then grey 205 (inside the box, unshaded).
  EXPECT_EQ(at(im, 30, 105 + 30), QColor(255, 255, 255));
  EXPECT_EQ(at(im, 18, 105 + 30), QColor(205, 205, 205));
  EXPECT_EQ(at(im, 30, 105 + 18), QColor(205, 205, 205));
  // Right of the box: shaded black at alpha 120. Above the photo: no checkerboard.
  const QColor shaded = at(im, 306, 105 + 30);  // square (25, 2): grey
  EXPECT_NEAR(shaded.red(), 205 * (255 - 120) / 255.0, 2);
  EXPECT_NE(at(im, 30, 50), QColor(255, 255, 255));
  EXPECT_NE(at(im, 30, 50), QColor(205, 205, 205));
  EXPECT_EQ(at(im, 2, 105 + 30), QColor(255, 255, 255));  // the box's left edge is the photo's

  c.resize(500, 500);
  EXPECT_FALSE(c._pix);
  c.grab();
  EXPECT_EQ(c._pix->size(), QSize(500, 250));
  expect_box(c.box, {0, 0, 50, 50}, "kept");
}

TEST(CropCanvasPaint, ShadesEveryPixelOutsideTheBoxOnce) {
  // An opaque white photo: outside the box every pixel is shaded once, the row level with the
  // box's bottom edge too.
  CropCanvas c(rgb(100, 100, {255, 255, 255}), {25, 25, 75, 75}, std::nullopt);
  c.resize(420, 420);
  const QImage im = c.grab().toImage();
  const QRect r = c._rect();
  const int once = at(im, 20, 20).red();
  EXPECT_NEAR(once, 255 * 135 / 255.0, 1);
  for (int y : {r.top() - 1, r.top() + 10, r.bottom() - 1, r.bottom(), r.bottom() + 1, 400}) {
    EXPECT_EQ(at(im, 20, y).red(), once) << "left of the box, row " << y;
  }
  for (int x : {20, 400}) EXPECT_EQ(at(im, x, r.bottom() + 1).red(), once) << x;
  // The photo's last column and last row are shaded too.
  for (int y : {r.top() + 10, r.bottom() - 10, 419}) EXPECT_EQ(at(im, 419, y).red(), once) << y;
  for (int x : {20, 200, 418}) EXPECT_EQ(at(im, x, 419).red(), once) << x;
  EXPECT_EQ(at(im, r.left() + 20, r.top() + 20), QColor(255, 255, 255));
}

TEST(CropCanvasPaint, NoShadeWhereTheBoxEdgeIsThePhotoEdge) {
  // The box's right edge on the widget is x 420, one past the photo's last column, 419: that
  // column stays clear (only the frame's half-pixel of white falls on it, white on a white square).
  cv::Mat clear(50, 100, CV_8UC4, cv::Scalar(255, 0, 0, 0));
  CropCanvas c(clear, {50, 0, 100, 40}, std::nullopt);
  c.resize(420, 420);
  const QImage im = c.grab().toImage();
  EXPECT_EQ(c._rect().right(), 420);
  EXPECT_EQ(at(im, 419, 105 + 30), QColor(255, 255, 255));  // square (34, 2): white
  EXPECT_EQ(at(im, 418, 105 + 30), QColor(255, 255, 255));
  EXPECT_LT(at(im, 419, 105 + 200).red(), 200);  // below the box: shaded
}

TEST(CropCanvasPaint, ShowsAnOpaquePhotoAsItIsAndNeverLessThanAPixel) {
  CropCanvas c(rgb(100, 100, {10, 200, 30}), {0, 0, 100, 100}, std::nullopt);
  c.resize(420, 420);
  const QImage im = c.grab().toImage();
  EXPECT_EQ(at(im, 60, 60), QColor(10, 200, 30));
  EXPECT_EQ(at(im, 18, 30), QColor(10, 200, 30));

  CropCanvas thin(rgb(2000, 1), {0, 0, 2000, 1}, std::nullopt);
  thin.resize(420, 420);
  thin.grab();
  EXPECT_EQ(thin._pix->size(), QSize(420, 1));
}

// ---- The window ------------------------------------------------------------------------------

TEST(CropDialogWindow, BuildsThePickerFromThePrintSize) {
  struct Case {
    std::optional<std::pair<double, double>> mm;
    QString label;
    int w, h;
  };
  for (const auto& t : std::vector<Case>{{std::nullopt, "Print size", 35, 45},
                                         {std::pair{35.0, 45.0}, "Print size  35 × 45", 35, 45},
                                         {std::pair{50.8, 50.8}, "Print size  50.8 × 50.8", 51, 51},
                                         {std::pair{0.4, 45.0}, "Print size  0.4 × 45", 35, 45},
                                         {std::pair{2.5, 3.5}, "Print size  2.5 × 3.5", 2, 4}}) {
    CropDialog d(rgb(1000, 800), {0, 0, 100, 100},
                 t.mm ? std::optional(t.mm->first / t.mm->second) : std::nullopt, nullptr,
                 std::nullopt, t.mm);
    EXPECT_EQ(d.shapes->button(0)->text(), t.label);
    EXPECT_EQ(d.custom_w->value(), t.w) << t.label.toStdString();
    EXPECT_EQ(d.custom_h->value(), t.h) << t.label.toStdString();
    EXPECT_EQ(d.shapes->checkedId(), 0);
  }

  CropDialog d(rgb(1000, 800), {0, 0, 100, 100}, 35.0 / 45, nullptr, std::nullopt,
               std::pair{35.0, 45.0});
  EXPECT_EQ(d.windowTitle(), "Crop by hand");
  // A plain top-level window (Qt adds the title bar's usual buttons), not a dialog frame.
  EXPECT_EQ(d.windowType(), Qt::Window);
  EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(d.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(d.shapes->exclusive());
  ASSERT_EQ(d.shapes->buttons().size(), 9);
  auto* grid = qobject_cast<QGridLayout*>(d.shapes->button(0)->parentWidget()->layout());
  ASSERT_TRUE(grid);
  const std::vector<std::tuple<QString, int, int, int>> where{
      {"1:1", 1, 0, 1},  {"3:4", 1, 1, 1},    {"4:6", 1, 2, 1},
      {"4:5", 2, 0, 1},  {"5:7", 2, 1, 1},    {"16:9", 2, 2, 1},
      {"Free", 3, 0, 1}, {"Custom", 3, 1, 1}, {"Print size  35 × 45", 0, 0, 3}};
  for (const auto& [text, row, col, span] : where) {
    int r = -1, c = -1, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(button_of(d, text)), &r, &c, &rs, &cs);
    EXPECT_EQ(std::tuple(r, c, cs), std::tuple(row, col, span)) << text.toStdString();
  }
  int r = -1, c = -1, rs = 0, cs = 0;
  for (int i = 0; i < grid->count(); ++i) {
    if (grid->itemAt(i)->layout()) grid->getItemPosition(i, &r, &c, &rs, &cs);
  }
  EXPECT_EQ(std::tuple(r, c, cs), std::tuple(4, 0, 3));  // the Custom row
  EXPECT_EQ(d.size_note->text(), "Same shape as the printed photo.");
  EXPECT_FALSE(d.follow->isChecked());
  EXPECT_EQ(d.follow->text(), "Keep this crop for the\nnext photo too");
  EXPECT_TRUE(d.use_btn->isDefault());
  EXPECT_EQ(d.focusWidget(), d.canvas);
}

TEST(CropDialogWindow, ShapesHoldTheBoxAndTurnSwapsThem) {
  Window w;
  CropDialog& d = w.d;
  w.click("3:4");
  EXPECT_NEAR(shape(d.canvas->box), 0.75, 1e-9);
  QTest::mouseClick(d.turn, Qt::LeftButton);
  EXPECT_NEAR(shape(d.canvas->box), 4.0 / 3, 1e-9);
  QTest::mouseClick(d.turn, Qt::LeftButton);
  EXPECT_NEAR(shape(d.canvas->box), 0.75, 1e-9);
  // The canvas keeps the keyboard focus through the clicks.
  EXPECT_TRUE(d.canvas->hasFocus());

  QTest::mouseClick(d.turn, Qt::LeftButton);  // lying
  w.click("1:1");
  EXPECT_NEAR(shape(d.canvas->box), 1.0, 1e-9);

  // Clicking the checked button again applies its shape again.
  d.canvas->set_box({100, 100, 500, 200});
  w.click("1:1");
  EXPECT_NEAR(shape(d.canvas->box), 1.0, 1e-9);

  // Turn under "Print size" changes nothing on the canvas, but holds for the next ratio.
  Window fresh;
  fresh.click("Print size  35 × 45");
  const Box before = fresh.d.canvas->box;
  QTest::mouseClick(fresh.d.turn, Qt::LeftButton);
  expect_box(fresh.d.canvas->box, before, "turn under print");
  fresh.click("16:9");
  EXPECT_NEAR(shape(fresh.d.canvas->box), 16.0 / 9, 1e-9);
  EXPECT_TRUE(fresh.d.canvas->hasFocus());
}

TEST(CropDialogWindow, AWidePrintSizeDoesNotTurnTheRatios) {
  Window w(std::pair{45.0, 35.0});
  w.click("3:4");
  EXPECT_NEAR(shape(w.d.canvas->box), 0.75, 1e-9);
  w.click("Print size  45 × 35");
  EXPECT_NEAR(shape(w.d.canvas->box), 45.0 / 35, 1e-9);
}

TEST(CropDialogWindow, CustomNumbersMakeCustomTheShape) {
  Window w;
  CropDialog& d = w.d;
  w.click("4:5");
  d.custom_w->setValue(50);
  EXPECT_EQ(d.shapes->checkedId(), 8);
  EXPECT_NEAR(shape(d.canvas->box), 50.0 / 45, 1e-9);

  d.custom_w->setValue(35);
  int reshapes = 0;
  QObject::connect(d.custom_h, &QSpinBox::valueChanged, [&](int) { ++reshapes; });
  QTest::mouseClick(d.turn, Qt::LeftButton);
  EXPECT_EQ(d.custom_w->value(), 45);
  EXPECT_EQ(d.custom_h->value(), 35);
  EXPECT_EQ(reshapes, 1);
  EXPECT_NEAR(shape(d.canvas->box), 45.0 / 35, 1e-9);
  EXPECT_TRUE(d._portrait);

  d.custom_w->setValue(40);
  d.custom_h->setValue(40);
  reshapes = 0;
  const Box before = d.canvas->box;
  QTest::mouseClick(d.turn, Qt::LeftButton);
  EXPECT_EQ(reshapes, 0);
  expect_box(d.canvas->box, before, "equal numbers");
}

TEST(CropDialogWindow, SizeNoteTellsThePrintedSize) {
  struct Case {
    std::optional<std::pair<double, double>> mm;
    QString shape;
    int turns;
    QString note;
  };
  const QString same = "Same shape as the printed photo.";
  auto becomes = [](QString w, QString h) {
    return "The printed photo becomes " + w + " × " + h + " mm to match.";
  };
  const std::pair<double, double> p35{35, 45};
  for (const auto& t : std::vector<Case>{
           {p35, "3:4", 0, becomes("35", "46.7")},
           {p35, "3:4", 1, becomes("35", "26.2")},
           {p35, "16:9", 0, becomes("35", "62.2")},
           {p35, "16:9", 1, becomes("35", "19.7")},
           {p35, "4:5", 0, becomes("35", "43.8")},
           {p35, "5:7", 0, becomes("35", "49")},
           {std::pair{33.0, 45.0}, "4:5", 0, becomes("33", "41.2")},
           {std::pair{50.8, 50.8}, "Free", 0,
            "Free shape: the printed photo stays 50.8 mm wide and its height follows the box."},
           {p35, "Custom", 0, becomes("35", "45")},
           {std::nullopt, "3:4", 0, same},
           {std::nullopt, "Free", 0, same},
       }) {
    Window w(t.mm);
    for (auto* b : w.d.shapes->buttons()) {
      if (b->text() == t.shape) QTest::mouseClick(b, Qt::LeftButton);
    }
    for (int i = 0; i < t.turns; ++i) QTest::mouseClick(w.d.turn, Qt::LeftButton);
    EXPECT_EQ(w.note(), t.note) << t.shape.toStdString() << " " << t.turns;
    w.click(w.d.shapes->button(0)->text());
    EXPECT_EQ(w.note(), same);
  }
}

TEST(CropDialogResult, UseThisCropHandsBackFractions) {
  // A box (100, 200, 700, 1000) on a 1000 x 2000 photo, accepted under "Print size".
  Window w(std::pair{35.0, 45.0}, rgb(1000, 2000), {100, 200, 700, 1000});
  w.click("✓  Use this crop");
  EXPECT_EQ(w.got.count, 1);
  ASSERT_TRUE(w.got.crop);
  expect_box(*w.got.crop, {0.1, 0.1, 0.7, 0.5});
  EXPECT_FALSE(w.got.keep);
  EXPECT_FALSE(w.d.chosen_aspect);
  ASSERT_TRUE(w.d.result_box);
  expect_box(*w.d.result_box, {100, 200, 700, 1000});
  EXPECT_EQ(w.d.result(), QDialog::Accepted);
  EXPECT_FALSE(w.d.isVisible());

  struct Case {
    QString shape;
    double aspect;
  };
  for (const auto& t : std::vector<Case>{{"3:4", 0.75}, {"Custom", 35.0 / 45}, {"Free", 0.0}}) {
    Window x;
    x.click(t.shape);
    x.d.follow->setChecked(true);
    const double free_shape = shape(x.d.canvas->box);
    x.click("✓  Use this crop");
    ASSERT_TRUE(x.d.chosen_aspect) << t.shape.toStdString();
    EXPECT_NEAR(*x.d.chosen_aspect, t.aspect ? t.aspect : free_shape, 1e-9);
    EXPECT_TRUE(x.got.keep);
    ASSERT_TRUE(x.got.crop);
    const Box& f = *x.got.crop;
    EXPECT_NEAR((f[2] - f[0]) * 1000 / ((f[3] - f[1]) * 800), *x.d.chosen_aspect, 1e-9);
  }
}

TEST(CropDialogResult, BackToAutomaticAndCancel) {
  Window w;
  w.d.canvas->set_box({10, 10, 110, 110});
  w.d.follow->setChecked(true);
  w.click("↺  Back to automatic");
  EXPECT_EQ(w.got.count, 1);
  EXPECT_FALSE(w.got.crop);
  EXPECT_FALSE(w.got.keep);
  EXPECT_FALSE(w.d.result_box);
  expect_box(w.d.canvas->box, {300, 100, 650, 550}, "auto box back");
  EXPECT_EQ(w.d.result(), QDialog::Accepted);

  Window c;
  QTest::keyClick(c.d.canvas, Qt::Key_Right, Qt::ShiftModifier);
  c.click("Cancel");
  EXPECT_EQ(c.got.count, 0);
  EXPECT_FALSE(c.d.chosen_aspect);
  EXPECT_FALSE(c.d.result_box);
  EXPECT_EQ(c.d.result(), QDialog::Rejected);
}

TEST(CropDialogResult, EnterUsesTheCropAndEscCancels) {
  Window w;
  w.d.canvas->setFocus();
  QTest::keyClick(w.d.canvas, Qt::Key_Return);
  EXPECT_EQ(w.got.count, 1);
  EXPECT_TRUE(w.got.crop);
  EXPECT_EQ(w.d.result(), QDialog::Accepted);

  Window e;
  QTest::keyClick(e.d.canvas, Qt::Key_Escape);
  EXPECT_EQ(e.got.count, 0);
  EXPECT_EQ(e.d.result(), QDialog::Rejected);
  EXPECT_FALSE(e.d.isVisible());
}

TEST(CropDialogWindow, ShowsACutOutOnTheSheetColourOrTransparent) {
  cv::Mat cut(80, 100, CV_8UC4, cv::Scalar(200, 10, 10, 0));
  cut(cv::Rect(0, 0, 50, 80)).setTo(cv::Scalar(200, 10, 10, 255));
  CropDialog on(cut, {0, 0, 100, 80}, 1.25, nullptr, std::array{0, 0, 255});
  ASSERT_EQ(core::image::mode(on.canvas->_photo), "RGB");
  EXPECT_EQ(on.canvas->_photo.at<cv::Vec3b>(40, 80), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(on.canvas->_photo.at<cv::Vec3b>(40, 10), cv::Vec3b(200, 10, 10));

  CropDialog clear(cut, {0, 0, 100, 80}, 1.25);
  EXPECT_EQ(core::image::mode(clear.canvas->_photo), "RGBA");

  const cv::Mat photo = rgb(100, 80);
  CropDialog plain(photo, {0, 0, 100, 80}, 1.25, nullptr, std::array{0, 0, 255});
  EXPECT_EQ(core::image::mode(plain.canvas->_photo), "RGB");
  EXPECT_EQ(plain.canvas->_photo.at<cv::Vec3b>(5, 5), cv::Vec3b(90, 120, 150));

  const cv::Mat grey(80, 100, CV_8UC1, cv::Scalar(77));
  CropDialog grey_one(grey, {0, 0, 100, 80}, 1.25);
  ASSERT_EQ(core::image::mode(grey_one.canvas->_photo), "RGB");
  EXPECT_EQ(grey_one.canvas->_photo.at<cv::Vec3b>(5, 5), cv::Vec3b(77, 77, 77));
}

// ---- A real cut-out, driven with the mouse ---------------------------------------------------

namespace {

// The real portrait cut out by the set-up's model.
const cv::Mat& real_cutout() {
  static const cv::Mat cut = [] {
    core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
    const cv::Mat photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
    cv::Mat out = core::background::remove_bg(photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    return out;
  }();
  return cut;
}

}  // namespace

TEST(CropDialogRealCutout, DragACornerChooseThreeByFourAndUseIt) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  ui::theme::apply(qApp, "Light");
  const cv::Mat& cut = real_cutout();
  ASSERT_EQ(core::image::mode(cut), "RGBA");
  const double w = cut.cols, h = cut.rows;

  // The automatic crop of a 35 x 45 mm photo around the head.
  const Box start{130, 20, 130 + 280, 20 + 360};
  CropDialog d(cut, start, 35.0 / 45, nullptr, std::nullopt, std::pair{35.0, 45.0});
  Chosen got;
  got.watch(d);
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  EXPECT_EQ(d.size(), QSize(1366, 768));
  d.canvas->repaint();
  CropCanvas* c = d.canvas;

  // The transparent top-left corner of the photo shows the checkerboard, shaded outside the box.
  const QImage shown = c->grab().toImage();
  const QPoint corner = c->_to_screen(0, 0) + QPoint(3, 3);
  const QColor board = shown.pixelColor(corner);
  EXPECT_NEAR(board.red(), 255 * 135 / 255.0, 6);
  EXPECT_EQ(board.red(), board.blue());

  // Drag the bottom-right corner in and up-left: the box shrinks about the top-left, 35:45.
  const QPoint br = c->_to_screen(start[2], start[3]);
  QTest::mouseMove(c, br);
  QTest::mousePress(c, Qt::LeftButton, {}, br);
  for (int i = 1; i <= 5; ++i) QTest::mouseMove(c, br - QPoint(12 * i, 9 * i));
  QTest::mouseRelease(c, Qt::LeftButton, {}, br - QPoint(60, 45));
  EXPECT_EQ(c->box[0], start[0]);
  EXPECT_EQ(c->box[1], start[1]);
  EXPECT_LT(c->box[2], start[2] - 30);
  EXPECT_NEAR(shape(c->box), 35.0 / 45, 1e-9);

  // Then move it right a little and choose 3:4.
  const QPoint mid = centre(*c);
  QTest::mousePress(c, Qt::LeftButton, {}, mid);
  QTest::mouseMove(c, mid + QPoint(20, 10));
  QTest::mouseRelease(c, Qt::LeftButton, {}, mid + QPoint(20, 10));
  QTest::mouseClick(button_of(d, "3:4"), Qt::LeftButton);
  EXPECT_NEAR(shape(c->box), 0.75, 1e-9);
  EXPECT_EQ(d.size_note->text(), "The printed photo becomes 35 × 46.7 mm to match.");
  // The note's new second line is laid out by the event loop.
  QApplication::processEvents();
  ASSERT_GE(d.size_note->height(), d.size_note->heightForWidth(d.size_note->width()));
  c->repaint();
  ASSERT_FALSE(testsupport::save_screen(&d, "crop_dialog_cutout_3x4").empty());

  const Box box = c->box;
  QTest::mouseClick(d.use_btn, Qt::LeftButton);
  ASSERT_EQ(got.count, 1);
  ASSERT_TRUE(got.crop);
  expect_box(*got.crop, {box[0] / w, box[1] / h, box[2] / w, box[3] / h});
  for (double f : *got.crop) {
    EXPECT_GE(f, 0.0);
    EXPECT_LE(f, 1.0);
  }
  ASSERT_TRUE(d.chosen_aspect);
  EXPECT_NEAR(*d.chosen_aspect, 0.75, 1e-9);
  EXPECT_FALSE(got.keep);

  // Cancel on a fresh window after a drag hands back nothing.
  CropDialog again(cut, start, 35.0 / 45, nullptr, std::array{255, 255, 255},
                   std::pair{35.0, 45.0});
  Chosen none;
  none.watch(again);
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  again.canvas->repaint();
  const QPoint inside = centre(*again.canvas);
  QTest::mousePress(again.canvas, Qt::LeftButton, {}, inside);
  QTest::mouseMove(again.canvas, inside + QPoint(-40, 0));
  QTest::mouseRelease(again.canvas, Qt::LeftButton, {}, inside + QPoint(-40, 0));
  EXPECT_LT(again.canvas->box[0], start[0]);
  QTest::mouseClick(again.cancel_btn, Qt::LeftButton);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(again.result(), QDialog::Rejected);
  ui::theme::apply(qApp, "Light");
  ui::theme::detail::set_system_scheme_source({});
}
