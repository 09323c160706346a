#include "core/background_passes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/appdata.h"
#include "core/background.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/matte.h"
#include "support/log_capture.h"
#include "support/onnx_models.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace bg = core::background;
namespace fs = std::filesystem;

namespace {

// A cut-out whose left part (x < photo_edge) is grey `inner`, the rest grey `outer`, and whose
// alpha is 255 for x < mask_edge and 0 beyond.
cv::Mat two_greys(int w, int h, int photo_edge, int mask_edge, int inner, int outer) {
  cv::Mat img(h, w, CV_8UC4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto g = static_cast<std::uint8_t>(x < photo_edge ? inner : outer);
      img.at<cv::Vec4b>(y, x) = {g, g, g, static_cast<std::uint8_t>(x < mask_edge ? 255 : 0)};
    }
  return img;
}

// A red disc of radius r0 (alpha 255) inside a ring out to r1 of alpha `ring_alpha` whose colour
// still carries the light wall; the wall itself is transparent.
cv::Mat disc_with_ring(int size, double r0, double r1, int ring_alpha) {
  cv::Mat img(size, size, CV_8UC4);
  const double c = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x - c, y - c);
      cv::Vec4b px;
      if (d <= r0)
        px = {200, 40, 40, 255};
      else if (d <= r1)
        px = {230, 200, 200, static_cast<std::uint8_t>(ring_alpha)};
      else
        px = {240, 240, 240, 0};
      img.at<cv::Vec4b>(y, x) = px;
    }
  return img;
}

cv::Mat alpha_of(const cv::Mat& rgba) {
  cv::Mat a;
  cv::extractChannel(rgba, a, 3);
  return a;
}

cv::Mat colour_of(const cv::Mat& rgba) {
  cv::Mat c;
  cv::cvtColor(rgba, c, cv::COLOR_RGBA2RGB);
  return c;
}

bool same_bytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Random-ish photo content with a soft, noisy mask: exercises every branch of both passes.
cv::Mat noisy_cutout(int w, int h, unsigned seed) {
  cv::RNG rng(seed);
  cv::Mat colour(h, w, CV_8UC3);
  rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(colour, colour, cv::Size(0, 0), 2.0);
  cv::Mat alpha(h, w, CV_8U, cv::Scalar(0));
  cv::ellipse(alpha, cv::Point(w / 2, h / 2), cv::Size(w / 3, h / 3), 0, 0, 360, cv::Scalar(255),
              cv::FILLED);
  cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), 3.0);
  cv::Mat noise(h, w, CV_8U);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
  cv::subtract(alpha, noise, alpha);
  // A few bright specks just inside the solid edge.
  for (int i = 0; i < 20; ++i) {
    const int x = w / 2 + w / 3 - 8 - rng.uniform(0, 4), y = h / 2 + rng.uniform(-h / 6, h / 6);
    colour.at<cv::Vec3b>(y, x) = {255, 255, 255};
  }
  cv::Mat out;
  cv::Mat parts[] = {colour, alpha};
  int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
  out.create(h, w, CV_8UC4);
  cv::mixChannels(parts, 2, &out, 1, pairs, 4);
  return out;
}

// ---- plain whole-plane transcriptions of the two passes, the slow obvious form ----

cv::Mat ref_grey(const cv::Mat& rgba) {
  cv::Mat g(rgba.size(), CV_32F);
  for (int y = 0; y < rgba.rows; ++y)
    for (int x = 0; x < rgba.cols; ++x) {
      const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
      g.at<float>(y, x) =
          static_cast<float>((p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >> 16);
    }
  return g;
}

cv::Mat ref_refine(const cv::Mat& img, int radius, double eps, double reach) {
  const cv::Size k(radius, radius);
  cv::Mat alpha;
  alpha_of(img).convertTo(alpha, CV_32F);
  alpha /= 255.f;
  cv::Mat guide = ref_grey(img) / 255.f;
  auto mean = [&](const cv::Mat& x) {
    cv::Mat o;
    cv::boxFilter(x, o, -1, k);
    return o;
  };
  cv::Mat m_i = mean(guide), m_p = mean(alpha);
  cv::Mat var_den = mean(guide.mul(guide)) - m_i.mul(m_i) + static_cast<float>(eps);
  cv::Mat a = (mean(guide.mul(alpha)) - m_i.mul(m_p)) / var_den;
  cv::Mat b = m_p - a.mul(m_i);
  cv::Mat fitted = mean(a).mul(guide) + mean(b);
  cv::min(cv::max(fitted, 0.f), 1.f, fitted);
  cv::Mat inside = alpha > 0.5f;
  inside /= 255;
  cv::Mat dist;
  cv::distanceTransform(inside, dist, cv::DIST_L2, 3);
  cv::Mat local_var = mean(guide.mul(guide)) - mean(guide).mul(mean(guide));
  cv::Mat conf = local_var / (local_var + static_cast<float>(eps));
  cv::min(cv::max(conf, 0.f), 1.f, conf);
  cv::Mat excess = alpha - fitted;
  cv::min(cv::max(excess, 0.f), 1.f, excess);
  cv::Mat band;
  cv::Mat in_band = (dist > 0.f) & (dist <= static_cast<float>(reach));
  in_band.convertTo(band, CV_32F, 1.0 / 255);
  cv::Mat drop = excess.mul(conf).mul(band);
  cv::medianBlur(drop, drop, 5);
  cv::GaussianBlur(drop, drop, cv::Size(0, 0), 1.0);
  cv::Mat na = alpha - drop;
  cv::min(cv::max(na, 0.f), 1.f, na);
  cv::Mat out = img.clone();
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x)
      out.at<cv::Vec4b>(y, x)[3] = static_cast<std::uint8_t>(na.at<float>(y, x) * 255.f + 0.5f);
  return out;
}

