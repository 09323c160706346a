#include "core/text.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <thread>

namespace text = core::text;

namespace {

cv::Rect ink(const cv::Mat& grey) {
  std::vector<cv::Point> pts;
  cv::findNonZero(grey, pts);
  return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

}  // namespace

TEST(TextFonts, NamesMapToTheFontsOnThisSystem) {
  EXPECT_NE(text::load_font("arial.ttf", 20).path().find("LiberationSans-Regular"),
            std::string::npos);
  EXPECT_NE(text::load_font("arialbd.ttf", 20).path().find("LiberationSans-Bold"),
            std::string::npos);
  EXPECT_NE(text::load_font("DejaVuSans-Bold.ttf", 20).path().find("DejaVuSans-Bold"),
            std::string::npos);
  EXPECT_THROW(text::load_font("no-such-font.ttf", 20), text::FontNotFound);
  EXPECT_THROW(text::load_font("arial.ttf", 0), std::invalid_argument);
  EXPECT_EQ(text::default_font().size(), 10);
}

TEST(TextAdvance, IsFractionalAndFollowsArialMetrics) {
  // Arial's (and Liberation Sans') "H" is 1479/2048 em wide.
  const auto f = text::load_font("arial.ttf", 100);
  EXPECT_NEAR(text::advance(f, "H"), 100.0 * 1479 / 2048, 0.01);
  const double a = text::advance(text::load_font("arial.ttf", 20), "Passport 35x45");
  const double b = text::advance(text::load_font("arial.ttf", 40), "Passport 35x45");
  EXPECT_NEAR(b, 2 * a, 0.05);
  EXPECT_NE(a, std::floor(a));
  EXPECT_EQ(text::advance(f, ""), 0.0);
  EXPECT_GT(text::advance(text::load_font("arialbd.ttf", 20), "Name"),
            text::advance(text::load_font("arial.ttf", 20), "Name"));
}

TEST(TextDraw, AnchorsPlaceTheLine) {
  const auto f = text::load_font("arialbd.ttf", 28);
  cv::Mat a(100, 300, CV_8UC1, cv::Scalar(0));
  text::draw_text(a, {150, 50}, "Jane Doe", f, cv::Scalar(255), "mm");
  const cv::Rect r = ink(a);
  ASSERT_GT(r.area(), 0);
  EXPECT_NEAR(r.x + r.width / 2.0, 150, 2.5);
  // "mm" puts the point halfway between the ascender and descender lines: the same ink as the
  // baseline anchor "ms" moved down by that half.
  const double mid = (f.ascender() + f.descender()) / 2;
  EXPECT_GT(mid, 0);
  cv::Mat c(100, 300, CV_8UC1, cv::Scalar(0));
  text::draw_text(c, {150, 50 + mid}, "Jane Doe", f, cv::Scalar(255), "ms");
  EXPECT_LE(cv::norm(a, c, cv::NORM_INF), 0);
  // "lt": the top of the ink sits on the point.
  cv::Mat b(100, 300, CV_8UC1, cv::Scalar(0));
  text::draw_text(b, {20, 30}, "Label", f, cv::Scalar(255), "lt");
  const cv::Rect s = ink(b);
  EXPECT_NEAR(s.y, 30, 1);
  EXPECT_NEAR(s.x, 20, 3);
  // bbox() predicts what draw_text inks.
  const cv::Rect bb = text::bbox(f, "Label", "lt");
  EXPECT_NEAR(bb.y + 30, s.y, 1);
  EXPECT_NEAR(bb.height, s.height, 2);
  EXPECT_THROW(text::draw_text(b, {0, 0}, "x", f, cv::Scalar(255), "zz"), std::invalid_argument);
}

TEST(TextDraw, InksColourAndOpaqueAlphaAndClipsAtEdges) {
  const auto f = text::load_font("DejaVuSans-Bold.ttf", 30);
  cv::Mat rgba(40, 60, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  text::draw_text(rgba, {-10, -5}, "WWWWWWWW", f, cv::Scalar(200, 10, 20), "la");
  bool solid = false;
  for (int y = 0; y < rgba.rows; ++y) {
    for (int x = 0; x < rgba.cols; ++x) {
      const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
      if (p[3] == 255 && p[0] == 200 && p[1] == 10 && p[2] == 20) solid = true;
    }
  }
  EXPECT_TRUE(solid);
}

TEST(TextDraw, SafeFromSeveralThreads) {
  const auto f = text::load_font("arial.ttf", 24);
  std::vector<std::thread> ts;
  std::vector<double> widths(8);
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      cv::Mat m(40, 200, CV_8UC3, cv::Scalar(255, 255, 255));
      for (int k = 0; k < 50; ++k)
        text::draw_text(m, {100, 20}, "Thread safe", f, cv::Scalar(0, 0, 0), "mm");
      widths[i] = text::advance(f, "Thread safe");
    });
  }
  for (auto& t : ts) t.join();
  for (double w : widths) EXPECT_EQ(w, widths[0]);
}
