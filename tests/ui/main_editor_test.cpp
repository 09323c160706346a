// The classic window's hand-off to the photo editor: opening in the preview's place, picking
// tools from the strip, taking the result and the caption back, and closing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/face.h"
#include "core/image.h"
#include "core/usage.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/store.h"

namespace {

namespace mw = ui::main_window;
namespace me = ui::mask_edit;

cv::Mat portrait() {
  const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  return core::image::to_rgb(d.pixels);
}

me::MaskEditor* editor(mw::Main& w) { return qobject_cast<me::MaskEditor*>(w._editor.data()); }

// Today's and earlier counts of one usage event, read back from usage.json.
std::int64_t counted(const std::string& event) {
  std::int64_t n = 0;
  for (const auto& [day, counts] : core::usage::report())
    if (const auto it = counts.find(event); it != counts.end()) n += it->second;
  return n;
}

void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

TEST(MainEditor, PhotoOnlyOpensInPlaceAppliesAndCloses) {
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  auto* key = new QShortcut(QKeySequence("Ctrl+E"), w.get());
  w->edit_cutout();  // no photo: nothing
  EXPECT_EQ(editor(*w), nullptr);
  w->original = core::pipeline::Image::make(portrait());
  const auto before = w->original;
  w->edit_cutout(QString("erase"));
  me::MaskEditor* ed = editor(*w);
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(ed->photo_only);
  EXPECT_EQ(ed->tool(), "heal");  // Erase is off without a cut-out
  EXPECT_EQ(w->_photo_col->indexOf(ed), 0);
  EXPECT_TRUE(w->thumb_split->isHidden());
  EXPECT_FALSE(key->isEnabled());
  EXPECT_TRUE(ed->is_open());
  w->edit_cutout(QString("paint"));  // open: only picks
  EXPECT_EQ(editor(*w), ed);
  EXPECT_EQ(ed->tool(), "paint");
  w->edit_cutout(QString("add_name"));
  ed->caption_name->setText("grace");
  ed->add_date();
  testsupport::save_screen(w.get(), "main_editor_embedded");
  QPointer<me::MaskEditor> gone = ed;
  ed->caption_apply->click();
  ASSERT_TRUE(w->_caption);
  EXPECT_EQ(w->_caption->lines[0], "GRACE");
  EXPECT_NE(w->original, before);
  EXPECT_FALSE(w->thumb_split->isHidden());
  EXPECT_TRUE(key->isEnabled());
  EXPECT_FALSE(w->_edit_started);
  settle();
  EXPECT_TRUE(gone.isNull());  // a closed editor is freed with its history
  // The next editor opens with the caption.
  w->edit_cutout();
  ASSERT_NE(editor(*w), nullptr);
  EXPECT_EQ(editor(*w)->caption_name->text(), "GRACE");
  EXPECT_EQ(editor(*w)->caption_size->value(), 16);
  editor(*w)->reject();
  EXPECT_FALSE(w->thumb_split->isHidden());
}

TEST(MainEditor, StripOpensTheCutOutOnItsToolAndTimesTheFirstPaint) {
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  const cv::Mat photo = portrait();
  cv::Mat alpha(photo.size(), CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, cv::Point(photo.cols / 2, photo.rows / 2),
              cv::Size(photo.cols / 3, photo.rows / 2), 0, 0, 360, cv::Scalar(255), cv::FILLED);
  w->original = core::pipeline::Image::make(photo);
  w->cutout = core::pipeline::Image::make(core::image::put_alpha(photo, alpha));
  QElapsedTimer clock;
  clock.start();
  w->edit_strip->button("wand")->click();
  me::MaskEditor* ed = editor(*w);
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return !ed->_shown.empty(); },
                                      std::chrono::milliseconds(5000)));
  std::printf("strip press to first paint: %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_EQ(ed->tool(), "wand");
  EXPECT_FALSE(ed->photo_only);
  // The print framing finds the face on the interface thread before the editor is made: its cost
  // on the portrait and on a 12-megapixel copy.
  for (const int width : {photo.cols, 4000}) {
    cv::Mat pic;
    cv::resize(photo, pic, cv::Size(width, width * photo.rows / photo.cols));
    core::face::CropOptions options;
    options.face_fraction = 0.5;
    clock.restart();
    const auto box = core::face::crop_box(pic, 35.0 / 45.0, options);
    std::printf("framing with face search, %dx%d: %lld ms\n", pic.cols, pic.rows,
                static_cast<long long>(clock.elapsed()));
    EXPECT_GT(box.width(), 0);
  }
  w->auto_level->setChecked(true);
  w->_loaded_path = QString("/photos/a.jpg");
  EXPECT_TRUE(w->_auto_levels());
  w->_hand_levelled[*w->_loaded_path] = false;
  EXPECT_FALSE(w->_auto_levels());
  ed->reject();
}

