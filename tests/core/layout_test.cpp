#include "core/layout.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/image.h"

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

// ---- drawing helpers

namespace {

const cv::Vec3b WHITE(255, 255, 255);
const cv::Vec3b RED(200, 30, 40);

cv::Mat solid(int w, int h, cv::Vec3b c = RED) {
  return cv::Mat(h, w, CV_8UC3, cv::Scalar(c[0], c[1], c[2]));
}

cv::Vec3b at(const cv::Mat& img, int x, int y) { return img.at<cv::Vec3b>(y, x); }

bool dark(const cv::Mat& img, int x, int y) {
  const cv::Vec3b p = at(img, x, y);
  return p[0] < 128 && p[1] < 128 && p[2] < 128;
}

// Rows and columns that carry ink (not the background) inside an RGB image.
cv::Rect ink_box(const cv::Mat& img, cv::Vec3b background = WHITE) {
  int x0 = img.cols, y0 = img.rows, x1 = -1, y1 = -1;
  for (int y = 0; y < img.rows; ++y) {
    for (int x = 0; x < img.cols; ++x) {
      if (at(img, x, y) != background) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

ly::SheetOptions with(int copies_or_minus = -1000) {
  ly::SheetOptions o;
  if (copies_or_minus != -1000) o.copies = copies_or_minus;
  return o;
}

}  // namespace

// ---- one, block, layout

TEST(One, ResizesWithLanczosAtPrintResolutionAndBilinearBelow) {
  cv::Mat photo(300, 200, CV_8UC3);
  cv::randu(photo, 0, 255);
  const cv::Mat hi = ly::one(photo, 35, 45);
  EXPECT_EQ(hi.size(), cv::Size(413, 531));
  const cv::Mat want_hi = core::image::resize(photo, {413, 531}, core::image::Filter::lanczos);
  EXPECT_EQ(cv::norm(hi, want_hi, cv::NORM_INF), 0);
  const cv::Mat lo = ly::one(photo, 35, 45, false, 0, {}, 150);
  const cv::Mat want_lo = core::image::resize(photo, {207, 266}, core::image::Filter::bilinear);
  EXPECT_EQ(lo.size(), want_lo.size());
  EXPECT_EQ(cv::norm(lo, want_lo, cv::NORM_INF), 0);
  EXPECT_EQ(ly::one(photo, 101.6, 101.6).cols, 1200);
}

TEST(One, TurnsAnticlockwiseBeforeResizing) {
  cv::Mat photo = solid(90, 70, WHITE);
  photo(cv::Rect(80, 0, 10, 10)).setTo(cv::Scalar(0, 0, 0));  // top-right corner
  const cv::Mat cell = ly::one(photo, 35, 45, true);
  EXPECT_EQ(cell.size(), cv::Size(413, 531));
  EXPECT_TRUE(dark(cell, 10, 10));               // now top-left
  EXPECT_FALSE(dark(cell, cell.cols - 10, 10));  // top-right is white
}

TEST(One, FramesInsideTheSlotWithTheBorder) {
  struct Case {
    int dpi;
    int band;
  };
  for (const Case c : std::vector<Case>{{300, 4}, {150, 2}}) {
    const cv::Mat cell = ly::one(solid(100, 130, WHITE), 35, 45, false, 0.3, {0, 0, 255}, c.dpi);
    EXPECT_EQ(cell.cols, core::config::mm2px(35, c.dpi));
    const int mid = cell.rows / 2;
    EXPECT_EQ(at(cell, c.band - 1, mid), cv::Vec3b(0, 0, 255)) << c.dpi;
    EXPECT_EQ(at(cell, c.band + 1, mid), WHITE) << c.dpi;
  }
}

TEST(Block, FullSheetOfPassportPhotosAtPrintResolution) {
  const ly::Block b = ly::block(solid(350, 450), {35, 45}, A4);
  EXPECT_EQ(b.image.size(), cv::Size(2209, 3366));
  EXPECT_EQ(b.image.type(), CV_8UC4);
  EXPECT_EQ(b.at, (ly::PointMm{11.5, 6.0}));
  EXPECT_EQ(b.placed, 30);
  // The first gap (413..448) is transparent white; the second column starts at px(38) = 449.
  EXPECT_EQ(b.image.at<cv::Vec4b>(10, 430), cv::Vec4b(255, 255, 255, 0));
  EXPECT_EQ(b.image.at<cv::Vec4b>(10, 449)[3], 255);
  EXPECT_EQ(b.image.at<cv::Vec4b>(10, 412)[3], 255);

  const cv::Mat sheet = ly::layout(solid(350, 450), {35, 45}, A4);
  EXPECT_EQ(sheet.size(), cv::Size(2480, 3508));
  EXPECT_EQ(sheet.type(), CV_8UC3);
  EXPECT_EQ(at(sheet, 136, 71), RED);
  EXPECT_EQ(at(sheet, 135, 71), WHITE);
  EXPECT_EQ(at(sheet, 136, 70), WHITE);
  EXPECT_EQ(at(sheet, 136 + 430, 100), WHITE);  // a gap shows the paper
}

TEST(Layout, DrawsAtTheResolutionAskedFor) {
  // A postcard-sized sheet at a printer's 600 dpi and at the 150 dpi draft.
  struct Case {
    int dpi;
    cv::Size sheet;
    int cell_w;
  };
  for (const Case c : std::vector<Case>{{600, {2400, 3600}, 827}, {150, {600, 900}, 207}}) {
    ly::SheetOptions o;
    o.dpi = c.dpi;
    const ly::Block b = ly::block(solid(70, 90), {35, 45}, {101.6, 152.4}, o);
    const cv::Mat sheet = ly::layout(solid(70, 90), {35, 45}, {101.6, 152.4}, o);
    EXPECT_EQ(sheet.size(), c.sheet) << c.dpi;
    const int x0 = core::config::mm2px(b.at.x, c.dpi), y0 = core::config::mm2px(b.at.y, c.dpi);
    EXPECT_EQ(at(sheet, x0, y0), RED) << c.dpi;
    EXPECT_EQ(at(sheet, x0 + c.cell_w - 1, y0), RED) << c.dpi;
    EXPECT_EQ(at(sheet, x0 + c.cell_w + 1, y0), WHITE) << c.dpi;
  }
}

TEST(Block, CopiesAreClampedToWhatFits) {
  struct Case {
    int copies;
    int placed;
  };
  for (const Case c : std::vector<Case>{{0, 1}, {-3, 1}, {1000, 30}, {7, 7}}) {
    EXPECT_EQ(ly::block(solid(35, 45), {35, 45}, A4, with(c.copies)).placed, c.placed) << c.copies;
  }
  EXPECT_EQ(ly::block(solid(35, 45), {35, 45}, A4).placed, 30);
}

TEST(Block, PartLastRowIsLeftAlignedAndTopLeftStartsAtTheMargin) {
  ly::SheetOptions o = with(5);
  o.max_cols = 3;
  o.align = "Top left";
  const ly::Block b = ly::block(solid(35, 45), {35, 45}, A4, o);
  EXPECT_EQ(b.image.cols, core::config::mm2px(3 * 35 + 2 * 3));
  EXPECT_EQ(b.image.rows, core::config::mm2px(2 * 45 + 3));
  EXPECT_EQ(b.at, (ly::PointMm{2, 2}));
  const int row2 = core::config::mm2px(48) + 5;
  EXPECT_EQ(b.image.at<cv::Vec4b>(row2, 5)[3], 255);
  EXPECT_EQ(b.image.at<cv::Vec4b>(row2, core::config::mm2px(38) + 5)[3], 255);
  EXPECT_EQ(b.image.at<cv::Vec4b>(row2, core::config::mm2px(76) + 5)[3], 0);
}

TEST(Block, PostcardsTwoAcrossKeepTheNarrowedGap) {
  const ly::Block b = ly::block(solid(100, 150), {101.6, 152.4}, A4);
  EXPECT_EQ(b.placed, 2);
  EXPECT_EQ(b.image.cols, core::config::mm2px(206));
  EXPECT_EQ(b.image.at<cv::Vec4b>(10, 1200)[3], 0);
  EXPECT_EQ(b.image.at<cv::Vec4b>(10, core::config::mm2px(104.4))[3], 255);
}

TEST(Block, TransparentCutOutPrintsWhite) {
  cv::Mat cut(45, 35, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  cut(cv::Rect(10, 10, 15, 25)).setTo(cv::Scalar(10, 20, 30, 255));
  const ly::Block b = ly::block(cut, {35, 45}, A4, with(1));
  EXPECT_EQ(b.image.at<cv::Vec4b>(3, 3)[3], 0);
  const cv::Mat sheet = ly::layout(cut, {35, 45}, A4, with(1));
  const int x0 = core::config::mm2px(b.at.x), y0 = core::config::mm2px(b.at.y);
  EXPECT_EQ(at(sheet, x0 + 3, y0 + 3), WHITE);
  EXPECT_EQ(at(sheet, x0 + b.image.cols / 2, y0 + b.image.rows / 2), cv::Vec3b(10, 20, 30));
}

TEST(Layout, SheetIsTheBlockPastedThroughItsAlphaOnWhite) {
  // A soft-edged cut-out: partly clear pixels must mix with the paper exactly as a masked paste.
  cv::Mat cut(90, 70, CV_8UC4);
  cv::randu(cut, 0, 255);
  ly::SheetOptions o = with(7);
  o.offset_mm = {3.3, -2.1};
  const ly::Block b = ly::block(cut, {35, 45}, A4, o);
  cv::Mat want = core::image::new_image("RGB", {2480, 3508}, cv::Scalar(255, 255, 255));
  core::image::paste(want, core::image::to_rgb(b.image),
                     {core::config::mm2px(b.at.x), core::config::mm2px(b.at.y)},
                     core::image::get_alpha(b.image));
  const cv::Mat got = ly::layout(cut, {35, 45}, A4, o);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
}

TEST(Layout, OpaqueSheetsEqualTheBlockPastedOnWhite) {
  // Sizes and resolutions whose millimetre positions round differently, placed off-centre.
  struct Case {
    SizeMm photo, paper;
    int dpi;
    int copies;
    std::string align;
  };
  const std::vector<Case> cases{
      {{35, 45}, A4, 300, 30, "Centre"},
      {{35, 45}, A4, 150, 30, "Top right"},  // the last column runs a pixel past the block
      {{33.02, 43.18}, A4, 300, 17, "Bottom right"},
      {{38.1, 50.8}, {101.6, 152.4}, 600, 4, "Top"},
      {{30.48, 38.1}, {152.4, 101.6}, 150, 9, "Left"},
      {{101.6, 152.4}, A4, 72, 2, "Centre"},
      {{250, 180}, A4, 100, 1, "Centre"},  // turned
  };
  cv::Mat photo(97, 71, CV_8UC3);
  cv::randu(photo, 0, 255);
  for (const Case& c : cases) {
    ly::SheetOptions o = with(c.copies);
    o.dpi = c.dpi;
    o.align = c.align;
    o.offset_mm = {1.7, 0.9};
    o.border_mm = 0.4;
    const ly::Block b = ly::block(photo, c.photo, c.paper, o);
    cv::Mat want = core::image::new_image(
        "RGB", {core::config::mm2px(c.paper.w, c.dpi), core::config::mm2px(c.paper.h, c.dpi)},
        cv::Scalar(255, 255, 255));
    core::image::paste(want, core::image::to_rgb(b.image),
                       {core::config::mm2px(b.at.x, c.dpi), core::config::mm2px(b.at.y, c.dpi)},
                       core::image::get_alpha(b.image));
    const cv::Mat got = ly::layout(photo, c.photo, c.paper, o);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << c.photo.w << " at " << c.dpi;
  }
}

TEST(Block, NotFitErrorPassesThrough) {
  EXPECT_THROW(ly::block(solid(10, 10), {300, 400}, A4), core::errors::ValueError);
  EXPECT_THROW(ly::layout(solid(10, 10), {300, 400}, A4), core::errors::ValueError);
}

// ---- mixed sheets

namespace {
ly::SheetEntry sized(double w, double h, cv::Vec3b c = RED) {
  return {solid(20, 20, c), ly::SizeMm{w, h}};
}
ly::SheetEntry plain(cv::Vec3b c = RED) { return {solid(35, 45, c), std::nullopt}; }

std::string mixed_error(const std::vector<ly::SheetEntry>& photos, SizeMm photo) {
  try {
    ly::mixed_block(photos, photo, A4);
  } catch (const core::errors::ValueError& e) {
    return e.what();
  }
  return "no error";
}
}  // namespace

TEST(MixedBlock, NothingToPlaceIsAnError) {
  EXPECT_EQ(mixed_error({}, {35, 45}), "Nothing to place on the sheet");
  EXPECT_EQ(mixed_error({sized(300, 20), sized(20, 300)}, {35, 45}),
            "Nothing to place on the sheet");
  EXPECT_EQ(mixed_error({plain(), plain()}, {300, 400}), NOT_FIT);
}

TEST(MixedBlock, EqualSizesLayTheGridOfASheetOfCopies) {
  std::vector<ly::SheetEntry> photos(40, plain());
  photos[3] = {solid(35, 45), SizeMm{35, 45}};  // its own size equal to the sheet's
  const ly::Block m = ly::mixed_block(photos, {35, 45}, A4);
  const ly::Block b = ly::block(solid(35, 45), {35, 45}, A4);
  EXPECT_EQ(m.placed, 30);
  EXPECT_EQ(m.at, b.at);
  EXPECT_EQ(m.image.size(), b.image.size());
  EXPECT_EQ(cv::norm(m.image, b.image, cv::NORM_INF), 0);
}

TEST(MixedBlock, GridPathTurnsEveryCellWhenThePhotoFitsOnlyTurned) {
  const ly::Block m = ly::mixed_block({plain(), plain()}, {250, 180}, A4);
  EXPECT_EQ(m.placed, 1);
  EXPECT_EQ(m.image.cols, core::config::mm2px(180));
  EXPECT_EQ(m.image.rows, core::config::mm2px(250));
}

TEST(Shelves, WorkedExamples) {
  struct Case {
    std::vector<ly::SheetEntry> photos;
    SizeMm block_mm;
    int placed;
  };
  const std::vector<Case> cases{
      {{sized(35, 45), sized(35, 45), sized(100, 150)}, {100, 198}, 3},
      {{sized(35, 45), sized(40, 50), sized(50, 70)}, {78, 123}, 3},
      {{sized(30, 40), sized(60, 40)}, {93, 40}, 2},
      {{sized(101.6, 152.4), sized(101.6, 152.4), sized(101.6, 152.4), sized(35, 45)},
       {203.2 + 2.8, 152.4},
       2},
  };
  for (const Case& c : cases) {
    const ly::Block m = ly::mixed_block(c.photos, {35, 45}, A4);
    EXPECT_EQ(m.placed, c.placed);
    EXPECT_EQ(m.image.cols, core::config::mm2px(c.block_mm.w));
    EXPECT_EQ(m.image.rows, core::config::mm2px(c.block_mm.h));
  }
  const ly::Block first = ly::mixed_block(cases[0].photos, {35, 45}, A4);
  EXPECT_EQ(first.image.size(), cv::Size(1181, 2339));
  EXPECT_EQ(first.at, (ly::PointMm{55, 49.5}));
  // The second photo sits 3 mm after the first; the big one starts a shelf at y = 48 mm.
  EXPECT_EQ(first.image.at<cv::Vec4b>(5, core::config::mm2px(38))[3], 255);
  EXPECT_EQ(first.image.at<cv::Vec4b>(5, core::config::mm2px(36))[3], 0);
  EXPECT_EQ(first.image.at<cv::Vec4b>(core::config::mm2px(47), 5)[3], 0);
  EXPECT_EQ(first.image.at<cv::Vec4b>(core::config::mm2px(48) + 1, 5)[3], 255);
}

TEST(Shelves, TheGapLeftOfAPhotoIsItsOwnAcrossGap) {
  const ly::Block m = ly::mixed_block({sized(70, 100), sized(102, 76)}, {35, 45}, A4);
  EXPECT_EQ(m.image.cols, core::config::mm2px(174));
  EXPECT_EQ(m.image.at<cv::Vec4b>(5, core::config::mm2px(72) + 1)[3], 255);
  EXPECT_EQ(m.image.at<cv::Vec4b>(5, core::config::mm2px(71))[3], 0);
  // The shorter photo leaves transparent room under it on its shelf.
  EXPECT_EQ(m.image.at<cv::Vec4b>(core::config::mm2px(90), core::config::mm2px(80))[3], 0);
}

TEST(Shelves, SkipsTooLargePhotosAndStopsAtTheFirstThatOverflowsTheHeight) {
  const ly::Block skip =
      ly::mixed_block({sized(300, 20), sized(35, 45), sized(40, 45)}, {35, 45}, A4);
  EXPECT_EQ(skip.placed, 2);
  ly::SheetOptions o;
  o.max_cols = 2;
  const ly::Block capped =
      ly::mixed_block({sized(30, 40), sized(30, 40), sized(31, 40)}, {35, 45}, A4, o);
  EXPECT_EQ(capped.placed, 3);
  EXPECT_EQ(capped.image.rows, core::config::mm2px(83));
  // Exactly the room's height still fits.
  const ly::Block tall = ly::mixed_block({sized(50, 293), sized(60, 293)}, {35, 45}, A4);
  EXPECT_EQ(tall.placed, 2);
}

TEST(Shelves, ATurnedPairIsADifferentSizeAndIsNeverTurned) {
  const ly::Block m = ly::mixed_block({plain(), sized(45, 35), plain()}, {35, 45}, A4);
  EXPECT_EQ(m.placed, 3);
  EXPECT_EQ(m.image.cols, core::config::mm2px(35 + 3 + 45 + 3 + 35));
  EXPECT_EQ(m.image.rows, core::config::mm2px(45));
}

TEST(MixedSheet, PastesTheBlockWhereMixedBlockPlacesIt) {
  const std::vector<ly::SheetEntry> photos{sized(35, 45), sized(50, 60)};
  ly::SheetOptions o;
  o.align = "Bottom right";
  o.offset_mm = {-5, -7};
  const ly::Block m = ly::mixed_block(photos, {35, 45}, A4, o);
  const cv::Mat sheet = ly::mixed_sheet(photos, {35, 45}, A4, o);
  EXPECT_EQ(sheet.size(), cv::Size(2480, 3508));
  const int x0 = core::config::mm2px(m.at.x), y0 = core::config::mm2px(m.at.y);
  EXPECT_EQ(at(sheet, x0, y0), RED);
  EXPECT_EQ(at(sheet, x0 - 1, y0), WHITE);
  EXPECT_EQ(at(sheet, x0, y0 - 1), WHITE);
}

// ---- cut guides

TEST(CutGuides, LineWidthByResolution) {
  struct Case {
    int dpi, width;
  };
  for (const Case c : std::vector<Case>{{50, 1},
                                        {63, 1},
                                        {72, 1},
                                        {150, 1},
                                        {300, 2},
                                        {450, 4},
                                        {600, 5},
                                        {900, 7},
                                        {1200, 9}}) {
    EXPECT_EQ(ly::detail::guide_width(c.dpi), c.width) << c.dpi;
  }
  EXPECT_EQ(ly::detail::edges(10, 2, 35, 3), (std::vector<double>{10, 45, 48, 83}));
  EXPECT_TRUE(ly::detail::edges(10, 0, 35, 3).empty());
}

TEST(CutLines, RunFromEdgeToEdgeAlongEveryPhotoEdge) {
  cv::Mat sheet = solid(2480, 3508, WHITE);
  cv::Mat& out = ly::cut_lines(sheet, {10, 10}, 2, 1, 35, 45, 3);
  EXPECT_EQ(out.data, sheet.data);
  const cv::Vec3b grey(160, 160, 160);
  for (int x : {118, 531, 567, 980}) {
    EXPECT_EQ(at(sheet, x, 0), grey) << x;
    EXPECT_EQ(at(sheet, x, 3507), grey) << x;
  }
  for (int y : {118, 650}) {
    EXPECT_EQ(at(sheet, 0, y), grey) << y;
    EXPECT_EQ(at(sheet, 2479, y), grey) << y;
  }
  EXPECT_EQ(at(sheet, 300, 300), WHITE);
  EXPECT_EQ(at(sheet, 549, 300), WHITE);  // between the two lines of the gap
  // Lines are two pixels wide at 300 dpi.
  int wide = 0;
  for (int x = 110; x < 127; ++x) wide += at(sheet, x, 2000) == grey;
  EXPECT_EQ(wide, 2);
}

TEST(CutLines, WidthFollowsTheResolution) {
  struct Case {
    int dpi, width;
  };
  for (const Case c : std::vector<Case>{{72, 1}, {150, 1}, {300, 2}, {600, 5}, {1200, 9}}) {
    auto px = [&](double mm) { return core::config::mm2px(mm, c.dpi); };
    cv::Mat sheet = solid(px(100), px(100), WHITE);
    ly::cut_lines(sheet, {10, 10}, 1, 1, 35, 45, 3, c.dpi, {0, 0, 0});
    int wide = 0;
    for (int x = px(10) - 12; x <= px(10) + 12; ++x) wide += dark(sheet, x, px(80));
    EXPECT_EQ(wide, c.width) << c.dpi;
    EXPECT_TRUE(dark(sheet, px(45), px(5))) << c.dpi;
    EXPECT_TRUE(dark(sheet, px(5), px(55))) << c.dpi;
  }
}

TEST(CutMarks, TicksOnlyInTheMarginsTouchingTheBlock) {
  cv::Mat sheet = solid(2480, 3508, WHITE);
  cv::Mat& out = ly::cut_marks(sheet, {10, 10}, 2, 1, 35, 45, 3);
  EXPECT_EQ(out.data, sheet.data);
  for (int x : {118, 531, 567, 980}) {
    EXPECT_TRUE(dark(sheet, x, 90)) << x;    // top tick, 71..118
    EXPECT_FALSE(dark(sheet, x, 60)) << x;   // above it
    EXPECT_FALSE(dark(sheet, x, 300)) << x;  // never across a photo
    EXPECT_TRUE(dark(sheet, x, 670)) << x;   // bottom tick, 650..697
    EXPECT_FALSE(dark(sheet, x, 710)) << x;
  }
  for (int y : {118, 650}) {
    EXPECT_TRUE(dark(sheet, 90, y)) << y;    // left tick
    EXPECT_TRUE(dark(sheet, 1000, y)) << y;  // right tick, 980..1028
    EXPECT_FALSE(dark(sheet, 1040, y)) << y;
    EXPECT_FALSE(dark(sheet, 549, y)) << y;  // nothing in the gap
  }
  // A grid of nothing draws nothing.
  cv::Mat blank = solid(200, 200, WHITE);
  ly::cut_marks(blank, {2, 2}, 0, 0, 10, 10);
  ly::cut_lines(blank, {2, 2}, 0, 0, 10, 10);
  EXPECT_EQ(ink_box(blank), cv::Rect());
}

TEST(CutMarks, TopTicksStopAtThePaperEdgeAndFollowTheBlock) {
  cv::Mat sheet = solid(600, 600, WHITE);
  ly::cut_marks(sheet, {20, 2}, 1, 1, 10, 10, 3, 150);
  const int x = core::config::mm2px(20, 150);
  EXPECT_TRUE(dark(sheet, x, 0));
  EXPECT_TRUE(dark(sheet, x, core::config::mm2px(1, 150)));
  // Left ticks of this block sit 4 mm left of x = 20 mm, nowhere near the paper's centre.
  EXPECT_TRUE(dark(sheet, core::config::mm2px(17, 150), core::config::mm2px(2, 150)));
}

// ---- captions and labels

TEST(CaptionBand, BlankWithoutLinesAndNeverEmpty) {
  const cv::Mat band = ly::caption_band(100, 30, {"", ""}, {10, 20, 30});
  EXPECT_EQ(band.size(), cv::Size(100, 30));
  EXPECT_EQ(ink_box(band, cv::Vec3b(10, 20, 30)), cv::Rect());
  EXPECT_EQ(ly::caption_band(0, 0, {"x"}).size(), cv::Size(1, 1));
}

TEST(CaptionBand, CentresEachLineInItsShareOfTheHeight) {
  const cv::Mat one = ly::caption_band(413, 80, {"HELLO"});
  const cv::Rect b = ink_box(one);
  EXPECT_NEAR(b.y + b.height / 2.0, 40, 4);
  EXPECT_NEAR(b.x + b.width / 2.0, 206.5, 3);

  const cv::Mat three = ly::caption_band(300, 120, {"AAA", "BBB", "CCC"});
  for (int i = 0; i < 3; ++i) {
    const cv::Rect s = ink_box(three(cv::Rect(0, i * 40, 300, 40)).clone());
    EXPECT_NEAR(s.y + s.height / 2.0, 20, 4) << i;
  }
}

TEST(CaptionBand, TypeNeverGoesBelowEightPixels) {
  const cv::Mat band = ly::caption_band(300, 20, {"XX", "XX", "XX"});
  const cv::Rect b = ink_box(band);
  EXPECT_GT(b.height, 0);
  // Three lines of 8 px type in 20 px: capitals about 6 px tall each, overlapping rows.
  const cv::Rect top = ink_box(band(cv::Rect(0, 0, 300, 7)).clone());
  EXPECT_GE(top.height, 3);
  EXPECT_LE(top.height, 7);
}

TEST(CaptionBand, ShrinksALongNameToTheBand) {
  const std::string name = "MUHAMMAD ABDULLAH AL MAMUN CHOWDHURY";
  const cv::Mat band = ly::caption_band(413, 80, {name, "17.12.2026"});
  const cv::Rect b = ink_box(band);
  EXPECT_LE(b.width, 0.9 * 413 + 6);
  EXPECT_GT(b.width, 0.75 * 413);
  // A short name keeps the full size: its capitals are taller than the long name's.
  const cv::Rect s =
      ink_box(ly::caption_band(413, 80, {"ANA", "17.12.2026"})(cv::Rect(0, 0, 413, 40)).clone());
  const cv::Rect l = ink_box(band(cv::Rect(0, 0, 413, 40)).clone());
  EXPECT_GT(s.height, l.height);
}

TEST(LabelSheet, SitsAboveTheBottomMarginInGrey) {
  cv::Mat sheet = solid(2480, 3508, WHITE);
  cv::Mat& out = ly::label_sheet(sheet, "Grace 35 x 45 mm", A4);
  EXPECT_EQ(out.data, sheet.data);
  const cv::Rect b = ink_box(sheet);
  EXPECT_EQ(b.y, 3508 - 55);
  EXPECT_NEAR(b.x, 24, 4);
  EXPECT_LE(b.y + b.height, 3508 - 24);
  const cv::Vec3b darkest = [&] {
    cv::Vec3b d = WHITE;
    for (int y = b.y; y < b.y + b.height; ++y)
      for (int x = b.x; x < b.x + b.width; ++x)
        if (at(sheet, x, y)[0] < d[0]) d = at(sheet, x, y);
    return d;
  }();
  EXPECT_EQ(darkest, cv::Vec3b(110, 110, 110));
}

// ---- test page

TEST(TestPage, MarksSitAtTheirMillimetrePositions) {
  const cv::Mat page = ly::test_page(A4, {35, 45});
  ASSERT_EQ(page.size(), cv::Size(2480, 3508));
  EXPECT_TRUE(dark(page, 800, 142));   // bar across
  EXPECT_TRUE(dark(page, 142, 800));   // bar down
  EXPECT_TRUE(dark(page, 1441, 142));  // its end
  EXPECT_FALSE(dark(page, 1450, 142));
  for (int x : {260, 378, 496, 614, 732, 850, 969, 1087, 1205, 1323, 1441}) {
    EXPECT_TRUE(dark(page, x, 170)) << x;
    const bool long_tick = x == 260 || x == 850 || x == 1441;
    EXPECT_EQ(dark(page, x, 200), long_tick) << x;
    EXPECT_FALSE(dark(page, x, 220)) << x;
  }
  // Lines are 3 px wide.
  int wide = 0;
  for (int y = 135; y < 150; ++y) wide += dark(page, 800, y);
  EXPECT_EQ(wide, 3);
  // The target's outline and its empty inside.
  EXPECT_TRUE(dark(page, 261, 1900));
  EXPECT_TRUE(dark(page, 672, 1900));
  EXPECT_TRUE(dark(page, 466, 1678));
  EXPECT_TRUE(dark(page, 466, 2208));
  EXPECT_FALSE(dark(page, 466, 1900));
  EXPECT_FALSE(dark(page, 676, 1900));
  // Crosses centred 2 mm in from the corners.
  for (cv::Point c :
       {cv::Point(24, 24), cv::Point(24, 3484), cv::Point(2457, 24), cv::Point(2457, 3484)}) {
    EXPECT_TRUE(dark(page, c.x, c.y));
    const int in_x = c.x < 100 ? 40 : -40, in_y = c.y < 100 ? 40 : -40;  // arms into the page
    EXPECT_TRUE(dark(page, c.x + in_x, c.y));
    EXPECT_TRUE(dark(page, c.x, c.y + in_y));
    EXPECT_FALSE(dark(page, c.x + in_x, c.y + in_y));
    EXPECT_FALSE(dark(page, c.x + in_x + in_x / 4, c.y));  // 4 mm arms end at 47 px
  }
  // Text: the labels and the footer put ink where they stand.
  EXPECT_GT(cv::countNonZero(255 -
                             [&] {
                               cv::Mat g;
                               cv::extractChannel(page(cv::Rect(260, 3248, 800, 45)), g, 0);
                               return g;
                             }()),
            100);
  EXPECT_EQ(ly::test_page(A4, {35, 45}, 600).size(), cv::Size(4961, 7016));
}

TEST(TestPage, ABarThatDoesNotFitIsShortenedToItsRealLength) {
  EXPECT_EQ(ly::detail::bar_length_mm(186), 100);
  EXPECT_EQ(ly::detail::bar_length_mm(100), 100);
  EXPECT_EQ(ly::detail::bar_length_mm(77.6), 70);
  EXPECT_EQ(ly::detail::bar_length_mm(9), 0);
  const cv::Mat page = ly::test_page({101.6, 152.4}, {35, 45});
  // The bar across ends at 22 + 70 = 92 mm, inside the paper, with its last long tick.
  const int end = core::config::mm2px(92), y = core::config::mm2px(12);
  EXPECT_TRUE(dark(page, end, y));
  EXPECT_FALSE(dark(page, end + 10, y));
  EXPECT_TRUE(dark(page, core::config::mm2px(72), core::config::mm2px(17)));  // 50 mm tick, long
  // The bar down still fits 100 mm.
  EXPECT_TRUE(dark(page, core::config::mm2px(12), core::config::mm2px(122)));
}

TEST(TestPage, NumbersInTheGeneralForm) {
  struct Case {
    double v;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{35, "35"},
                                         {35.0, "35"},
                                         {38.1, "38.1"},
                                         {101.6, "101.6"},
                                         {2.0, "2"},
                                         {0.5, "0.5"},
                                         {123456.7, "123457"},
                                         {1e6, "1e+06"},
                                         {0.0001, "0.0001"},
                                         {0.00001, "1e-05"}}) {
    EXPECT_EQ(ly::detail::general(c.v), c.want);
  }
}

TEST(TestPage, LowResolutionsKeepOnePixelLines) {
  const cv::Mat page = ly::test_page(A4, {35, 45}, 40);
  EXPECT_EQ(page.size(), cv::Size(core::config::mm2px(210, 40), core::config::mm2px(297, 40)));
  const int y = core::config::mm2px(12, 40);
  EXPECT_TRUE(dark(page, core::config::mm2px(60, 40), y));
}
