#include "core/enhance.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "support/testdata.h"

namespace e = core::enhance;

namespace {

cv::Mat pattern(int w, int h, int type) {
  cv::Mat img(h, w, type);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < img.channels(); ++c)
        img.ptr<uchar>(y)[x * img.channels() + c] =
            static_cast<uchar>((x * 29 + y * 13 + c * 83) % 256);
  return img;
}

cv::Mat channel(const cv::Mat& m, int c) {
  cv::Mat out;
  cv::extractChannel(m, out, c);
  return out;
}

}  // namespace

TEST(Lab, EncodesNeutralGreyAt128AndWhiteAt255) {
  cv::Mat px(1, 3, CV_8UC3);
  px.at<cv::Vec3b>(0, 0) = {0, 0, 0};
  px.at<cv::Vec3b>(0, 1) = {255, 255, 255};
  px.at<cv::Vec3b>(0, 2) = {119, 119, 119};
  const cv::Mat lab = e::rgb_to_lab(px);
  EXPECT_EQ(lab.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 128));
  EXPECT_EQ(lab.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 128, 128));
  const cv::Vec3b grey = lab.at<cv::Vec3b>(0, 2);
  EXPECT_NEAR(grey[0], 127, 2);  // L* about 50
  EXPECT_NEAR(grey[1], 128, 1);
  EXPECT_NEAR(grey[2], 128, 1);
  const cv::Mat back = e::lab_to_rgb(lab);
  EXPECT_LE(cv::norm(back, px, cv::NORM_INF), 1.0);
}

TEST(Lab, EachThreadBuildsItsTransformsOnce) {
  const cv::Mat img = pattern(16, 16, CV_8UC3);
  auto run = [&](std::vector<int>& counts) {
    counts.push_back(e::detail::transforms_built());
    cv::Mat lab = e::rgb_to_lab(img);
    counts.push_back(e::detail::transforms_built());
    e::lab_to_rgb(lab);
    counts.push_back(e::detail::transforms_built());
    e::lab_to_rgb(e::rgb_to_lab(img));
    counts.push_back(e::detail::transforms_built());
  };
  std::vector<int> a, b;
  std::thread(run, std::ref(a)).join();
  std::thread(run, std::ref(b)).join();
  EXPECT_EQ(a, (std::vector<int>{0, 1, 2, 2}));
  EXPECT_EQ(b, (std::vector<int>{0, 1, 2, 2}));
}

TEST(Lab, LargePicturesConvertTheSameOnWorkerThreads) {
  const cv::Mat big = pattern(700, 400, CV_8UC3);
  const cv::Mat whole = e::rgb_to_lab(big);
  // Row by row on this thread, below the size that splits the work.
  for (int y = 0; y < big.rows; y += 37) {
    const cv::Mat row = e::rgb_to_lab(big.row(y).clone());
    EXPECT_EQ(cv::norm(row, whole.row(y), cv::NORM_INF), 0.0) << y;
  }
}

TEST(Enhance, AllFactorsOneReturnsTheSamePicture) {
  const cv::Mat img = pattern(20, 10, CV_8UC3);
  EXPECT_EQ(e::enhance(img, 1, 1, 1, 1, 1).data, img.data);
}

TEST(Enhance, SharpnessAloneNeverGoesThroughLab) {
  // A flat picture stays exactly as it is under sharpening or softening; a LAB round trip would
  // requantise this colour.
  const cv::Mat img(30, 30, CV_8UC3, cv::Scalar(201, 37, 140));
  for (double s : {2.0, 0.3, 1.003}) {
    const cv::Mat out = e::enhance(img, 1, 1, s);
    EXPECT_NE(out.data, img.data);
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0) << s;
  }
  const cv::Mat round_trip = e::lab_to_rgb(e::rgb_to_lab(img));
  ASSERT_GT(cv::norm(round_trip, img, cv::NORM_INF), 0.0);
}

TEST(Enhance, SharpeningAndSofteningActOnEdges) {
  cv::Mat img(40, 40, CV_8UC3, cv::Scalar(60, 60, 60));
  img(cv::Rect(20, 0, 20, 40)).setTo(cv::Scalar(180, 180, 180));
  const cv::Mat sharp = e::enhance(img, 1, 1, 2.0);
  EXPECT_LT(sharp.at<cv::Vec3b>(20, 19)[0], 60);
  EXPECT_GT(sharp.at<cv::Vec3b>(20, 20)[0], 180);
  const cv::Mat soft = e::enhance(img, 1, 1, 0.0);
  EXPECT_GT(soft.at<cv::Vec3b>(20, 19)[0], 60);
  EXPECT_LT(soft.at<cv::Vec3b>(20, 20)[0], 180);
  EXPECT_EQ(soft.at<cv::Vec3b>(20, 5)[0], 60);
}

