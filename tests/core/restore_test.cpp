#include "core/restore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/appdata.h"
#include "core/image.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/onnx_models.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
namespace rs = core::restore;

namespace {

// A folder for each test with a stand-in network: nearest-neighbour x4 (or x2 for a network that
// fails), whose input is not called "input".
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    core::log::get_logger("core.restore");
    capture_ = std::make_shared<testsupport::LogCapture>();
    core::log::add_handler(capture_);
    model_ = dir_ / rs::MODEL_FILE;
    testsupport::write_upscale_model(model_, 4, "lr");
    rs::detail::use_model(model_);
  }
  void TearDown() override {
    core::log::remove_handler(capture_);
    rs::detail::use_model(core::appdata::shipped_models_dir() / rs::MODEL_FILE);
  }
  std::shared_ptr<testsupport::LogCapture> capture_;
  testsupport::TempDir dir_{"quorvel-restore"};
  fs::path model_;
};

cv::Mat pattern(int w, int h, int type = CV_8UC3) {
  cv::Mat img(h, w, CV_8UC3);
  cv::RNG rng(w * 1000 + h);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  if (type == CV_8UC4) {
    cv::Mat rgba;
    cv::cvtColor(img, rgba, cv::COLOR_RGB2RGBA);
    cv::Mat a(h, w, CV_8U);
    rng.fill(a, cv::RNG::UNIFORM, 0, 256);
    cv::insertChannel(a, rgba, 3);
    return rgba;
  }
  return img;
}

}  // namespace

TEST(RestoreModel, ShippedFileLiesInTheProgramsOwnFolder) {
  EXPECT_EQ(rs::model_path(), core::appdata::shipped_models_dir() / rs::MODEL_FILE);
}

TEST(WorthIt, RestoresFrom35PercentUpToTheNeededWidth) {
  struct Case {
    int width, needed;
    bool worth;
  };
  const Case cases[] = {{139, 400, false}, {140, 400, true},  {399, 400, true}, {400, 400, false},
                        {900, 400, false}, {144, 413, false}, {145, 413, true}, {412, 413, true},
                        {0, 0, false},     {0, 400, false},   {104, 295, true}, {103, 295, false}};
  for (const auto& c : cases) EXPECT_EQ(rs::worth_it(c.width, c.needed), c.worth) << c.width;
}

TEST_F(Restore, GivesBackTheSameObjectOutsideTheRange) {
  for (int w : {139, 400, 401}) {
    const cv::Mat img = pattern(w, 50);
    EXPECT_EQ(rs::restore(img, 400).data, img.data) << w;
  }
  EXPECT_TRUE(capture_->errors("core.restore").empty());
}

TEST_F(Restore, RestoresToTheNeededWidthKeepingTheKind) {
  struct Case {
    int w, h, needed, type, want_h;
  };
  const Case cases[] = {{240, 289, 600, CV_8UC3, 722},
                        {140, 100, 400, CV_8UC3, 286},
                        {250, 320, 300, CV_8UC4, 384},
                        {104, 140, 295, CV_8UC3, 397}};
  for (const auto& c : cases) {
    const cv::Mat img = pattern(c.w, c.h, c.type);
    const cv::Mat before = img.clone();
    const cv::Mat out = rs::restore(img, c.needed);
    EXPECT_EQ(out.type(), c.type) << c.w;
    EXPECT_EQ(out.size(), cv::Size(c.needed, c.want_h)) << c.w;
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0) << "the input is left alone";
    if (c.type == CV_8UC4) {
      const cv::Mat want = core::image::resize(core::image::get_alpha(img), out.size(),
                                               core::image::Filter::lanczos);
      EXPECT_EQ(cv::norm(core::image::get_alpha(out), want, cv::NORM_INF), 0);
    }
  }
  EXPECT_TRUE(capture_->errors("core.restore").empty());
}