cv::Mat ref_decontaminate(const cv::Mat& img, double power, double radius, double solid_at,
                          double ring) {
  cv::Mat rgb, alpha;
  colour_of(img).convertTo(rgb, CV_32FC3);
  alpha_of(img).convertTo(alpha, CV_32F);
  cv::Mat solid = alpha >= static_cast<float>(solid_at);
  solid /= 255;
  cv::Mat dist;
  cv::distanceTransform(solid, dist, cv::DIST_L2, 3);
  cv::Mat core;
  if (ring != 0) {
    core = dist > static_cast<float>(ring);
    if (cv::countNonZero(core) == 0) core = solid * 255;
  } else {
    core = solid * 255;
  }
  cv::Mat core_f;
  core.convertTo(core_f, CV_32F, 1.0 / 255);
  cv::Mat weight;
  cv::GaussianBlur(core_f, weight, cv::Size(0, 0), radius, radius);
  cv::Mat planes[3];
  cv::split(rgb, planes);
  cv::Mat filled[3];
  cv::Mat guard = cv::max(weight, 1e-06f);
  for (int c = 0; c < 3; ++c) {
    cv::Mat bl;
    cv::GaussianBlur(planes[c].mul(core_f), bl, cv::Size(0, 0), radius, radius);
    filled[c] = bl / guard;
  }
  cv::Mat keep = alpha / static_cast<float>(solid_at);
  cv::min(cv::max(keep, 0.f), 1.f, keep);
  cv::pow(keep, power, keep);
  if (ring != 0) {
    cv::Mat d = dist / static_cast<float>(ring);
    cv::min(cv::max(d, 0.f), 1.f, d);
    cv::Mat wt = weight / 0.2f;
    cv::min(cv::max(wt, 0.f), 1.f, wt);
    cv::Mat ring_keep = 1.f - (1.f - d).mul(wt);
    cv::Mat wr = weight / 0.02f;
    cv::min(cv::max(wr, 0.f), 1.f, wr);
    cv::Mat rim_keep = 1.f - wr;
    cv::Mat capped = cv::min(keep, rim_keep);
    keep = capped.clone();
    ring_keep.copyTo(keep, solid);
  }
  cv::Mat mixed(img.size(), CV_8UC3);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x)
      for (int c = 0; c < 3; ++c) {
        const float own = planes[c].at<float>(y, x);
        const float f = filled[c].at<float>(y, x);
        float v = (own - f) * keep.at<float>(y, x) + f;
        if (weight.at<float>(y, x) <= 0.001f) v = own;
        v = std::min(255.f, std::max(0.f, v));
        mixed.at<cv::Vec3b>(y, x)[c] = static_cast<std::uint8_t>(v);
      }
  if (ring != 0) {
    cv::Mat med;
    cv::medianBlur(mixed, med, 5);
    for (int y = 0; y < img.rows; ++y)
      for (int x = 0; x < img.cols; ++x) {
        const float d = dist.at<float>(y, x);
        if (!(d > 0 && d <= 10)) continue;
        const cv::Vec3b m = mixed.at<cv::Vec3b>(y, x), md = med.at<cv::Vec3b>(y, x);
        if ((m[0] + m[1] + m[2]) / 3.0 - (md[0] + md[1] + md[2]) / 3.0 > 30)
          mixed.at<cv::Vec3b>(y, x) = md;
      }
  }
  cv::Mat out(img.size(), CV_8UC4);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const cv::Vec3b m = mixed.at<cv::Vec3b>(y, x);
      out.at<cv::Vec4b>(y, x) = {m[0], m[1], m[2], img.at<cv::Vec4b>(y, x)[3]};
    }
  return out;
}

// Largest difference and number of differing bytes.
std::pair<double, int> diff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  return {cv::norm(d, cv::NORM_INF), cv::countNonZero(d.reshape(1))};
}

}  // namespace

// ---------------------------------------------------------------- refine_edge

TEST(RefineEdge, ReturnsTheSameObjectWhenItDoesNotApply) {
  const cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(7));
  const cv::Mat rgba = two_greys(20, 10, 10, 12, 60, 200);
  EXPECT_EQ(bg::refine_edge(rgb).data, rgb.data);
  EXPECT_EQ(bg::refine_edge(grey).data, grey.data);
  EXPECT_EQ(bg::refine_edge(rgba, 9, 0.001, 0).data, rgba.data);
  EXPECT_EQ(bg::refine_edge(rgba, 9, 0.001, -3).data, rgba.data);
}

