// The sheet in the classic window's page preview: the block of photos redrawn at the zoom's
// resolution, dragged and nudged within the margins, the grid and inked rectangle that printing
// reads, and the quality line under the photo, on the real portrait through the real widgets.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/image.h"
#include "core/layout.h"
#include "core/quality.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/preview.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace mw = ui::main_window;
using core::config::DPI;
using core::config::mm2px;
using mw::Main;

namespace {

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}

// The portrait enlarged four times with Lanczos: its crop has pixels for more than 300 dpi.
QString big_portrait() {
  static testsupport::TempDir dir{"quorvel_sheet"};
  static const fs::path path = [] {
    const cv::Mat small = cv::imread(testsupport::asset("grace_hopper.jpg").string());
    const cv::Mat big = core::image::resize(small, small.size() * 4, core::image::Filter::lanczos);
    const fs::path p = dir.path() / "grace_hopper_4x.png";
    cv::imwrite(p.string(), big);
    return p;
  }();
  return QString::fromStdString(path.string());
}

// The bounding box of everything that is not paper white, in pixels.
cv::Rect inked(const cv::Mat& sheet) {
  cv::Mat grey;
  cv::cvtColor(sheet, grey, cv::COLOR_RGB2GRAY);
  cv::Mat ink = grey < 245;
  return cv::boundingRect(ink);
}

double px2mm(double px, int dpi = DPI) { return px / dpi * 25.4; }

// A wheel notch over the middle of the view: up zooms in.
void wheel(QWidget* view, int notches) {
  const QPointF at(view->width() / 2.0, view->height() / 2.0);
  QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &e);
}

// The layout inputs as rebuild records them.
QVariantMap laid(mw::MmSize photo, mw::MmSize paper, int margin, int gap, int cols,
                 const QString& align, std::optional<int> copies) {
  QVariantMap m;
  m.insert("photo_mm", QVariant::fromValue(photo));
  m.insert("paper_mm", QVariant::fromValue(paper));
  m.insert("margin_mm", margin);
  m.insert("gap_mm", gap);
  m.insert("max_cols", cols);
  m.insert("align", align);
  m.insert("copies", copies ? QVariant(*copies) : QVariant());
  return m;
}

// The shell's hidden engine draws every block at the draft resolution.
class Engine : public Main {
 public:
  int _zoom_dpi() override { return mw::DRAFT_DPI; }
};

class MainSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create();
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    w.reset();
    ui::store::settings()->clear();
  }
  // Opens `path` and waits for its sheet.
  void open(const QString& path) {
    w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 30x40"));
    w->open(QStringList{path});
    ASSERT_TRUE(testsupport::wait_until([&] { return w->_sheet_args.has_value() && !w->_live; },
                                        std::chrono::seconds(120)));
  }
  // Sets copies without Fill and lays the sheet out again.
  void copies(int n) {
    w->fill->setChecked(false);
    w->copies->setValue(n);
    w->_settle_timer->stop();
    w->_live = false;
    w->rebuild();
    ASSERT_TRUE(w->_sheet_args);
  }
  void size(const char* id) {
    w->size_box->setCurrentIndex(w->size_box->findData(id));
    w->rebuild();
  }
  // Lets the draft of a nudge run and the full sheet follow.
  void settle() {
    ASSERT_TRUE(testsupport::wait_until([&] { return !w->_live && !w->_settle_timer->isActive(); },
                                        std::chrono::seconds(30)));
  }
  std::unique_ptr<Main> w;
};

}  // namespace

