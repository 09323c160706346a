#include "core/compare.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <stdexcept>

#include "core/errors.h"

namespace cmp = core::compare;

namespace {

const cv::Vec3b B(10, 20, 30), A(200, 150, 100), W(255, 255, 255), F(40, 40, 40);

cv::Mat solid(int w, int h, cv::Vec3b c) {
  return cv::Mat(h, w, CV_8UC3, cv::Scalar(c[0], c[1], c[2]));
}

}  // namespace

TEST(CompareView, EditAndOriginal) {
  const cv::Mat before = solid(50, 40, B), after = solid(50, 40, A), small = solid(25, 20, B);
  EXPECT_EQ(cmp::view(before, after).data, after.data);
  EXPECT_EQ(cmp::view(small, after, "edit").data, after.data);
  EXPECT_EQ(cmp::view(before, after, "original").data, before.data);
  const cv::Mat resized = cmp::view(small, after, "original");
  EXPECT_NE(resized.data, small.data);
  EXPECT_EQ(resized.size(), after.size());
  EXPECT_EQ(resized.at<cv::Vec3b>(10, 10), B);
}

TEST(CompareView, SplitTakesColumnsFromEachSideWithALine) {
  struct Case {
    int w;
    double split;
    int x;  // first column of the line
  };
  for (auto c :
       std::vector<Case>{{1000, 0.5, 500}, {101, 0.5, 50}, {103, 0.5, 52}, {40, -0.2, 0}}) {
    const cv::Mat before = solid(c.w, 6, B), after = solid(c.w, 6, A);
    const cv::Mat out = cmp::view(before, after, "split", c.split);
    for (int x = 0; x < c.w; ++x) {
      const cv::Vec3b want = (x == c.x || x == c.x + 1) ? W : (x < c.x ? B : A);
      ASSERT_EQ(out.at<cv::Vec3b>(3, x), want) << c.w << " column " << x;
    }
    EXPECT_EQ(after.at<cv::Vec3b>(0, c.x), A);  // the input is untouched
  }
  const cv::Mat all_before = cmp::view(solid(30, 5, B), solid(30, 5, A), "split", 1.7);
  EXPECT_EQ(cv::countNonZero(all_before.reshape(1) != cv::Mat(solid(30, 5, B)).reshape(1)), 0);
}

TEST(CompareView, SideBySideShrinksAndCentres) {
  const cv::Mat out = cmp::view(solid(1000, 800, B), solid(1000, 800, A), "side");
  ASSERT_EQ(out.size(), cv::Size(1000, 800));
  // half 497, pictures 497 x 397 at (0, 201) and (503, 201).
  EXPECT_EQ(out.at<cv::Vec3b>(201, 0), B);
  EXPECT_EQ(out.at<cv::Vec3b>(597, 496), B);
  EXPECT_EQ(out.at<cv::Vec3b>(200, 0), F);
  EXPECT_EQ(out.at<cv::Vec3b>(598, 0), F);
  for (int x = 497; x <= 502; ++x) EXPECT_EQ(out.at<cv::Vec3b>(400, x), F) << x;
  EXPECT_EQ(out.at<cv::Vec3b>(201, 503), A);
  EXPECT_EQ(out.at<cv::Vec3b>(597, 999), A);

  // Odd width: seven free columns, the edit from column 503.
  const cv::Mat odd = cmp::view(solid(999, 100, B), solid(999, 100, A), "side");
  EXPECT_EQ(odd.at<cv::Vec3b>(50, 495), B);
  for (int x = 496; x <= 502; ++x) EXPECT_EQ(odd.at<cv::Vec3b>(50, x), F) << x;
  EXPECT_EQ(odd.at<cv::Vec3b>(50, 503), A);

  // Tiny: 1 x 1 pictures at (0, 2) and (6, 2).
  const cv::Mat tiny = cmp::view(solid(7, 5, B), solid(7, 5, A), "side", 0.5, {1, 2, 3});
  EXPECT_EQ(tiny.at<cv::Vec3b>(2, 0), B);
  EXPECT_EQ(tiny.at<cv::Vec3b>(2, 6), A);
  EXPECT_EQ(tiny.at<cv::Vec3b>(2, 3), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(tiny.at<cv::Vec3b>(1, 0), cv::Vec3b(1, 2, 3));
}

TEST(CompareView, SideBySideOfCutOutsLeavesTheFreeAreaTransparent) {
  const cv::Mat a(20, 30, CV_8UC4, cv::Scalar(200, 150, 100, 255));
  const cv::Mat out = cmp::view(a, a, "side");
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec4b>(10, 5), cv::Vec4b(200, 150, 100, 255));
}

TEST(CompareView, UnknownModeFailsFirst) {
  try {
    cmp::view(cv::Mat(), cv::Mat(), "zoom");
    FAIL() << "no error";
  } catch (const core::errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown compare mode 'zoom'");
  }
  EXPECT_EQ(cmp::NAMES[3].second, "Side by Side");
}
