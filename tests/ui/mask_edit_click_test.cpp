// The photo editor's click tools, colour, compare, side panel, hand-back, keys and tool strip.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/image.h"
#include "ui/mask_edit.h"
#include "ui/store.h"
#include "support/testdata.h"
#include "support/widgets.h"

namespace {

namespace me = ui::mask_edit;
using me::MaskEditor;
using testsupport::save_screen;
using testsupport::wait_until;

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

const cv::Mat& photo() {
  static const cv::Mat p = core::image::to_rgb(
      core::codecs::read_image(testsupport::asset("astronaut.png")));
  return p;
}

// The portrait with an oval subject mask.
const cv::Mat& quick_cutout() {
  static const cv::Mat cut = [] {
    cv::Mat alpha(photo().size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(alpha, cv::Point(photo().cols / 2, photo().rows / 2),
                cv::Size(photo().cols / 3, photo().rows / 2), 0, 0, 360, cv::Scalar(255),
                cv::FILLED);
    return core::image::put_alpha(photo(), alpha);
  }();
  return cut;
}

// The real portrait cut out by the set-up's model.
const cv::Mat& real_cutout() {
  static const cv::Mat cut = [] {
    core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
    cv::Mat out = core::background::remove_bg(photo(), false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    return out;
  }();
  return cut;
}

std::unique_ptr<MaskEditor> shown(const cv::Mat& picture, bool photo_only = false,
                                  std::optional<me::Rgb> bg = std::nullopt) {
  auto ed = std::make_unique<MaskEditor>(picture, nullptr, std::nullopt, bg, photo_only);
  ed->setWindowState(Qt::WindowNoState);
  ed->resize(1366, 768);
  ed->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(ed.get()));
  ed->fit();
  return ed;
}

QPoint canvas_at(const MaskEditor& ed, cv::Point2d p) {
  return QPoint(static_cast<int>(std::lround((p.x - ed._region.left) * ed.zoom)),
                static_cast<int>(std::lround((p.y - ed._region.top) * ed.zoom))) +
         ed._offset;
}

void shot(QWidget* w, const std::string& name) {
  QApplication::processEvents();
  EXPECT_FALSE(save_screen(w, name).empty());
}

// ---- flood, wand, bucket, retouch ---------------------------------------------------------------

// Two grey patches joined only at a corner, on black.
cv::Mat patches() {
  cv::Mat rgb(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
  rgb(cv::Rect(2, 2, 5, 5)).setTo(cv::Scalar(100, 100, 100));
  rgb(cv::Rect(7, 7, 5, 5)).setTo(cv::Scalar(100, 100, 100));
  return rgb;
}

TEST(EditorFlood, SeedsToleranceAndCorners) {
  const cv::Mat rgb = patches();
  struct Case {
    cv::Point2d seed;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{{-0.5, 10}, true}, {{-1.0, 10}, false},
                                         {{20.0, 3}, false}, {{3, 3}, true}}) {
    EXPECT_EQ(me::_flood(rgb, c.seed, 0, 0).has_value(), c.found) << c.seed;
  }
  const cv::Mat w = *me::_flood(rgb, {3, 3}, 0, 0);
  EXPECT_EQ(cv::countNonZero(w), 25);  // the corner-touching patch stays out
  EXPECT_EQ(w.at<float>(8, 8), 0.0f);
  // A pixel exactly `tolerance` off joins; one more stops the region.
  cv::Mat edge = patches();
  edge.at<cv::Vec3b>(4, 7) = {110, 110, 110};
  edge.at<cv::Vec3b>(5, 7) = {111, 100, 100};
  const cv::Mat w2 = *me::_flood(edge, {3, 3}, 10, 0);
  EXPECT_EQ(w2.at<float>(4, 7), 1.0f);
  EXPECT_EQ(w2.at<float>(5, 7), 0.0f);
}

TEST(EditorFlood, WandAndBucketHardAndSoft) {
  const cv::Mat rgb = patches();
  cv::Mat alpha(20, 20, CV_8UC1, cv::Scalar(200));
  cv::Mat source(20, 20, CV_8UC1, cv::Scalar(255));
  ASSERT_TRUE(me::wand(alpha, source, rgb, {3, 3}, 0, true, 0));
  EXPECT_EQ(alpha.at<uchar>(3, 3), 0);
  EXPECT_EQ(alpha.at<uchar>(8, 8), 200);
  ASSERT_TRUE(me::wand(alpha, source, rgb, {3, 3}, 0, false, 0));
  EXPECT_EQ(alpha.at<uchar>(3, 3), 255);
  // Already erased: still a region.
  cv::Mat zero(20, 20, CV_8UC1, cv::Scalar(0));
  EXPECT_TRUE(me::wand(zero, source, rgb, {3, 3}, 0, true, 0));
  EXPECT_FALSE(me::wand(zero, source, rgb, {-2, 3}, 0, true, 0));
  // Soft: weights inside the edge fall below 1; nothing beyond four pixels changes.
  cv::Mat soft(20, 20, CV_8UC1, cv::Scalar(200));
  ASSERT_TRUE(me::wand(soft, source, rgb, {3, 3}, 0, true, 1.0));
  EXPECT_GT(soft.at<uchar>(2, 2), 0);
  EXPECT_LT(soft.at<uchar>(2, 2), 200);
  EXPECT_EQ(soft.at<uchar>(15, 15), 200);
  EXPECT_EQ(soft.at<uchar>(19, 0), 200);
  cv::Mat pic = patches();
  ASSERT_TRUE(me::bucket(pic, {3, 3}, {200, 100, 50}, 0, 0));
  EXPECT_EQ(pic.at<cv::Vec3b>(4, 4), (cv::Vec3b{200, 100, 50}));
  EXPECT_EQ(pic.at<cv::Vec3b>(8, 8), (cv::Vec3b{100, 100, 100}));
}

TEST(EditorRetouch, PaintCloneHealEdges) {
  cv::Mat pic = photo()(cv::Rect(100, 100, 120, 120)).clone();
  const cv::Mat before = pic.clone();
  me::retouch(pic, {-50, -50}, {-40, -40}, 5, "heal");
  EXPECT_TRUE(same(pic, before));
  me::retouch(pic, {60, 60}, {60, 60}, 10, "clone", cv::Point2d(0, 0));
  EXPECT_TRUE(same(pic, before));
  me::retouch(pic, {60, 60}, {60, 60}, 10, "clone", cv::Point2d(-60, 0));  // source leaves
  EXPECT_TRUE(same(pic, before));
  me::retouch(pic, {60, 60}, {60, 60}, 10, "clone", cv::Point2d(3.9, -3.9));
  EXPECT_EQ(pic.at<cv::Vec3b>(60, 60), before.at<cv::Vec3b>(57, 63));
  cv::Mat flat(40, 40, CV_8UC3, cv::Scalar(0, 0, 0));
  me::retouch(flat, {20, 20}, {20, 20}, 10, "paint", std::nullopt, 0.45,
              std::array<int, 3>{255, 10, 0});
  EXPECT_EQ(flat.at<cv::Vec3b>(20, 20), (cv::Vec3b{255, 10, 0}));
  EXPECT_EQ(flat.at<cv::Vec3b>(0, 0), (cv::Vec3b{0, 0, 0}));
  cv::Mat spot(40, 40, CV_8UC3, cv::Scalar(120, 90, 80));
  spot.at<cv::Vec3b>(20, 20) = {0, 0, 0};
  me::retouch(spot, {20, 20}, {20, 20}, 3.5, "");  // an empty mode heals
  EXPECT_EQ(spot.at<cv::Vec3b>(20, 20), (cv::Vec3b{120, 90, 80}));
}

// ---- click tools in the editor ----------------------------------------------------------------

TEST(EditorClick, WandOffThePhotoLeavesNoStepAndAltReturns) {
  auto ed = shown(quick_cutout());
  ed->wand->click();
  ed->soft->setChecked(false);
  const cv::Point2d corner(10, 10);
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));  // off the photo
  EXPECT_TRUE(ed->_undo.empty());
  // Make the corner part of the subject, then take it with the wand and put it back.
  (*ed->alpha)(cv::Rect(0, 0, 30, 30)).setTo(255);
  ed->source_alpha->setTo(255);
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::NoModifier, canvas_at(*ed, corner));
  EXPECT_EQ(ed->_undo.size(), 1u);
  EXPECT_EQ(ed->alpha->at<uchar>(10, 10), 0);
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::AltModifier, canvas_at(*ed, corner));
  EXPECT_EQ(ed->alpha->at<uchar>(10, 10), 255);
}

