#include "core/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/onnx_models.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using core::runner::Session;

namespace {

using testsupport::TempDir;

Ort::SessionOptions cpu_options() {
  Ort::SessionOptions o;
  o.SetIntraOpNumThreads(2);
  return o;
}

std::shared_ptr<Session> mean_session(const TempDir& dir, const std::string& family,
                                      float scale = 1.0f, float offset = 0.0f, bool extra = false) {
  auto file = family == "u2net_human_seg" ? "u2net_human_seg.onnx" : "mean.onnx";
  auto path = testsupport::write_mean_model(dir.path() / file, scale, offset, extra);
  return core::runner::new_session(family, cpu_options(), {"CPUExecutionProvider"}, path.string(),
                                   dir.path().string());
}

cv::Mat read_rgb(const std::string& name) {
  cv::Mat bgr = cv::imread(testsupport::asset(name).string(), cv::IMREAD_COLOR);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

}  // namespace

TEST(RunnerFamilies, TableHoldsTheFourFamilies) {
  const auto* u2 = core::runner::find_family("u2net_human_seg");
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u2->width, 320);
  EXPECT_FALSE(u2->sigmoid);
  const auto* bi = core::runner::find_family("birefnet");
  ASSERT_NE(bi, nullptr);
  EXPECT_EQ(bi->width, 1024);
  EXPECT_TRUE(bi->sigmoid);
  EXPECT_FLOAT_EQ(bi->std[2], 0.225f);
  EXPECT_FLOAT_EQ(core::runner::find_family("dis_custom")->mean[0], 0.5f);
  EXPECT_FLOAT_EQ(core::runner::find_family("ben_custom")->std[1], 1.0f);
  EXPECT_EQ(core::runner::find_family("u2net"), nullptr);
}

TEST(RunnerSession, UnknownFamilyIsRefused) {
  TempDir dir;
  EXPECT_THROW(core::runner::new_session("nonesuch", cpu_options(), {"CPUExecutionProvider"}, "",
                                         dir.path().string()),
               std::invalid_argument);
}

TEST(RunnerSession, U2netReadsItsOwnFileInTheGivenFolder) {
  TempDir dir;
  testsupport::write_mean_model(dir.path() / "u2net_human_seg.onnx");
  auto s = core::runner::new_session("u2net_human_seg", cpu_options(), {"CPUExecutionProvider"},
                                     "/nowhere/else.onnx", dir.path().string());
  EXPECT_EQ(s->model_path(), (dir.path() / "u2net_human_seg.onnx").string());
  EXPECT_EQ(s->name(), "u2net_human_seg");
}

TEST(RunnerSession, MissingModelFileIsAnOrtErrorNamingTheFileOnly) {
  TempDir dir;
  try {
    core::runner::new_session("dis_custom", cpu_options(), {"CPUExecutionProvider"},
                              (dir.path() / "absent.onnx").string(), dir.path().string());
    FAIL() << "no failure";
  } catch (const Ort::Exception& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("absent.onnx"), std::string::npos) << text;
    EXPECT_EQ(text.find(dir.path().string()), std::string::npos) << text;
  }
}

TEST(RunnerPrepare, DividesByTheLargestValueThenNormalisesPerChannel) {
  TempDir dir;
  auto s = mean_session(dir, "u2net_human_seg");
  // A flat photo: R 200, G 100, B 50; the largest value is 200.
  cv::Mat photo(40, 60, CV_8UC3, cv::Scalar(200, 100, 50));
  cv::Mat planes = s->prepare(photo);
  ASSERT_EQ(planes.dims, 3);
  EXPECT_EQ(planes.size[0], 3);
  EXPECT_EQ(planes.size[1], 320);
  EXPECT_EQ(planes.size[2], 320);
  const float* p = planes.ptr<float>();
  const size_t n = 320 * 320;
  EXPECT_NEAR(p[0], (1.0f - 0.485f) / 0.229f, 1e-4);
  EXPECT_NEAR(p[n + 77], (0.5f - 0.456f) / 0.224f, 1e-4);
  EXPECT_NEAR(p[2 * n + 1000], (0.25f - 0.406f) / 0.225f, 1e-4);
}

