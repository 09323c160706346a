// The shell's workspace driven as the operator drives it: the canvas's view arithmetic, pointer and
// painting, the strip's thumbnails, badges, menu, drags and move keys, and the list of open photos
// opening the real portraits on the job service; the views saved under the shell sheet.

#include "ui/shell/workspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/modal.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/shell/style.h"
#include "ui/store.h"

namespace ws = ui::shell::workspace;
namespace st = ui::shell::style;
using ws::Photo;
using ws::PhotoCanvas;
using ws::PhotoPtr;
using ws::PhotoStrip;
using ws::Workspace;

namespace {

// A photo whose preview is `w` x `h` of a `ow` x `oh` original, filled with one colour.
PhotoPtr make_photo(const std::string& path, int w, int h, int ow, int oh,
                    std::optional<QPixmap> before = std::nullopt, QColor colour = Qt::gray) {
  QPixmap pix(w, h);
  pix.fill(colour);
  return std::make_shared<const Photo>(Photo{path, pix, QSize(ow, oh), std::move(before)});
}

QColor at(const QImage& img, int x, int y) { return img.pixelColor(x, y); }

// A canvas of a given size, shown so that its size holds.
struct Sized {
  explicit Sized(int w, int h) : canvas(*new PhotoCanvas(&host)) {
    host.resize(w, h);
    canvas.resize(w, h);
    host.show();
  }
  QWidget host;
  PhotoCanvas& canvas;
};

// The shell's centre: the canvas beside the strip, under the shell sheet, at the counter's size.
struct Centre {
  Centre() {
    root.setObjectName("shellRoot");
    root.setStyleSheet(st::stylesheet());
    auto* lay = new QHBoxLayout(&root);
    canvas = new PhotoCanvas;
    strip = new PhotoStrip;
    lay->addWidget(canvas, 1);
    lay->addWidget(strip);
    space = new Workspace(canvas, strip, &root);
    root.resize(1366, 768);
    root.show();
    (void)QTest::qWaitForWindowExposed(&root);
  }
  QWidget root;
  PhotoCanvas* canvas;
  PhotoStrip* strip;
  Workspace* space;
};

// Answers every Add Photo dialog shown while it lives with these files, typed as the operator types
// them. The dialog lists its folder in the background and may not take the names at once, so the
// answer is given again until the dialog closes.
class FileAnswer {
 public:
  explicit FileAnswer(const QStringList& files) {
    QStringList quoted;
    for (const QString& f : files) quoted << "\"" + f + "\"";
    QObject::connect(&poll_, &QTimer::timeout, [text = quoted.join(' ')] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      if (auto* name = d->findChild<QLineEdit*>("fileNameEdit")) name->setText(text);
      QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    poll_.start(50);
  }

 private:
  QTimer poll_;
};

QString asset(const char* name) {
  return QString::fromStdString(testsupport::asset(name).string());
}

class Shell : public ::testing::Test {
 protected:
  void TearDown() override { st::use(true); }
};

}  // namespace

// ---- The photo record and its pixmap ----------------------------------------------------------

TEST(PhotoRecord, NameIsTheFileNameAndSamenessGoesByPathOrIdentity) {
  const auto a = make_photo("/shop/in/Customer_01.JPG", 4, 4, 4, 4);
  EXPECT_EQ(a->name(), "Customer_01.JPG");
  EXPECT_FALSE(a->before.has_value());
  const auto b = make_photo("/shop/in/Customer_01.JPG", 8, 8, 8, 8);
  EXPECT_TRUE(ws::same_photo(a, b));  // same photo...
  EXPECT_NE(a, b);                    // ...but two records
  // As the file system here compares them: case counts and a backslash is a name character.
  EXPECT_FALSE(ws::same_photo(a, make_photo("/shop/in/customer_01.jpg", 4, 4, 4, 4)));
  EXPECT_FALSE(ws::same_photo(a, make_photo("\\shop\\in\\Customer_01.JPG", 4, 4, 4, 4)));
  EXPECT_FALSE(ws::same_photo(a, nullptr));
}

TEST(PhotoRecord, ToPixmapCopiesStraightAlphaBytes) {
  core::preview::Preview p;
  p.width = 3;
  p.height = 2;
  p.rgba = {10, 20, 30, 255, 255, 0, 0, 128, 0, 0, 0, 0,  //
            40, 50, 60, 255, 1,   2, 3, 255, 4, 5, 6, 255};
  QPixmap pix = ws::to_pixmap(p);
  p.rgba.clear();
  p.rgba.shrink_to_fit();
  ASSERT_EQ(pix.size(), QSize(3, 2));
  const QImage img = pix.toImage().convertToFormat(QImage::Format_RGBA8888);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(10, 20, 30, 255));
  EXPECT_EQ(img.pixelColor(0, 1), QColor(40, 50, 60, 255));  // the second row begins at byte 12
  EXPECT_EQ(img.pixelColor(2, 0).alpha(), 0);
  const QColor half = img.pixelColor(1, 0);  // pure red at half opacity, not darkened
  EXPECT_EQ(half.alpha(), 128);
  EXPECT_EQ(half.red(), 255);
  EXPECT_EQ(half.green(), 0);
}

TEST(PhotoRecord, MoveKeysAndDropPayloads) {
  using ws::detail::MoveStep;
  EXPECT_EQ(ws::detail::move_step(Qt::Key_Up), (MoveStep{MoveStep::To::by, -1}));
  EXPECT_EQ(ws::detail::move_step(Qt::Key_Down), (MoveStep{MoveStep::To::by, 1}));
  EXPECT_EQ(ws::detail::move_step(Qt::Key_PageUp)->to, MoveStep::To::first);
  EXPECT_EQ(ws::detail::move_step(Qt::Key_PageDown)->to, MoveStep::To::last);
  for (int key : {Qt::Key_Left, Qt::Key_Home, Qt::Key_End, Qt::Key_Space})
    EXPECT_FALSE(ws::detail::move_step(key)) << key;
  struct Case {
    const char* payload;
    std::optional<int> index;
  };
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"12", 12},
                                         {"", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"+3", std::nullopt},
                                         {" 3", std::nullopt},
                                         {"3x", std::nullopt},
                                         {"99999999999", std::nullopt}})
    EXPECT_EQ(ws::detail::thumb_index(QByteArray(c.payload)), c.index) << c.payload;
}

// ---- The canvas: view arithmetic ---------------------------------------------------------------