TEST(EditorClick, EyedropperSamplesTheFullSizePixelAndPicksPaint) {
  auto ed = shown(quick_cutout());
  ed->set_zoom(0.4);
  const cv::Point2d at(200.3, 300.7);
  ed->pick_colour();
  EXPECT_TRUE(ed->_picking);
  const QPoint p = canvas_at(*ed, at);
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::NoModifier, p);
  const cv::Point2d img = ed->_image_at(p);
  const cv::Vec3b want = ed->_rgb_now->at<cv::Vec3b>(int(img.y), int(img.x));
  EXPECT_EQ(ed->colour, (me::Rgb{want[0], want[1], want[2]}));
  EXPECT_EQ(ed->colour_hint->text(), "Picked from the photo");
  EXPECT_EQ(ed->tool(), "paint");
  EXPECT_TRUE(ed->swatch->styleSheet().startsWith(
      QString("background: rgb(%1,%2,%3);").arg(want[0]).arg(want[1]).arg(want[2])));
}

TEST(EditorClick, ColourDialogChoosesAndCancelKeeps) {
  auto ed = shown(quick_cutout());
  ed->colour_hint->setText("Picked from the photo");
  for (const bool accept : {false, true}) {
    QTimer::singleShot(50, [accept] {
      auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->windowTitle(), "Paint colour");
      d->setCurrentColor(QColor(10, 20, 30));
      if (accept) d->accept(); else d->reject();
    });
    ed->_choose_colour();
    if (!accept) {
      EXPECT_EQ(ed->colour, (me::Rgb{255, 255, 255}));
      EXPECT_EQ(ed->colour_hint->text(), "Picked from the photo");
    }
  }
  EXPECT_EQ(ed->colour, (me::Rgb{10, 20, 30}));
  EXPECT_EQ(ed->colour_hint->text(), "");
}

