#include "core/documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/face.h"
#include "support/testdata.h"

namespace {

using core::documents::Document;
using core::documents::Fit;
using core::documents::Issue;
using core::face::Box;
using core::face::CropBox;
using core::face::Head;

const Document& rule(const std::string& id) {
  const Document* d = core::documents::get(id);
  EXPECT_NE(d, nullptr) << id;
  return *d;
}

Head head_of(double crown, double chin, std::optional<double> eye, double confidence,
             double centre_x = 500) {
  Head h;
  h.crown_y = crown;
  h.chin_y = chin;
  h.eye_y = eye;
  h.centre_x = centre_x;
  h.confidence = confidence;
  return h;
}

// --- the table ------------------------------------------------------------------------------

struct Derived {
  const char* id;
  double aspect, head_fraction, head_low, head_high, eye_fraction, eye_low, eye_high;
};

TEST(DocumentTable, DerivedValuesOfTheNineRules) {
  const Derived rows[] = {
      {"icao_35x45", 0.7778, 0.7556, 0.7111, 0.8000, 0.0, 0.0, 1.0},
      {"india_passport", 0.7778, 0.7500, 0.7000, 0.8000, 0.0, 0.0, 1.0},
      {"india_visa_51", 1.0, 0.7500, 0.7000, 0.8000, 0.0, 0.0, 1.0},
      {"us_visa", 1.0, 0.5912, 0.4980, 0.6843, 0.6225, 0.5608, 0.6843},
      {"schengen", 0.7778, 0.7500, 0.7000, 0.8000, 0.0, 0.0, 1.0},
      {"uk_passport", 0.7778, 0.7000, 0.6444, 0.7556, 0.0, 0.0, 1.0},
      {"india_pan", 0.7143, 0.6750, 0.6000, 0.7500, 0.0, 0.0, 1.0},
      {"india_exam_postcard", 0.6667, 0.7, 0.0, 1.0, 0.0, 0.0, 1.0},
      {"stamp_20x25", 0.8, 0.7, 0.0, 1.0, 0.0, 0.0, 1.0},
  };
  ASSERT_EQ(core::documents::DOCUMENTS.size(), 9u);
  ASSERT_EQ(core::documents::BY_ID.size(), 9u);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Derived& r = rows[i];
    SCOPED_TRACE(r.id);
    const Document& d = core::documents::DOCUMENTS[i];
    EXPECT_EQ(d.id, r.id);
    EXPECT_NEAR(d.aspect(), r.aspect, 5e-5);
    EXPECT_NEAR(d.head_fraction(), r.head_fraction, 5e-5);
    EXPECT_NEAR(d.head_range().first, r.head_low, 5e-5);
    EXPECT_NEAR(d.head_range().second, r.head_high, 5e-5);
    EXPECT_NEAR(d.eye_fraction(), r.eye_fraction, 5e-5);
    EXPECT_NEAR(d.eye_range().first, r.eye_low, 5e-5);
    EXPECT_NEAR(d.eye_range().second, r.eye_high, 5e-5);
  }
  // Rules without bands give exactly the stated defaults.
  EXPECT_EQ(rule("stamp_20x25").head_fraction(), 0.7);
  EXPECT_EQ(rule("stamp_20x25").head_range(), (std::pair{0.0, 1.0}));
  EXPECT_EQ(rule("icao_35x45").eye_fraction(), 0.0);
  EXPECT_EQ(rule("icao_35x45").eye_range(), (std::pair{0.0, 1.0}));
}

TEST(DocumentTable, UsRuleHoldsItsPublishedFields) {
  const Document& us = rule("us_visa");
  EXPECT_EQ(us.label, "US passport / visa 51\u00d751");
  EXPECT_EQ(us.size_mm, (std::pair{51.0, 51.0}));
  EXPECT_EQ(us.head_mm, (std::pair{25.4, 34.9}));
  EXPECT_EQ(us.eye_mm, (std::pair{28.6, 34.9}));
  EXPECT_EQ(us.backgrounds, std::vector<std::string>{"White"});
  EXPECT_EQ(us.source, "US Dept of State 2\u00d72in photo requirements");
  EXPECT_EQ(us.country, "US");
  EXPECT_FALSE(us.whole_frame);
  EXPECT_TRUE(rule("india_exam_postcard").whole_frame);
  EXPECT_EQ(rule("stamp_20x25").source, "No document rule \u2014 a size only");
  EXPECT_TRUE(rule("stamp_20x25").backgrounds.empty());
}

