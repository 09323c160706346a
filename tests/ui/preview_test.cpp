// The page preview driven as the operator drives it (drag, pan, wheel, space, double-click), its
// zoom bounds, and the image-to-pixmap helpers; screenshots of the empty page and a real sheet.

#include "ui/preview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsTextItem>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "core/config.h"
#include "support/synthetic.h"
#include "support/widgets.h"
#include "ui/theme.h"

using ui::preview::Preview;

namespace {

// A4 at 300 dpi, as the sheet engine draws its page.
QPixmap a4_page() {
  QPixmap page(2480, 3508);
  page.fill(Qt::white);
  return page;
}

QPixmap solid(int w, int h, QColor c = QColor(200, 30, 30)) {
  QPixmap p(w, h);
  p.fill(c);
  return p;
}

void mouse(QWidget* viewport, QEvent::Type type, QPointF pos, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent e(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(viewport, &e);
}

// Sends one wheel event to the view's viewport; returns whether it was accepted.
bool wheel(QWidget* viewport, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &e);
  return e.isAccepted();
}

// A shown view with a sheet and a 600 x 400 block at (300, 500), zoomed in so it can pan.
struct SheetView {
  Preview view{"Open a photo to begin"};
  SheetView() {
    view.resize(900, 700);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.set_pixmap(a4_page());
    view.set_block(solid(600, 400), 300, 500);
    view.movable = true;
  }
  QWidget* vp() { return view.viewport(); }
  // The viewport point over scene point (x, y).
  QPointF at(double x, double y) { return QPointF(view.mapFromScene(QPointF(x, y))); }
};

}  // namespace

TEST(Preview, StartsOnTheEmptyA4PageWithItsHintCentred) {
  Preview view("Open a photo to begin, or drop one here");
  view.resize(900, 700);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.item->pixmap().size(), QSize(840, 1188));
  EXPECT_FALSE(view.block->isVisible());
  EXPECT_TRUE(view.text->isVisible());
  EXPECT_DOUBLE_EQ(view.text->font().pointSizeF(), 21.0);
  EXPECT_EQ(view.text->defaultTextColor(), QColor("#5b6680"));
  const QRectF box = view.text->sceneBoundingRect();
  EXPECT_NEAR(box.center().x(), 420, 0.5);
  EXPECT_NEAR(box.center().y(), 594, 0.5);
  EXPECT_NEAR(view.zoom_percent(), 100, 1);
  // The framed rectangle keeps 3 % of the longer side round the page.
  EXPECT_NEAR(view.sceneRect().left(), -35.64, 1e-9);
  EXPECT_NEAR(view.sceneRect().width(), 840 + 2 * 35.64, 1e-9);
  EXPECT_EQ(view.transformationAnchor(), QGraphicsView::AnchorUnderMouse);
  EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
  EXPECT_FALSE(view.acceptDrops());
}

TEST(Preview, BlankRoundsThePaperToWholePixelsHalfToEven) {
  Preview view("hint");
  view.blank({101.6, 152.4});
  EXPECT_EQ(view.item->pixmap().size(), QSize(406, 610));
  view.blank({0.625, 0.375});  // 2.5 -> 2, 1.5 -> 2
  EXPECT_EQ(view.item->pixmap().size(), QSize(2, 2));
}

TEST(Preview, SetPixmapFitsUnlessTheViewIsKept) {
  SheetView s;
  QSignalSpy zoomed(&s.view, &Preview::zoomed);
  EXPECT_FALSE(s.view.text->isVisible());
  EXPECT_TRUE(s.view.block->isVisible());
  s.view.zoom_by(2.0);
  const double scale = s.view.transform().m11();
  zoomed.clear();
  // A half-resolution draft covers the same scene area and keeps the operator's zoom.
  s.view.set_pixmap(solid(1240, 1754, Qt::white), 2.0, true);
  EXPECT_DOUBLE_EQ(s.view.transform().m11(), scale);
  EXPECT_EQ(zoomed.count(), 0);
  EXPECT_EQ(s.view.block_bounds(), QRectF(0, 0, 2480, 3508));
  s.view.set_pixmap(a4_page());
  EXPECT_EQ(zoomed.count(), 1);
  EXPECT_LT(s.view.transform().m11(), scale);
}