TEST(EditorClick, FloodIsOneStepAndHealingAcrossKeepsIt) {
  auto ed = shown(quick_cutout());
  ed->paint->click();
  ed->colour = {200, 100, 50};
  const cv::Mat before = ed->_rgb_now->clone();
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::ControlModifier, QPoint(1, 1));
  EXPECT_TRUE(ed->_undo.empty());
  EXPECT_TRUE(ed->_redo.empty());
  // A flat patch to fill.
  (*ed->_rgb_now)(cv::Rect(40, 40, 60, 60)).setTo(cv::Scalar(5, 5, 5));
  const cv::Mat patched = ed->_rgb_now->clone();
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::ControlModifier, canvas_at(*ed, {70, 70}));
  ASSERT_EQ(ed->_undo.size(), 1u);
  EXPECT_EQ(ed->rgb()->at<cv::Vec3b>(70, 70), (cv::Vec3b{200, 100, 50}));
  // A heal stroke across the fill keeps the fill where it does not paint.
  ed->heal->click();
  QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, canvas_at(*ed, {300, 300}));
  QTest::mouseMove(ed->canvas, canvas_at(*ed, {320, 300}));
  QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier, canvas_at(*ed, {320, 300}));
  EXPECT_EQ(ed->rgb()->at<cv::Vec3b>(70, 70), (cv::Vec3b{200, 100, 50}));
  ed->undo();
  ed->undo();
  EXPECT_TRUE(same(*ed->rgb(), patched));
  (void)before;
}

// ---- compare and view tools -------------------------------------------------------------------