TEST(RefineEdge, MatchesAPlainTranscriptionOfThePass) {
  for (unsigned seed : {1u, 2u}) {
    const cv::Mat img = noisy_cutout(157, 211, seed);
    const cv::Mat got = bg::refine_edge(img);
    const cv::Mat want = ref_refine(img, bg::EDGE_RADIUS, bg::EDGE_EPS, bg::EDGE_REACH);
    const auto [worst, count] = diff(got, want);
    EXPECT_LE(worst, 1) << seed;
    EXPECT_LE(count, 10) << seed;
    EXPECT_GT(cv::norm(alpha_of(got), alpha_of(img), cv::NORM_L1), 0) << "the pass did something";
  }
}

TEST(RefineEdge, PullsAnOvershootingMaskBackToTheEdgeBetweenTwoGreys) {
  // The person (dark grey) ends at x = 40; the mask runs on for 3 px over the light wall.
  const cv::Mat img = two_greys(80, 40, 40, 43, 60, 200);
  const cv::Mat out = bg::refine_edge(img);
  const cv::Mat a = alpha_of(out);
  EXPECT_TRUE(same_bytes(colour_of(out), colour_of(img)));
  const int y = 20;
  // The overshoot over the wall loses a good share of its alpha; the person beside it keeps
  // nearly all of its own.
  for (int x = 40; x < 43; ++x) EXPECT_LT(a.at<std::uint8_t>(y, x), 210) << x;
  for (int x = 30; x < 39; ++x) EXPECT_GE(a.at<std::uint8_t>(y, x), 245) << x;
  // Deeper than reach + 6 inside, and outside the mask, nothing changes.
  for (int x = 0; x < 43 - 8 - 6; ++x) EXPECT_EQ(a.at<std::uint8_t>(y, x), 255) << x;
  for (int x = 43; x < 80; ++x) EXPECT_EQ(a.at<std::uint8_t>(y, x), 0) << x;
  // Alpha never rises anywhere.
  cv::Mat rose = a > alpha_of(img);
  EXPECT_EQ(cv::countNonZero(rose), 0);
}

TEST(RefineEdge, KeepsTheAlphaWhereNothingCanChangeIt) {
  struct Case {
    const char* what;
    cv::Mat img;
  };
  cv::Mat opaque = two_greys(30, 20, 15, 30, 60, 200);
  cv::Mat half(20, 30, CV_8UC4, cv::Scalar(60, 90, 120, 127));
  cv::Mat flat = two_greys(30, 20, 0, 17, 90, 90);  // one grey everywhere, any mask
  cv::Mat black = two_greys(30, 20, 30, 11, 0, 0);
  const Case cases[] = {
      {"opaque", opaque}, {"no alpha above 127", half}, {"flat grey", flat}, {"black", black}};
  for (const auto& c : cases) {
    const cv::Mat out = bg::refine_edge(c.img);
    EXPECT_NE(out.data, c.img.data) << c.what;
    EXPECT_TRUE(same_bytes(out, c.img)) << c.what;
  }
}

TEST(RefineEdge, TheFrameEdgeIsNoOutline) {
  // A subject running off the bottom and the left of the frame over a textured photo.
  cv::Mat img = noisy_cutout(60, 60, 5);
  for (int y = 30; y < 60; ++y)
    for (int x = 0; x < 60; ++x) img.at<cv::Vec4b>(y, x)[3] = 255;
  const cv::Mat out = bg::refine_edge(img);
  for (int x = 0; x < 60; ++x) EXPECT_EQ(out.at<cv::Vec4b>(59, x)[3], 255) << x;
}

TEST(RefineEdge, RefusesAWindowBelowOneAndANonPositiveRegulariser) {
  const cv::Mat img = two_greys(20, 20, 10, 12, 60, 200);
  EXPECT_THROW(bg::refine_edge(img, 0), cv::Exception);
  EXPECT_THROW(bg::refine_edge(img, 9, 0.0), core::errors::ValueError);
  EXPECT_THROW(bg::refine_edge(img, 9, -1.0), core::errors::ValueError);
}

TEST(GuidedFilter, FollowsTheGuideAndBlursWhereItIsFlat) {
  // Flat guide: the slope is 0 and the result is the double box blur of the source.
  cv::Mat flat(20, 20, CV_32F, cv::Scalar(0.5f));
  cv::Mat src(20, 20, CV_32F, cv::Scalar(0));
  src(cv::Rect(10, 0, 10, 20)).setTo(1.f);
  cv::Mat twice, once;
  cv::boxFilter(src, once, -1, cv::Size(3, 3));
  cv::boxFilter(once, twice, -1, cv::Size(3, 3));
  EXPECT_LT(cv::norm(bg::detail::guided(flat, src, 3, 0.001), twice, cv::NORM_INF), 1e-5);
  // A guide with the same edge as the source reproduces it almost exactly.
  const cv::Mat fit = bg::detail::guided(src, src, 9, 1e-6);
  EXPECT_LT(cv::norm(fit, src, cv::NORM_INF), 1e-3);
}

// ---------------------------------------------------------------- decontaminate

