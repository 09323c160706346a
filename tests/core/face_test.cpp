#include "core/face.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "core/codecs.h"
#include "core/image.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace {

namespace face = core::face;
namespace detail = core::face::detail;
using face::Box;
using face::CropBox;
using face::Head;

constexpr double kTol = 1e-6;

cv::Mat load_rgb(const std::string& name) {
  const cv::Mat img = core::codecs::read_image(testsupport::asset(name));
  EXPECT_EQ(img.type(), CV_8UC3) << name;
  return img;
}

const cv::Mat& astronaut() {
  static const cv::Mat img = load_rgb("astronaut.png");
  return img;
}

// One YuNet row in working-image pixels: box, two eyes, nose, two mouth corners, score.
using Row = std::array<float, 15>;

Row row(Box box, cv::Point2d e1, cv::Point2d e2, cv::Point2d nose = {0, 0}, cv::Point2d m1 = {0, 0},
        cv::Point2d m2 = {0, 0}) {
  auto f = [](double v) { return static_cast<float>(v); };
  return {f(box.x),  f(box.y),  f(box.w), f(box.h), f(e1.x), f(e1.y), f(e2.x), f(e2.y),
          f(nose.x), f(nose.y), f(m1.x),  f(m1.y),  f(m2.x), f(m2.y), 0.9f};
}

cv::Mat rows_mat(const std::vector<Row>& rows) {
  cv::Mat m(static_cast<int>(rows.size()), 15, CV_32F);
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < 15; ++c) m.at<float>(r, c) = rows[r][c];
  }
  return m;
}

// A face model fed by the test: answers rows chosen from the size of the image it is shown, and
// remembers the sizes it was set to.
class FakeModel : public detail::FaceModel {
 public:
  std::function<std::vector<Row>(cv::Size)> answer = [](cv::Size) { return std::vector<Row>{}; };
  std::vector<cv::Size> sizes;

  void set_input_size(cv::Size size) override { sizes.push_back(size); }
  cv::Mat detect(const cv::Mat& bgr) override {
    EXPECT_EQ(bgr.type(), CV_8UC3);
    EXPECT_EQ(bgr.size(), sizes.back());
    const auto rows = answer(bgr.size());
    return rows.empty() ? cv::Mat() : rows_mat(rows);
  }
};

class FaceTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_detectors(); }
  void TearDown() override { detail::reset_detectors(); }

  std::shared_ptr<FakeModel> fake(std::vector<Row> rows) {
    auto m = std::make_shared<FakeModel>();
    m->answer = [rows](cv::Size) { return rows; };
    detail::install_face_model(m);
    return m;
  }
  void no_model() { detail::install_face_model(nullptr); }
  // Points the landmark loader at a file that does not exist: the box estimates stand.
  void hide_landmarks() {
    detail::reset_detectors({}, {}, std::string("/nonexistent/") + face::LANDMARK_FILE);
  }
};

cv::Mat plain(int w, int h, cv::Scalar colour = cv::Scalar(128, 128, 128)) {
  return cv::Mat(h, w, CV_8UC3, colour);
}

void expect_box(const Box& got, const Box& want, double tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.w, want.w, tol);
  EXPECT_NEAR(got.h, want.h, tol);
}

Box cascade_geometry(const Box& b) {
  const double w = b.w * 1.3, h = b.h * 0.96;
  return {b.x + b.w / 2 - w / 2, b.y - 0.007 * b.h, w, h};
}

// --- working image and skin -----------------------------------------------------------------

TEST(WorkingImage, ReducesWideOnlyPhotosWithHalvesToEven) {
  EXPECT_EQ(detail::detect_scale(800), 1.0);
  EXPECT_EQ(detail::detect_scale(512), 1.0);
  EXPECT_EQ(detail::detect_scale(1600), 0.5);
  const cv::Mat small = plain(800, 600);
  const auto [same, s1] = detail::working_image(small);
  EXPECT_EQ(same.data, small.data);  // used as it is, no copy
  EXPECT_EQ(s1, 1.0);
  EXPECT_EQ(detail::working_image(plain(1600, 1201)).first.size(), cv::Size(800, 600));
  EXPECT_EQ(detail::working_image(plain(1600, 1065)).first.size(), cv::Size(800, 532));
  cv::Mat rgba(10, 10, CV_8UC4, cv::Scalar(1, 2, 3, 0));
  EXPECT_EQ(detail::working_image(rgba).first.type(), CV_8UC3);
}

TEST(SkinTest, JudgesTheMiddleOfTheBox) {
  const Box box{0, 0, 100, 100};
  EXPECT_TRUE(detail::looks_like_skin(plain(100, 100, {224, 172, 140}), box));
  EXPECT_FALSE(detail::looks_like_skin(plain(100, 100, {128, 128, 128}), box));
  EXPECT_FALSE(detail::looks_like_skin(plain(100, 100, {180, 60, 220}), box));  // red but bluish
  EXPECT_FALSE(detail::looks_like_skin(plain(100, 100, {60, 140, 200}), box));
  // A patch of fewer than 9 pixels is never skin: a 10 x 10 box gives 3 x 5 = 15, 6 x 6 gives 2
  // x 3.
  EXPECT_TRUE(detail::looks_like_skin(plain(100, 100, {224, 172, 140}), Box{0, 0, 10, 10}));
  EXPECT_FALSE(detail::looks_like_skin(plain(100, 100, {224, 172, 140}), Box{0, 0, 6, 6}));
}

TEST(SkinTest, BoxBeginningOutsideTheImageIsCutAtTheEdge) {
  // Skin in the top-left quarter only; the box starts left of and above the image. Its patch must
  // be read from the top-left corner, never from the far side of the image.
  cv::Mat img = plain(200, 200);
  img(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(224, 172, 140));
  EXPECT_TRUE(detail::looks_like_skin(img, Box{-100, -100, 200, 200}));
  cv::Mat flipped = plain(200, 200, {224, 172, 140});
  flipped(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(128, 128, 128));
  EXPECT_FALSE(detail::looks_like_skin(flipped, Box{-100, -100, 200, 200}));
}

// --- detection ------------------------------------------------------------------------------

TEST_F(FaceTest, RealPortraitsAreFound) {
  no_model();
  const auto a = face::detect(astronaut());
  ASSERT_TRUE(a);
  expect_box(*a, {177, 67, 93, 93}, 4.0);
  const auto g = face::detect(load_rgb("grace_hopper.jpg"));
  ASSERT_TRUE(g);
  expect_box(*g, {149, 100, 231, 231}, 12.0);
  EXPECT_FALSE(face::detect(load_rgb("camera.png")));
}

TEST_F(FaceTest, CascadeBoxCarriesTheCascadesIntegersAtFullScale) {
  no_model();
  const auto a = face::detect(astronaut());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, std::trunc(a->x));
  EXPECT_EQ(a->w, std::trunc(a->w));
  // A 1600 px photo is searched at 800 px: the box comes back doubled, so its numbers are even.
  cv::Mat big;
  cv::resize(astronaut(), big, {1600, 1600}, 0, 0, cv::INTER_LINEAR);
  const auto b = face::detect(big);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->x, 2 * std::trunc(b->x / 2));
  expect_box(*b, {a->x * 3.125, a->y * 3.125, a->w * 3.125, a->h * 3.125}, 12.0);
}