TEST(Canvas, StartsEmptyFittedWithMoveOn) {
  PhotoCanvas c;
  EXPECT_EQ(c.objectName(), "canvas");
  EXPECT_EQ(c.minimumSize(), QSize(320, 220));
  EXPECT_TRUE(c.hasMouseTracking());
  EXPECT_EQ(c.photo(), nullptr);
  EXPECT_EQ(c._scale, 1.0);
  EXPECT_EQ(c._centre, QPointF(0, 0));
  EXPECT_TRUE(c._fitted);
  EXPECT_TRUE(c._pan_mode);
  EXPECT_FALSE(c._drag_from);
  EXPECT_EQ(c._notice, "");
  EXPECT_FALSE(c._showing_original);
  EXPECT_EQ(c.compare_mode(), "edit");
  EXPECT_EQ(c.zoom_percent(), 100);
  EXPECT_TRUE(c.image_rect().isEmpty());
  // Without a photo nothing but fit does anything.
  c.zoom_in();
  c.actual_size();
  c.pan(10, 10);
  EXPECT_EQ(c._scale, 1.0);
  EXPECT_EQ(c._centre, QPointF(0, 0));
}

TEST(Canvas, FitOneToOneAndZoomStepsFollowTheOriginalPixels) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  c.set_photo(make_photo("/a.jpg", 1024, 768, 4096, 3072));
  EXPECT_DOUBLE_EQ(c._scale, 568.0 / 768.0);
  EXPECT_EQ(c._centre, QPointF(512, 384));
  const QRectF r = c.image_rect();
  EXPECT_NEAR(r.left(), 21.3333333, 1e-6);
  EXPECT_DOUBLE_EQ(r.top(), 16);
  EXPECT_NEAR(r.width(), 757.3333333, 1e-6);
  EXPECT_DOUBLE_EQ(r.height(), 568);
  EXPECT_EQ(c.zoom_percent(), 18);

  c.zoom_in();
  EXPECT_NEAR(c._scale, 0.9244791, 1e-6);
  EXPECT_EQ(c.zoom_percent(), 23);
  EXPECT_FALSE(c._fitted);

  c.fit();
  const QPointF centre = c._centre;
  c.actual_size();
  EXPECT_DOUBLE_EQ(c._scale, 4.0);
  EXPECT_EQ(c.zoom_percent(), 100);
  EXPECT_EQ(c._centre, centre);

  // With a quarter preview every zoom stays between 2 % and 800 % of the real pixels.
  for (int i = 0; i < 40; ++i) c.zoom_in();
  EXPECT_DOUBLE_EQ(c._scale, 32.0);
  EXPECT_EQ(c.zoom_percent(), 800);
  for (int i = 0; i < 80; ++i) c.zoom_out();
  EXPECT_DOUBLE_EQ(c._scale, 0.08);
  EXPECT_EQ(c.zoom_percent(), 2);
}

TEST(Canvas, ASmallPhotoFitsBeyondTheLimitAndOneStepEitherWayLandsOnIt) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  for (bool in : {true, false}) {
    c.set_photo(make_photo("/small.png", 50, 50, 50, 50));
    EXPECT_DOUBLE_EQ(c._scale, 11.36);
    EXPECT_EQ(c.zoom_percent(), 1136);
    in ? c.zoom_in() : c.zoom_out();
    EXPECT_EQ(c.zoom_percent(), 800) << in;
  }
  c.zoom_in();  // at the bound: stays, and the view turns free
  EXPECT_EQ(c.zoom_percent(), 800);
  EXPECT_FALSE(c._fitted);
}

TEST(Canvas, ZoomKeepsTheAnchorPanFollowsThePointerAndTheCentreIsClamped) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  c.set_photo(make_photo("/a.jpg", 1024, 768, 1024, 768));
  c._scale = 1.0;
  c._centre = QPointF(500, 400);
  c.zoom_in(QPointF(600, 300));
  EXPECT_DOUBLE_EQ(c._scale, 1.25);
  EXPECT_EQ(c._centre, QPointF(540, 400));
  // Preview point (700, 400) is still under (600, 300).
  EXPECT_EQ(c.image_rect().topLeft() + QPointF(700, 400) * c._scale, QPointF(600, 300));

  c._scale = 2.0;
  c._centre = QPointF(500, 400);
  c.pan(10, -4);
  EXPECT_EQ(c._centre, QPointF(495, 402));

  c.pan(1e6, -1e6);
  EXPECT_EQ(c._centre, QPointF(0, 768));
}

TEST(Canvas, ZoomPercentRoundsHalvesToEven) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  c.set_photo(make_photo("/a.jpg", 1000, 1000, 1000, 1000));
  for (auto [scale, shown] : std::vector<std::pair<double, int>>{
           {0.125, 12}, {0.135, 14}, {0.5, 50}, {0.994, 99}, {0.995, 100}}) {
    c._scale = scale;
    EXPECT_EQ(c.zoom_percent(), shown) << scale;
  }
}

TEST(Canvas, TheSamePhotoComingBackKeepsAFreeView) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  struct Case {
    const char* what;
    bool keep_view;
    bool free_view;
    int new_width;
    std::string path;
    double scale;
    QPointF centre;
    bool fitted;
  };
  const std::vector<Case> cases{
      {"half the width", true, true, 512, "/a.jpg", 4.0, {150, 100}, false},
      {"same width", true, true, 1024, "/a.jpg", 2.0, {300, 200}, false},
      {"no keep_view", false, true, 512, "/a.jpg", 0, {}, true},
      {"fitted view", true, false, 512, "/a.jpg", 0, {}, true},
      {"another photo", true, true, 512, "/b.jpg", 0, {}, true},
  };
  for (const Case& k : cases) {
    c.set_photo(make_photo("/a.jpg", 1024, 768, 2048, 1536));
    if (k.free_view) {
      c._scale = 2.0;
      c._centre = QPointF(300, 200);
      c._fitted = false;
    }
    c.set_notice("old");
    c.set_photo(make_photo(k.path, k.new_width, k.new_width * 3 / 4, 2048, 1536), k.keep_view);
    EXPECT_EQ(c._notice, "") << k.what;
    EXPECT_EQ(c._fitted, k.fitted) << k.what;
    if (!k.fitted) {
      EXPECT_DOUBLE_EQ(c._scale, k.scale) << k.what;
      EXPECT_EQ(c._centre, k.centre) << k.what;
    } else {
      EXPECT_EQ(c._centre, QPointF(k.new_width / 2.0, k.new_width * 3 / 8.0)) << k.what;
    }
  }
  c.set_photo(nullptr);
  EXPECT_EQ(c.zoom_percent(), 100);
  c.set_notice("Opening the photo\u2026");
  EXPECT_EQ(c._notice, "Opening the photo\u2026");
  c.set_compare_mode("side");
  EXPECT_EQ(c.compare_mode(), "side");
  c.set_compare_mode("split");
  EXPECT_EQ(c.compare_mode(), "split");
  c.set_compare_mode("before");
  EXPECT_EQ(c.compare_mode(), "edit");
}

TEST(Canvas, ResizeRefitsAFittedViewAndKeepsAFreeOne) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  c.set_photo(make_photo("/a.jpg", 1024, 768, 1024, 768));
  c.resize(432, 332);
  EXPECT_DOUBLE_EQ(c._scale, 400.0 / 1024.0);
  c._scale = 1.5;
  c._centre = QPointF(100, 200);
  c._fitted = false;
  c.resize(900, 700);
  EXPECT_DOUBLE_EQ(c._scale, 1.5);
  EXPECT_EQ(c._centre, QPointF(100, 200));
  // A double click fits again; on an empty canvas it does nothing.
  QTest::mouseDClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_TRUE(c._fitted);
  EXPECT_FALSE(c._drag_from);
  c.set_photo(nullptr);
  c._fitted = false;
  QTest::mouseDClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_FALSE(c._fitted);
}

