// The curve canvas driven as the operator drives it: point rules, plot geometry, clicks, drags
// (plain, fine and off the plot), keys, double-clicks, typed numbers, the histogram of a real
// photo, and saved curves shared by two canvases through the real settings file.

#include "ui/curve_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "core/codecs.h"
#include "core/image.h"
#include "support/modal.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/store.h"
#include "ui/theme.h"

using ui::curve_edit::CurveCanvas;
using Curve = core::curves::Curve;
using Points = std::vector<core::curves::Point>;

namespace {

void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
           Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
           Qt::MouseButton b = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonPress, pos, b, b, mods);
}
void move(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
          Qt::MouseButtons held = Qt::LeftButton) {
  mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held, mods);
}
void release(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, k, mods);
  QApplication::sendEvent(w, &e);
}

Curve curve(std::initializer_list<std::pair<int, int>> pts) { return Curve(pts); }

// A shown canvas whose plot square is 255 pixels wide: one pixel per level, left 10, top 10.
struct Canvas {
  CurveCanvas c;
  QSignalSpy spy{&c, &CurveCanvas::changed};
  Canvas() {
    c.resize(275, 275 + c._entry_height());
    c.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&c));
  }
  QPoint px(int x, int y) const { return c._to_px(x, y); }
};

}  // namespace

TEST(CurveCanvas, StartsOnTheIdentityWithNothingSelected) {
  CurveCanvas c;
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(c.text(), "0,0;255,255");
  EXPECT_FALSE(c._chosen);
  EXPECT_FALSE(c._in_box->isEnabled());
  EXPECT_FALSE(c._out_box->isEnabled());
  EXPECT_EQ(c._in_box->value(), 0);
  EXPECT_TRUE(c.property("wide").toBool());
}

TEST(CurveCanvas, SetPointsReadsTextAndPairsWithoutEcho) {
  const std::pair<QString, Curve> texts[] = {
      {"0,0;64,84;255,255", curve({{0, 0}, {64, 84}, {255, 255}})},
      {"", core::curves::FLAT},
      {"nonsense;;a,b", core::curves::FLAT},
      {"64,84", core::curves::FLAT},
  };
  for (const auto& [text, want] : texts) {
    CurveCanvas c;
    QSignalSpy spy(&c, &CurveCanvas::changed);
    c.set_points(text);
    EXPECT_EQ(c.points(), want) << text.toStdString();
    EXPECT_EQ(spy.count(), 0);
  }
  CurveCanvas c;
  QSignalSpy spy(&c, &CurveCanvas::changed);
  c.set_points(Points{{10, 20}, {300, -5}});
  EXPECT_EQ(c.points(), curve({{0, 0}, {10, 20}, {255, 255}}));
  // The same curve again keeps the selection.
  c._chosen = 1;
  c.set_points(QString("0,0;10,20;255,255"));
  EXPECT_EQ(c._chosen, 1);
  // A different one clears it.
  c.set_points(QString("0,0;10,30;255,255"));
  EXPECT_FALSE(c._chosen);
  EXPECT_EQ(spy.count(), 0);
}

TEST(CurveCanvas, MovePointClampsTruncatesAndKeepsTheGap) {
  CurveCanvas c;
  QSignalSpy spy(&c, &CurveCanvas::changed);
  c.set_points(QString("0,0;100,50;255,255"));
  const std::pair<double, std::pair<int, int>> steps[] = {
      {300, {100, 255}}, {-7.5, {100, 0}}, {99.9, {100, 99}}};
  for (const auto& [y, want] : steps) {
    c.move_point(1, y);
    EXPECT_EQ(c.points()[1], want) << y;
  }
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(c._chosen, 1);
  c.move_point(1, 99);
  c.move_point(0, 40);
  c.move_point(2, 40);
  c.move_point(-1, 40);
  c.move_point(7, 40);
  c.move_point(1, std::nan(""));
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(c.text(), "0,0;100,99;255,255");

  // A curve taken from elsewhere may sit closer than the gap: the next move pulls it out.
  c.set_points(QString("0,0;10,20;12,30;255,255"));
  c.move_point(1, 25);
  EXPECT_EQ(c.points()[1], std::make_pair(8, 25));
  c.set_points(QString("0,0;10,20;12,30;255,255"));
  c.move_point(2, 40);
  EXPECT_EQ(c.points()[2], std::make_pair(14, 40));

  // No room between 0 and 6: nothing moves, nothing is said.
  c.set_points(QString("0,0;3,10;6,20;255,255"));
  spy.clear();
  c.move_point(1, 100);
  EXPECT_EQ(c.text(), "0,0;3,10;6,20;255,255");
  EXPECT_EQ(spy.count(), 0);
}