TEST(Enhance, SharpnessRadiusFollowsTheWidthAndSofteningBlends) {
  cv::Mat wide(12, 3000, CV_8UC3);
  cv::randu(wide, 0, 256);
  EXPECT_EQ(cv::norm(e::enhance(wide, 1, 1, 2.0), core::image::unsharp_mask(wide, 6.0, 150, 2),
                     cv::NORM_INF),
            0.0);
  cv::Mat narrow(30, 400, CV_8UC3);
  cv::randu(narrow, 0, 256);
  EXPECT_EQ(cv::norm(e::enhance(narrow, 1, 1, 1.5), core::image::unsharp_mask(narrow, 1.0, 75, 2),
                     cv::NORM_INF),
            0.0);
  // 1.003 rounds to an amount of 0: every value stays, in a new picture.
  const cv::Mat same = e::enhance(narrow, 1, 1, 1.003);
  EXPECT_NE(same.data, narrow.data);
  EXPECT_EQ(cv::norm(same, narrow, cv::NORM_INF), 0.0);
  const cv::Mat soft = core::image::convolve3x3(narrow, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 13.0);
  EXPECT_EQ(
      cv::norm(e::enhance(narrow, 1, 1, 0.4), core::image::blend(soft, narrow, 0.4), cv::NORM_INF),
      0.0);
  // Softening a cut-out keeps its alpha as it was.
  cv::Mat rgba(20, 20, CV_8UC4);
  cv::randu(rgba, 0, 256);
  EXPECT_EQ(cv::norm(channel(e::enhance(rgba, 1, 1, 0.5), 3), channel(rgba, 3), cv::NORM_INF), 0.0);
}

TEST(Light, WarmthShiftsAandBByTruncatedSteps) {
  // LAB values away from the clip so that the shift shows in full.
  cv::Mat lab(4, 4, CV_8UC3, cv::Scalar(150, 120, 140));
  lab.at<cv::Vec3b>(1, 1) = {90, 135, 110};
  const cv::Mat rgb = e::lab_to_rgb(lab);
  const cv::Mat base = e::rgb_to_lab(rgb);
  struct Case {
    double warmth;
    int da, db;
  };
  for (auto c : std::vector<Case>{{1.5, 2, 12}, {0.5, -3, -13}}) {
    const cv::Mat out = e::detail::light(rgb, 1, 1, 1, c.warmth);
    // Undo the final conversion by checking the LAB that was handed to it.
    cv::Mat a = e::detail::around_grey(channel(base, 1), 1, (c.warmth - 1) * e::WARMTH_A);
    cv::Mat b = e::detail::around_grey(channel(base, 2), 1, (c.warmth - 1) * e::WARMTH_B);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(a.at<uchar>(y, x) - base.at<cv::Vec3b>(y, x)[1], c.da);
        EXPECT_EQ(b.at<uchar>(y, x) - base.at<cv::Vec3b>(y, x)[2], c.db);
      }
    EXPECT_EQ(out.type(), CV_8UC3);
  }
}

TEST(Light, AroundGreyScalesAboutNeutralAndClips) {
  cv::Mat ch(1, 6, CV_8U);
  const uchar in[] = {0, 100, 128, 129, 200, 255};
  for (int i = 0; i < 6; ++i) ch.at<uchar>(i) = in[i];
  struct Case {
    double scale, shift;
    std::vector<int> want;
  };
  for (const auto& c : std::vector<Case>{
           {0.0, 0.0, {128, 128, 128, 128, 128, 128}},
           {1.5, 0.0, {0, 86, 128, 129, 236, 255}},  // 128 + 1.5 (v - 128), truncated
           {0.5, -2.5, {61, 111, 125, 126, 161, 189}},
       }) {
    const cv::Mat out = e::detail::around_grey(ch, c.scale, c.shift);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out.at<uchar>(i), c.want[i]) << c.scale << " " << i;
  }
}

