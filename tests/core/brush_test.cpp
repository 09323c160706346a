// Tests of brush strokes with Opacity and Flow kept apart, their sources and pen pressure.

#include "core/brush.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/image.h"
#include "support/testdata.h"

namespace core::brush {
namespace {

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat flat(cv::Size size, cv::Vec3b v) {
  return cv::Mat(size, CV_8UC3, cv::Scalar(v[0], v[1], v[2]));
}

cv::Mat noise(cv::Size size, unsigned seed) {
  cv::Mat m(size, CV_8UC3);
  cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// One click of a stroke at (20, 20) with radius 10 on a 41 x 41 picture, `passes` times.
cv::Vec3b clicks(cv::Vec3b base, cv::Vec3b colour, double opacity, double flow, int passes) {
  cv::Mat target = flat({41, 41}, base);
  Stroke s(target, opacity, flow, 0);
  const auto src = colour_source({double(colour[0]), double(colour[1]), double(colour[2])});
  for (int i = 0; i < passes; ++i) EXPECT_TRUE(s.paint(target, {20, 20}, {20, 20}, 10, src));
  return target.at<cv::Vec3b>(20, 20);
}

TEST(Stroke, ClampsItsSettings) {
  cv::Mat target = flat({10, 10}, {1, 2, 3});
  Stroke s(target, 150, -5, 120);
  EXPECT_EQ(s.opacity, 1.0);
  EXPECT_EQ(s.flow, 0.0);
  EXPECT_EQ(s.softness, 100.0);
  EXPECT_FALSE(s.paint(target, {5, 5}, {5, 5}, 4, colour_source({0, 0, 0})));
  EXPECT_TRUE(s.coverage.empty());
  EXPECT_NE(s.base.data, target.data);  // its own copy of the buffer
}

TEST(Stroke, FlowBuildsUpAndOpacityCaps) {
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(200), 100, 100, 1), cv::Vec3b::all(200));
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(200), 100, 50, 1), cv::Vec3b::all(150));
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(200), 100, 50, 2), cv::Vec3b::all(175));
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(200), 100, 50, 3), cv::Vec3b::all(188));
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(200), 40, 100, 1), cv::Vec3b::all(140));
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(200), 40, 100, 5), cv::Vec3b::all(140));
  // Halves round to even: 100.5 -> 100, 101.5 -> 102.
  EXPECT_EQ(clicks(cv::Vec3b::all(100), cv::Vec3b::all(101), 50, 100, 1), cv::Vec3b::all(100));
  EXPECT_EQ(clicks(cv::Vec3b::all(101), cv::Vec3b::all(102), 50, 100, 1), cv::Vec3b::all(102));
  // All three channels move with one weight.
  EXPECT_EQ(clicks({10, 100, 200}, {110, 0, 0}, 50, 100, 1), cv::Vec3b(60, 50, 100));
}

TEST(Stroke, HardRimReachesNinePixelsAtRadiusTen) {
  cv::Mat target = flat({41, 41}, cv::Vec3b::all(0));
  Stroke s(target, 100, 100, 0);
  s.paint(target, {20, 20}, {20, 20}, 10, colour_source({200, 200, 200}));
  EXPECT_EQ(target.at<cv::Vec3b>(20, 29), cv::Vec3b::all(200));
  EXPECT_EQ(target.at<cv::Vec3b>(20, 30), cv::Vec3b::all(0));
  // A click paints a round mark.
  EXPECT_EQ(target.at<cv::Vec3b>(29, 20), cv::Vec3b::all(200));
  EXPECT_EQ(target.at<cv::Vec3b>(28, 28), cv::Vec3b::all(0));
}

TEST(Stroke, RewritesItsBoxFromBaseAndCoverage) {
  cv::Mat target = flat({41, 41}, cv::Vec3b::all(50));
  Stroke s(target, 100, 100, 45);
  target.at<cv::Vec3b>(20, 31) = cv::Vec3b::all(99);  // written by someone else since mouse-down
  const auto box = s.paint(target, {20, 20}, {20, 20}, 10, colour_source({0, 0, 0}));
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (Box{8, 8, 32, 32}));
  EXPECT_EQ(target.at<cv::Vec3b>(20, 31), cv::Vec3b::all(50));  // back to base, coverage 0
}

