#include "core/sheet_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace sp = core::sheet_plan;
using core::layout::SizeMm;

namespace {
const SizeMm A4{210, 297};
const SizeMm PHOTO{35, 45};
}  // namespace

TEST(PlanSheet, AsksGridOnUprightPaperAndKeepsItOnATie) {
  const sp::SheetPlan p = sp::plan_sheet(PHOTO, A4);
  EXPECT_EQ(p.paper_mm, (SizeMm{210, 297}));
  ASSERT_TRUE(p.fits());
  EXPECT_EQ(p.per_sheet(), 8);
  EXPECT_EQ(p.cols, 4);
  EXPECT_EQ(p.rows, 2);
  EXPECT_FALSE(p.rotated);
  const std::vector<double> xs{10, 50, 90, 130}, ys{10, 60};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p.cells[i], (sp::Box{xs[i % 4], ys[i / 4], 35, 45})) << i;
  }
  EXPECT_EQ(p.sheets_for(9), 2);
}

TEST(PlanSheet, AutoTakesLyingPaperOnlyWhenItHoldsMore) {
  const sp::SheetPlan p = sp::plan_sheet(PHOTO, A4, 6, 2);
  EXPECT_EQ(p.paper_mm, (SizeMm{297, 210}));
  ASSERT_EQ(p.per_sheet(), 12);
  EXPECT_DOUBLE_EQ(p.cells[5].x, 210);
  EXPECT_DOUBLE_EQ(p.cells[6].y, 60);
  // Upright alone cannot hold 6 across: the empty plan still carries the asked grid.
  const sp::SheetPlan up = sp::plan_sheet(PHOTO, A4, 6, 2, 5, 10, "Portrait");
  EXPECT_FALSE(up.fits());
  EXPECT_EQ(up.cols, 6);
  EXPECT_EQ(up.rows, 2);
  EXPECT_EQ(up.sheets_for(5), 0);
  // Neither way: the upright empty plan.
  const sp::SheetPlan none = sp::plan_sheet(PHOTO, A4, 20, 20);
  EXPECT_FALSE(none.fits());
  EXPECT_EQ(none.paper_mm, (SizeMm{210, 297}));
}

TEST(PlanSheet, OrientationLaysPaperWhateverOrderItCameIn) {
  const SizeMm given{297, 210};
  EXPECT_EQ(sp::plan_sheet(PHOTO, given, 1, 1, 5, 10, "Portrait").paper_mm, (SizeMm{210, 297}));
  EXPECT_EQ(sp::plan_sheet(PHOTO, given, 1, 1, 5, 10, "Landscape").paper_mm, (SizeMm{297, 210}));
  EXPECT_EQ(sp::plan_sheet(PHOTO, given, 1, 1, 5, 10, "Sideways").paper_mm, (SizeMm{210, 297}));
  // Square paper under Auto: the upright plan.
  EXPECT_EQ(sp::plan_sheet(PHOTO, {200, 200}, 2, 2).paper_mm, (SizeMm{200, 200}));
}

TEST(PlanSheet, ZeroColumnsOrRowsGiveTheEmptyPlanWithTheAskedNumbers) {
  const sp::SheetPlan p = sp::plan_sheet(PHOTO, A4, 0, 3);
  EXPECT_FALSE(p.fits());
  EXPECT_EQ(p.cols, 0);
  EXPECT_EQ(p.rows, 3);
  EXPECT_EQ(p.per_sheet(), 0);
  EXPECT_EQ(p.sheets_for(10), 0);
}

TEST(PlanSheet, BlockMayOvershootTheRoomByAMillionthOfAMillimetre) {
  // 4 x 35 + 3 x 5 = 155 mm of block; a room of 155 + 1e-7 mm... set by the margin.
  const double room = 155.0;
  const double fits_margin = (210.0 - (room - 1e-7)) / 2.0;
  const double overshoot_margin = (210.0 - (room - 1e-5)) / 2.0;
  EXPECT_TRUE(sp::plan_sheet(PHOTO, A4, 4, 2, 5, fits_margin, "Portrait").fits());
  EXPECT_FALSE(sp::plan_sheet(PHOTO, A4, 4, 2, 5, overshoot_margin, "Portrait").fits());
}