TEST_F(FaceTest, WithoutCandidatesTheModelsBoxIsUsedInCascadeGeometry) {
  const Box own{100, 120, 80, 100};
  auto model = fake({row(own, {120, 150}, {160, 150})});
  const auto got = face::detect(plain(640, 480));
  ASSERT_TRUE(got);
  expect_box(*got, cascade_geometry(own));
  ASSERT_FALSE(model->sizes.empty());
  EXPECT_EQ(model->sizes.back(), cv::Size(640, 480));

  no_model();
  EXPECT_FALSE(face::detect(plain(640, 480)));
}

TEST_F(FaceTest, ModelBoxIsMappedBackFromTheWorkingImage) {
  auto model = fake({row({50, 60, 40, 50}, {60, 80}, {80, 80})});
  const auto got = face::detect(plain(1600, 1200));
  ASSERT_TRUE(got);
  EXPECT_EQ(model->sizes.back(), cv::Size(800, 600));
  expect_box(*got, cascade_geometry({100, 120, 80, 100}));
}

TEST_F(FaceTest, ModelRefereesTheCascade) {
  // The model sees the same face: the cascade's box stands.
  fake({row({190, 70, 70, 80}, {205, 100}, {245, 100})});
  const auto same = face::detect(astronaut());
  ASSERT_TRUE(same);
  expect_box(*same, {177, 67, 93, 93}, 4.0);

  // The model sees a far smaller face elsewhere: the cascade box is over 2.5 times its area.
  const Box small{400, 400, 20, 20};
  fake({row(small, {405, 405}, {415, 405})});
  const auto overruled = face::detect(astronaut());
  ASSERT_TRUE(overruled);
  expect_box(*overruled, cascade_geometry(small));

  // A larger face elsewhere does not overrule a skin-coloured cascade box.
  fake({row({400, 400, 60, 60}, {410, 410}, {440, 410})});
  const auto kept = face::detect(astronaut());
  ASSERT_TRUE(kept);
  expect_box(*kept, {177, 67, 93, 93}, 4.0);
}

TEST_F(FaceTest, GreyPhotoTakesTheModelsBox) {
  const Box own{200, 150, 100, 120};
  fake({row(own, {230, 190}, {270, 190})});
  cv::Mat grey;
  cv::cvtColor(load_rgb("camera.png"), grey, cv::COLOR_RGB2GRAY);
  const auto got = face::detect(grey);
  ASSERT_TRUE(got);
  expect_box(*got, cascade_geometry(own));
}

TEST_F(FaceTest, ModelBoxLeftOfThePhotoIsReturnedUnclamped) {
  const Box own{-20, 100, 80, 100};
  fake({row(own, {0, 140}, {30, 140})});
  const auto got = face::detect(plain(400, 400));
  ASSERT_TRUE(got);
  EXPECT_LT(got->x, 0);
}

TEST_F(FaceTest, SeveralThreadsShareTheDetectorsFromTheFirstUse) {
  no_model();
  const auto want = face::detect(astronaut());
  const auto want_eyes = face::eye_boxes(astronaut(), want);
  detail::reset_detectors();  // the threads below race to load the cascades
  no_model();
  std::vector<std::optional<Box>> got(6);
  std::vector<std::optional<face::BoxPair>> eyes(6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      got[t] = face::detect(astronaut());
      eyes[t] = face::eye_boxes(astronaut(), got[t]);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(got[t], want);
    EXPECT_EQ(eyes[t], want_eyes);
  }
}

// --- cascade files --------------------------------------------------------------------------

TEST_F(FaceTest, UnreadableCascadeFileIsExplainedOnEveryUse) {
  const testsupport::TempDir tmp("quorvel_face_bad_cascades");
  const auto dir = tmp.path();
  std::ofstream(dir / "haarcascade_frontalface_default.xml") << "<not a cascade";
  detail::reset_detectors(dir);
  no_model();
  testsupport::ScopedLogCapture log("core.face");
  for (int i = 0; i < 2; ++i) {
    try {
      face::detect(astronaut());
      ADD_FAILURE() << "detect should fail without its cascade";
    } catch (const face::FaceDataMissing& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("haarcascade_frontalface_default.xml"), std::string::npos) << what;
      EXPECT_NE(what.find("could not be read"), std::string::npos) << what;
    }
  }
  EXPECT_THROW(face::eye_boxes(astronaut(), Box{177, 67, 93, 93}), face::FaceDataMissing);
  EXPECT_EQ(log->count("core.face", "could not be read"), 1);
  for (const auto& r : log->records()) {
    EXPECT_EQ(r.message.find(dir.string()), std::string::npos) << r.message;
  }
  detail::reset_detectors();
  EXPECT_TRUE(face::detect(astronaut()));
}

// --- model landmarks ------------------------------------------------------------------------

TEST_F(FaceTest, ModelPointsAreOrderedImageLeftFirst) {
  fake({row({10, 20, 30, 40}, {90, 50}, {60, 52}, {75, 70}, {85, 90}, {65, 91})});
  const auto p = detail::yunet_points(plain(400, 300));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->box, (Box{10, 20, 30, 40}));
  EXPECT_EQ(p->eyes.first, cv::Point2d(60, 52));
  EXPECT_EQ(p->eyes.second, cv::Point2d(90, 50));
  EXPECT_EQ(p->nose, cv::Point2d(75, 70));
  EXPECT_EQ(p->mouth.first, cv::Point2d(65, 91));
  EXPECT_EQ(p->mouth.second, cv::Point2d(85, 90));
  // Equal x: the higher point first.
  fake({row({10, 20, 30, 40}, {60, 55}, {60, 50})});
  EXPECT_EQ(detail::yunet_points(plain(400, 300))->eyes.first, cv::Point2d(60, 50));
}

TEST_F(FaceTest, ModelPointsScaleBackByOneFactor) {
  auto model = fake({row({10.5, 20, 30, 40}, {15, 25}, {35, 26.5}, {25, 30}, {18, 45}, {32, 45})});
  const auto p = detail::yunet_points(plain(1600, 1065));
  ASSERT_TRUE(p);
  EXPECT_EQ(model->sizes.back(), cv::Size(800, 532));
  EXPECT_EQ(p->box, (Box{21, 40, 60, 80}));
  EXPECT_EQ(p->eyes.second, cv::Point2d(70, 53));
  EXPECT_EQ(p->mouth.first, cv::Point2d(36, 90));
}

TEST_F(FaceTest, LargestModelFaceWinsAndTiesGoToTheFirst) {
  fake({row({0, 0, 10, 10}, {1, 1}, {2, 2}), row({50, 50, 20, 30}, {55, 60}, {65, 60}),
        row({100, 100, 30, 20}, {105, 110}, {115, 110})});
  EXPECT_EQ(detail::yunet_points(plain(400, 300))->box, (Box{50, 50, 20, 30}));
}

TEST_F(FaceTest, FeaturesWithoutModelAreAbsentButEyesStillFound) {
  no_model();
  EXPECT_FALSE(face::features(astronaut()));
  EXPECT_FALSE(face::midline(astronaut()));
  EXPECT_FALSE(face::midline_angle(astronaut()));
  const auto eyes = face::eye_centres(astronaut());
  ASSERT_TRUE(eyes);
  EXPECT_LT(eyes->first.x, eyes->second.x);
}