TEST(Preview, ZoomStaysBetweenTheWholePageAndTwelveTimesIt) {
  SheetView s;
  QSignalSpy zoomed(&s.view, &Preview::zoomed);
  for (int i = 0; i < 40; ++i) s.view.zoom_by(1.15);
  EXPECT_NEAR(s.view.transform().m11(), 12 * s.view.fit_scale(), 1e-12);
  EXPECT_EQ(s.view.zoom_percent(), 1200);
  zoomed.clear();
  s.view.zoom_by(1.15);
  ASSERT_EQ(zoomed.count(), 1);
  EXPECT_EQ(zoomed.takeFirst().at(0).toInt(), 1200);

  s.view.fit();
  for (int i = 0; i < 3; ++i) s.view.zoom_by(0.8);
  EXPECT_NEAR(s.view.transform().m11(), s.view.fit_scale(), 1e-12);
  zoomed.clear();
  s.view.zoom_by(0.8);
  ASSERT_EQ(zoomed.count(), 1);
  EXPECT_EQ(zoomed.takeFirst().at(0).toInt(), 100);
  // A step of 0.1 % or less is not applied.
  const double before = s.view.transform().m11();
  s.view.zoom_by(2.0);
  const double doubled = s.view.transform().m11();
  s.view.zoom_by(1.0005);
  EXPECT_DOUBLE_EQ(s.view.transform().m11(), doubled);
  EXPECT_GT(doubled, before);
}

TEST(Preview, AZoomStepWithoutAViewportIsIgnored) {
  QWidget host;
  host.resize(300, 300);
  auto* view_ptr = new Preview("hint");
  Preview& view = *view_ptr;
  view.setParent(&host);
  view.setGeometry(0, 0, 0, 0);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  view.set_pixmap(a4_page());
  ASSERT_EQ(view.fit_scale(), 0.0);
  const double before = view.transform().m11();
  QSignalSpy zoomed(&view, &Preview::zoomed);
  view.zoom_by(1.15);
  view.zoom_by(0.8);
  EXPECT_GT(view.transform().m11(), 0.0);
  EXPECT_DOUBLE_EQ(view.transform().m11(), before);
  EXPECT_EQ(zoomed.count(), 2);
  EXPECT_EQ(view.zoom_percent(), 100);
}