TEST(EditorCompare, ButtonBoxTitleAndKeys) {
  auto ed = shown(quick_cutout());
  ASSERT_EQ(ed->compare_box->count(), 3);
  EXPECT_EQ(ed->compare_box->itemText(0), "Compare \u25be");
  EXPECT_EQ(ed->compare_box->itemText(1), "Split");
  EXPECT_EQ(ed->compare_box->itemText(2), "Side by Side");
  EXPECT_EQ(ed->compare_box->itemData(2).toString(), "side");
  QTest::keyClick(ed.get(), Qt::Key_Backslash);
  EXPECT_TRUE(ed->_compare);
  EXPECT_TRUE(ed->before_after_btn->isChecked());
  EXPECT_EQ(ed->windowTitle(), "Edit cutout \u2014 original");
  ed->compare(false);
  EXPECT_FALSE(ed->before_after_btn->isChecked());
  EXPECT_EQ(ed->windowTitle(), "Edit cutout");
  ed->set_compare_mode("side");
  EXPECT_EQ(ed->compare_box->currentIndex(), 2);
  shot(ed.get(), "mask_edit_compare_side");
  ed->set_compare_mode("original");
  ed->set_compare_mode("nonsense");
  EXPECT_EQ(ed->_compare_mode, "side");
  ed->compare_box->setCurrentIndex(1);
  EXPECT_EQ(ed->_compare_mode, "split");
  shot(ed.get(), "mask_edit_compare_split");
  // View tools: H then Z; a tool key ends them.
  QTest::keyClick(ed.get(), Qt::Key_H);
  EXPECT_TRUE(ed->_hand);
  QTest::keyClick(ed.get(), Qt::Key_Z);
  EXPECT_TRUE(ed->_zoom_tool);
  EXPECT_FALSE(ed->_hand);
  QTest::keyClick(ed.get(), Qt::Key_E);
  EXPECT_FALSE(ed->_zoom_tool);
  EXPECT_EQ(ed->tool(), "erase");
}

// ---- side panel -----------------------------------------------------------------------------

std::vector<QString> titles(const std::vector<QGroupBox*>& gs) {
  std::vector<QString> out;
  for (auto* g : gs) out.push_back(g->title());
  return out;
}

TEST(EditorPanel, ColumnsByWidthAndModes) {
  auto ed = shown(quick_cutout());
  EXPECT_EQ(ed->_side_columns, 2);
  EXPECT_EQ(ed->_side_scroll->width(), 2 * ed->_side_column + ed->_side_bar_width);
  EXPECT_EQ(titles(ed->_side_groups),
            (std::vector<QString>{"Cutout", "Retouch", "Brush", "Tone", "Frame", "Name and date"}));
  auto* stack = ed->_side_grid->itemAtPosition(0, 1)->layout();
  EXPECT_EQ(qobject_cast<QGroupBox*>(stack->itemAt(0)->widget())->title(), "Tone");
  EXPECT_TRUE(ed->_hint_box->isHidden());
  EXPECT_FALSE(ed->hint->text().isEmpty());
  EXPECT_TRUE(ed->_auto_group->isHidden());
  // The threshold: exactly 520 spare gives two columns, 519 one.
  const int at = 2 * ed->_side_column + ed->_side_bar_width + 520;
  ed->resize(at - 1, 700);
  EXPECT_EQ(ed->_side_columns, 1);
  ed->resize(at, 700);
  EXPECT_EQ(ed->_side_columns, 2);
  ed->_focus("caption");  // a window ignores focus
  EXPECT_EQ(ed->_side_groups.size(), 6u);

  auto plain = shown(photo(), true);
  EXPECT_EQ(titles(plain->_pickers), (std::vector<QString>{"Retouch"}));
  EXPECT_FALSE(plain->restore->isEnabled());
  QTest::keyClick(plain.get(), Qt::Key_B);
  EXPECT_EQ(plain->tool(), "paint");
}