TEST(DocumentLookup, GetAnswersAbsentForAnythingNotInTheTable) {
  EXPECT_EQ(core::documents::get(std::string(core::documents::NO_RULE)), nullptr);
  EXPECT_EQ(core::documents::get(std::string("size:35\u00d745")), nullptr);
  EXPECT_EQ(core::documents::get(std::string("old_rule_v1")), nullptr);
  EXPECT_EQ(core::documents::get(std::nullopt), nullptr);
  EXPECT_EQ(core::documents::get(std::string("us_visa")), &core::documents::DOCUMENTS[3]);
}

TEST(DocumentLookup, SizeNameReadsOnlyTheExactPrefix) {
  using core::documents::size_name;
  EXPECT_EQ(size_name(std::string("size:35\u00d745 mm")), "35\u00d745 mm");
  EXPECT_EQ(size_name(std::string("size:")), "");
  EXPECT_EQ(size_name(std::string("us_visa")), std::nullopt);
  EXPECT_EQ(size_name(std::string("none")), std::nullopt);
  EXPECT_EQ(size_name(std::string("Size:35x45")), std::nullopt);
  EXPECT_EQ(size_name(std::nullopt), std::nullopt);
}

TEST(DocumentLookup, ForeignMeansAnotherCountry) {
  const std::vector<bool> want = {false, false, false, true, true, true, false, false, false};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(core::documents::is_foreign(core::documents::DOCUMENTS[i]), want[i])
        << core::documents::DOCUMENTS[i].id;
  }
}

TEST(DocumentLookup, EntriesListHomeDocumentsThenSizes) {
  const auto list = core::documents::entries({"A", "B"}, false);
  ASSERT_EQ(list.size(), 8u);
  const std::vector<std::string> ids = {"icao_35x45", "india_passport",      "india_visa_51",
                                        "india_pan",  "india_exam_postcard", "stamp_20x25"};
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(list[i].second, ids[i]);
  EXPECT_EQ(list[0].first, "ICAO / general passport 35\u00d745");
  EXPECT_EQ(list[6], (core::documents::Entry{"By size \u2014 A", "size:A"}));
  EXPECT_EQ(list[7], (core::documents::Entry{"By size \u2014 B", "size:B"}));
}

TEST(DocumentLookup, EntriesWithForeignAndCustomSize) {
  const auto list = core::documents::entries({"A"}, true, std::string("C"));
  ASSERT_EQ(list.size(), 11u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(list[i].second, core::documents::DOCUMENTS[i].id);
  EXPECT_EQ(list[9].second, "size:A");
  EXPECT_EQ(list[10], (core::documents::Entry{"By size \u2014 C", "size:C"}));
  EXPECT_EQ(core::documents::entries({"A"}, true, std::string("")).size(), 10u);
  EXPECT_EQ(core::documents::entries({}, true).size(), 9u);
}

// --- summary and issues ---------------------------------------------------------------------

TEST(FitSummary, FinishedTexts) {
  Fit unmeasured;
  EXPECT_EQ(unmeasured.summary(), "head 0% \u00b7 estimated");

  Fit f;
  f.measured = true;
  f.head_fraction = 0.75;
  f.eye_fraction = 0.625;  // 62.5 goes to the even 62
  EXPECT_EQ(f.summary(), "head 75% \u00b7 eyes 62% up");

  Fit tight;
  tight.measured = true;
  tight.head_fraction = 0.8;
  tight.limited = true;
  EXPECT_EQ(tight.summary(), "head 80% \u00b7 photo too tight \u2014 no room to frame it properly");
}

Fit measured_fit(double head_fraction, double eye_fraction, bool head_ok, bool eye_ok,
                 bool limited = false) {
  Fit f;
  f.measured = true;
  f.eye_line = true;
  f.head_fraction = head_fraction;
  f.eye_fraction = eye_fraction;
  f.head_ok = head_ok;
  f.eye_ok = eye_ok;
  f.limited = limited;
  return f;
}

TEST(FitIssues, MessagesInMillimetres) {
  const Fit head_half = measured_fit(0.5, 0.0, false, true);
  EXPECT_EQ(
      core::documents::issues(&rule("icao_35x45"), &head_half),
      (std::vector<Issue>{
          {"bad", "Head is 22.5mm where ICAO / general passport 35\u00d745 wants 32\u201336mm"}}));

  const Fit eyes_half = measured_fit(0.59, 0.5, true, false);
  EXPECT_EQ(core::documents::issues(&rule("us_visa"), &eyes_half),
            (std::vector<Issue>{{"bad",
                                 "Eyes sit 25.5mm above the bottom where US passport / visa "
                                 "51\u00d751 wants 28.6\u201334.9mm"}}));

  const Fit unmeasured;
  EXPECT_EQ(core::documents::issues(&rule("uk_passport"), &unmeasured),
            (std::vector<Issue>{{"warn",
                                 "Head not measured \u2014 the UK passport 35\u00d745 framing is "
                                 "estimated, not checked"}}));
}

TEST(FitIssues, OrderIsHeadEyesThenTooTight) {
  const Fit f = measured_fit(0.9, 0.2, false, false, true);
  const auto list = core::documents::issues(&rule("us_visa"), &f);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].message.rfind("Head is 45.9mm", 0), 0u);
  EXPECT_EQ(list[1].message.rfind("Eyes sit 10.2mm", 0), 0u);
  EXPECT_EQ(list[2], (Issue{"bad",
                            "Photo too tight to frame this document \u2014 retake with room above "
                            "the head"}));
  Fit unmeasured_tight;
  unmeasured_tight.limited = true;
  const auto only = core::documents::issues(&rule("us_visa"), &unmeasured_tight);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].severity, "warn");
}