TEST(ZoomResolution, IsTheHighestStepTheViewThePhotoAndTheMemoryAllow) {
  constexpr mw::MmSize a4{210, 297}, postcard{101.6, 152.4};
  constexpr double GB = 1e9;
  struct Case {
    double scale;
    int source_dpi;
    double budget;  // a quarter of the free memory
    mw::MmSize paper;
    int want;
  };
  const Case cases[] = {
      {1.0, 900, 100 * GB, a4, 300},         // the whole-page view
      {0.2, 900, 0, a4, 300},                // ... whatever the memory
      {3.0, 600, GB / 4, postcard, 600},     // 1 GB free, needed 900, the photo has 600
      {3.0, 900, GB / 4, postcard, 900},     // 4x6 at 900 dpi fits in 1 GB free
      {2.5, 900, 100 * GB, postcard, 600},   // needed 750: 900 is above the need
      {1.6, 900, 100 * GB, postcard, 450},   // needed 480
      {3.0, 299, 100 * GB, postcard, 300},   // a 413 px photo at 35 mm: DPI anyway
      {3.0, 900, 155519000, postcard, 600},  // 900 needs more than 622,080,000 free
      {3.0, 900, 155521000, postcard, 900},
      {3.0, 900, 1, a4, 300},             // nothing affordable: DPI anyway
      {3.0, 900, 2.6 * GB / 4, a4, 900},  // A4 at 900 wants about 2.5 GB free
      {3.0, 900, 2.4 * GB / 4, a4, 600},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mw::zoom_dpi_for(c.scale, c.source_dpi, c.budget, c.paper), c.want)
        << c.scale << " " << c.source_dpi << " " << c.budget << " " << c.paper.first;
}

TEST_F(MainSheet, WheelZoomRedrawsTheBlockAtTheZoomsResolution) {
  // Before any photo: no page, scale 1, no photo limit.
  EXPECT_EQ(w->source_dpi_limit(), DPI);
  EXPECT_EQ(w->_zoom_dpi(), DPI);
  // Zooming with no photo open moves the zoom and the status line only.
  wheel(w->preview->viewport(), 1);
  EXPECT_NE(w->_zoom, 100);
  EXPECT_TRUE(w->status->text().startsWith(QString("Sheet zoom %1%").arg(w->_zoom)));
  EXPECT_FALSE(w->_sharpen_timer->isActive());

  open(big_portrait());
  // The whole page: the photos at the print resolution, over the white page, at scale 1.
  EXPECT_EQ(w->_block_dpi, DPI);
  EXPECT_TRUE(w->preview->block->isVisible());
  EXPECT_DOUBLE_EQ(w->preview->block->scale(), 1.0);
  EXPECT_NEAR(w->preview->block->pixmap().width(), mm2px(w->_block_mm.first), 1);
  const QPointF placed = w->preview->block->pos();
  testsupport::save_screen(w.get(), "main_sheet_page");

  const int limit = w->source_dpi_limit();
  const auto photo_mm = w->_mm(w->size_box, core::config::PHOTO_SIZES);
  EXPECT_EQ(limit, static_cast<int>(w->_photo->image->width() / photo_mm.first * 25.4));
  std::printf("finished photo %d px at %g mm: %d dpi of its own\n", w->_photo->image->width(),
              photo_mm.first, limit);
  ASSERT_GE(limit, 450) << "the enlarged portrait should carry more than print resolution";

  // A burst of wheel steps: one redraw, 250 ms after the last.
  for (int i = 0; i < 25; ++i) {
    wheel(w->preview->viewport(), 1);
    EXPECT_TRUE(w->_sharpen_timer->isActive());
    EXPECT_EQ(w->_block_dpi, DPI);
  }
  EXPECT_EQ(w->preview->zoom_percent(), 1200);
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_block_dpi != DPI; }));
  const int dpi = *w->_block_dpi;
  std::printf("view scale %.3f: block redrawn at %d dpi\n", w->preview->transform().m11(), dpi);
  EXPECT_EQ(dpi, w->_zoom_dpi());
  EXPECT_EQ(dpi, mw::zoom_dpi_for(w->preview->transform().m11(), limit,
                                  core::background::available_ram() * 0.25, w->_paper_mm));
  EXPECT_GT(dpi, DPI);
  EXPECT_EQ(w->status->text(), QString("Sheet redrawn at %1 dpi for this zoom").arg(dpi));
  // The same scene area as before, drawn with more pixels; the page is not redrawn.
  EXPECT_DOUBLE_EQ(w->preview->block->scale(), static_cast<double>(DPI) / dpi);
  EXPECT_NEAR(w->preview->block->pixmap().width(), w->_block_mm.first / 25.4 * dpi, 2);
  EXPECT_EQ(w->preview->block->pos(), placed);
  EXPECT_EQ(w->preview->item->pixmap().size(), QSize(2480, 3508));
  // The operator pans to the first photos to look at them closely.
  w->preview->centerOn(w->preview->block->mapToScene(w->preview->block->boundingRect().topLeft()) +
                       QPointF(mm2px(15), mm2px(14)));
  testsupport::save_screen(w.get(), "main_sheet_zoomed");

  // Nothing new at this zoom: no drawing, no message.
  w->set_status("kept");
  w->_sharpen();
  EXPECT_EQ(w->status->text(), "kept");
  // A full rebuild at this zoom draws at the zoom's resolution itself.
  w->rebuild();
  EXPECT_EQ(w->_block_dpi, dpi);
  // While a control is held no redraw is scheduled.
  w->_live = true;
  wheel(w->preview->viewport(), -3);
  EXPECT_FALSE(w->_sharpen_timer->isActive());
  w->_live = false;
  // Back to the whole page: the block goes back to 300 dpi.
  w->preview->fit();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_block_dpi == DPI; }));

  // The small 4x6 paper zooms three times as far: the highest step the memory allows.
  w->paper_box->setCurrentText("4x6");
  for (int i = 0; i < 25; ++i) wheel(w->preview->viewport(), 1);
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_block_dpi != DPI; }));
  std::printf("4x6, view scale %.3f: block redrawn at %d dpi\n", w->preview->transform().m11(),
              *w->_block_dpi);
  EXPECT_EQ(w->_block_dpi, w->_zoom_dpi());
  EXPECT_GE(w->_block_dpi, 600);
  EXPECT_NEAR(w->preview->block->pixmap().width(), w->_block_mm.first / 25.4 * *w->_block_dpi, 2);
}