TEST(Stroke, MasksHaveOneValuePerPixel) {
  cv::Mat mask(30, 30, CV_8UC1, cv::Scalar(255));
  cv::Mat original(30, 30, CV_8UC1, cv::Scalar(80));
  Stroke s(mask, 100, 100, 0);
  ASSERT_TRUE(s.paint(mask, {15, 15}, {15, 15}, 5, mask_source(false, original)));
  EXPECT_EQ(mask.at<std::uint8_t>(15, 15), 80);
  Stroke e(mask, 50, 100, 0);
  e.paint(mask, {15, 15}, {15, 15}, 5, mask_source(true, original));
  EXPECT_EQ(mask.at<std::uint8_t>(15, 15), 40);
}

TEST(Stroke, ARefusedSegmentLeavesNoTrace) {
  const cv::Mat start = noise({60, 60}, 1);
  cv::Mat target = start.clone();
  Stroke s(target, 100, 50, 45);
  const auto refuse = [](const Box&) { return std::optional<cv::Mat>(); };
  EXPECT_FALSE(s.paint(target, {30, 30}, {40, 30}, 8, refuse));
  EXPECT_TRUE(s.coverage.empty());
  EXPECT_TRUE(same(target, start));
  EXPECT_FALSE(s.paint(target, {-30, 30}, {-20, 30}, 8, colour_source({1, 2, 3})));
  EXPECT_FALSE(s.paint(target, {30, 30}, {40, 30}, 0, colour_source({1, 2, 3})));
  EXPECT_TRUE(s.paint(target, {30, 30}, {40, 30}, 8, colour_source({1, 2, 3})));
  cv::Mat fresh = start.clone();
  Stroke t(fresh, 100, 50, 45);
  t.paint(fresh, {30, 30}, {40, 30}, 8, colour_source({1, 2, 3}));
  EXPECT_TRUE(same(target, fresh));
}

TEST(Stroke, SegmentOrderDoesNotMatterWithARoundBrush) {
  const cv::Mat start = noise({80, 80}, 2);
  const std::vector<std::pair<Point, Point>> path = {
      {{10, 10}, {30, 20}}, {{30, 20}, {50, 25}}, {{50, 25}, {40, 50}}, {{40, 50}, {20, 35}}};
  const auto run = [&](bool reverse) {
    cv::Mat target = start.clone();
    Stroke s(target, 80, 35, 60);
    auto order = path;
    if (reverse) std::reverse(order.begin(), order.end());
    for (const auto& [a, b] : order) s.paint(target, a, b, 9, colour_source({250, 20, 90}));
    return target;
  };
  EXPECT_LE(cv::norm(run(false), run(true), cv::NORM_INF), 1);
}

TEST(Stroke, RefusesToPaintItsOwnBaseOrAnotherSize) {
  cv::Mat target = flat({20, 20}, cv::Vec3b::all(0));
  Stroke s(target);
  EXPECT_THROW(s.paint(s.base, {5, 5}, {5, 5}, 3, colour_source({1, 1, 1})), std::invalid_argument);
  cv::Mat other = flat({21, 20}, cv::Vec3b::all(0));
  EXPECT_THROW(s.paint(other, {5, 5}, {5, 5}, 3, colour_source({1, 1, 1})), std::invalid_argument);
  EXPECT_THROW(Stroke(cv::Mat(4, 4, CV_32FC1)), std::invalid_argument);
}

TEST(Stroke, AShapedBrushIsStampedAsDabs) {
  cv::Mat target = flat({100, 40}, cv::Vec3b::all(0));
  Stroke s(target, 100, 100, 0, retouch::BrushShape(400, 0, 100));  // dabs 40 pixels apart
  s.paint(target, {10, 20}, {90, 20}, 5, colour_source({255, 255, 255}));
  EXPECT_EQ(target.at<cv::Vec3b>(20, 10), cv::Vec3b::all(255));
  EXPECT_EQ(target.at<cv::Vec3b>(20, 50), cv::Vec3b::all(255));
  EXPECT_EQ(target.at<cv::Vec3b>(20, 30), cv::Vec3b::all(0));
  EXPECT_EQ(s.shape->next(), 40);
}