// ---- The canvas: pointer ------------------------------------------------------------------------

namespace {
bool wheel(QWidget* w, QPoint delta, QPointF at) {
  QWheelEvent e(at, w->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  e.setAccepted(false);
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}
}  // namespace

TEST(Canvas, TheWheelZoomsAboutThePointer) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  c.set_photo(make_photo("/a.jpg", 1000, 1000, 1000, 1000));
  for (auto [delta, factor] :
       std::vector<std::pair<int, double>>{{120, 1.25}, {-240, 0.64}, {60, std::sqrt(1.25)}}) {
    c._scale = 0.5;
    c._centre = QPointF(500, 500);
    const QPointF pointer(300, 200);
    const QPointF under = c._centre + (pointer - c._middle()) / c._scale;
    EXPECT_TRUE(wheel(&c, QPoint(0, delta), pointer));
    EXPECT_NEAR(c._scale, 0.5 * factor, 1e-9) << delta;
    const QPointF still = c._centre + (pointer - c._middle()) / c._scale;
    EXPECT_NEAR(still.x(), under.x(), 1e-9);
    EXPECT_NEAR(still.y(), under.y(), 1e-9);
  }
  c._scale = 0.5;
  c._fitted = true;
  EXPECT_TRUE(wheel(&c, QPoint(120, 0), QPointF(10, 10)));  // horizontal: taken, no change
  EXPECT_EQ(c._scale, 0.5);
  EXPECT_TRUE(c._fitted);
  c.set_photo(nullptr);
  wheel(&c, QPoint(0, 120), QPointF(10, 10));
  EXPECT_EQ(c._scale, 0.5);
}