TEST_F(MainSheet, TheShellsEngineDrawsEveryBlockAtTheDraftResolution) {
  auto e = Main::create<Engine>();
  e->resize(1366, 768);
  e->show();
  e->open(QStringList{portrait()});
  ASSERT_TRUE(testsupport::wait_until([&] { return e->_sheet_args.has_value(); }));
  EXPECT_EQ(e->_block_dpi, mw::DRAFT_DPI);
  EXPECT_DOUBLE_EQ(e->preview->block->scale(), 2.0);
  for (int i = 0; i < 20; ++i) wheel(e->preview->viewport(), 1);
  e->_sharpen();
  EXPECT_EQ(e->_block_dpi, mw::DRAFT_DPI);
  // The printable sheet does not depend on it.
  EXPECT_EQ(e->sheet_image().cols, 2480);
}

TEST_F(MainSheet, ADragIntoTheMarginSnapsBackAndThePrintedSheetFollows) {
  open(portrait());
  copies(2);
  EXPECT_TRUE(w->preview->movable);
  const QVariantMap& l = *w->_laid;
  const double margin = l["margin_mm"].toDouble();
  const auto [bw, bh] = w->_block_mm;
  const double room_x = 210 - bw - 2 * margin, room_y = 297 - bh - 2 * margin;

  // Press on the block, drag far past the bottom-right corner of the page, release.
  QWidget* view = w->preview->viewport();
  const QPoint from = w->preview->mapFromScene(w->preview->block->sceneBoundingRect().center());
  QTest::mousePress(view, Qt::LeftButton, {}, from);
  QTest::mouseMove(view, from + QPoint(40, 40));
  QTest::mouseMove(view, QPoint(view->width() - 2, view->height() - 2));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 2, view->height() - 2));

  // It rests inside the margins, and the offset is exactly the move from the aligned place.
  EXPECT_NEAR(w->offset_mm[0], room_x, 1e-9);
  EXPECT_NEAR(w->offset_mm[1], room_y, 1e-9);
  EXPECT_EQ(w->preview->block->pos(), QPointF(mm2px(margin + room_x), mm2px(margin + room_y)));
  EXPECT_TRUE(w->sheet.empty());
  testsupport::save_screen(w.get(), "main_sheet_dragged");

  // The printed sheet, written and read back as a file would be, has the block there.
  std::vector<uchar> png;
  ASSERT_TRUE(cv::imencode(".png", w->sheet_image(), png));
  const cv::Mat sheet = cv::imdecode(png, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(sheet.size(), cv::Size(2480, 3508));
  const cv::Rect ink = inked(sheet);
  EXPECT_NEAR(px2mm(ink.x), margin + room_x, 0.1);
  EXPECT_NEAR(px2mm(ink.y), margin + room_y, 0.1);
  EXPECT_NEAR(px2mm(ink.x + ink.width), 210 - margin, 0.1);
  EXPECT_NEAR(px2mm(ink.y + ink.height), 297 - margin, 0.1);

  // The inked rectangle is the photos; ticks want 4 mm more ink on every side, lines none.
  const mw::RectMm none = w->block_rect_mm("none");
  EXPECT_NEAR(none.x, px2mm(ink.x), 0.1);
  EXPECT_NEAR(none.y, px2mm(ink.y), 0.1);
  EXPECT_NEAR(none.w, px2mm(ink.width), 0.1);
  EXPECT_NEAR(none.h, px2mm(ink.height), 0.1);
  EXPECT_EQ(w->block_rect_mm("lines"), none);
  EXPECT_EQ(w->block_rect_mm(), none);
  const mw::RectMm ticks = w->block_rect_mm("ticks");
  EXPECT_EQ(ticks, (mw::RectMm{none.x - 4, none.y - 4, none.w + 8, none.h + 8}));

  // Another alignment puts the block exactly there.
  w->align->setCurrentText("Centre");
  EXPECT_EQ(w->offset_mm, (std::array<double, 2>{0.0, 0.0}));
  const cv::Rect centred = inked(w->sheet_image());
  EXPECT_NEAR(px2mm(centred.x + centred.width / 2.0), 105, 0.1);
  EXPECT_NEAR(px2mm(centred.y + centred.height / 2.0), 148.5, 0.1);
}