TEST(Light, ContrastZeroGivesEveryPixelTheMeanLightness) {
  const cv::Mat img = pattern(16, 12, CV_8UC3);
  const cv::Mat lab = e::rgb_to_lab(img);
  const double mid = cv::mean(channel(lab, 0))[0];
  // The LAB that goes into the last conversion: L all equal to the truncated mean.
  cv::Mat expect = lab.clone();
  for (int y = 0; y < lab.rows; ++y)
    for (int x = 0; x < lab.cols; ++x) expect.at<cv::Vec3b>(y, x)[0] = static_cast<uchar>(mid);
  const cv::Mat out = e::enhance(img, 1, 0, 1);
  EXPECT_EQ(cv::norm(out, e::lab_to_rgb(expect), cv::NORM_INF), 0.0);
}

TEST(Light, BrightnessIsAGammaOnLightness) {
  // L = 255 * (L / 255) ^ (1 / b), truncated: black and white stay, brightness 0 acts as 0.05.
  cv::Mat rgb(1, 4, CV_8UC3);
  rgb.at<cv::Vec3b>(0, 0) = {0, 0, 0};
  rgb.at<cv::Vec3b>(0, 1) = {60, 50, 40};
  rgb.at<cv::Vec3b>(0, 2) = {120, 130, 140};
  rgb.at<cv::Vec3b>(0, 3) = {255, 255, 255};
  const cv::Mat base = e::rgb_to_lab(rgb);
  for (double b : {2.0, 0.5, 0.0, -1.0}) {
    const double g = 1.0 / std::max(b, e::MIN_BRIGHTNESS);
    cv::Mat expect = base.clone();
    for (int i = 0; i < 4; ++i) {
      const float l = base.at<cv::Vec3b>(0, i)[0];
      expect.at<cv::Vec3b>(0, i)[0] =
          static_cast<uchar>(255.0f * std::pow(l / 255.0f, static_cast<float>(g)));
    }
    const cv::Mat out = e::enhance(rgb, b, 1, 1);
    EXPECT_EQ(cv::norm(out, e::lab_to_rgb(expect), cv::NORM_INF), 0.0) << b;
    EXPECT_EQ(expect.at<cv::Vec3b>(0, 0)[0], base.at<cv::Vec3b>(0, 0)[0]);
    EXPECT_EQ(expect.at<cv::Vec3b>(0, 3)[0], 255);
  }
}

TEST(Light, KeepsAlphaAndTurnsGreyIntoRgb) {
  cv::Mat rgba = pattern(10, 10, CV_8UC4);
  const cv::Mat before = rgba.clone();
  const cv::Mat out = e::enhance(rgba, 1.2, 0.8, 1, 1.1, 0.9);
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(cv::norm(channel(out, 3), channel(rgba, 3), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(rgba, before, cv::NORM_INF), 0.0);
  // The contrast pivot includes the pixels under transparency.
  cv::Mat clear = rgba.clone();
  clear.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 0; });
  cv::Mat a, b;
  cv::cvtColor(e::enhance(clear, 1, 0.5, 1), a, cv::COLOR_RGBA2RGB);
  cv::cvtColor(rgba, b, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(cv::norm(a, e::enhance(b, 1, 0.5, 1), cv::NORM_INF), 0.0);

  const cv::Mat grey = pattern(10, 10, CV_8UC1);
  EXPECT_EQ(e::enhance(grey, 1.1, 1, 1).type(), CV_8UC3);
}

TEST(Light, ContrastAboutAGivenPivotMatchesTheWholePicture) {
  const cv::Mat img = pattern(64, 48, CV_8UC3);
  const cv::Mat whole = e::enhance(img, 1.1, 1.4, 1);
  const cv::Rect r(5, 7, 20, 11);
  const cv::Mat part = e::enhance_about(img(r).clone(), e::mean_lightness(img), 1.1, 1.4, 1);
  EXPECT_EQ(cv::norm(part, whole(r), cv::NORM_INF), 0.0);
}

TEST(PrintLift, GoldenTableValues) {
  cv::Mat grey(1, 8, CV_8UC1);
  const uchar in[] = {0, 1, 16, 64, 128, 192, 254, 255};
  for (int i = 0; i < 8; ++i) grey.at<uchar>(i) = in[i];
  const cv::Mat ten = e::print_lift(grey, 10);
  ASSERT_EQ(ten.type(), CV_8UC1);
  const int want10[] = {0, 2, 21, 73, 136, 197, 254, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ten.at<uchar>(i), want10[i]) << int(in[i]);
  const cv::Mat hundred = e::print_lift(grey, 100);
  const int want100[] = {0, 16, 64, 128, 181, 221, 255, 255};
  for (int i = 2; i < 6; ++i) EXPECT_EQ(hundred.at<uchar>(i), want100[i]) << int(in[i]);
}