TEST_F(FaceTest, MissingModelFileIsLoggedOnceAndLeavesTheCascadeAlone) {
  detail::reset_detectors({}, "/nonexistent/models/face_detection_yunet_2023mar.onnx");
  testsupport::ScopedLogCapture log("core.face");
  EXPECT_FALSE(detail::yunet_points(astronaut()));
  EXPECT_FALSE(face::features(astronaut()));
  EXPECT_FALSE(face::midline(astronaut()));
  ASSERT_TRUE(face::detect(astronaut()));  // the cascade alone
  EXPECT_TRUE(face::eye_centres(astronaut()));
  EXPECT_EQ(log->count("core.face", "the YuNet face detector could not be loaded"), 1);
  for (const auto& r : log->records()) {
    EXPECT_EQ(r.message.find("/nonexistent"), std::string::npos) << r.message;
    EXPECT_EQ(r.level, core::log::Level::ERROR);
  }
}

TEST_F(FaceTest, FeaturesAndMidline) {
  fake({row({90, 150, 100, 180}, {160, 204}, {100, 200}, {130, 250}, {150, 302}, {110, 300})});
  const auto f = face::features(plain(400, 400));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first.first, cv::Point2d(100, 200));
  EXPECT_EQ(f->second.first, cv::Point2d(110, 300));
  const auto m = face::midline(plain(400, 400));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first, cv::Point2d(130, 202));
  EXPECT_EQ(m->second, cv::Point2d(130, 301));
}

TEST_F(FaceTest, MidlineAngle) {
  fake({row({150, 150, 100, 200}, {195, 205}, {205, 205}, {0, 0}, {185, 305}, {195, 305})});
  EXPECT_NEAR(*face::midline_angle(plain(400, 400)), 5.710593, kTol);
  fake({row({150, 150, 100, 200}, {195, 205}, {205, 205}, {0, 0}, {185, 205}, {195, 205})});
  EXPECT_FALSE(face::midline_angle(plain(400, 400)));  // mouth level with the eyes
  fake({row({150, 150, 100, 200}, {195, 205}, {205, 205}, {0, 0}, {120, 305}, {140, 305})});
  EXPECT_FALSE(face::midline_angle(plain(400, 400)));  // beyond 20 degrees
}

// --- eye pair -------------------------------------------------------------------------------

TEST(EyePair, DropsABoxThatHoldsANarrowerOne) {
  const auto pair = detail::eye_pair({{40, 60, 50, 50}, {150, 62, 48, 48}, {20, 30, 90, 90}});
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, (Box{40, 60, 50, 50}));
  EXPECT_EQ(pair->second, (Box{150, 62, 48, 48}));
}

TEST(EyePair, Holds) {
  EXPECT_TRUE(detail::holds({0, 0, 20, 20}, {10, 10, 10, 10}));   // centre (15, 15)
  EXPECT_TRUE(detail::holds({0, 0, 20, 20}, {15, 15, 10, 10}));   // centre on the edge (20, 20)
  EXPECT_FALSE(detail::holds({0, 0, 20, 20}, {16, 15, 10, 10}));  // centre just outside
  EXPECT_FALSE(detail::holds({0, 0, 20, 20}, {5, 5, 20, 8}));     // same width
  EXPECT_FALSE(detail::holds({0, 0, 20, 20}, {0, 0, 20, 20}));    // itself
  EXPECT_TRUE(detail::holds({0, 0, 20, 20}, {5, 0, 10, 40}));     // heights are not compared
}

TEST(EyePair, Cases) {
  // Three nested boxes: only the innermost survives, so there is no pair.
  EXPECT_FALSE(detail::eye_pair({{0, 0, 90, 90}, {20, 20, 50, 50}, {35, 35, 20, 20}}));
  EXPECT_FALSE(detail::eye_pair({{0, 0, 10, 10}}));
  EXPECT_FALSE(detail::eye_pair({}));
  // One eye and a larger box around it: one survivor.
  EXPECT_FALSE(detail::eye_pair({{10, 10, 20, 20}, {0, 0, 50, 50}}));
  // Equal widths holding each other's centres: neither is dropped.
  const auto equal = detail::eye_pair({{0, 0, 20, 20}, {5, 5, 20, 20}});
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->first.x, 0);
  // Four survivors: the two largest, whatever their position, left first.
  const auto four =
      detail::eye_pair({{300, 0, 30, 30}, {0, 0, 10, 10}, {100, 0, 40, 40}, {200, 0, 12, 12}});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->first, (Box{100, 0, 40, 40}));
  EXPECT_EQ(four->second, (Box{300, 0, 30, 30}));
  // Equal areas: the later detections win.
  const auto ties =
      detail::eye_pair({{0, 0, 20, 20}, {100, 0, 20, 20}, {200, 0, 20, 20}, {300, 0, 20, 20}});
  ASSERT_TRUE(ties);
  EXPECT_EQ(ties->first.x, 200);
  EXPECT_EQ(ties->second.x, 300);
  // Left first also when the left box is the smaller one; fractions are truncated.
  const auto order = detail::eye_pair({{200.9, 5.7, 30, 30}, {10, 5, 20.5, 20}});
  ASSERT_TRUE(order);
  EXPECT_EQ(order->first, (Box{10, 5, 20, 20}));
  EXPECT_EQ(order->second, (Box{200, 5, 30, 30}));
}

// --- eye boxes ------------------------------------------------------------------------------

TEST_F(FaceTest, EyeBoxesOfTheRealPortrait) {
  no_model();
  const auto face_box = face::detect(astronaut());
  ASSERT_TRUE(face_box);
  const auto eyes = face::eye_boxes(astronaut(), face_box);
  ASSERT_TRUE(eyes);
  const auto& [l, r] = *eyes;
  EXPECT_LT(l.x, r.x);
  for (const Box& e : {l, r}) {
    EXPECT_GE(e.x, face_box->x);
    EXPECT_LE(e.x + e.w, face_box->x + face_box->w);
    EXPECT_GE(e.y, face_box->y);
    EXPECT_LE(e.y + e.h / 2, face_box->y + 0.6 * face_box->h);
  }
  // Without a face box the face is found first, with the same answer.
  EXPECT_EQ(face::eye_boxes(astronaut()), eyes);
}

TEST_F(FaceTest, FaceBoxWithNegativeOriginIsSearchedFromTheEdge) {
  no_model();
  // A crop of the portrait with both eyes near its top-left corner. A face box starting above and
  // left of the crop searches the same region (columns 0..86, rows 0..51, eyes of 8 px and up) as
  // a box starting at the corner, and its answer is in the crop's own pixels.
  const cv::Mat crop = astronaut()(cv::Rect(175, 70, 200, 200));
  const auto from_outside = face::eye_boxes(crop, Box{-20, -20, 107, 120});
  const auto from_corner = face::eye_boxes(crop, Box{0, 0, 87, 87});
  ASSERT_TRUE(from_corner);
  ASSERT_TRUE(from_outside);
  EXPECT_EQ(*from_outside, *from_corner);
  EXPECT_GE(from_outside->first.x, 0);
  EXPECT_GE(from_outside->first.y, 0);
}

TEST_F(FaceTest, EmptySearchRegionSkipsTheModelFallback) {
  fake({row({50, 50, 100, 100}, {80, 90}, {120, 90})});
  EXPECT_FALSE(face::eye_boxes(plain(300, 300), Box{50, 50, 0, 100}));
  EXPECT_FALSE(face::eye_boxes(plain(300, 300), Box{50, 50, 100, 1}));
  EXPECT_FALSE(face::eye_boxes(plain(300, 300), Box{400, 400, 100, 100}));
  EXPECT_TRUE(face::eye_boxes(plain(300, 300), Box{40, 40, 120, 120}));
}