TEST_F(MainSheet, NudgesStopAtTheRoomAndThePressBackMovesAtOnce) {
  // No photo: the keys do nothing.
  w->_nudge(1, 0);
  EXPECT_EQ(w->offset_mm, (std::array<double, 2>{0.0, 0.0}));

  open(portrait());
  // Fill ticked: nothing moves.
  ASSERT_TRUE(w->fill->isChecked());
  w->_nudge(10, 10);
  EXPECT_EQ(w->offset_mm, (std::array<double, 2>{0.0, 0.0}));
  EXPECT_FALSE(w->_live);

  // Five across on A4 at "Top left": 210 - 162 - 2 x 2 = 44 mm of room.
  w->max_cols->setValue(5);
  copies(5);
  const double room = 210 - w->_block_mm.first - 4;
  ASSERT_NEAR(room, 44, 0.05);
  for (int i = 0; i < 60; ++i) w->_nudge(1, 0);  // Right x 60
  EXPECT_NEAR(w->offset_mm[0], room, 1e-9);
  EXPECT_TRUE(w->_live);  // a draft at once, the full sheet when the keys rest
  settle();
  w->_nudge(-1, 0);  // Left
  EXPECT_NEAR(w->offset_mm[0], room - 1, 1e-9);
  settle();
  EXPECT_NEAR(px2mm(inked(w->sheet_image()).x), 2 + room - 1, 0.1);
  EXPECT_EQ(w->preview->block->pos().x(), mm2px(2 + room - 1));

  // Shift+Right with 4 mm left moves 4 mm and stores the room's end.
  w->offset_mm = {room - 4, 0};
  w->_nudge(10, 0);
  EXPECT_NEAR(w->offset_mm[0], room, 1e-9);
  // Up past the top margin: held at the aligned place.
  w->_nudge(0, -10);
  EXPECT_EQ(w->offset_mm[1], 0.0);
  settle();

  // A stored offset beyond the room (the layout changed under it) absorbs the first press back.
  w->offset_mm = {room + 30, 0};
  w->_nudge(-1, 0);
  EXPECT_NEAR(w->offset_mm[0], room, 1e-9);
  w->_nudge(-1, 0);
  EXPECT_NEAR(w->offset_mm[0], room - 1, 1e-9);
  settle();
}

