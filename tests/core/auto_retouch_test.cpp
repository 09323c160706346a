#include "core/auto_retouch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/beauty.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/face.h"
#include "core/image.h"
#include "support/log_capture.h"
#include "support/testdata.h"

namespace {

namespace ar = core::auto_retouch;
namespace face = core::face;
using ar::Customize;
using ar::FeaturePoints;
using ar::Settings;
using core::beauty::Profile;

// --- settings and profiles ------------------------------------------------------------------

TEST(Settings, DefaultsAreTheStrongRowAndStrongStrength) {
  const Settings s;
  EXPECT_EQ(s.style, "Natural");
  EXPECT_EQ(s.strength, "Strong");
  EXPECT_TRUE(s.skin && s.light && s.colour && s.eye_detail && s.print_detail);
  EXPECT_EQ(s.custom, (Customize{35, "Strong", 4, 22, "Auto", 20}));
  EXPECT_EQ(s.custom, ar::defaults("Strong"));
  EXPECT_EQ(Settings{}, Settings{});
  Settings other;
  other.custom.eye_detail = 21;
  EXPECT_NE(other, Settings{});
}

TEST(Settings, DefaultsOfEachStrength) {
  const Customize natural{12, "Medium", 0, 8, "Auto", 10};
  EXPECT_EQ(Customize{}, natural);
  EXPECT_EQ(ar::defaults(), natural);
  EXPECT_EQ(ar::defaults("Natural"), natural);
  EXPECT_EQ(ar::defaults("Very strong"), natural);
  EXPECT_EQ(ar::defaults("natural"), natural);  // compared letter for letter
  EXPECT_EQ(ar::defaults("Light"), (Customize{6, "Light", 0, 5, "Auto", 6}));
  EXPECT_EQ(ar::defaults("Strong"), (Customize{35, "Strong", 4, 22, "Auto", 20}));
}

void expect_profile(const Profile& got, const Profile& want) {
  EXPECT_NEAR(got.cast, want.cast, 1e-12);
  EXPECT_NEAR(got.clothing, want.clothing, 1e-12);
  EXPECT_NEAR(got.exposure, want.exposure, 1e-12);
  EXPECT_NEAR(got.smooth, want.smooth, 1e-12);
  EXPECT_NEAR(got.evening, want.evening, 1e-12);
  EXPECT_NEAR(got.detail, want.detail, 1e-12);
}

Settings with(const std::string& style, const std::string& strength) {
  Settings s;
  s.style = style;
  s.strength = strength;
  s.custom = ar::defaults(strength);
  return s;
}

// Profile{cast, exposure, smooth, clothing, detail, evening}.
TEST(ProfileFor, TheWorkedTableWithEveryTickOn) {
  struct Case {
    const char* style;
    const char* strength;
    Profile want;
  };
  const Case cases[] = {
      {"Natural", "Light", {0.8, 0.8, 0.2, 0.8, 0.25, 0.06}},
      {"Natural", "Natural", {1.0, 1.0, 0.55, 1.0, 0.35, 0.12}},
      {"Natural", "Strong", {1.15, 1.38, 0.95, 1.15, 0.5, 0.35}},
      {"Studio", "Light", {0.8, 0.8, 0.24, 0.8, 0.25, 0.06}},
      {"Studio", "Natural", {1.0, 1.0, 0.66, 1.0, 0.35, 0.12}},
      {"Studio", "Strong", {1.15, 1.38, 1.14, 1.15, 0.5, 0.35}},
      {"Document", "Light", {1.0, 1.0, 0.0, 1.0, 0.0, 0.0}},
      {"Document", "Natural", {1.0, 1.0, 0.0, 1.0, 0.0, 0.0}},
      {"Document", "Strong", {1.0, 1.2, 0.0, 1.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " / " + c.strength);
    expect_profile(ar::profile_for(with(c.style, c.strength)), c.want);
  }
  expect_profile(ar::profile_for(Settings{}), {1.15, 1.38, 0.95, 1.15, 0.5, 0.35});
}

TEST(ProfileFor, TicksAndFinerValues) {
  // Document leaves the face alone whether the skin tick is on or off.
  Settings doc = with("Document", "Strong");
  doc.skin = false;
  expect_profile(ar::profile_for(doc), {1.0, 1.2, 0.0, 1.0, 0.0, 0.0});

  Settings no_cast = with("Natural", "Natural");
  no_cast.custom.colour_correction = "Off";
  expect_profile(ar::profile_for(no_cast), {0.0, 1.0, 0.55, 1.0, 0.35, 0.12});
  no_cast.custom.colour_correction = "auto";  // any text but "Auto" turns it off
  EXPECT_EQ(ar::profile_for(no_cast).cast, 0.0);

  for (const char* style : {"Natural", "Studio", "Document", "Glamour"}) {
    for (const char* strength : {"Light", "Strong", "Huge"}) {
      Settings off = with(style, strength);
      off.skin = off.light = off.colour = false;
      off.custom.face_light = 10;
      const Profile p = ar::profile_for(off);
      expect_profile(p, {0, 0, 0, 0, 0, 0});
      EXPECT_FALSE(p);
    }
  }

  Settings dark = with("Natural", "Strong");
  dark.light = false;
  expect_profile(ar::profile_for(dark), {1.15, 0.0, 0.95, 1.15, 0.5, 0.35});

  Settings lit = with("Natural", "Strong");
  lit.custom.face_light = -30;
  EXPECT_NEAR(ar::profile_for(lit).exposure, 0.575, 1e-12);
  lit.custom.face_light = 30;
  EXPECT_NEAR(ar::profile_for(lit).exposure, 1.725, 1e-12);
  lit.custom.face_light = -10;
  EXPECT_NEAR(ar::profile_for(lit).exposure, 0.575, 1e-12);

  Settings odd = with("Natural", "Huge");
  odd.custom = ar::defaults("Natural");
  expect_profile(ar::profile_for(odd), {1.0, 1.0, 0.55, 1.0, 0.35, 0.12});

  for (const char* strength : {"Light", "Natural", "Strong"}) {
    EXPECT_EQ(ar::profile_for(with("Glamour", strength)),
              ar::profile_for(with("Natural", strength)));
  }

  Settings bare = with("Natural", "Strong");
  bare.custom.skin_smoothing = 0;
  expect_profile(ar::profile_for(bare), {1.15, 1.38, 0.95, 1.15, 0.5, 0.0});
}

TEST(ProfileFor, LeavesTheNamedProfilesAlone) {
  const auto before = core::beauty::PROFILES;
  ar::profile_for(with("Studio", "Strong"));
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(core::beauty::PROFILES[i].second, before[i].second);
  }
}

// --- spot removal on a drawn face -----------------------------------------------------------

const cv::Scalar kSkin(224, 172, 140);

// A 400 x 400 photo of even skin: face box (50, 50, 300, 300), eyes at (140, 170) and (260, 170),
// mouth corners at (160, 290) and (240, 290). Medium gives spot size 9 (median window 19), Light 7,
// Strong 13.
struct Drawn {
  cv::Mat img = cv::Mat(400, 400, CV_8UC3, kSkin);
  face::Box box{50, 50, 300, 300};
  FeaturePoints points{{{140, 170}, {260, 170}}, {{160, 290}, {240, 290}}};
};

const cv::Point kCheek{100, 245};
const cv::Point kForehead{200, 68};

void dark_disc(cv::Mat& img, cv::Point centre, int radius, int darkness) {
  cv::circle(img, centre, radius, kSkin - cv::Scalar::all(darkness), cv::FILLED, cv::LINE_8);
}

void dark_rect(cv::Mat& img, cv::Rect r, int darkness) {
  img(r).setTo(kSkin - cv::Scalar::all(darkness));
}

// The bounding box of the pixels where a and b differ (empty when none).
cv::Rect changed(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  cv::Mat any;
  cv::cvtColor(diff, any, cv::COLOR_RGB2GRAY);
  std::vector<cv::Point> where;
  cv::findNonZero(any > 0, where);
  return where.empty() ? cv::Rect() : cv::boundingRect(where);
}

bool inside(const cv::Rect& inner, const cv::Rect& outer) { return (inner & outer) == inner; }

cv::Rect around(cv::Point c, int half) {
  return {c.x - half, c.y - half, 2 * half + 1, 2 * half + 1};
}

TEST(RemoveSpots, ARoundMarkOnTheCheekGoesAndNothingElseChanges) {
  for (const char* level : {"Light", "Medium", "Strong"}) {
    SCOPED_TRACE(level);
    Drawn f;
    dark_disc(f.img, kCheek, 2, 60);
    const cv::Mat before = f.img.clone();
    const auto [out, count] = ar::remove_spots(f.img, f.box, f.points, level);
    EXPECT_EQ(count, 1);
    ASSERT_NE(out.data, f.img.data);
    EXPECT_EQ(cv::norm(f.img, before, cv::NORM_INF), 0.0) << "the input is never changed";
    EXPECT_TRUE(inside(changed(out, f.img), around(kCheek, 2 + 4)));
    EXPECT_LE(cv::norm(out(around(kCheek, 2)), cv::Mat(5, 5, CV_8UC3, kSkin), cv::NORM_INF), 6.0);
  }
}

TEST(RemoveSpots, GatesReturnTheVeryImage) {
  Drawn f;
  dark_disc(f.img, kCheek, 2, 60);
  for (const char* level : {"Off", "medium", "", "Extreme"}) {
    const auto [out, count] = ar::remove_spots(f.img, f.box, f.points, level);
    EXPECT_EQ(out.data, f.img.data) << level;
    EXPECT_EQ(count, 0);
  }
  const auto [none, n0] = ar::remove_spots(f.img, f.box, std::nullopt, "Strong");
  EXPECT_EQ(none.data, f.img.data);
  EXPECT_EQ(n0, 0);

  // Eyes 7.9 pixels apart: too small a face to work on; exactly 8: the search runs.
  FeaturePoints close{{{196, 170}, {203.9, 170}}, {{190, 290}, {210, 290}}};
  EXPECT_EQ(ar::remove_spots(f.img, f.box, close, "Medium").first.data, f.img.data);
  close.first.second.x = 204;
  EXPECT_EQ(ar::remove_spots(f.img, f.box, close, "Medium").second, 1);

  // Nothing dark enough: the very image.
  const Drawn clean;
  EXPECT_EQ(ar::remove_spots(clean.img, clean.box, clean.points, "Strong").first.data,
            clean.img.data);
}

TEST(RemoveSpots, DarknessThresholdOfEachLevel) {
  // Light wants more than 35.7 grey levels, Medium 25.5, Strong 17.85.
  struct Case {
    int darkness;
    int light, medium, strong;
  };
  const Case cases[] = {{36, 1, 1, 1}, {35, 0, 1, 1}, {26, 0, 1, 1},
                        {25, 0, 0, 1}, {18, 0, 0, 1}, {17, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.darkness);
    Drawn f;
    dark_disc(f.img, kCheek, 2, c.darkness);
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Light").second, c.light);
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Medium").second, c.medium);
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Strong").second, c.strong);
  }
}

TEST(RemoveSpots, ShapeTests) {
  // At Medium the spot size is 9: a box up to 18 long, up to 2.5 times as long as wide, filling
  // at least 30 % of its box.
  struct Case {
    const char* name;
    cv::Rect mark;
    int want;
  };
  const Case cases[] = {
      {"18 long", {92, 241, 18, 8}, 1},
      {"19 long", {92, 241, 19, 8}, 0},
      {"2 x 5", {99, 243, 2, 5}, 1},
      {"2 x 6", {99, 243, 2, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn f;
    dark_rect(f.img, c.mark, 60);
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Medium").second, c.want);
  }
  // A thick diagonal in a 10 x 10 box: 30 pixels fill exactly 30 % and pass; 29 do not.
  for (int extra : {2, 1}) {
    Drawn f;
    const cv::Vec3b dark(164, 112, 80);
    const cv::Point o(95, 240);
    for (int i = 0; i < 10; ++i) f.img.at<cv::Vec3b>(o + cv::Point(i, i)) = dark;
    for (int i = 0; i < 9; ++i) {
      f.img.at<cv::Vec3b>(o + cv::Point(i + 1, i)) = dark;
      f.img.at<cv::Vec3b>(o + cv::Point(i, i + 1)) = dark;
    }
    f.img.at<cv::Vec3b>(o + cv::Point(2, 0)) = dark;
    if (extra == 2) f.img.at<cv::Vec3b>(o + cv::Point(0, 2)) = dark;
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Medium").second, extra == 2 ? 1 : 0)
        << 28 + extra << " pixels";
  }
}

TEST(RemoveSpots, FeaturesStubbleCrowdsAndTheFaceEdgeKeepTheirMarks) {
  struct Case {
    const char* name;
    std::vector<cv::Point> marks;
    int want;
  };
  const Case cases[] = {
      {"forehead", {kForehead}, 1},
      {"cheek and forehead", {kCheek, kForehead}, 2},
      {"left eye", {{140, 170}}, 0},
      {"brow", {{140, 135}}, 0},
      {"nose", {{200, 235}}, 0},
      {"lip", {{200, 295}}, 0},
      {"mouth corner", {{160, 290}}, 0},
      {"outside the inner face", {{60, 200}}, 0},
      {"at the inner face's edge", {{82, 206}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawn f;
    for (const cv::Point& p : c.marks) dark_disc(f.img, p, 1, 60);
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Strong").second, c.want);
  }
  // Two marks so close that each is more than 5 % of the other's ring: both stay. At Light the
  // ring of a 4 x 4 mark is 18 x 18 less 16 = 308 pixels; the other mark's 16 exceed 15.4.
  for (int gap : {4, 20}) {
    Drawn f;
    dark_rect(f.img, {96, 240, 4, 4}, 60);
    dark_rect(f.img, {100 + gap, 240, 4, 4}, 60);
    EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Light").second, gap == 4 ? 0 : 2) << gap;
  }
  // Stubble: a checkerboard of +-12 round the mark spreads the ring's brightness above 9.
  Drawn f;
  for (int y = kCheek.y - 15; y <= kCheek.y + 15; ++y) {
    for (int x = kCheek.x - 15; x <= kCheek.x + 15; ++x) {
      const int s = (x + y) % 2 ? 12 : -12;
      f.img.at<cv::Vec3b>(y, x) = cv::Vec3b(224 + s, 172 + s, 140 + s);
    }
  }
  dark_disc(f.img, kCheek, 2, 60);
  EXPECT_EQ(ar::remove_spots(f.img, f.box, f.points, "Medium").second, 0);
}

TEST(RemoveSpots, FaceBoxAtTheCornerOrOutsideThePhoto) {
  // The face reaching past the top-left corner: the patch is clamped, the photo keeps its size.
  Drawn f;
  const face::Box shifted{-100, -100, 300, 300};
  const FeaturePoints points{{{-10, 20}, {110, 20}}, {{10, 140}, {90, 140}}};
  dark_disc(f.img, {150, 95}, 2, 60);  // the right cheek
  const auto [out, count] = ar::remove_spots(f.img, shifted, points, "Medium");
  EXPECT_EQ(out.size(), f.img.size());
  EXPECT_EQ(count, 1);
  // A box wholly beyond the photo leaves no patch: nothing to do, the very image back.
  for (const face::Box& gone :
       {face::Box{500, 500, 100, 100}, face::Box{-300, 10, 200, 200}, face::Box{100, 100, 0, 0}}) {
    const auto [same, none] = ar::remove_spots(f.img, gone, f.points, "Medium");
    EXPECT_EQ(same.data, f.img.data);
    EXPECT_EQ(none, 0);
  }
}

// --- the eye step ---------------------------------------------------------------------------

TEST(EyeDetail, SharpensOnlyRoundTheEyes) {
  cv::Mat img(400, 400, CV_8UC3);
  cv::randu(img, 60, 200);
  cv::GaussianBlur(img, img, {0, 0}, 2.0);
  const Drawn f;
  const cv::Mat before = img.clone();
  const cv::Mat out = ar::eye_detail(img, f.box, f.points, 22);
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);
  // Eye ellipses 0.68 x 0.72 eye distances (120 px) round (140, 155.6) and (260, 155.6), feathered
  // by 7.2 px.
  const cv::Rect box = changed(out, img);
  EXPECT_TRUE(inside(box, cv::Rect(140 - 41 - 25, 155 - 44 - 25, 2 * 41 + 120 + 50, 2 * 44 + 50)))
      << box;
  EXPECT_GT(cv::norm(out(cv::Rect(130, 145, 20, 20)), img(cv::Rect(130, 145, 20, 20))), 0.0);
  // The crisp copy there is exactly the unsharp mask of the whole photo.
  const cv::Mat crisp = core::image::unsharp_mask(img, 1.2, 132, 2);
  EXPECT_LE(
      cv::norm(out(cv::Rect(135, 150, 10, 10)), crisp(cv::Rect(135, 150, 10, 10)), cv::NORM_INF),
      1.0);

  // Eyes under 4 px apart: the very image; 0 percent: the same pixels in a new image.
  const FeaturePoints close{{{200, 170}, {203.9, 170}}, {{190, 290}, {210, 290}}};
  EXPECT_EQ(ar::eye_detail(img, f.box, close, 22).data, img.data);
  const cv::Mat zero = ar::eye_detail(img, f.box, f.points, 0);
  EXPECT_NE(zero.data, img.data);
  EXPECT_EQ(cv::norm(zero, img, cv::NORM_INF), 0.0);
}

// --- the run --------------------------------------------------------------------------------

TEST(Run, ShapesOfTheResultOnADrawnFace) {
  Drawn f;
  dark_disc(f.img, kCheek, 2, 60);
  dark_disc(f.img, kForehead, 2, 60);
  dark_disc(f.img, {300, 245}, 2, 60);

  Settings s;
  s.custom.spot_removal = "Medium";
  const ar::Result r = ar::run(f.img, s, f.box, f.points);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.spots, 3);
  ASSERT_FALSE(r.steps.empty());
  EXPECT_EQ(r.steps.front(), "Removed 3 small spots");
  EXPECT_EQ(r.steps.back(), "Sharpened for print");
  std::string want = "Done. ";
  for (std::size_t i = 0; i < r.steps.size(); ++i) want += (i ? "; " : "") + r.steps[i];
  EXPECT_EQ(r.message, want + ".");

  Drawn one;
  dark_disc(one.img, kCheek, 2, 60);
  Settings only_spots;
  only_spots.light = only_spots.colour = only_spots.eye_detail = only_spots.print_detail = false;
  only_spots.custom.skin_smoothing = 0;
  only_spots.skin = true;
  const ar::Result single = ar::run(one.img, only_spots, one.box, one.points);
  // smooth and detail stay on with the skin tick, so the beauty pass still runs.
  EXPECT_EQ(single.steps,
            (std::vector<std::string>{"Removed 1 small spot", "Corrected skin colour and light"}));
  EXPECT_EQ(single.message, "Done. Removed 1 small spot; Corrected skin colour and light.");
  EXPECT_EQ(single.spots, 1);

  Settings nothing;
  nothing.skin = nothing.light = nothing.colour = nothing.eye_detail = nothing.print_detail = false;
  const ar::Result idle = ar::run(f.img, nothing, f.box);
  EXPECT_EQ(idle, (ar::Result{f.img, true, "Nothing needed changing.", {}, 0}));
  EXPECT_NE(idle.image.data, f.img.data) << "always a new image";

  // A caller's face box is used without a second search, even where none would be found.
  const cv::Mat grey(300, 300, CV_8UC3, cv::Scalar(128, 128, 128));
  Settings print_only = nothing;
  print_only.print_detail = true;
  const ar::Result sharp = ar::run(grey, print_only, face::Box{50, 50, 100, 100});
  EXPECT_TRUE(sharp.ok);
  EXPECT_EQ(sharp.steps, std::vector<std::string>{"Sharpened for print"});

  const ar::Result none = ar::run(grey, print_only);
  EXPECT_EQ(none, (ar::Result{grey, false, "No face was found, so nothing was changed.", {}, 0}));
}

TEST(Run, DocumentStyleSkipsSpotsAndEyesButSharpens) {
  Drawn f;
  dark_disc(f.img, kCheek, 2, 60);
  Settings s = with("Document", "Strong");
  const ar::Result r = ar::run(f.img, s, f.box, f.points);
  EXPECT_EQ(r.steps,
            (std::vector<std::string>{"Corrected skin colour and light", "Sharpened for print"}));
  EXPECT_EQ(r.spots, 0);
  s.print_detail = false;
  EXPECT_EQ(ar::run(f.img, s, f.box, f.points).steps,
            std::vector<std::string>{"Corrected skin colour and light"});
}

TEST(Run, EyeStepIsListedEvenWhenTheEyesAreTooClose) {
  Drawn f;
  Settings s;
  s.skin = s.light = s.colour = s.print_detail = false;
  const FeaturePoints close{{{200, 170}, {202, 170}}, {{190, 290}, {210, 290}}};
  const ar::Result r = ar::run(f.img, s, f.box, close);
  EXPECT_EQ(r.steps, std::vector<std::string>{"Crisper eyes"});
  EXPECT_EQ(cv::norm(r.image, f.img, cv::NORM_INF), 0.0);
  s.custom.eye_detail = 0;
  EXPECT_EQ(ar::run(f.img, s, f.box, close).message, "Nothing needed changing.");
}

TEST(Run, WithoutSettingsIsTheDefaultRecord) {
  Drawn f;
  dark_disc(f.img, kCheek, 2, 60);
  EXPECT_EQ(ar::run(f.img, std::nullopt, f.box, f.points),
            ar::run(f.img, Settings{}, f.box, f.points));
}

TEST(Run, PrintSharpeningRadiusFollowsTheWidth) {
  // Radius max(1, width / 500): 1.0 at 400 px, 3.0 at 1500 px; amount 3 x print_sharpen.
  Settings s;
  s.skin = s.light = s.colour = s.eye_detail = false;
  s.custom.print_sharpen = 20;
  for (int width : {400, 1500}) {
    cv::Mat img(60, width, CV_8UC3);
    cv::randu(img, 0, 255);
    const ar::Result r = ar::run(img, s, face::Box{10, 10, 30, 30});
    const cv::Mat want = core::image::unsharp_mask(img, std::max(1.0, width / 500.0), 60, 3);
    EXPECT_EQ(cv::norm(r.image, want, cv::NORM_INF), 0.0) << width;
  }
}

TEST(Run, RgbaAndGreyInputGiveRgbResults) {
  Drawn f;
  cv::Mat rgba;
  cv::cvtColor(f.img, rgba, cv::COLOR_RGB2RGBA);
  rgba.col(0).setTo(cv::Scalar(1, 2, 3, 0));
  const cv::Mat before = rgba.clone();
  const ar::Result r = ar::run(rgba, Settings{}, f.box, f.points);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.image.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(rgba, before, cv::NORM_INF), 0.0);
  cv::Mat grey;
  cv::cvtColor(f.img, grey, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(ar::run(grey, Settings{}, f.box, f.points).image.type(), CV_8UC3);
}

TEST(Guard, ExpectedFailuresBecomeAResultAndOthersPropagate) {
  testsupport::ScopedLogCapture log("core.auto_retouch");
  struct Case {
    const char* name;
    std::function<ar::Result()> fail;
    const char* title;
  };
  const Case cases[] = {
      {"bad_alloc", []() -> ar::Result { throw std::bad_alloc(); },
       "The computer ran out of memory"},
      {"MemoryError",
       []() -> ar::Result { throw core::errors::MemoryError("Unable to allocate 2 GiB"); },
       "The computer ran out of memory"},
      {"ValueError", []() -> ar::Result { throw core::errors::ValueError("bad value"); }, nullptr},
      {"OSError", []() -> ar::Result { throw core::errors::OSError::from_errno(28, "a.png"); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->clear();
    const ar::Result r = ar::detail::guard(c.fail);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.image.empty());
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(r.spots, 0);
    const std::string tail = ". The photo was not changed.";
    ASSERT_GT(r.message.size(), tail.size());
    EXPECT_EQ(r.message.substr(r.message.size() - tail.size()), tail);
    if (c.title) EXPECT_EQ(r.message, std::string(c.title) + tail);
    const auto errors = log->errors("core.auto_retouch");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("auto retouch failed"), std::string::npos);
  }
  EXPECT_THROW(ar::detail::guard([]() -> ar::Result { throw std::runtime_error("bug"); }),
               std::runtime_error);
  EXPECT_THROW(ar::detail::guard([]() -> ar::Result { throw std::out_of_range("bug"); }),
               std::out_of_range);
  // An empty photo is an invalid value: the failed result, not a crash.
  const ar::Result empty = ar::run(cv::Mat());
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.image.empty());
}

}  // namespace

// --- real portraits -------------------------------------------------------------------------

namespace real {

cv::Mat load(const std::string& name) {
  const cv::Mat img = core::codecs::read_image(testsupport::asset(name));
  return img.channels() == 3 ? img : core::image::to_rgb(img);
}

// One planted mark: a 5-pixel dark cross (radius 1) at a place read by eye, and the levels
// ("L", "M", "S") at which the stage removes it when it is 50 and 30 grey levels dark.
struct Planted {
  const char* where;
  cv::Point at;
  const char* removed_50;
  const char* removed_30;
};

// Marks on each portrait: on the open skin that the stage searches (outside the grown eye, brow
// and mouth regions and the nose block: the outer cheeks, the forehead, the chin) and on two
// features, the lower lip and a brow, which must stay. Open skin at these resolutions is also
// judged by the spread of brightness round a mark: the astronaut's open skin lies at the shaded
// sides of the face (spread 12 to 25 grey levels, under 80 % of the ring on skin), Grace Hopper's
// cheeks are wrinkled (spread 11 to 12) and her chin borders the collar's shadow, the grey
// portrait's forehead borders the hair; all these stay, as marks in grainy surroundings do. The
// grey portrait's cheeks are smooth within the small rings of "Light" and "Medium" (spread 7 to 8)
// but not within the larger ring of "Strong" (11 and 19).
struct Sitter {
  const char* file;
  std::vector<Planted> marks;
};

const std::vector<Sitter>& sitters() {
  static const std::vector<Sitter> all = {
      {"astronaut.png",
       {{"left cheek", {194, 122}, "", ""},
        {"right cheek", {257, 124}, "", ""},
        {"lower lip", {224, 156}, "", ""},
        {"brow", {202, 91}, "", ""}}},
      {"grace_hopper.jpg",
       {{"left cheek", {202, 242}, "", ""},
        {"right cheek", {329, 237}, "", ""},
        {"chin", {267, 317}, "", ""},
        {"lower lip", {262, 285}, "", ""},
        {"brow", {220, 170}, "", ""}}},
      {"sh0r.pgm",
       {{"forehead", {94, 52}, "", ""},
        {"left cheek", {62, 112}, "LM", "M"},
        {"right cheek", {122, 112}, "LM", "M"},
        {"lower lip", {92, 143}, "", ""},
        {"brow", {70, 76}, "", ""}}},
  };
  return all;
}

}  // namespace real

TEST(RealPortraits, PlantedMarksOnTheSkinGoAndMarksOnFeaturesStay) {
  for (const auto& sitter : real::sitters()) {
    SCOPED_TRACE(sitter.file);
    const cv::Mat photo = real::load(sitter.file);
    const auto box = face::detect(photo);
    ASSERT_TRUE(box);
    const auto points = ar::detail::feature_points(photo, *box);
    ASSERT_TRUE(points);
    for (int darkness : {50, 30}) {
      cv::Mat img = photo.clone();
      for (const auto& p : sitter.marks) {
        cv::Mat disc = cv::Mat::zeros(img.size(), CV_8U);
        cv::circle(disc, p.at, 1, cv::Scalar(255), cv::FILLED);
        cv::subtract(img, cv::Scalar::all(darkness), img, disc);
      }
      for (const char* level : {"Light", "Medium", "Strong"}) {
        SCOPED_TRACE(std::string(level) + ", " + std::to_string(darkness) + " dark");
        const auto [out, count] = ar::remove_spots(img, *box, points, level);
        int want_count = 0;
        for (const auto& p : sitter.marks) {
          const std::string levels = darkness == 50 ? p.removed_50 : p.removed_30;
          const bool want = levels.find(level[0]) != std::string::npos;
          want_count += want;
          const cv::Rect r(p.at.x - 1, p.at.y - 1, 3, 3);
          EXPECT_EQ(cv::norm(out(r), img(r), cv::NORM_INF) > 0, want) << p.where;
          if (want) {
            // Blended into the skin round it: back within a few levels of the unmarked photo.
            EXPECT_LE(cv::norm(out(r), photo(r), cv::NORM_INF), 12.0) << p.where;
          }
        }
        EXPECT_EQ(count, want_count);
        if (count == 0) EXPECT_EQ(out.data, img.data);
        // Nothing changed but round the removed marks.
        cv::Mat near = cv::Mat::zeros(img.size(), CV_8U);
        for (const auto& p : sitter.marks)
          cv::circle(near, p.at, 1 + 4, cv::Scalar(255), cv::FILLED);
        cv::Mat diff;
        cv::absdiff(out, img, diff);
        diff.setTo(cv::Scalar::all(0), near);
        EXPECT_EQ(cv::norm(diff, cv::NORM_INF), 0.0);
      }
    }
  }
}

TEST(RealPortraits, TheWholeRunWithEachStyleAndStrength) {
  const cv::Mat photo = real::load("astronaut.png");
  const cv::Mat before = photo.clone();
  const auto box = face::detect(photo);
  ASSERT_TRUE(box);
  const auto points = ar::detail::feature_points(photo, *box);
  ASSERT_TRUE(points);
  for (const auto style : ar::STYLES) {
    for (const auto strength : ar::STRENGTHS) {
      SCOPED_TRACE(std::string(style) + " / " + std::string(strength));
      const Settings s = with(std::string(style), std::string(strength));
      const ar::Result r = ar::run(photo, s);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.image.size(), photo.size());
      EXPECT_EQ(r.image.type(), CV_8UC3);
      EXPECT_GT(cv::norm(r.image, photo, cv::NORM_INF), 0.0);
      const bool document = style == "Document";
      const int spots =
          document ? 0 : ar::remove_spots(photo, *box, points, s.custom.spot_removal).second;
      EXPECT_EQ(r.spots, spots);
      std::vector<std::string> want;
      if (spots == 1) want.push_back("Removed 1 small spot");
      if (spots > 1) want.push_back("Removed " + std::to_string(spots) + " small spots");
      want.push_back("Corrected skin colour and light");
      if (!document) want.push_back("Crisper eyes");
      want.push_back("Sharpened for print");
      EXPECT_EQ(r.steps, want);
      std::string message = "Done. ";
      for (std::size_t i = 0; i < want.size(); ++i) message += (i ? "; " : "") + want[i];
      EXPECT_EQ(r.message, message + ".");
      // The face and features found inside are the ones a caller would pass.
      EXPECT_EQ(ar::run(photo, s, *box, points), r);
    }
  }
  EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0.0);
  // A photo without a face: the unchanged copy and the plain sentence.
  const ar::Result none = ar::run(real::load("camera.png"));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, ar::NO_FACE);
  EXPECT_TRUE(none.steps.empty());
}

TEST(FeaturePoints, FromTheLandmarksWhenTheFaceModelIsMissing) {
  face::detail::install_face_model(nullptr);
  const cv::Mat photo = real::load("astronaut.png");
  const auto box = face::detect(photo);
  ASSERT_TRUE(box);
  const auto marks = face::landmarks(photo, *box);
  ASSERT_TRUE(marks);
  const auto points = ar::detail::feature_points(photo, *box);
  ASSERT_TRUE(points);
  EXPECT_EQ(points->first, face::landmark_eyes(*marks));
  EXPECT_EQ(points->second, (face::PointPair{(*marks)[48], (*marks)[54]}));
  EXPECT_LT(points->second.first.x, points->second.second.x);
  // Eyes read by eye at (202, 101) and (246, 103); the mouth corners either side of x 224.
  EXPECT_NEAR(points->first.first.x, 202, 3);
  EXPECT_NEAR(points->first.second.x, 246, 3);
  EXPECT_LT(points->second.first.x, 224);
  EXPECT_GT(points->second.second.x, 224);
  face::detail::reset_detectors();
}