TEST(Canvas, DraggingPansWithTheHandPointer) {
  Sized s(800, 600);
  PhotoCanvas& c = s.canvas;
  c.set_photo(make_photo("/a.jpg", 1000, 1000, 1000, 1000));
  EXPECT_FALSE(c.testAttribute(Qt::WA_SetCursor));  // a photo alone sets no hand
  c._scale = 1.0;
  c._centre = QPointF(500, 500);
  QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_EQ(c.cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseMove(&c, QPoint(110, 95));
  EXPECT_EQ(c._centre, QPointF(490, 505));
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, QPoint(110, 95));
  EXPECT_EQ(c.cursor().shape(), Qt::OpenHandCursor);
  EXPECT_FALSE(c._drag_from);

  // Move off: the left button is no drag, the middle one is, and the pointer stays unset.
  c.set_pan_mode(false);
  EXPECT_FALSE(c.testAttribute(Qt::WA_SetCursor));
  QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_FALSE(c._drag_from);
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mousePress(&c, Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_TRUE(c._drag_from);
  EXPECT_FALSE(c.testAttribute(Qt::WA_SetCursor));
  QTest::mouseMove(&c, QPoint(90, 100));
  EXPECT_EQ(c._centre, QPointF(500, 505));
  QTest::mouseRelease(&c, Qt::MiddleButton, Qt::NoModifier, QPoint(90, 100));
  EXPECT_FALSE(c._drag_from);

  // A right press, or any press with no photo, starts nothing.
  c.set_pan_mode(true);
  QTest::mousePress(&c, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_FALSE(c._drag_from);
  QTest::mouseRelease(&c, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
  c.set_photo(nullptr);
  QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_FALSE(c._drag_from);
}

// ---- The canvas: painting -------------------------------------------------------------------

TEST_F(Shell, TheCanvasPaintsItsViewsAndOverlays) {
  Centre centre;
  PhotoCanvas* c = centre.canvas;
  const QImage grace(asset("grace_hopper.jpg"));
  const QImage astro(asset("astronaut.png"));
  ASSERT_FALSE(grace.isNull());

  // Empty: frame in the canvas colour, border, no badge.
  QImage img = c->grab().toImage();
  EXPECT_EQ(at(img, c->width() / 2, 5), QColor(st::CANVAS));
  EXPECT_EQ(at(img, c->width() - 63, c->height() - 22), QColor(st::CANVAS));  // no zoom badge
  testsupport::save_screen(&centre.root, "shell_canvas_empty");

  // Fitted: the photo in its rectangle, the zoom badge bottom right.
  auto photo = std::make_shared<const Photo>(Photo{
      "/in/grace_hopper.jpg", QPixmap::fromImage(grace), grace.size(), QPixmap::fromImage(astro)});
  c->set_photo(photo);
  img = c->grab().toImage();
  const QRect r = c->image_rect().toAlignedRect();
  EXPECT_NE(at(img, r.center().x(), r.center().y()), QColor(st::CANVAS));
  EXPECT_GT(at(img, c->width() - 63, c->height() - 22).blue(), 15);  // the zoom badge
  testsupport::save_screen(&centre.root, "shell_canvas_fitted");
  c->actual_size();
  testsupport::save_screen(&centre.root, "shell_canvas_one_to_one");

  // Side by side: two fitted halves whatever the zoom.
  c->set_compare_mode("side");
  img = c->grab().toImage();
  const double half = (c->width() - 32 - 16) / 2.0;
  EXPECT_EQ(at(img, static_cast<int>(16 + half + 8), c->height() / 2), QColor(st::CANVAS));
  EXPECT_NE(at(img, static_cast<int>(16 + half / 2), c->height() / 2), QColor(st::CANVAS));
  testsupport::save_screen(&centre.root, "shell_canvas_side_by_side");
  // Held Original wins over side by side: the before picture fitted alone with its tag.
  c->set_showing_original(true);
  testsupport::save_screen(&centre.root, "shell_canvas_original_held");
  c->set_showing_original(false);
  c->set_compare_mode("edit");

  // The failure notice over the photo: a box 420 wide centred at y 26.
  c->fit();
  const QImage plain = c->grab().toImage();
  c->set_notice("That photo could not be opened. Try another one.  (Error code 1006)");
  img = c->grab().toImage();
  const int left = (c->width() - 420) / 2;
  EXPECT_NE(at(img, left + 3, 26), at(plain, left + 3, 26));
  EXPECT_EQ(at(img, left - 3, 26), at(plain, left - 3, 26));
  testsupport::save_screen(&centre.root, "shell_canvas_failure_notice");

  // The light set shows at the next paint; the text on the dark badge stays light enough to read.
  st::use(false);
  centre.root.setStyleSheet(st::stylesheet());
  img = c->grab().toImage();
  int lightest = 0;
  for (int x = c->width() - 66; x < c->width() - 10; ++x)
    for (int y = c->height() - 34; y < c->height() - 10; ++y)
      lightest = std::max(lightest, qGray(img.pixel(x, y)));
  EXPECT_GT(lightest, 150);
  c->set_photo(nullptr);
  img = c->grab().toImage();
  EXPECT_EQ(at(img, c->width() / 2, 5), QColor("#e4e8ef"));
  EXPECT_EQ(at(img, c->width() / 2, 0), QColor("#d3d9e3"));
  testsupport::save_screen(&centre.root, "shell_canvas_light");
}

TEST(CanvasPaint, SmoothingStopsAtTwoScreenPixelsPerPreviewPixel) {
  Sized s(400, 300);
  PhotoCanvas& c = s.canvas;
  QImage stripes(40, 10, QImage::Format_RGB32);
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 10; ++y)
      stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  c.set_photo(std::make_shared<const Photo>(
      Photo{"/stripes.png", QPixmap::fromImage(stripes), QSize(40, 10), std::nullopt}));
  auto shades = [&](double scale) {
    c._scale = scale;
    c._centre = QPointF(20, 5);
    const QImage img = c.grab().toImage();
    std::set<int> seen;
    const QRect r = c.image_rect().toAlignedRect().adjusted(2, 2, -2, -2);
    for (int x = r.left(); x <= r.right(); ++x) seen.insert(qRed(img.pixel(x, r.center().y())));
    return seen.size();
  };
  EXPECT_GT(shades(1.99), 2u);  // smoothed: greys between the stripes
  EXPECT_EQ(shades(2.0), 2u);   // unsmoothed: the two pure colours only
}

TEST(CanvasPaint, TheViewFollowsModeOriginalAndAUsableBefore) {
  Sized s(400, 300);
  PhotoCanvas& c = s.canvas;
  QPixmap blue(100, 100);
  blue.fill(Qt::blue);
  enum class Seen { result, before, halves };
  struct Case {
    const char* mode;
    bool held;
    std::optional<QPixmap> before;
    Seen seen;
  };
  const std::vector<Case> cases{
      {"edit", false, blue, Seen::result},       {"side", false, blue, Seen::halves},
      {"split", false, blue, Seen::halves},      {"side", false, std::nullopt, Seen::result},
      {"split", false, QPixmap(), Seen::result}, {"edit", true, blue, Seen::before},
      {"side", true, blue, Seen::before},        {"edit", true, std::nullopt, Seen::result},
      {"edit", true, QPixmap(), Seen::result},
  };
  for (const Case& k : cases) {
    c.set_photo(make_photo("/r.jpg", 100, 100, 100, 100, k.before, Qt::red));
    c.zoom_in();  // zoom plays no part in the original and side-by-side views
    c.set_compare_mode(k.mode);
    c.set_showing_original(k.held);
    const QImage img = c.grab().toImage();
    const QColor middle = at(img, 200, 150);
    const QColor left_half = at(img, 100, 150);
    switch (k.seen) {
      case Seen::result:
        EXPECT_EQ(middle, QColor(Qt::red)) << k.mode << k.held;
        break;
      case Seen::before:
        EXPECT_EQ(middle, QColor(Qt::blue)) << k.mode << k.held;
        break;
      case Seen::halves:
        EXPECT_EQ(middle, QColor(st::CANVAS)) << k.mode;  // the gap between the halves
        EXPECT_EQ(left_half, QColor(Qt::blue)) << k.mode;
        EXPECT_EQ(at(img, 300, 150), QColor(Qt::red)) << k.mode;
        break;
    }
    // The "Original" tag of the held button (its box from 10, 10) shows exactly while it is held.
    EXPECT_EQ(at(img, 14, 24) != QColor(st::CANVAS), k.held) << k.mode << k.held;
    c.set_showing_original(false);
  }
}

TEST(CanvasPaint, TheNoticeBoxNarrowsOnANarrowCanvas) {
  for (auto [width, box] : std::vector<std::pair<int, int>>{{400, 380}, {440, 420}, {900, 420}}) {
    Sized s(width, 300);
    s.canvas.set_photo(make_photo("/a.jpg", 10, 10, 10, 10, std::nullopt, Qt::white));
    s.canvas.set_notice("x");
    const QImage img = s.canvas.grab().toImage();
    const int left = (width - box) / 2;
    EXPECT_GT(at(img, left + 3, 26).blue(), 15) << width;           // the box's dark blue
    EXPECT_EQ(at(img, left - 3, 26), QColor(st::CANVAS)) << width;  // the canvas beside it
  }
}

// ---- The remove badge -------------------------------------------------------------------------

TEST(RemoveBadge, ClicksOnlyOnALeftReleaseInsideAndPaintsItsState) {
  QWidget host;
  auto* badge = new ws::detail::RemoveBadge(20, &host);
  host.resize(60, 60);
  badge->move(20, 20);
  host.show();
  EXPECT_EQ(badge->toolTip(), "Remove this photo");
  EXPECT_EQ(badge->cursor().shape(), Qt::PointingHandCursor);
  QSignalSpy clicked(badge, &ws::detail::RemoveBadge::clicked);
  auto centre_colour = [&] { return badge->grab().toImage().pixelColor(10, 3); };
  EXPECT_GT(centre_colour().blue(), centre_colour().red());  // the dark navy
  QTest::mousePress(badge, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(centre_colour().rgb(), QColor("#c0392b").rgb());
  QTest::mouseRelease(badge, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(clicked.count(), 1);
  QTest::mousePress(badge, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseRelease(badge, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));  // moved off
  QTest::mousePress(badge, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseRelease(badge, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(clicked.count(), 1);
  badge->_hover = true;
  EXPECT_EQ(centre_colour().rgb(), QColor("#e74c3c").rgb());
  // The cross: white on the diagonal.
  EXPECT_EQ(badge->grab().toImage().pixelColor(10, 10).rgb(), QColor(Qt::white).rgb());
}

// ---- The strip ----------------------------------------------------------------------------------

namespace {
struct StripFixture {
  StripFixture(int n) {
    host.setStyleSheet(st::stylesheet());
    auto* lay = new QHBoxLayout(&host);
    strip = new PhotoStrip;
    lay->addWidget(strip);
    host.resize(200, 768);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    for (int i = 0; i < n; ++i)
      strip->add(
          make_photo("/p/photo" + std::to_string(i) + ".jpg", 100, 60 + 40 * (i % 2), 100, 100));
    QApplication::processEvents();
  }
  QWidget host;
  PhotoStrip* strip;
};
}  // namespace

TEST(Strip, IsBuiltWithItsButtonsBelowTheColumn) {
  StripFixture f(0);
  PhotoStrip* s = f.strip;
  EXPECT_EQ(s->width(), 116);
  EXPECT_EQ(s->add_button->objectName(), "addPhoto");
  EXPECT_EQ(s->add_button->size(), QSize(104, 78));
  EXPECT_EQ(s->clear_button->objectName(), "clearPhotos");
  EXPECT_EQ(s->clear_button->size(), QSize(104, 78));
  EXPECT_EQ(s->all_button->objectName(), "selectAllPhotos");
  EXPECT_EQ(s->all_button->size(), QSize(104, 36));
  EXPECT_EQ(s->all_button->toolTip(), "Colour and Beautify go to every photo");
  EXPECT_EQ(s->label->objectName(), "photoNumber");
  EXPECT_EQ(s->label->parentWidget(), nullptr);
  EXPECT_EQ(s->count(), 0);
  EXPECT_EQ(s->current(), -1);
  EXPECT_LT(s->_scroll->geometry().bottom(), s->all_button->y());
  EXPECT_LT(s->all_button->y(), s->add_button->y());
  EXPECT_LT(s->add_button->y(), s->clear_button->y());
  QSignalSpy add(s, &PhotoStrip::addRequested), clear(s, &PhotoStrip::clearRequested);
  QTest::mouseClick(s->add_button, Qt::LeftButton);
  QTest::mouseClick(s->clear_button, Qt::LeftButton);
  EXPECT_EQ(add.count(), 1);
  EXPECT_EQ(clear.count(), 1);
}

TEST(Strip, AddsThumbnailsInOrderAndClearsThem) {
  StripFixture f(3);
  PhotoStrip* s = f.strip;
  QSignalSpy selected(s, &PhotoStrip::selected);
  ASSERT_EQ(s->count(), 3);
  for (int i = 0; i < 3; ++i) {
    QToolButton* b = s->thumb(i);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(s->_group->id(b), i);
    EXPECT_EQ(b->size(), QSize(80, 78));
    EXPECT_EQ(b->toolTip(), QString("photo%1.jpg").arg(i));
    EXPECT_EQ(b->property("thumb"), QVariant(true));
    EXPECT_EQ(b->focusPolicy(), Qt::ClickFocus);
    EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(s->_row_lay->indexOf(b), i);
    if (i) EXPECT_GT(b->y(), s->thumb(i - 1)->y());
  }
  EXPECT_NE(s->_row_lay->itemAt(3)->spacerItem(), nullptr);  // the stretch stays last
  // A wide preview fills the 72 px width, a tall one the 70 px height.
  EXPECT_EQ(s->thumb(0)->icon().availableSizes().front(), QSize(72, 43));
  EXPECT_EQ(s->thumb(1)->icon().availableSizes().front(), QSize(70, 70));
  EXPECT_EQ(selected.count(), 0);

  s->select(1);
  EXPECT_EQ(s->current(), 1);
  EXPECT_EQ(s->label->text(), "Photo 2 of 3 selected");
  s->select(7);
  EXPECT_EQ(s->current(), 1);
  EXPECT_EQ(selected.count(), 0);

  s->all_button->setChecked(true);
  s->clear();
  EXPECT_EQ(s->count(), 0);
  EXPECT_EQ(s->current(), -1);
  EXPECT_EQ(s->label->text(), "");
  EXPECT_TRUE(s->all_button->isChecked());
  EXPECT_EQ(s->add(make_photo("/p/a.jpg", 10, 10, 10, 10)), 0);
  EXPECT_TRUE(s->thumb(0)->isChecked());  // outlined at once while Select all is on
}

TEST(Strip, AClickAsksAndTheOutlineFollowsOnlyASelect) {
  StripFixture f(3);
  PhotoStrip* s = f.strip;
  s->select(0);
  QSignalSpy selected(s, &PhotoStrip::selected);
  QTest::mouseClick(s->thumb(2), Qt::LeftButton);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toInt(), 2);
  EXPECT_TRUE(s->thumb(0)->isChecked());  // nobody selected 2: the outline went back
  EXPECT_FALSE(s->thumb(2)->isChecked());
  QObject::connect(s, &PhotoStrip::selected, s, [s](int i) { s->select(i); });
  QTest::mouseClick(s->thumb(2), Qt::LeftButton);
  EXPECT_TRUE(s->thumb(2)->isChecked());
  EXPECT_FALSE(s->thumb(0)->isChecked());
  EXPECT_EQ(s->label->text(), "Photo 3 of 3 selected");
}

TEST(Strip, SelectAllOutlinesEveryThumbnailThenAnnounces) {
  StripFixture f(3);
  PhotoStrip* s = f.strip;
  s->select(0);
  std::vector<std::pair<QString, bool>> seen;
  QObject::connect(s, &PhotoStrip::applyAllToggled, s, [&](bool on) {
    seen.emplace_back(s->label->text(), s->thumb(2) && s->thumb(2)->isChecked() && on);
  });
  s->all_button->click();
  EXPECT_EQ(seen.back(), std::make_pair(QString("All 3 photos selected"), true));
  EXPECT_FALSE(s->_group->exclusive());
  QTest::mouseClick(s->thumb(1), Qt::LeftButton);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s->thumb(i)->isChecked());
  s->all_button->click();
  EXPECT_EQ(seen.back().first, "Photo 1 of 3 selected");
  EXPECT_TRUE(s->_group->exclusive());
  EXPECT_TRUE(s->thumb(0)->isChecked());
  EXPECT_FALSE(s->thumb(1)->isChecked());
  s->clear();
  s->all_button->click();
  EXPECT_EQ(s->label->text(), "");
  s->add(make_photo("/p/one.jpg", 10, 10, 10, 10));
  s->_name_selected();
  EXPECT_EQ(s->label->text(), "All 1 photos selected");
}

TEST(Strip, TheBadgeAsksToRemoveItsPhotoWithoutSelectingIt) {
  StripFixture f(4);
  PhotoStrip* s = f.strip;
  QSignalSpy removed(s, &PhotoStrip::removeRequested), selected(s, &PhotoStrip::selected);
  auto* badge = s->thumb(3)->findChild<ws::detail::RemoveBadge*>();
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->pos(), QPoint(58, 2));
  EXPECT_EQ(badge->size(), QSize(20, 20));
  QTest::mouseClick(badge, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.at(0).at(0).toInt(), 3);
  EXPECT_EQ(selected.count(), 0);
  EXPECT_FALSE(s->thumb(3)->isChecked());
  EXPECT_FALSE(s->_press);
}

TEST(Strip, ThePhotoMenuAsksForTheChosenCommand) {
  StripFixture f(2);
  PhotoStrip* s = f.strip;
  const std::vector<std::pair<QString, const char*>> entries{
      {"Duplicate", SIGNAL(anotherSizeRequested(int))},
      {"Remove background again", SIGNAL(recutRequested(int))},
      {"Keep original background", SIGNAL(keepOwnBgRequested(int))},
      {"Show in folder", SIGNAL(showInFolderRequested(int))},
      {"Save this photo\u2026", SIGNAL(saveOneRequested(int))},
  };
  for (std::size_t k = 0; k <= entries.size(); ++k) {
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto& e : entries) spies.push_back(std::make_unique<QSignalSpy>(s, e.second));
    QStringList texts;
    // Answered once the menu is up, however long the machine takes to show it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->isVisible()) return;
      poll.stop();
      for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
      if (k == 0) testsupport::save_screen(menu, "shell_strip_menu");
      if (k < entries.size()) {
        for (QAction* a : menu->actions())
          if (a->text() == entries[k].first) menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
      } else {
        menu->close();  // dismissed
      }
    });
    poll.start(20);
    Q_EMIT s->thumb(1)->customContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(texts,
              (QStringList{"Duplicate", "Remove background again", "Keep original background", "-",
                           "Show in folder", "Save this photo\u2026"}));
    for (std::size_t j = 0; j < entries.size(); ++j) {
      EXPECT_EQ(spies[j]->count(), j == k ? 1 : 0) << k << " " << j;
      if (j == k) EXPECT_EQ(spies[j]->at(0).at(0).toInt(), 1);
    }
    EXPECT_EQ(s->current(), -1);
  }
}