TEST_F(MainSheet, SettlingKeepsTheOffsetInsideTheRoom) {
  // A block 150 mm wide on A4 with 2 mm margins: 56 mm of room across.
  w->_block_mm = {150, 40};
  struct Case {
    const char* align;
    double asked, kept, at_x;
  };
  const Case cases[] = {
      {"Top left", 30, 30, 32}, {"Top left", -5, 0, 2},     {"Top left", 80, 56, 58},
      {"Centre", 20, 20, 50},   {"Centre", -40, -28, 2},    {"Centre", 40, 28, 58},
      {"Top right", 5, 0, 58},  {"Top right", -60, -56, 2}, {"Nowhere", 0, 0, 30},
  };
  for (const Case& c : cases) {
    w->_laid = laid({30, 40}, {210, 297}, 2, 3, 5, c.align, 5);
    w->offset_mm = {c.asked, 0};
    const auto [x, y] = w->_settle_offset();
    EXPECT_NEAR(w->offset_mm[0], c.kept, 1e-9) << c.align << " " << c.asked;
    EXPECT_NEAR(x, c.at_x, 1e-9) << c.align << " " << c.asked;
  }
}

TEST_F(MainSheet, TheGridIsCutToTheCopiesAndDrawnWithTheSheetsGap) {
  EXPECT_TRUE(w->_grid_now().none());
  EXPECT_TRUE(w->block_rect_mm("ticks").empty());
  open(portrait());
  // 30 x 40 on A4, three to a row: a plan of 3 x 6.
  const auto plan = core::layout::plan({30, 40}, {210, 297}, 2, 3, 3);
  ASSERT_EQ(std::make_pair(plan.cols, plan.rows), std::make_pair(3, 6));
  struct Case {
    int copies, cols, rows;
  };
  for (const Case c :
       {Case{5, 3, 2}, Case{2, 2, 1}, Case{7, 3, 3}, Case{18, 3, 6}, Case{1, 1, 1}}) {
    copies(c.copies);
    const mw::GridNow g = w->_grid_now();
    EXPECT_EQ(std::make_pair(g.cols, g.rows), std::make_pair(c.cols, c.rows)) << c.copies;
    EXPECT_EQ(g.cell_w_mm, 30);
    EXPECT_EQ(g.gap_mm, 3);
    // The grid's block is the block drawn.
    EXPECT_NEAR(g.cols * 30 + (g.cols - 1) * 3, w->_block_mm.first, 0.1) << c.copies;
  }
  // Fill: as many as fit.
  w->fill->setChecked(true);
  EXPECT_EQ(std::make_pair(w->_grid_now().cols, w->_grid_now().rows), std::make_pair(3, 6));

  // Margin and gap edited but not applied: the grid of the sheet on screen.
  const mw::GridNow before = w->_grid_now();
  {
    const QSignalBlocker quiet_margin(w->margin_mm), quiet_gap(w->gap_mm);
    w->margin_mm->setValue(10);
    w->gap_mm->setValue(8);
  }
  EXPECT_EQ(w->_grid_now(), before);
  w->margin_mm->setValue(2);
  w->gap_mm->setValue(3);

  // Two postcards across A4 only fit 2.8 mm apart: that is the gap drawn, both ways, and the gap
  // the guides are told.
  size("size:Postcard 4x6in");
  copies(2);
  const mw::GridNow g = w->_grid_now();
  EXPECT_EQ(std::make_pair(g.cols, g.rows), std::make_pair(2, 1));
  EXPECT_NEAR(g.gap_mm, 2.8, 1e-9);
  EXPECT_NEAR(w->block_rect_mm().w, 206, 1e-9);
  EXPECT_NEAR(w->block_rect_mm().x, 2, 1e-9);
  // Measured on the printed sheet: the run of paper between the photos, halfway down.
  const cv::Mat sheet = w->sheet_image();
  cv::Mat grey;
  cv::cvtColor(sheet, grey, cv::COLOR_RGB2GRAY);
  const cv::Mat row = grey.row(mm2px(g.y_mm + g.cell_h_mm / 2));
  const int middle = mm2px(g.x_mm + 101.6 + 1.4);
  ASSERT_GE(row.at<uchar>(middle), 250);
  int left = middle, right = middle;
  while (row.at<uchar>(left - 1) >= 250) --left;
  while (row.at<uchar>(right + 1) >= 250) ++right;
  EXPECT_NEAR(px2mm(right - left + 1), 2.8, 0.1);
}

