#include "core/beauty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace core::beauty {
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

}  // namespace
}  // namespace core::beauty