TEST(Decontaminate, ReturnsTheSameObjectWhenItDoesNotApply) {
  const cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat disc = disc_with_ring(40, 10, 14, 128);
  const cv::Mat soft(10, 10, CV_8UC4, cv::Scalar(9, 9, 9, 249));
  EXPECT_EQ(bg::decontaminate(rgb).data, rgb.data);
  EXPECT_EQ(bg::decontaminate(disc, 0).data, disc.data);
  EXPECT_EQ(bg::decontaminate(disc, -1).data, disc.data);
  EXPECT_EQ(bg::decontaminate(soft).data, soft.data);
}

TEST(Decontaminate, MatchesAPlainTranscriptionOfThePass) {
  struct Case {
    double power, radius, solid_at, ring;
  };
  const Case cases[] = {{3, 6, 250, 5}, {3, 6, 250, 0}, {2, 3, 200, 2}};
  for (const auto& c : cases) {
    const cv::Mat img = noisy_cutout(143, 181, 7);
    const cv::Mat got = bg::decontaminate(img, c.power, c.radius, c.solid_at, c.ring);
    const cv::Mat want = ref_decontaminate(img, c.power, c.radius, c.solid_at, c.ring);
    const auto [worst, count] = diff(got, want);
    EXPECT_LE(worst, 1) << c.ring;
    EXPECT_LE(count, 20) << c.ring;
    EXPECT_TRUE(same_bytes(alpha_of(got), alpha_of(img)));
  }
}

TEST(Decontaminate, RecoloursAHalfTransparentRingWithTheDiscsColour) {
  const cv::Mat img = disc_with_ring(101, 30, 36, 128);
  const cv::Mat out = bg::decontaminate(img);
  EXPECT_TRUE(same_bytes(alpha_of(out), alpha_of(img)));
  const cv::Vec4b ring = out.at<cv::Vec4b>(50, 50 + 33);
  EXPECT_NEAR(ring[0], 200, 1);
  EXPECT_NEAR(ring[1], 40, 1);
  EXPECT_NEAR(ring[2], 40, 1);
  // Transparent pixels next to the disc take its colour too; the far corner keeps its own.
  const cv::Vec4b near_wall = out.at<cv::Vec4b>(50, 50 + 38);
  EXPECT_NEAR(near_wall[0], 200, 1);
  EXPECT_NEAR(near_wall[1], 40, 1);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(240, 240, 240, 0));
  // The disc's own colour stays.
  EXPECT_EQ(out.at<cv::Vec4b>(50, 50), cv::Vec4b(200, 40, 40, 255));
}

TEST(Decontaminate, WithoutARingSolidPixelsKeepTheirColour) {
  cv::Mat img = disc_with_ring(101, 30, 36, 128);
  img.at<cv::Vec4b>(50, 50 + 28) = {250, 250, 250, 255};  // a bright speck inside the solid edge
  const cv::Mat out = bg::decontaminate(img, 3, 6, 250, 0);
  cv::Mat solid = alpha_of(img) >= 250;
  cv::Mat a = colour_of(out), b = colour_of(img);
  cv::Mat d;
  cv::absdiff(a, b, d);
  cv::Mat d1;
  cv::cvtColor(d, d1, cv::COLOR_RGB2GRAY);
  d1.setTo(0, ~solid);
  EXPECT_EQ(cv::countNonZero(d1), 0);
  EXPECT_EQ(out.at<cv::Vec4b>(50, 78), cv::Vec4b(250, 250, 250, 255));
}

TEST(Decontaminate, ReplacesBrightSpecksOnlyNearTheSolidEdge) {
  // Solid grey on the left (x < 60), clear on the right; specks at several depths.
  struct Case {
    int depth, lift;
    bool replaced;
  };
  const Case cases[] = {{8, 40, true}, {10, 40, true}, {12, 40, false}, {8, 25, false}};
  for (const auto& c : cases) {
    cv::Mat img(60, 80, CV_8UC4, cv::Scalar(100, 100, 100, 255));
    img(cv::Rect(60, 0, 20, 60)).setTo(cv::Scalar(100, 100, 100, 0));
    const int x = 60 - c.depth;
    const auto v = static_cast<std::uint8_t>(100 + c.lift);
    img.at<cv::Vec4b>(30, x) = {v, v, v, 255};
    const cv::Mat out = bg::decontaminate(img);
    const int got = out.at<cv::Vec4b>(30, x)[0];
    if (c.replaced)
      EXPECT_NEAR(got, 100, 1) << c.depth << " " << c.lift;
    else
      EXPECT_GT(got, 100 + c.lift - 8) << c.depth << " " << c.lift;
  }
}

TEST(Decontaminate, ASolidPixelInTheRingKeepsItsShareOfItsOwnColour) {
  // 3 px inside the solid edge (a distance of 3 x 0.955 by the 3x3 mask) with plenty of core
  // nearby: the pixel keeps distance / ring of its own colour, and the rest is the core's 100.
  cv::Mat img(60, 80, CV_8UC4, cv::Scalar(100, 100, 100, 255));
  img(cv::Rect(60, 0, 20, 60)).setTo(cv::Scalar(100, 100, 100, 0));
  img.at<cv::Vec4b>(30, 57) = {140, 140, 140, 255};
  const cv::Mat out = bg::decontaminate(img);
  EXPECT_NEAR(out.at<cv::Vec4b>(30, 57)[0], 100 + 40 * (3 * 0.955 / 5), 1);
}

