// Tests of the retouch brush tools: box, footprint and shaped dabs, the dab write-back, heal,
// dodge, burn, sponge, blur, sharpen and smudge, on small fixtures and a real portrait.

#include "core/retouch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "support/testdata.h"

namespace core::retouch {
namespace {

using detail::box;
using detail::footprint;

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat flat(cv::Size size, cv::Vec3b v) {
  return cv::Mat(size, CV_8UC3, cv::Scalar(v[0], v[1], v[2]));
}

cv::Mat noise(cv::Size size, unsigned seed, double sigma = 0) {
  cv::Mat m(size, CV_8UC3);
  cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
  if (sigma > 0) cv::GaussianBlur(m, m, {0, 0}, sigma);
  return m;
}

const cv::Mat& portrait() {
  static const cv::Mat img =
      image::to_rgb(codecs::decode_file(testsupport::asset("astronaut.png")).pixels);
  return img;
}

// ----------------------------------------------------------------------------------- the base

TEST(Amount, ClampsAndDivides) {
  EXPECT_EQ(detail::amount(-20), 0.0);
  EXPECT_EQ(detail::amount(45), 0.45);
  EXPECT_EQ(detail::amount(250), 1.0);
}

TEST(Box, PadsByTheWholeRadiusPlusTwoAndClips) {
  EXPECT_EQ(box({200, 100}, {100.6, 50.2}, {120.3, 40.9}, 10.9), (Box{88, 28, 132, 62}));
  EXPECT_FALSE(box({200, 100}, {-30, 10}, {-30, 50}, 5));
  EXPECT_EQ(box({200, 100}, {190, 50}, {260, 50}, 5), (Box{183, 43, 200, 57}));
  EXPECT_EQ(box({200, 100}, {-0.5, -0.5}, {-0.5, -0.5}, 1), (Box{0, 0, 3, 3}));
  EXPECT_FALSE(box({200, 100}, {-1e300, 0}, {-1e300, 0}, 4));
}

TEST(Footprint, CapsuleFadesOverTheFeather) {
  const Box b{0, 0, 40, 3};
  const cv::Mat f = footprint(b, {0, 1}, {0, 1}, 10, 4);
  for (const auto& [x, want] :
       std::vector<std::pair<int, double>>{{0, 1.0}, {6, 1.0}, {8, 0.5}, {10, 0.0}, {12, 0.0}}) {
    EXPECT_DOUBLE_EQ(f.at<double>(1, x), want) << x;
  }
  const cv::Mat g = footprint({0, 0, 40, 40}, {10, 20}, {10, 20}, 10, 4);
  EXPECT_DOUBLE_EQ(g.at<double>(20, 10), 1.0);
  EXPECT_DOUBLE_EQ(footprint({0, 0, 20, 1}, {0, 0.5}, {0, 0.5}, 10, 4).at<double>(0, 0), 1.0);
  // 9.5 from the segment: (10 - 9.5) / 4.
  EXPECT_DOUBLE_EQ(footprint({0, 0, 20, 1}, {0.5, 0}, {0.5, 0}, 10, 4).at<double>(0, 10), 0.125);
  // Feather equal to the radius: only the segment itself reaches 1.
  const cv::Mat line = footprint({0, 0, 30, 9}, {2, 4}, {25, 4}, 4, 4);
  EXPECT_DOUBLE_EQ(line.at<double>(4, 12), 1.0);
  EXPECT_LT(line.at<double>(3, 12), 1.0);
}

TEST(Footprint, OneShapedDabIsAnEllipseAlongTheAngle) {
  const Box b{0, 0, 41, 41};
  BrushShape flat_dab(25, 0, 50, 0, 1);
  const cv::Mat f = footprint(b, {20, 20}, {20, 20}, 10, 4, &flat_dab);
  EXPECT_DOUBLE_EQ(f.at<double>(20, 28), 0.5);  // 8 to the right
  EXPECT_DOUBLE_EQ(f.at<double>(24, 20), 0.5);  // 4 below: v = 8 in squashed coordinates
  EXPECT_DOUBLE_EQ(f.at<double>(25, 20), 0.0);
  BrushShape upright(25, 90, 50, 0, 1);
  const cv::Mat g = footprint(b, {20, 20}, {20, 20}, 10, 4, &upright);
  EXPECT_NEAR(g.at<double>(28, 20), 0.5, 1e-12);
  EXPECT_NEAR(g.at<double>(20, 25), 0.0, 1e-12);
}

// The dab footprint evaluated over the whole box for every dab, the obvious way.
cv::Mat reference_dabs(const Box& b, Point p0, Point p1, double radius, double feather,
                       BrushShape& shape) {
  cv::Mat out(b.height(), b.width(), CV_64FC1, cv::Scalar(0));
  const double a = shape.angle * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double squash = std::max(0.05, std::min(shape.roundness, 100.0) / 100);
  for (const Dab& d : shape.dabs(p0, p1, radius)) {
    const double w = std::max(1.0, feather * d.radius / radius);
    for (int y = 0; y < out.rows; ++y) {
      for (int x = 0; x < out.cols; ++x) {
        const double dx = b.left + x - d.x, dy = b.top + y - d.y;
        const double u = dx * c + dy * s, v = (-dx * s + dy * c) / squash;
        const double val = std::clamp((d.radius - std::sqrt(u * u + v * v)) / w, 0.0, 1.0);
        out.at<double>(y, x) = std::max(out.at<double>(y, x), val);
      }
    }
  }
  return out;
}

TEST(Footprint, ShapedStrokeEqualsTheWholeBoxEvaluation) {
  for (const auto& [spacing, angle, roundness, dynamics] : std::vector<std::array<double, 4>>{
           {50, 30, 50, 30}, {10, 0, 99, 0}, {200, 170, 5, 100}, {26, 45, 100, 0}}) {
    BrushShape fast(spacing, angle, roundness, dynamics, 7),
        slow(spacing, angle, roundness, dynamics, 7);
    Point p{30.3, 40.7};
    for (int i = 0; i < 8; ++i) {
      const Point q{p.x + 9.6 * (i % 3), p.y + 5.1 * (i % 2) - 2};
      const Box b = *box({400, 400}, p, q, 12);
      const cv::Mat got = footprint(b, p, q, 12, 5, &fast);
      const cv::Mat want = reference_dabs(b, p, q, 12, 5, slow);
      ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << spacing << " segment " << i;
      p = q;
    }
  }
}

TEST(BrushShape, SmoothOnlyWhenRoundUnjitteredAndDense) {
  EXPECT_TRUE(BrushShape().smooth());
  EXPECT_TRUE(BrushShape(25, 45).smooth());
  EXPECT_TRUE(BrushShape(10).smooth());
  EXPECT_FALSE(BrushShape(25, 0, 99).smooth());
  EXPECT_FALSE(BrushShape(25, 0, 100, 1).smooth());
  EXPECT_FALSE(BrushShape(26).smooth());
  std::ostringstream text;
  BrushShape used(50, 30, 60, 10, 4);
  used.dabs({0, 0}, {10, 0}, 5);
  text << used;
  EXPECT_EQ(text.str(), "BrushShape(spacing=50, angle=30, roundness=60, dynamics=10, seed=4)");
}

std::vector<double> xs(const std::vector<Dab>& dabs) {
  std::vector<double> out;
  for (const auto& d : dabs) out.push_back(d.x);
  return out;
}

TEST(BrushShape, DabsKeepTheirSpacingAcrossSegments) {
  BrushShape s(50);
  EXPECT_EQ(xs(s.dabs({0, 0}, {25, 0}, 10)), (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(s.next(), 5);
  EXPECT_TRUE(s.dabs({25, 0}, {28, 0}, 10).empty());
  EXPECT_EQ(s.next(), 2);
  EXPECT_EQ(xs(s.dabs({28, 0}, {40, 0}, 10)), (std::vector<double>{30, 40}));
  EXPECT_EQ(s.next(), 10);

  BrushShape click(50);
  const auto one = click.dabs({5, 5}, {5, 5}, 10);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Dab{5, 5, 10}));
  EXPECT_EQ(click.next(), 10);
  EXPECT_EQ(xs(click.dabs({5, 5}, {20, 5}, 10)), (std::vector<double>{15}));
  EXPECT_EQ(click.next(), 5);

  BrushShape fine(1);
  EXPECT_EQ(fine.dabs({0, 0}, {3, 0}, 0.2).size(), 4u);  // a step of 1 pixel, not 0.004
}

TEST(BrushShape, DynamicsJitterOnlyTheSizeRepeatably) {
  const auto radii = [](double dynamics, std::uint64_t seed) {
    BrushShape s(30, 0, 100, dynamics, seed);
    return s.dabs({0, 0}, {200, 0}, 10);
  };
  for (const auto& d : radii(0, 3)) EXPECT_EQ(d.radius, 10);
  for (const auto& d : radii(-10, 3)) EXPECT_EQ(d.radius, 10);
  for (const double dyn : {100.0, 250.0}) {
    for (const auto& d : radii(dyn, 3)) {
      EXPECT_GT(d.radius, 0);
      EXPECT_LE(d.radius, 10);
    }
  }
  EXPECT_EQ(radii(100, 3), radii(250, 3));
  EXPECT_EQ(radii(40, 5), radii(40, 5));
  const auto a = radii(40, 5), b = radii(40, 6);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(xs(a), xs(b));
  EXPECT_NE(a, b);
}

TEST(Dab, WritesOnlyUnderTheBrushAndRoundsHalfToEven) {
  const cv::Mat start = noise({30, 30}, 1);
  for (const auto& [value, stored] :
       std::vector<std::pair<double, int>>{{127.5, 128}, {126.5, 126}, {-3, 0}, {300, 255}}) {
    cv::Mat img = start.clone();
    const Change to = [value](const cv::Mat& a, const cv::Mat&) {
      return cv::Mat(a.size(), CV_64FC3, cv::Scalar::all(value));
    };
    ASSERT_TRUE(detail::dab(img, {15, 15}, {15, 15}, 4, 0, 1.0, to));
    EXPECT_EQ(img.at<cv::Vec3b>(15, 15), cv::Vec3b::all(static_cast<std::uint8_t>(stored)));
    // Outside the footprint nothing moves, whatever the rule returned there.
    EXPECT_EQ(img.at<cv::Vec3b>(15, 20), start.at<cv::Vec3b>(15, 20));
    EXPECT_EQ(img.at<cv::Vec3b>(11, 11), start.at<cv::Vec3b>(11, 11));
  }
  const Change any = [](const cv::Mat& a, const cv::Mat&) {
    return cv::Mat(a.size(), CV_64FC3, cv::Scalar::all(0));
  };
  cv::Mat img = start.clone();
  EXPECT_FALSE(detail::dab(img, {15, 15}, {15, 15}, 4, 0, 0.0, any));
  EXPECT_FALSE(detail::dab(img, {15, 15}, {15, 15}, 0, 0, 1.0, any));
  EXPECT_FALSE(detail::dab(img, {-40, 15}, {-40, 15}, 4, 0, 1.0, any));
  BrushShape sparse(200, 0, 50);
  sparse.dabs({0, 0}, {0, 0}, 4);  // the next dab lies 16 pixels on
  EXPECT_FALSE(detail::dab(img, {15, 15}, {16, 15}, 4, 0, 1.0, any, &sparse));
  EXPECT_TRUE(same(img, start));
}

// ------------------------------------------------------------------------------------ heal

TEST(Heal, WindowSizes) {
  EXPECT_EQ(detail::median_window(4, 50), 5);
  EXPECT_EQ(detail::median_window(10, 100), 21);
  EXPECT_EQ(detail::median_window(30, 50), 21);
  EXPECT_EQ(detail::median_window(30, 0), 3);
  EXPECT_EQ(detail::median_window(2, 50), 3);
}

TEST(Heal, MedianRunsReducedOnlyForWideWindowsOnLargePatches) {
  const cv::Mat patch = noise({60, 50}, 2, 1);
  EXPECT_TRUE(same(detail::median(patch, 13), image::median_filter(patch, 13)));
  const cv::Mat small = patch(cv::Rect(0, 0, 11, 40)).clone();
  EXPECT_TRUE(same(detail::median(small, 21), image::median_filter(small, 21)));
  const cv::Mat reduced = image::resize(image::median_filter(image::reduce(patch, 3, 3), 7),
                                        patch.size(), image::Filter::bilinear);
  EXPECT_TRUE(same(detail::median(patch, 21), reduced));
}

TEST(Heal, FullStrengthTakesTheMedianInTheCore) {
  const cv::Mat start = noise({80, 80}, 3);
  cv::Mat img = start.clone();
  ASSERT_TRUE(heal(img, {40, 40}, {40, 40}, 6, 150, 0, 50));
  const Box b{32, 32, 48, 48};
  const cv::Mat med = detail::median(start(b.rect()).clone(), detail::median_window(6, 50));
  EXPECT_EQ(img.at<cv::Vec3b>(40, 40), med.at<cv::Vec3b>(8, 8));
  EXPECT_EQ(img.at<cv::Vec3b>(43, 41), med.at<cv::Vec3b>(11, 9));
  EXPECT_EQ(img.at<cv::Vec3b>(40, 47), start.at<cv::Vec3b>(40, 47));  // outside the radius
  EXPECT_TRUE(same(img(cv::Rect(0, 0, 80, 32)), start(cv::Rect(0, 0, 80, 32))));
}

TEST(Heal, PaintsNothingWithoutStrengthRadiusOrPicture) {
  const cv::Mat start = noise({40, 40}, 4);
  cv::Mat img = start.clone();
  EXPECT_FALSE(heal(img, {20, 20}, {20, 20}, 5, 0));
  EXPECT_FALSE(heal(img, {20, 20}, {20, 20}, 5, -10));
  EXPECT_FALSE(heal(img, {20, 20}, {20, 20}, 0));
  EXPECT_FALSE(heal(img, {-50, -50}, {-45, -50}, 5));
  EXPECT_TRUE(same(img, start));
}

TEST(Heal, RemovesADarkSpotFromARealCheek) {
  cv::Mat img = portrait().clone();
  const cv::Point spot(198, 122);  // the left cheek, inside the face at (177, 67, 93, 93)
  const cv::Mat clean = img.clone();
  cv::circle(img, spot, 3, cv::Scalar(30, 20, 20), -1);
  const cv::Rect around(spot.x - 2, spot.y - 2, 5, 5);  // inside the spot
  const double before = cv::norm(img(around), clean(around), cv::NORM_L1);
  ASSERT_TRUE(
      heal(img, {spot.x - 2.0, spot.y + 0.0}, {spot.x + 2.0, spot.y + 0.0}, 8, 100, 30, 50));
  const double after = cv::norm(img(around), clean(around), cv::NORM_L1);
  EXPECT_LT(after, before / 5);
  EXPECT_TRUE(same(img(cv::Rect(0, 0, 512, 100)), clean(cv::Rect(0, 0, 512, 100))));
}

// -------------------------------------------------------------------------- dodge, burn, sponge

TEST(Light, DodgeAndBurnGiveTheWorkedValues) {
  struct Case {
    int grey;
    double exposure, flow;
    int dodged, burnt;
  };
  for (const auto& c : std::vector<Case>{{128, 15, 30, 137, 119},
                                         {60, 15, 30, 70, 57},
                                         {0, 15, 30, 0, 0},
                                         {255, 15, 30, 255, 255},
                                         {128, 100, 100, 255, 0}}) {
    cv::Mat d = flat({21, 21}, cv::Vec3b::all(c.grey)), b = d.clone();
    dodge(d, {10, 10}, {10, 10}, 8, c.exposure, c.flow, 0);
    burn(b, {10, 10}, {10, 10}, 8, c.exposure, c.flow, 0);
    EXPECT_EQ(d.at<cv::Vec3b>(10, 10), cv::Vec3b::all(c.dodged)) << c.grey;
    EXPECT_EQ(b.at<cv::Vec3b>(10, 10), cv::Vec3b::all(c.burnt)) << c.grey;
  }
  cv::Mat img = flat({21, 21}, cv::Vec3b::all(128));
  EXPECT_FALSE(dodge(img, {10, 10}, {10, 10}, 8, 0, 30));
  EXPECT_TRUE(dodge(img, {10, 10}, {10, 10}, 8, 15, 0, 0));   // amount 0.0375
  EXPECT_EQ(img.at<cv::Vec3b>(10, 10), cv::Vec3b::all(133));  // 128 + 127 * 0.0375
  EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b::all(128));
  dodge(img, {10, 10}, {10, 10}, 8, 15, 0, 0);
  EXPECT_EQ(img.at<cv::Vec3b>(10, 10), cv::Vec3b::all(138));  // passes compound
}

TEST(Light, SpongeMovesTowardGrey) {
  cv::Mat img = flat({21, 21}, {200, 100, 50});
  ASSERT_TRUE(sponge(img, {10, 10}, {10, 10}, 8, 25, 0));
  EXPECT_EQ(img.at<cv::Vec3b>(10, 10), cv::Vec3b(181, 106, 69));
  cv::Mat full = flat({21, 21}, {200, 100, 50});
  sponge(full, {10, 10}, {10, 10}, 8, 100, 0);
  EXPECT_EQ(full.at<cv::Vec3b>(10, 10), cv::Vec3b::all(124));
  cv::Mat grey = flat({21, 21}, cv::Vec3b::all(90));
  sponge(grey, {10, 10}, {10, 10}, 8, 100, 0);
  EXPECT_TRUE(same(grey, flat({21, 21}, cv::Vec3b::all(90))));
  EXPECT_FALSE(sponge(grey, {10, 10}, {10, 10}, 8, 0));
}

// The hue angle of a pixel, in degrees.
double hue(const cv::Vec3b& p) {
  const double r = p[0], g = p[1], b = p[2];
  return std::atan2(std::sqrt(3.0) * (g - b), 2 * r - g - b) * 180 / std::numbers::pi;
}

TEST(Light, DodgeBurnAndSpongeKeepTheHueOfARealFace) {
  using Tool = bool (*)(cv::Mat&, Point, Point, double, double, double, double, BrushShape*);
  const Tool strong_dodge = [](cv::Mat& m, Point a, Point b, double r, double, double, double,
                               BrushShape*) { return dodge(m, a, b, r, 40, 100, 50); };
  const Tool strong_burn = [](cv::Mat& m, Point a, Point b, double r, double, double, double,
                              BrushShape*) { return burn(m, a, b, r, 40, 100, 50); };
  const Tool half_sponge = [](cv::Mat& m, Point a, Point b, double r, double, double, double,
                              BrushShape*) { return sponge(m, a, b, r, 50, 50); };
  for (const Tool tool : {strong_dodge, strong_burn, half_sponge}) {
    cv::Mat img = portrait().clone();
    ASSERT_TRUE(tool(img, {200, 110}, {250, 130}, 20, 0, 0, 0, nullptr));
    int checked = 0;
    for (int y = 85; y < 155; ++y) {
      for (int x = 175; x < 275; ++x) {
        const cv::Vec3b a = portrait().at<cv::Vec3b>(y, x), b = img.at<cv::Vec3b>(y, x);
        const auto spread = [](const cv::Vec3b& p) {
          return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        };
        if (a == b || spread(a) < 40 || spread(b) < 40) continue;
        double d = std::abs(hue(a) - hue(b));
        d = std::min(d, 360 - d);
        EXPECT_LT(d, 4.0) << x << "," << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 200);
  }
}

// ------------------------------------------------------------------------ blur, sharpen, smudge

TEST(Focus, FullStrengthTakesTheFilteredValuesInTheCore) {
  const cv::Mat start = noise({90, 90}, 5, 1.5);
  const Box b = *box(start.size(), {45, 45}, {45, 45}, 30);
  const cv::Mat block = start(b.rect()).clone();
  cv::Mat blurred = start.clone(), sharpened = start.clone();
  ASSERT_TRUE(blur(blurred, {45, 45}, {45, 45}, 30, 100, 100, 100));
  ASSERT_TRUE(sharpen(sharpened, {45, 45}, {45, 45}, 30, 100, 100, 100));
  const cv::Mat want_blur = image::gaussian_blur(block, 5.0);  // radius 30: sigma 5
  const cv::Mat want_sharp = image::unsharp_mask(block, 2.0, 120, 2);
  for (const cv::Point p : {cv::Point(45, 45), cv::Point(60, 40), cv::Point(30, 50)}) {
    EXPECT_EQ(blurred.at<cv::Vec3b>(p), want_blur.at<cv::Vec3b>(p - cv::Point(b.left, b.top)));
    EXPECT_EQ(sharpened.at<cv::Vec3b>(p), want_sharp.at<cv::Vec3b>(p - cv::Point(b.left, b.top)));
  }
  EXPECT_EQ(blurred.at<cv::Vec3b>(45, 76), start.at<cv::Vec3b>(45, 76));  // beyond the radius
  // Radius 3: sigma 1.
  cv::Mat small = start.clone();
  blur(small, {45, 45}, {45, 45}, 3, 100, 100, 100);
  const Box sb = *box(start.size(), {45, 45}, {45, 45}, 3);
  EXPECT_EQ(small.at<cv::Vec3b>(45, 45),
            image::gaussian_blur(start(sb.rect()).clone(), 1.0).at<cv::Vec3b>(5, 5));
}

TEST(Focus, NothingOnFlatAreasOrWithoutAmount) {
  const cv::Mat grey = flat({40, 40}, cv::Vec3b::all(77));
  cv::Mat img = grey.clone();
  EXPECT_TRUE(sharpen(img, {20, 20}, {20, 20}, 8, 100, 100));
  EXPECT_TRUE(same(img, grey));
  EXPECT_FALSE(blur(img, {20, 20}, {20, 20}, 8, 0));
  EXPECT_FALSE(sharpen(img, {20, 20}, {20, 20}, 8, 30, 0));
  EXPECT_FALSE(blur(img, {20, 20}, {20, 20}, 0));
}

TEST(Focus, HardnessIsClamped) {
  const cv::Mat start = noise({40, 40}, 6, 1);
  const auto with = [&](double hardness) {
    cv::Mat img = start.clone();
    blur(img, {20, 20}, {24, 20}, 9, 80, 100, hardness);
    return img;
  };
  EXPECT_TRUE(same(with(150), with(100)));
  EXPECT_TRUE(same(with(-50), with(0)));
  EXPECT_FALSE(same(with(0), with(100)));
}

TEST(Smudge, DragsWhatLayBehindTheBrush) {
  const cv::Mat start = noise({60, 60}, 7);
  cv::Mat img = start.clone();
  EXPECT_FALSE(smudge(img, {30, 30}, {30, 30}, 5));
  EXPECT_FALSE(smudge(img, {30, 30}, {30.4, 29.5}, 5));
  EXPECT_FALSE(smudge(img, {2, 30}, {4, 30}, 5));  // the moved-back box leaves the picture
  EXPECT_TRUE(same(img, start));
  ASSERT_TRUE(smudge(img, {30, 30}, {30.5, 31.5}, 5, 50, 100, 100));  // dx 0, dy 2
  for (const cv::Point p : {cv::Point(30, 31), cv::Point(28, 33)}) {
    const cv::Vec3b now = img.at<cv::Vec3b>(p), was = start.at<cv::Vec3b>(p);
    const cv::Vec3b back = start.at<cv::Vec3b>(p - cv::Point(0, 2));
    for (int c = 0; c < 3; ++c) {
      const double half = (was[c] + back[c]) / 2.0;
      EXPECT_EQ(now[c], static_cast<int>(std::nearbyint(half)));
    }
  }
}

TEST(Tools, CalledByNameWithTheirOptions) {
  const cv::Mat start = noise({50, 50}, 8, 1);
  cv::Mat a = start.clone(), b = start.clone();
  EXPECT_TRUE(paint("dodge", a, {20, 20}, {30, 25}, 6, {{"exposure", 30}, {"other", 1}}));
  dodge(b, {20, 20}, {30, 25}, 6, 30);
  EXPECT_TRUE(same(a, b));
  EXPECT_EQ(tools().size(), 7u);
  try {
    paint("wand", a, {0, 0}, {0, 0}, 3);
    FAIL();
  } catch (const errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown tool 'wand'");
  }
}

}  // namespace
}  // namespace core::retouch