TEST_F(FaceTest, ModelEyeBoxesAreSquaresAroundItsEyePoints) {
  // Model box (150, 120, 100, 120) in cascade geometry is centred at (200, 176.8).
  fake({row({150, 120, 100, 120}, {150, 160}, {250, 161})});
  const auto eyes = face::eye_boxes(plain(400, 400), Box{100, 100, 200, 200});
  ASSERT_TRUE(eyes);
  expect_box(eyes->first, {128, 138, 44, 44});
  expect_box(eyes->second, {228, 139, 44, 44});
  const auto centres = face::eye_centres(plain(400, 400), Box{100, 100, 200, 200});
  ASSERT_TRUE(centres);
  EXPECT_NEAR(centres->first.x, 150, kTol);
  EXPECT_NEAR(centres->second.y, 161, kTol);
  EXPECT_NEAR(*face::centre_line_x(plain(400, 400), Box{100, 100, 200, 200}), 200, kTol);
  // Centre exactly on the face box's edge counts as the same face; beyond it, somebody else.
  const Box edge{100, 100, 100, 176.8};
  const auto on_edge = detail::yunet_eyes(plain(400, 400), edge);
  ASSERT_TRUE(on_edge);
  EXPECT_NEAR(on_edge->first.w, 22, kTol);
  EXPECT_FALSE(detail::yunet_eyes(plain(400, 400), Box{100, 100, 99.9, 300}));
  // No lower limit on the side.
  EXPECT_NEAR(detail::yunet_eyes(plain(400, 400), Box{198, 170, 4, 10})->first.w, 0.88, kTol);
}

TEST_F(FaceTest, NoFaceNoEyes) {
  no_model();
  EXPECT_FALSE(face::eye_boxes(load_rgb("camera.png")));
  EXPECT_FALSE(face::eye_centres(plain(300, 300)));
  EXPECT_FALSE(face::centre_line_x(plain(300, 300)));
}

// --- head measurement -----------------------------------------------------------------------

TEST_F(FaceTest, MeasureWithoutAFaceGuesses) {
  hide_landmarks();
  no_model();
  const Head h = face::measure(plain(400, 300), {}, std::nullopt);
  EXPECT_EQ(h, (Head{30, 150, {}, 200, 0.0, "guess"}));
  EXPECT_EQ(face::measure(plain(400, 300)), h);  // AUTO: nothing to find in a plain photo
}

TEST_F(FaceTest, MeasureFromTheBox) {
  hide_landmarks();
  no_model();
  const Head no_eyes = face::measure(plain(400, 400), {}, Box{100, 20, 100, 120});
  EXPECT_EQ(no_eyes, (Head{20 - 66, 140, std::nullopt, 150, 0.35, "cascade"}));
  EXPECT_LT(no_eyes.crown_y, 0);  // not clamped

  fake({row({110, 40, 80, 100}, {130, 70}, {170, 74})});
  const Head eyes = face::measure(plain(400, 400), {}, Box{100, 20, 100, 120});
  EXPECT_EQ(eyes.confidence, 0.5);
  ASSERT_TRUE(eyes.eye_y);
  EXPECT_NEAR(*eyes.eye_y, 72, kTol);
}

TEST_F(FaceTest, MeasureTheRealPortrait) {
  hide_landmarks();
  no_model();
  const auto f = face::detect(astronaut());
  ASSERT_TRUE(f);
  const Head h = face::measure(astronaut());
  EXPECT_EQ(h.source, "cascade");
  EXPECT_EQ(h.confidence, 0.5);
  ASSERT_TRUE(h.eye_y);
  EXPECT_GT(*h.eye_y, f->y);
  EXPECT_LT(*h.eye_y, f->y + f->h / 2);
  EXPECT_NEAR(h.crown_y, f->y - 0.55 * f->h, kTol);
  EXPECT_NEAR(h.chin_y, f->y + f->h, kTol);
  EXPECT_NEAR(h.centre_x, f->x + f->w / 2, kTol);
}