TEST(CurveCanvas, PointAtFindsOrAddsThePointOfALevel) {
  CurveCanvas c;
  QSignalSpy spy(&c, &CurveCanvas::changed);
  for (double level : {-5.0, 0.0, 3.0, 3.9, 252.0, 255.0, 300.0, std::nan("")})
    EXPECT_FALSE(c.point_at(level)) << level;
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(spy.count(), 0);

  EXPECT_EQ(c.point_at(128), 1);
  EXPECT_EQ(c.points(), curve({{0, 0}, {128, 128}, {255, 255}}));
  EXPECT_EQ(c._chosen, 1);
  EXPECT_EQ(spy.count(), 1);
  c._chosen.reset();
  EXPECT_EQ(c.point_at(140), 1);  // 12 levels away: the same point
  EXPECT_EQ(c._chosen, 1);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(c.point_at(144.9), 1);  // 16 levels still counts
  EXPECT_EQ(c.point_at(145), 2);    // 17 levels away: a new point
  EXPECT_EQ(c.points()[2], std::make_pair(145, 145));
  EXPECT_EQ(spy.count(), 2);

  for (const auto& [level, idx] : std::vector<std::pair<double, int>>{{4, 1}, {251, 1}}) {
    CurveCanvas d;
    EXPECT_EQ(d.point_at(level), idx);
    EXPECT_EQ(d.points()[1], std::make_pair(static_cast<int>(level), static_cast<int>(level)));
  }

  // A tie goes to the darker point; a fraction is truncated.
  c.set_points(QString("0,0;100,90;120,140;255,255"));
  EXPECT_EQ(c.point_at(110), 1);
  EXPECT_EQ(c.point_at(100.9), 1);

  // A point added to a bent curve starts on the curve as the table had it.
  c.set_points(QString("0,0;64,120;255,255"));
  const auto before = core::curves::lut(std::span<const core::curves::Level>(c.points()));
  ASSERT_EQ(c.point_at(200), 2);
  EXPECT_EQ(c.points()[2], std::make_pair(200, static_cast<int>(before[200])));
}

TEST(CurveCanvas, EndsAreNeverDeleted) {
  CurveCanvas c;
  QSignalSpy spy(&c, &CurveCanvas::changed);
  c._delete(0);
  c._delete(1);
  EXPECT_EQ(spy.count(), 0);
  c.point_at(128);
  c._delete(2);
  EXPECT_EQ(c.points().size(), 3u);
  c._delete(1);
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(spy.count(), 2);
}

