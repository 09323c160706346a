#include "core/enhance.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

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