// A head-and-shoulders silhouette: an ellipse head (centre (150, 120), half-axes 65 and 80), a
// 50 px neck from row 195 to 260, shoulders across the band below.
cv::Mat silhouette() {
  cv::Mat m(500, 400, CV_8UC1, cv::Scalar(0));
  cv::ellipse(m, {150, 120}, {65, 80}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  cv::rectangle(m, cv::Rect(125, 195, 50, 65), cv::Scalar(255), cv::FILLED);
  cv::rectangle(m, cv::Rect(40, 260, 220, 240), cv::Scalar(255), cv::FILLED);
  return m;
}

TEST_F(FaceTest, SilhouetteGivesCrownAndJaw) {
  const Box box{100, 100, 100, 100};
  const auto [crown, jaw] = detail::silhouette_head(silhouette(), box);
  ASSERT_TRUE(crown);
  ASSERT_TRUE(jaw);
  EXPECT_NEAR(*crown, 41, 2);
  EXPECT_NEAR(*jaw, 193, 3);

  hide_landmarks();
  no_model();
  const Head h = face::measure(plain(400, 500), silhouette(), box);
  EXPECT_EQ(h.source, "silhouette");
  EXPECT_EQ(h.crown_y, *crown);
  EXPECT_EQ(h.chin_y, 200);       // the silhouette never moves the chin
  EXPECT_EQ(h.confidence, 0.75);  // corroborated, no eyes in a plain photo
}

TEST_F(FaceTest, SilhouetteMaskCases) {
  hide_landmarks();
  no_model();
  const Box box{100, 100, 100, 100};
  const cv::Mat img = plain(400, 500);
  const Head bare = face::measure(img, {}, box);
  EXPECT_EQ(face::measure(img, cv::Mat(500, 400, CV_8UC1, cv::Scalar(0)), box), bare);
  EXPECT_EQ(face::measure(img, cv::Mat(500, 400, CV_8UC1, cv::Scalar(128)), box), bare);

  const Head full = face::measure(img, cv::Mat(500, 400, CV_8UC1, cv::Scalar(255)), box);
  EXPECT_EQ(full.crown_y, 0.0);
  EXPECT_EQ(full.source, "silhouette");
  EXPECT_DOUBLE_EQ(full.confidence, 0.45);  // no jaw, no eyes

  // An RGBA array: only its last channel is the mask.
  cv::Mat rgba(500, 400, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  EXPECT_EQ(face::measure(img, rgba, box), bare);
  std::vector<cv::Mat> planes = {cv::Mat(500, 400, CV_8UC1, cv::Scalar(0)),
                                 cv::Mat(500, 400, CV_8UC1, cv::Scalar(0)),
                                 cv::Mat(500, 400, CV_8UC1, cv::Scalar(0)), silhouette()};
  cv::merge(planes, rgba);
  EXPECT_EQ(face::measure(img, rgba, box).confidence, 0.75);

  // Only shoulders below the chin: the crown would sit below the chin and is ignored.
  cv::Mat shoulders(500, 400, CV_8UC1, cv::Scalar(0));
  shoulders(cv::Rect(0, 300, 400, 200)).setTo(255);
  EXPECT_EQ(face::measure(img, shoulders, box), bare);

  // The face's middle near the bottom: fewer than 4 rows to search for the neck, so no jaw.
  const auto [crown, jaw] = detail::silhouette_head(silhouette(), Box{100, 440, 100, 119});
  EXPECT_TRUE(crown);
  EXPECT_FALSE(jaw);
  // A band narrower than 4 columns gives nothing.
  EXPECT_FALSE(detail::silhouette_head(silhouette(), Box{398, 100, 2, 100}).first);
}

// --- facial landmarks on real portraits -----------------------------------------------------

// Read by eye from zoomed views of the set-up's portraits with a pixel grid: the lowest point of
// the chin's outline, the eye centres (image-left first) and the top of the hair.
// eye_tol is how far the eye line may lie from the reading: 3 px, but 4 on the hooded eyes behind
// glasses, where the upper lids hide the top of the irises and the fitted contours sit low.
struct Portrait {
  const char* file;
  double chin_y;
  cv::Point2d left_eye, right_eye;
  double eye_tol;
};
const Portrait kPortraits[] = {
    {"astronaut.png", 176, {202, 101}, {246, 103}, 3.0},
    {"grace_hopper.jpg", 329, {222, 189.5}, {305, 186.5}, 4.0},
    {"sh0r.pgm", 159, {73, 86}, {114, 88}, 3.0},  // grey, behind glasses, soft chin shadow
};

cv::Mat load_any(const std::string& name) {
  const cv::Mat img = core::codecs::read_image(testsupport::asset(name));
  return img.channels() == 3 ? img : core::image::to_rgb(img);
}

TEST_F(FaceTest, LandmarksFindTheChinAndTheEyesOnRealPortraits) {
  no_model();
  for (const Portrait& p : kPortraits) {
    SCOPED_TRACE(p.file);
    const cv::Mat img = load_any(p.file);
    const auto box = face::detect(img);
    ASSERT_TRUE(box);
    const auto marks = face::landmarks(img, *box);
    ASSERT_TRUE(marks);
    EXPECT_NEAR((*marks)[8].y, p.chin_y, 4.0);
    const auto [l, r] = face::landmark_eyes(*marks);
    EXPECT_NEAR(l.x, p.left_eye.x, p.eye_tol);
    EXPECT_NEAR(l.y, p.left_eye.y, p.eye_tol);
    EXPECT_NEAR(r.x, p.right_eye.x, p.eye_tol);
    EXPECT_NEAR(r.y, p.right_eye.y, p.eye_tol);

    const Head h = face::measure(img);
    EXPECT_EQ(h.source, "cascade");
    EXPECT_EQ(h.chin_y, (*marks)[8].y);
    EXPECT_NEAR(h.chin_y, p.chin_y, 4.0);
    ASSERT_TRUE(h.eye_y);
    EXPECT_NEAR(*h.eye_y, (p.left_eye.y + p.right_eye.y) / 2, p.eye_tol);
    EXPECT_EQ(h.confidence, 0.5);  // the crown is still the box's estimate
  }
}

TEST_F(FaceTest, LandmarksWorkOnGreyRgbaAndAnyBox) {
  const cv::Mat& img = astronaut();
  const Box box = *face::detect(img);
  const auto rgb = face::landmarks(img, box);
  ASSERT_TRUE(rgb);
  cv::Mat grey, rgba;
  cv::cvtColor(img, grey, cv::COLOR_RGB2GRAY);
  cv::cvtColor(img, rgba, cv::COLOR_RGB2RGBA);
  EXPECT_EQ(face::landmarks(grey, box), rgb);
  EXPECT_EQ(face::landmarks(rgba, box), rgb);
  // A box reaching past the photo's corner is fitted on what there is; an empty box is no face.
  EXPECT_NO_THROW(face::landmarks(img, Box{-40, -40, 100, 100}));
  EXPECT_FALSE(face::landmarks(img, Box{10, 10, 0, 30}));
  EXPECT_FALSE(face::landmarks(cv::Mat(), box));
}

TEST_F(FaceTest, EyeContoursGiveTheEyeLineWhenTheEyeSearchFindsNone) {
  no_model();
  // Grace Hopper's eyes behind thick frames: the eye cascade finds no pair, the fitted contours
  // give the eye line, and the confidence is that of a head with eyes.
  const cv::Mat img = load_any("grace_hopper.jpg");
  const Box box = *face::detect(img);
  ASSERT_FALSE(face::eye_centres(img, box));
  const auto marks = face::landmarks(img, box);
  ASSERT_TRUE(marks);
  const auto [l, r] = face::landmark_eyes(*marks);
  const Head h = face::measure(img, {}, box);
  ASSERT_TRUE(h.eye_y);
  EXPECT_DOUBLE_EQ(*h.eye_y, (l.y + r.y) / 2);
  EXPECT_EQ(h.confidence, 0.5);
  // The eye contours are the means of their six points.
  face::Landmarks pts{};
  for (int i = 36; i < 42; ++i) pts[i] = {300.0 + i, 10.0 * (i - 36)};
  for (int i = 42; i < 48; ++i) pts[i] = {100.0 + i, 6.0};
  const auto [el, er] = face::landmark_eyes(pts);
  EXPECT_EQ(el, cv::Point2d(144.5, 6));  // image-left first
  EXPECT_EQ(er, cv::Point2d(338.5, 25));
}

TEST_F(FaceTest, LandmarkChinCorroboratesASilhouetteCrown) {
  no_model();
  const cv::Mat& img = astronaut();
  cv::Mat alpha(img.size(), CV_8U, cv::Scalar(0));
  // The head from the crown row 15 down, shoulders below: the silhouette gives the crown.
  cv::ellipse(alpha, {222, 95}, {75, 80}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  cv::rectangle(alpha, cv::Rect(60, 175, 330, 337), cv::Scalar(255), cv::FILLED);
  const Head h = face::measure(img, alpha);
  EXPECT_EQ(h.source, "silhouette");
  EXPECT_EQ(h.crown_y, 15.0);
  EXPECT_NEAR(h.chin_y, 176, 4.0);
  EXPECT_EQ(h.confidence, 0.9);
}

TEST_F(FaceTest, WithoutTheLandmarkModelTheBoxEstimateStandsAndIsLoggedOnce) {
  no_model();
  const cv::Mat& img = astronaut();
  const Box box = *face::detect(img);
  const auto eyes = face::eye_centres(img, box);
  ASSERT_TRUE(eyes);
  const Head want{box.y - 0.55 * box.h, box.y + box.h, (eyes->first.y + eyes->second.y) / 2.0,
                  box.x + box.w / 2.0, 0.5, "cascade"};
  testsupport::ScopedLogCapture log("core.face");
  hide_landmarks();
  no_model();
  EXPECT_FALSE(face::landmarks(img, box));
  EXPECT_EQ(face::measure(img), want);
  EXPECT_EQ(face::measure(img, {}, box), want);
  EXPECT_EQ(log->count("core.face", face::LANDMARK_FILE), 1);

  // A file that is not a landmark model: the same record, and the reason logged once.
  testsupport::TempDir dir;
  const auto junk = dir.path() / face::LANDMARK_FILE;
  std::ofstream(junk) << "not a model";
  detail::reset_detectors({}, {}, junk);
  no_model();
  EXPECT_EQ(face::measure(img), want);
  EXPECT_EQ(face::measure(img), want);
  EXPECT_EQ(log->errors("core.face").size(), 1u);
}

TEST_F(FaceTest, LandmarkFitsFromManyThreadsAgree) {
  const cv::Mat& img = astronaut();
  const Box box = *face::detect(img);
  std::array<std::optional<face::Landmarks>, 4> got;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] { got[t] = face::landmarks(img, box); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0]);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(HeadRecord, HeightAndShare) {
  Head h;
  h.crown_y = 100;
  h.chin_y = 50;
  EXPECT_EQ(h.height(), 1.0);
  EXPECT_EQ(h.fraction_of(0), 1.0);
  Head g;
  g.crown_y = 100;
  g.chin_y = 400;
  EXPECT_EQ(g.fraction_of(600), 0.5);
}

// --- crop box -------------------------------------------------------------------------------

struct CropCase {
  const char* name;
  int w, h;
  double aspect;
  std::optional<Box> face;
  double face_fraction;
  std::optional<double> centre_x;
  CropBox want;
};

TEST(CropBoxTest, FaceShareCases) {
  const CropCase cases[] = {
      {"centred", 1000, 1000, 0.75, Box{400, 300, 200, 200}, 0.4, {}, {312, 175, 687, 675}},
      {"left edge", 1000, 1000, 0.75, Box{0, 300, 200, 200}, 0.4, {}, {0, 175, 375, 675}},
      {"no face", 1000, 800, 0.75, std::nullopt, 0.4, {}, {200, 0, 800, 800}},
      {"no face, centre given", 1000, 800, 0.75, std::nullopt, 0.4, 100.0, {0, 0, 600, 800}},
      {"taller than the photo",
       1000,
       1000,
       0.75,
       Box{400, 300, 200, 200},
       0.1,
       {},
       {125, 0, 875, 1000}},
      {"too wide", 1000, 1000, 3.0, Box{400, 300, 200, 200}, 0.4, {}, {0, 250, 1000, 583}},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(c.name);
    face::CropOptions o;
    o.face = c.face;
    o.face_fraction = c.face_fraction;
    o.centre_x = c.centre_x;
    EXPECT_EQ(face::crop_box(plain(c.w, c.h), c.aspect, o), c.want);
  }
}

TEST(CropBoxTest, HeadShare) {
  const cv::Mat img = plain(1000, 1000);
  Head head{300, 600, 420.0, 480, 0.5, "cascade"};
  face::CropOptions o;
  o.face = Box{400, 300, 200, 200};
  o.head = head;
  o.head_fraction = 0.6;
  // crop_h 500, crop_w 375, top anchor 300 - 200 * 0.15 = 270.
  EXPECT_EQ(face::crop_box(img, 0.75, o), (CropBox{292, 270, 667, 770}));
  o.head->confidence = 0.45;  // not trusted: the face share
  EXPECT_EQ(face::crop_box(img, 0.75, o), (CropBox{312, 175, 687, 675}));
  o.head->confidence = 0.9;
  o.head_fraction = 0.0;  // no share: the face share
  EXPECT_EQ(face::crop_box(img, 0.75, o), (CropBox{312, 175, 687, 675}));
  o.head_fraction = 0.6;
  o.head->crown_y = 10;
  o.head->chin_y = 310;
  EXPECT_EQ(face::crop_box(img, 0.75, o).top, 0);  // anchor above the photo
  o.centre_x = 900;
  EXPECT_EQ(face::crop_box(img, 0.75, o).right, 1000);
}

TEST(CropBoxTest, ZeroSharesAreRefusedNotDividedBy) {
  const cv::Mat img = plain(100, 100);
  face::CropOptions o;
  o.face = std::nullopt;
  EXPECT_THROW(face::crop_box(img, 0.0, o), face::BadGeometry);
  EXPECT_THROW(face::crop_box(img, -1.0, o), face::BadGeometry);
  o.face_fraction = 0.0;
  EXPECT_THROW(face::crop_box(img, 0.75, o), face::BadGeometry);
  EXPECT_THROW(face::crop_box(cv::Mat(), 0.75, {}), face::BadGeometry);
  o.face_fraction = 0.4;
  o.face = Box{10, 10, 20, 0};  // a face of no height
  EXPECT_THROW(face::crop_box(img, 0.75, o), face::BadGeometry);
  face::FaceCropOptions flat;
  flat.face = Box{10, 10, 20, 0};
  EXPECT_THROW(face::face_crop(img, 0.75, flat), face::BadGeometry);
}

TEST_F(FaceTest, FaceCropCutsWithoutResampling) {
  no_model();
  const cv::Mat& img = astronaut();
  face::CropOptions o;
  o.face = face::detect(img);
  const CropBox box = face::crop_box(img, 0.75, o);
  EXPECT_EQ(face::crop_box(img, 0.75), box);  // AUTO finds the same face
  const cv::Mat cut = face::face_crop(img, 0.75);
  EXPECT_EQ(cut.size(), cv::Size(box.width(), box.height()));
  EXPECT_EQ(
      cv::norm(cut, img(cv::Rect(box.left, box.top, box.width(), box.height())), cv::NORM_INF),
      0.0);
  face::FaceCropOptions none;
  none.face = std::nullopt;
  EXPECT_EQ(face::face_crop(img, 1.0, none).size(), cv::Size(512, 512));
}

// --- tilt -----------------------------------------------------------------------------------

TEST_F(FaceTest, EyeAngleFromTheEyeLine) {
  struct Case {
    cv::Point2d e1, e2;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{100, 200}, {300, 210}, 2.862405},
      {{100, 210}, {300, 200}, -2.862405},
      {{100, 100}, {200, 140}, std::nullopt},
      {{200, 100}, {200, 140}, std::nullopt},
  };
  for (const Case& c : cases) {
    fake({row({50, 50, 400, 400}, c.e1, c.e2)});
    const auto got = face::eye_angle(plain(600, 600), Box{0, 0, 500, 500});
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_NEAR(*got, *c.want, kTol);
    }
  }
}

