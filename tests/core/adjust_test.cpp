#include "core/adjust.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <stdexcept>
#include <vector>

#include "core/curves.h"
#include "core/enhance.h"
#include "core/errors.h"
#include "core/image.h"

namespace ad = core::adjust;

namespace {

cv::Mat photo(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<cv::Vec3b>(y, x) = {uchar((x * 7 + y * 3) % 256), uchar((x * 2 + 90) % 256),
                                 uchar((y * 5 + x) % 256)};
  return img;
}

double diff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

std::vector<int> identity_table() {
  std::vector<int> t(256);
  for (int i = 0; i < 256; ++i) t[i] = i;
  return t;
}

}  // namespace

TEST(AdjustTables, KindsNamesControlsAndDefaults) {
  ASSERT_EQ(ad::KINDS.size(), ad::NAMES.size());
  for (size_t i = 0; i < ad::KINDS.size(); ++i) EXPECT_EQ(ad::NAMES[i].first, ad::KINDS[i]);
  EXPECT_EQ(ad::NAMES[1].second, "Lighting");
  EXPECT_EQ(ad::controls("colour"), (std::vector<ad::Control>{{"saturation", "Saturation", -50, 50},
                                                              {"warmth", "Warmth", -50, 50}}));
  EXPECT_EQ(ad::controls("sharpen"), (std::vector<ad::Control>{{"amount", "Amount", 0, 100}}));
  EXPECT_TRUE(ad::controls("tone").empty());
  EXPECT_TRUE(ad::defaults("levels").empty());
}

TEST(AdjustMake, FillsDefaultsAndKeepsGivenValues) {
  EXPECT_EQ(
      ad::make("colour"),
      (ad::Adjustment{{"kind", std::string("colour")}, {"saturation", 0.0}, {"warmth", 0.0}}));
  EXPECT_EQ(std::get<double>(ad::make("sharpen", {{"amount", 80.0}}).at("amount")), 80.0);
  EXPECT_EQ(ad::make("tone"), (ad::Adjustment{{"kind", std::string("tone")}}));
  const ad::Adjustment light = ad::make("light", {{"brightness", 500.0}, {"extra", 1.0}});
  EXPECT_EQ(std::get<double>(light.at("brightness")), 500.0);
  EXPECT_EQ(light.count("extra"), 1u);
  try {
    ad::make("blur");
    FAIL() << "no error";
  } catch (const core::errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown adjustment 'blur'");
  }
}

TEST(AdjustReach, OnlySharpenLooksOutside) {
  struct Case {
    int w, h, want;
  };
  for (auto c : std::vector<Case>{
           {999, 999, 5}, {600, 800, 5}, {2000, 1500, 8}, {3000, 4000, 14}, {4500, 3000, 15}}) {
    EXPECT_EQ(ad::reach(ad::make("sharpen", {{"amount", 0.0}}), {c.w, c.h}), c.want) << c.w;
  }
  for (auto k : {"colour", "light", "tone", "levels"})
    EXPECT_EQ(ad::reach(ad::make(k), {10000, 10000}), 0) << k;
  EXPECT_EQ(ad::reach({{"kind", std::string("blur")}}, {10000, 10000}), 0);
  EXPECT_THROW(ad::reach({}, {10, 10}), std::out_of_range);
  EXPECT_DOUBLE_EQ(ad::sharpen_radius({999, 999}), 1.0);
  EXPECT_DOUBLE_EQ(ad::sharpen_radius({2500, 1000}), 2.5);
}

TEST(AdjustApply, NothingToDoReturnsTheSamePicture) {
  const cv::Mat img = photo(12, 9);
  EXPECT_EQ(ad::apply(ad::make("colour"), img).data, img.data);
  EXPECT_EQ(ad::apply(ad::make("light"), img).data, img.data);
  EXPECT_EQ(ad::apply(ad::make("sharpen", {{"amount", 0.0}}), img).data, img.data);
  EXPECT_EQ(ad::apply(ad::make("sharpen", {{"amount", -4.0}}), img).data, img.data);
}

