#include "core/quality.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "core/codecs.h"
#include "core/documents.h"
#include "core/pipeline.h"
#include "support/testdata.h"

namespace q = core::quality;
using core::face::Box;

namespace {

// Mid-grey noise with the given contrast: plenty of fine detail to measure.
cv::Mat textured(int w, int h, double spread = 40, int mean = 128, unsigned seed = 7) {
  cv::Mat m(h, w, CV_8UC3);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, spread);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = cv::saturate_cast<std::uint8_t>(mean + n(rng));
      m.at<cv::Vec3b>(y, x) = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                               static_cast<std::uint8_t>(v)};
    }
  return m;
}

bool has(const std::vector<q::Finding>& list, const std::string& severity,
         const std::string& start) {
  for (const auto& f : list)
    if (f.severity == severity && f.message.rfind(start, 0) == 0) return true;
  return false;
}

}  // namespace

TEST(FacePatch, ProbeIsTwoHundredWideAndNarrowBoxesGiveNone) {
  const cv::Mat img = textured(600, 700);
  const cv::Mat probe = q::face_patch(img, Box{10, 10, 400, 500});
  EXPECT_EQ(probe.size(), cv::Size(200, 250));
  EXPECT_EQ(q::face_patch(img, Box{0, 0, 8, 20}).cols, 200);
  EXPECT_TRUE(q::face_patch(img, Box{0, 0, 7.9, 20}).empty());
  EXPECT_EQ(q::sharpness(img, Box{0, 0, 7.9, 20}), 0.0);
}

TEST(FacePatch, TransparencyCountsAsWhite) {
  cv::Mat rgba(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const cv::Mat probe = q::face_patch(rgba, Box{0, 0, 100, 100});
  EXPECT_EQ(probe.at<cv::Vec3b>(50, 50), cv::Vec3b(255, 255, 255));
}

TEST(Sharpness, ContrastCancelsOutAndFlatFacesScoreZero) {
  const cv::Mat a = textured(400, 400, 20, 100);
  cv::Mat darker;
  a.convertTo(darker, -1, 0.5);
  const Box box{0, 0, 400, 400};
  const double s1 = q::sharpness(a, box), s2 = q::sharpness(darker, box);
  EXPECT_GT(s1, 10);
  EXPECT_NEAR(s2 / s1, 1.0, 0.1);
  EXPECT_EQ(q::sharpness(cv::Mat(100, 100, CV_8UC3, cv::Scalar(90, 90, 90)), {0, 0, 100, 100}),
            0.0);
  cv::Mat blurred;
  cv::GaussianBlur(a, blurred, {0, 0}, 3);
  EXPECT_LT(q::sharpness(blurred, box), s1 / 4);
}

TEST(Retention, SameImageIsOneAndSofteningLowersIt) {
  const cv::Mat a = textured(400, 400);
  const Box box{50, 50, 300, 300};
  EXPECT_DOUBLE_EQ(q::retention(a, a, box), 1.0);
  cv::Mat soft;
  cv::GaussianBlur(a, soft, {0, 0}, 2);
  EXPECT_LT(q::retention(a, soft, box), q::MIN_RETENTION);
  const cv::Mat flat(400, 400, CV_8UC3, cv::Scalar(90, 90, 90));
  EXPECT_EQ(q::retention(flat, a, box), 1.0) << "nothing to lose gives 1";
}

TEST(FaceOrCentre, CentreGuessWithoutAFace) {
  const cv::Mat flat(1000, 800, CV_8UC3, cv::Scalar(90, 90, 90));
  EXPECT_EQ(q::face_or_centre(flat), (Box{200, 200, 400, 500}));
}

TEST(ExposureIssues, ThresholdsAndBackgroundLeftOut) {
  const Box box{0, 0, 100, 100};
  struct Case {
    int grey;
    const char* want;  // start of the brightness finding, or "" for none
  };
  for (auto c : std::vector<Case>{{59, "Face is underexposed (brightness 59)"},
                                  {60, ""},
                                  {205, ""},
                                  {206, "Face is overexposed (brightness 206)"}}) {
    const cv::Mat m(100, 100, CV_8UC3, cv::Scalar(c.grey, c.grey, c.grey));
    const auto list = q::exposure_issues(m, box);
    EXPECT_EQ(list.size(), *c.want ? 1u : 0u) << c.grey;
    if (*c.want) EXPECT_EQ(list[0].message, c.want);
  }
  // 12.5 % clipped prints as 12 (halves to even) and passes the 12 % limit.
  cv::Mat m(200, 200, CV_8UC3, cv::Scalar(128, 128, 128));
  m(cv::Rect(0, 0, 200, 25)).setTo(cv::Scalar(255, 255, 255));
  const auto clipped = q::exposure_issues(m, {0, 0, 200, 200}, " after retouching");
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].message,
            "12% of the face is pure white or black — detail is lost after retouching");

  // A white wall filling 40 % of the box is left out when the person fills more than 30 %.
  cv::Mat wall(200, 200, CV_8UC3, cv::Scalar(128, 128, 128));
  wall(cv::Rect(0, 0, 200, 80)).setTo(cv::Scalar(255, 255, 255));
  EXPECT_FALSE(q::exposure_issues(wall, {0, 0, 200, 200}).empty());
  EXPECT_TRUE(q::exposure_issues(wall, {0, 0, 200, 200}, "", cv::Vec3b(255, 255, 255)).empty());
}

