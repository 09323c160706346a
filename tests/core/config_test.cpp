#include "core/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"

namespace c = core::config;

TEST(Mm2px, DividesFirstAndRoundsHalvesToEven) {
  struct Case {
    double mm, dpi;
    int px;
  };
  for (auto k : std::vector<Case>{{35, 300, 413},
                                  {45, 300, 531},
                                  {2, 300, 24},
                                  {3, 300, 35},
                                  {25.4, 300, 300},
                                  {210, 300, 2480},
                                  {297, 300, 3508},
                                  {101.6, 300, 1200},
                                  {152.4, 300, 1800},
                                  {12.7, 5, 2},
                                  {63.5, 1, 2},
                                  {0.7, 127, 4},
                                  {3.81, 150, 23},
                                  {0, 300, 0},
                                  {-25.4, 300, -300}}) {
    EXPECT_EQ(c::mm2px(k.mm, k.dpi), k.px) << k.mm << " mm at " << k.dpi;
  }
  EXPECT_EQ(c::mm2px(35), 413);  // DPI by default
}

namespace {
const std::string FORMAT = "Enter the size as width x height, e.g. 35x45 or 1.5x2in";
const std::string NUMBERS = "Width and height must be numbers, e.g. 35x45 or 1.5x2in";
const std::string RANGE = "Width and height must be between 10 and 1000 mm";
const std::string MIXED = "Give width and height in the same unit, e.g. 35x45 or 1.5x2in";
}  // namespace

TEST(ParseSize, ReadsTypedSizes) {
  struct Case {
    std::string typed;
    double w, h;
  };
  for (const auto& k : std::vector<Case>{{"35x45", 35, 45},
                                         {"35 X 45", 35, 45},
                                         {"35x45mm", 35, 45},
                                         {" 35 x 45 ", 35, 45},
                                         {"35*45,5", 35, 45.5},
                                         {"35,5x45,5", 35.5, 45.5},
                                         {"1.5x2in", 38.1, 50.8},
                                         {"1.5 x 2 inch", 38.1, 50.8},
                                         {"1.5x2", 38.1, 50.8},
                                         {"1.5\"x2\"", 38.1, 50.8},
                                         {"2 x 3 INCHES", 50.8, 76.2},
                                         {"4x6", 101.6, 152.4},
                                         {"0.4x0.4", 10.16, 10.16},
                                         {"10x10", 10, 10},
                                         {"1000x1000", 1000, 1000},
                                         {"39.37x39.37in", 1000, 1000},
                                         {"35 mm x 45 mm", 35, 45},
                                         {"+35x45", 35, 45},
                                         {"3.5e1x45", 35, 45}}) {
    auto [w, h] = c::parse_size(k.typed);
    EXPECT_EQ(w, k.w) << k.typed;
    EXPECT_EQ(h, k.h) << k.typed;
  }
}

TEST(ParseSize, RefusesWithTheOperatorsMessage) {
  struct Case {
    std::string typed;
    std::string message;
  };
  for (const auto& k :
       std::vector<Case>{{"35", FORMAT},
                         {"35x45x50", FORMAT},
                         {"", FORMAT},
                         {"35\u00d745", FORMAT},  // the multiplication sign is not the letter x
                         {"35mm x 2in", MIXED},   // mixed units are refused, not read as 889 mm
                         {"35 x 45mm\"", MIXED},
                         {"1.5in x 45 MM", MIXED},
                         {"x", NUMBERS},
                         {"35 x", NUMBERS},
                         {"ax45", NUMBERS},
                         {"35x4 5", NUMBERS},
                         {"--35x45", NUMBERS},
                         {"0.39x0.4", RANGE},
                         {"1000.01x500", RANGE},
                         {"39.38x39.38in", RANGE},
                         {"5x45", RANGE},
                         {"0x5", RANGE},
                         {"-35x45", RANGE},
                         {"nanxnan", RANGE}}) {
    try {
      c::parse_size(k.typed);
      ADD_FAILURE() << "accepted " << k.typed;
    } catch (const core::errors::ValueError& e) {
      EXPECT_EQ(e.what(), k.message) << k.typed;
    }
  }
}