TEST(Strip, MoveKeysAskForMovesAndOtherKeysPassOn) {
  StripFixture f(5);
  PhotoStrip* s = f.strip;
  QSignalSpy moved(s, &PhotoStrip::moveRequested);
  struct Case {
    int thumb;
    int key;
    Qt::KeyboardModifiers mods;
    std::optional<std::pair<int, int>> move;
  };
  const std::vector<Case> cases{
      {0, Qt::Key_PageDown, Qt::NoModifier, std::pair{0, 4}},
      {4, Qt::Key_PageUp, Qt::NoModifier, std::pair{4, 0}},
      {2, Qt::Key_Down, Qt::NoModifier, std::pair{2, 3}},
      {2, Qt::Key_Up, Qt::NoModifier, std::pair{2, 1}},
      {0, Qt::Key_Up, Qt::NoModifier, std::nullopt},
      {4, Qt::Key_Down, Qt::NoModifier, std::nullopt},
      {2, Qt::Key_Down, Qt::KeypadModifier, std::pair{2, 3}},
      {2, Qt::Key_Down, Qt::ShiftModifier, std::nullopt},
      {2, Qt::Key_Down, Qt::ControlModifier, std::nullopt},
      {2, Qt::Key_Down, Qt::AltModifier, std::nullopt},
      {2, Qt::Key_Left, Qt::NoModifier, std::nullopt},
  };
  for (const Case& c : cases) {
    moved.clear();
    QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
    const bool taken = s->eventFilter(s->thumb(c.thumb), &e);
    const bool is_move_key = ws::detail::move_step(c.key) && !(c.mods & ~Qt::KeypadModifier);
    EXPECT_EQ(taken, is_move_key) << c.thumb << " " << c.key;
    if (c.move) {
      ASSERT_EQ(moved.count(), 1) << c.key;
      EXPECT_EQ(moved.at(0).at(0).toInt(), c.move->first);
      EXPECT_EQ(moved.at(0).at(1).toInt(), c.move->second);
    } else {
      EXPECT_EQ(moved.count(), 0) << c.key;
    }
  }
  // A button that is not a thumbnail is not the strip's business.
  QToolButton stray;
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  EXPECT_FALSE(s->eventFilter(&stray, &down));
}