TEST_F(MainSheet, AMixedSheetOfOwnSizesHasNoGridButItsDrawnRectangle) {
  const cv::Mat cell(40, 30, CV_8UC3, cv::Scalar(90, 90, 90));
  const auto hand = [&](std::vector<core::layout::SheetEntry> cells) {
    QVariantMap args;
    args.insert("cells", QVariant::fromValue(cells));
    args.insert("photo_mm", QVariant::fromValue(mw::MmSize{30, 40}));
    args.insert("paper_mm", QVariant::fromValue(mw::MmSize{210, 297}));
    core::layout::SheetOptions options;
    options.align = "Top left";
    options.max_cols = 3;
    args.insert("options", QVariant::fromValue(options));
    w->_sheet_args = args;
    w->_sheet_mixed = true;
    w->_laid = laid({30, 40}, {210, 297}, 2, 3, 3, "Top left", std::nullopt);
    const auto block = w->_render_block(DPI);
    w->_block_mm = {px2mm(block.image.cols), px2mm(block.image.rows)};
    return block;
  };
  // Cells of the sheet's size, four of them: a grid of 3 x 2.
  auto same = hand(std::vector<core::layout::SheetEntry>(4, {cell, std::nullopt}));
  EXPECT_EQ(same.placed, 4);
  mw::GridNow g = w->_grid_now();
  EXPECT_EQ(std::make_pair(g.cols, g.rows), std::make_pair(3, 2));

  // One cell of its own size: shelf-packed, no grid for cut lines, the drawn block for the ink.
  auto own =
      hand({{cell, std::nullopt}, {cell, core::layout::SizeMm{35, 45}}, {cell, std::nullopt}});
  EXPECT_TRUE(w->_grid_now().none());
  const mw::RectMm r = w->block_rect_mm("ticks");
  EXPECT_EQ(r, (mw::RectMm{own.x_mm, own.y_mm, w->_block_mm.first, w->_block_mm.second}));
  EXPECT_EQ(r, w->block_rect_mm("none"));
}

// ---- The quality line ------------------------------------------------------------------------

TEST_F(MainSheet, TheQualityLineShowsTheWorstFindingWithTheRestOnHover) {
  struct Case {
    std::vector<core::documents::Issue> issues;
    const char* colour;
    QString text, tip;
  };
  const std::vector<Case> cases = {
      {{}, "#217a3c", "✔ Photo quality looks good", "✔ Photo quality looks good"},
      {{{"warn", "W1"}}, "#b8860b", "⚠ W1", "⚠ W1"},
      {{{"warn", "W1"}, {"bad", "B1"}, {"warn", "W2"}},
       "#c0392b",
       "✖ B1   (+2 more — hover)",
       "✖ B1\n⚠ W1\n⚠ W2"},
      {{{"bad", "B1"}, {"bad", "B2"}}, "#c0392b", "✖ B1   (+1 more — hover)", "✖ B1\n✖ B2"},
      {{{"info", "I"}, {"warn", "W1"}}, "#b8860b", "⚠ W1", "⚠ W1"},  // other severities ignored
  };
  for (const Case& c : cases) {
    w->issues = c.issues;
    w->_show_quality();
    EXPECT_EQ(w->quality->text(), c.text);
    EXPECT_EQ(w->quality->styleSheet(), QString("color:") + c.colour);
    EXPECT_EQ(w->quality->toolTip(), c.tip);
  }
}