// A stroke on the embedded editor, then its own keys: Ctrl+Z and Ctrl+Y work while the window's
// own keys are off; backslash shows the before picture.
TEST(MainEditor, EmbeddedKeysUndoRedoAndCompare) {
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  const cv::Mat photo = portrait();
  cv::Mat alpha(photo.size(), CV_8UC1, cv::Scalar(255));
  w->original = core::pipeline::Image::make(photo);
  w->cutout = core::pipeline::Image::make(core::image::put_alpha(photo, alpha));
  w->edit_strip->button("erase")->click();
  me::MaskEditor* ed = editor(*w);
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return !ed->_shown.empty(); },
                                      std::chrono::milliseconds(5000)));
  const QPoint mid(ed->canvas->width() / 2, ed->canvas->height() / 2);
  QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, mid);
  QTest::mouseMove(ed->canvas, mid + QPoint(30, 0));
  QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier, mid + QPoint(30, 0));
  const int erased = cv::countNonZero(*ed->alpha != 255);
  EXPECT_GT(erased, 0);
  ed->setFocus();
  QTest::keyClick(ed, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(cv::countNonZero(*ed->alpha != 255), 0);
  QTest::keyClick(ed, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(cv::countNonZero(*ed->alpha != 255), erased);
  QTest::keyClick(ed, Qt::Key_Backslash);
  EXPECT_TRUE(ed->_compare);
  EXPECT_TRUE(ed->windowTitle().endsWith("\u2014 original"));
  QTest::keyClick(ed, Qt::Key_Backslash);
  ed->reject();
}

// An Apply counts the opening, the Apply, each counted tool and the caption's parts; a cut-out run
// that ends while the editor is open replaces the cut-out, and the Apply after it is refused with
// the status sentence: nothing is counted or taken.
TEST(MainEditor, ApplyIsCountedAndRefusedAfterANewCutOut) {
  const std::vector<std::string> events = {"edit_open", "edit_apply", "ed_erase", "ed_name",
                                           "ed_date",   "ed_light",   "ed_curves"};
  const auto counts = [&] {
    std::map<std::string, std::int64_t> m;
    for (const auto& e : events) m[e] = counted(e);
    return m;
  };
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  const cv::Mat photo = portrait();
  w->original = core::pipeline::Image::make(photo);
  w->cutout = core::pipeline::Image::make(
      core::image::put_alpha(photo, cv::Mat(photo.size(), CV_8UC1, 255)));
  const auto stroke = [](me::MaskEditor* ed) {
    const QPoint mid(ed->canvas->width() / 2, ed->canvas->height() / 2);
    QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, mid);
    QTest::mouseMove(ed->canvas, mid + QPoint(30, 0));
    QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier, mid + QPoint(30, 0));
  };

  auto before = counts();
  w->edit_strip->button("erase")->click();
  me::MaskEditor* ed = editor(*w);
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return !ed->_shown.empty(); },
                                      std::chrono::milliseconds(5000)));
  stroke(ed);
  ed->used.insert("light");  // reported by the editor, not a counted name
  ed->caption_name->setText("  ");
  ed->add_date();
  ed->caption_apply->click();
  auto after = counts();
  const std::map<std::string, std::int64_t> added = {
      {"edit_open", 1}, {"edit_apply", 1}, {"ed_erase", 1}, {"ed_name", 0},
      {"ed_date", 1},   {"ed_light", 0},   {"ed_curves", 0}};
  for (const auto& [e, n] : added) EXPECT_EQ(after[e] - before[e], n) << e;
  ASSERT_TRUE(w->_caption);
  const auto caption = w->_caption;
  EXPECT_EQ(w->_editing, w->_photo_tag(true));
  settle();

  before = counts();
  w->_loaded_path = QString("/photos/a.jpg");
  w->edit_cutout(QString("erase"));
  ed = editor(*w);
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return !ed->_shown.empty(); },
                                      std::chrono::milliseconds(5000)));
  stroke(ed);
  ed->caption_name->setText("hopper");
  // The cut-out run ends meanwhile.
  const auto rerun = core::pipeline::Image::make(
      core::image::put_alpha(photo, cv::Mat(photo.size(), CV_8UC1, 255)));
  w->cutout = rerun;
  ed->caption_apply->click();
  EXPECT_EQ(w->status->text(), "That edit was for another photo — nothing changed");
  after = counts();
  EXPECT_EQ(after["edit_open"] - before["edit_open"], 1);
  for (const auto* e : {"edit_apply", "ed_erase", "ed_name", "ed_date"})
    EXPECT_EQ(after[e], before[e]) << e;
  EXPECT_EQ(w->cutout, rerun);
  ASSERT_TRUE(w->_caption);
  EXPECT_EQ(w->_caption->lines, caption->lines);
  EXPECT_FALSE(w->_hand_levelled.count(*w->_loaded_path));
  EXPECT_FALSE(w->thumb_split->isHidden());  // closed all the same
}