TEST(Decontaminate, AThinSubjectUsesEverySolidPixelAsCore) {
  // A 4 px stripe has no pixel 5 px inside its edge; its rim still takes its colour.
  cv::Mat img(40, 40, CV_8UC4, cv::Scalar(250, 250, 250, 0));
  img(cv::Rect(18, 0, 4, 40)).setTo(cv::Scalar(20, 120, 60, 255));
  img(cv::Rect(22, 0, 2, 40)).setTo(cv::Scalar(240, 240, 240, 100));
  const cv::Mat out = bg::decontaminate(img);
  const cv::Vec4b rim = out.at<cv::Vec4b>(20, 22);
  EXPECT_NEAR(rim[0], 20, 1);
  EXPECT_NEAR(rim[1], 120, 1);
  EXPECT_NEAR(rim[2], 60, 1);
  EXPECT_EQ(rim[3], 100);
}

TEST(Decontaminate, AFullyOpaqueCutOutKeepsItsColours) {
  cv::Mat img = noisy_cutout(50, 40, 3);
  cv::Mat a(img.size(), CV_8U, cv::Scalar(255));
  cv::insertChannel(a, img, 3);
  const cv::Mat out = bg::decontaminate(img);
  EXPECT_NE(out.data, img.data);
  EXPECT_TRUE(same_bytes(out, img));
}

// ---------------------------------------------------------------- finishing and flattening

TEST(Harden, SnapsOnlyOutsideTheBounds) {
  struct Case {
    int lo, hi, in, out;
  };
  const Case cases[] = {{50, 200, 49, 0},    {50, 200, 50, 50},    {50, 200, 200, 200},
                        {50, 200, 201, 255}, {50, 200, 0, 0},      {50, 200, 255, 255},
                        {150, 100, 149, 0},  {150, 100, 150, 255}, {150, 100, 120, 0}};
  for (const auto& c : cases) {
    cv::Mat img(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, c.in));
    const cv::Mat out = bg::harden(img, c.lo, c.hi);
    EXPECT_EQ(out.at<cv::Vec4b>(1, 2), cv::Vec4b(10, 20, 30, static_cast<std::uint8_t>(c.out)))
        << c.lo << " " << c.hi << " " << c.in;
    EXPECT_EQ(img.at<cv::Vec4b>(1, 2)[3], c.in);
  }
  const cv::Mat rgb(4, 4, CV_8UC3);
  EXPECT_EQ(bg::harden(rgb).data, rgb.data);
}

TEST(SmoothAlpha, BlursTheAlphaAlone) {
  const cv::Mat img = two_greys(30, 10, 12, 15, 60, 200);
  const cv::Mat out = bg::smooth_alpha(img, 1.5);
  EXPECT_TRUE(same_bytes(colour_of(out), colour_of(img)));
  const cv::Mat a = alpha_of(out);
  EXPECT_EQ(a.at<std::uint8_t>(5, 0), 255);
  EXPECT_GT(a.at<std::uint8_t>(5, 15), 0);
  EXPECT_LT(a.at<std::uint8_t>(5, 14), 255);
  EXPECT_EQ(a.at<std::uint8_t>(5, 29), 0);
  // Constant alpha stays constant.
  for (int v : {0, 255}) {
    const cv::Mat c(9, 9, CV_8UC4, cv::Scalar(1, 2, 3, v));
    EXPECT_TRUE(same_bytes(bg::smooth_alpha(c, 2.0), c));
  }
  EXPECT_EQ(bg::smooth_alpha(img, 0).data, img.data);
  EXPECT_EQ(bg::smooth_alpha(img, -1).data, img.data);
  const cv::Mat rgb(4, 4, CV_8UC3);
  EXPECT_EQ(bg::smooth_alpha(rgb).data, rgb.data);
}

TEST(Flatten, LaysTheCutOutOnAColour) {
  cv::Mat img(1, 4, CV_8UC4);
  img.at<cv::Vec4b>(0, 0) = {10, 20, 30, 0};
  img.at<cv::Vec4b>(0, 1) = {10, 20, 30, 255};
  img.at<cv::Vec4b>(0, 2) = {200, 100, 0, 128};
  img.at<cv::Vec4b>(0, 3) = {0, 0, 0, 51};
  const cv::Mat out = bg::flatten(img, bg::Rgb{0, 0, 255});
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 20, 30));
  const cv::Vec3b mid = out.at<cv::Vec3b>(0, 2);
  EXPECT_NEAR(mid[0], 200 * 128 / 255.0, 1);
  EXPECT_NEAR(mid[1], 100 * 128 / 255.0, 1);
  EXPECT_NEAR(mid[2], 255 * 127 / 255.0, 1);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 204));
}