TEST(FitIssues, RulesWithoutBandsNeverComplainAboutThem) {
  const Fit f = measured_fit(1.2, 0.1, false, false);
  EXPECT_TRUE(core::documents::issues(&rule("stamp_20x25"), &f).empty());
  const auto icao = core::documents::issues(&rule("icao_35x45"), &f);
  ASSERT_EQ(icao.size(), 1u);  // the head message only: ICAO has no eye band
  EXPECT_EQ(icao[0].message.rfind("Head is", 0), 0u);
  EXPECT_TRUE(core::documents::issues(nullptr, &f).empty());
  EXPECT_TRUE(core::documents::issues(&rule("us_visa"), nullptr).empty());
}

TEST(FitIssues, BandValuesPrintInGeneralFormat) {
  const Fit f = measured_fit(0.1, 0.0, false, true);
  EXPECT_NE(
      core::documents::issues(&rule("india_pan"), &f)[0].message.find("wants 21\u201326.25mm"),
      std::string::npos);
  EXPECT_NE(core::documents::issues(&rule("india_visa_51"), &f)[0].message.find("35.7\u201340.8mm"),
            std::string::npos);
}

// --- judge ----------------------------------------------------------------------------------

TEST(Judge, TrustsAHeadFromConfidenceOneHalf) {
  const CropBox box{0, 0, 300, 300};
  const Fit low =
      core::documents::judge(rule("icao_35x45"), head_of(30, 250, 120, 0.49), box, "hand", true);
  EXPECT_FALSE(low.measured);
  EXPECT_EQ(low.bound_by, "head");  // the caller's label is not kept for an unmeasured verdict
  EXPECT_FALSE(low.limited);
  EXPECT_EQ(low.box, box);

  const Fit ok =
      core::documents::judge(rule("icao_35x45"), head_of(30, 250, 120, 0.5), box, "hand", true);
  EXPECT_TRUE(ok.measured);
  EXPECT_EQ(ok.bound_by, "hand");
  EXPECT_TRUE(ok.limited);
  EXPECT_DOUBLE_EQ(ok.head_fraction, 220.0 / 300.0);
  EXPECT_DOUBLE_EQ(ok.eye_fraction, 180.0 / 300.0);
  EXPECT_TRUE(ok.head_ok);  // 0.733 within 0.711..0.8
  EXPECT_TRUE(ok.eye_ok);   // ICAO has no eye band

  EXPECT_FALSE(core::documents::judge(rule("icao_35x45"), std::nullopt, box).measured);
  EXPECT_FALSE(
      core::documents::judge(rule("icao_35x45"), head_of(30, 250, 120, 0.9), {0, 50, 300, 50})
          .measured);
  EXPECT_FALSE(
      core::documents::judge(rule("icao_35x45"), head_of(30, 250, 120, 0.9), {0, 60, 300, 50})
          .measured);
}