TEST(PrintLift, NothingToDoAndLayouts) {
  const cv::Mat rgb = pattern(6, 6, CV_8UC3);
  EXPECT_EQ(e::print_lift(rgb, 0).data, rgb.data);
  EXPECT_EQ(e::print_lift(rgb, -5).data, rgb.data);
  EXPECT_EQ(e::print_lift(rgb, std::nullopt).data, rgb.data);
  EXPECT_EQ(e::print_lift(pattern(6, 6, CV_8UC4), 10).type(), CV_8UC3);
  const cv::Mat mid(2, 2, CV_8UC3, cv::Scalar(128, 0, 255));
  EXPECT_EQ(e::print_lift(mid, 10).at<cv::Vec3b>(0, 0), cv::Vec3b(136, 0, 255));
}

TEST(PrintSharpen, RadiusFollowsTheDpiAndAmountIsTruncated) {
  cv::Mat sheet(40, 50, CV_8UC3);
  cv::randu(sheet, 0, 256);
  struct Case {
    double percent, dpi, radius;
    int amount;
  };
  for (auto c : std::vector<Case>{{37.9, 100, 0.5, 37},
                                  {50, 150, 0.5, 50},
                                  {50, 300, 1.0, 50},
                                  {50, 600, 2.0, 50},
                                  {50, 1200, 4.0, 50}}) {
    EXPECT_EQ(cv::norm(e::print_sharpen(sheet, c.percent, c.dpi),
                       core::image::unsharp_mask(sheet, c.radius, c.amount, 3), cv::NORM_INF),
              0.0)
        << c.dpi;
  }
}

TEST(PrintSharpen, NothingToDoAndFlatAreasStay) {
  const cv::Mat rgb = pattern(6, 6, CV_8UC3);
  EXPECT_EQ(e::print_sharpen(rgb, 0, 300).data, rgb.data);
  EXPECT_EQ(e::print_sharpen(rgb, -1, 300).data, rgb.data);
  EXPECT_EQ(e::print_sharpen(rgb, std::nullopt, 300).data, rgb.data);
  // A soft ramp (differences from the blur of 3 or less) stays exactly as it was.
  cv::Mat ramp(20, 60, CV_8UC3);
  for (int x = 0; x < 60; ++x) ramp.col(x).setTo(cv::Scalar(100 + x, 100 + x, 100 + x));
  const cv::Mat out = e::print_sharpen(ramp, 50, 600);
  EXPECT_EQ(cv::norm(out(cv::Rect(5, 0, 50, 20)), ramp(cv::Rect(5, 0, 50, 20)), cv::NORM_INF), 0.0);
  // A hard edge is steepened.
  cv::Mat edge(20, 20, CV_8UC3, cv::Scalar(50, 50, 50));
  edge(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar(200, 200, 200));
  const cv::Mat sharp = e::print_sharpen(edge, 37.9, 100);
  EXPECT_LT(sharp.at<cv::Vec3b>(10, 9)[0], 50);
  EXPECT_GT(sharp.at<cv::Vec3b>(10, 10)[0], 200);
}

// ------------------------------------------------------------------------------- auto beauty

TEST(AutoBeautyRule, WorkedExamples) {
  struct Case {
    double lit, ita, spread;
    e::BeautySliders want;
  };
  for (auto c : std::vector<Case>{{0.70, 30, 0.10, {122, 120, 100}},
                                  {0.55, 20, 0.08, {145, 145, 100}},
                                  {0.80, -20, 0.20, {75, 75, 100}},
                                  {0.995, 40, 0.10, {75, 120, 100}},
                                  {0.005, 40, 0.10, {145, 120, 100}}}) {
    EXPECT_EQ(e::detail::sliders(c.lit, c.ita, 0.5, c.spread, 1.0, 0.75, 1.45), c.want) << c.lit;
  }
  // Without an ITA the target follows the median lightness: 94 or more puts it at 0.99 or above.
  EXPECT_EQ(e::detail::sliders(0.8, std::nullopt, 0.94, 0.005, 1.0, 0.75, 1.45).brightness, 75);
  EXPECT_EQ(e::detail::sliders(0.8, std::nullopt, 0.94, 0.005, 1.0, 0.75, 1.45).contrast, 100);
  // Limits: 1.0 switches the correction off, 2.0 widens it, below 1 both come out as the limit.
  EXPECT_EQ(e::detail::sliders(0.55, 20, 0.5, 0.08, 1.0, 1.0, 1.0),
            (e::BeautySliders{100, 100, 100}));
  EXPECT_EQ(e::detail::sliders(0.55, 20, 0.5, 0.08, 1.0, 0.5, 2.0),
            (e::BeautySliders{186, 150, 100}));
  EXPECT_EQ(e::detail::sliders(0.55, 20, 0.5, 0.08, 0.85, 1 / 0.8, 0.8),
            (e::BeautySliders{80, 80, 85}));
}