TEST_F(FaceTest, TiltOfTheRealPortraitAndLevelling) {
  no_model();
  const cv::Mat& img = astronaut();
  const auto base = face::tilt_angle(img);
  ASSERT_TRUE(base);
  const cv::Mat clockwise = face::level(img, -5.0);
  const auto lean = face::tilt_angle(clockwise);
  ASSERT_TRUE(lean);
  EXPECT_NEAR(*lean, *base + 5, 1.5);
  const auto mirror = face::tilt_angle(face::level(img, 5.0));
  ASSERT_TRUE(mirror);
  EXPECT_NEAR(*mirror, *base - 5, 1.5);
  const auto after = face::eye_angle(face::level(clockwise, lean));
  ASSERT_TRUE(after);
  EXPECT_LT(std::abs(*after), 1.5);
}

TEST_F(FaceTest, TiltReadsACropRoundTheFace) {
  auto model = std::make_shared<FakeModel>();
  model->answer = [](cv::Size) { return std::vector<Row>{}; };
  detail::install_face_model(model);
  face::tilt_angle(plain(1200, 1600), Box{400, 300, 200, 200});
  ASSERT_FALSE(model->sizes.empty());
  EXPECT_EQ(model->sizes.front(), cv::Size(520, 520));  // cut (240, 140, 760, 660)
  model->sizes.clear();
  face::tilt_angle(plain(1200, 1600), Box{10.7, 20.2, 50.5, 60.1});
  EXPECT_EQ(model->sizes.front(), cv::Size(101, 120));  // cut (0, 0, 101, 120)
}

TEST_F(FaceTest, LevelCropReadingOfZeroIsKept) {
  // Inside the crop the model sees level eyes; on the whole photo it sees them 5.7 degrees off.
  auto model = std::make_shared<FakeModel>();
  bool crop_answers = true;
  model->answer = [&](cv::Size s) {
    if (s == cv::Size(520, 520)) {
      if (!crop_answers) return std::vector<Row>{};
      return std::vector<Row>{row({200, 180, 120, 150}, {230, 240}, {290, 240})};
    }
    const double k = 800.0 / 1200.0;  // the whole photo's working scale
    return std::vector<Row>{
        row({420 * k, 320 * k, 160 * k, 160 * k}, {450 * k, 380 * k}, {550 * k, 390 * k})};
  };
  detail::install_face_model(model);
  const cv::Mat img = plain(1200, 1600);
  const Box box{400, 300, 200, 200};
  const auto level_reading = face::tilt_angle(img, box);
  ASSERT_TRUE(level_reading);
  EXPECT_EQ(*level_reading, 0.0);
  crop_answers = false;  // no reading in the crop: the whole photo is read with the box
  const auto fallback = face::tilt_angle(img, box);
  ASSERT_TRUE(fallback);
  EXPECT_NEAR(*fallback, 5.710593, 1e-4);
}

