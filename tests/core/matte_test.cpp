#include "core/matte.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/errors.h"
#include "support/onnx_models.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
namespace mt = core::matte;

namespace {

// A folder of its own for each test, with the stand-in matting model: the mean of the three
// channels mapped from -1..1 back to 0..1, so the matte is the photo's own brightness.
class Matte : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = dir_ / mt::MODEL_FILE;
    testsupport::write_mean_model(model_, 0.5f, 0.5f, true);
    mt::detail::use_model(model_);
  }
  void TearDown() override { mt::detail::use_model(fs::path(QUORVEL_MODELS_DIR) / mt::MODEL_FILE); }
  testsupport::TempDir dir_{"quorvel-matte"};
  fs::path model_;
};

cv::Mat white_disc(int w, int h, cv::Point centre, int radius) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::circle(img, centre, radius, cv::Scalar(255, 255, 255), cv::FILLED);
  return img;
}

}  // namespace

TEST(MatteFedSize, LongSideIs512AndTheShortSideWholeBlocks) {
  struct Case {
    cv::Size photo, fed;
  };
  const Case cases[] = {{{3000, 2000}, {512, 352}}, {{600, 800}, {384, 512}},
                        {{1024, 672}, {512, 320}},  {{1024, 736}, {512, 384}},
                        {{2000, 40}, {512, 32}},    {{1, 1}, {512, 512}}};
  for (const auto& c : cases)
    EXPECT_EQ(mt::detail::fed_size(c.photo), c.fed) << c.photo.width << "x" << c.photo.height;
}

TEST_F(Matte, AvailableOnlyForARegularFile) {
  EXPECT_TRUE(mt::available());
  fs::remove(model_);
  EXPECT_FALSE(mt::available());
  fs::create_directory(model_);
  EXPECT_FALSE(mt::available());
}

TEST_F(Matte, AFailedLoadIsTriedAgain) {
  fs::remove(model_);
  EXPECT_THROW(mt::load(), Ort::Exception);
  EXPECT_THROW(mt::cut_out(white_disc(40, 30, {20, 15}, 8)), Ort::Exception);
  std::ofstream(model_) << "not a model";
  EXPECT_THROW(mt::load(), Ort::Exception);
  testsupport::write_mean_model(model_, 0.5f, 0.5f);
  EXPECT_NE(mt::load(), nullptr);
}