TEST(Flatten, HandlesEveryModeWithAndWithoutAColour) {
  const cv::Mat rgb(3, 3, CV_8UC3, cv::Scalar(5, 6, 7));
  const cv::Mat on_colour = bg::flatten(rgb, bg::Rgb{255, 255, 255});
  EXPECT_TRUE(same_bytes(on_colour, rgb));
  EXPECT_NE(on_colour.data, rgb.data);
  EXPECT_TRUE(
      same_bytes(bg::flatten(rgb, std::nullopt), cv::Mat(3, 3, CV_8UC4, cv::Scalar(5, 6, 7, 255))));
  const cv::Mat rgba(3, 3, CV_8UC4, cv::Scalar(5, 6, 7, 8));
  const cv::Mat copy = bg::flatten(rgba, std::nullopt);
  EXPECT_TRUE(same_bytes(copy, rgba));
  EXPECT_NE(copy.data, rgba.data);
  cv::Mat la(1, 1, CV_8UC2, cv::Scalar(100, 0));
  EXPECT_EQ(bg::flatten(la, bg::Rgb{1, 2, 3}).at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(bg::flatten(la, std::nullopt).at<cv::Vec4b>(0, 0), cv::Vec4b(100, 100, 100, 0));
  const cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(77));
  EXPECT_EQ(bg::flatten(grey, bg::Rgb{1, 2, 3}).at<cv::Vec3b>(1, 1), cv::Vec3b(77, 77, 77));
}

TEST(KeptWhole, MakesACutOutThatRemovedNothing) {
  const cv::Mat rgb(3, 3, CV_8UC3, cv::Scalar(5, 6, 7));
  EXPECT_TRUE(same_bytes(bg::kept_whole(rgb), cv::Mat(3, 3, CV_8UC4, cv::Scalar(5, 6, 7, 255))));
  cv::Mat rgba(3, 3, CV_8UC4, cv::Scalar(5, 6, 7, 255));
  rgba.at<cv::Vec4b>(1, 1)[3] = 0;
  const cv::Mat kept = bg::kept_whole(rgba);
  EXPECT_NE(kept.data, rgba.data);
  EXPECT_TRUE(same_bytes(kept, rgba));
}

TEST(Bands, GiveTheSameResultAsOneWholePlanePass) {
  // Tall enough for many bands: the box means, blurs, medians and distances must see across the
  // band seams, also for a reach and a ring far wider than the defaults.
  const cv::Mat img = noisy_cutout(97, 1500, 11);
  EXPECT_LE(diff(bg::refine_edge(img), ref_refine(img, 9, 0.001, 8)).first, 1);
  EXPECT_LE(diff(bg::refine_edge(img, 4, 0.01, 40), ref_refine(img, 4, 0.01, 40)).first, 1);
  EXPECT_LE(diff(bg::decontaminate(img), ref_decontaminate(img, 3, 6, 250, 5)).first, 1);
  EXPECT_LE(
      diff(bg::decontaminate(img, 2, 15, 240, 30), ref_decontaminate(img, 2, 15, 240, 30)).first,
      1);
}

// ---------------------------------------------------------------- the cut-out run

namespace {

// A model folder of its own, a tiny custom model (the mask is the photo's brightness) and a tiny
// hair-edge model of the same kind; no graphics card unless a test fakes one.
class CutOutRun : public ::testing::Test {
 protected:
  void SetUp() override {
    bg::detail::start_up();
    bg::set_model_dir((dir_ / "models").string());
    custom_ = testsupport::write_mean_model(dir_ / "brightness.onnx", 1.0f, 0.5f);
    bg::set_custom_model(custom_.string());
    hair_ = testsupport::write_mean_model(dir_ / "hair.onnx", 0.5f, 0.5f);
    core::matte::detail::use_model(hair_);
    log_ = std::make_shared<testsupport::LogCapture>();
    core::log::add_handler(log_);
  }
  void TearDown() override {
    core::log::remove_handler(log_);
    bg::detail::set_raw_cut({});
    bg::detail::set_edge_clean({});
    bg::detail::set_available_providers({});
    core::matte::detail::use_model(core::appdata::shipped_models_dir() / core::matte::MODEL_FILE);
    bg::set_custom_model(std::nullopt);
    bg::detail::start_up();
  }
  // Says that a graphics card is there, so that a failed cut is redone on the CPU.
  static void fake_gpu() {
    bg::detail::set_available_providers([] {
      return std::vector<std::string>{"DmlExecutionProvider", "CPUExecutionProvider"};
    });
  }

  testsupport::TempDir dir_{"quorvel-cutout"};
  fs::path custom_, hair_;
  std::shared_ptr<testsupport::LogCapture> log_;
};

// A photo whose brightness is the mask the stand-in models find: a bright disc on a dark wall
// with a soft edge, so the cut has a half-transparent rim.
cv::Mat bright_disc(int size = 120) {
  cv::Mat img(size, size, CV_8UC3, cv::Scalar(10, 10, 10));
  cv::circle(img, cv::Point(size / 2, size / 2), size / 4, cv::Scalar(250, 240, 230), cv::FILLED);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 3.0);
  return img;
}

std::vector<std::string> notes_of(const cv::Mat& img, bool matting, std::string_view model,
                                  cv::Mat* out = nullptr) {
  std::vector<std::string> notes;
  const cv::Mat result =
      bg::remove_bg(img, matting, model, [&](const std::string& n) { notes.push_back(n); });
  if (out) *out = result;
  return notes;
}

}  // namespace