TEST_F(FaceTest, TiltWithoutAFace) {
  no_model();
  EXPECT_FALSE(face::tilt_angle(plain(300, 300)));
  EXPECT_FALSE(face::tilt_angle(plain(300, 300), Box{5000, 5000, 10, 10}));
}

// --- levelling ------------------------------------------------------------------------------

TEST(Level, SmallOrAbsentAnglesReturnTheSameImage) {
  const cv::Mat img = plain(60, 80);
  for (std::optional<double> a : {std::optional<double>{}, std::optional<double>{0.0},
                                  std::optional<double>{0.99}, std::optional<double>{-0.99}}) {
    EXPECT_EQ(face::level(img, a).data, img.data);
  }
  for (double a : {1.0, -1.0}) {
    const cv::Mat out = face::level(img, a);
    EXPECT_NE(out.data, img.data);
    EXPECT_EQ(out.size(), img.size());
    EXPECT_EQ(out.type(), img.type());
  }
}

TEST(Level, PositiveAngleTurnsAnticlockwise) {
  cv::Mat img(800, 600, CV_8UC1, cv::Scalar(0));
  img.row(400).setTo(255);
  img.row(399).setTo(255);
  const cv::Mat out = face::level(img, 5.0);
  // 250 px right of the middle the line rises by about 250 * tan 5 = 22 px.
  EXPECT_GT(out.at<uchar>(378, 550), 128);
  EXPECT_LT(out.at<uchar>(400, 550), 64);
  EXPECT_GT(out.at<uchar>(421, 50), 128);
}

TEST(Level, CutOutAlphaTurnsWithTheColourAndEdgesCarryOn) {
  cv::Mat img(200, 200, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  img(cv::Rect(0, 100, 200, 100)).setTo(cv::Scalar(10, 20, 30, 255));
  const cv::Mat out = face::level(img, 10.0);
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0)[3], 0);      // above the head: transparent top edge
  EXPECT_EQ(out.at<cv::Vec4b>(199, 0)[3], 255);  // shoulders: solid bottom edge
  EXPECT_EQ(out.at<cv::Vec4b>(199, 199)[3], 255);
  const cv::Mat one(1, 1, CV_8UC3, cv::Scalar(7, 8, 9));
  EXPECT_EQ(face::level(one, 15.0).at<cv::Vec3b>(0, 0), cv::Vec3b(7, 8, 9));
}

// --- red-eye --------------------------------------------------------------------------------

// Eyes at (150, 160) and (250, 160) inside the face (100, 100, 200, 200): 44 px eye boxes, whose
// windows are columns 136..162 and rows 149..170 (left) and columns 236..262 (right).
class RedEyeTest : public FaceTest {
 protected:
  void SetUp() override {
    FaceTest::SetUp();
    fake({row({150, 120, 100, 120}, {150, 160}, {250, 160})});
  }
  const Box face_box{100, 100, 200, 200};
  const cv::Rect left_window{136, 149, 27, 22};
  const cv::Rect right_window{236, 149, 27, 22};
};

TEST_F(RedEyeTest, PixelVerdicts) {
  struct Case {
    cv::Vec3b pixel;
    int red_after;
  };
  const Case cases[] = {
      {{200, 40, 30}, 35},  {{255, 76, 0}, 38},  {{120, 10, 10}, 120},
      {{200, 150, 0}, 200}, {{121, 37, 0}, 121}, {{240, 235, 230}, 240},
  };
  for (const Case& c : cases) {
    cv::Mat img = plain(400, 400, {224, 172, 140});
    img(left_window).setTo(cv::Scalar(c.pixel[0], c.pixel[1], c.pixel[2]));
    const cv::Mat out = face::fix_red_eye(img, face_box);
    EXPECT_EQ(out.at<cv::Vec3b>(160, 150)[0], c.red_after) << cv::Mat(c.pixel).t();
    EXPECT_EQ(out.at<cv::Vec3b>(160, 150)[1], c.pixel[1]);
    EXPECT_EQ(out.at<cv::Vec3b>(160, 150)[2], c.pixel[2]);
    if (c.red_after == c.pixel[0]) {
      EXPECT_EQ(out.data, img.data);
    }
  }
}

TEST_F(RedEyeTest, OnlyTheRedPupilChanges) {
  cv::Mat img = plain(400, 400, {224, 172, 140});
  cv::circle(img, {150, 160}, 8, cv::Scalar(200, 40, 30), cv::FILLED);
  img(cv::Rect(147, 156, 2, 2)).setTo(cv::Scalar(240, 235, 230));  // catch-light
  cv::circle(img, {250, 160}, 8, cv::Scalar(40, 30, 30), cv::FILLED);
  const cv::Mat before = img.clone();
  const cv::Mat out = face::fix_red_eye(img, face_box);
  ASSERT_NE(out.data, img.data);
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);  // the input is not written
  EXPECT_EQ(out.at<cv::Vec3b>(160, 150), cv::Vec3b(35, 40, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(156, 147), cv::Vec3b(240, 235, 230));
  cv::Mat diff;
  cv::absdiff(out, before, diff);
  std::vector<cv::Mat> planes;
  cv::split(diff, planes);
  EXPECT_EQ(cv::countNonZero(planes[1]) + cv::countNonZero(planes[2]), 0);
  cv::Mat outside = planes[0].clone();
  outside(left_window).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);
  EXPECT_GT(cv::countNonZero(planes[0](left_window)), 100);
}

TEST_F(RedEyeTest, OnePercentOfTheWindowIsNeeded) {
  // The window holds 27 x 22 = 594 pixels: 6 hits reach 1 %, 5 do not.
  for (int hits : {5, 6}) {
    cv::Mat img = plain(400, 400, {224, 172, 140});
    for (int i = 0; i < hits; ++i) img.at<cv::Vec3b>(150 + 3 * i, 140) = cv::Vec3b(200, 40, 30);
    const cv::Mat out = face::fix_red_eye(img, face_box);
    EXPECT_EQ(out.data == img.data, hits == 5) << hits;
    if (hits == 6) {
      EXPECT_EQ(out.at<cv::Vec3b>(150, 140)[0], 35);
    }
  }
}

TEST_F(RedEyeTest, CutOutKeepsItsAlpha) {
  cv::Mat img(400, 400, CV_8UC4, cv::Scalar(224, 172, 140, 255));
  cv::randu(img.reshape(1, 400).colRange(0, 4), 0, 1);  // scribble some alpha below
  for (int r = 0; r < 400; ++r) {
    for (int c = 0; c < 400; ++c)
      img.at<cv::Vec4b>(r, c) = {224, 172, 140, uchar((r * 7 + c) % 256)};
  }
  cv::circle(img, {150, 160}, 8, cv::Scalar(200, 40, 30, 0), cv::FILLED);  // transparent pupil
  const cv::Mat out = face::fix_red_eye(img, face_box);
  ASSERT_EQ(out.type(), CV_8UC4);
  cv::Mat a_in, a_out;
  cv::extractChannel(img, a_in, 3);
  cv::extractChannel(out, a_out, 3);
  EXPECT_EQ(cv::norm(a_in, a_out, cv::NORM_INF), 0.0);
  EXPECT_EQ(out.at<cv::Vec4b>(160, 150)[0], 35);
}