TEST(Judge, BandEndsAreInclusive) {
  // A 45-row crop of a 35x45 rule: one row is one millimetre, so head heights land on the band.
  const CropBox box{0, 0, 35, 45};
  auto verdict = [&](double head_px) {
    return core::documents::judge(rule("icao_35x45"), head_of(0, head_px, std::nullopt, 0.9), box)
        .head_ok;
  };
  EXPECT_TRUE(verdict(32));
  EXPECT_TRUE(verdict(36));
  EXPECT_FALSE(verdict(31.99));
  EXPECT_FALSE(verdict(36.01));
}

TEST(Judge, MissingEyeLineIsReportedAsNotFoundNotAsZeroMillimetres) {
  const CropBox box{0, 0, 510, 510};
  const Fit f = core::documents::judge(rule("us_visa"), head_of(100, 400, std::nullopt, 0.6), box);
  ASSERT_TRUE(f.measured);
  EXPECT_TRUE(f.head_ok);
  EXPECT_FALSE(f.eye_ok);
  EXPECT_FALSE(f.eye_line);
  EXPECT_EQ(f.eye_fraction, 0.0);
  EXPECT_EQ(f.summary(), "head 59%");
  const auto list = core::documents::issues(&rule("us_visa"), &f);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (Issue{"warn",
                            "Eye line not found \u2014 the eyes could not be checked where US "
                            "passport / visa 51\u00d751 wants 28.6\u201334.9mm"}));
  EXPECT_EQ(list[0].message.find("0.0mm"), std::string::npos);
  // A rule without an eye band does not care.
  EXPECT_TRUE(core::documents::judge(rule("uk_passport"), head_of(100, 400, std::nullopt, 0.6), box)
                  .eye_ok);
}

// --- fit ------------------------------------------------------------------------------------

TEST(DocumentFit, UnusableHeadFallsBackToTheFaceCrop) {
  const cv::Mat img(1000, 1000, CV_8UC3, cv::Scalar::all(128));
  const Box face{400, 300, 200, 200};
  const Fit f = core::documents::fit(img, rule("icao_35x45"), head_of(200, 500, 380, 0.49), face);
  EXPECT_FALSE(f.measured);
  core::face::CropOptions o;
  o.face = face;
  EXPECT_EQ(f.box, core::face::crop_box(img, rule("icao_35x45").aspect(), o));
  EXPECT_EQ(f, (Fit{.box = f.box}));
}

TEST(DocumentFit, HeadSizesTheCropWithoutAnEyeBand) {
  const cv::Mat img(1000, 1000, CV_8UC3, cv::Scalar::all(128));
  const Head head = head_of(200, 500, 380, 0.5);
  const Fit f = core::documents::fit(img, rule("uk_passport"), head, Box{400, 300, 200, 300});
  ASSERT_TRUE(f.measured);
  EXPECT_EQ(f.bound_by, "head");
  EXPECT_FALSE(f.limited);
  // 300 px of head at the rule's 0.7 wants a crop 428.57 px tall.
  EXPECT_NEAR(f.box.height(), 300 / 0.7, 1.0);
  EXPECT_NEAR(f.box.width(), 300 / 0.7 * 35 / 45, 1.0);
  EXPECT_TRUE(f.head_ok);
  // Headroom: 15 % of the spare height above the crown.
  EXPECT_EQ(f.box.top, static_cast<int>(200 - (300 / 0.7 - 300) * 0.15));
}