TEST_F(CutOutRun, NotesLoadingOnlyWhenTheModelIsNotResident) {
  const cv::Mat photo = bright_disc();
  const std::string name = bg::model_name(bg::CUSTOM);
  EXPECT_EQ(name, "brightness.onnx");
  cv::Mat out;
  EXPECT_EQ(notes_of(photo, false, bg::CUSTOM, &out),
            (std::vector<std::string>{"Loading brightness.onnx\u2026",
                                      "Finding the subject with brightness.onnx\u2026"}));
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.size(), photo.size());
  EXPECT_TRUE(bg::has_session(bg::CUSTOM));
  EXPECT_EQ(notes_of(photo, false, bg::CUSTOM),
            (std::vector<std::string>{"Finding the subject with brightness.onnx\u2026"}));
  EXPECT_TRUE(log_->errors("core.background").empty());
}

TEST_F(CutOutRun, HairMattingUsesTheShippedModelAndLeavesTheResidentSession) {
  const cv::Mat photo = bright_disc();
  bg::remove_bg(photo, false, bg::CUSTOM);
  cv::Mat out;
  EXPECT_EQ(notes_of(photo, true, bg::CUSTOM, &out),
            (std::vector<std::string>{"Finding the subject with " +
                                      bg::model_name(bg::MATTE_MODEL) + "\u2026"}));
  EXPECT_TRUE(bg::has_session(bg::CUSTOM));
  // The hair model's cut keeps the photo's colour; its alpha is the stand-in's brightness.
  const cv::Vec4b centre = out.at<cv::Vec4b>(60, 60);
  const cv::Vec3b want = photo.at<cv::Vec3b>(60, 60);
  EXPECT_NEAR(centre[3], (want[0] + want[1] + want[2]) / 3.0, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], want[c], 1);
}

TEST_F(CutOutRun, RunsTheSameWithoutANoteCallback) {
  const cv::Mat photo = bright_disc();
  const cv::Mat with = bg::remove_bg(photo, false, bg::CUSTOM, [](const std::string&) {});
  const cv::Mat without = bg::remove_bg(photo, false, bg::CUSTOM);
  EXPECT_EQ(cv::norm(with, without, cv::NORM_INF), 0);
}

TEST_F(CutOutRun, CleansTheRawCutsEdge) {
  const cv::Mat photo = bright_disc();
  const cv::Mat raw = bg::detail::cut_out(photo, false, bg::CUSTOM);
  const cv::Mat out = bg::remove_bg(photo, false, bg::CUSTOM);
  const cv::Mat want = bg::decontaminate(bg::refine_edge(raw));
  EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0);
}

TEST_F(CutOutRun, WithoutAGraphicsCardAFailureReachesTheCaller) {
  fs::remove(custom_);
  std::vector<std::string> notes;
  EXPECT_ANY_THROW(bg::remove_bg(bright_disc(), false, bg::CUSTOM,
                                 [&](const std::string& n) { notes.push_back(n); }));
  for (const auto& n : notes) EXPECT_EQ(n.find("GPU"), std::string::npos) << n;
  const auto errors = log_->errors("core.background");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "removing the background with custom failed"),
            1);
  EXPECT_FALSE(bg::gpu_failed());
}

TEST_F(CutOutRun, AFailureOnTheGraphicsCardIsRedoneOnceOnTheCpu) {
  fake_gpu();
  int calls = 0;
  bg::detail::set_raw_cut([&](const cv::Mat& img, bool matting, std::string_view model,
                              const bg::Note& on_note) -> cv::Mat {
    ++calls;
    if (calls == 1) {
      on_note("Finding the subject with Pro\u2026");
      throw cv::Exception(cv::Error::StsError, "device removed", "run", __FILE__, __LINE__);
    }
    return bg::detail::cut_out(img, matting, bg::CUSTOM, on_note);
  });
  cv::Mat out;
  const auto notes = notes_of(bright_disc(), false, "ben2-base", &out);
  EXPECT_EQ(calls, 2);
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[1], "The GPU could not finish this photo \u2014 using the CPU");
  EXPECT_EQ(notes[2], "Loading brightness.onnx\u2026");
  EXPECT_EQ(out.type(), CV_8UC4);
  EXPECT_TRUE(bg::gpu_failed());
  EXPECT_FALSE(bg::on_gpu());
  EXPECT_EQ(log_->errors("core.background").front(),
            "removing the background with ben2-base failed");

  // The next photo runs on the CPU: a failure is not retried.
  calls = 0;
  EXPECT_THROW(notes_of(bright_disc(), false, "ben2-base"), cv::Exception);
  EXPECT_EQ(calls, 1);
}

TEST_F(CutOutRun, AFailureThatIsNotTheCardsKeepsTheGraphicsCard) {
  fake_gpu();
  int calls = 0;
  bg::detail::set_raw_cut([&](const cv::Mat&, bool, std::string_view, const bg::Note&) -> cv::Mat {
    ++calls;
    throw core::errors::NetworkError("the model could not be downloaded");
  });
  EXPECT_THROW(notes_of(bright_disc(), false, "ben2-base"), core::errors::NetworkError);
  EXPECT_EQ(calls, 1) << "no retry on the CPU";
  EXPECT_FALSE(bg::gpu_failed());
  EXPECT_TRUE(bg::on_gpu());
}