TEST_F(RedEyeTest, NothingToRepairGivesTheSameImage) {
  const cv::Mat grey = plain(400, 400, {90, 90, 90});
  EXPECT_EQ(face::fix_red_eye(grey, face_box).data, grey.data);
  no_model();
  cv::Mat red = plain(400, 400, {200, 40, 30});
  EXPECT_EQ(face::fix_red_eye(red).data, red.data);  // no face, no eyes
}

TEST_F(RedEyeTest, WindowStartingLeftOfThePhotoIsSkipped) {
  fake({row({150, 120, 100, 120}, {5, 160}, {250, 160})});
  cv::Mat img = plain(400, 400, {224, 172, 140});
  img(cv::Rect(0, 140, 30, 40)).setTo(cv::Scalar(200, 40, 30));
  EXPECT_EQ(face::fix_red_eye(img, face_box).data, img.data);
}

// --- straightening --------------------------------------------------------------------------

double zoom_of(const std::array<double, 6>& m) { return 1.0 / std::hypot(m[0], m[3]); }

TEST(Straighten, MatrixWorkedValue) {
  const auto m = detail::straighten_matrix({600, 800}, 5);
  const std::array<double, 6> want = {0.895535, -0.078349, 62.679294,
                                      0.078349, 0.895535,  18.281461};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], want[i], 1e-6) << i;
  // The frame's corners land on the photo's edges.
  EXPECT_NEAR(m[0] * 600 + m[2], 600.0, 1e-3);
  EXPECT_NEAR(m[3] * 600 + m[5], 65.290, 1e-3);
  EXPECT_NEAR(m[1] * 800 + m[2], 0.0, 1e-3);
  EXPECT_NEAR(m[4] * 800 + m[5], 734.710, 1e-3);
  EXPECT_EQ(detail::straighten_matrix({600, 800}, 0), (std::array<double, 6>{1, 0, 0, 0, 1, 0}));
}

TEST(Straighten, ZoomTable) {
  struct Case {
    cv::Size size;
    std::array<double, 4> zoom;  // at 2, 5, 10 and 20 degrees
  };
  const Case cases[] = {
      {{600, 800}, {1.045923, 1.112402, 1.216339, 1.395719}},
      {{1000, 1000}, {1.034290, 1.083350, 1.158456, 1.281713}},
      {{900, 1600}, {1.061434, 1.151138, 1.293516, 1.547728}},
  };
  const double degrees[] = {2, 5, 10, 20};
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(zoom_of(detail::straighten_matrix(c.size, degrees[i])), c.zoom[i], 1e-6);
      EXPECT_NEAR(zoom_of(detail::straighten_matrix(c.size, -degrees[i])), c.zoom[i], 1e-6);
    }
  }
  EXPECT_NEAR(zoom_of(detail::straighten_matrix({600, 800}, 0.1)), 1.002326, 1e-6);
  EXPECT_NEAR(zoom_of(detail::straighten_matrix({600, 800}, 90)), 4.0 / 3.0, 1e-6);
  EXPECT_THROW(detail::straighten_matrix({0, 800}, 5), face::BadGeometry);
}

TEST(Straighten, TurnsAndZoomsWithoutEmptyCorners) {
  const cv::Mat img(80, 60, CV_8UC3, cv::Scalar(100, 150, 200));
  EXPECT_EQ(face::straighten(img, 0, cv::Scalar::all(255)).data, img.data);
  const cv::Mat out = face::straighten(img, 8, cv::Scalar::all(255));
  ASSERT_EQ(out.size(), img.size());
  ASSERT_EQ(out.type(), img.type());
  // The fill reaches only the outermost pixels, through the reach of the bicubic kernel.
  EXPECT_EQ(cv::norm(out(cv::Rect(2, 2, 56, 76)), img(cv::Rect(2, 2, 56, 76)), cv::NORM_INF), 0.0);
  const cv::Mat mask(40, 30, CV_8UC1, cv::Scalar(255));
  EXPECT_EQ(face::straighten(mask, -3, cv::Scalar(0)).type(), CV_8UC1);
}

// A photo whose red is its column / 3 and green its row / 4, to read positions back.
cv::Mat gradient(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) img.at<cv::Vec3b>(r, c) = {uchar(c / 3), uchar(r / 4), 0};
  }
  return img;
}

TEST(StraightenView, SamplesWhereTheMatrixSays) {
  const cv::Mat img = gradient(600, 800);
  const cv::Mat view =
      face::straighten_view(img, 5, cv::Scalar::all(0), {100, 200, 400, 600}, {150, 200});
  ASSERT_EQ(view.size(), cv::Size(150, 200));
  // View pixel (0, 0) takes the source at (137.380, 206.197).
  EXPECT_NEAR(view.at<cv::Vec3b>(0, 0)[0], 137.380 / 3, 1.0);
  EXPECT_NEAR(view.at<cv::Vec3b>(0, 0)[1], 206.197 / 4, 1.0);
}

TEST(StraightenView, AtZeroDegreesItIsAPlainResample) {
  const cv::Mat img = gradient(120, 160);
  const cv::Mat same =
      face::straighten_view(img, 0, cv::Scalar::all(0), {0, 0, 120, 160}, {120, 160});
  EXPECT_LE(cv::norm(same, img, cv::NORM_INF), 1.0);
  const cv::Mat past =
      face::straighten_view(img, 0, cv::Scalar(9, 9, 9), {-60, -80, 120, 160}, {90, 120});
  EXPECT_EQ(past.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
  EXPECT_NE(past.at<cv::Vec3b>(119, 89), cv::Vec3b(9, 9, 9));
  EXPECT_EQ(
      face::straighten_view(img, 3, cv::Scalar::all(0), {0.3, 0.7, 99.1, 50.9}, {37, 23}).size(),
      cv::Size(37, 23));
  EXPECT_THROW(face::straighten_view(img, 3, cv::Scalar::all(0), {0, 0, 10, 10}, {0, 5}),
               face::BadGeometry);
}

TEST(StraightenView, TransparentColourDoesNotBleed) {
  cv::Mat img(20, 20, CV_8UC4, cv::Scalar(255, 0, 0, 0));
  img(cv::Rect(10, 0, 10, 20)).setTo(cv::Scalar(0, 0, 255, 255));
  const cv::Mat view = face::straighten_view(img, 0, cv::Scalar::all(0), {8, 0, 12, 20}, {40, 20});
  for (int i = 0; i < 40; ++i) {
    const cv::Vec4b p = view.at<cv::Vec4b>(10, i);
    if (p[3] > 0) {
      EXPECT_EQ(p[0], 0) << i;
    }
  }
}

TEST(StraightenView, MatchesTheLandedTurn) {
  cv::Mat img = gradient(300, 400);
  cv::GaussianBlur(img, img, {0, 0}, 3);
  const cv::Mat full = face::straighten(img, 4, cv::Scalar::all(0));
  const cv::Mat view =
      face::straighten_view(img, 4, cv::Scalar::all(0), {0, 0, 300, 400}, {300, 400});
  // Same geometry to a fraction of a pixel: on a smooth picture the two differ by little.
  cv::Mat diff;
  cv::absdiff(full(cv::Rect(5, 5, 290, 390)), view(cv::Rect(5, 5, 290, 390)), diff);
  EXPECT_LT(cv::mean(diff)[0], 1.0);
  EXPECT_LT(cv::mean(diff)[1], 1.0);
}

}  // namespace