TEST(CurvePlot, SquareAndConversionsFollowTheSize) {
  CurveCanvas c;
  const int row = c._entry_height();
  c.resize(300, 230 + row);
  EXPECT_EQ(c._plot(), QRect(45, 10, 210, 210));

  c.resize(200, 174 + row);
  ASSERT_EQ(c._plot(), QRect(23, 10, 154, 154));
  EXPECT_EQ(c._to_px(0, 0), QPoint(23, 163));
  EXPECT_EQ(c._to_px(255, 255), QPoint(177, 9));
  EXPECT_EQ(c._to_px(128, 200), QPoint(100, 42));
  EXPECT_EQ(c._at_curve(QPoint(100, 42)), std::make_pair(128, 200));  // 127.5 goes to 128
  EXPECT_EQ(c._at_curve(QPoint(0, -50)), std::make_pair(0, 255));
  EXPECT_EQ(c._at_curve(QPoint(500, 500)), std::make_pair(255, 0));

  c.resize(190, 190 + row);
  ASSERT_EQ(c._plot(), QRect(10, 10, 170, 170));
  EXPECT_EQ(c._at_curve(QPoint(11, 100)).first, 2);   // 1.5
  EXPECT_EQ(c._at_curve(QPoint(13, 100)).first, 4);   // 4.5
  EXPECT_EQ(c._at_curve(QPoint(17, 100)).first, 10);  // 10.5

  // Never below 40 pixels; a narrow widget puts the square's left below zero (floor halves).
  c.resize(31, 300);
  EXPECT_EQ(c._plot().width(), 40);
  EXPECT_EQ(c._plot().left(), -5);
}

TEST(CurvePointer, ClickAddsTakesOrDoesNothing) {
  Canvas f;
  auto& c = f.c;
  press(&c, f.px(128, 200));
  EXPECT_EQ(c.points(), curve({{0, 0}, {128, 200}, {255, 255}}));
  EXPECT_EQ(c._held, 1);
  EXPECT_EQ(c._chosen, 1);
  EXPECT_TRUE(c._in_box->isEnabled());
  EXPECT_EQ(c._in_box->value(), 128);
  EXPECT_EQ(c._out_box->value(), 200);
  EXPECT_EQ(f.spy.count(), 1);
  release(&c, f.px(128, 200));
  EXPECT_FALSE(c._held);
  EXPECT_EQ(f.spy.count(), 1);

  // Two levels from an inner point, away from its handle: that point jumps to the pointer.
  c.set_points(QString("0,0;100,120;255,255"));
  f.spy.clear();
  press(&c, f.px(102, 180));
  EXPECT_EQ(c.points(), curve({{0, 0}, {102, 180}, {255, 255}}));
  EXPECT_EQ(f.spy.count(), 1);
  release(&c, f.px(102, 180));

  // Two levels from an end, away from its corner: nothing at all.
  c.set_points(QString("0,0;255,255"));
  f.spy.clear();
  press(&c, f.px(2, 150));
  EXPECT_FALSE(c._held);
  EXPECT_FALSE(c._chosen);
  EXPECT_EQ(f.spy.count(), 0);
  release(&c, f.px(2, 150));
}

TEST(CurvePointer, NearestUsesTheGrabDistance) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;255,255"));
  const QPoint at = f.px(100, 120);
  EXPECT_FALSE(c._nearest(at + QPoint(14, 0)));
  EXPECT_EQ(c._nearest(at + QPoint(13, 0)), 1);
  EXPECT_EQ(c._nearest(at + QPoint(8, 8)), 1);
  // Equally far from two points: the lower input wins.
  c.set_points(QString("0,0;100,120;110,120;255,255"));
  EXPECT_EQ(c._nearest(f.px(105, 120)), 1);
}