TEST(EditorPanel, EmbeddedFocusDateAndHiddenPickers) {
  QWidget host;
  auto* ed = new MaskEditor(quick_cutout(), &host, std::nullopt, std::nullopt, false, true);
  EXPECT_TRUE(ed->is_open());  // the host is not on screen, the editor not hidden
  EXPECT_EQ(titles(ed->_side_groups), (std::vector<QString>{"Cutout", "Retouch", "Brush", "Tone"}));
  EXPECT_TRUE(ed->_caption_group->isHidden());
  ed->caption_date->setText("  ");
  ed->add_date();
  EXPECT_EQ(titles(ed->_side_groups),
            (std::vector<QString>{"Cutout", "Retouch", "Name and date"}));
  EXPECT_EQ(ed->caption_date->text(), QDate::currentDate().toString("dd-MM-yyyy"));
  ed->caption_date->setText("01-02-2003");
  ed->add_date();
  EXPECT_EQ(ed->caption_date->text(), "01-02-2003");
  ed->hide_tool_picker();
  ed->hide_tool_picker();
  EXPECT_EQ(titles(ed->_side_groups), (std::vector<QString>{"Name and date"}));
  ed->show_frame();
  EXPECT_EQ(titles(ed->_side_groups), (std::vector<QString>{"Frame"}));
  ed->heal->click();
  EXPECT_EQ(titles(ed->_side_groups), (std::vector<QString>{"Brush"}));
  ed->reject();
  EXPECT_FALSE(ed->is_open());
}


TEST(EditorPanel, ColourRowFollowsPaintAndGroupsStartRight) {
  auto ed = shown(quick_cutout());
  EXPECT_TRUE(ed->colour_row->isHidden());
  ed->paint->click();
  EXPECT_FALSE(ed->colour_row->isHidden());
  EXPECT_FALSE(ed->swatch->isHidden());
  ed->colour_hint->setText("Picked from the photo");
  QTest::keyClick(ed.get(), Qt::Key_X);  // swaps the two Paint colours
  EXPECT_EQ(ed->colour, (me::Rgb{0, 0, 0}));
  EXPECT_EQ(ed->colour_hint->text(), "");
  ed->erase->click();
  EXPECT_TRUE(ed->colour_row->isHidden());
  EXPECT_EQ(ed->angle_label->text(), "0.0\u00b0");
  EXPECT_EQ(ed->angle->minimum(), -100);
  ed->caption_size->setValue(8);
  EXPECT_EQ(ed->caption_size_label->text(), "8%");
  EXPECT_EQ(ed->caption_apply->text(), "\u2713  Apply name and date");
  EXPECT_TRUE(ed->_view_group->isHidden());
  EXPECT_EQ(ed->_view_group->parentWidget(), ed.get());
  // Embedded, the groups off the panel belong to the editor and stay hidden.
  QWidget host;
  auto* emb = new MaskEditor(quick_cutout(), &host, std::nullopt, std::nullopt, false, true);
  for (QGroupBox* g : {emb->_frame_group, emb->_caption_group, emb->_auto_group}) {
    EXPECT_EQ(g->parentWidget(), emb);
    EXPECT_TRUE(g->isHidden());
  }
}

// ---- hand-back, geometry, keys -----------------------------------------------------------------

TEST(EditorFinish, CaptionLinesAndHarvest) {
  MaskEditor ed(quick_cutout());
  EXPECT_FALSE(ed.caption_lines());
  ed.caption_name->setText("  jane doe ");
  auto c = ed.caption_lines();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->lines, (std::vector<std::string>{"JANE DOE", ""}));
  EXPECT_DOUBLE_EQ(c->share, 0.16);
  ed.caption_name->clear();
  ed.caption_date->setText(" 1-Jan ");
  ed.caption_size->setValue(30);
  EXPECT_EQ(ed.caption_size_label->text(), "30%");
  c = ed.caption_lines();
  EXPECT_EQ(c->lines, (std::vector<std::string>{"", "1-Jan"}));
  EXPECT_DOUBLE_EQ(c->share, 0.3);
  ed.harvest();
  ASSERT_TRUE(ed.result_image);
  EXPECT_EQ(ed.result_image->channels(), 4);
  EXPECT_TRUE(same(core::image::get_alpha(*ed.result_image), *ed.alpha));
  const cv::Mat first = ed.result_image->clone();
  ed.harvest();
  EXPECT_TRUE(same(first, *ed.result_image));

  // The finish box's Apply harvests, then accepts.
  {
    auto win = shown(quick_cutout());
    QSignalSpy accepted(win.get(), &QDialog::accepted);
    win->buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(accepted.count(), 1);
    ASSERT_TRUE(win->result_image);
    EXPECT_EQ(win->result_image->channels(), 4);
  }
  MaskEditor plain(photo(), nullptr, std::nullopt, std::nullopt, true);
  plain.harvest();
  EXPECT_EQ(plain.result_image->channels(), 3);
  EXPECT_NE(plain.result_image->data, plain._rgb_now->data);
  // Return in a caption box finishes as Apply does.
  QSignalSpy accepted(&plain, &QDialog::accepted);
  plain.caption_name->setText("x");
  QTest::keyClick(plain.caption_name, Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 1);
  ASSERT_TRUE(plain.result_caption);
}