namespace {

cv::Mat skin_patch(int w, int h) {
  // A warm skin tone with a gentle ramp in lightness.
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<cv::Vec3b>(y, x) = {uchar(170 + (x + y) % 40), uchar(120 + (x + y) % 40),
                                 uchar(95 + (x + y) % 40)};
  return img;
}

}  // namespace

TEST(AutoBeautySkin, NeedsAHundredChosenPixels) {
  const cv::Mat img = skin_patch(20, 20);
  for (int n : {99, 100}) {
    cv::Mat mask = cv::Mat::zeros(20, 20, CV_32F);
    for (int i = 0; i < n; ++i) mask.at<float>(i / 20, i % 20) = 0.6f;
    const auto r = e::detail::read_skin(img, mask, std::nullopt);
    EXPECT_EQ(r.has_value(), n == 100) << n;
    if (r) EXPECT_EQ(r->luma.size(), 100u);
  }
  // Too few confident pixels: the weaker ones (above 0.25) are taken instead.
  cv::Mat weak = cv::Mat::zeros(20, 20, CV_32F);
  weak(cv::Rect(0, 0, 20, 2)).setTo(0.9f);
  weak(cv::Rect(0, 2, 20, 6)).setTo(0.3f);
  ASSERT_TRUE(e::detail::read_skin(img, weak, std::nullopt));
  EXPECT_EQ(e::detail::read_skin(img, weak, std::nullopt)->luma.size(), 160u);
}

TEST(AutoBeautySkin, FaceBoxCutsTheMaskAtTheImageEdges) {
  const cv::Mat img = skin_patch(40, 30);
  const cv::Mat mask(30, 40, CV_32F, cv::Scalar(1.0f));
  EXPECT_EQ(e::detail::read_skin(img, mask, std::nullopt)->luma.size(), 1200u);
  // (-5.7, 10.9, 25.9, 50) truncates to (-5, 10, 25, 50): columns 0..19, rows 10..29.
  const auto r = e::detail::read_skin(img, mask, cv::Rect2d(-5.7, 10.9, 25.9, 50));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->luma.size(), 400u);
  EXPECT_FALSE(e::detail::read_skin(img, mask, cv::Rect2d(-50, 0, 40, 30)));
}

TEST(AutoBeautySkin, TransparentSkinDoesNotCount) {
  cv::Mat rgba;
  cv::cvtColor(skin_patch(20, 20), rgba, cv::COLOR_RGB2RGBA);
  const cv::Mat mask(20, 20, CV_32F, cv::Scalar(1.0f));
  rgba.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 200; });
  EXPECT_FALSE(e::detail::read_skin(rgba, mask, std::nullopt));
  rgba.forEach<cv::Vec4b>([](cv::Vec4b& p, const int* pos) { p[3] = pos[0] < 5 ? 201 : 0; });
  EXPECT_EQ(e::detail::read_skin(rgba, mask, std::nullopt)->luma.size(), 100u);
}

TEST(AutoBeautySkin, ReadsLightnessAndTheTypologyAngle) {
  const cv::Mat img(10, 12, CV_8UC3, cv::Scalar(200, 150, 120));
  const auto r = e::detail::read_skin(img, cv::Mat(10, 12, CV_32F, cv::Scalar(1.0f)), std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ita);
  // L* about 66.1 and b* about 23.1 for this tone: ITA = atan((L - 50) / b), about 34.8 degrees.
  EXPECT_NEAR(r->luma[0], 0.661, 0.003);
  EXPECT_NEAR(*r->ita, 34.8, 0.5);
}