TEST(Check, ResolutionFindings) {
  const cv::Mat img = textured(400, 500);
  q::CheckInput in;
  in.face = Box{100, 100, 200, 250};
  struct Case {
    int native, needed;
    const char* severity;
    const char* start;
  };
  for (auto c : std::vector<Case>{{400, 413, "bad", "Low resolution: 400px where 413px is needed"},
                                  {413, 413, "warn", "Resolution is only just enough"},
                                  {517, 413, "", ""}}) {
    in.native_width = c.native;
    in.needed_width = c.needed;
    const auto list = q::check(img, in);
    if (*c.severity)
      EXPECT_TRUE(has(list, c.severity, c.start)) << c.native;
    else
      EXPECT_FALSE(has(list, "warn", "Resolution") || has(list, "bad", "Low resolution"));
  }
}

TEST(Check, FlatFaceIsBlurredAndEyesAreMissing) {
  const cv::Mat flat(500, 400, CV_8UC3, cv::Scalar(120, 120, 120));
  q::CheckInput in;
  in.native_width = in.needed_width = 1000;
  const auto list = q::check(flat, in);
  EXPECT_TRUE(has(list, "bad", "No face detected — the crop is a guess"));
  EXPECT_TRUE(has(list, "bad", "Face looks blurred (sharpness 0, want 2+)"));
  EXPECT_TRUE(has(list, "warn", "Eyes not found — check they are open and unobscured"));
}

TEST(Check, DocumentFindingsComeFirst) {
  const auto* doc = core::documents::get(std::string("icao_35x45"));
  ASSERT_NE(doc, nullptr);
  core::documents::Fit fit;  // not measured
  q::CheckInput in;
  in.native_width = in.needed_width = 1000;
  in.face = Box{100, 100, 200, 250};
  in.document = doc;
  in.fit = &fit;
  const auto list = q::check(textured(400, 500), in);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].severity, "warn");
  EXPECT_EQ(list[0].message.rfind("Head not measured", 0), 0u);
}

TEST(Check, RenderedPhotoJudgesExposureAfterRetouchingAndRetention) {
  const cv::Mat src = textured(400, 500);
  cv::Mat soft;
  cv::GaussianBlur(src, soft, {0, 0}, 2.5);
  soft.convertTo(soft, -1, 0.3);  // dark as well
  q::CheckInput in;
  in.native_width = in.needed_width = 1000;
  in.face = Box{100, 100, 200, 250};
  in.rendered = soft;
  const auto list = q::check(src, in);
  EXPECT_TRUE(has(list, "warn", "Face is underexposed"));
  for (const auto& f : list)
    if (f.message.rfind("Face is underexposed", 0) == 0)
      EXPECT_NE(f.message.find(" after retouching"), std::string::npos);
  EXPECT_TRUE(has(list, "warn", "Retouching softened the face — "));
}

TEST(SourceReadings, RememberTheLastTwoImageAndBoxPairs) {
  q::detail::clear_source_readings();
  using core::pipeline::Image;
  const auto a = Image::make(textured(100, 100, 30, 128, 1)),
             b = Image::make(textured(100, 100, 30, 128, 2)),
             c = Image::make(textured(100, 100, 30, 128, 3));
  const Box box{0, 0, 100, 100};
  const int start = q::detail::source_measurements();
  q::detail::source_readings(a, box);
  q::detail::source_readings(a, box);
  EXPECT_EQ(q::detail::source_measurements(), start + 1);
  q::detail::source_readings(a, Box{0, 0, 50, 50});
  EXPECT_EQ(q::detail::source_measurements(), start + 2);
  q::detail::source_readings(b, box);
  q::detail::source_readings(c, box);
  q::detail::source_readings(a, box);  // pushed out by b and c: measured again
  EXPECT_EQ(q::detail::source_measurements(), start + 5);
  // Identity, not pixels: another image over the very same buffer is measured for itself.
  q::detail::source_readings(Image::make(a->mat()), box);
  EXPECT_EQ(q::detail::source_measurements(), start + 6);
}