TEST(PlanSheet, FillTakesTheCountedGridAndCapsColumns) {
  const sp::SheetPlan p = sp::plan_sheet(PHOTO, A4, 6, 99, 3, 2, "Portrait", true);
  EXPECT_EQ(p.cols, 5);
  EXPECT_EQ(p.rows, 6);
  EXPECT_EQ(p.per_sheet(), 30);
  const sp::SheetPlan one = sp::plan_sheet(PHOTO, A4, 1, 99, 3, 2, "Portrait", true);
  EXPECT_EQ(one.cols, 1);
  EXPECT_EQ(one.rows, 6);
}

TEST(PlanSheet, FillTurnsPhotoWhenPlanDoes) {
  // 152.4 x 101.6 only fits 101.6 x 152.4 paper turned, with no margin or gap.
  const sp::SheetPlan p =
      sp::plan_sheet({152.4, 101.6}, {101.6, 152.4}, 6, 1, 0, 0, "Portrait", true);
  ASSERT_TRUE(p.fits());
  EXPECT_TRUE(p.rotated);
  EXPECT_EQ(p.cells[0], (sp::Box{0, 0, 101.6, 152.4}));
}

TEST(PlanSheet, FillWithAPhotoThatFitsNeitherWayIsEmptyWithNoGrid) {
  const sp::SheetPlan p = sp::plan_sheet({300, 400}, A4, 4, 2, 5, 10, "Portrait", true);
  EXPECT_FALSE(p.fits());
  EXPECT_EQ(p.cols, 0);
  EXPECT_EQ(p.rows, 0);
  EXPECT_FALSE(p.rotated);
  // Under Auto, neither way fitting gives the upright empty plan.
  const sp::SheetPlan a = sp::plan_sheet({300, 400}, A4, 4, 2, 5, 10, "Auto", true);
  EXPECT_FALSE(a.fits());
  EXPECT_EQ(a.paper_mm, (SizeMm{210, 297}));
}

TEST(PlanSheet, FillLaysTwoPostcardsAcrossWithTheNarrowedGapAsThePrintedSheetDoes) {
  // The printed sheet puts two 101.6 mm postcards 2.8 mm apart on A4 with a 3 mm gap; the
  // preview must show the same two rather than "does not fit".
  const sp::SheetPlan p =
      sp::plan_sheet({101.6, 152.4}, A4, 6, 1, 3, 2, "Portrait", true, "Top left");
  ASSERT_TRUE(p.fits());
  EXPECT_EQ(p.cols, 2);
  EXPECT_EQ(p.rows, 1);
  EXPECT_NEAR(p.cells[1].x, 2 + 101.6 + 2.8, 1e-9);
  EXPECT_LE(p.cells[1].x + 101.6, 208 + 1e-6);
}

TEST(PlanSheet, AlignmentPlacesTheBlock) {
  const sp::SheetPlan p = sp::plan_sheet(PHOTO, A4, 1, 1, 5, 10, "Portrait", false, "Centre");
  EXPECT_DOUBLE_EQ(p.cells[0].x, 87.5);
  EXPECT_DOUBLE_EQ(p.cells[0].y, 126);
  const sp::SheetPlan q = sp::plan_sheet(PHOTO, A4, 1, 1, 5, 10, "Portrait", false, "Nowhere");
  EXPECT_EQ(q.cells[0], p.cells[0]);
}

TEST(SheetsFor, RoundsUpAndIgnoresNonPositiveCounts) {
  const sp::SheetPlan p = sp::plan_sheet(PHOTO, A4);
  ASSERT_EQ(p.per_sheet(), 8);
  struct Case {
    int copies, sheets;
  };
  for (auto c : std::vector<Case>{{1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {0, 0}, {-3, 0}}) {
    EXPECT_EQ(p.sheets_for(c.copies), c.sheets) << c.copies;
  }
}

TEST(PlanSheet, BoxOrderIsRowByRow) {
  const sp::SheetPlan p = sp::plan_sheet({20, 20}, A4, 3, 4, 5, 10, "Portrait");
  ASSERT_EQ(p.per_sheet(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_DOUBLE_EQ(p.cells[i].x, 10 + (i % 3) * 25.0);
    EXPECT_DOUBLE_EQ(p.cells[i].y, 10 + (i / 3) * 25.0);
  }
}
