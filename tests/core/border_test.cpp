#include "core/border.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

namespace b = core::border;

namespace {

// The width of the uniform band of `color` along the left edge's middle row.
int band_of(const cv::Mat& m, const b::Rgb& color) {
  const int y = m.rows / 2;
  int n = 0;
  while (n < m.cols) {
    const uchar* p = m.ptr<uchar>(y) + n * m.channels();
    if (p[0] != color[0] || p[1] != color[1] || p[2] != color[2]) break;
    ++n;
  }
  return n;
}

cv::Mat photo(int w, int h, int type = CV_8UC3) {
  // A mid-green photo: never equal to any border colour.
  return cv::Mat(h, w, type, cv::Scalar(40, 160, 90, 255));
}

}  // namespace

TEST(BorderColors, OfferTheFourColoursInOrder) {
  ASSERT_EQ(b::BORDER_COLORS.size(), 4u);
  EXPECT_EQ(b::BORDER_COLORS[0].first, "Black");
  EXPECT_EQ(b::BORDER_COLORS[1].first, "White");
  EXPECT_EQ(b::BORDER_COLORS[2].first, "Grey");
  EXPECT_EQ(b::BORDER_COLORS[2].second, (b::Rgb{128, 128, 128}));
  EXPECT_EQ(b::BORDER_COLORS[3].first, "Red");
  EXPECT_EQ(b::BORDER_COLORS[3].second, (b::Rgb{204, 0, 0}));
}

TEST(AddBorder, NoBorderReturnsTheSamePhoto) {
  const cv::Mat img = photo(60, 80);
  EXPECT_EQ(b::add_border(img, 0, {0, 0, 0}).data, img.data);
  EXPECT_EQ(b::add_border(img, -3, {0, 0, 0}).data, img.data);
  const cv::Mat thin = photo(2, 50);
  EXPECT_EQ(b::add_border(thin, 5, {0, 0, 0}).data, thin.data);
  EXPECT_EQ(b::add_border(thin, 0.4, {0, 0, 0}).data, thin.data);
}

TEST(AddBorder, BandWidthRoundsHalfToEvenAndIsLimited) {
  const b::Rgb red{204, 0, 0};
  struct Case {
    int w, h;
    double width;
    int band;
  };
  for (const auto& c : std::vector<Case>{{60, 80, 0.4, 1},
                                         {60, 80, 2.5, 2},
                                         {60, 80, 3.5, 4},
                                         {413, 531, 12, 12},
                                         {413, 531, 500, 206},
                                         {3, 50, 9, 1}}) {
    const cv::Mat img = photo(c.w, c.h);
    const cv::Mat before = img.clone();
    const cv::Mat out = b::add_border(img, c.width, red);
    ASSERT_EQ(out.size(), img.size());
    ASSERT_EQ(out.type(), img.type());
    EXPECT_NE(out.data, img.data);
    EXPECT_EQ(band_of(out, red), c.band) << c.width;
    // All four sides carry the band, and the inner photo starts right after it.
    const cv::Vec3b inside = out.at<cv::Vec3b>(c.h / 2, c.band);
    EXPECT_EQ(inside, cv::Vec3b(40, 160, 90)) << c.width;
    EXPECT_EQ(out.at<cv::Vec3b>(c.band - 1, c.w / 2), cv::Vec3b(204, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(c.h - c.band, c.w / 2), cv::Vec3b(204, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(c.h / 2, c.w - c.band), cv::Vec3b(204, 0, 0));
    EXPECT_EQ(out.at<cv::Vec3b>(c.h / 2, c.w - c.band - 1), cv::Vec3b(40, 160, 90));
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);
  }
}

TEST(AddBorder, RgbaBandIsOpaqueAndInnerTransparencyStays) {
  cv::Mat img(40, 30, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  img(cv::Rect(10, 10, 10, 20)).setTo(cv::Scalar(200, 100, 50, 255));
  const cv::Mat out = b::add_border(img, 3, {255, 255, 255});
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(20, 2), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(4, 4)[3], 0);  // transparent corner of the photo itself
  const cv::Vec4b centre = out.at<cv::Vec4b>(20, 15);
  EXPECT_EQ(centre[3], 255);
  // Premultiplied resampling: the black transparent surround lends no colour to the subject.
  EXPECT_EQ(centre, cv::Vec4b(200, 100, 50, 255));
}
