// Line glyphs drawn from the program's own SVG data through Qt's SVG image plugin.

#include "ui/icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <cmath>
#include <stdexcept>

namespace ic = ui::icons;

namespace {
QImage image_of(const QIcon& icon, int size) {
  return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

TEST(LineIcons, SidebarIsABlackFrameWithItsDividerOnATransparentGround) {
  const QIcon icon = ic::icon("sidebar", "#000", 20);
  ASSERT_FALSE(icon.isNull());
  const QImage img = image_of(icon, 20);
  ASSERT_EQ(img.size(), QSize(20, 20));
  for (QPoint corner : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19)}) {
    EXPECT_EQ(qAlpha(img.pixel(corner)), 0);
  }
  const double unit = 20.0 / 24.0;
  int inked = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const QRgb p = img.pixel(x, y);
      if (qAlpha(p) == 0) continue;
      ++inked;
      EXPECT_EQ(qRed(p) | qGreen(p) | qBlue(p), 0) << x << "," << y;
      // Every inked pixel lies on the frame (3..21 x 4..20 on the grid) or the divider at x 9.
      const double gx = (x + 0.5) / unit, gy = (y + 0.5) / unit;
      const double reach = 1.7 / 2 + 1.2 / unit;
      const bool on_frame = (std::abs(gx - 3) < reach || std::abs(gx - 21) < reach ||
                             std::abs(gy - 4) < reach || std::abs(gy - 20) < reach);
      const bool on_divider = std::abs(gx - 9) < reach;
      EXPECT_TRUE(on_frame || on_divider) << x << "," << y;
    }
  }
  EXPECT_GT(inked, 40);
}

TEST(LineIcons, EveryGlyphRendersInTheAskedSizeAndColour) {
  for (const auto& [name, body] : ic::GLYPHS) {
    SCOPED_TRACE(std::string(name));
    const QIcon black = ic::icon(name, "#000");
    const QIcon navy = ic::icon(name, "#14275e");
    ASSERT_FALSE(black.isNull());
    const QImage a = image_of(black, 32), b = image_of(navy, 32);
    EXPECT_EQ(a.size(), QSize(32, 32));
    EXPECT_EQ(black.availableSizes().value(0), QSize(32, 32));
    bool differs = false;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        ASSERT_EQ(qAlpha(a.pixel(x, y)), qAlpha(b.pixel(x, y)));
        if (qAlpha(a.pixel(x, y)) > 0 && a.pixel(x, y) != b.pixel(x, y)) differs = true;
      }
    }
    EXPECT_TRUE(differs);
  }
  EXPECT_EQ(ic::GLYPHS.size(), 13u);
  EXPECT_EQ(ic::GLYPHS.front().first, "erase");
  EXPECT_EQ(ic::GLYPHS.back().first, "sidebar_right");
}

TEST(LineIcons, TheDocumentIsTheOneLineTemplate) {
  EXPECT_EQ(ic::svg("light", "#abc", 20),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"20\" "
            "height=\"20\" fill=\"none\" stroke=\"#abc\" stroke-width=\"1.7\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"><circle cx=\"9\" cy=\"9\" "
            "r=\"5\"/><path d=\"M12.5 12.5L20 20\"/></svg>");
}

TEST(LineIcons, AnUnknownNameFails) { EXPECT_THROW(ic::icon("brush", "#000"), std::out_of_range); }

TEST(LineIcons, DemoChecksEveryGlyph) {
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(ic::demo());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "icons: ok\n");
}