TEST(Preview, ResizeKeepsTheButtonInItsCornerAndRefitsOnlyTheEmptyPage) {
  Preview view("hint");
  view.resize(800, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QSignalSpy zoomed(&view, &Preview::zoomed);
  view.resize(700, 500);
  EXPECT_EQ(view.max_btn->geometry().bottomRight(), QPoint(700 - 10 - 1, 500 - 10 - 1));
  EXPECT_GE(zoomed.count(), 1);
  view.set_pixmap(a4_page());
  view.zoom_by(1.5);
  const double scale = view.transform().m11();
  zoomed.clear();
  view.resize(900, 650);
  EXPECT_DOUBLE_EQ(view.transform().m11(), scale);
  EXPECT_EQ(zoomed.count(), 0);
  EXPECT_EQ(view.max_btn->geometry().bottomRight(), QPoint(900 - 11, 650 - 11));
}

TEST(PreviewPointer, DraggingTheBlockClampsItToThePageAndReportsTheEnd) {
  SheetView s;
  QSignalSpy dragged(&s.view, &Preview::dragged);
  QSignalSpy finished(&s.view, &Preview::drag_finished);
  const QPointF start = s.at(600, 700);
  mouse(s.vp(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(s.view.cursor().shape(), Qt::SizeAllCursor);
  // Far beyond the page's left edge: the block stops on it.
  mouse(s.vp(), QEvent::MouseMove, start - QPointF(400, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(s.view.block->x(), 0.0);
  // Moving back right moves it right at once (the lost movement is not remembered).
  const double y = s.view.block->y();
  mouse(s.vp(), QEvent::MouseMove, start - QPointF(390, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_GT(s.view.block->x(), 0.0);
  EXPECT_EQ(dragged.count(), 0);
  mouse(s.vp(), QEvent::MouseButtonRelease, start - QPointF(390, 0), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(dragged.count(), 1);
  EXPECT_DOUBLE_EQ(dragged.at(0).at(0).toDouble(), s.view.block->x());
  EXPECT_DOUBLE_EQ(dragged.at(0).at(1).toDouble(), y);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(s.view.cursor().shape(), Qt::ArrowCursor);

  // Down and right past the far edges: right and bottom edges rest on the page's.
  mouse(s.vp(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  mouse(s.vp(), QEvent::MouseMove, start + QPointF(3000, 3000), Qt::NoButton, Qt::LeftButton);
  mouse(s.vp(), QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
  EXPECT_DOUBLE_EQ(s.view.block->x(), 2480 - 600);
  EXPECT_DOUBLE_EQ(s.view.block->y(), 3508 - 400);
}

TEST(PreviewPointer, AClickWithoutMovementReportsTheCurrentOffset) {
  SheetView s;
  QSignalSpy dragged(&s.view, &Preview::dragged);
  QSignalSpy finished(&s.view, &Preview::drag_finished);
  QTest::mouseClick(s.vp(), Qt::LeftButton, {}, s.at(100, 100).toPoint());
  ASSERT_EQ(dragged.count(), 1);
  EXPECT_DOUBLE_EQ(dragged.at(0).at(0).toDouble(), 300);
  EXPECT_DOUBLE_EQ(dragged.at(0).at(1).toDouble(), 500);
  EXPECT_EQ(finished.count(), 1);
}

TEST(PreviewPointer, ABlockWiderThanThePageEndsOnItsRightEdge) {
  SheetView s;
  s.view.set_block(solid(3000, 400), 0, 0);
  const QPointF start = s.at(1000, 1000);
  mouse(s.vp(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  mouse(s.vp(), QEvent::MouseMove, start + QPointF(5, 5), Qt::NoButton, Qt::LeftButton);
  mouse(s.vp(), QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
  EXPECT_DOUBLE_EQ(s.view.block->x(), 2480 - 3000);
}

TEST(PreviewPointer, PanWhenNotMovableWithTheHandToolOrTheMiddleButton) {
  struct Case {
    const char* name;
    bool movable;
    bool force_pan;
    Qt::MouseButton button;
  };
  for (const Case c : {Case{"not movable", false, false, Qt::LeftButton},
                       Case{"hand tool", true, true, Qt::LeftButton},
                       Case{"middle button", true, false, Qt::MiddleButton}}) {
    SCOPED_TRACE(c.name);
    SheetView s;
    s.view.movable = c.movable;
    s.view.force_pan = c.force_pan;
    s.view.zoom_by(4.0);
    auto* h = s.view.horizontalScrollBar();
    auto* v = s.view.verticalScrollBar();
    h->setValue((h->minimum() + h->maximum()) / 2);
    v->setValue((v->minimum() + v->maximum()) / 2);
    const int h0 = h->value(), v0 = v->value();
    const QPointF block_at = s.view.block->pos();
    QSignalSpy dragged(&s.view, &Preview::dragged);
    const QPointF start(300, 300);
    mouse(s.vp(), QEvent::MouseButtonPress, start, c.button, c.button);
    EXPECT_EQ(s.view.cursor().shape(), Qt::ClosedHandCursor);
    mouse(s.vp(), QEvent::MouseMove, start + QPointF(40.7, -25.9), Qt::NoButton, c.button);
    // The page follows the pointer; fractions are truncated towards zero.
    EXPECT_EQ(h->value(), h0 - 40);
    EXPECT_EQ(v->value(), v0 + 25);
    mouse(s.vp(), QEvent::MouseButtonRelease, start, c.button, Qt::NoButton);
    EXPECT_EQ(dragged.count(), 0);
    EXPECT_EQ(s.view.block->pos(), block_at);
    EXPECT_EQ(s.view.cursor().shape(), Qt::ArrowCursor);
  }
}

TEST(PreviewPointer, SpaceHeldPansAndTheReleaseBringsTheDefaultCursorBack) {
  SheetView s;
  s.view.zoom_by(4.0);
  auto* h = s.view.horizontalScrollBar();
  h->setValue((h->minimum() + h->maximum()) / 2);
  const QPointF block_at = s.view.block->pos();
  QTest::keyPress(&s.view, Qt::Key_Space);
  EXPECT_EQ(s.view.cursor().shape(), Qt::OpenHandCursor);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int h0 = h->value();
    mouse(s.vp(), QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton, Qt::LeftButton);
    mouse(s.vp(), QEvent::MouseMove, {430, 300}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h->value(), h0 - 30);
    mouse(s.vp(), QEvent::MouseButtonRelease, {430, 300}, Qt::LeftButton, Qt::NoButton);
    // Space is still down, yet the cursor is the default one until the next space press.
    EXPECT_EQ(s.view.cursor().shape(), Qt::ArrowCursor);
  }
  EXPECT_EQ(s.view.block->pos(), block_at);
  QTest::keyRelease(&s.view, Qt::Key_Space);
  QSignalSpy dragged(&s.view, &Preview::dragged);
  QTest::mouseClick(s.vp(), Qt::LeftButton, {}, QPoint(400, 300));
  EXPECT_EQ(dragged.count(), 1);
}

TEST(PreviewPointer, WheelZoomsOrScrollsByModifierAndIsAlwaysTaken) {
  SheetView s;
  s.view.zoom_by(3.0);
  auto* h = s.view.horizontalScrollBar();
  auto* v = s.view.verticalScrollBar();
  h->setValue(h->maximum() / 2);
  v->setValue(v->maximum() / 2);
  int h0 = h->value(), v0 = v->value();
  const double scale = s.view.transform().m11();

  EXPECT_TRUE(wheel(s.vp(), {0, 120}, Qt::ShiftModifier));
  EXPECT_EQ(h->value(), h0 - 120);
  EXPECT_TRUE(wheel(s.vp(), {0, 120}, Qt::ControlModifier));
  EXPECT_EQ(v->value(), v0 - 120);
  h0 = h->value();
  v0 = v->value();
  EXPECT_TRUE(wheel(s.vp(), {0, -120}, Qt::ShiftModifier | Qt::ControlModifier));
  EXPECT_EQ(h->value(), h0 + 120);
  EXPECT_EQ(v->value(), v0);
  EXPECT_DOUBLE_EQ(s.view.transform().m11(), scale);

  // A tilt wheel (horizontal delta only) zooms by its sign; small high-resolution deltas zoom a
  // whole step each.
  wheel(s.vp(), {120, 0});
  EXPECT_NEAR(s.view.transform().m11(), scale * 1.15, 1e-9);
  wheel(s.vp(), {0, 8});
  wheel(s.vp(), {0, 8});
  EXPECT_NEAR(s.view.transform().m11(), scale * 1.15 * 1.15 * 1.15, 1e-9);
  wheel(s.vp(), {0, -3});
  EXPECT_NEAR(s.view.transform().m11(), scale * 1.15 * 1.15, 1e-9);
}

TEST(PreviewPointer, AWheelOverThePreviewNeverScrollsTheEnclosingPanel) {
  QScrollArea area;
  area.resize(600, 400);
  auto* body = new QWidget;
  auto* lay = new QVBoxLayout(body);
  auto* view = new Preview("hint");
  view->setMinimumSize(500, 500);
  lay->addWidget(view);
  lay->addSpacing(2000);
  area.setWidget(body);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  view->set_pixmap(a4_page());
  auto* outer = area.verticalScrollBar();
  outer->setValue(100);
  for (auto mods : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
                    Qt::KeyboardModifiers(Qt::ControlModifier)}) {
    for (int dy : {120, -120}) wheel(view->viewport(), {0, dy}, mods);
  }
  EXPECT_EQ(outer->value(), 100);
}

TEST(PreviewPointer, DoubleClickOfAnyButtonFitsThePage) {
  for (auto button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    SheetView s;
    s.view.zoom_by(5.0);
    QSignalSpy dragged(&s.view, &Preview::dragged);
    QSignalSpy zoomed(&s.view, &Preview::zoomed);
    // As the window system delivers it: press, release, double-click, release.
    const QPointF at(300, 300);
    mouse(s.vp(), QEvent::MouseButtonPress, at, button, button);
    mouse(s.vp(), QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    mouse(s.vp(), QEvent::MouseButtonDblClick, at, button, button);
    mouse(s.vp(), QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    EXPECT_NEAR(s.view.zoom_percent(), 100, 1);
    EXPECT_GE(zoomed.count(), 1);
    // The first click of a left double-click on a movable view already reported a drag.
    EXPECT_EQ(dragged.count(), button == Qt::LeftButton ? 1 : 0);
  }
}

// ---- Image display helpers -------------------------------------------------------------------

TEST(Pil2Pix, KeepsStoredColoursOpaqueOrTransparent) {
  cv::Mat rgba(2, 3, CV_8UC4, cv::Scalar(10, 120, 250, 0));
  rgba.at<cv::Vec4b>(1, 2) = {1, 2, 3, 255};
  const QImage opaque = ui::preview::pil2pix(rgba).toImage();
  ASSERT_EQ(opaque.size(), QSize(3, 2));
  EXPECT_FALSE(opaque.hasAlphaChannel());
  EXPECT_EQ(opaque.pixel(0, 0), qRgb(10, 120, 250));
  EXPECT_EQ(opaque.pixel(2, 1), qRgb(1, 2, 3));
  const QImage clear = ui::preview::pil2pix_rgba(rgba).toImage();
  EXPECT_TRUE(clear.hasAlphaChannel());
  EXPECT_EQ(qAlpha(clear.pixel(0, 0)), 0);
  EXPECT_EQ(clear.pixel(2, 1), qRgba(1, 2, 3, 255));
  // Grey fills all three channels; no alpha comes out opaque.
  cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(77));
  EXPECT_EQ(ui::preview::pil2pix(grey).toImage().pixel(0, 0), qRgb(77, 77, 77));
  EXPECT_EQ(ui::preview::pil2pix_rgba(grey).toImage().pixel(0, 0), qRgba(77, 77, 77, 255));
}

TEST(Pil2Pix, RowsOfOddByteLengthDoNotSlantAndThePixmapOwnsItsPixels) {
  cv::Mat img(5, 1001, CV_8UC3);
  for (int y = 0; y < img.rows; ++y) {
    for (int x = 0; x < img.cols; ++x) img.at<cv::Vec3b>(y, x) = {uchar(x), uchar(y * 40), 7};
  }
  const QPixmap pix = ui::preview::pil2pix(img);
  img.setTo(cv::Scalar(0, 0, 0));
  const QImage back = pix.toImage();
  for (int y = 0; y < 5; ++y) {
    for (int x : {0, 500, 1000}) EXPECT_EQ(back.pixel(x, y), qRgb(x & 255, y * 40, 7));
  }
  // A region of a larger image (its rows farther apart than its width) converts as well.
  cv::Mat big(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
  big(cv::Rect(2, 2, 3, 3)).setTo(cv::Scalar(9, 8, 7));
  EXPECT_EQ(ui::preview::pil2pix(big(cv::Rect(2, 2, 3, 3))).toImage().pixel(2, 2), qRgb(9, 8, 7));
}

TEST(Checkerboard, SquaresFromTheTopLeftAndACacheOfFour) {
  const cv::Mat b = ui::preview::checkerboard({30, 20});
  ASSERT_EQ(b.size(), cv::Size(30, 20));
  ASSERT_EQ(b.type(), CV_8UC3);
  auto grey = [&](int x, int y) { return int(b.at<cv::Vec3b>(y, x)[0]); };
  for (int y : {0, 11}) {
    EXPECT_EQ(grey(0, y), 255);
    EXPECT_EQ(grey(11, y), 255);
    EXPECT_EQ(grey(12, y), 204);
    EXPECT_EQ(grey(23, y), 204);
    EXPECT_EQ(grey(24, y), 255);
    EXPECT_EQ(grey(29, y), 255);
  }
  for (int y : {12, 19}) {
    EXPECT_EQ(grey(0, y), 204);
    EXPECT_EQ(grey(12, y), 255);
    EXPECT_EQ(grey(29, y), 204);
  }
  const cv::Mat one = ui::preview::checkerboard({1, 1});
  EXPECT_EQ(one.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));

  EXPECT_EQ(ui::preview::checkerboard({30, 20}).data, b.data);
  for (int i = 0; i < 4; ++i) ui::preview::checkerboard({40 + i, 40}, 8, 100);
  EXPECT_NE(ui::preview::checkerboard({30, 20}).data, b.data);
}

TEST(DisplayHeights, SquareRootsOfTheCounts) {
  const std::vector<double> counts{0, 1, 4, 9, 0.25, 0.64};
  EXPECT_EQ(ui::preview::display_heights(counts), (std::vector<double>{0, 1, 2, 3, 0.5, 0.8}));
  EXPECT_TRUE(ui::preview::display_heights({}).empty());
}

// ---- Screenshots -----------------------------------------------------------------------------

TEST(PreviewScreens, EmptyAndARealSheetInLightAndDark) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  const auto block = testsupport::portrait_a4_block(core::config::DPI);
  ASSERT_GT(block.placed, 1);
  for (const char* scheme : {"Light", "Dark"}) {
    ui::theme::apply(qApp, scheme);
    const std::string suffix = scheme == std::string("Light") ? "light" : "dark";
    Preview view(QString::fromUtf8("Open a photo to begin, or drop one here"));
    view.resize(1366, 768);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.fit();
    ASSERT_FALSE(testsupport::save_screen(&view, "preview_empty_" + suffix).empty());

    view.set_pixmap(a4_page());
    const double px_per_mm = core::config::DPI / 25.4;
    view.set_block(ui::preview::pil2pix_rgba(block.image), block.at.x * px_per_mm,
                   block.at.y * px_per_mm);
    view.movable = true;
    QApplication::processEvents();
    ASSERT_FALSE(testsupport::save_screen(&view, "preview_sheet_" + suffix).empty());
    // The page stays white and the desk follows the scheme.
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(4, 4), QColor(suffix == "light" ? "#e9eef8" : "#171b26"));
    const QPoint page_corner = view.mapFromScene(QPointF(20, 20));
    EXPECT_EQ(shot.pixelColor(page_corner), QColor("#ffffff"));
  }
  ui::theme::apply(qApp, "Light");
  ui::theme::detail::set_system_scheme_source({});
}