TEST(Stroke, AdvancesItsShapeOncePerSegmentThatGetsPastTheBox) {
  cv::Mat target = flat({100, 40}, cv::Vec3b::all(0));
  Stroke s(target, 100, 100, 0, retouch::BrushShape(50, 0, 60));
  const auto refuse = [](const Box&) { return std::optional<cv::Mat>(); };
  EXPECT_FALSE(s.paint(target, {10, 20}, {10, 20}, 0, refuse));  // radius 0: shape untouched
  EXPECT_EQ(s.shape->next(), 0);
  EXPECT_FALSE(s.paint(target, {-50, 20}, {-40, 20}, 4, refuse));  // off the picture: untouched
  EXPECT_EQ(s.shape->next(), 0);
  EXPECT_FALSE(s.paint(target, {10, 20}, {13, 20}, 4, refuse));  // refused, yet the dabs moved on
  EXPECT_EQ(s.shape->next(), 1);
  EXPECT_TRUE(s.coverage.empty());
}

TEST(Sources, CloneShiftsByTheRoundedOffset) {
  const cv::Mat base = noise({100, 100}, 3);
  const auto crop_at = [&](int l, int t, int r, int b) {
    cv::Mat out;
    base(cv::Rect(l, t, r - l, b - t)).convertTo(out, CV_32FC3);
    return out;
  };
  EXPECT_TRUE(same(*clone_source(base, {5, 0})({10, 10, 30, 30}), crop_at(15, 10, 35, 30)));
  EXPECT_FALSE(clone_source(base, {5, 0})({80, 10, 100, 30}));
  EXPECT_FALSE(clone_source(base, {-5, 0})({4, 10, 30, 30}));
  EXPECT_TRUE(clone_source(base, {-5, 0})({5, 10, 30, 30}));
  EXPECT_TRUE(same(*clone_source(base, {10.5, -3.5})({20, 20, 30, 30}), crop_at(30, 16, 40, 26)));
  EXPECT_TRUE(same(*clone_source(base, {11.5, 2.5})({20, 20, 30, 30}), crop_at(32, 22, 42, 32)));
  EXPECT_TRUE(same(*clone_source(base, {0, 0})({0, 0, 100, 100}), crop_at(0, 0, 100, 100)));
}

TEST(Sources, ColourAndMask) {
  const cv::Mat c = *colour_source({255, 0, 0, 128})({0, 0, 3, 2});
  EXPECT_EQ(c.size(), cv::Size(3, 2));
  EXPECT_EQ(c.at<cv::Vec3f>(1, 2), cv::Vec3f(255, 0, 0));
  EXPECT_THROW(colour_source({1, 2}), std::invalid_argument);
  cv::Mat original(10, 10, CV_8UC1);
  cv::RNG(4).fill(original, cv::RNG::UNIFORM, 0, 256);
  EXPECT_EQ(cv::countNonZero(*mask_source(true, original)({2, 2, 6, 6})), 0);
  EXPECT_EQ(cv::countNonZero(*mask_source(false)({2, 2, 6, 6})), 0);
  cv::Mat want;
  original(cv::Rect(2, 3, 4, 5)).convertTo(want, CV_32FC1);
  EXPECT_TRUE(same(*mask_source(false, original)({2, 3, 6, 8}), want));
}

TEST(Pressure, ScalesTheRadius) {
  struct Case {
    double pressure, influence, want;
  };
  for (const auto& c : std::vector<Case>{
           {0.5, 50, 15}, {0, 100, 0}, {1, 37, 20}, {0.2, 0, 20}, {2, 150, 20}, {-1, 100, 0}}) {
    EXPECT_DOUBLE_EQ(pressure_radius(20, c.pressure, c.influence), c.want)
        << c.pressure << " " << c.influence;
  }
}

TEST(Clone, CoversADarkSpotOnARealCheekWithNearbySkin) {
  cv::Mat photo = image::to_rgb(codecs::decode_file(testsupport::asset("astronaut.png")).pixels);
  cv::circle(photo, {198, 122}, 3, cv::Scalar(30, 20, 20), -1);
  Stroke s(photo, 100, 100, 20);
  const auto src = clone_source(s.base, {6, 10});  // skin below and to the right
  ASSERT_TRUE(s.paint(photo, {198, 122}, {198, 122}, 6, src));
  for (const cv::Point p : {cv::Point(198, 122), cv::Point(200, 121), cv::Point(196, 124)}) {
    EXPECT_EQ(photo.at<cv::Vec3b>(p), s.base.at<cv::Vec3b>(p + cv::Point(6, 10)));
  }
}

}  // namespace
}  // namespace core::brush