TEST(ParseSize, InchAnswersAreRoundedToHundredthsButMillimetresAreNot) {
  EXPECT_EQ(c::parse_size("35.123x45.456").first, 35.123);
  EXPECT_EQ(c::parse_size("1.3x1.7in"), std::make_pair(33.02, 43.18));
  // 1.2345 in = 31.3563 mm -> 31.36
  EXPECT_EQ(c::parse_size("1.2345x2in").first, 31.36);
}

TEST(Tables, KeepTheirOrderAndValues) {
  ASSERT_EQ(c::PHOTO_SIZES.size(), 6u);
  EXPECT_EQ(c::PHOTO_SIZES[0].name, "Passport 30x40");
  EXPECT_EQ(c::PHOTO_SIZES[3].width_mm, 33.02);
  EXPECT_EQ(c::PHOTO_SIZES[5].name, "Postcard 4x6in");
  ASSERT_EQ(c::PAPER_SIZES.size(), 12u);
  std::vector<std::string> papers;
  for (auto& p : c::PAPER_SIZES) papers.emplace_back(p.name);
  EXPECT_EQ(papers, (std::vector<std::string>{"A4", "4x6", "A3", "A5", "A6", "Letter", "Legal",
                                              "3.5x5", "5x7", "6x8", "8x10", "8x12"}));
  EXPECT_EQ(c::paper_size("Legal")->height_mm, 355.6);
  EXPECT_FALSE(c::paper_size("B5"));
  EXPECT_EQ(c::mm2px(c::paper_size("A4")->width_mm), 2480);
  ASSERT_EQ(c::BG_COLORS.size(), 11u);
  EXPECT_EQ(c::BG_COLORS[1].color, (c::Rgb{14, 165, 233}));
  EXPECT_EQ(c::BG_COLORS.back().name, "Transparent");
  EXPECT_FALSE(c::BG_COLORS.back().color);
  EXPECT_TRUE(c::is_whole_frame("Postcard 4x6in"));
  EXPECT_FALSE(c::is_whole_frame("Passport 35x45"));
  EXPECT_EQ(c::CUSTOM, "Custom\xE2\x80\xA6");
  EXPECT_EQ(c::RELEASE_NAME, std::string(c::APP_TITLE) + " " + std::string(c::VERSION));
}

TEST(SupportContact, JoinsTheContactsThatAreSet) {
  EXPECT_EQ(c::detail::support_contact("", "help@x.example"), "help@x.example");
  EXPECT_EQ(c::detail::support_contact("", ""), "");
  EXPECT_EQ(c::detail::support_contact("0123", "help@x.example"), "0123 \u00b7 help@x.example");
  EXPECT_EQ(c::support_contact(), std::string(c::SUPPORT_EMAIL));
}

TEST(AboutText, HasSevenLinesWithTheShippedValues) {
  EXPECT_EQ(c::detail::about_text("", "help@x.example", "https://x.example/home"),
            "Quorvel 1.2.7\n\nPassport and ID photos, from any photo to a printed sheet, on this "
            "PC.\n\nDoravik (document tools): coming soon.\nEmail: help@x.example\nWebsite: "
            "x.example/home");
  EXPECT_EQ(c::detail::about_text("0123", "", "x.example"),
            "Quorvel 1.2.7\n\nPassport and ID photos, from any photo to a printed sheet, on this "
            "PC.\n\nDoravik (document tools): coming soon.\n\nSupport desk: 0123\nWebsite: "
            "x.example");
  EXPECT_EQ(c::detail::about_text("", "", "").substr(c::detail::about_text("", "", "").rfind('\n')),
            "\nWebsite: ");
  std::string shipped = c::about_text();
  EXPECT_EQ(std::count(shipped.begin(), shipped.end(), '\n'), 6);
}
