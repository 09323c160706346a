// Tests of the tool suggestions: tables, contexts, sizes, status line, ranges and clamping; and
// a suggestion fed the face that the Haar finder gives on a real portrait.

#include "core/suggest.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "support/testdata.h"

namespace core::suggest {
namespace {

const cv::Size PORTRAIT(3000, 4000);
const Face FACE_BOX{1000, 800, 1200, 1500};

int size_of(const Suggestion& s) { return at(s.values, "size"); }

TEST(Tables, DeriveAdvancedAndWorking) {
  EXPECT_EQ(TOOLS.size(), 11u);
  EXPECT_EQ(TOOLS.front(), "heal");
  EXPECT_EQ(TOOLS.back(), "smudge");
  EXPECT_EQ(at(ADVANCED, "heal"), (std::vector<std::string>{"diffusion", "spacing", "angle",
                                                            "roundness", "dynamics", "pressure"}));
  EXPECT_EQ(at(WORKING, "blur"),
            (std::vector<std::string>{"size", "strength", "flow", "hardness", "spacing", "angle",
                                      "roundness", "dynamics", "pressure"}));
  EXPECT_EQ(RANGES.size(), 12u);
  EXPECT_EQ(at(UNITS, "size"), " px");
  EXPECT_EQ(at(UNITS, "angle"), "\u00b0");
  EXPECT_THROW(at(RANGES, "size"), std::out_of_range);
}

TEST(Suggest, PlainPhotoHeal) {
  const Suggestion s = suggest("heal", PORTRAIT);
  EXPECT_EQ(s.context, "photo");
  EXPECT_EQ(s.label, "Recommended for this photo");
  EXPECT_EQ(s.values, (Ordered<int>{{"size", 33},
                                    {"spacing", 25},
                                    {"angle", 0},
                                    {"roundness", 100},
                                    {"dynamics", 0},
                                    {"pressure", 0},
                                    {"strength", 70},
                                    {"softness", 45},
                                    {"diffusion", 50}}));
  EXPECT_EQ(s.main(), (std::vector<std::string>{"size", "strength", "softness"}));
  EXPECT_FALSE(s.zoom);
}

TEST(Suggest, SizesRoundHalfToEvenInTheTablesOrder) {
  struct Case {
    std::string tool;
    cv::Size size;
    std::optional<Face> face;
    std::optional<cv::Point2d> point;
    std::string context;
    int want;
  };
  for (const auto& c : std::vector<Case>{
           {"dodge", PORTRAIT, {}, {}, "photo", 82},
           {"brush", PORTRAIT, {}, {}, "photo", 50},
           {"heal", {1199, 1600}, {}, {}, "small", 18},
           {"heal", {1200, 1600}, {}, {}, "photo", 13},
           {"dodge", {600, 800}, {}, {}, "small", 22},
           {"heal", {4, 4}, {}, {}, "small", 2},
           {"heal", PORTRAIT, FACE_BOX, {}, "face", 42},
           {"dodge", PORTRAIT, FACE_BOX, {}, "face", 105},
           {"heal", PORTRAIT, FACE_BOX, cv::Point2d(700, 800), "face", 42},
           {"heal", PORTRAIT, FACE_BOX, cv::Point2d(699, 800), "background", 66},
           {"dodge", PORTRAIT, Face{0, 0, 10000, 10}, {}, "face", 750},
           {"heal", PORTRAIT, {}, cv::Point2d(5, 5), "photo", 33},
       }) {
    const Suggestion s = suggest(c.tool, c.size, c.face, c.point);
    EXPECT_EQ(s.context, c.context) << c.tool << " " << c.size;
    EXPECT_EQ(size_of(s), c.want) << c.tool << " " << c.size;
  }
  const Suggestion back = suggest("heal", PORTRAIT, FACE_BOX, cv::Point2d(699, 800));
  EXPECT_EQ(at(back.values, "strength"), 80);
  EXPECT_EQ(at(back.values, "softness"), 30);
}

TEST(Suggest, FallsBackToThePhotoRowButKeepsTheLabel) {
  const Suggestion clone = suggest("clone", PORTRAIT, FACE_BOX, cv::Point2d(0, 0));
  EXPECT_EQ(clone.context, "background");
  EXPECT_EQ(clone.label, "Recommended for background");
  EXPECT_EQ(at(clone.values, "opacity"), 100);
  EXPECT_EQ(at(clone.values, "softness"), 40);
  EXPECT_EQ(at(clone.values, "flow"), 100);
  const Suggestion eraser = suggest("eraser", PORTRAIT, FACE_BOX);
  EXPECT_EQ(eraser.label, "Recommended for face retouch");
  EXPECT_EQ(size_of(eraser), 63);  // 1200 x 0.035 x 1.5
  EXPECT_EQ(at(eraser.values, "hardness"), 70);
  for (const auto& tool : TOOLS) {
    const Suggestion s = suggest(tool, PORTRAIT, FACE_BOX);
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.values) keys.push_back(k);
    auto working = at(WORKING, tool);
    std::sort(keys.begin(), keys.end());
    std::sort(working.begin(), working.end());
    EXPECT_EQ(keys, working) << tool;
  }
}

TEST(Suggest, ZoomIsOnlyCarried) {
  const Suggestion a = suggest("blur", PORTRAIT, std::nullopt, std::nullopt, 0.5);
  const Suggestion b = suggest("blur", PORTRAIT, std::nullopt, std::nullopt, 4.0);
  EXPECT_EQ(a.values, b.values);
  EXPECT_EQ(*a.zoom, 0.5);
  EXPECT_EQ(suggest("heal", PORTRAIT), suggest("heal", PORTRAIT));
}

TEST(Suggest, UnknownToolFails) {
  try {
    suggest("wand", PORTRAIT);
    FAIL();
  } catch (const errors::ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown tool 'wand'");
  }
  Suggestion odd{"wand", "photo"};
  EXPECT_THROW(odd.main(), std::out_of_range);
}

TEST(Status, FreshSuggestionsAreRecommended) {
  for (const auto& tool : TOOLS) {
    for (const auto& [face, point] :
         std::vector<std::pair<std::optional<Face>, std::optional<cv::Point2d>>>{
             {std::nullopt, std::nullopt},
             {FACE_BOX, std::nullopt},
             {FACE_BOX, cv::Point2d(0, 0)}}) {
      for (const cv::Size size : {PORTRAIT, cv::Size(600, 800)}) {
        const Suggestion s = suggest(tool, size, face, point);
        EXPECT_EQ(status(s), (Status{"recommended", s.label})) << tool << " " << s.context;
      }
    }
  }
}

TEST(Status, FaceLimitsSoftBrushesAndChanges) {
  const Suggestion heal = suggest("heal", PORTRAIT, FACE_BOX);
  const Suggestion brush = suggest("brush", PORTRAIT, FACE_BOX);
  const Suggestion eraser = suggest("eraser", PORTRAIT, FACE_BOX);
  const Suggestion away = suggest("heal", PORTRAIT, FACE_BOX, cv::Point2d(0, 0));
  const Status natural{"natural", "Natural setting"};
  const Status soft{"soft", "Soft brush recommended"};
  struct Case {
    const Suggestion* s;
    Values values;
    Status want;
  };
  for (const auto& c : std::vector<Case>{
           {&heal, {{"strength", 85}}, natural},
           {&heal, {{"strength", 86}}, {"warn", "High strength may remove facial detail"}},
           {&heal,
            {{"strength", 90}, {"softness", 10}},
            {"warn", "High strength may remove facial detail"}},
           {&heal, {{"softness", 19}}, soft},
           {&heal, {{"softness", 20}}, natural},
           {&brush, {{"hardness", 61}}, soft},
           {&brush, {{"opacity", 71}}, {"warn", "Strong paint on skin may look flat"}},
           {&away, {{"strength", 100}}, {"custom", "Custom"}},
           {&eraser, {{"opacity", 50}}, natural},
           {&heal, {{"strength", 65.0}, {"size", 42.0}}, {"recommended", heal.label}},
           {&heal, {{"size", 42}}, {"recommended", heal.label}},
           {&heal, {{"unrelated", 5}}, {"recommended", heal.label}},
       }) {
    EXPECT_EQ(status(*c.s, c.values), c.want) << c.s->tool << " " << c.want.kind;
  }
  EXPECT_TRUE(is_custom(heal, {{"strength", 65.4}}));
  EXPECT_FALSE(is_custom(heal, {}));
  EXPECT_FALSE(is_custom(Suggestion{"heal", "photo"}, {{"size", 9}}));
}

TEST(Status, TooSmallOnScreen) {
  Suggestion s = suggest("heal", PORTRAIT, std::nullopt, std::nullopt, 1.19);
  EXPECT_TRUE(too_small_on_screen(s, Values{{"size", 5}}));
  EXPECT_EQ(on_screen(5, 1.19), 6);
  s.zoom = 2.0;
  EXPECT_FALSE(too_small_on_screen(s, Values{{"size", 3}}));
  EXPECT_FALSE(too_small_on_screen(s));
  s.zoom = 0.0;
  EXPECT_FALSE(too_small_on_screen(s, Values{{"size", 1}}));
  s.zoom.reset();
  EXPECT_FALSE(too_small_on_screen(s, Values{{"size", 1}}));
}

TEST(Ranges, SizeRangeClampAndOnScreen) {
  EXPECT_EQ(size_range(PORTRAIT), std::make_pair(2, 750));
  EXPECT_EQ(size_range({6, 9}), std::make_pair(2, 2));
  EXPECT_EQ(size_range({14, 20}), std::make_pair(2, 4));
  EXPECT_EQ(size_range({0, 0}), std::make_pair(2, 2));
  EXPECT_EQ(clamp("size", 1000, PORTRAIT), 750);
  EXPECT_EQ(clamp("strength", 0.4, PORTRAIT), 1);
  EXPECT_EQ(clamp("spacing", 12.5, PORTRAIT), 12);
  EXPECT_EQ(clamp("angle", -5, PORTRAIT), 0);
  EXPECT_EQ(clamp("roundness", 2, PORTRAIT), 5);
  EXPECT_EQ(clamp("angle", 190, PORTRAIT), 180);
  EXPECT_THROW(clamp("colour", 1, PORTRAIT), std::out_of_range);
  EXPECT_EQ(on_screen(5, 0.5), 2);
  EXPECT_EQ(on_screen(1, 0.1), 1);
  EXPECT_EQ(on_screen(33, 2.0), 66);
}

TEST(Suggest, UsesTheFaceTheHaarFinderGivesOnARealPortrait) {
  const cv::Mat rgb =
      image::to_rgb(codecs::decode_file(testsupport::asset("astronaut.png")).pixels);
  cv::CascadeClassifier haar("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml");
  ASSERT_FALSE(haar.empty());
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  std::vector<cv::Rect> faces;
  haar.detectMultiScale(grey, faces, 1.1, 5, 0, {60, 60});
  ASSERT_EQ(faces.size(), 1u);
  const cv::Rect f = faces[0];
  const Face face{double(f.x), double(f.y), double(f.width), double(f.height)};
  const Suggestion on =
      suggest("heal", rgb.size(), face, cv::Point2d(f.x + f.width / 2.0, f.y + f.height / 2.0));
  EXPECT_EQ(on.context, "face");
  EXPECT_EQ(size_of(on), detail::clamp_size(std::nearbyint(f.width * SIZE_OF_FACE), 512));
  const Suggestion off = suggest("heal", rgb.size(), face, cv::Point2d(500, 500));
  EXPECT_EQ(off.context, "background");
  EXPECT_EQ(size_of(off), 11);  // 512 x 0.022 = 11.264
}

}  // namespace
}  // namespace core::suggest