TEST(CurvePointer, PlainAndFineDrags) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;255,255"));
  // Without Shift a press 10 pixels aside jumps the point there; with Shift it stays.
  press(&c, f.px(110, 120));
  EXPECT_EQ(c.points()[1], std::make_pair(110, 120));
  EXPECT_EQ(f.spy.count(), 1);
  move(&c, f.px(130, 140));
  move(&c, f.px(130, 140));
  EXPECT_EQ(c.points()[1], std::make_pair(130, 140));
  EXPECT_EQ(f.spy.count(), 2);  // one per move that changed the point
  EXPECT_EQ(c._in_box->value(), 130);
  release(&c, f.px(130, 140));
  EXPECT_EQ(f.spy.count(), 2);

  c.set_points(QString("0,0;100,120;255,255"));
  f.spy.clear();
  press(&c, f.px(101, 121), Qt::ShiftModifier);
  EXPECT_EQ(c.points()[1], std::make_pair(100, 120));
  EXPECT_EQ(f.spy.count(), 0);
  const std::pair<int, std::pair<int, int>> steps[] = {
      {109, {102, 120}}, {111, {102, 120}}, {113, {103, 120}}};
  for (const auto& [x, want] : steps) {
    move(&c, f.px(x, 121), Qt::ShiftModifier);
    EXPECT_EQ(c.points()[1], want) << x;
  }
  EXPECT_EQ(f.spy.count(), 2);
  // Letting Shift go: the point jumps to the pointer.
  move(&c, f.px(113, 121));
  EXPECT_EQ(c.points()[1], std::make_pair(113, 121));
  // Shift again: the press levels plus a quarter of the whole travel since the press.
  move(&c, f.px(141, 161), Qt::ShiftModifier);
  EXPECT_EQ(c.points()[1], std::make_pair(110, 130));
  release(&c, f.px(141, 161));
}

TEST(CurvePointer, DraggingOffThePlotDeletesAtOnce) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;255,255"));
  const QRect plot = c._plot();
  press(&c, f.px(100, 120));
  move(&c, QPoint(plot.right() + 10, plot.center().y()));
  EXPECT_EQ(c.points().size(), 3u);
  move(&c, QPoint(plot.right() + 11, plot.center().y()));
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_FALSE(c._held);
  EXPECT_FALSE(c._chosen);
  EXPECT_EQ(f.spy.count(), 2);
  move(&c, f.px(100, 120));  // back over the plot: the point stays gone
  EXPECT_EQ(c.points(), core::curves::FLAT);
  release(&c, f.px(100, 120));

  // A press far below the square adds a point at output 0; the first move deletes it again.
  f.spy.clear();
  const QPoint below(f.px(128, 0).x(), plot.bottom() + 12);
  press(&c, below);
  EXPECT_EQ(c.points()[1], std::make_pair(128, 0));
  move(&c, below + QPoint(1, 0));
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(f.spy.count(), 2);
  release(&c, below);

  // The ends never move, however far they are dragged.
  f.spy.clear();
  for (auto end : {f.px(0, 0), f.px(255, 255)}) {
    press(&c, end);
    move(&c, end + QPoint(40, -40));
    move(&c, QPoint(plot.right() + 60, plot.top() - 60));
    release(&c, end);
  }
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(f.spy.count(), 0);
}

