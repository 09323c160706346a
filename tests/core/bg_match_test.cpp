#include "core/bg_match.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace bm = core::bg_match;

namespace {

// A photo of one colour behind a person-shaped block, and its cut-out (alpha 255 on the block).
struct Scene {
  cv::Mat photo, cutout;
};

Scene scene(int w, int h, cv::Rect person, cv::Scalar wall) {
  Scene s;
  s.photo = cv::Mat(h, w, CV_8UC3, wall);
  s.photo(person).setTo(cv::Scalar(30, 60, 90));
  cv::Mat alpha(h, w, CV_8U, cv::Scalar(0));
  alpha(person).setTo(255);
  cv::Mat parts[] = {s.photo, alpha};
  s.cutout.create(h, w, CV_8UC4);
  const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  cv::mixChannels(parts, 2, &s.cutout, 1, pairs, 4);
  return s;
}

const bm::Choices shop = {{"White", bm::Rgb{255, 255, 255}},
                          {"Light blue", bm::Rgb{173, 216, 230}},
                          {"Red", bm::Rgb{200, 30, 30}},
                          {"Grey", bm::Rgb{128, 128, 128}},
                          {"Transparent", std::nullopt}};

}  // namespace

TEST(OriginalBackground, MeasuresTheWallBehindThePerson) {
  const Scene s = scene(320, 480, cv::Rect(80, 100, 160, 380), cv::Scalar(180, 200, 220));
  EXPECT_EQ(bm::original_background(s.photo, s.cutout), (bm::Rgb{180, 200, 220}));
}

TEST(OriginalBackground, GivesNoneWithoutAUsableCutOutOrPhoto) {
  const Scene s = scene(64, 64, cv::Rect(10, 10, 20, 20), cv::Scalar(1, 2, 3));
  cv::Mat rgb_cut;
  cv::cvtColor(s.cutout, rgb_cut, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(bm::original_background(s.photo, cv::Mat()), std::nullopt);
  EXPECT_EQ(bm::original_background(s.photo, rgb_cut), std::nullopt);
  EXPECT_EQ(bm::original_background(cv::Mat(), s.cutout), std::nullopt);
  // A zero-width photo has no grid to sample: refused, not divided by.
  EXPECT_EQ(bm::original_background(cv::Mat(10, 0, CV_8UC3), s.cutout), std::nullopt);
  // A cut-out that kept the whole background has no clear sample.
  cv::Mat whole = s.cutout.clone();
  cv::Mat opaque(whole.size(), CV_8U, cv::Scalar(255));
  cv::insertChannel(opaque, whole, 3);
  EXPECT_EQ(bm::original_background(s.photo, whole), std::nullopt);
}

TEST(OriginalBackground, NeedsFiftyClearSamples) {
  // A 160-wide photo maps one to one onto the grid: exactly n clear pixels are n clear samples.
  for (int clear : {49, 50}) {
    cv::Mat photo(10, 160, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat cut(10, 160, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    for (int i = 0; i < clear; ++i) cut.at<cv::Vec4b>(i / 160 + 3, i % 160)[3] = 0;
    const auto got = bm::original_background(photo, cut);
    EXPECT_EQ(got.has_value(), clear == 50) << clear;
  }
}

TEST(OriginalBackground, TakesTheMedianWithTheFractionDropped) {
  // Half the clear samples have red 10, half 11: the median 10.5 becomes 10.
  cv::Mat photo(2, 160, CV_8UC3, cv::Scalar(10, 0, 0));
  photo.row(1).setTo(cv::Scalar(11, 0, 0));
  const cv::Mat cut(2, 160, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  EXPECT_EQ(bm::original_background(photo, cut), (bm::Rgb{10, 0, 0}));
}

TEST(OriginalBackground, SamplesOnTheGridOfThePhotosProportions) {
  // A 4000 x 10 photo is sampled on 160 x 1: one row of 160 clear samples.
  cv::Mat photo(10, 4000, CV_8UC3, cv::Scalar(50, 60, 70));
  const cv::Mat cut(10, 4000, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  EXPECT_EQ(bm::original_background(photo, cut), (bm::Rgb{50, 60, 70}));
  // A grey photo and a cut-out made at half the photo's size measure the same wall.
  const Scene s = scene(320, 480, cv::Rect(80, 100, 160, 380), cv::Scalar(90, 90, 90));
  cv::Mat half;
  cv::resize(s.cutout, half, cv::Size(160, 240), 0, 0, cv::INTER_AREA);
  cv::Mat grey;
  cv::cvtColor(s.photo, grey, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(bm::original_background(grey, half), (bm::Rgb{90, 90, 90}));
}

TEST(Closest, PicksTheNearestOfferedColourToTheEye) {
  EXPECT_EQ(bm::closest(bm::Rgb{255, 255, 255}, shop), "White");
  EXPECT_EQ(bm::closest(bm::Rgb{160, 210, 235}, shop), "Light blue");
  EXPECT_EQ(bm::closest(bm::Rgb{120, 125, 130}, shop), "Grey");
  // However far the nearest one is, it is still chosen.
  EXPECT_EQ(bm::closest(bm::Rgb{0, 255, 0}, {{"Red", bm::Rgb{255, 0, 0}}}), "Red");
  EXPECT_EQ(bm::closest(std::nullopt, shop), std::nullopt);
  EXPECT_EQ(bm::closest(bm::Rgb{1, 2, 3}, {{"Transparent", std::nullopt}}), std::nullopt);
  EXPECT_EQ(bm::closest(bm::Rgb{1, 2, 3}, {}), std::nullopt);
}

TEST(Closest, TheFirstListedWinsATie) {
  const bm::Choices twins = {{"A", bm::Rgb{100, 100, 100}}, {"B", bm::Rgb{100, 100, 100}}};
  EXPECT_EQ(bm::closest(bm::Rgb{0, 0, 0}, twins), "A");
  const bm::Choices swapped = {{"B", bm::Rgb{100, 100, 100}}, {"A", bm::Rgb{100, 100, 100}}};
  EXPECT_EQ(bm::closest(bm::Rgb{0, 0, 0}, swapped), "B");
}

TEST(Lab, MatchesKnownValues) {
  struct Case {
    bm::Rgb rgb;
    bm::Lab lab;
  };
  const Case cases[] = {{{255, 255, 255}, {100.0, 0.0053, -0.0104}},
                        {{0, 0, 0}, {0, 0, 0}},
                        {{255, 0, 0}, {53.2329, 80.1093, 67.2201}}};
  for (const auto& c : cases) {
    const bm::Lab got = bm::detail::lab(c.rgb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.lab[i], 5e-5) << c.rgb[0] << " " << i;
  }
}
