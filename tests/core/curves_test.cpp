#include "core/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/enhance.h"

namespace c = core::curves;
using P = std::vector<c::Point>;

namespace {

c::Table identity() {
  c::Table t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

cv::Mat gradient(int w, int h, int type) {
  cv::Mat img(h, w, type);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < img.channels(); ++ch)
        img.ptr<std::uint8_t>(y)[x * img.channels() + ch] =
            static_cast<std::uint8_t>((x * 37 + y * 11 + ch * 71) % 256);
  return img;
}

}  // namespace

TEST(CurveClean, RoundsClampsAndPinsTheEnds) {
  struct Case {
    P in;
    c::Curve want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& cs : std::vector<Case>{
           {{{300, -5}, {10.5, 20.4}, {10.4, 30}}, {{0, 0}, {10, 30}, {255, 255}}},
           {{{2.5, 3.5}}, {{0, 0}, {2, 4}, {255, 255}}},
           {{{0, 50}, {255, 10}}, c::FLAT},
           {{}, c::FLAT},
           {{{nan, 5}, {inf, 7}, {-inf, 9}, {100, nan}, {50, inf}},
            {{0, 0}, {50, 255}, {100, 0}, {255, 255}}},
           {{{200, 10}, {40, 120}}, {{0, 0}, {40, 120}, {200, 10}, {255, 255}}},
       }) {
    EXPECT_EQ(c::clean(cs.in), cs.want);
  }
}

TEST(CurveText, FormatsAndParsesForgivingly) {
  EXPECT_EQ(c::format(c::FLAT), "0,0;255,255");
  EXPECT_EQ(c::format(P{{64.4, 84.5}}), "0,0;64,84;255,255");
  struct Case {
    std::string text;
    c::Curve want;
  };
  for (const auto& cs : std::vector<Case>{
           {"0,0;64,84;255,255", {{0, 0}, {64, 84}, {255, 255}}},
           {"64,84;200,190", {{0, 0}, {64, 84}, {200, 190}, {255, 255}}},
           {"", c::FLAT},
           {"64,84", c::FLAT},
           {"0,0;1,2,3;a,b", c::FLAT},
           {" 64 , 84.6 ;255,255", {{0, 0}, {64, 85}, {255, 255}}},
           {"0,0;nan,5;128,140;255,255", {{0, 0}, {128, 140}, {255, 255}}},
           {"1_0,2_0;+1e2,-INF;;", {{0, 0}, {10, 20}, {100, 0}, {255, 255}}},
           {"10,20;.5e1,Infinity", {{0, 0}, {5, 255}, {10, 20}, {255, 255}}},
           {"1__0,2;3,4;_5,6;7_,8;1e,2;.,3", c::FLAT},
           {"1e999,5;-1e-999,9", {{0, 0}, {255, 255}}},
       }) {
    EXPECT_EQ(c::parse(cs.text), cs.want) << cs.text;
  }
  EXPECT_EQ(c::format(c::parse("0,0;64,84;255,255")), "0,0;64,84;255,255");
}

TEST(CurveHandles, MakeFivePointsWithClampedOutputs) {
  EXPECT_EQ(c::points(), (P{{0, 0}, {64, 64}, {128, 128}, {192, 192}, {255, 255}}));
  EXPECT_EQ(c::points(100, 0, 64), (P{{0, 0}, {64, 128}, {128, 128}, {192, 255}, {255, 255}}));
  EXPECT_EQ(c::points(-100)[1].second, 0.0);
  EXPECT_EQ(c::points(0, 0, 63)[3].second, 255.0);
  EXPECT_EQ(c::from_handles(0, 20, 0),
            (c::Curve{{0, 0}, {64, 64}, {128, 148}, {192, 192}, {255, 255}}));
  EXPECT_EQ(c::format(c::from_handles(0, 20, 0)), "0,0;64,64;128,148;192,192;255,255");
  EXPECT_TRUE(c::is_flat_points(P{{100.4, 99.6}}));
  EXPECT_FALSE(c::is_flat_points(P{{100.6, 99.4}}));
  EXPECT_TRUE(c::is_flat(0, 0, 0));
  EXPECT_FALSE(c::is_flat(0, 0.5, 0));
}

TEST(CurveLut, IdentityForNoOrOnePointOrTheDiagonal) {
  EXPECT_EQ(c::lut(P{}), identity());
  EXPECT_EQ(c::lut(P{{5, 9}}), identity());
  EXPECT_EQ(c::lut(c::FLAT), identity());
  EXPECT_EQ(c::lut(P{{255, 255}, {0, 0}}), identity());
}

TEST(CurveLut, HardShadowLiftRisesWithoutPlateausAndMatchesGoldenValues) {
  const P pts{{0, 0}, {40, 120}, {90, 140}, {255, 255}};
  const auto raw = c::detail::monotone(pts);
  for (int v = 1; v < 256; ++v) EXPECT_GT(raw[v], raw[v - 1]) << v;
  const c::Table t = c::lut(pts);
  EXPECT_EQ(t[20], 69);
  EXPECT_EQ(t[40], 120);
  EXPECT_EQ(t[64], 135);
  EXPECT_EQ(t[90], 140);
  EXPECT_EQ(t[128], 159);
  EXPECT_EQ(t[200], 213);
}

