#include "core/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace ly = core::layout;
using ly::GridPlan;
using ly::SizeMm;

namespace {

const SizeMm A4{210, 297};

std::string not_fit_message(SizeMm photo, SizeMm paper, double margin = 2, double gap = 3,
                            int cap = 6) {
  try {
    ly::plan(photo, paper, margin, gap, cap);
  } catch (const core::errors::ValueError& e) {
    return e.what();
  }
  return "no error";
}

const std::string NOT_FIT = "Photo does not fit on this paper";
const std::string NOT_FIT_MARGINS =
    "Photo does not fit on this paper with these margins \u2014 set the margin and gap to 0 to "
    "print it edge to edge";

}  // namespace

// ---- grid planning

TEST(Plan, CountsCopiesWithDefaults) {
  struct Case {
    SizeMm photo;
    double margin, gap;
    int cap;
    GridPlan want;
  };
  const std::vector<Case> cases{
      {{35, 45}, 2, 3, 6, {5, 6, 35, 45, false}},
      {{35, 45}, 0, 0, 6, {6, 6, 35, 45, false}},  // 6 x 35 = 210 exactly
      {{30, 40}, 2, 3, 6, {6, 6, 30, 40, false}},
      {{30, 40}, 2, 3, 3, {3, 6, 30, 40, false}},
      {{101.6, 152.4}, 2, 3, 6, {2, 1, 101.6, 152.4, false}},
      {{110, 40}, 2, 3, 6, {1, 6, 110, 40, false}},  // upright wins although turned holds 8
      // An exactly full row counts although 207.6 / 34.6 comes out as 5.999... in doubles.
      {{33, 48}, 2, 1.6, 6, {6, 5, 33, 48, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ly::plan(c.photo, A4, c.margin, c.gap, c.cap), c.want)
        << c.photo.w << "x" << c.photo.h << " margin " << c.margin << " gap " << c.gap;
  }
}

TEST(Plan, ExactlyFullRowsAndColumnsAreNotDroppedByRounding) {
  // Sizes whose sums are not exact in binary: n photos and n - 1 gaps fill the room exactly.
  struct Case {
    double w, gap;
    int n;
  };
  for (const Case c : std::vector<Case>{
           {33, 1.6, 6}, {30.48, 1.1, 6}, {38.1, 0.7, 5}, {33.02, 2.3, 4}, {20.1, 0.3, 6}}) {
    const double room = c.n * c.w + (c.n - 1) * c.gap;
    const GridPlan p = ly::plan({c.w, 10}, {room + 4, 100}, 2, c.gap, 6);
    EXPECT_EQ(p.cols, c.n) << c.w << " gap " << c.gap;
    const GridPlan q = ly::plan({10, c.w}, {100, room + 4}, 2, c.gap, 6);
    EXPECT_EQ(q.rows, c.n) << c.w << " gap " << c.gap;
  }
}

TEST(Plan, TurnsThePhotoOnlyWhenUprightHoldsNothing) {
  EXPECT_EQ(ly::plan({152.4, 101.6}, {101.6, 152.4}, 0, 0), (GridPlan{1, 1, 101.6, 152.4, true}));
}

TEST(Plan, NotFitMessageAdvisesMarginsOnlyWhenTheBarePaperHoldsThePhoto) {
  EXPECT_EQ(not_fit_message({152.4, 101.6}, {101.6, 152.4}), NOT_FIT_MARGINS);
  EXPECT_EQ(not_fit_message({210, 297}, {101.6, 152.4}), NOT_FIT);
  EXPECT_EQ(not_fit_message({35, 45}, A4, 2, 3, 0), NOT_FIT_MARGINS);    // a cap of 0
  EXPECT_EQ(not_fit_message({35, 45}, A4, 120, 3, 6), NOT_FIT_MARGINS);  // no usable area
}

TEST(Plan, MarginsAndCapacityFollowThePlan) {
  EXPECT_EQ(ly::capacity({35, 45}, A4), 30);
  EXPECT_EQ(ly::margins({35, 45}, A4), (ly::Margins{11.5, 6.0}));
  EXPECT_DOUBLE_EQ(ly::margins({35, 45}, A4, 0, 0).side, 0.0);
  EXPECT_DOUBLE_EQ(ly::margins({30, 40}, A4, 2, 3, 3).side, 57.0);
  const ly::Margins post = ly::margins({101.6, 152.4}, A4);
  EXPECT_NEAR(post.side, 2.0, 1e-9);
  EXPECT_NEAR(post.top, 72.3, 1e-9);
  EXPECT_THROW(ly::capacity({300, 400}, A4), core::errors::ValueError);
  EXPECT_THROW(ly::margins({300, 400}, A4), core::errors::ValueError);
}

TEST(GapFor, NarrowsOnlyForPhotosAboutHalfTheRoom) {
  EXPECT_NEAR(ly::gap_for(101.6, 206, 3), 2.8, 1e-12);
  EXPECT_DOUBLE_EQ(ly::gap_for(102.5, 206, 3), 1.0);
  EXPECT_DOUBLE_EQ(ly::gap_for(103, 206, 3), 3.0);
  EXPECT_DOUBLE_EQ(ly::gap_for(35, 206, 3), 3.0);
  EXPECT_DOUBLE_EQ(ly::gap_for(102.9, 206, 0.5), 0.5);  // below MIN_GAP_MM never changes
  const GridPlan p = ly::plan({102.5, 40}, {210, 100});
  EXPECT_EQ(p.cols, 2);
  EXPECT_EQ(ly::plan({103, 40}, {210, 100}).cols, 1);
}

// ---- placing a block

TEST(Position, AlignsInTheFreeRoomAndClampsTheOffset) {
  struct Case {
    std::string align;
    ly::PointMm offset;
    ly::PointMm want;
  };
  const std::vector<Case> cases{
      {"Centre", {0, 0}, {55.0, 123.5}},
      {"Bottom right", {0, 0}, {108, 245}},
      {"Top left", {0, 0}, {2, 2}},
      {"Top", {0, 0}, {55, 2}},
      {"Left", {0, 0}, {2, 123.5}},
      {"Centre", {100, 0}, {108, 123.5}},
      {"Centre", {-100, -300}, {2, 2}},
      {"Centre", {3, -4}, {58, 119.5}},
      {"No such name", {0, 0}, {55.0, 123.5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ly::position(100, 50, A4, 2, c.align, c.offset), c.want) << c.align;
  }
  EXPECT_DOUBLE_EQ(ly::position(250, 50, A4, 2, "Bottom right", {5, 5}).x, 2);
}
