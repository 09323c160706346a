// The splash card: its labels, its mark from an icon file, placing on the pointer's screen (two
// screens, in a child process), one-turn spin, and finish; with a screenshot.

#include "ui/splash.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "support/tempdir.h"
#include "support/widgets.h"
#include "ui/brand.h"
#include "ui/theme.h"

using ui::splash::Splash;

namespace {
std::vector<QLabel*> labels_of(QWidget* card) {
  std::vector<QLabel*> out;
  auto* lay = card->layout();
  for (int i = 0; i < lay->count(); ++i)
    out.push_back(qobject_cast<QLabel*>(lay->itemAt(i)->widget()));
  return out;
}

// A 256 x 256 picture of the logo tile, as the program's icon file would hold.
QString icon_file(const testsupport::TempDir& dir) {
  const QString path = QString::fromStdString((dir / "app_icon.png").string());
  ui::brand::logo(256).toImage().save(path, "PNG");
  return path;
}
}  // namespace

TEST(Splash, WithoutAnIconShowsTheNameAboveTheLine) {
  QPointer<Splash> card = new Splash;
  EXPECT_EQ(card->objectName(), "splash");
  EXPECT_TRUE(card->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(card->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(card->windowType(), Qt::SplashScreen);
  EXPECT_FALSE(card->isVisible());
  auto* lay = qobject_cast<QVBoxLayout*>(card->layout());
  ASSERT_NE(lay, nullptr);
  EXPECT_EQ(lay->contentsMargins(), QMargins(34, 28, 34, 26));
  EXPECT_EQ(lay->spacing(), 12);
  const auto labels = labels_of(card);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->text(), "Quorvel");
  EXPECT_EQ(labels[1]->text(), QString::fromUtf8("Starting\u2026"));
  QLabel plain;
  EXPECT_DOUBLE_EQ(labels[0]->font().pointSizeF(), plain.font().pointSizeF() + 4);
  EXPECT_TRUE(labels[0]->font().bold());
  EXPECT_EQ(labels[1]->font(), plain.font());
  EXPECT_EQ(labels[0]->alignment(), Qt::AlignCenter);

  // spin shows it and returns after one turn; finish closes it at once and deletes it later.
  card->spin();
  EXPECT_TRUE(card->isVisible());
  card->finish();
  ASSERT_FALSE(card.isNull());
  EXPECT_FALSE(card->isVisible());
  EXPECT_TRUE(testsupport::wait_until([&] { return card.isNull(); }));
}

TEST(Splash, TheMarkIsAtMost96PixelsAndAFileThatIsNoPictureLeavesItEmpty) {
  testsupport::TempDir dir("quorvel_splash");
  {
    std::unique_ptr<Splash> card(new Splash(icon_file(dir)));
    card->setAttribute(Qt::WA_DeleteOnClose, false);
    const auto labels = labels_of(card.get());
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->pixmap().size(), QSize(96, 96));
    EXPECT_EQ(labels[1]->text(), "Quorvel");
  }
  {
    const auto bad = dir.write("broken.ico", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'});
    std::unique_ptr<Splash> card(new Splash(QString::fromStdString(bad.string())));
    card->setAttribute(Qt::WA_DeleteOnClose, false);
    const auto labels = labels_of(card.get());
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_TRUE(labels[0]->pixmap().isNull());
    EXPECT_EQ(labels[2]->text(), QString::fromUtf8("Starting\u2026"));
  }
}

TEST(Splash, ScreenshotWithTheIcon) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  ui::theme::apply(qApp, "Light");
  testsupport::TempDir dir("quorvel_splash");
  QPointer<Splash> card = new Splash(icon_file(dir));
  card->spin();
  ASSERT_FALSE(testsupport::save_screen(card, "splash").empty());
  // Centred in the 1366 x 768 screen.
  EXPECT_NEAR(card->frameGeometry().center().x(), 683, 1);
  EXPECT_NEAR(card->frameGeometry().center().y(), 384, 1);
  card->finish();
  ui::theme::detail::set_system_scheme_source({});
}

// In a child with two screens side by side: where the card lands for a pointer position given as
// QUORVEL_SPLASH_POINTER "x y", expecting the centre "cx cy".
TEST(Splash, PlacementChild) {
  const char* spec = std::getenv("QUORVEL_SPLASH_CASE");
  if (spec == nullptr) GTEST_SKIP() << "runs in a child of GoesToTheMiddleOfThePointersScreen";
  int px = 0, py = 0, cx = 0, cy = 0;
  std::sscanf(spec, "%d %d %d %d", &px, &py, &cx, &cy);
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  QCursor::setPos(px, py);
  QPointer<Splash> card = new Splash;
  EXPECT_NEAR(card->frameGeometry().center().x(), cx, 1);
  EXPECT_NEAR(card->frameGeometry().center().y(), cy, 1);
  card->spin();
  if (cx > 1366) testsupport::save_screen(card, "splash_second_screen");
  card->finish();
}

TEST(Splash, GoesToTheMiddleOfThePointersScreen) {
  // The second screen (1920 x 1080) starts at x 1366; a pointer off both falls back to the
  // primary one.
  for (const char* spec : {"2000 500 2326 540", "100 100 683 384", "5000 5000 683 384"}) {
    SCOPED_TRACE(spec);
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(
        "QT_QPA_PLATFORM",
        QString::fromStdString(testsupport::offscreen_platform({{1366, 768}, {1920, 1080}})));
    env.insert("QUORVEL_SPLASH_CASE", spec);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Splash.PlacementChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  }
}