TEST_F(MainSheet, TheRealPortraitIsJudgedOnceForItsInputs) {
  open(portrait());
  // The small portrait at 30 x 40 has just enough pixels: amber.
  EXPECT_EQ(w->quality->styleSheet(), "color:#b8860b");
  EXPECT_TRUE(w->quality->toolTip().contains("⚠ Resolution is only just enough"))
      << w->quality->toolTip().toStdString();
  // At 1.5 x 2 in it has too few, said in red, and every finding on hover.
  size("size:Passport 1.5x2in");
  EXPECT_EQ(w->quality->styleSheet(), "color:#c0392b");
  EXPECT_TRUE(w->quality->text().startsWith("✖ ")) << w->quality->text().toStdString();
  EXPECT_TRUE(w->quality->toolTip().contains("✖ Low resolution"))
      << w->quality->toolTip().toStdString();
  EXPECT_EQ(w->quality->toolTip().count('\n') + 1, static_cast<int>(w->issues.size()));
  ASSERT_TRUE(w->_quality_key);
  EXPECT_EQ(w->_quality_key->image_id, w->original->id());
  EXPECT_EQ(w->_quality_key->job, w->_job({38.1, 50.8}));

  // Zoom, margin and paper run no judgement: a sentinel finding stays on the line.
  w->issues = {{"warn", "sentinel"}};
  const auto key = *w->_quality_key;
  w->margin_mm->setValue(5);
  w->rebuild();
  w->paper_box->setCurrentText("4x6");
  w->preview->zoom_by(2.0);
  w->rebuild();
  EXPECT_EQ(*w->_quality_key, key);
  EXPECT_EQ(w->quality->text(), "⚠ sentinel");
  // A slider does.
  w->sliders["Brightness"]->setValue(120);
  w->_settle_timer->stop();
  w->_live = false;
  w->rebuild();
  EXPECT_NE(*w->_quality_key, key);
  EXPECT_NE(w->quality->text(), "⚠ sentinel");
  // The enlarged portrait has the pixels: no resolution finding.
  open(big_portrait());
  for (const auto& finding : w->issues)
    EXPECT_EQ(finding.message.find("Low resolution"), std::string::npos) << finding.message;
  EXPECT_EQ(w->quality->styleSheet(), "color:#217a3c") << w->quality->toolTip().toStdString();
  EXPECT_EQ(w->quality->text(), "✔ Photo quality looks good");
  EXPECT_EQ(w->quality->toolTip(), w->quality->text());
  testsupport::save_screen(w.get(), "main_sheet_quality");
}

TEST_F(MainSheet, JudgementsOnTheJobServiceLandOnlyWhileTheirKeyIsCurrent) {
  w->prepare_in_background = true;
  open(portrait());
  // The composition may land in steps: wait for the judgement of the final rebuild.
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_quality_pending && !w->issues.empty(); },
                                      std::chrono::seconds(60)));
  const auto judged = w->issues;
  EXPECT_EQ(w->quality->styleSheet(), "color:#b8860b");

  // A new key: the good state while it runs, then the findings.
  w->_quality_key.reset();
  w->_check_quality({30, 40});
  ASSERT_TRUE(w->_quality_pending);
  EXPECT_TRUE(w->issues.empty());
  EXPECT_EQ(w->quality->text(), "✔ Photo quality looks good");
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_quality_pending; }));
  EXPECT_EQ(w->issues, judged);

  // An answer for a key that is no longer current changes nothing.
  mw::QualityKey stale = *w->_quality_key;
  stale.photo_mm = {35, 45};
  w->_quality_judged(stale, {{"bad", "stale"}});
  EXPECT_EQ(w->issues, judged);
  // After _invalidate the running judgement's answer is dropped too.
  w->_quality_key.reset();
  w->_check_quality({30, 40});
  const mw::QualityKey running = *w->_quality_key;
  w->_invalidate();
  w->issues = {{"warn", "kept"}};
  w->_quality_judged(running, judged);
  EXPECT_EQ(w->issues, (std::vector<core::documents::Issue>{{"warn", "kept"}}));

  // Settling: nothing pending changes nothing; a pending judgement is made here and now.
  w->_quality_pending.reset();
  w->_settle_quality();
  EXPECT_EQ(w->issues, (std::vector<core::documents::Issue>{{"warn", "kept"}}));
  w->_check_quality({30, 40});
  ASSERT_TRUE(w->_quality_pending);
  w->_settle_quality();
  EXPECT_FALSE(w->_quality_pending);
  EXPECT_EQ(w->issues, judged);
  EXPECT_EQ(w->quality->styleSheet(), "color:#b8860b");
  // The job still answers later with the same findings.
  QTest::qWait(50);
  EXPECT_EQ(w->issues, judged);
}