TEST_F(Restore, MixesFortyPercentOfTheNetworkIntoThePlainEnlargement) {
  // A nearest-neighbour network: the mix is 0.6 x Lanczos(crop) + 0.4 x Lanczos(nearest x4).
  const cv::Mat img = pattern(200, 130);
  const cv::Mat out = rs::restore(img, 380);
  const cv::Size target(380, 247);
  cv::Mat x4;
  cv::resize(img, x4, img.size() * 4, 0, 0, cv::INTER_NEAREST);
  const cv::Mat plain = core::image::resize(img, target, core::image::Filter::lanczos);
  const cv::Mat sharp = core::image::resize(x4, target, core::image::Filter::lanczos);
  cv::Mat want;
  cv::addWeighted(plain, 0.6, sharp, 0.4, 0, want);
  EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 1);
}

TEST_F(Restore, AnRgbaCropIsRestoredFromItsStoredColoursEvenWhereClear) {
  // The alpha never goes through the network and the colours are not laid on anything first:
  // the colour of an RGBA crop comes out as that of the same colours given as RGB.
  cv::Mat rgba = pattern(180, 90, CV_8UC4);
  rgba(cv::Rect(0, 0, 60, 90)).forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 0; });
  const cv::Mat out = rs::restore(rgba, 300);
  const cv::Mat rgb_out = rs::restore(core::image::to_rgb(rgba), 300);
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(cv::norm(core::image::to_rgb(out), rgb_out, cv::NORM_INF), 0);
}

TEST_F(Restore, TilesReproduceTheNetworkExactly) {
  // With a nearest-neighbour network the kept tile cores butt into the exact x4 of the crop,
  // whatever the crop's size: full tiles, a last column of one pixel, crops narrower than a tile.
  const std::shared_ptr<Ort::Session> session = rs::load();
  ASSERT_NE(session, nullptr);
  for (cv::Size s : {cv::Size(224, 120), cv::Size(225, 113), cv::Size(250, 320), cv::Size(40, 7),
                     cv::Size(1, 1)}) {
    const cv::Mat img = pattern(s.width, s.height);
    cv::Mat f;
    img.convertTo(f, CV_32FC3, 1.0 / 255);
    const cv::Mat got = rs::detail::tiled_x4(*session, f);
    cv::Mat want;
    cv::resize(img, want, img.size() * 4, 0, 0, cv::INTER_NEAREST);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << s.width << "x" << s.height;
  }
}

TEST_F(Restore, AMissingNetworkIsReportedOnceAndNotTriedAgain) {
  fs::remove(model_);
  const cv::Mat img = pattern(200, 100);
  EXPECT_EQ(rs::restore(img, 400).data, img.data);
  testsupport::write_upscale_model(model_);  // put back: still not tried again
  EXPECT_EQ(rs::restore(img, 400).data, img.data);
  EXPECT_EQ(rs::load(), nullptr);
  const auto errors = capture_->errors("core.restore");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "could not load real_esrgan_general_x4v3.onnx");
}

TEST_F(Restore, ANetworkThatFailsLeavesThePhotoAndStaysLoaded) {
  testsupport::write_upscale_model(model_, 2);  // output only twice the input
  rs::detail::use_model(model_);
  const cv::Mat img = pattern(200, 100, CV_8UC4);
  EXPECT_EQ(rs::restore(img, 400).data, img.data);
  const auto first = rs::load();
  EXPECT_EQ(rs::restore(img, 400).data, img.data);
  EXPECT_EQ(rs::load(), first);
  const auto errors = capture_->errors("core.restore");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "sharpening a 200x100 crop failed");
  EXPECT_EQ(errors[1], "sharpening a 200x100 crop failed");
}

TEST_F(Restore, ClampsTheNetworksValues) {
  // Every value goes through clamp, x 255, + 0.5, truncation: 0.5 -> 128, 1/255 -> 1.
  const std::shared_ptr<Ort::Session> session = rs::load();
  cv::Mat f(3, 3, CV_32FC3, cv::Scalar(-0.5, 1.7, 0.5));
  f.at<cv::Vec3f>(1, 1) = {1.f / 255, 254.4f / 255, 0.f};
  const cv::Mat got = rs::detail::tiled_x4(*session, f);
  EXPECT_EQ(got.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 255, 128));
  EXPECT_EQ(got.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 254, 0));
}