TEST(EditorFinish, GeometryKeptInWindowModeOnly) {
  auto store = ui::store::settings();
  store->remove("mask_editor_geometry");
  {
    MaskEditor ed(quick_cutout());
    EXPECT_TRUE(ed.windowState() & Qt::WindowMaximized);
    ed.reject();
  }
  ui::store::settings()->sync();
  EXPECT_FALSE(ui::store::settings()->value("mask_editor_geometry").toByteArray().isEmpty());
  store->remove("mask_editor_geometry");
  QWidget host;
  MaskEditor embedded(quick_cutout(), &host, std::nullopt, std::nullopt, false, true);
  EXPECT_FALSE(embedded.windowState() & Qt::WindowMaximized);
  embedded.reject();
  EXPECT_FALSE(ui::store::settings()->contains("mask_editor_geometry"));
  store->setValue("editor_curve", "not a curve");
  MaskEditor bad(quick_cutout());
  EXPECT_EQ(bad._tone_points, core::curves::FLAT);
}

TEST(EditorKeys, TableAndSheet) {
  MaskEditor ed(quick_cutout());
  const auto table = ed._shortcut_table();
  ASSERT_EQ(table.size(), 35u);
  int bound = 0;
  for (auto* sc : ed.findChildren<QShortcut*>()) {
    ++bound;
    EXPECT_NE(sc->key().toString(), "W");
  }
  EXPECT_EQ(bound, 33);
  EXPECT_EQ(table[3].label, "Clone \u2014 alt+click to pick a patch, then paint it over what you want gone");
  ed.zoom = 1.0;
  for (const auto& row : table) {
    if (row.keys == "Ctrl++") row.slot();
  }
  EXPECT_GT(ed.zoom, 1.0);
  ed.show_shortcuts();
  QDialog* sheet = nullptr;
  for (auto* d : ed.findChildren<QDialog*>()) {
    if (d->windowTitle() == "Edit shortcuts") sheet = d;
  }
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChildren<QFrame*>("settingsCard").size(), 6);
  int rows = 0;
  for (auto* card : sheet->findChildren<QFrame*>("settingsCard")) {
    rows += static_cast<QGridLayout*>(card->layout())->rowCount() - 1;
  }
  EXPECT_EQ(rows, 43);
  shot(sheet, "mask_edit_shortcuts");
  sheet->close();
}


TEST(EditorFinish, CancelAtOnceHandsBackNothingAndFullScreenIsForWindowsOnly) {
  auto ed = shown(quick_cutout());
  QTest::keyClick(ed.get(), Qt::Key_F);
  EXPECT_TRUE(ed->isFullScreen());
  QTest::keyClick(ed.get(), Qt::Key_F11);
  EXPECT_FALSE(ed->isFullScreen());
  QSignalSpy finished(ed.get(), &QDialog::finished);
  QTest::keyClick(ed.get(), Qt::Key_Escape);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(ed->result_image);
  EXPECT_FALSE(ed->result_caption);
  QWidget host;
  auto* embedded = new MaskEditor(quick_cutout(), &host, std::nullopt, std::nullopt, false, true);
  host.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  embedded->_full_screen();
  EXPECT_FALSE(embedded->isFullScreen());
  EXPECT_FALSE(host.isFullScreen());
}