TEST_F(MainSheet, TheFaceIsHandedToTheCheckInTheSourcesOwnPixels) {
  w->prepare_in_background = true;
  // The judgement that would start now, for the photo on screen.
  const auto pending = [&](const QString& path) {
    open(path);
    EXPECT_TRUE(testsupport::wait_until([&] { return !w->_preparing && !w->_finishing; }));
    w->_quality_key.reset();
    w->_check_quality({30, 40});
    EXPECT_TRUE(w->_quality_pending);
    return w->_quality_pending.value_or(mw::QualityRun{});
  };
  // The small portrait is its own work copy; the enlarged one is shrunk to 1400 px for the face.
  const mw::QualityRun small = pending(portrait());
  const mw::QualityRun big = pending(big_portrait());
  ASSERT_TRUE(small.face && big.face);
  EXPECT_EQ(small.image->width(), 512);
  EXPECT_EQ(big.image->width(), 2048);
  // The detector's box moves a little with the scale it looks at; a box left in work-copy pixels
  // would be 2.7 times the small one.
  const auto centre = [](const core::face::Box& b) {
    return cv::Point2d(b.x + b.w / 2, b.y + b.h / 2);
  };
  EXPECT_NEAR(centre(*big.face).x / centre(*small.face).x, 4.0, 0.3);
  EXPECT_NEAR(centre(*big.face).y / centre(*small.face).y, 4.0, 0.3);
  EXPECT_NEAR(big.face->w / small.face->w, 4.0, 0.3);
  EXPECT_EQ(big.needed_width, mm2px(30));
  EXPECT_EQ(big.native_width, w->_native_w);

  // A photo with no face in it: the check is told none.
  testsupport::TempDir dir{"quorvel_sheet_flat"};
  cv::Mat flat(600, 500, CV_8UC3);
  for (int y = 0; y < flat.rows; ++y) flat.row(y).setTo(cv::Scalar(60 + y / 5, 120, 180));
  const fs::path path = dir.path() / "wall.png";
  cv::imwrite(path.string(), flat);
  const mw::QualityRun none = pending(QString::fromStdString(path.string()));
  EXPECT_FALSE(none.face);
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_quality_pending; }));
  EXPECT_TRUE(w->quality->toolTip().contains("No face detected"))
      << w->quality->toolTip().toStdString();
}

TEST_F(MainSheet, ACheckThatFailsSaysTheCheckWasNotMadeAndNeverLooksGood) {
  open(portrait());
  // A finished photo the check cannot read.
  auto broken = std::make_shared<core::pipeline::PhotoResult>(*w->_photo);
  broken->image = core::pipeline::Image::make(cv::Mat(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5)));
  const std::vector<core::documents::Issue> not_checked{{"bad", core::quality::NOT_CHECKED}};
  const auto judge_with = [&](bool background) {
    w->prepare_in_background = background;
    w->_photo = broken;
    w->_quality_key.reset();
    w->_check_quality({30, 40});
  };
  // Inline.
  judge_with(false);
  EXPECT_EQ(w->issues, not_checked);
  EXPECT_EQ(w->quality->text(), QString("✖ ") + core::quality::NOT_CHECKED);
  EXPECT_EQ(w->quality->styleSheet(), "color:#c0392b");
  // On the job service.
  judge_with(true);
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_quality_pending; }));
  EXPECT_EQ(w->issues, not_checked);
  // Settled for printing.
  judge_with(true);
  w->_settle_quality();
  EXPECT_EQ(w->issues, not_checked);
  EXPECT_EQ(w->quality->text(), QString("✖ ") + core::quality::NOT_CHECKED);
}