TEST(SourceReadings, NewPixelsInAReusedBufferAreMeasuredAgain) {
  // A caller that decodes each photo into the same buffer hands over the same pixel address with
  // new pixels: the second photo must not inherit the first one's sharpness.
  q::detail::clear_source_readings();
  q::CheckInput in;
  in.native_width = in.needed_width = 1000;
  in.face = Box{50, 50, 300, 400};
  cv::Mat buffer = textured(400, 500);
  const uchar* address = buffer.data;
  EXPECT_FALSE(has(q::check(buffer, in), "bad", "Face looks blurred"));
  buffer.setTo(cv::Scalar(120, 120, 120));  // the next photo: flat grey, same buffer
  ASSERT_EQ(buffer.data, address);
  EXPECT_TRUE(has(q::check(buffer, in), "bad", "Face looks blurred (sharpness 0, want 2+)"));
}

TEST(SourceReadings, TheSameImageIsMeasuredOnceAcrossChecks) {
  q::detail::clear_source_readings();
  const auto img = core::pipeline::Image::make(textured(400, 500));
  q::CheckInput in;
  in.native_width = in.needed_width = 1000;
  in.face = Box{50, 50, 300, 400};
  const int start = q::detail::source_measurements();
  const auto first = q::check(img, in);
  in.rendered = textured(400, 500, 30);  // a slider moved: the finished photo changed
  q::check(img, in);
  q::check_or_report(img, in);
  EXPECT_EQ(q::detail::source_measurements(), start + 1);
}

TEST(FacePatch, DegenerateBoxesAndOnePixelPhotosGiveNoProbe) {
  const cv::Mat img = textured(300, 300);
  for (const Box& box : {Box{10, 10, 0, 100}, Box{10, 10, -5, 100}, Box{200, 10, -150, 100},
                         Box{10, 10, 100, 0}, Box{10, 10, 100, -20}}) {
    EXPECT_TRUE(q::face_patch(img, box).empty()) << box.w << "x" << box.h;
    EXPECT_EQ(q::sharpness(img, box), 0.0);
    EXPECT_EQ(q::retention(img, img, box), 1.0);
    EXPECT_TRUE(q::exposure_issues(img, box).empty());
  }
  // A photo one pixel wide: the centre guess is half a pixel wide.
  const cv::Mat thin = textured(1, 400);
  EXPECT_EQ(q::sharpness(thin, q::face_or_centre(thin)), 0.0);
  EXPECT_EQ(q::retention(thin, thin), 1.0);
  EXPECT_EQ(q::retention(thin, textured(1, 300)), 1.0);
  EXPECT_TRUE(q::exposure_issues(thin, q::face_or_centre(thin)).empty());
  q::CheckInput in;
  in.native_width = in.needed_width = 1000;
  for (const cv::Mat& rendered : {cv::Mat(), textured(1, 300)}) {
    in.rendered = rendered;
    const auto list = q::check(thin, in);
    EXPECT_TRUE(has(list, "bad", "No face detected — the crop is a guess"));
    EXPECT_TRUE(has(list, "bad", "Face looks blurred (sharpness 0, want 2+)"));
    EXPECT_FALSE(has(list, "warn", "Face is"));
    EXPECT_FALSE(has(list, "warn", "Retouching softened"));
  }
}

TEST(Check, RealPortraitHasAFaceAndEyes) {
  const cv::Mat img = core::codecs::read_image(testsupport::asset("astronaut.png"));
  q::CheckInput in;
  in.native_width = in.needed_width = 400;
  const auto list = q::check(img, in);
  EXPECT_FALSE(has(list, "bad", "No face detected"));
  EXPECT_FALSE(has(list, "warn", "Eyes not found"));
}

TEST(CheckOrReport, AFailedCheckIsNeverAnEmptyList) {
  q::CheckInput in;
  in.native_width = in.needed_width = 100;
  in.rendered = cv::Mat(10, 10, CV_32FC2);  // a layout nothing can measure
  const auto list = q::check_or_report(cv::Mat(50, 50, CV_8UC3, cv::Scalar(1, 2, 3)), in);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].severity, "bad");
  EXPECT_EQ(list[0].message, q::NOT_CHECKED);
}
