// Numbers stay in the C locale while the Qt application is alive, whatever the environment's
// locale: the core's number parsers and formats must not pick up a decimal comma.

#include <clocale>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "core/config.h"

TEST(WidgetSandbox, OffscreenScreenIsTheCounterSize) {
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
}

TEST(WidgetSandbox, NumbersStayInTheCLocaleWithTheApplicationAlive) {
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  const auto size = core::config::parse_size("1.5x2in");
  EXPECT_NEAR(size.first, 38.1, 1e-9);
  EXPECT_NEAR(size.second, 50.8, 1e-9);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 35.5);
  EXPECT_STREQ(text, "35.5");
}