TEST_F(Matte, OneSessionForEveryCaller) {
  std::shared_ptr<Ort::Session> a, b;
  std::thread t1([&] { a = mt::load(); });
  std::thread t2([&] { b = mt::load(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(mt::load(), a);
}

TEST_F(Matte, CutsOutWithThePhotosOwnColour) {
  const cv::Mat photo = white_disc(300, 200, {150, 100}, 60);
  const cv::Mat out = mt::cut_out(photo);
  ASSERT_EQ(out.type(), CV_8UC4);
  ASSERT_EQ(out.size(), photo.size());
  cv::Mat colour;
  cv::cvtColor(out, colour, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(cv::norm(colour, photo, cv::NORM_INF), 0);
  EXPECT_EQ(out.at<cv::Vec4b>(100, 150)[3], 255);
  EXPECT_EQ(out.at<cv::Vec4b>(100, 150 + 50)[3], 255);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0)[3], 0);
  EXPECT_EQ(out.at<cv::Vec4b>(100, 150 + 75)[3], 0);
}

TEST_F(Matte, AnRgbaPhotoLosesItsOldAlpha) {
  cv::Mat rgba;
  cv::cvtColor(white_disc(120, 90, {60, 45}, 25), rgba, cv::COLOR_RGB2RGBA);
  cv::Mat clear(rgba.size(), CV_8U, cv::Scalar(0));
  cv::insertChannel(clear, rgba, 3);  // the model sees the colour only
  const cv::Mat out = mt::cut_out(rgba);
  EXPECT_EQ(out.at<cv::Vec4b>(45, 60), cv::Vec4b(255, 255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
  const cv::Mat grey(50, 40, CV_8UC1, cv::Scalar(255));
  EXPECT_EQ(mt::cut_out(grey).at<cv::Vec4b>(10, 10), cv::Vec4b(255, 255, 255, 255));
}

TEST_F(Matte, APhotoWithNothingSolidComesOutClear) {
  const cv::Mat grey(80, 60, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Mat out = mt::cut_out(grey);
  cv::Mat a;
  cv::extractChannel(out, a, 3);
  EXPECT_EQ(cv::countNonZero(a), 0);
}

TEST_F(Matte, AnEmptyPhotoIsRefused) {
  EXPECT_THROW(mt::cut_out(cv::Mat(0, 10, CV_8UC3)), core::errors::ValueError);
}

TEST(FadeHaze, KeepsSolidAndNearbyEdgesAndFadesLoneHaze) {
  // Left half solid (230, just solid), a haze band of 229 beside it, lone haze far away.
  cv::Mat img(60, 200, CV_8UC4, cv::Scalar(9, 8, 7, 0));
  img(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(9, 8, 7, 230));
  img(cv::Rect(60, 0, 4, 60)).setTo(cv::Scalar(9, 8, 7, 229));
  img(cv::Rect(150, 0, 50, 60)).setTo(cv::Scalar(9, 8, 7, 229));
  const cv::Mat out = mt::detail::fade_haze(img);
  EXPECT_EQ(out.at<cv::Vec4b>(30, 10)[3], 230);
  EXPECT_EQ(out.at<cv::Vec4b>(30, 60)[3], 229);  // next to solid: share well above 0.25
  EXPECT_EQ(out.at<cv::Vec4b>(30, 190)[3], 0);   // nothing solid within 24 px
  EXPECT_EQ(out.at<cv::Vec4b>(30, 190)[0], 9);
}

TEST(FadeHaze, FadesInProportionToTheSolidShare) {
  // One solid column: a haze pixel's share is the Gaussian weight of that column, which the test
  // reads from OpenCV's own kernel.
  const cv::Mat k = cv::getGaussianKernel(49, 6.0, CV_32F);
  cv::Mat img(1, 121, CV_8UC4, cv::Scalar(0, 0, 0, 200));
  img.at<cv::Vec4b>(0, 60)[3] = 255;
  const cv::Mat out = mt::detail::fade_haze(img);
  for (int dx : {3, 10, 20, 24, 25}) {
    // In a single-row image the rows mirror onto themselves: the vertical pass sums to 1.
    const float share = dx <= 24 ? k.at<float>(24 + dx) : 0.f;
    const float want = 200.f / 255.f * std::clamp(share / 0.25f, 0.f, 1.f);
    EXPECT_NEAR(out.at<cv::Vec4b>(0, 60 + dx)[3], want * 255.f + 0.5f, 1) << dx;
  }
}

TEST_F(Matte, AnOutputWithAnEmptyBatchOrChannelAxisIsRefused) {
  for (int axis : {0, 1}) {
    testsupport::write_empty_axis_model(model_, axis);
    mt::detail::use_model(model_);
    EXPECT_THROW(mt::cut_out(white_disc(40, 30, {20, 15}, 8)), core::errors::ModelError)
        << "axis " << axis;
  }
}

TEST_F(Matte, NotANumberInTheMatteIsBackground) {
  // A model whose every value is NaN: the alpha is 0 throughout, never an undefined cast.
  testsupport::write_mean_model(model_, std::nanf(""), 0.0f, true);
  mt::detail::use_model(model_);
  const cv::Mat out = mt::cut_out(white_disc(40, 30, {20, 15}, 8));
  ASSERT_EQ(out.type(), CV_8UC4);
  std::vector<cv::Mat> planes;
  cv::split(out, planes);
  EXPECT_EQ(cv::countNonZero(planes[3]), 0);
}