TEST(EditorFinish, StoredGeometryComesBackUnderTheMaximisedWindow) {
  {
    MaskEditor first(quick_cutout());
    first.setWindowState(Qt::WindowNoState);
    first.setGeometry(40, 50, 900, 640);
    first.reject();
  }
  MaskEditor second(quick_cutout());
  EXPECT_TRUE(second.windowState() & Qt::WindowMaximized);
  second.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(second.size(), QSize(900, 640));
  ui::store::settings()->remove("mask_editor_geometry");
  MaskEditor fresh(quick_cutout());
  fresh.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(fresh.size(), QSize(1000, 780));
}

// The click tools on a 12-megapixel copy of the portrait: the wand takes the corner's background
// and Alt+click returns it exactly; a flood fills a patch as one step.
TEST(EditorClick, TwelveMegapixelWandAndFlood) {
  cv::Mat big;
  cv::resize(quick_cutout(), big, cv::Size(4000, 3000), 0, 0, cv::INTER_NEAREST);
  auto ed = shown(big);
  ed->soft->setChecked(false);
  ed->wand->click();
  ed->source_alpha->setTo(255);
  ed->alpha->setTo(255);
  const QPoint corner = ed->_offset + QPoint(3, 3);
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::NoModifier, corner);
  ASSERT_EQ(ed->_undo.size(), 1u);
  const int taken = cv::countNonZero(*ed->alpha == 0);
  EXPECT_GT(taken, 1000);
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::AltModifier, corner);
  EXPECT_EQ(cv::countNonZero(*ed->alpha != 255), 0);
  ed->paint->click();
  ed->colour = {1, 2, 3};
  QTest::mouseClick(ed->canvas, Qt::LeftButton, Qt::ControlModifier, corner);
  EXPECT_EQ(ed->_undo.size(), 3u);
  const cv::Point2d at = ed->_image_at(corner);
  EXPECT_EQ(ed->rgb()->at<cv::Vec3b>(int(at.y), int(at.x)), (cv::Vec3b{1, 2, 3}));
}

// ---- tool strip -------------------------------------------------------------------------------

TEST(EditorToolStrip, NamesAndCutoutButtons) {
  me::ToolStrip strip;
  strip.resize(640, 150);
  ASSERT_EQ(strip.buttons.size(), 14u);
  QSignalSpy picked(&strip, &me::ToolStrip::picked);
  EXPECT_EQ(strip.button("focus")->text(), "Blur");
  EXPECT_EQ(strip.button("show_auto")->text(), "\u2728 Auto");
  EXPECT_EQ(strip.button("erase")->toolTip(), "Erase \u2014 Rub the background out");
  strip.button("focus")->click();
  strip.button("wand")->click();
  strip.set_cutout(false);
  QTest::mouseClick(strip.button("erase"), Qt::LeftButton);
  strip.button("add_date")->click();
  ASSERT_EQ(picked.count(), 3);
  EXPECT_EQ(picked[0][0].toString(), "focus");
  EXPECT_EQ(picked[1][0].toString(), "wand");
  EXPECT_EQ(picked[2][0].toString(), "add_date");
  strip.set_cutout(true);
  EXPECT_TRUE(strip.button("restore")->isEnabled());
  strip.show();
  shot(&strip, "mask_edit_tool_strip");
}

// ---- screens on the real cut-out ------------------------------------------------------------------

TEST(EditorScreens, WindowEmbeddedAndPhotoOnly) {
  for (const bool blue : {false, true}) {
    auto ed = shown(real_cutout(), false,
                    blue ? std::optional<me::Rgb>(me::Rgb{14, 165, 233}) : std::nullopt);
    shot(ed.get(), blue ? "mask_edit_window_sky_blue" : "mask_edit_window_checkerboard");
  }
  QWidget host;
  host.resize(1366, 768);
  auto* col = new QHBoxLayout(&host);
  auto* ed = new MaskEditor(real_cutout(), &host, std::nullopt, me::Rgb{14, 165, 233}, false, true);
  col->addWidget(ed);
  host.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
  shot(&host, "mask_edit_embedded_brush");
  ed->show_frame();
  shot(&host, "mask_edit_embedded_frame");
  ed->caption_name->setText("Jane Doe");
  ed->add_date();
  shot(&host, "mask_edit_embedded_caption");
  auto plain = shown(photo(), true);
  shot(plain.get(), "mask_edit_photo_only");
}

}  // namespace
