#include "core/levels.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

namespace lv = core::levels;

TEST(LevelsLut, GoldenEntries) {
  struct Entry {
    int in, out;
  };
  struct Case {
    lv::Values v;
    std::vector<Entry> entries;
  };
  for (const auto& c : std::vector<Case>{
           {{.black = 20, .white = 200},
            {{0, 0}, {20, 0}, {21, 1}, {110, 128}, {199, 254}, {200, 255}, {255, 255}}},
           {{.black = 20, .gamma = 1.5, .white = 200}, {{20, 0}, {110, 161}, {200, 255}}},
           {{.gamma = 2.0}, {{1, 16}, {64, 128}, {128, 181}, {192, 221}}},
           {{.gamma = 0.5}, {{64, 16}, {128, 64}}},
           {{.white = 2, .out_white = 253}, {{1, 126}}},
           {{.out_black = 20, .out_white = 235}, {{0, 20}, {128, 128}, {255, 235}}},
           {{.out_black = 255, .out_white = 0}, {{0, 255}, {128, 127}, {255, 0}}},
           {{.out_black = -20, .out_white = 300}, {{10, 0}, {128, 141}, {240, 255}}},
           {{.black = 300, .white = 0}, {{253, 0}, {254, 0}, {255, 255}}},
           {{.gamma = 0}, {{128, 0}}},
           {{.gamma = -3}, {{128, 0}}},
           {{.gamma = 50}, {{1, 146}}},  // 9.99 at most: 255 * (1/255)^(1/9.99)
       }) {
    const lv::Table t = lv::lut(c.v);
    for (const auto& e : c.entries) EXPECT_EQ(t[e.in], e.out) << "entry " << e.in;
  }
  const lv::Table id = lv::lut();
  for (int x = 0; x < 256; ++x) EXPECT_EQ(id[x], x);
}

TEST(LevelsFlat, ComparesTheValuesAsGiven) {
  EXPECT_TRUE(lv::is_flat());
  EXPECT_TRUE(lv::is_flat({.gamma = 1}));
  EXPECT_FALSE(lv::is_flat({.black = -5}));
  EXPECT_FALSE(lv::is_flat({.out_white = 254}));
}

TEST(LevelsApply, SamePictureForIdentityAndAlphaKept) {
  cv::Mat rgba(4, 4, CV_8UC4);
  cv::randu(rgba, 0, 256);
  EXPECT_EQ(lv::apply(rgba).data, rgba.data);
  const cv::Mat before = rgba.clone();
  const lv::Values v{.black = 20, .white = 200};
  const cv::Mat out = lv::apply(rgba, v);
  ASSERT_EQ(out.type(), CV_8UC4);
  const lv::Table t = lv::lut(v);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const cv::Vec4b i = rgba.at<cv::Vec4b>(y, x), o = out.at<cv::Vec4b>(y, x);
      EXPECT_EQ(o, cv::Vec4b(t[i[0]], t[i[1]], t[i[2]], i[3]));
    }
  EXPECT_EQ(cv::norm(rgba, before, cv::NORM_INF), 0.0);

  const cv::Mat grey(3, 3, CV_8UC1, cv::Scalar(110));
  const cv::Mat g = lv::apply(grey, v);
  ASSERT_EQ(g.type(), CV_8UC3);
  EXPECT_EQ(g.at<cv::Vec3b>(1, 1), cv::Vec3b(128, 128, 128));
}

TEST(LevelsHistogram, CountsOpaquePixelsOfAShrunkCopy) {
  EXPECT_EQ(lv::histogram(cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 0, 0))),
            std::vector<double>(256, 0.0));
  const auto one = lv::histogram(cv::Mat(20, 30, CV_8UC3, cv::Scalar(90, 90, 90)));
  ASSERT_EQ(one.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(one[i], i == 90 ? 1.0 : 0.0);

  // A cut-out: the transparent frame does not count; alpha 9 counts, alpha 8 does not.
  cv::Mat cut(10, 10, CV_8UC4, cv::Scalar(255, 255, 255, 8));
  cut(cv::Rect(0, 0, 10, 3)).setTo(cv::Scalar(100, 100, 100, 9));
  cut(cv::Rect(0, 3, 10, 1)).setTo(cv::Scalar(50, 50, 50, 255));
  const auto h = lv::histogram(cut);
  EXPECT_EQ(h[100], 1.0);
  EXPECT_DOUBLE_EQ(h[50], 1.0 / 3.0);
  EXPECT_EQ(h[255], 0.0);

  // A big photo is counted on a copy of at most 256 x 256 pixels: 256 x 128 for 1000 x 500.
  cv::Mat big(500, 1000, CV_8UC3, cv::Scalar(10, 10, 10));
  big(cv::Rect(0, 0, 500, 500)).setTo(cv::Scalar(200, 200, 200));
  const auto hb = lv::histogram(big);
  EXPECT_EQ(hb[10], 1.0);
  EXPECT_EQ(hb[200], 1.0);
}

TEST(LevelsAuto, PercentilesOfCountedPixels) {
  cv::Mat ramp(1, 200, CV_8UC1);
  for (int i = 0; i < 200; ++i) ramp.at<uchar>(i) = static_cast<uchar>(i);
  EXPECT_EQ(lv::auto_levels(ramp), std::make_pair(1, 198));
  EXPECT_EQ(lv::auto_levels(ramp, 0), std::make_pair(0, 199));
  EXPECT_EQ(lv::auto_levels(cv::Mat(5, 5, CV_8UC3, cv::Scalar(7, 7, 7))), std::make_pair(0, 255));
  EXPECT_EQ(lv::auto_levels(cv::Mat(5, 5, CV_8UC4, cv::Scalar(7, 7, 7, 8))),
            std::make_pair(0, 255));

  cv::Mat cut(1, 300, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (int i = 0; i < 200; ++i) cut.at<cv::Vec4b>(0, i) = {uchar(i), uchar(i), uchar(i), 9};
  EXPECT_EQ(lv::auto_levels(cut), std::make_pair(1, 198));
}