TEST(RunnerPrepare, BlackPhotoDoesNotDivideByZero) {
  TempDir dir;
  auto s = mean_session(dir, "dis_custom");
  cv::Mat photo(10, 10, CV_8UC3, cv::Scalar::all(0));
  cv::Mat planes = s->prepare(photo);
  EXPECT_FLOAT_EQ(planes.ptr<float>()[5], -0.5f);
}

TEST(RunnerMask, MinMaxScalesTheOutputAndResizesToThePhoto) {
  TempDir dir;
  auto s = mean_session(dir, "dis_custom");
  // Bright left half, dark right half: the mean model's output follows it.
  // At the model's own size the two resizes change nothing, so the values are exact.
  cv::Mat photo(1024, 1024, CV_8UC3, cv::Scalar::all(20));
  photo(cv::Rect(0, 0, 512, 1024)).setTo(cv::Scalar::all(240));
  auto masks = s->predict(photo);
  ASSERT_EQ(masks.size(), 1u);
  const cv::Mat& m = masks[0];
  EXPECT_EQ(m.type(), CV_8U);
  EXPECT_EQ(m.size(), photo.size());
  EXPECT_EQ(m.at<uint8_t>(150, 20), 255);
  EXPECT_EQ(m.at<uint8_t>(150, 1000), 0);
  // Another size comes back at its own size.
  cv::Mat small(300, 200, CV_8UC3, cv::Scalar::all(20));
  EXPECT_EQ(s->predict(small)[0].size(), cv::Size(200, 300));
}

TEST(RunnerMask, ConstantOutputGivesADefinedMask) {
  // (offset, expected mask value): a flat output cannot be stretched, so its own value counts.
  const std::vector<std::pair<float, int>> cases = {{0.7f, 178}, {3.0f, 255}, {-1.0f, 0}};
  for (auto [offset, want] : cases) {
    TempDir dir;
    auto s = mean_session(dir, "dis_custom", 0.0f, offset);
    cv::Mat photo(50, 70, CV_8UC3, cv::Scalar(10, 200, 30));
    cv::Mat m = s->predict(photo)[0];
    double lo = 0, hi = 0;
    cv::minMaxLoc(m, &lo, &hi);
    EXPECT_EQ(lo, want) << offset;
    EXPECT_EQ(hi, want) << offset;
  }
}

TEST(RunnerMask, SigmoidFamilyAppliesTheSigmoidBeforeScaling) {
  TempDir dir;
  auto s = mean_session(dir, "birefnet");
  // Three values of the model's map: the sigmoid changes their spacing, not their order.
  cv::Mat map = (cv::Mat_<float>(1, 3) << -2.0f, 0.0f, 2.0f);
  cv::Mat m = s->finish(map, cv::Size(3, 1));
  const float lo = 1.0f / (1.0f + std::exp(2.0f));
  const float hi = 1.0f / (1.0f + std::exp(-2.0f));
  EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(m.at<uint8_t>(0, 1), static_cast<int>((0.5f - lo) / (hi - lo) * 255.0f));
  EXPECT_EQ(m.at<uint8_t>(0, 2), 255);
  // Without the sigmoid the middle value is 127 as well, by symmetry: check a lopsided map.
  cv::Mat lopsided = (cv::Mat_<float>(1, 3) << -4.0f, 1.0f, 2.0f);
  cv::Mat with = s->finish(lopsided, cv::Size(3, 1));
  auto plain = mean_session(dir, "dis_custom");
  cv::Mat without = plain->finish(lopsided, cv::Size(3, 1));
  EXPECT_EQ(without.at<uint8_t>(0, 1), 212);         // 5/6 x 255 = 212.5, truncated
  EXPECT_FLOAT_EQ(lopsided.at<float>(0, 0), -4.0f);  // the caller's map is left alone
  EXPECT_NE(with.at<uint8_t>(0, 1), without.at<uint8_t>(0, 1));
}