TEST_F(CutOutRun, AFailedRetryReachesTheCallerOfItsOwnKind) {
  fake_gpu();
  core::matte::detail::use_model(dir_ / "missing.onnx");
  std::vector<std::string> notes;
  EXPECT_THROW(bg::remove_bg(bright_disc(), true, bg::CUSTOM,
                             [&](const std::string& n) { notes.push_back(n); }),
               Ort::Exception);
  EXPECT_EQ(std::count(notes.begin(), notes.end(),
                       "The GPU could not finish this photo \u2014 using the CPU"),
            1);
  EXPECT_TRUE(bg::gpu_failed());
  // Only the first failure is logged here.
  const auto errors = log_->errors("core.background");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "removing the background with custom failed"),
            1);
}

TEST_F(CutOutRun, WhenTheEdgePassesFailTheCutFlattensWithoutADarkRim) {
  bg::detail::set_edge_clean(
      [](const cv::Mat&) -> cv::Mat { throw core::errors::ValueError("bad values"); });
  const cv::Mat photo = bright_disc();
  const cv::Mat raw = bg::detail::cut_out(photo, false, bg::CUSTOM);
  const cv::Mat out = bg::remove_bg(photo, false, bg::CUSTOM);
  EXPECT_EQ(log_->errors("core.background"),
            (std::vector<std::string>{"cleaning the cut-out's edge failed; using it as cut"}));
  // The model's own alpha, the photo's own colour.
  EXPECT_EQ(cv::norm(core::image::get_alpha(out), core::image::get_alpha(raw), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(core::image::to_rgb(out), photo, cv::NORM_INF), 0);
  // On white, every pixel is the photo laid over white by its alpha: no darkening in the rim.
  const cv::Mat flat = bg::flatten(out, bg::Rgb{255, 255, 255});
  const cv::Mat raw_flat = bg::flatten(raw, bg::Rgb{255, 255, 255});
  int darker_raw = 0;
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x) {
      const int a = raw.at<cv::Vec4b>(y, x)[3];
      for (int c = 0; c < 3; ++c) {
        const double want = (photo.at<cv::Vec3b>(y, x)[c] * a + 255.0 * (255 - a)) / 255.0;
        EXPECT_NEAR(flat.at<cv::Vec3b>(y, x)[c], want, 1) << x << "," << y;
        if (raw_flat.at<cv::Vec3b>(y, x)[c] + 5 < want) ++darker_raw;
      }
    }
  EXPECT_GT(darker_raw, 0) << "the raw cut itself would have left a dark rim";
  // Where the cut is solid, the colours are those a successful run gives.
  bg::detail::set_edge_clean({});
  const cv::Mat clean = bg::remove_bg(photo, false, bg::CUSTOM);
  EXPECT_EQ(flat.at<cv::Vec3b>(60, 60),
            bg::flatten(clean, bg::Rgb{255, 255, 255}).at<cv::Vec3b>(60, 60));
}

TEST_F(CutOutRun, OtherEdgeFailuresReachTheCaller) {
  bg::detail::set_edge_clean([](const cv::Mat&) -> cv::Mat { throw std::runtime_error("bug"); });
  EXPECT_THROW(bg::remove_bg(bright_disc(), false, bg::CUSTOM), std::runtime_error);
}

TEST_F(CutOutRun, CutsTheRealPortraitOutEndToEnd) {
  // The real background-removal model of the set-up as the shop's custom model.
  bg::set_custom_model(testsupport::asset("dis_medium.onnx").string());
  const cv::Mat photo = core::codecs::read_image(testsupport::asset("astronaut.png"));
  ASSERT_EQ(photo.type(), CV_8UC3);
  std::vector<std::string> notes;
  const cv::Mat cut =
      bg::remove_bg(photo, false, bg::CUSTOM, [&](const std::string& n) { notes.push_back(n); });
  EXPECT_EQ(notes, (std::vector<std::string>{"Loading dis_medium.onnx\u2026",
                                             "Finding the subject with dis_medium.onnx\u2026"}));
  ASSERT_EQ(cut.type(), CV_8UC4);
  ASSERT_EQ(cut.size(), photo.size());
  const cv::Mat alpha = core::image::get_alpha(cut);
  // The face (found at 177,67 93x93 by the frontal cascade) is subject; some of the frame is not.
  EXPECT_GT(alpha.at<std::uint8_t>(67 + 46, 177 + 46), 240);
  cv::Mat clear = alpha < 20;
  EXPECT_GT(cv::countNonZero(clear), photo.total() / 10);
  // Finishing and flattening on a colour, as the photo pipeline does.
  const cv::Mat finished = bg::smooth_alpha(bg::harden(cut), 1.0);
  const cv::Mat flat = bg::flatten(finished, bg::Rgb{0, 90, 200});
  ASSERT_EQ(flat.type(), CV_8UC3);
  const cv::Vec3b face = flat.at<cv::Vec3b>(67 + 46, 177 + 46);
  const cv::Vec3b own = photo.at<cv::Vec3b>(67 + 46, 177 + 46);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(face[c], own[c], 2);
  int on_colour = 0;
  for (int y = 0; y < flat.rows; ++y)
    for (int x = 0; x < flat.cols; ++x)
      if (finished.at<cv::Vec4b>(y, x)[3] == 0 && flat.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 90, 200))
        ++on_colour;
  EXPECT_GT(on_colour, static_cast<int>(photo.total() / 10));
}