namespace {
// Drags a payload over the strip's row and drops it at height y (row coordinates), as the drag
// loop delivers it: enter, move, drop. True when the row took the drop.
bool drop(PhotoStrip* s, const QByteArray& payload, double y, const char* mime = nullptr) {
  QMimeData data;
  data.setData(mime ? mime : ws::detail::THUMB_MIME, payload);
  const QPoint at(40, static_cast<int>(y));
  QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s->_row, &enter);
  const bool entered = enter.isAccepted();
  QDragMoveEvent over(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s->_row, &over);
  EXPECT_EQ(over.isAccepted(), entered);
  QDropEvent e(QPointF(40, y), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s->_row, &e);
  return entered && e.isAccepted();
}
}  // namespace

TEST(Strip, ADropLandsBeforeTheFirstThumbnailWhoseMiddleIsAtOrBelowIt) {
  StripFixture f(5);
  PhotoStrip* s = f.strip;
  QSignalSpy moved(s, &PhotoStrip::moveRequested);
  auto mid = [&](int i) { return double(s->thumb(i)->geometry().center().y()); };
  struct Case {
    int source;
    double y;
    std::optional<std::pair<int, int>> move;
  };
  const std::vector<Case> cases{
      {0, (mid(2) + mid(3)) / 2, std::pair{0, 2}},
      {3, mid(0) - 5, std::pair{3, 0}},
      {2, mid(1) + 1, std::nullopt},
      {2, mid(3), std::nullopt},  // at the middle of 3: before it
      {1, mid(4) + 1, std::pair{1, 4}},
      {1, double(s->_row->height() - 1), std::pair{1, 4}},
      {4, mid(0), std::pair{4, 0}},
      {0, mid(1), std::nullopt},
  };
  for (const Case& c : cases) {
    moved.clear();
    EXPECT_TRUE(drop(s, QByteArray::number(c.source), c.y)) << c.source << " at " << c.y;
    if (c.move) {
      ASSERT_EQ(moved.count(), 1) << c.source << " at " << c.y;
      EXPECT_EQ(moved.at(0).at(0).toInt(), c.move->first);
      EXPECT_EQ(moved.at(0).at(1).toInt(), c.move->second);
    } else {
      EXPECT_EQ(moved.count(), 0) << c.source << " at " << c.y;
    }
  }
  // Not the strip's format, or a payload that is no index: refused, nothing asked.
  moved.clear();
  EXPECT_FALSE(drop(s, "1", mid(4) + 1, "text/plain"));
  EXPECT_FALSE(drop(s, "one", mid(4) + 1));
  EXPECT_FALSE(drop(s, "-1", mid(4) + 1));
  EXPECT_EQ(moved.count(), 0);
}

TEST(Strip, ALongEnoughLeftDragStartsADragAndAShortOneIsAClick) {
  StripFixture f(3);
  PhotoStrip* s = f.strip;
  QSignalSpy selected(s, &PhotoStrip::selected);
  QToolButton* b = s->thumb(1);
  const int far = QApplication::startDragDistance();
  // Short: an ordinary click.
  QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  ASSERT_TRUE(s->_press);
  QTest::mouseMove(b, QPoint(20 + far - 1, 20));
  EXPECT_TRUE(s->_press);
  QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, QPoint(20 + far - 1, 20));
  EXPECT_FALSE(s->_press);
  EXPECT_EQ(selected.count(), 1);
  // Long: the drag starts (and, offscreen, ends at once); the button is shown released.
  QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 20 + far), b->mapToGlobal(QPointF(20, 20 + far)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  EXPECT_TRUE(s->eventFilter(b, &move));
  EXPECT_FALSE(s->_press);
  EXPECT_FALSE(b->isDown());
  // The right button never drags.
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(20, 20), b->mapToGlobal(QPointF(20, 20)),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  EXPECT_FALSE(s->eventFilter(b, &right));
  EXPECT_FALSE(s->_press);
}

// ---- The workspace ------------------------------------------------------------------------------