TEST(AutoBeautySkin, NeutralGreySkinHasNoTypologyAngle) {
  const cv::Mat grey(10, 12, CV_8UC3, cv::Scalar(245, 245, 245));
  const auto r =
      e::detail::read_skin(grey, cv::Mat(10, 12, CV_32F, cv::Scalar(1.0f)), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ita);
  // Its median L* is 94 or more, so the fallback target would reach 0.99 (brightness to lo).
  EXPECT_GE(r->luma[0], 0.94);
}

TEST(AutoBeauty, NothingToReadGivesNeutralSliders) {
  const cv::Mat blue(60, 60, CV_8UC3, cv::Scalar(20, 40, 200));
  // Skin outside the face box never counts, whatever soften and limit say.
  EXPECT_EQ(e::auto_beauty(blue, cv::Rect2d(100, 100, 40, 40), 0.5, 3.0),
            (e::BeautySliders{100, 100, 100}));
  cv::Mat clear(60, 60, CV_8UC4, cv::Scalar(200, 150, 120, 0));
  EXPECT_EQ(e::auto_beauty(clear, cv::Rect2d(10, 10, 40, 40)), (e::BeautySliders{100, 100, 100}));
  EXPECT_THROW(e::auto_beauty(blue, std::nullopt, std::nullopt, 0.0), core::errors::ValueError);
}

namespace {

// A synthetic portrait: a skin-toned face with shading on a grey background, dark eyes and
// mouth, lit by `light` (1.0 = as drawn).
cv::Mat portrait(double light) {
  cv::Mat img(300, 240, CV_8UC3, cv::Scalar(120, 125, 130));
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const double dx = (x - 120) / 70.0, dy = (y - 150) / 95.0;
      const double r2 = dx * dx + dy * dy;
      if (r2 > 1.0) continue;
      const double shade = 1.0 - 0.25 * r2 + 0.03 * std::sin(x * 0.7 + y * 0.3);
      auto c = [&](double v) { return cv::saturate_cast<uchar>(v * shade * light); };
      img.at<cv::Vec3b>(y, x) = {c(215), c(165), c(135)};
    }
  cv::ellipse(img, {95, 125}, {12, 6}, 0, 0, 360, cv::Scalar(40, 30, 30), -1);
  cv::ellipse(img, {145, 125}, {12, 6}, 0, 0, 360, cv::Scalar(40, 30, 30), -1);
  cv::ellipse(img, {120, 200}, {22, 7}, 0, 0, 360, cv::Scalar(150, 60, 60), -1);
  return img;
}

}  // namespace

TEST(AutoBeauty, LiftsADimFaceAndCalmsABrightOne) {
  const cv::Rect2d face(50, 55, 140, 190);
  const e::BeautySliders dim = e::auto_beauty(portrait(0.55), face);
  const e::BeautySliders bright = e::auto_beauty(portrait(1.15), face);
  EXPECT_GT(dim.brightness, 120);
  EXPECT_LT(bright.brightness, 100);
  EXPECT_EQ(dim.sharpness, 100);
  // The even synthetic skin has a small spread: contrast is raised.
  EXPECT_GT(dim.contrast, 100);
  EXPECT_EQ(e::auto_beauty(portrait(0.55), face, 0.85, 1.0), (e::BeautySliders{100, 100, 85}));
}

TEST(AutoBeauty, RealPortraits) {
  for (auto [name, face] : std::vector<std::pair<std::string, cv::Rect2d>>{
           {"astronaut.png", {177, 67, 93, 93}}, {"grace_hopper.jpg", {149, 100, 231, 231}}}) {
    const auto d = core::codecs::decode_file(testsupport::asset(name));
    const cv::Mat before = d.pixels.clone();
    const e::BeautySliders s = e::auto_beauty(d.pixels, face);
    // Both faces are well lit: the skin is read (not the neutral answer) and the suggestion
    // stays inside the limits.
    EXPECT_NE(s, (e::BeautySliders{100, 100, 100})) << name;
    EXPECT_GE(s.brightness, 75) << name;
    EXPECT_LE(s.brightness, 145) << name;
    EXPECT_GE(s.contrast, 75) << name;
    EXPECT_LE(s.contrast, 145) << name;
    EXPECT_EQ(s.sharpness, 100) << name;
    const e::BeautySliders wide = e::auto_beauty(d.pixels, face, std::nullopt, 2.0);
    EXPECT_LE(wide.brightness, s.brightness) << name;
    EXPECT_GE(wide.brightness, 50) << name;
    EXPECT_EQ(cv::norm(d.pixels, before, cv::NORM_INF), 0.0);
  }
}