TEST(DocumentFit, EyeBandPlacesTheCrop) {
  const cv::Mat img(1200, 1000, CV_8UC3, cv::Scalar::all(128));
  const Document& us = rule("us_visa");
  const Fit f = core::documents::fit(img, us, head_of(300, 600, 450, 0.9), Box{400, 400, 200, 200});
  ASSERT_TRUE(f.measured);
  EXPECT_EQ(f.bound_by, "eyes");
  const int crop_h = f.box.height();
  EXPECT_NEAR(crop_h, 300 / us.head_fraction(), 1.0);
  EXPECT_EQ(f.box.top, static_cast<int>(450 - crop_h * (1 - us.eye_fraction())));
  EXPECT_NEAR(f.eye_fraction, us.eye_fraction(), 1.0 / crop_h);
  EXPECT_TRUE(f.head_ok);
  EXPECT_TRUE(f.eye_ok);
  EXPECT_TRUE(core::documents::issues(&us, &f).empty());

  // Eye line high in the photo: the crop stops at the top edge. Low: at the bottom edge.
  const Fit high =
      core::documents::fit(img, us, head_of(-100, 200, 20, 0.9), Box{400, 0, 200, 200});
  EXPECT_EQ(high.box.top, 0);
  const Fit low =
      core::documents::fit(img, us, head_of(900, 1150, 1190, 0.9), Box{400, 900, 200, 200});
  EXPECT_EQ(low.box.bottom, 1200);
  EXPECT_EQ(low.bound_by, "eyes");

  // No eye line: the crop stays where the head put it.
  const Fit no_eyes = core::documents::fit(img, us, head_of(300, 600, std::nullopt, 0.6));
  EXPECT_EQ(no_eyes.bound_by, "head");
  EXPECT_FALSE(no_eyes.eye_ok);
}

TEST(DocumentFit, SmallPhotoIsLimited) {
  const cv::Mat img(400, 400, CV_8UC3, cv::Scalar::all(128));
  const Fit f = core::documents::fit(img, rule("icao_35x45"), head_of(50, 380, 200, 0.9));
  ASSERT_TRUE(f.measured);
  EXPECT_TRUE(f.limited);
  EXPECT_EQ(f.box.height(), 400);
  const auto list = core::documents::issues(&rule("icao_35x45"), &f);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().message,
            "Photo too tight to frame this document \u2014 retake with room above the head");
}

TEST(DocumentFit, OperatorsHeadShareAndRuleDefault) {
  const cv::Mat img(2000, 2000, CV_8UC3, cv::Scalar::all(128));
  const Head head = head_of(500, 800, 650, 0.9, 1000);
  const Fit own = core::documents::fit(img, rule("icao_35x45"), head, std::nullopt, 0.8);
  EXPECT_NEAR(own.box.height(), 300 / 0.8, 1.0);
  const Fit stamp = core::documents::fit(img, rule("stamp_20x25"), head);
  EXPECT_NEAR(stamp.box.height(), 300 / 0.7, 1.0);
  EXPECT_THROW(core::documents::fit(img, rule("icao_35x45"), head, std::nullopt, 0.0),
               core::face::BadGeometry);
}

// The real frontal portrait, cropped to the US rule: the measured head and the eye line land
// inside the rule's bands.
TEST(DocumentFit, RealPortraitMeetsTheUsRule) {
  const cv::Mat img = core::codecs::read_image(testsupport::asset("astronaut.png"));
  ASSERT_EQ(img.type(), CV_8UC3);
  const auto face = core::face::detect(img);
  ASSERT_TRUE(face);
  const Head head = core::face::measure(img, {}, *face);
  ASSERT_TRUE(head.eye_y);
  ASSERT_GE(head.confidence, 0.5);
  const Document& us = rule("us_visa");
  const Fit f = core::documents::fit(img, us, head, face);
  ASSERT_TRUE(f.measured);
  EXPECT_EQ(f.bound_by, "eyes");
  EXPECT_FALSE(f.limited);
  const double head_mm = f.head_fraction * us.size_mm.second;
  const double eye_mm = f.eye_fraction * us.size_mm.second;
  EXPECT_GE(head_mm, 25.4);
  EXPECT_LE(head_mm, 34.9);
  EXPECT_GE(eye_mm, 28.6);
  EXPECT_LE(eye_mm, 34.9);
  EXPECT_TRUE(f.head_ok);
  EXPECT_TRUE(f.eye_ok);
  EXPECT_TRUE(core::documents::issues(&us, &f).empty());
  EXPECT_NEAR(f.box.width(), f.box.height(), 1);  // square to within the truncation
  EXPECT_GE(f.box.left, 0);
  EXPECT_LE(f.box.right, img.cols);
}

}  // namespace