TEST(RunnerMask, OnlyTheFirstOutputIsUsed) {
  TempDir dir;
  auto s = mean_session(dir, "dis_custom", 1.0f, 0.0f, true);
  cv::Mat photo(1024, 1024, CV_8UC3, cv::Scalar::all(40));
  photo(cv::Rect(0, 0, 512, 1024)).setTo(cv::Scalar::all(250));
  cv::Mat m = s->predict(photo)[0];
  EXPECT_EQ(m.at<uint8_t>(15, 2), 255);
  EXPECT_EQ(m.at<uint8_t>(15, 1000), 0);
}

TEST(RunnerCutOut, ColourIsPhotoTimesMaskRoundedHalfUp) {
  TempDir dir;
  // A constant mask of 178 (0.7 x 255 truncated).
  auto s = mean_session(dir, "dis_custom", 0.0f, 0.7f);
  cv::Mat photo(4, 4, CV_8UC3, cv::Scalar(200, 1, 255));
  cv::Mat out = core::runner::cut_out(photo, *s);
  ASSERT_EQ(out.type(), CV_8UC4);
  ASSERT_EQ(out.size(), photo.size());
  cv::Vec4b px = out.at<cv::Vec4b>(2, 3);
  EXPECT_EQ(px[0], 140);  // 200 * 178 / 255 = 139.6
  EXPECT_EQ(px[1], 1);    // 0.698
  EXPECT_EQ(px[2], 178);
  EXPECT_EQ(px[3], 178);
}

TEST(RunnerCutOut, ZeroMaskGivesTransparentBlackAndAlphaOfRgbaIsIgnored) {
  TempDir dir;
  auto s = mean_session(dir, "dis_custom", 0.0f, -5.0f);
  cv::Mat photo(5, 6, CV_8UC4, cv::Scalar(90, 80, 70, 0));
  cv::Mat out = core::runner::cut_out(photo, *s);
  EXPECT_EQ(out.at<cv::Vec4b>(1, 1), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(out.size(), photo.size());
}

TEST(RunnerCutOut, AnOutputWithAnEmptyBatchOrChannelAxisIsRefused) {
  // Rows and columns but no values behind them: reading h x w floats would run off the tensor.
  for (int axis : {0, 1}) {
    TempDir dir;
    const auto path = testsupport::write_empty_axis_model(dir.path() / "empty.onnx", axis);
    auto s = core::runner::new_session("dis_custom", cpu_options(), {"CPUExecutionProvider"},
                                       path.string(), dir.path().string());
    const cv::Mat photo(12, 16, CV_8UC3, cv::Scalar(90, 80, 70));
    EXPECT_THROW(core::runner::cut_out(photo, *s), std::runtime_error) << "axis " << axis;
  }
}

TEST(RunnerRealModel, CutsOutTheAstronaut) {
  Ort::SessionOptions o;
  auto s = core::runner::new_session("dis_custom", o, {"CPUExecutionProvider"},
                                     testsupport::asset("dis_medium.onnx").string(), "");
  cv::Mat photo = read_rgb("astronaut.png");
  cv::Mat out = core::runner::cut_out(photo, *s);
  ASSERT_EQ(out.size(), photo.size());
  auto alpha = [&](int x, int y) { return int(out.at<cv::Vec4b>(y, x)[3]); };
  // The face and the body are the subject.
  EXPECT_GT(alpha(220, 150), 200);
  EXPECT_GT(alpha(256, 400), 200);
  // The corners are background, except the bottom-right one, where she holds her helmet.
  EXPECT_LT(alpha(5, 5), 30);
  EXPECT_LT(alpha(506, 5), 30);
  EXPECT_LT(alpha(5, 506), 30);
  // The colour is the photo's own times the mask.
  cv::Vec4b px = out.at<cv::Vec4b>(150, 220);
  cv::Vec3b src = photo.at<cv::Vec3b>(150, 220);
  EXPECT_EQ(px[0], (2 * src[0] * px[3] + 255) / 510);
}