namespace {
// Opens the real portraits and waits until they are all in.
// One after the other, so that the list's order is the order given.
void open_all(Workspace* w, const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    EXPECT_TRUE(w->open(p));
    ASSERT_TRUE(testsupport::wait_until([&] { return w->opening.empty(); }));
  }
}

// Ten distinct files of the real portraits, copied into `dir`.
std::vector<std::filesystem::path> copies(const std::filesystem::path& dir, int n) {
  std::vector<std::filesystem::path> out;
  for (int i = 0; i < n; ++i) {
    const auto from = testsupport::asset(i % 2 ? "camera.png" : "grace_hopper.jpg");
    auto to = dir / ("photo_" + std::to_string(i) + from.extension().string());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    out.push_back(to);
  }
  return out;
}
}  // namespace

TEST_F(Shell, OpeningPhotosFillsTheStripAndTheLastArrivalTakesTheCanvas) {
  Centre c;
  Workspace* w = c.space;
  EXPECT_EQ(w->preview_side, 2048);
  w->preview_side = 1024;
  QSignalSpy changed(w, &Workspace::photoChanged);
  const auto grace = testsupport::asset("grace_hopper.jpg");
  const auto astro = testsupport::asset("astronaut.png");
  const auto camera = testsupport::asset("camera.png");
  EXPECT_TRUE(w->open(grace));
  EXPECT_EQ(c.canvas->_notice, "Opening the photo\u2026");
  EXPECT_FALSE(w->open(grace));  // on its way already
  EXPECT_EQ(w->room(), 9);
  EXPECT_TRUE(w->open(astro));
  EXPECT_TRUE(w->open(camera));
  ASSERT_TRUE(testsupport::wait_until([&] { return w->photos.size() == 3; }));
  EXPECT_TRUE(w->opening.empty());
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(c.strip->count(), 3);
  EXPECT_EQ(c.canvas->photo(), w->photos.back());
  EXPECT_EQ(c.strip->current(), 2);
  EXPECT_EQ(c.canvas->_notice, "");
  EXPECT_FALSE(w->open(grace));  // already open
  for (const auto& p : w->photos) {
    EXPECT_LE(std::max(p->pixmap.width(), p->pixmap.height()), 1024);
    EXPECT_FALSE(p->before);
  }
  const auto it = std::find_if(w->photos.begin(), w->photos.end(),
                               [&](const PhotoPtr& p) { return p->path == astro; });
  ASSERT_NE(it, w->photos.end());
  EXPECT_EQ((*it)->original, QImage(asset("astronaut.png")).size());
  EXPECT_EQ((*it)->pixmap.width(), std::min(1024, (*it)->original.width()));
  // A big photo comes in as a quick preview of 1024 on its longer side, its real size kept.
  testsupport::TempDir dir("quorvel_ws_big");
  QImage big(3000, 2000, QImage::Format_RGB32);
  big.fill(QColor(90, 120, 160));
  const auto big_path = dir.path() / "big.jpg";
  ASSERT_TRUE(big.save(ws::path_text(big_path), "JPG"));
  ASSERT_TRUE(w->open(big_path));
  ASSERT_TRUE(testsupport::wait_until([&] { return w->photos.size() == 4; }));
  EXPECT_EQ(w->photos[3]->pixmap.size(), QSize(1024, 683));
  EXPECT_EQ(w->photos[3]->original, QSize(3000, 2000));
  w->remove(3);

  // Show: a click puts the photo on the canvas; the same one again, -1 or past the end: nothing.
  changed.clear();
  QTest::mouseClick(c.strip->thumb(0), Qt::LeftButton);
  EXPECT_EQ(c.canvas->photo(), w->photos[0]);
  EXPECT_EQ(c.strip->current(), 0);
  EXPECT_TRUE(c.strip->thumb(0)->isChecked());
  w->show(0);
  w->show(-1);
  w->show(3);
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(Shell, RemovingAndMovingKeepCanvasAndStripInStep) {
  Centre c;
  Workspace* w = c.space;
  testsupport::TempDir dir("quorvel_ws");
  const auto files = copies(dir.path(), 4);
  open_all(w, {files[0], files[1], files[2]});
  ASSERT_EQ(w->photos.size(), 3u);
  const auto order = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& p : w->photos) out.push_back(p->path);
    return out;
  };
  QSignalSpy changed(w, &Workspace::photoChanged), reordered(w, &Workspace::orderChanged);

  // Not on the canvas: the canvas and its outline stay, nothing is said.
  w->show(2);
  const PhotoPtr shown = c.canvas->photo();
  changed.clear();
  w->remove(0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(c.canvas->photo(), shown);
  EXPECT_EQ(c.strip->count(), 2);
  EXPECT_EQ(c.strip->current(), 1);
  // The last one on the canvas: the new last takes it.
  w->remove(1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<PhotoPtr>(), w->photos[0]);
  EXPECT_EQ(c.strip->current(), 0);
  // The canvas may hold another record of the same photo (the engine's finished one): removing
  // the photo still hands the canvas on.
  ASSERT_EQ(w->photos[0]->path, files[1]);
  ASSERT_TRUE(w->open(files[2]));
  ASSERT_TRUE(testsupport::wait_until([&] { return w->photos.size() == 2; }));
  const PhotoPtr finished = std::make_shared<const Photo>(
      Photo{w->photos[0]->path, w->photos[0]->pixmap, w->photos[0]->original, std::nullopt});
  c.canvas->set_photo(finished, true);
  changed.clear();
  w->remove(0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(c.canvas->photo(), w->photos[0]);
  EXPECT_EQ(w->photos[0]->path, files[2]);
  // The only one: the canvas goes empty.
  changed.clear();
  w->remove(0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<PhotoPtr>(), nullptr);
  EXPECT_EQ(c.canvas->photo(), nullptr);
  w->remove(0);  // out of range
  EXPECT_EQ(changed.count(), 1);

  // Moves: the order follows, the outline stays on the shown photo, the focus comes back.
  open_all(w, {files[0], files[1], files[2], files[3]});
  w->show(1);
  const auto shown_path = w->photos[1]->path;
  const auto before = order();
  QTest::mouseClick(c.strip->thumb(1), Qt::LeftButton);  // gives it the focus
  QTest::keyClick(c.strip->thumb(1), Qt::Key_Down);
  ASSERT_EQ(reordered.count(), 1);
  EXPECT_EQ(order(), (std::vector{before[0], before[2], before[1], before[3]}));
  EXPECT_EQ(reordered.at(0).at(0).value<ws::Paths>(), order());
  EXPECT_EQ(c.strip->current(), 2);
  EXPECT_EQ(w->photos[2]->path, shown_path);
  ASSERT_TRUE(testsupport::wait_until([&] { return c.strip->thumb(2)->hasFocus(); }));
  QTest::keyClick(c.strip->thumb(2), Qt::Key_Down);  // a second press goes on
  EXPECT_EQ(w->photos[3]->path, shown_path);
  reordered.clear();
  w->move(2, 2);  // rebuilds and still announces
  EXPECT_EQ(reordered.count(), 1);
  w->move(0, 9);
  w->move(-1, 0);
  EXPECT_EQ(reordered.count(), 1);
}

TEST_F(Shell, ClearAllDropsLatePreviewsAndTheSameFileOpensAgain) {
  Centre c;
  Workspace* w = c.space;
  QSignalSpy changed(w, &Workspace::photoChanged);
  const auto astro = testsupport::asset("astronaut.png");
  const auto grace = testsupport::asset("grace_hopper.jpg");
  ASSERT_TRUE(w->open(astro));
  ASSERT_TRUE(w->open(grace));
  c.strip->clear_button->click();
  EXPECT_TRUE(w->opening.empty());
  EXPECT_EQ(w->_generation, 1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<PhotoPtr>(), nullptr);
  ASSERT_TRUE(w->open(grace));
  ASSERT_TRUE(testsupport::wait_until([&] { return w->opening.empty(); }));
  // The abandoned previews land too, and are dropped.
  ASSERT_TRUE(testsupport::wait_until(
      [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
  QApplication::processEvents();
  ASSERT_EQ(w->photos.size(), 1u);
  EXPECT_EQ(w->photos[0]->path, grace);
  EXPECT_EQ(c.strip->count(), 1);
}

TEST_F(Shell, APhotoThatWillNotOpenSaysSoWithItsCode) {
  Centre c;
  Workspace* w = c.space;
  testsupport::TempDir dir("quorvel_ws_bad");
  const auto cut = dir.path() / "cut_off.jpg";
  {
    std::ifstream in(testsupport::asset("grace_hopper.jpg"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 300);
  }
  testsupport::ScopedLogCapture logs("ui.shell.workspace");
  QSignalSpy changed(w, &Workspace::photoChanged);
  ASSERT_TRUE(w->open(cut));
  ASSERT_TRUE(testsupport::wait_until([&] { return w->opening.empty(); }));
  EXPECT_TRUE(w->photos.empty());
  EXPECT_EQ(changed.count(), 0);
  // A cut-off file is a bad photo: its code is 1006.
  EXPECT_EQ(c.canvas->_notice,
            "That photo could not be opened. Try another one.  (Error code 1006)");
  testsupport::save_screen(&c.root, "shell_canvas_open_failed");
  // A message with no code shows 1006; one with a code shows that code.
  w->opening.insert("x");
  w->_failed("This computer ran out of memory. Close other programs and try again.", "x", 0);
  EXPECT_EQ(c.canvas->_notice,
            "That photo could not be opened. Try another one.  (Error code 1006)");
  w->_failed("The disk is full.\n\nError code 1005", "y", 0);
  EXPECT_EQ(c.canvas->_notice,
            "That photo could not be opened. Try another one.  (Error code 1005)");
  w->_failed("late", "z", 7);  // another generation: nothing
  EXPECT_TRUE(c.canvas->_notice.endsWith("1005)"));
  EXPECT_EQ(logs->count("ui.shell.workspace", "a photo could not be opened"), 3);
  EXPECT_EQ(logs->count("ui.shell.workspace", dir.path().string()), 0);
}

TEST_F(Shell, TwelvePickedOpenTheFirstTenAfterTheWarning) {
  Centre c;
  Workspace* w = c.space;
  testsupport::TempDir dir("quorvel_ws_twelve");
  const auto files = copies(dir.path(), 12);
  QStringList picked;
  for (const auto& f : files) picked << ws::path_text(f);
  QSignalSpy picks(w, &Workspace::photosPicked);
  QString warning;
  std::optional<FileAnswer> answer;
  answer.emplace(picked);
  QTimer::singleShot(0, [&] {
    testsupport::answer_modal_of<QMessageBox>([&](QMessageBox* box) {
      warning = box->windowTitle() + "|" + box->text();
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      box->accept();
    });
  });
  c.strip->add_button->click();
  EXPECT_EQ(warning,
            "Too many photos|Up to 10 photos can be open at once. The first 10 of the 12 "
            "selected will open.\n\nError code 1015");
  ASSERT_EQ(picks.count(), 1);
  const auto paths = picks.at(0).at(0).value<ws::Paths>();
  EXPECT_EQ(paths, std::vector(files.begin(), files.begin() + 10));
  EXPECT_EQ(w->opening.size() + w->photos.size(), 10u);
  EXPECT_EQ(ui::store::settings()->value("dir/open").toString(), ws::path_text(dir.path()));
  ASSERT_TRUE(testsupport::wait_until([&] { return w->photos.size() == 10; }));
  c.strip->select(3);
  c.strip->all_button->setChecked(true);
  // The column lays out the thumbnails that just came in.
  EXPECT_TRUE(testsupport::wait_until([&] { return c.strip->_row->height() >= 10 * 78; }));
  testsupport::save_screen(&c.root, "shell_strip_select_all");
  c.strip->all_button->setChecked(false);

  // Full: the "Remove one first." wording, nothing opens, nothing announced, the folder kept.
  picks.clear();
  warning.clear();
  answer.emplace(QStringList{ws::path_text(files[10])});
  QTimer::singleShot(0, [&] {
    testsupport::answer_modal_of<QMessageBox>([&](QMessageBox* box) {
      warning = box->text();
      box->accept();
    });
  });
  testsupport::ScopedLogCapture logs("ui.shell.workspace");
  w->ask_for_photos();
  EXPECT_EQ(warning,
            "Up to 10 photos can be open at once, and 10 are open. Remove one first.\n\n"
            "Error code 1015");
  EXPECT_EQ(picks.count(), 0);
  EXPECT_FALSE(w->open(files[11]));
  EXPECT_EQ(logs->count("ui.shell.workspace", "not opened, 10 photos already open: photo_11.png"),
            1);

  // 3 picked with 9 open: the first 1 of the 3; an open one picked again is still announced.
  w->remove(9);
  answer.emplace(
      QStringList{ws::path_text(files[0]), ws::path_text(files[10]), ws::path_text(files[11])});
  QTimer::singleShot(0, [&] {
    testsupport::answer_modal_of<QMessageBox>([&](QMessageBox* box) {
      warning = box->text();
      box->accept();
    });
  });
  w->ask_for_photos();
  EXPECT_TRUE(warning.startsWith("Up to 10 photos can be open at once. The first 1 of the 3 "))
      << warning.toStdString();
  ASSERT_EQ(picks.count(), 1);
  EXPECT_EQ(picks.at(0).at(0).value<ws::Paths>(), std::vector{files[0]});
  EXPECT_TRUE(w->opening.empty());  // already open: not opened twice
}

TEST_F(Shell, TheCentreInTheLightSet) {
  st::use(false);
  Centre c;
  open_all(c.space, {testsupport::asset("grace_hopper.jpg"), testsupport::asset("camera.png")});
  testsupport::save_screen(&c.root, "shell_workspace_light");
  st::use(true);
  c.root.setStyleSheet(st::stylesheet());
  c.canvas->update();
  testsupport::save_screen(&c.root, "shell_workspace_dark");
}