TEST(CurvePointer, RightClickAndDoubleClick) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;255,255"));
  press(&c, f.px(0, 0), Qt::NoModifier, Qt::RightButton);
  press(&c, f.px(50, 200), Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(c.points().size(), 3u);
  press(&c, f.px(100, 120), Qt::NoModifier, Qt::RightButton);
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(f.spy.count(), 1);

  // A double-click on empty space: the first click adds, the double-click resets.
  f.spy.clear();
  const QPoint at = f.px(128, 200);
  press(&c, at);
  release(&c, at);
  mouse(&c, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  release(&c, at);
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_FALSE(c._chosen);
  EXPECT_EQ(f.spy.count(), 2);
  // On the identity curve with nothing added, nothing is said; the right button resets too.
  f.spy.clear();
  mouse(&c, QEvent::MouseButtonDblClick, f.px(2, 150), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(f.spy.count(), 0);
  c.set_points(QString("0,0;64,90;192,200;255,255"));
  mouse(&c, QEvent::MouseButtonDblClick, f.px(30, 220), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_EQ(f.spy.count(), 1);
}

TEST(CurveKeys, ArrowsNudgeDeleteRemoves) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;255,255"));
  press(&c, f.px(100, 120));
  release(&c, f.px(100, 120));
  key(&c, Qt::Key_Right);
  EXPECT_EQ(c.points()[1], std::make_pair(101, 120));
  key(&c, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(c.points()[1], std::make_pair(101, 130));
  key(&c, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(c.points()[1], std::make_pair(102, 130));
  key(&c, Qt::Key_Left, Qt::ShiftModifier);
  key(&c, Qt::Key_Down);
  EXPECT_EQ(c.points()[1], std::make_pair(92, 129));
  EXPECT_EQ(f.spy.count(), 5);

  f.spy.clear();
  c.set_points(QString("0,0;4,250;255,255"));
  c.point_at(4);
  key(&c, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(c.points()[1], std::make_pair(4, 255));
  key(&c, Qt::Key_Left);  // already 4 above black
  c.move_point(1, 0);
  key(&c, Qt::Key_Down);  // already at 0
  EXPECT_EQ(c.points()[1], std::make_pair(4, 0));
  EXPECT_EQ(f.spy.count(), 2);

  key(&c, Qt::Key_Delete);
  EXPECT_EQ(c.points(), core::curves::FLAT);
  EXPECT_FALSE(c._chosen);
  key(&c, Qt::Key_Backspace);  // nothing selected or hovered: the base handling
  EXPECT_EQ(f.spy.count(), 3);

  // With an end pressed the keys do nothing to the curve, even over a movable point.
  c.set_points(QString("0,0;100,120;255,255"));
  press(&c, f.px(0, 0));
  release(&c, f.px(0, 0));
  c._hover = 1;
  key(&c, Qt::Key_Delete);
  key(&c, Qt::Key_Up);
  EXPECT_EQ(c.points().size(), 3u);
}

TEST(CurveKeys, HoverMovesTheChipButNotTheBoxes) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;180,200;255,255"));
  c.point_at(100);
  move(&c, f.px(180, 200), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(c._hover, 2);
  EXPECT_EQ(c.cursor().shape(), Qt::SizeAllCursor);
  EXPECT_EQ(c._in_box->value(), 100);
  move(&c, f.px(255, 255), Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(c.cursor().shape(), Qt::CrossCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&c, &leave);
  EXPECT_FALSE(c._hover);
}

TEST(CurveEntry, TypedNumbersPlaceTheSelectedPoint) {
  Canvas f;
  auto& c = f.c;
  c.set_points(QString("0,0;100,120;180,200;255,255"));
  c.point_at(100);
  ASSERT_TRUE(c._in_box->isEnabled());
  c._out_box->setValue(90);
  EXPECT_EQ(c.points()[1], std::make_pair(100, 90));
  c._in_box->setValue(250);  // beyond the next point less 4
  EXPECT_EQ(c.points()[1], std::make_pair(176, 90));
  EXPECT_EQ(c._in_box->value(), 176);
  EXPECT_EQ(f.spy.count(), 2);
  // An end selected: boxes off at 0.
  c._chosen = 0;
  c._sync_entry();
  EXPECT_FALSE(c._in_box->isEnabled());
  EXPECT_EQ(c._out_box->value(), 0);
}

TEST(CurvePaint, HistogramOfThePhotoAndTheCurveThroughItsHandles) {
  CurveCanvas c;
  QSignalSpy spy(&c, &CurveCanvas::changed);
  cv::Mat grey(300, 400, CV_8UC3, cv::Scalar(119, 119, 119));
  const cv::Mat kept = grey.clone();
  EXPECT_TRUE(c.set_photo(grey).isEmpty());
  ASSERT_TRUE(c._hist);
  ASSERT_EQ(c._hist->size(), 256u);
  int ones = 0, zeros = 0;
  for (double v : *c._hist) ones += v == 1.0, zeros += v == 0.0;
  EXPECT_EQ(ones, 1);
  EXPECT_EQ(zeros, 255);
  EXPECT_EQ(cv::norm(grey, kept, cv::NORM_INF), 0);

  // A cut-out counts the colours under its transparent pixels too.
  cv::Mat rgba(64, 64, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  rgba(cv::Rect(0, 0, 64, 32)).setTo(cv::Scalar(0, 0, 0, 0));
  c.set_photo(rgba);
  EXPECT_EQ((*c._hist)[0], 1.0);
  EXPECT_EQ((*c._hist)[255], 1.0);
  c.set_photo(cv::Mat());
  EXPECT_FALSE(c._hist);
  EXPECT_EQ(spy.count(), 0);

  // The curve line runs through the centre of each handle: paint with a known palette.
  QPalette pal = c.palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  pal.setColor(QPalette::Highlight, QColor(200, 0, 0));
  c.setPalette(pal);
  c.resize(275, 275 + c._entry_height());
  c.set_points(QString("0,0;64,110;192,170;255,255"));
  QImage shot(c.size(), QImage::Format_RGB32);
  shot.fill(Qt::white);
  c.render(&shot);
  for (auto [x, y] : {std::pair{64, 110}, std::pair{192, 170}}) {
    const QColor centre = shot.pixelColor(c._to_px(x, y));
    EXPECT_GT(centre.red(), 150) << x;
    EXPECT_LT(centre.green(), 60) << x;
  }
}

TEST(CurvePaint, ReadoutShowsTheHeldHoveredOrSelectedPoint) {
  Canvas f;
  auto& c = f.c;
  QPalette pal = c.palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  c.setPalette(pal);
  c.set_points(QString("0,0;160,60;255,255"));
  // Dark text pixels in the chip's corner of the plot.
  auto chip_shown = [&c] {
    QImage shot(c.size(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    c.render(&shot);
    const QRect box = c._plot();
    int dark = 0;
    for (int y = box.top() + 8; y < box.top() + 30; ++y)
      for (int x = box.left() + 8; x < box.left() + 90; ++x) dark += qGray(shot.pixel(x, y)) < 120;
    return dark > 20;
  };
  EXPECT_FALSE(chip_shown());
  c.point_at(160);
  EXPECT_TRUE(chip_shown());
  c._hover = 0;  // an end under the pointer hides the chip of the selected point
  EXPECT_FALSE(chip_shown());
  c._hover.reset();
  EXPECT_TRUE(chip_shown());
  // A curve put in with fewer points leaves no stale index behind to paint or key.
  c._hover = 2;
  c.set_points(QString("0,0;255,255"));
  EXPECT_FALSE(chip_shown());
  key(&c, Qt::Key_Delete);
  EXPECT_EQ(c.points(), core::curves::FLAT);
}

TEST(CurvePaint, ScreenshotOnThePortraitWithABentCurveAndChip) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  const cv::Mat photo = core::image::to_rgb(d.pixels);
  for (const char* scheme : {"Light", "Dark"}) {
    ui::theme::apply(qApp, scheme);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* c = new CurveCanvas(&window);
    layout->addWidget(c);
    window.resize(460, 440);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(c->set_photo(photo).isEmpty());
    c->set_points(QString("0,0;64,84;150,172;210,226;255,255"));
    c->point_at(150);
    move(c, c->_to_px(64, 84), Qt::NoModifier, Qt::NoButton);
    ASSERT_EQ(c->_hover, 1);
    const std::string suffix = scheme == std::string("Light") ? "light" : "dark";
    EXPECT_FALSE(testsupport::save_screen(&window, "curve_canvas_" + suffix).empty());
  }
  ui::theme::apply(qApp, "Light");
  ui::theme::detail::set_system_scheme_source({});
}

// ---- Saved curves ---------------------------------------------------------------------------

namespace {

QString stored() { return ui::store::settings()->value(ui::curve_edit::PRESETS_KEY).toString(); }
void store(const QVariant& v) {
  auto s = ui::store::settings();
  if (v.isNull())
    s->remove(ui::curve_edit::PRESETS_KEY);
  else
    s->setValue(ui::curve_edit::PRESETS_KEY, v);
}

// Types `name` into the name dialog that the Save button opens (or cancels it).
void save_as(CurveCanvas& c, const QString& name, bool cancel = false) {
  testsupport::answer_modal_of<QInputDialog>([name, cancel](QInputDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Save curve");
    EXPECT_EQ(d->labelText(), "Name for this curve:");
    d->setTextValue(name);
    cancel ? d->reject() : d->accept();
  });
  c._save_preset();
}

void answer_question(QMessageBox::StandardButton button, QString* text = nullptr) {
  testsupport::answer_modal_of<QMessageBox>([button, text](QMessageBox* box) {
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

void choose(CurveCanvas& c, const QString& name) {
  const int i = c._presets->findText(name);
  ASSERT_GE(i, 0) << name.toStdString();
  c._presets->setCurrentIndex(i);
  Q_EMIT c._presets->activated(i);
}

QStringList listed(const CurveCanvas& c) {
  QStringList out;
  for (int i = 0; i < c._presets->count(); ++i) out << c._presets->itemText(i);
  return out;
}

}  // namespace

TEST(CurvePresets, SharedByTwoCanvasesThroughTheSettingsFile) {
  store(QVariant());
  CurveCanvas a, b;
  QSignalSpy heard_a(&a, &CurveCanvas::changed), heard_b(&b, &CurveCanvas::changed);
  EXPECT_EQ(listed(a), QStringList{"Presets\u2026"});
  EXPECT_FALSE(a._drop->isEnabled());

  a.set_points(QString("0,0;64,84;255,255"));
  save_as(a, "  Epson, matte; A4  ");
  EXPECT_EQ(stored(), "{\"Epson, matte; A4\": \"0,0;64,84;255,255\"}");
  EXPECT_EQ(a._presets->currentText(), "Epson, matte; A4");
  EXPECT_TRUE(a._drop->isEnabled());

  // The other canvas keeps what the first stored when it saves its own.
  b.set_points(QString("0,0;128,150;255,255"));
  save_as(b, "Fotopapier Gl\u00e4nzend \u2013 \u00e9t\u00e9");
  EXPECT_EQ(stored(),
            "{\"Epson, matte; A4\": \"0,0;64,84;255,255\", "
            "\"Fotopapier Gl\\u00e4nzend \\u2013 \\u00e9t\\u00e9\": \"0,0;128,150;255,255\"}");
  EXPECT_EQ(listed(b), (QStringList{"Presets\u2026", "Epson, matte; A4",
                                    "Fotopapier Gl\u00e4nzend \u2013 \u00e9t\u00e9"}));
  // The first canvas's list does not follow until it refills, but choosing reads afresh.
  EXPECT_EQ(a._presets->count(), 2);
  choose(b, "Epson, matte; A4");
  EXPECT_EQ(b.text(), "0,0;64,84;255,255");
  EXPECT_EQ(heard_b.count(), 1);
  // Choosing again after an edit brings the stored curve back; one signal even when equal.
  b.move_point(1, 10);
  heard_b.clear();
  choose(b, "Epson, matte; A4");
  choose(b, "Epson, matte; A4");
  EXPECT_EQ(b.text(), "0,0;64,84;255,255");
  EXPECT_EQ(heard_b.count(), 2);
  EXPECT_EQ(heard_a.count(), 0);

  // What the file on disk says, read by a fresh store object.
  const QString file = ui::store::settings()->fileName();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(ui::store::settings()->value("curve/presets").toString(), stored());

  // Deleting in the first canvas keeps the second's entry; the last delete leaves "{}".
  a._delete_preset();
  EXPECT_EQ(stored(),
            "{\"Fotopapier Gl\\u00e4nzend \\u2013 \\u00e9t\\u00e9\": \"0,0;128,150;255,255\"}");
  EXPECT_EQ(a._presets->currentText(), "Presets\u2026");
  EXPECT_FALSE(a._drop->isEnabled());
  choose(a, "Fotopapier Gl\u00e4nzend \u2013 \u00e9t\u00e9");
  EXPECT_EQ(a.text(), "0,0;128,150;255,255");
  a._delete_preset();
  EXPECT_EQ(stored(), "{}");
  EXPECT_EQ(listed(a), QStringList{"Presets\u2026"});

  // A name the other canvas deleted is still listed there; choosing it and deleting it do nothing.
  heard_b.clear();
  const QString before = b.text();
  choose(b, "Fotopapier Gl\u00e4nzend \u2013 \u00e9t\u00e9");
  EXPECT_TRUE(b._drop->isEnabled());
  b._delete_preset();
  EXPECT_EQ(b.text(), before);
  EXPECT_EQ(heard_b.count(), 0);
  EXPECT_EQ(stored(), "{}");
  EXPECT_EQ(b._presets->count(), 3);
}

TEST(CurvePresets, ReplaceAsksOnceAndNamesSortByCodePoint) {
  store(QVariant());
  CurveCanvas c;
  c.set_points(QString("0,0;64,84;255,255"));
  save_as(c, "paper");
  save_as(c, "Paper");
  save_as(c, "\u00c9clair");
  save_as(c, "   ");
  save_as(c, "Presets\u2026");
  save_as(c, "cancelled", true);
  EXPECT_EQ(listed(c), (QStringList{"Presets\u2026", "Paper", "paper", "\u00c9clair"}));
  const QString kept = stored();
  EXPECT_EQ(kept,
            "{\"paper\": \"0,0;64,84;255,255\", \"Paper\": \"0,0;64,84;255,255\", "
            "\"\\u00c9clair\": \"0,0;64,84;255,255\"}");

  c.set_points(QString("0,0;100,50;255,255"));
  QString question;
  answer_question(QMessageBox::No, &question);
  save_as(c, "paper");
  EXPECT_EQ(question, "Replace the saved curve \u201cpaper\u201d?");
  EXPECT_EQ(stored(), kept);
  answer_question(QMessageBox::Yes);
  save_as(c, "paper");
  // The replaced name keeps its place in the stored object.
  EXPECT_EQ(stored(),
            "{\"paper\": \"0,0;100,50;255,255\", \"Paper\": \"0,0;64,84;255,255\", "
            "\"\\u00c9clair\": \"0,0;64,84;255,255\"}");
  EXPECT_EQ(c._presets->currentText(), "paper");

  // The placeholder changes nothing and turns the delete button off.
  QSignalSpy spy(&c, &CurveCanvas::changed);
  choose(c, "Presets\u2026");
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(c._drop->isEnabled());
}

TEST(CurvePresets, DamagedStoresShowThePlaceholderAlone) {
  const QVariant damaged[] = {QString(""),       QString("not json"),
                              QString("42"),     QString("\"text\""),
                              QString("true"),   QString("null"),
                              QString("[1, 2]"), QStringList{"{\"a\": \"0", "0;255", "255\"}"}};
  for (const QVariant& v : damaged) {
    store(v);
    CurveCanvas c;
    EXPECT_EQ(listed(c), QStringList{"Presets\u2026"}) << v.toString().toStdString();
    EXPECT_FALSE(c._drop->isEnabled());
  }
  // A hand-edited value that is not curve text is listed but changes nothing when chosen.
  store(QString("{\"odd\": 5, \"ok\": \"0,0;30,60;255,255\"}"));
  CurveCanvas c;
  QSignalSpy spy(&c, &CurveCanvas::changed);
  choose(c, "odd");
  EXPECT_EQ(spy.count(), 0);
  choose(c, "ok");
  EXPECT_EQ(c.text(), "0,0;30,60;255,255");
  // Saving keeps the odd member as it was.
  save_as(c, "new");
  EXPECT_EQ(stored(),
            "{\"odd\": 5, \"ok\": \"0,0;30,60;255,255\", \"new\": \"0,0;30,60;255,255\"}");
  store(QVariant());
}