// The real portrait, opened and cut out by the model; an erase stroke and a name in the embedded
// editor, then Apply: the edited cut-out is the photo's and its batch row's, the caption is kept,
// and the printed sheet shows both.
TEST(MainEditor, ApplyPutsTheEditedCutOutAndCaptionOnTheSheet) {
  testsupport::TempDir dir{"quorvel_editor_models"};
  std::filesystem::create_directories(dir.path() / "models");
  auto settings = ui::store::settings();
  settings->clear();
  settings->setValue("model_dir", QString::fromStdString((dir.path() / "models").string()));
  settings->setValue("custom_model",
                     QString::fromStdString(testsupport::asset("dis_medium.onnx").string()));
  settings->setValue("default/model", "custom");
  auto w = mw::Main::create();
  w->auto_remove = false;
  w->resize(1366, 768);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  const QString path = QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
  w->load(path);
  w->strip_bg();
  ASSERT_TRUE(
      testsupport::wait_until([&] { return w->cutout && w->_sheet_args.has_value() && !w->_live; },
                              std::chrono::seconds(180)));
  const auto cut = w->cutout;
  const cv::Mat sheet_before = w->sheet_image(150);
  ASSERT_FALSE(sheet_before.empty());

  QElapsedTimer clock;
  clock.start();
  w->edit_strip->button("erase")->click();
  me::MaskEditor* ed = editor(*w);
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(testsupport::wait_until([&] { return !ed->_shown.empty(); },
                                      std::chrono::milliseconds(5000)));
  std::printf("strip press to first paint, cut-out portrait: %lld ms\n",
              static_cast<long long>(clock.elapsed()));
  const QPoint mid(ed->canvas->width() / 2, ed->canvas->height() / 2);
  QTest::mousePress(ed->canvas, Qt::LeftButton, Qt::NoModifier, mid - QPoint(60, 0));
  for (int i = 1; i <= 6; ++i) QTest::mouseMove(ed->canvas, mid + QPoint(-60 + 20 * i, 0));
  QTest::mouseRelease(ed->canvas, Qt::LeftButton, Qt::NoModifier, mid + QPoint(60, 0));
  ed->caption_name->setText("hopper");
  ed->add_date();
  testsupport::save_screen(w.get(), "main_editor_portrait_erased");
  clock.restart();
  ed->caption_apply->click();
  std::printf("Apply to the new cut-out taken: %lld ms\n", static_cast<long long>(clock.elapsed()));

  ASSERT_TRUE(w->cutout);
  EXPECT_NE(w->cutout, cut);
  EXPECT_GT(cv::countNonZero(core::image::get_alpha(cut->mat())),
            cv::countNonZero(core::image::get_alpha(w->cutout->mat())));
  for (const auto& row : w->filmstrip->items)
    if (row.path == path) {
      EXPECT_EQ(row.cutout, w->cutout);
    }
  EXPECT_EQ(w->_editing, w->_photo_tag(true));
  ASSERT_TRUE(w->_caption);
  EXPECT_EQ(w->_caption->lines[0], "HOPPER");
  EXPECT_FALSE(w->thumb_split->isHidden());
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_sheet_args.has_value() && !w->_live; },
                                      std::chrono::seconds(60)));
  clock.restart();
  const cv::Mat sheet_after = w->sheet_image(150);
  std::printf("sheet after Apply: %lld ms\n", static_cast<long long>(clock.elapsed()));
  ASSERT_EQ(sheet_after.size(), sheet_before.size());
  EXPECT_GT(cv::norm(sheet_after, sheet_before, cv::NORM_L1), 0.0);
  testsupport::save_screen(w.get(), "main_editor_applied_sheet");
  w.reset();
  settings->clear();
}

// The editor opens on the framing the sheet will print (the photo size's shape, the Face size)
// over the sheet's background colour, whichever colour is picked.
TEST(MainEditor, OpensOnThePrintFramingOverTheSheetColour) {
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  const cv::Mat photo = portrait();
  w->original = core::pipeline::Image::make(photo);
  w->cutout = core::pipeline::Image::make(
      core::image::put_alpha(photo, cv::Mat(photo.size(), CV_8UC1, cv::Scalar(255))));
  for (const int colour : {0, 1, 2}) {
    w->_pick_background(colour);
    w->edit_cutout();
    me::MaskEditor* ed = editor(*w);
    ASSERT_NE(ed, nullptr);
    const auto bg = w->bg_colour();
    ASSERT_TRUE(bg);
    EXPECT_EQ(ed->backdrop(), (me::Rgb{bg->r, bg->g, bg->b})) << colour;
    const mw::MmSize mm = w->_mm(w->size_box, core::config::PHOTO_SIZES);
    core::face::CropOptions options;
    options.face_fraction = w->face_pct->value() / 100.0;
    const auto box = core::face::crop_box(photo, mm.first / mm.second, options);
    ASSERT_TRUE(ed->crop);
    EXPECT_EQ(*ed->crop, (me::Box{box.left, box.top, box.right, box.bottom})) << colour;
    if (colour == 1) testsupport::save_screen(w.get(), "main_editor_over_sheet_colour");
    ed->reject();
    settle();
  }
}

}  // namespace