TEST(AdjustApply, ColourAndLightingUseTheSliderFactors) {
  const cv::Mat img = photo(20, 16);
  EXPECT_EQ(diff(ad::apply(ad::make("colour", {{"saturation", -50.0}}), img),
                 core::enhance::enhance(img, 1, 1, 1, 0.5, 1.0)),
            0.0);
  EXPECT_EQ(diff(ad::apply(ad::make("light", {{"brightness", 500.0}}), img),
                 core::enhance::enhance(img, 6.0, 1.0, 1.0)),
            0.0);
}

TEST(AdjustApply, SharpenRadiusFollowsTheWholePhoto) {
  const cv::Mat img = photo(60, 40);
  const ad::Adjustment s = ad::make("sharpen");
  EXPECT_EQ(
      diff(ad::apply(s, img, cv::Size(3000, 4000)), core::image::unsharp_mask(img, 4.0, 60, 2)),
      0.0);
  EXPECT_EQ(diff(ad::apply(s, img), core::image::unsharp_mask(img, 1.0, 60, 2)), 0.0);
  EXPECT_EQ(diff(ad::apply(ad::make("sharpen", {{"amount", 100.0}}), img, cv::Size()),
                 core::image::unsharp_mask(img, 1.0, 200, 2)),
            0.0);
}

TEST(AdjustApply, TablesOnLightnessOrOnEachChannel) {
  const cv::Mat img = photo(10, 10);
  const ad::Adjustment lv = ad::make("levels", {{"table", identity_table()}});
  const cv::Mat same = ad::apply(lv, img);
  EXPECT_NE(same.data, img.data);
  EXPECT_EQ(diff(same, img), 0.0);
  std::vector<int> inv(256);
  for (int i = 0; i < 256; ++i) inv[i] = 255 - i;
  const cv::Mat neg = ad::apply(ad::make("levels", {{"table", inv}}), img);
  EXPECT_EQ(neg.at<cv::Vec3b>(3, 4), cv::Vec3b(255, 255, 255) - img.at<cv::Vec3b>(3, 4));
  EXPECT_THROW(ad::apply(lv, cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9))), core::errors::ValueError);

  core::curves::Table t{};
  std::vector<int> lift(256);
  for (int i = 0; i < 256; ++i) lift[i] = t[i] = static_cast<uchar>(std::min(255, i + 30));
  EXPECT_EQ(
      diff(ad::apply(ad::make("tone", {{"table", lift}}), img), core::curves::apply_table(img, t)),
      0.0);
}

TEST(AdjustApply, RefusesUnknownKindsAndMissingNumbers) {
  const cv::Mat img = photo(4, 4);
  try {
    ad::apply({{"kind", std::string("blur")}}, img);
    FAIL() << "no error";
  } catch (const core::errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown adjustment 'blur'");
  }
  EXPECT_THROW(ad::apply(ad::make("tone"), img), std::out_of_range);
  EXPECT_THROW(ad::apply({{"kind", std::string("colour")}, {"saturation", 5.0}}, img),
               std::out_of_range);
  EXPECT_THROW(ad::apply({{"kind", std::string("sharpen")}}, img), std::out_of_range);
  EXPECT_THROW(ad::apply({}, img), std::out_of_range);
  EXPECT_THROW(ad::apply(ad::make("tone", {{"table", std::vector<int>(10, 0)}}), img),
               core::errors::ValueError);
}

TEST(AdjustApply, LightingRectangleMatchesTheWholeRedraw) {
  // A photo whose halves differ in lightness: the rectangle's own mean is far from the photo's.
  cv::Mat img = photo(80, 60);
  img(cv::Rect(0, 0, 40, 60)) *= 0.3;
  const ad::Adjustment l = ad::make("light", {{"brightness", 10.0}, {"contrast", 40.0}});
  const cv::Mat whole = ad::apply(l, img);
  const cv::Rect r(2, 5, 30, 20);
  const cv::Mat part = ad::apply(l, img(r).clone(), img.size(), ad::light_pivot(img));
  EXPECT_EQ(diff(part, whole(r)), 0.0);
  // Without the whole photo's pivot the rectangle turns about its own mean and differs.
  EXPECT_GT(diff(ad::apply(l, img(r).clone()), whole(r)), 0.0);
}
