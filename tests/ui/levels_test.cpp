// The Levels window and its histogram strip driven as the operator drives them: marker presses
// and drags, the value rules between the sliders, Auto on the real portrait, Apply and Cancel
// through the entry points, and a screenshot of the window on the portrait.

#include "ui/levels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <cmath>

#include "core/codecs.h"
#include "core/image.h"
#include "support/modal.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/theme.h"

using ui::levels::Histogram;
using ui::levels::LevelsDialog;
using ui::levels::Partial;

namespace {

void mouse(QWidget* w, QEvent::Type type, double x, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  const QPointF pos(x, 20);
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

const cv::Mat& portrait() {
  static const cv::Mat img = [] {
    const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
    return core::image::to_rgb(d.pixels);
  }();
  return img;
}

cv::Mat two_greys() {
  cv::Mat img(60, 60, CV_8UC3, cv::Scalar(40, 40, 40));
  img(cv::Rect(0, 30, 60, 30)).setTo(cv::Scalar(210, 210, 210));
  return img;
}

QString label(const LevelsDialog& d, const QString& name) {
  for (const auto& row : d.sliders)
    if (row.name == name) return row.label->text();
  return {};
}

core::levels::Values values(double b, double g, double w, double ob = 0, double ow = 255) {
  return {b, g, w, ob, ow};
}

}  // namespace

TEST(LevelsHistogram, MarkersAndPresses) {
  Histogram h(two_greys());
  h.resize(400, 101);
  QSignalSpy spy(&h, &Histogram::marked);
  EXPECT_DOUBLE_EQ(h._mid(), 127.5);
  h.set_marks(0, 2.0, 255);
  EXPECT_DOUBLE_EQ(h._mid(), 63.75);
  h.set_marks(0, 0.5, 255);
  EXPECT_NEAR(h._mid(), 180.31, 0.01);
  h.set_marks(0, 1.0, 255);
  EXPECT_EQ(spy.count(), 0);

  const QRect box = h._plot();
  EXPECT_EQ(box, QRect(0, 0, 399, 89));
  EXPECT_EQ(h._level_at(-30), 0.0);
  EXPECT_EQ(h._level_at(box.left() + box.width()), 255.0);
  EXPECT_EQ(h._level_at(900), 255.0);

  // A left press picks the nearest marker and reports at once; moves follow until release.
  mouse(&h, QEvent::MouseButtonPress, 20, Qt::LeftButton, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toString(), "black");
  EXPECT_NEAR(spy[0][1].toDouble(), 20.0 / 399 * 255, 1e-9);
  mouse(&h, QEvent::MouseMove, 40, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 2);
  mouse(&h, QEvent::MouseButtonRelease, 40, Qt::LeftButton, Qt::NoButton);
  mouse(&h, QEvent::MouseMove, 60, Qt::NoButton, Qt::NoButton);
  mouse(&h, QEvent::MouseButtonPress, 60, Qt::RightButton, Qt::RightButton);
  mouse(&h, QEvent::MouseButtonPress, 60, Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_EQ(spy.count(), 2);

  // Ties go to the earlier marker; distances go to the levels, not to the drawn triangles.
  const double at_mid = box.left() + 127.5 / 255 * box.width();
  EXPECT_EQ(h._nearest(at_mid / 2), "black");
  EXPECT_EQ(h._nearest((at_mid + box.left() + box.width()) / 2), "gamma");
  h.set_marks(0, 1.0, 10);
  EXPECT_EQ(h._nearest(box.left() + 6), "gamma");
  h.set_marks(100, 1.0, 100);
  EXPECT_EQ(h._nearest(5), "black");
  EXPECT_EQ(h._nearest(395), "black");

  Histogram thin(two_greys());
  thin.resize(1, 101);
  EXPECT_EQ(thin._level_at(0.7), 0.0);
}

TEST(LevelsWindow, StartsAtTheIdentityAndSetsValuesLikeTheSliders) {
  LevelsDialog d(two_greys());
  EXPECT_EQ(d.values(), values(0, 1.0, 255));
  EXPECT_FALSE(d.result_image);
  EXPECT_EQ(label(d, "gamma"), "1.00");
  EXPECT_EQ(d.windowTitle(), "Levels");
  EXPECT_EQ(d.slider("gamma")->minimum(), 10);
  EXPECT_EQ(d.slider("gamma")->maximum(), 999);

  struct Case {
    Partial in;
    const char* name;
    int slider;
  };
  const Case cases[] = {
      {{.gamma = 2.5}, "gamma", 250}, {{.gamma = 0.125}, "gamma", 12},
      {{.gamma = 20}, "gamma", 999},  {{.gamma = 0.05}, "gamma", 10},
      {{.black = 12.5}, "black", 12}, {{.black = 13.5}, "black", 14},
      {{.white = 300}, "white", 255}, {{.out_black = 1e12}, "out_black", 255},
  };
  for (const Case& c : cases) {
    d.reset();
    d.set_values(c.in);
    EXPECT_EQ(d.slider(c.name)->value(), c.slider) << c.name;
  }
  d.set_values({.gamma = 0.35});
  EXPECT_EQ(label(d, "gamma"), "0.35");
  d.set_values({.black = 100, .white = 20});
  EXPECT_EQ(d.values().black, 19);
  EXPECT_EQ(d.values().white, 20);
  EXPECT_DOUBLE_EQ(d.histogram->black, 19);
  d.set_values({.out_black = 255, .out_white = 0});
  EXPECT_EQ(d.values().out_black, 255);
  EXPECT_EQ(d.values().out_white, 0);
  d.reset();
  EXPECT_EQ(d.values(), values(0, 1.0, 255));
  EXPECT_EQ(label(d, "gamma"), "1.00");
  EXPECT_EQ(label(d, "white"), "255");
}

TEST(LevelsWindow, BlackStaysBelowWhite) {
  LevelsDialog d(two_greys());
  d.slider("white")->setValue(200);
  d.slider("black")->setValue(255);
  EXPECT_EQ(d.values().black, 254);
  EXPECT_EQ(d.values().white, 255);
  EXPECT_EQ(label(d, "black"), "254");
  EXPECT_DOUBLE_EQ(d.histogram->white, 255);
  d.slider("black")->setValue(255);
  EXPECT_EQ(d.values().black, 255);
  EXPECT_EQ(d.values().white, 255);
  d.reset();
  d.slider("white")->setValue(0);
  EXPECT_EQ(d.values().black, 0);
  EXPECT_EQ(d.values().white, 0);
}

TEST(LevelsWindow, MarkerDragsSetTheSliders) {
  LevelsDialog d(two_greys());
  struct Case {
    double b, w;
    const char* which;
    double level;
    const char* name;
    int want;
  };
  const Case cases[] = {
      {0, 200, "black", 255, "black", 199},   {50, 255, "white", 10, "white", 51},
      {0, 255, "black", 37.5, "black", 38},   {0, 255, "black", 38.5, "black", 38},
      {0, 255, "gamma", 127.5, "gamma", 100}, {0, 255, "gamma", 63.75, "gamma", 200},
      {0, 255, "gamma", 0, "gamma", 764},     {0, 255, "gamma", 250, "gamma", 10},
      {40, 210, "gamma", 125, "gamma", 100},  {40, 210, "gamma", 50, "gamma", 409},
  };
  for (const Case& c : cases) {
    d.reset();
    d.set_values({.black = c.b, .white = c.w});
    d._marker_dragged(c.which, c.level);
    EXPECT_EQ(d.slider(c.name)->value(), c.want) << c.which << " " << c.level;
  }
  d.reset();
  d.set_values({.gamma = 1.5});
  d.slider("black")->setValue(255);  // white stands at 255: both end there
  ASSERT_EQ(d.values().black, 255);
  d._marker_dragged("gamma", 30);
  EXPECT_EQ(d.slider("gamma")->value(), 150);

  // Through the strip itself: a press on the white marker's place pulls white to the pointer.
  d.reset();
  d.resize(420, 300);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  Histogram* h = d.histogram;
  const QRect box = h->_plot();
  const double x = box.left() + 200.0 / 255 * box.width();
  mouse(h, QEvent::MouseButtonPress, box.right(), Qt::LeftButton, Qt::LeftButton);
  mouse(h, QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
  mouse(h, QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(d.values().white, 200);
  EXPECT_DOUBLE_EQ(h->white, 200);
  EXPECT_EQ(label(d, "white"), "200");
  d.reject();
}

TEST(LevelsWindow, AutoReadsThePhotosOwnRange) {
  LevelsDialog d(two_greys());
  d.set_values({.gamma = 1.3, .out_black = 10, .out_white = 240});
  d._auto();
  EXPECT_EQ(d.values(), values(40, 1.3, 210, 10, 240));

  LevelsDialog real(portrait());
  const auto [b, w] = core::levels::auto_levels(portrait());
  ASSERT_LT(b, w);
  ASSERT_TRUE(b > 0 || w < 255);  // the portrait does not span the whole range
  real._auto();
  EXPECT_EQ(real.values(), values(b, 1.0, w));
  EXPECT_EQ(label(real, "black"), QString::number(b));
  EXPECT_DOUBLE_EQ(real.histogram->black, b);
}

TEST(LevelsWindow, ApplyGivesTheImageAndValuesCancelGivesNothing) {
  const cv::Mat& photo = portrait();
  // Untouched sliders: the very photo comes back.
  {
    LevelsDialog d(photo);
    d._accept();
    ASSERT_TRUE(d.result_image);
    EXPECT_EQ(d.result_image->data, photo.data);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  // A cut-out keeps its alpha.
  {
    cv::Mat rgba = core::image::to_rgba(two_greys());
    rgba(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(40, 40, 40, 0));
    LevelsDialog d(rgba);
    d.set_values({.black = 30});
    d._accept();
    ASSERT_TRUE(d.result_image);
    EXPECT_EQ(cv::norm(core::image::get_alpha(*d.result_image), core::image::get_alpha(rgba),
                       cv::NORM_INF),
              0);
  }
  // Through the entry point: Auto, then Apply.
  testsupport::answer_modal([](QWidget* w) {
    auto* d = qobject_cast<LevelsDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->set_values({.gamma = 1.25});
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == "Auto") b->click();
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == "Apply") b->click();
  });
  const auto got = ui::levels::ask_levels_values(photo, nullptr, QColor(Qt::white));
  ASSERT_TRUE(got);
  const auto [b, w] = core::levels::auto_levels(photo);
  EXPECT_EQ(got->second, values(b, 1.25, w));
  const cv::Mat want = core::levels::apply(photo, got->second);
  EXPECT_EQ(got->first.size(), photo.size());
  EXPECT_EQ(cv::norm(got->first, want, cv::NORM_INF), 0);

  // Cancel, Escape and closing give nothing.
  testsupport::answer_modal([](QWidget* w) {
    auto* d = qobject_cast<LevelsDialog*>(w);
    d->set_values({.black = 50});
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(ui::levels::ask_levels_values(photo));
  testsupport::answer_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_FALSE(ui::levels::ask_levels(photo));
  testsupport::answer_modal([](QWidget* w) { w->close(); });
  EXPECT_FALSE(ui::levels::ask_levels(photo));
}

TEST(LevelsWindow, AFailedApplyKeepsTheWindowOpenAndSaysWhy) {
  LevelsDialog d{cv::Mat()};
  d._auto();  // nothing to count: the full range
  EXPECT_EQ(d.values(), values(0, 1.0, 255));
  d.set_values({.black = 10});
  QString said;
  testsupport::answer_modal_of<QMessageBox>([&said](QMessageBox* box) {
    said = box->text();
    box->close();
  });
  d._accept();
  EXPECT_FALSE(d.result_image);
  EXPECT_NE(d.result(), QDialog::Accepted);
  EXPECT_FALSE(said.isEmpty());
}

TEST(LevelsHistogram, MarkersStayInsideThePlot) {
  Histogram h(two_greys());
  h.resize(300, 101);
  QPalette pal = h.palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  h.setPalette(pal);
  const QRect box = h._plot();
  ASSERT_EQ(box.bottom(), 88);
  // The triangle's body a few rows under its tip (row 90): black and white fills at 6 pixels in.
  auto fill_at = [&h](int x) {
    QImage shot(h.size(), QImage::Format_RGB32);
    shot.fill(QColor(255, 0, 0));
    h.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return shot.pixelColor(x, 97);
  };
  for (double black : {-20.0, 0.0}) {
    h.set_marks(black, 1.0, 255);
    EXPECT_EQ(fill_at(box.left() + 6), QColor(Qt::black)) << black;
    EXPECT_EQ(fill_at(box.right() - 6), QColor(Qt::white)) << black;
  }
  h.set_marks(0, 1.0, 300);
  EXPECT_EQ(fill_at(box.right() - 6), QColor(Qt::white));
  EXPECT_EQ(fill_at(box.right()), QColor(255, 0, 0));
}

TEST(LevelsWindow, ScreenshotOnThePortrait) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  for (const char* scheme : {"Light", "Dark"}) {
    ui::theme::apply(qApp, scheme);
    LevelsDialog d(portrait());
    d._auto();
    d.set_values({.gamma = 1.2});
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const std::string suffix = scheme == std::string("Light") ? "light" : "dark";
    EXPECT_FALSE(testsupport::save_screen(&d, "levels_window_" + suffix).empty());
    d.reject();
  }
  ui::theme::apply(qApp, "Light");
  ui::theme::detail::set_system_scheme_source({});
}
