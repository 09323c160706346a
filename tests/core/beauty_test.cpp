#include "core/beauty.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/numeric.h"
#include "support/testdata.h"

namespace core::beauty {

// Readable failures.
void PrintTo(const Reading& r, std::ostream* os) { *os << to_string(r); }

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

cv::Vec3f ycrcb_of(cv::Vec3b rgb) {
  cv::Mat px(1, 1, CV_8UC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
  cv::Mat out;
  cv::cvtColor(px, out, cv::COLOR_RGB2YCrCb);
  const cv::Vec3b v = out.at<cv::Vec3b>(0, 0);
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

cv::Mat solid(int h, int w, cv::Vec3b rgb) {
  return cv::Mat(h, w, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
}

cv::Vec3f lab_of(cv::Vec3f rgb) {
  cv::Mat px(1, 1, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
  return to_lab(px).at<cv::Vec3f>(0, 0);
}

// A synthetic portrait: grey-blue backdrop, dark hair over the top of the head, a skin-coloured
// face ellipse with dark eyes, brows and red lips. Returns 32-bit float RGB and the face box.
struct Portrait {
  cv::Mat rgb;
  FaceBox face;
  cv::Point left_eye, right_eye, mouth, cheek, brow;
};

Portrait synthetic_portrait(cv::Vec3b skin = {214, 160, 130}, int H = 480, int W = 400) {
  Portrait p;
  cv::Mat img(H, W, CV_8UC3, cv::Scalar(120, 140, 170));
  const cv::Point c(W / 2, H * 2 / 5);
  const int fw = W * 3 / 10, fh = H * 3 / 10;  // face half axes
  cv::ellipse(img, c - cv::Point(0, fh / 3), cv::Size(fw + 12, fh + 8), 0, 0, 360,
              cv::Scalar(40, 30, 25), -1);  // hair
  cv::ellipse(img, c, cv::Size(fw, fh), 0, 0, 360, cv::Scalar(skin[0], skin[1], skin[2]), -1);
  p.left_eye = c + cv::Point(-fw * 2 / 5, -fh / 5);
  p.right_eye = c + cv::Point(fw * 2 / 5, -fh / 5);
  p.brow = p.left_eye - cv::Point(0, fh / 7);
  p.mouth = c + cv::Point(0, fh / 2);
  p.cheek = c + cv::Point(-fw / 2, fh / 6);
  for (const cv::Point& e : {p.left_eye, p.right_eye}) {
    cv::ellipse(img, e, cv::Size(fw / 6, fh / 12), 0, 0, 360, cv::Scalar(30, 25, 25), -1);
    cv::ellipse(img, e - cv::Point(0, fh / 7), cv::Size(fw / 5, fh / 30 + 2), 0, 0, 360,
                cv::Scalar(45, 32, 28), -1);
  }
  cv::ellipse(img, p.mouth, cv::Size(fw / 3, fh / 10), 0, 0, 360, cv::Scalar(170, 45, 70), -1);
  img.convertTo(p.rgb, CV_32F);
  p.face = FaceBox(c.x - fw * 0.8, c.y - fh * 0.9, fw * 1.6, fh * 1.7);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Profiles

TEST(Profiles, DefaultsAreBalanced) { EXPECT_EQ(Profile{}, *find_profile("Balanced")); }

TEST(Profiles, RowsInFixedOrder) {
  std::vector<std::string> names;
  for (const auto& [name, profile] : PROFILES) names.emplace_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Off", "Colour only", "Gentle", "Balanced", "Studio"}));
  EXPECT_EQ(DEFAULT_PROFILE, "Colour only");
  EXPECT_EQ(*find_profile("Studio"), (Profile{1.15, 1.15, 0.95, 1.15, 0.5, 0.0}));
  EXPECT_EQ(*find_profile("Gentle"), (Profile{0.8, 0.8, 0.2, 0.8, 0.25}));
  EXPECT_FALSE(find_profile("balanced").has_value());
  EXPECT_FALSE(find_profile("").has_value());
}

TEST(Profiles, TruthRuleIgnoresDetail) {
  struct Case {
    Profile p;
    bool truth;
  } cases[] = {
      {Profile{0, 0, 0, 0, 0, 0}, false},  {Profile{0, 0, 0, 0, 1.0, 0}, false},
      {Profile{0, 0, 0, 0, 0, 0.2}, true}, {Profile{0.1, 0, 0, 0, 0, 0}, true},
      {Profile{0, 0.1, 0, 0, 0, 0}, true}, {Profile{0, 0, 0.1, 0, 0, 0}, true},
      {Profile{0, 0, 0, 0.1, 0, 0}, true}, {Profile{0, 0, 0, 0, 0, -0.1}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(c.p), c.truth);
  for (const auto& [name, profile] : PROFILES)
    EXPECT_EQ(static_cast<bool>(profile), name != "Off") << name;
}

TEST(Profiles, EqualProfilesHashAlike) {
  Profile a{0.8, 0.8, 0.2, 0.8, 0.25};
  Profile b = *find_profile("Gentle");
  EXPECT_EQ(a, b);
  EXPECT_EQ(ProfileHash{}(a), ProfileHash{}(b));
  Profile c = b;
  c.evening = 0.3;
  EXPECT_NE(b, c);
  EXPECT_NE(ProfileHash{}(b), ProfileHash{}(c));
  EXPECT_EQ(ProfileHash{}(Profile{0, 0, 0, 0, 0, 0}), ProfileHash{}(Profile{-0.0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Reading record

TEST(ReadingRecord, SummaryJoinsNotes) {
  Reading r;
  EXPECT_EQ(r.summary(), "Nothing needed changing");
  r.notes.push_back("cast 3/4 removed");
  EXPECT_EQ(r.summary(), "cast 3/4 removed");
  r.notes.push_back("skin evened 22%");
  EXPECT_EQ(r.summary(), "cast 3/4 removed \u00b7 skin evened 22%");
}

TEST(ReadingRecord, NewReadingsShareNoNotesAndIgnoreMaskInEquality) {
  Reading a, b;
  a.notes.push_back("x");
  EXPECT_TRUE(b.notes.empty());
  Reading c, d;
  c.mask = cv::Mat::ones(4, 4, CV_32F);
  EXPECT_EQ(c, d);
  d.smoothing = 0.1;
  EXPECT_NE(c, d);
  const std::string text = to_string(c);
  EXPECT_NE(text.find("tone=unknown"), std::string::npos);
  EXPECT_EQ(text.find("mask"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Colour helpers

TEST(ToLab, WhiteBlackAndPrimaries) {
  struct Case {
    cv::Vec3f rgb;
    cv::Vec3f lab;
    float tol;
  } cases[] = {
      {{255, 255, 255}, {100.0f, 0.0f, 0.0f}, 0.01f},
      {{0, 0, 0}, {0.0f, 0.0f, 0.0f}, 0.01f},
      {{255, 0, 0}, {53.24f, 80.09f, 67.20f}, 0.3f},
      {{0, 0, 255}, {32.30f, 79.19f, -107.86f}, 0.3f},
      {{128, 128, 128}, {53.59f, 0.0f, 0.0f}, 0.1f},
  };
  for (const auto& c : cases) {
    const cv::Vec3f lab = lab_of(c.rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lab[k], c.lab[k], c.tol) << c.rgb << " channel " << k;
  }
}

TEST(ToLab, EightBitAndFloatAgreeAndInputUntouched) {
  cv::Mat u8(7, 9, CV_8UC3);
  cv::randu(u8, 0, 256);
  cv::Mat f32;
  u8.convertTo(f32, CV_32F);
  const cv::Mat keep = f32.clone();
  const cv::Mat a = to_lab(u8), b = to_lab(f32);
  EXPECT_EQ(a.type(), CV_32FC3);
  EXPECT_EQ(a.size(), u8.size());
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(f32, keep, cv::NORM_INF), 0.0);
}

TEST(ToRgb, RoundTripAndClip) {
  cv::Mat u8(16, 16, CV_8UC3);
  cv::randu(u8, 0, 256);
  cv::Mat f32;
  u8.convertTo(f32, CV_32F);
  const cv::Mat back = to_rgb(to_lab(f32));
  EXPECT_EQ(back.type(), CV_32FC3);
  // OpenCV's float Lab path interpolates its gamma tables: about half a step off in the middle
  // of the range, a little over one step near saturated corners.
  EXPECT_LT(cv::norm(back, f32, cv::NORM_INF), 1.5);
  cv::Mat mid = f32 * (150.0 / 255.0) + cv::Scalar::all(50.0);
  EXPECT_LT(cv::norm(to_rgb(to_lab(mid)), mid, cv::NORM_INF), 0.6);

  cv::Mat wild(1, 2, CV_32FC3);
  wild.at<cv::Vec3f>(0, 0) = {50.0f, 127.0f, -127.0f};
  wild.at<cv::Vec3f>(0, 1) = {100.0f, -100.0f, 100.0f};
  const cv::Mat out = to_rgb(wild);
  double lo, hi;
  cv::minMaxLoc(out.reshape(1), &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 255.0);
}

// ---------------------------------------------------------------------------------------------
// Skin mask

// The skin mask worked out the plain way, over the whole frame.
cv::Mat reference_skin_mask(const cv::Mat& rgb, const std::optional<FaceBox>& face) {
  const int H = rgb.rows, W = rgb.cols;
  const double x = face ? face->x : 0.3 * W, y = face ? face->y : 0.2 * H;
  const double w = face ? face->width : 0.4 * W, h = face ? face->height : 0.5 * H;
  cv::Mat rgb8 = detail::truncate_u8(rgb), ycc8, ycc;
  cv::cvtColor(rgb8, ycc8, cv::COLOR_RGB2YCrCb);
  ycc8.convertTo(ycc, CV_32F);
  std::vector<double> cr, cb;
  const int r0 = std::max(0, int(y + h * 0.45)), r1 = std::min(H, int(y + h * 0.68));
  for (double fx : {0.22, 0.62}) {
    const int c0 = std::max(0, int(x + w * fx)), c1 = std::min(W, int(x + w * (fx + 0.16)));
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) {
        cr.push_back(ycc.at<cv::Vec3f>(r, c)[1]);
        cb.push_back(ycc.at<cv::Vec3f>(r, c)[2]);
      }
  }
  if (cr.empty()) return cv::Mat::zeros(H, W, CV_32F);
  const auto cr0 = float(core::numeric::median(cr)), cb0 = float(core::numeric::median(cb));
  cv::Mat score(H, W, CV_32F);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const cv::Vec3f v = ycc.at<cv::Vec3f>(r, c);
      const float d2 = (v[1] - cr0) * (v[1] - cr0) + (v[2] - cb0) * (v[2] - cb0);
      score.at<float>(r, c) = std::exp(-d2 / 392.0f) *
                              std::clamp((v[0] - 12.0f) / 25.0f, 0.0f, 1.0f) *
                              std::clamp((250.0f - v[0]) / 20.0f, 0.0f, 1.0f);
    }
  cv::Mat canvas = cv::Mat::zeros(H, W, CV_8U), ellipse;
  cv::ellipse(canvas, cv::Point(int(x + w / 2), int(y + 0.55 * h)),
              cv::Size(int(0.9 * w), int(0.8 * h)), 0, 0, 360, cv::Scalar(255), -1);
  canvas.convertTo(ellipse, CV_32F);
  ellipse /= 255.0;
  cv::GaussianBlur(ellipse, ellipse, cv::Size(0, 0), 0.06 * w);
  score = score.mul(ellipse);
  cv::Mat out;
  cv::GaussianBlur(score, out, cv::Size(0, 0), 2.0);
  return out;
}

cv::Mat astronaut();

TEST(SkinMask, EqualsThePlainWholeFrameComputation) {
  const Portrait p = synthetic_portrait();
  cv::Mat real;
  astronaut().convertTo(real, CV_32F);
  struct Case {
    cv::Mat rgb;
    std::optional<FaceBox> face;
  } cases[] = {
      {p.rgb, p.face},
      {p.rgb, std::nullopt},
      {real, FaceBox(177, 67, 93, 93)},
      {real, FaceBox(-20.5, 400.7, 150.2, 160.9)},  // past the left and bottom edges
      {real, FaceBox(430, -30, 120, 90)},           // past the right and top edges
      {real, FaceBox(-300, -300, 1200, 1200)},      // larger than the photo
      {real(cv::Rect(100, 40, 37, 23)).clone(), std::nullopt},
  };
  for (const auto& c : cases) {
    const cv::Mat fast = skin_mask(c.rgb, c.face), plain = reference_skin_mask(c.rgb, c.face);
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_LT(cv::norm(fast, plain, cv::NORM_INF), 1e-6) << (c.face ? *c.face : FaceBox());
    EXPECT_GT(cv::norm(plain, cv::NORM_INF), 0.1);
  }
}

TEST(SkinMask, DefaultBoxEllipseGeometry) {
  // Every pixel has the cheeks' chroma and a mid luma, so the mask is the feathered ellipse.
  const cv::Mat rgb = solid(800, 1000, {200, 150, 120});
  const cv::Mat mask = skin_mask(rgb, std::nullopt);
  cv::Mat canvas = cv::Mat::zeros(800, 1000, CV_8U);
  cv::ellipse(canvas, cv::Point(500, 380), cv::Size(360, 320), 0, 0, 360, cv::Scalar(255), -1);
  cv::Mat expected;
  canvas.convertTo(expected, CV_32F);
  expected /= 255.0;
  cv::GaussianBlur(expected, expected, cv::Size(0, 0), 24.0);
  cv::GaussianBlur(expected, expected, cv::Size(0, 0), 2.0);
  ASSERT_EQ(mask.type(), CV_32F);
  ASSERT_EQ(mask.size(), rgb.size());
  EXPECT_LT(cv::norm(mask, expected, cv::NORM_INF), 1e-5);
}

TEST(SkinMask, CheekPatchesSpanTheirExactColumnsAndRows) {
  // Left patch one colour, right patch another, everything else a third of lower chroma: the
  // chroma centre sits exactly between the two only when both patches hold equally many pixels
  // and no outside pixel, so the two patches then score alike.
  const cv::Vec3b A{200, 140, 120}, B{225, 135, 140}, C{120, 160, 60};
  const cv::Vec3f a = ycrcb_of(A), b = ycrcb_of(B), c = ycrcb_of(C);
  ASSERT_LT(a[1], b[1]);
  ASSERT_LT(a[2], b[2]);
  ASSERT_LT(c[1], a[1]);
  ASSERT_LT(c[2], a[2]);
  cv::Mat rgb = solid(800, 1000, C);
  rgb(cv::Range(340, 432), cv::Range(388, 452)).setTo(cv::Scalar(A[0], A[1], A[2]));
  rgb(cv::Range(340, 432), cv::Range(548, 612)).setTo(cv::Scalar(B[0], B[1], B[2]));
  const cv::Mat mask = skin_mask(rgb, std::nullopt);
  const float left = mask.at<float>(386, 420), right = mask.at<float>(386, 580);
  EXPECT_NEAR(left, right, 0.01f);
  EXPECT_GT(left, 0.3f);
  EXPECT_LT(mask.at<float>(100, 500), 0.01f);

  // A patch that read one column of the surround would tip the centre: shown here by putting
  // the surround's colour into the last column of the right patch.
  rgb(cv::Range(340, 432), cv::Range(611, 612)).setTo(cv::Scalar(C[0], C[1], C[2]));
  const cv::Mat tipped = skin_mask(rgb, std::nullopt);
  EXPECT_GT(tipped.at<float>(386, 420) - tipped.at<float>(386, 580), 0.1f);
}

TEST(SkinMask, LumaLimits) {
  struct Case {
    int grey;
    double weight;
  } cases[] = {{5, 0.0},   {12, 0.0},  {22, 0.4},  {37, 1.0}, {128, 1.0},
               {230, 1.0}, {240, 0.5}, {250, 0.0}, {255, 0.0}};
  const cv::Mat ref = skin_mask(solid(120, 100, {128, 128, 128}), std::nullopt);
  const float full = ref.at<float>(66, 50);
  ASSERT_GT(full, 0.9f);
  for (const auto& c : cases) {
    const auto v = static_cast<uchar>(c.grey);
    const cv::Mat m = skin_mask(solid(120, 100, {v, v, v}), std::nullopt);
    EXPECT_NEAR(m.at<float>(66, 50) / full, c.weight, 1e-4) << "grey " << c.grey;
  }
}

TEST(SkinMask, NothingToCalibrateOnGivesZeros) {
  const cv::Mat rgb = solid(60, 80, {200, 150, 120});
  const std::optional<FaceBox> boxes[] = {FaceBox(20, 10, 0, 30),      FaceBox(20, 10, 30, 0),
                                          FaceBox(20, 10, -30, 30),    FaceBox(200, 10, 30, 30),
                                          FaceBox(-100, -100, 40, 40), FaceBox(10, 70, 30, 30)};
  for (const auto& box : boxes) {
    const cv::Mat m = skin_mask(rgb, box);
    ASSERT_EQ(m.type(), CV_32F);
    ASSERT_EQ(m.size(), rgb.size());
    EXPECT_EQ(cv::countNonZero(m), 0) << *box;
  }
}

TEST(SkinMask, FaceBoxPartlyOutsideIsUsedAsFarAsItLies) {
  const cv::Mat rgb = solid(60, 80, {200, 150, 120});
  const cv::Mat m = skin_mask(rgb, FaceBox(-20, -10, 60, 50));
  EXPECT_GT(m.at<float>(20, 5), 0.5f);
}

TEST(SkinMask, SyntheticFaceMarksSkinAndLeavesFeaturesLow) {
  for (const cv::Vec3b& skin : {cv::Vec3b{214, 160, 130}, cv::Vec3b{96, 62, 44}}) {
    const Portrait p = synthetic_portrait(skin);
    const cv::Mat keep = p.rgb.clone();
    for (const std::optional<FaceBox>& face :
         {std::optional<FaceBox>(p.face), std::optional<FaceBox>()}) {
      const cv::Mat m = skin_mask(p.rgb, face);
      EXPECT_GT(m.at<float>(p.cheek), 0.8f) << skin;
      EXPECT_LT(m.at<float>(p.left_eye), 0.5f) << skin;
      EXPECT_LT(m.at<float>(p.brow), 0.5f) << skin;
      EXPECT_LT(m.at<float>(p.mouth), 0.3f) << skin;
      EXPECT_LT(m.at<float>(5, 5), 0.01f) << skin;       // backdrop
      EXPECT_LT(m.at<float>(p.rgb.rows - 3, 5), 0.01f);  // backdrop, low corner
      double lo, hi;
      cv::minMaxLoc(m, &lo, &hi);
      EXPECT_GE(lo, 0.0);
      EXPECT_LE(hi, 1.0);
    }
    EXPECT_EQ(cv::norm(p.rgb, keep, cv::NORM_INF), 0.0);
  }
}

TEST(SkinMask, EightBitInputWorksTheSame) {
  const Portrait p = synthetic_portrait();
  cv::Mat u8;
  p.rgb.convertTo(u8, CV_8U);
  EXPECT_EQ(cv::norm(skin_mask(u8, p.face), skin_mask(p.rgb, p.face), cv::NORM_INF), 0.0);
}

TEST(SkinMask, FractionsAreDroppedBeforeTheEightBitConversion) {
  // 200.9 must read as 200, not 201.
  const cv::Mat a = skin_mask(solid(60, 80, {200, 150, 120}) + cv::Scalar::all(0.9), std::nullopt);
  const cv::Mat b = skin_mask(solid(60, 80, {200, 150, 120}), std::nullopt);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  const cv::Mat t = detail::truncate_u8(cv::Mat(1, 4, CV_32F, cv::Scalar(0)) + cv::Scalar(-3.0));
  EXPECT_EQ(t.at<uchar>(0, 0), 0);
  cv::Mat v = (cv::Mat_<float>(1, 4) << 254.99f, 255.5f, 1.999f, 7.0f);
  const cv::Mat want = (cv::Mat_<uchar>(1, 4) << 254, 255, 1, 7);
  EXPECT_EQ(cv::norm(detail::truncate_u8(v), want, cv::NORM_INF), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Feature mask

cv::Mat drawn_features(cv::Size size, std::vector<std::pair<cv::Point, cv::Size>> ellipses,
                       double sigma) {
  cv::Mat m = cv::Mat::zeros(size, CV_32F);
  for (const auto& [c, axes] : ellipses) cv::ellipse(m, c, axes, 0, 0, 360, cv::Scalar(1.0), -1);
  cv::GaussianBlur(m, m, cv::Size(0, 0), sigma);
  return m;
}

TEST(FeatureMask, EllipsesFromEyesAndMouth) {
  const Features f{{100, 200}, {160, 200}, {110, 270}, {150, 270}};
  const cv::Mat m = feature_mask(cv::Size(300, 400), f);
  const cv::Mat want =
      drawn_features(cv::Size(300, 400),
                     {{{100, 192}, {20, 21}}, {{160, 192}, {20, 21}}, {{130, 270}, {27, 13}}}, 3.6);
  ASSERT_EQ(m.type(), CV_32F);
  ASSERT_EQ(m.size(), cv::Size(300, 400));
  EXPECT_LT(cv::norm(m, want, cv::NORM_INF), 1e-6);
  EXPECT_GT(m.at<float>(192, 100), 0.99f);
  EXPECT_GT(m.at<float>(270, 130), 0.99f);
  EXPECT_EQ(m.at<float>(350, 30), 0.0f);
}

TEST(FeatureMask, TiltedFaceKeepsUprightEllipses) {
  const Features f{{100.7, 190.2}, {158.9, 205.6}, {112.5, 268.0}, {148.3, 280.9}};
  const double d = std::hypot(58.2, 15.4);
  const double m = std::hypot(35.8, 12.9);
  const cv::Mat got = feature_mask(cv::Size(300, 400), f);
  const cv::Mat want =
      drawn_features(cv::Size(300, 400),
                     {{{100, int(190.2 - 0.12 * d)}, {int(0.34 * d), int(0.36 * d)}},
                      {{158, int(205.6 - 0.12 * d)}, {int(0.34 * d), int(0.36 * d)}},
                      {{int((112.5 + 148.3) / 2), int((268.0 + 280.9) / 2)},
                       {int(m / 2 + 0.12 * d), int(0.22 * d)}}},
                     0.06 * d);
  EXPECT_LT(cv::norm(got, want, cv::NORM_INF), 1e-6);
}

TEST(FeatureMask, CoversEyesBrowsAndLipsOfTheSyntheticFace) {
  const Portrait p = synthetic_portrait();
  const Features f{cv::Point2d(p.left_eye), cv::Point2d(p.right_eye),
                   cv::Point2d(p.mouth) - cv::Point2d(35, 0),
                   cv::Point2d(p.mouth) + cv::Point2d(35, 0)};
  const cv::Mat m = feature_mask(p.rgb.size(), f);
  EXPECT_GT(m.at<float>(p.left_eye), 0.95f);
  EXPECT_GT(m.at<float>(p.right_eye), 0.95f);
  EXPECT_GT(m.at<float>(p.brow), 0.95f);
  EXPECT_GT(m.at<float>(p.mouth), 0.95f);
  EXPECT_LT(m.at<float>(p.cheek), 0.05f);
  // So the skin left for evening is the skin mask without them.
  const cv::Mat skin = skin_mask(p.rgb, p.face);
  const cv::Mat evening = skin.mul(1.0 - m);
  EXPECT_GT(evening.at<float>(p.cheek), 0.8f);
  EXPECT_LT(evening.at<float>(p.brow), 0.05f);
}

TEST(FeatureMask, NothingToMark) {
  const cv::Size size(50, 40);
  const std::optional<Features> cases[] = {std::nullopt,
                                           Features{{10, 10}, {13.9, 10}, {10, 30}, {14, 30}}};
  for (const auto& f : cases) {
    const cv::Mat m = feature_mask(size, f);
    ASSERT_EQ(m.size(), size);
    ASSERT_EQ(m.type(), CV_32F);
    EXPECT_EQ(cv::countNonZero(m), 0);
  }
  // Exactly 4 pixels apart: drawn, with the least feather.
  const Features four{{10, 10}, {14, 10}, {10, 30}, {14, 30}};
  const cv::Mat m = feature_mask(size, four);
  const cv::Mat want =
      drawn_features(size, {{{10, 9}, {1, 1}}, {{14, 9}, {1, 1}}, {{12, 30}, {2, 0}}}, 0.5);
  EXPECT_LT(cv::norm(m, want, cv::NORM_INF), 1e-6);
  EXPECT_GT(cv::countNonZero(m), 0);
}

TEST(FeatureMask, MouthCornersTogetherAndPointsOffTheImage) {
  const Features f{{-30, 10}, {30, 10}, {0, 50}, {0, 50}};
  const cv::Mat m = feature_mask(cv::Size(40, 60), f);
  const cv::Mat want = drawn_features(
      cv::Size(40, 60), {{{-30, 2}, {20, 21}}, {{30, 2}, {20, 21}}, {{0, 50}, {7, 13}}}, 3.6);
  EXPECT_LT(cv::norm(m, want, cv::NORM_INF), 1e-6);
  double lo, hi;
  cv::minMaxLoc(m, &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_LE(hi, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Reading: helpers

// A photo of one exact Lab colour, as float RGB.
cv::Mat lab_photo(int h, int w, double L, double a, double b) {
  const cv::Mat px(1, 1, CV_32FC3, cv::Scalar(L, a, b));
  const cv::Vec3f rgb = to_rgb(px).at<cv::Vec3f>(0, 0);
  return cv::Mat(h, w, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
}

// The grey level (float) whose L* is `L`.
double grey_for_lightness(double L) {
  double lo = 0.0, hi = 255.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (lab_of({float(mid), float(mid), float(mid)})[0] < L ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(ToneClass, Boundaries) {
  struct Case {
    double L;
    const char* tone;
  } cases[] = {{10.0, "deep"},         {44.99, "deep"},         {45.0, "medium"}, {59.99, "medium"},
               {60.0, "light-medium"}, {71.99, "light-medium"}, {72.0, "light"},  {99.0, "light"}};
  for (const auto& c : cases) EXPECT_EQ(detail::tone_name(c.L), c.tone) << c.L;
}

TEST(ToneTarget, PiecewiseLinearAndHeld) {
  struct Case {
    double L, target;
  } cases[] = {{20.0, 42.0},        {30.0, 42.0}, {40.0, 42.0}, {46.25, 49.5}, {52.5, 57.0},
               {60.0, 63.11111111}, {66.0, 68.0}, {70.0, 70.0}, {80.0, 75.0},  {90.0, 75.0}};
  for (const auto& c : cases) EXPECT_NEAR(detail::tone_target(c.L), c.target, 1e-6) << c.L;
}

// ---------------------------------------------------------------------------------------------
// Reading the person

TEST(Read, ClassesAndExposureOnSkinOfKnownColour) {
  struct Case {
    double L;
    const char* tone;
  } cases[] = {
      {30.0, "deep"}, {52.0, "medium"}, {66.0, "light-medium"}, {78.0, "light"}, {90.0, "light"}};
  for (const auto& c : cases) {
    const cv::Mat photo = lab_photo(120, 100, c.L, 16.0, 20.0);
    const cv::Vec3f lab = lab_of(photo.at<cv::Vec3f>(0, 0));
    for (bool adapt : {true, false}) {
      const Reading r = read(photo, std::nullopt, std::nullopt, adapt);
      ASSERT_TRUE(r.notes.empty()) << r.summary();
      EXPECT_EQ(r.skin_lightness, double(lab[0]));
      EXPECT_EQ(r.skin_ab, std::make_pair(double(lab[1]), double(lab[2])));
      EXPECT_EQ(r.tone, c.tone);
      EXPECT_EQ(r.adapted, adapt);
      const double target = adapt ? detail::tone_target(lab[0]) : NEUTRAL_TARGET;
      const double stops = std::clamp(std::log2(target / lab[0]), -0.5, 0.5);
      EXPECT_NEAR(r.exposure_gain, std::pow(2.0, stops), 1e-9);
      EXPECT_GT(r.skin_fraction, 0.3);
      EXPECT_EQ(r.mask.size(), photo.size());
    }
  }
}

TEST(Read, ExposureTableAtExactLightness) {
  // A photo whose median L* is exactly the table's: build the Lab colour and measure what the
  // round trip gives, then compare with the rule at that measured lightness.
  struct Case {
    double L, adapted, fixed;
  } cases[] = {{20.0, 1.41421, 1.41421}, {30.0, 1.4, 1.41421},    {40.0, 1.05, 1.41421},
               {52.5, 1.08571, 1.14286}, {60.0, 1.05185, 1.0},    {70.0, 1.0, 0.85714},
               {80.0, 0.9375, 0.75},     {90.0, 0.83333, 0.70711}};
  for (const auto& c : cases) {
    const cv::Mat photo = lab_photo(60, 50, c.L, 12.0, 15.0);
    const Reading on = read(photo, std::nullopt, std::nullopt, true);
    const Reading off = read(photo, std::nullopt, std::nullopt, false);
    // OpenCV's float Lab path interpolates a table, so L* comes back a few tenths off.
    EXPECT_NEAR(on.exposure_gain, c.adapted, 0.01) << c.L;
    EXPECT_NEAR(off.exposure_gain, c.fixed, 0.01) << c.L;
  }
}

TEST(Read, CastAndGains) {
  struct Case {
    double a, b;
    double cast_a, cast_b;
  } cases[] = {{14.0, 17.0, 0.0, 0.0},
               {25.0, 10.0, 6.0, -6.0},
               {10.0, 12.0, -4.0, -5.0},
               {0.0, 0.0, -6.0, -6.0},
               {30.0, 40.0, 6.0, 6.0}};
  for (const auto& c : cases) {
    const cv::Mat photo = lab_photo(80, 60, 60.0, c.a, c.b);
    const Reading r = read(photo);
    ASSERT_TRUE(r.notes.empty());
    EXPECT_NEAR(r.cast.first, c.cast_a, 0.3) << c.a << "," << c.b;
    EXPECT_NEAR(r.cast.second, c.cast_b, 0.3) << c.a << "," << c.b;
    EXPECT_LE(std::abs(r.cast.first), MAX_CAST_SHIFT);
    EXPECT_LE(std::abs(r.cast.second), MAX_CAST_SHIFT);
    for (double g : r.gains) {
      EXPECT_LE(g, static_cast<double>(static_cast<float>(MAX_GAIN)));
      EXPECT_GE(g, static_cast<double>(static_cast<float>(1.0 / MAX_GAIN)));
    }
    EXPECT_EQ(r.gains[1], 1.0);
    // Applying the gains moves the skin's chroma towards the wanted one.
    const cv::Vec3f have = photo.at<cv::Vec3f>(0, 0);
    const cv::Vec3f fixed = lab_of(
        {float(have[0] * r.gains[0]), float(have[1] * r.gains[1]), float(have[2] * r.gains[2])});
    const double want_a = r.skin_ab.first - r.cast.first, want_b = r.skin_ab.second - r.cast.second;
    const double before = std::hypot(r.skin_ab.first - want_a, r.skin_ab.second - want_b);
    const double after = std::hypot(fixed[1] - want_a, fixed[2] - want_b);
    EXPECT_LE(after, before * 0.5 + 0.3) << c.a << "," << c.b;
  }
}

TEST(Read, NeutralSkinWarmsUp) {
  const cv::Mat grey(80, 60, CV_8UC3, cv::Scalar(150, 150, 150));
  const Reading r = read(grey);
  EXPECT_NEAR(r.cast.first, -6.0, 1e-9);
  EXPECT_NEAR(r.cast.second, -6.0, 1e-9);
  EXPECT_GT(r.gains[0], 1.0);
  EXPECT_EQ(r.gains[1], 1.0);
  EXPECT_LT(r.gains[2], 1.0);
}

// A small patch of skin on a blue frame: enough for the skin fraction, too little to measure.
cv::Mat little_skin() {
  cv::Mat img(30, 30, CV_8UC3, cv::Scalar(60, 90, 200));
  img(cv::Range(14, 17), cv::Range(12, 17)).setTo(cv::Scalar(200, 150, 120));
  return img;
}

TEST(Read, LittleSkinFixture) {
  const cv::Mat m = skin_mask(little_skin(), FaceBox(10, 10, 10, 10));
  double lo, hi;
  cv::minMaxLoc(m, &lo, &hi);
  EXPECT_GE(hi, 0.2);
  EXPECT_GE(cv::mean(m)[0], 0.01);
  EXPECT_LT(cv::countNonZero(m > 0.25f), 50);
}

TEST(Read, EarlyStops) {
  struct Case {
    cv::Mat img;
    std::optional<FaceBox> face;
    const char* note;
  } cases[] = {
      {cv::Mat(60, 50, CV_8UC3, cv::Scalar(5, 5, 5)), std::nullopt,
       "no skin found \u2014 left alone"},
      {cv::Mat(60, 50, CV_8UC3, cv::Scalar(200, 150, 120)), FaceBox(10, 10, 0, 20),
       "no skin found \u2014 left alone"},
      {little_skin(), FaceBox(10, 10, 10, 10), "too little skin to measure \u2014 left alone"},
  };
  for (const auto& c : cases) {
    for (bool adapt : {true, false}) {
      const Reading r = read(c.img, c.face, cv::Vec3d(255, 255, 255), adapt);
      Reading want;
      want.adapted = adapt;
      want.skin_fraction = r.skin_fraction;
      want.notes = {c.note};
      EXPECT_EQ(r, want) << to_string(r);
      EXPECT_EQ(r.mask.size(), c.img.size());
      EXPECT_EQ(r.skin_fraction, cv::mean(r.mask)[0]);
    }
  }
}

TEST(Read, GreyAndRgbaPhotosAndInputUntouched) {
  const cv::Mat grey(60, 50, CV_8UC1, cv::Scalar(140));
  const cv::Mat grey3(60, 50, CV_8UC3, cv::Scalar(140, 140, 140));
  EXPECT_EQ(read(grey), read(grey3));
  cv::Mat rgba(60, 50, CV_8UC4, cv::Scalar(200, 150, 120, 0));
  const cv::Mat keep = rgba.clone();
  Reading r = read(rgba);
  // The skin is measured on the stored colours, transparent or not; the clothing only on opaque
  // pixels, of which there are none here.
  EXPECT_EQ(r.clothing_lightness, 0.0);
  Reading opaque = read(cv::Mat(60, 50, CV_8UC3, cv::Scalar(200, 150, 120)));
  EXPECT_GT(opaque.clothing_lightness, 0.0);
  opaque.clothing_lightness = 0.0;
  EXPECT_EQ(r, opaque);
  EXPECT_EQ(cv::norm(rgba, keep, cv::NORM_INF), 0.0);
}

// A skin-coloured frame whose lowest quarter is clothing of one colour.
cv::Mat dressed(cv::Vec3b clothing, int H = 200, int W = 160) {
  cv::Mat img(H, W, CV_8UC3, cv::Scalar(200, 150, 120));
  img.rowRange(H * 3 / 4, H).setTo(cv::Scalar(clothing[0], clothing[1], clothing[2]));
  return img;
}

TEST(Read, ClothingShiftAgainstTheBackground) {
  const cv::Mat img = dressed({40, 50, 90});
  const Reading plain = read(img);
  const double clothing_L = lab_of({40, 50, 90})[0];
  EXPECT_NEAR(plain.clothing_lightness, clothing_L, 1e-4);
  EXPECT_EQ(plain.clothing_shift, 0.0);

  struct Case {
    double gap;  // clothing L* minus background L*
    double shift;
  } cases[] = {{-10.0, -8.0}, {5.0, 13.0}, {-17.0, -1.0}, {17.0, 1.0},
               {-18.5, 0.0},  {18.5, 0.0}, {-40.0, 0.0}};
  for (const auto& c : cases) {
    const double v = grey_for_lightness(clothing_L - c.gap);
    const Reading r = read(img, std::nullopt, cv::Vec3d(v, v, v));
    const double gap = plain.clothing_lightness - lab_of({float(v), float(v), float(v)})[0];
    const double exact =
        std::abs(gap) < 18.0 ? (gap <= 0 ? -1.0 : 1.0) * (18.0 - std::abs(gap)) : 0.0;
    EXPECT_NEAR(r.clothing_shift, exact, 1e-4) << c.gap;
    EXPECT_NEAR(r.clothing_shift, c.shift, 0.3) << c.gap;
    EXPECT_EQ(r.clothing_lightness, plain.clothing_lightness);
  }
  // Exactly as light as the background: darker by the whole gap.
  const Reading same = read(img, std::nullopt, cv::Vec3d(40, 50, 90));
  EXPECT_NEAR(same.clothing_shift, -18.0, 1e-9);
}

TEST(ClothingSample, BandGeometry) {
  cv::Mat rgb(1000, 800, CV_32FC3);
  for (int r = 0; r < rgb.rows; ++r)
    for (int c = 0; c < rgb.cols; ++c) rgb.at<cv::Vec3f>(r, c) = {float(r), float(c), 7.0f};
  const cv::Mat no_skin = cv::Mat::zeros(rgb.size(), CV_32F);
  struct Case {
    std::optional<FaceBox> face;
    int top;
  } cases[] = {{std::nullopt, 750},
               {FaceBox(300, 200, 200, 260), 577},
               {FaceBox(300, 900, 200, 260), 998},
               {FaceBox(300, -2000, 200, 260), 0}};
  for (const auto& c : cases) {
    const cv::Mat s = detail::clothing_sample(rgb, c.face, no_skin);
    ASSERT_EQ(s.type(), CV_32F);
    ASSERT_EQ(s.cols, 3);
    ASSERT_EQ(s.rows, (1000 - c.top) * 560);
    EXPECT_EQ(s.at<float>(0, 0), c.top);
    EXPECT_EQ(s.at<float>(0, 1), 120.0f);
    EXPECT_EQ(s.at<float>(s.rows - 1, 0), 999.0f);
    EXPECT_EQ(s.at<float>(s.rows - 1, 1), 679.0f);
  }
}

TEST(ClothingSample, AwayFromSkinOnlyWhenMoreThanFifty) {
  const cv::Mat rgb(40, 20, CV_32FC3, cv::Scalar(1, 2, 3));
  // Band: rows 30..39, columns 3..16: 140 pixels.
  for (int free : {50, 51}) {
    cv::Mat skin(40, 20, CV_32F, cv::Scalar(0.9));
    int n = 0;
    for (int r = 30; r < 40 && n < free; ++r)
      for (int c = 3; c < 17 && n < free; ++c, ++n) skin.at<float>(r, c) = 0.1f;
    EXPECT_EQ(detail::clothing_sample(rgb, std::nullopt, skin).rows, free == 50 ? 140 : 51);
  }
  const cv::Mat narrow(40, 1, CV_32FC3, cv::Scalar(1, 2, 3));
  const cv::Mat s = detail::clothing_sample(narrow, std::nullopt, cv::Mat::zeros(40, 1, CV_32F));
  EXPECT_EQ(s.rows, 0);
  EXPECT_EQ(s.cols, 3);
  EXPECT_EQ(s.type(), CV_32F);
}

TEST(Read, CutOutClothingIsMeasuredOnTheSubjectOnly) {
  // A cut-out: navy clothing in the middle of the lowest quarter, the old white backdrop still
  // stored under the transparent pixels either side of it.
  cv::Mat rgb = dressed({40, 50, 90});
  rgb(cv::Range(150, 200), cv::Range(0, 100)).setTo(cv::Scalar(250, 250, 250));
  cv::Mat alpha(rgb.size(), CV_8U, cv::Scalar(255));
  alpha(cv::Range(150, 200), cv::Range(0, 100)).setTo(0);
  const double navy = lab_of({40, 50, 90})[0];

  const Reading blind = read(rgb);
  EXPECT_GT(blind.clothing_lightness, navy + 20.0);  // measured on the backdrop too
  const Reading weighted = read(rgb, std::nullopt, std::nullopt, true, alpha);
  EXPECT_NEAR(weighted.clothing_lightness, navy, 1e-4);
  cv::Mat rgba;
  cv::merge(std::vector<cv::Mat>{rgb, alpha}.data(), 1, rgba);
  std::vector<cv::Mat> planes;
  cv::split(rgb, planes);
  planes.push_back(alpha);
  cv::merge(planes, rgba);
  EXPECT_NEAR(read(rgba).clothing_lightness, navy, 1e-4);

  // Nothing of the subject in the band: no clothing to measure.
  alpha.rowRange(150, 200).setTo(0);
  const Reading none = read(rgb, std::nullopt, cv::Vec3d(255, 255, 255), true, alpha);
  EXPECT_EQ(none.clothing_lightness, 0.0);
  EXPECT_EQ(none.clothing_shift, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Applying: measurements

cv::Mat checker(int h, int w, float centre, float swing) {
  cv::Mat m(h, w, CV_32F);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) m.at<float>(r, c) = centre + ((r + c) % 2 ? swing : -swing);
  return m;
}

TEST(Unevenness, SpreadMapsLinearlyBetweenFloorAndCeiling) {
  const cv::Mat mask(100, 120, CV_32F, cv::Scalar(1.0));
  struct Case {
    float swing;
    double u;
  } cases[] = {{3.0f, 0.0}, {7.0f, 0.0}, {11.5f, 0.5}, {16.0f, 1.0}, {25.0f, 1.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(detail::unevenness(checker(100, 120, 50.0f, c.swing), mask), c.u, 1e-4) << c.swing;
}

TEST(Unevenness, SmoothShadingIsNotBlotchinessAndTooFewPixelsAreEven) {
  cv::Mat ramp(100, 120, CV_32F);
  for (int r = 0; r < 100; ++r) ramp.row(r).setTo(30.0 + 0.4 * r);
  EXPECT_LT(detail::unevenness(ramp, cv::Mat(100, 120, CV_32F, cv::Scalar(1.0))), 0.01);
  // The erosion (kernel 3 here) leaves 7 x 7 = 49 pixels of a 9 x 9 patch: too few.
  cv::Mat mask = cv::Mat::zeros(100, 120, CV_32F);
  mask(cv::Rect(20, 20, 9, 9)).setTo(1.0);
  EXPECT_EQ(detail::unevenness(checker(100, 120, 50.0f, 30.0f), mask), 0.0);
  mask(cv::Rect(20, 20, 10, 9)).setTo(1.0);  // 8 x 7 = 56
  EXPECT_GT(detail::unevenness(checker(100, 120, 50.0f, 30.0f), mask), 0.99);
}

TEST(BelowFace, RampBelowTheChin) {
  const cv::Mat band = detail::below_face(cv::Size(800, 1000), FaceBox(100, 200, 150, 180));
  ASSERT_EQ(band.size(), cv::Size(800, 1000));
  EXPECT_EQ(band.at<float>(0, 0), 0.0f);
  EXPECT_EQ(band.at<float>(425, 799), 0.0f);
  EXPECT_FLOAT_EQ(band.at<float>(465, 3), 0.5f);
  EXPECT_FLOAT_EQ(band.at<float>(505, 3), 1.0f);
  EXPECT_FLOAT_EQ(band.at<float>(999, 3), 1.0f);
  const cv::Mat plain = detail::below_face(cv::Size(800, 1000), std::nullopt);
  EXPECT_EQ(plain.at<float>(700, 0), 0.0f);
  EXPECT_FLOAT_EQ(plain.at<float>(740, 0), 0.5f);
  const cv::Mat tiny = detail::below_face(cv::Size(4, 10), std::nullopt);
  EXPECT_EQ(tiny.at<float>(7, 0), 0.0f);
  EXPECT_EQ(tiny.at<float>(8, 0), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Applying a profile

// A photo and a reading whose measured amounts are set by hand.
struct Scene {
  cv::Mat img;
  Reading reading;
};

Scene scene() {
  const Portrait p = synthetic_portrait();
  Scene s;
  p.rgb.convertTo(s.img, CV_8U);
  // Some texture, so that the edge-preserving filter has something to even.
  cv::Mat noise(s.img.size(), CV_8UC3);
  cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 24);
  cv::add(s.img, noise, s.img);
  s.reading = read(s.img);
  s.reading.gains = {1.0, 1.0, 1.0};
  s.reading.exposure_gain = 1.0;
  s.reading.clothing_shift = 0.0;
  return s;
}

TEST(Apply, OffAndTooLittleSkinReturnTheVeryPhoto) {
  Scene s = scene();
  s.reading.gains = {1.1, 1.0, 0.9};
  const auto notes = s.reading.notes;
  for (const ProfileChoice& p :
       {ProfileChoice(std::string("Off")), ProfileChoice(Profile{0, 0, 0, 0, 0.9, 0}),
        ProfileChoice(std::string(""))}) {
    const cv::Mat out = apply(s.img, s.reading, p);
    EXPECT_EQ(out.data, s.img.data);
    EXPECT_EQ(s.reading.notes, notes);
  }
  s.reading.skin_fraction = 0.0099;
  EXPECT_EQ(apply(s.img, s.reading, std::string("Studio")).data, s.img.data);
  EXPECT_EQ(apply(s.img, s.reading, std::string("no such profile")).data, s.img.data);
  s.reading.skin_fraction = 0.01;
  const cv::Mat out = apply(s.img, s.reading, std::string("Colour only"));
  EXPECT_NE(out.data, s.img.data);
}

TEST(Apply, NothingToDoStillMakesANewEightBitPhoto) {
  Scene s = scene();
  const cv::Mat keep = s.img.clone();
  const cv::Mat out = apply(s.img, s.reading);
  EXPECT_NE(out.data, s.img.data);
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_TRUE(s.reading.notes.empty());
  EXPECT_EQ(s.reading.summary(), "Nothing needed changing");
  EXPECT_EQ(cv::norm(s.img, keep, cv::NORM_INF), 0.0);
  // Only the Lab round trip and the narrowing touched it.
  EXPECT_LE(cv::norm(out, s.img, cv::NORM_INF), 2.0);
}

TEST(Apply, UnknownProfileNameFailsBeforeAnyNote) {
  Scene s = scene();
  s.reading.gains = {1.1, 1.0, 0.9};
  EXPECT_THROW(apply(s.img, s.reading, std::string("Glamour")), core::errors::ValueError);
  EXPECT_TRUE(s.reading.notes.empty());
}

TEST(Apply, CastGateAndNote) {
  struct Case {
    std::array<double, 3> gains;
    bool runs;
  } cases[] = {{{1.004, 1.0, 0.996}, false}, {{1.0, 1.0, 1.006}, true}, {{0.994, 1.0, 1.0}, true}};
  for (const auto& c : cases) {
    Scene s = scene();
    s.reading.gains = c.gains;
    s.reading.cast = {2.6, -4.4};
    const cv::Mat out = apply(s.img, s.reading);
    if (c.runs) {
      EXPECT_EQ(s.reading.notes, std::vector<std::string>{"cast 3/4 removed"});
    } else {
      EXPECT_TRUE(s.reading.notes.empty());
    }
  }
}

TEST(Apply, CastRemovalShiftsTheChannelsByTheScaledGains) {
  Scene s = scene();
  s.reading.gains = {0.9, 1.0, 1.1};
  s.reading.cast = {5.5, -6.0};
  const cv::Vec3b before = s.img.at<cv::Vec3b>(5, 5);
  const cv::Mat full = apply(s.img, s.reading, Profile{1.0, 0, 0, 0, 0, 0});
  const cv::Vec3b after = full.at<cv::Vec3b>(5, 5);
  EXPECT_NEAR(after[0], before[0] * 0.9, 1.5);
  EXPECT_NEAR(after[2], before[2] * 1.1, 1.5);
  Reading again = s.reading;
  again.notes.clear();
  const cv::Mat half = apply(s.img, again, Profile{0.5, 0, 0, 0, 0, 0});
  EXPECT_NEAR(half.at<cv::Vec3b>(5, 5)[0], before[0] * 0.95, 1.5);
  EXPECT_EQ(again.notes, std::vector<std::string>{"cast 6/6 removed"});
}

TEST(Apply, ExposureGateAndNotes) {
  struct Case {
    double exposure_gain;
    double amount;
    bool adapted;
    std::string tone;
    std::vector<std::string> notes;
  } cases[] = {
      {1.12, 1.0, true, "medium", {"exposure +12% for medium skin"}},
      {0.93, 1.0, false, "light", {"exposure -7% to a fixed target"}},
      {1.008, 1.0, true, "medium", {}},
      {1.016, 0.5, true, "medium", {}},
      {1.2, 0.0, true, "medium", {}},
      {1.3, 1.15, true, "deep", {"exposure +34% for deep skin"}},
  };
  for (const auto& c : cases) {
    Scene s = scene();
    s.reading.exposure_gain = c.exposure_gain;
    s.reading.adapted = c.adapted;
    s.reading.tone = c.tone;
    apply(s.img, s.reading, Profile{0, c.amount, 0, 0, 0, 0});
    EXPECT_EQ(s.reading.notes, c.notes) << c.exposure_gain;
  }
}

TEST(Apply, ExposureLiftsMidtonesAndSparesHighlights) {
  Scene s = scene();
  s.img.at<cv::Vec3b>(1, 1) = {250, 250, 250};
  s.reading.exposure_gain = 1.3;
  const cv::Mat out = apply(s.img, s.reading, Profile{0, 1.0, 0, 0, 0, 0});
  const cv::Mat lab_in = to_lab(s.img), lab_out = to_lab(out);
  const float mid_in = lab_in.at<cv::Vec3f>(5, 5)[0], mid_out = lab_out.at<cv::Vec3f>(5, 5)[0];
  const float headroom = std::clamp((100.0f - mid_in) / 40.0f, 0.0f, 1.0f);
  EXPECT_NEAR(mid_out, mid_in * (1.0f + 0.3f * headroom), 0.5f);
  EXPECT_GT(mid_out / mid_in, 1.2f);
  EXPECT_LT(lab_out.at<cv::Vec3f>(1, 1)[0] / lab_in.at<cv::Vec3f>(1, 1)[0], 1.02);
}

TEST(Apply, EveningAndMicroContrastGates) {
  struct Case {
    double evening;
    bool evens, detail;
    std::vector<std::string> notes;
  } cases[] = {{0.02, false, false, {}},
               {0.04, true, false, {"skin evened 4%"}},
               {0.06, true, true, {"skin evened 6%"}},
               {0.5, true, true, {"skin evened 50%"}}};
  for (const auto& c : cases) {
    Scene s = scene();
    Reading plain = s.reading;
    const cv::Mat base = apply(s.img, plain, Profile{0, 0, 0, 0, 0, 1e-9});
    Reading r0 = s.reading, r1 = s.reading;
    const cv::Mat no_detail = apply(s.img, r0, Profile{0, 0, 0, 0, 0.0, c.evening});
    const cv::Mat with_detail = apply(s.img, r1, Profile{0, 0, 0, 0, 1.0, c.evening});
    EXPECT_EQ(r1.notes, c.notes) << c.evening;
    EXPECT_EQ(r1.smoothing, c.evens ? c.evening : 0.0);
    EXPECT_EQ(cv::norm(no_detail, base, cv::NORM_INF) > 0, c.evens) << c.evening;
    EXPECT_EQ(cv::norm(with_detail, no_detail, cv::NORM_INF) > 0, c.detail) << c.evening;
  }
}

TEST(Apply, EveningStaysOnSkinAndOffTheFeatures) {
  const Portrait p = synthetic_portrait();
  cv::Mat img;
  p.rgb.convertTo(img, CV_8U);
  // Blotches on the cheek and on the backdrop.
  cv::RNG rng(7);
  cv::Mat noise(img.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
  cv::Mat blotchy;
  cv::add(img, noise, blotchy);
  Reading r = read(blotchy, p.face);
  r.gains = {1, 1, 1};
  r.exposure_gain = 1.0;
  Reading r2 = r;
  const cv::Mat out = apply(blotchy, r, Profile{0, 0, 0, 0, 0, 1.0}, p.face);
  auto changed = [&](const cv::Mat& m, cv::Point at) {
    return cv::norm(m(cv::Rect(at - cv::Point(2, 2), cv::Size(5, 5))),
                    blotchy(cv::Rect(at - cv::Point(2, 2), cv::Size(5, 5))), cv::NORM_L1);
  };
  const double backdrop = changed(out, cv::Point(6, 6));  // only the round trip
  EXPECT_GT(changed(out, p.cheek), 3 * backdrop);
  EXPECT_EQ(r.notes, std::vector<std::string>{"skin evened 100%"});

  // Feature points whose eye region lies on that cheek keep it out of the evening.
  const double d = 60.0;
  const cv::Point2d eye = cv::Point2d(p.cheek) + cv::Point2d(0, 0.12 * d);
  const Features f{eye, eye + cv::Point2d(d, 0), eye + cv::Point2d(10, 200),
                   eye + cv::Point2d(50, 200)};
  const cv::Mat kept = apply(blotchy, r2, Profile{0, 0, 0, 0, 0, 1.0}, p.face, cv::Mat(), f);
  EXPECT_LT(changed(kept, p.cheek), 2 * backdrop + 30);
}

TEST(Apply, ClothingRescueBelowTheChinOnly) {
  const cv::Mat img = dressed({40, 50, 90});
  for (double shift : {0.5, -3.2, 9.6}) {
    Reading r = read(img);
    r.gains = {1, 1, 1};
    r.exposure_gain = 1.0;
    r.clothing_shift = shift;
    Reading plain_r = r;
    plain_r.clothing_shift = 0.0;
    const cv::Mat plain = apply(img, plain_r, Profile{0, 0, 0, 1.0, 0, 0});
    const cv::Mat out = apply(img, r, Profile{0, 0, 0, 1.0, 0, 0});
    // No face: the chin row is 0.7 H = 140.
    EXPECT_EQ(cv::norm(out.rowRange(0, 141), plain.rowRange(0, 141), cv::NORM_INF), 0.0);
    const float L_plain = to_lab(plain).at<cv::Vec3f>(190, 80)[0];
    const float L_out = to_lab(out).at<cv::Vec3f>(190, 80)[0];
    if (shift == 0.5) {
      EXPECT_TRUE(r.notes.empty());
      EXPECT_EQ(cv::norm(out, plain, cv::NORM_INF), 0.0);
    } else {
      EXPECT_NEAR(L_out - L_plain, shift, 1.0) << shift;
      EXPECT_EQ(r.notes.back(), "clothing separated " +
                                    std::to_string(int(std::nearbyint(std::abs(shift)))) + " L*");
      // Skin in the band does not move.
      EXPECT_EQ(
          cv::norm(out.row(145).colRange(75, 85), plain.row(145).colRange(75, 85), cv::NORM_INF),
          0.0);
    }
  }
}

TEST(Apply, AlphaKeepsTheBackdropOutOfColourWork) {
  Scene s = scene();
  cv::Mat alpha(s.img.size(), CV_8U, cv::Scalar(255));
  alpha.colRange(0, 40).setTo(0);
  // The backdrop goes through the same two Lab round trips (the clothing step makes the second)
  // and nothing else.
  Reading neutral = s.reading;
  neutral.clothing_shift = -6.0;
  const cv::Mat round_trip = apply(s.img, neutral, Profile{1, 1, 0, 0, 0, 0});
  s.reading.gains = {1.1, 1.0, 0.9};
  s.reading.exposure_gain = 1.3;
  s.reading.clothing_shift = -6.0;
  const cv::Mat out = apply(s.img, s.reading, Profile{1, 1, 0, 1, 0.5, 0.0}, std::nullopt, alpha);
  EXPECT_EQ(cv::norm(out.colRange(0, 40), round_trip.colRange(0, 40), cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(out.colRange(40, out.cols), round_trip.colRange(40, out.cols), cv::NORM_INF),
            10.0);
  EXPECT_THROW(read(s.img, std::nullopt, std::nullopt, true, cv::Mat(10, 10, CV_8U)),
               cv::Exception);
  cv::Mat wrong(10, 10, CV_8U, cv::Scalar(255));
  Reading r = s.reading;
  EXPECT_THROW(apply(s.img, r, std::string("Balanced"), std::nullopt, wrong), cv::Exception);
}

TEST(Apply, RgbaInputComesBackRgb) {
  Scene s = scene();
  cv::Mat rgba;
  cv::cvtColor(s.img, rgba, cv::COLOR_RGB2RGBA);
  Reading a = s.reading, b = s.reading;
  const cv::Mat from_rgba = apply(rgba, a, std::string("Balanced"));
  const cv::Mat from_rgb = apply(s.img, b, std::string("Balanced"));
  EXPECT_EQ(from_rgba.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(from_rgba, from_rgb, cv::NORM_INF), 0.0);
}

TEST(Apply, MaskOfAnotherSizeIsMadeAgainAndKept) {
  Scene s = scene();
  Reading r = s.reading;
  const cv::Mat own_mask = r.mask;
  Reading stale = s.reading;
  stale.mask = cv::Mat::zeros(10, 10, CV_32F);
  const cv::Mat a = apply(s.img, r, Profile{0, 0, 0, 0, 0, 0.5});
  const cv::Mat b = apply(s.img, stale, Profile{0, 0, 0, 0, 0, 0.5});
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_EQ(stale.mask.size(), cv::Size(10, 10));
  EXPECT_EQ(r.mask.data, own_mask.data);
}

TEST(Apply, NeverWritesTheReadingsMaskOrThePhoto) {
  const Portrait p = synthetic_portrait();
  Scene s = scene();
  const cv::Mat mask_before = s.reading.mask.clone(), img_before = s.img.clone();
  const Features f{cv::Point2d(p.left_eye), cv::Point2d(p.right_eye), cv::Point2d(p.mouth),
                   cv::Point2d(p.mouth) + cv::Point2d(20, 0)};
  s.reading.gains = {1.05, 1.0, 0.95};
  apply(s.img, s.reading, Profile{1, 1, 1, 1, 1, 0.5}, std::nullopt, cv::Mat(), f);
  EXPECT_EQ(cv::norm(s.reading.mask, mask_before, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(s.img, img_before, cv::NORM_INF), 0.0);
}

TEST(Apply, EarlierSmoothingStillGetsMicroContrast) {
  Scene s = scene();
  Reading fresh = s.reading, earlier = s.reading;
  earlier.smoothing = 0.3;
  earlier.notes = {"skin evened 30%"};
  const cv::Mat a = apply(s.img, fresh, Profile{0, 1e-9, 0, 0, 1.0, 0});
  const cv::Mat b = apply(s.img, earlier, Profile{0, 1e-9, 0, 0, 1.0, 0});
  EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_EQ(earlier.notes, std::vector<std::string>{"skin evened 30%"});
  EXPECT_EQ(earlier.smoothing, 0.3);
}

// ---------------------------------------------------------------------------------------------
// Beautify on the real portrait

cv::Mat astronaut() { return core::codecs::read_image(testsupport::asset("astronaut.png")); }

const FaceBox ASTRONAUT_FACE(177, 67, 93, 93);

TEST(Beautify, EveryProfileOnTheRealPortrait) {
  const cv::Mat photo = astronaut();
  ASSERT_FALSE(photo.empty());
  const cv::Mat keep = photo.clone();
  std::shared_ptr<const Reading> first;
  for (const auto& [name, profile] : PROFILES) {
    const Beautified out =
        beautify(photo, ASTRONAUT_FACE, std::string(name), cv::Vec3d(255, 255, 255));
    ASSERT_TRUE(out.reading);
    const Reading& r = *out.reading;
    SCOPED_TRACE(std::string(name) + ": " + to_string(r));
    EXPECT_EQ(cv::norm(photo, keep, cv::NORM_INF), 0.0);
    EXPECT_GT(r.skin_fraction, 0.01);
    EXPECT_NE(r.tone, "unknown");
    EXPECT_GT(r.skin_lightness, 30.0);
    if (name == "Off") {
      EXPECT_EQ(out.image.data, photo.data);
      EXPECT_TRUE(r.notes.empty());
      EXPECT_EQ(r.smoothing, 0.0);
      first = out.reading;
      continue;
    }
    EXPECT_EQ(out.image.type(), CV_8UC3);
    EXPECT_EQ(out.image.size(), photo.size());
    EXPECT_FALSE(r.notes.empty());
    // Apart from what apply adds, the reading does not depend on the profile.
    Reading measured = r;
    measured.notes.clear();
    measured.smoothing = 0.0;
    EXPECT_EQ(measured, *first);
    // Notes only for corrections the profile makes.
    const bool evened = r.smoothing > 0.0;
    EXPECT_EQ(evened, profile.smooth > 0.0 && r.summary().find("skin evened") != std::string::npos);
    if (name == "Colour only") EXPECT_EQ(r.summary().find("skin evened"), std::string::npos);
    for (const std::string& note : r.notes) {
      EXPECT_TRUE(note.starts_with("cast ") || note.starts_with("exposure ") ||
                  note.starts_with("skin evened ") || note.starts_with("clothing separated "))
          << note;
    }
    // A retouch, not a new picture.
    const double mean_change = cv::norm(out.image, photo, cv::NORM_L1) / photo.total() / 3.0;
    EXPECT_GT(mean_change, 0.2);
    EXPECT_LT(mean_change, 25.0);
  }
}

TEST(Beautify, NotesOfEachProfileOnTheRealPortrait) {
  // The astronaut's face reads light-medium with a green-blue cast on a*; the evening runs at the
  // profile's full share because the face measures as fully blotchy at this size.
  const cv::Mat photo = astronaut();
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Off", {}},
      {"Colour only", {"cast 6/3 removed", "exposure +5% for light-medium skin"}},
      {"Gentle", {"cast 6/3 removed", "exposure +4% for light-medium skin", "skin evened 20%"}},
      {"Balanced", {"cast 6/3 removed", "exposure +5% for light-medium skin", "skin evened 55%"}},
      {"Studio", {"cast 6/3 removed", "exposure +6% for light-medium skin", "skin evened 95%"}},
  };
  for (const auto& [name, notes] : cases) {
    const Beautified out =
        beautify(photo, ASTRONAUT_FACE, std::string(name), cv::Vec3d(255, 255, 255));
    EXPECT_EQ(out.reading->notes, notes) << name;
    EXPECT_EQ(out.reading->tone, "light-medium");
  }
}

TEST(Beautify, StrongerProfilesEvenMore) {
  const cv::Mat photo = astronaut();
  double last = -1.0;
  for (const char* name : {"Gentle", "Balanced", "Studio"}) {
    const Beautified out = beautify(photo, ASTRONAUT_FACE, std::string(name));
    EXPECT_GE(out.reading->smoothing, last) << name;
    last = out.reading->smoothing;
  }
}

TEST(Beautify, PhotoAloneAndNoSkin) {
  const cv::Mat photo = astronaut();
  const Beautified plain = beautify(photo);
  EXPECT_EQ(plain.reading->clothing_shift, 0.0);
  EXPECT_TRUE(plain.reading->adapted);
  EXPECT_EQ(plain.reading->summary().find("skin evened"), std::string::npos);

  const cv::Mat dark(80, 60, CV_8UC3, cv::Scalar(3, 3, 3));
  const Beautified none = beautify(dark, std::nullopt, std::string("Studio"));
  EXPECT_EQ(none.image.data, dark.data);
  EXPECT_EQ(none.reading->summary(), "no skin found \u2014 left alone");
}

// A face model that answers one YuNet row (box, two eyes, nose, two mouth corners, score) in
// the pixels of the image it is shown.
class OneFace : public core::face::detail::FaceModel {
 public:
  explicit OneFace(std::array<float, 15> row) : row_(row) {}
  void set_input_size(cv::Size) override {}
  cv::Mat detect(const cv::Mat&) override { return cv::Mat(1, 15, CV_32F, row_.data()).clone(); }

 private:
  std::array<float, 15> row_;
};

TEST(FaceRecords, ConvertFromTheFaceFinder) {
  // The finder's own answers on a photo, through the conversions this module takes them by. The
  // model names the person's right eye and mouth corner first (the image's right here, as on a
  // mirrored selfie); every number differs, so a swapped field or pair shows.
  core::face::detail::reset_detectors();
  core::face::detail::install_face_model(std::make_shared<OneFace>(std::array<float, 15>{
      150.5f, 120.25f, 200, 260, 290, 200, 210, 206, 250, 260, 280, 320, 222, 316, 0.9f}));
  const cv::Mat photo(600, 500, CV_8UC3, cv::Scalar(128, 128, 128));

  const auto box = core::face::detect(photo);
  ASSERT_TRUE(box);
  EXPECT_EQ(to_face_box(*box), FaceBox(box->x, box->y, box->w, box->h));
  EXPECT_GT(box->w, 0);

  const auto points = core::face::features(photo);
  ASSERT_TRUE(points);
  const Features f = to_features(*points);
  EXPECT_EQ(f, (Features{{210, 206}, {290, 200}, {222, 316}, {280, 320}}));
  EXPECT_LT(f.left_eye.x, f.right_eye.x);
  EXPECT_LT(f.left_mouth.x, f.right_mouth.x);
  core::face::detail::reset_detectors();
}

TEST(Beautify, BackOffNoteMakesANewFrozenReading) {
  const Beautified out = beautify(astronaut(), ASTRONAUT_FACE, std::string("Studio"));
  const auto eased =
      with_note(*out.reading, "eased to Balanced - Studio was costing this face its texture");
  EXPECT_EQ(eased->notes.size(), out.reading->notes.size() + 1);
  EXPECT_EQ(eased->notes.back(), "eased to Balanced - Studio was costing this face its texture");
  EXPECT_EQ(eased->mask.data, out.reading->mask.data);
}

}  // namespace
}  // namespace core::beauty