TEST(CurveLut, PassesThroughEveryPointAndFlattensLevelStretchesAndFalls) {
  const P rising{{0, 0}, {30, 10}, {64, 84}, {100, 101}, {180, 230}, {255, 255}};
  const c::Table t = c::lut(rising);
  for (const auto& [x, y] : rising) EXPECT_EQ(t[int(x)], int(y)) << x;

  const c::Table level = c::lut(P{{0, 0}, {80, 100}, {160, 100}, {255, 255}});
  for (int v = 80; v <= 160; ++v) EXPECT_EQ(level[v], 100) << v;

  const c::Table falls = c::lut(P{{0, 0}, {100, 150}, {150, 100}, {255, 255}});
  EXPECT_EQ(falls[100], 150);
  for (int v = 1; v < 256; ++v) EXPECT_GE(falls[v], falls[v - 1]) << v;
  EXPECT_EQ(falls[150], 150);
  EXPECT_EQ(falls[255], 255);
}

TEST(CurveMonotone, ExtendsTheEndCubicsAndRespectsTheTangentCircle) {
  // Points that do not reach 0 and 255: levels outside use the end segments.
  const auto v = c::detail::monotone(P{{50, 50}, {100, 100}});
  EXPECT_DOUBLE_EQ(v[0], 0.0);
  EXPECT_DOUBLE_EQ(v[255], 255.0);
  // A steep middle segment: tangents limited to the circle of radius 3, the curve passes
  // through the points exactly.
  const auto s = c::detail::monotone(P{{0, 0}, {100, 5}, {110, 250}, {255, 255}});
  EXPECT_DOUBLE_EQ(s[100], 5.0);
  EXPECT_DOUBLE_EQ(s[110], 250.0);
  for (int i = 1; i < 256; ++i) EXPECT_GE(s[i], s[i - 1] - 1e-9) << i;
}

TEST(CurveRelative, InvertsWhatIsAlreadyBakedIn) {
  const P w{{0, 0}, {64, 84}, {255, 255}};
  EXPECT_EQ(c::relative_table(c::to_points(c::FLAT), w), c::lut(c::clean(w)));
  EXPECT_EQ(c::relative_table(w, w), identity());
  const c::Table inv = c::relative_table(w, c::to_points(c::FLAT));
  EXPECT_EQ(inv[84], 64);
  EXPECT_EQ(inv[64], 47);
  // A flat stretch of the baked curve inverts to its last input level.
  const P plateau{{0, 0}, {80, 100}, {160, 100}, {255, 255}};
  const c::Table baked = c::lut(plateau);
  int last = 0;
  for (int x = 0; x < 256; ++x)
    if (baked[x] == 100) last = x;
  ASSERT_GE(last, 160);
  EXPECT_EQ(c::relative_table(plateau, c::to_points(c::FLAT))[100], last);
}

TEST(CurveApply, ReturnsTheSamePictureWhenNothingApplies) {
  const cv::Mat img = gradient(8, 6, CV_8UC3);
  EXPECT_EQ(c::apply_points(img, P{{0, 0}, {100.4, 99.6}, {255, 255}}).data, img.data);
  EXPECT_EQ(c::apply(img, 0, 0, 0).data, img.data);
  EXPECT_EQ(c::apply_points(img, c::FLAT).data, img.data);
}

TEST(CurveApply, IdentityTableStillRoundTripsThroughLab) {
  const cv::Mat img = gradient(40, 30, CV_8UC3);
  const cv::Mat before = img.clone();
  const cv::Mat out = c::apply_table(img, identity());
  EXPECT_NE(out.data, img.data);
  const cv::Mat expect = core::enhance::lab_to_rgb(core::enhance::rgb_to_lab(img));
  EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);
}

TEST(CurveApply, ChangesLightnessOnlyAndKeepsAlpha) {
  cv::Mat rgba = gradient(32, 32, CV_8UC4);
  const cv::Mat out = c::apply_points(rgba, P{{0, 0}, {64, 120}, {255, 255}});
  ASSERT_EQ(out.type(), CV_8UC4);
  cv::Mat a_in, a_out;
  cv::extractChannel(rgba, a_in, 3);
  cv::extractChannel(out, a_out, 3);
  EXPECT_EQ(cv::norm(a_in, a_out, cv::NORM_INF), 0.0);

  // Same as mapping L by hand in LAB.
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  cv::Mat lab = core::enhance::rgb_to_lab(rgb);
  const c::Table t = c::lut(c::clean(P{{0, 0}, {64, 120}, {255, 255}}));
  for (int y = 0; y < lab.rows; ++y)
    for (int x = 0; x < lab.cols; ++x) {
      auto& px = lab.at<cv::Vec3b>(y, x);
      px[0] = t[px[0]];
    }
  cv::Mat want = core::enhance::lab_to_rgb(lab);
  cv::Mat got;
  cv::cvtColor(out, got, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);

  const cv::Mat grey = gradient(10, 10, CV_8UC1);
  EXPECT_EQ(c::apply(grey, 20, 0, 0).type(), CV_8UC3);
}
