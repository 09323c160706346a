// The photo road of the classic window through its real widgets: photos dropped, opened with the
// dialog and reopened after a crash; the rebuild cycle with preparation on the job service; the
// photo job from the controls; the photo view's zoom, pan and slider reset; the status line.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/errors.h"
#include "core/pipeline.h"
#include "core/recovery.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/preview.h"
#include "ui/startup.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace mw = ui::main_window;
using mw::Main;

namespace {

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}
QString second_photo() {
  return QString::fromStdString(testsupport::asset("astronaut.png").string());
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a message box said, and the button it was answered with.
struct Answered {
  QString title, text;
  bool seen = false;
};

// Answers the next modal message box with `button` (saving its picture as `screen` when given).
std::shared_ptr<Answered> answer_box(QMessageBox::StandardButton button, std::string screen = {}) {
  auto seen = std::make_shared<Answered>();
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, button, screen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->seen = true;
    if (!screen.empty()) testsupport::save_screen(box, screen);
    box->button(button)->click();
    poll->deleteLater();
  });
  poll->start(20);
  return seen;
}

// A window that records what the photo road hands to the batch and how it rebuilds.
class Recorder : public Main {
 public:
  QStringList batched;
  std::vector<bool> rebuilds;  // _live of each rebuild
  bool throw_in_zoom = false;
  void batch(const QStringList& paths) override { batched = paths; }
  void rebuild() override {
    rebuilds.push_back(_live);
    Main::rebuild();
  }
  int _zoom_dpi() override {
    if (throw_in_zoom) throw core::errors::MemoryError("out of memory while drawing");
    return Main::_zoom_dpi();
  }
};

class PhotoRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    fs::remove(core::recovery::default_path());
    w = Main::create<Recorder>();
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    w.reset();
    ui::store::settings()->clear();
  }
  // Drops `paths` on `target` as the desktop does: a drag entering, then the drop.
  static bool drop_on(QWidget* target, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
  }
  std::unique_ptr<Recorder> w;
  testsupport::TempDir dir{"quorvel_road"};
};

TEST_F(PhotoRoad, DroppedPortraitIsPreparedOffTheInterfaceThreadAndShown) {
  w->prepare_in_background = true;
  // No model is on disk here: an automatic cut-out would put its own words on the status line.
  w->auto_remove = false;
  // A heartbeat every 10 ms shows how long the interface thread is ever held up.
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  beat.start(10);
  QElapsedTimer dropping;
  dropping.start();
  ASSERT_TRUE(drop_on(w.get(), {portrait()}));
  const qint64 drop_ms = dropping.elapsed();
  std::printf("the drop itself (decode, first rebuild, job started): %lld ms\n",
              static_cast<long long>(drop_ms));
  RecordProperty("drop_ms", static_cast<int>(drop_ms));
  EXPECT_EQ(w->status->text(), "Preparing the photo\u2026");
  EXPECT_TRUE(w->_preparing);
  EXPECT_FALSE(w->_sheet_args);
  // A control moved meanwhile starts no second job; the landing prepares the controls as they are.
  const auto first_job = w->_preparing;
  w->face_pct->setValue(w->face_pct->value() + 2);
  w->rebuild();
  EXPECT_EQ(w->_preparing, first_job);
  ASSERT_TRUE(
      testsupport::wait_until([&] { return !w->_thumb_pix.isNull(); }, std::chrono::seconds(180)));
  beat.stop();
  std::printf("longest interface-thread stall while preparing: %lld ms\n",
              static_cast<long long>(longest));
  RecordProperty("longest_stall_ms", static_cast<int>(longest));

  EXPECT_FALSE(w->_preparing);
  ASSERT_TRUE(w->_sheet_args);
  EXPECT_TRUE(w->sheet.empty());
  const std::string facts = w->status->text().toStdString();
  std::printf("facts: [%s]\ndetail: [%s]\n", facts.c_str(), w->_detail.toStdString().c_str());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      facts, m, std::regex("Sheet zoom \\d+%  \u00b7  (\\d+) of (\\d+) fit on the sheet.*")))
      << facts;
  // A filled sheet counts every copy that fits; otherwise the copies box.
  EXPECT_EQ(m[1].str(), w->fill->isChecked() ? m[2].str() : std::to_string(w->copies->value()));
  EXPECT_EQ(std::stoi(m[2].str()), w->copies->maximum());
  const std::string detail = w->_detail.toStdString();
  EXPECT_TRUE(std::regex_match(
      detail,
      std::regex("Source \\d+\u00d7\\d+px \u00b7 30\u00d740mm on 210\u00d7297mm \u00b7 crop "
                 "\\d+px wide @300dpi.* \u00b7 background not removed.*")))
      << detail;
  EXPECT_EQ(w->status->toolTip(), w->status->text() + "\n" + w->_detail);
  // The photo view holds the crop in the chosen size's shape, and the page is A4 at 300 dpi.
  const QSize pix = w->_thumb_pix.size();
  EXPECT_NEAR(pix.width() / static_cast<double>(pix.height()), 30.0 / 40.0, 0.01);
  EXPECT_EQ(w->preview->item->pixmap().size(), QSize(2480, 3508));
  EXPECT_EQ(w->_loaded_path, portrait());
  testsupport::save_screen(w.get(), "main_window_portrait");
  // Everything cached: a rebuild draws at once, with no job and no waiting text.
  w->rebuild();
  EXPECT_FALSE(w->_preparing);
  EXPECT_FALSE(w->_finishing);
  EXPECT_TRUE(w->_sheet_args);
  EXPECT_NE(w->status->text(), "Preparing the photo\u2026");

  // Another size: the crop follows its shape.
  w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 35x45"));
  w->rebuild();
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        const QSize s = w->_thumb_pix.size();
        return std::abs(s.width() / static_cast<double>(s.height()) - 35.0 / 45.0) < 0.01;
      },
      std::chrono::seconds(180)));
  EXPECT_NE(w->_detail.indexOf("35\u00d745mm on 210\u00d7297mm"), -1);
}

TEST_F(PhotoRoad, ADropOnThePhotoViewOpensWithItsOwnBackground) {
  w->keep_bg->setChecked(true);
  ASSERT_TRUE(drop_on(w->_thumb_scroll->viewport(), {portrait()}));
  EXPECT_FALSE(w->keep_bg->isChecked());
  ASSERT_TRUE(w->original);
  EXPECT_FALSE(w->_thumb_pix.isNull());  // composed in place without background preparation
  // Text without addresses is not taken.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(w->_thumb_scroll->viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(PhotoRoad, ADamagedFileShowsItsExplanationAndTheOpenPhotoStays) {
  w->open(QStringList{portrait()});
  ASSERT_TRUE(w->original);
  const auto first = w->original;
  const std::string bytes = read_text(testsupport::asset("grace_hopper.jpg"));
  const fs::path cut = dir / "cut_off.jpg";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  const auto seen = answer_box(QMessageBox::Ok);
  w->open(QStringList{QString::fromStdString(cut.string())});
  ASSERT_TRUE(seen->seen);
  const auto shown = core::errors::explain(std::string("UnidentifiedImageError: truncated"));
  EXPECT_FALSE(seen->title.isEmpty());
  EXPECT_TRUE(seen->text.contains("Error code "));
  EXPECT_EQ(w->original, first);
  EXPECT_EQ(w->_loaded_path, portrait());
  (void)shown;
}

TEST_F(PhotoRoad, TwelveFilesOpenTheFirstTenAfterSayingSo) {
  QStringList twelve;
  for (int i = 0; i < 12; ++i) twelve << (i % 2 ? second_photo() : portrait());
  const auto seen = answer_box(QMessageBox::Ok, "too_many_photos");
  w->open(twelve);
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title, "Too many photos");
  EXPECT_EQ(seen->text,
            "Up to 10 photos can be open at once. The first 10 of the 12 selected will open."
            "\n\nError code 1015");
  EXPECT_EQ(static_cast<Recorder*>(w.get())->batched, twelve.mid(0, 10));
}

TEST_F(PhotoRoad, TheFileDialogIsAnsweredAndItsFolderRemembered) {
  const auto* rec = static_cast<Recorder*>(w.get());
  // The dialog is answered once it shows; should it never show, whatever is modal is closed after
  // a while so that the test fails instead of waiting for ever.
  QElapsedTimer since;
  since.start();
  bool answered = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // The dialog lists its folder in the background and may not take the name at once: the
    // answer is given again until the dialog closes.
    if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && since.elapsed() < 20000) {
      answered = true;
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
        name->setText(portrait());  // typed as the operator types a whole path
      else
        dialog->selectFile(portrait());
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    } else if (modal && since.elapsed() > 20000) {
      if (auto* box = qobject_cast<QMessageBox*>(modal))
        ADD_FAILURE() << "the dialog said: " << box->text().toStdString();
      ADD_FAILURE() << "still open: " << modal->metaObject()->className();
      if (auto* d = qobject_cast<QFileDialog*>(modal))
        ADD_FAILURE() << "selected: " << d->selectedFiles().join("|").toStdString() << " dir "
                      << d->directory().absolutePath().toStdString();
      modal->close();
    }
  });
  poll.start(100);
  w->open();
  poll.stop();
  EXPECT_TRUE(answered);
  EXPECT_EQ(w->_loaded_path, portrait());
  EXPECT_TRUE(rec->batched.isEmpty());
  EXPECT_EQ(w->settings->value("dir/open").toString(),
            QString::fromStdString(testsupport::asset("grace_hopper.jpg").parent_path().string()));
  EXPECT_EQ(w->_photo_name(), "grace_hopper");
}

TEST_F(PhotoRoad, AWrittenListIsOfferedAndReopensWithItsCopies) {
  w->copies->setValue(4);
  w->open(QStringList{portrait()});
  const std::string written = read_text(core::recovery::default_path());
  EXPECT_EQ(written, "[{\"path\": \"" + portrait().toStdString() + "\", \"copies\": 4}]");

  auto again = Main::create();
  again->resize(1366, 768);
  again->show();
  // After a clean end nothing is asked.
  ui::startup::offer_recovery(*again, false);
  EXPECT_FALSE(again->original);
  // Declined: nothing opens and the list stays.
  auto seen = answer_box(QMessageBox::No);
  ui::startup::offer_recovery(*again, true);
  ASSERT_TRUE(seen->seen);
  EXPECT_FALSE(again->original);
  EXPECT_EQ(read_text(core::recovery::default_path()), written);
  // Accepted: the photo opens with its four copies.
  seen = answer_box(QMessageBox::Yes, "recovery_question");
  ui::startup::offer_recovery(*again, true);
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title, "Open your photos again?");
  EXPECT_EQ(seen->text, ui::startup::recovery_text(1));
  ASSERT_TRUE(again->original);
  EXPECT_EQ(again->copies->value(), 4);
  EXPECT_EQ(again->_loaded_path, portrait());
}

TEST_F(PhotoRoad, TheStatusLineShowsFactsNoticesAndWholeTextsOnHover) {
  w->_zoom = 100;
  w->_update_status();
  EXPECT_EQ(w->status->text(), "Sheet zoom 100%");
  EXPECT_EQ(w->status->toolTip(), "Sheet zoom 100%");
  w->_status = "3 of 9 fit on the sheet";
  w->_detail = "details";
  w->say_for_a_moment("Photo arrived", 0);
  EXPECT_EQ(w->status->text(), "Sheet zoom 100%  \u00b7  Photo arrived");
  EXPECT_EQ(w->status->toolTip(), "Sheet zoom 100%  \u00b7  Photo arrived\ndetails");
  w->set_status("Saved <b>photo</b>.jpg");  // a direct text lies over the notice
  ASSERT_TRUE(
      testsupport::wait_until([&] { return w->_notice.isEmpty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(w->status->text(), "Sheet zoom 100%  \u00b7  3 of 9 fit on the sheet");
  EXPECT_EQ(w->status->textFormat(), Qt::PlainText);
  const QString long_text = QString("word ").repeated(400);
  w->set_status(long_text);
  EXPECT_TRUE(w->status->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(w->status->toolTip(), long_text);
}

TEST_F(PhotoRoad, TheJobFollowsThePhotoControlsOnly) {
  w->open(QStringList{portrait()});
  const auto base = w->_job({35, 45});
  EXPECT_DOUBLE_EQ(base.head_fraction, w->face_pct->value() / 100.0);
  EXPECT_EQ(base.document_id, std::optional<std::string>("none"));
  EXPECT_EQ(base.sliders, (std::vector<double>{1.0, 1.0, 1.0, 1.0, 1.0}));
  EXPECT_DOUBLE_EQ(base.skin_smooth, 1.0);
  EXPECT_EQ(base.bg, (std::optional<core::pipeline::Rgb>(core::pipeline::Rgb{255, 255, 255})));
  EXPECT_FALSE(base.manual_crop);
  EXPECT_EQ(base.smooth_px, 15);
  EXPECT_FALSE(base.whole_frame_size);
  EXPECT_EQ(core::pipeline::PhotoJobHash{}(base),
            core::pipeline::PhotoJobHash{}(w->_job({35, 45})));
  // Sheet settings leave the job alone.
  w->paper_box->setCurrentText("Letter");
  w->copies->setValue(2);
  w->margin_mm->setValue(5);
  w->border_mm->setValue(1.0);
  EXPECT_EQ(w->_job({35, 45}), base);
  // Photo settings change it.
  w->sliders["Warmth"]->setValue(50);
  w->face_pct->setValue(25);
  w->bg_box->setCurrentText("Transparent");
  w->manual_crop = std::array<double, 4>{0.1, 0.05, 0.9, 0.95};
  w->size_box->setCurrentIndex(w->size_box->findData("size:Postcard 4x6in"));
  const auto changed = w->_job({35, 45});
  EXPECT_DOUBLE_EQ(changed.sliders[4], 0.5);
  EXPECT_DOUBLE_EQ(changed.head_fraction, 0.25);
  EXPECT_FALSE(changed.bg);
  EXPECT_EQ(changed.manual_crop, (std::array<double, 4>{0.1, 0.05, 0.9, 0.95}));
  EXPECT_TRUE(changed.whole_frame_size);
  w->bg_box->setCurrentText(QString::fromUtf8("Custom\u2026"));
  EXPECT_EQ(w->_job({35, 45}).bg,
            (std::optional<core::pipeline::Rgb>(core::pipeline::Rgb{255, 255, 255})));
  const int doc = w->size_box->findData("us_passport");
  if (doc >= 0) {
    w->size_box->setCurrentIndex(doc);
    EXPECT_EQ(w->_job({35, 45}).document_id, std::optional<std::string>("us_passport"));
  }
}

// The printable sheet: kept at 300 dpi until the layout changes, composed afresh at any other
// resolution, and nothing while no sheet is laid out.
TEST_F(PhotoRoad, ThePrintableSheetIsKeptAt300DpiAndComposedAfreshOtherwise) {
  EXPECT_TRUE(w->sheet_image().empty());
  w->open(QStringList{portrait()});
  ASSERT_TRUE(w->_sheet_args);
  const cv::Mat a = w->sheet_image();
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.type(), CV_8UC3);
  EXPECT_EQ(a.size(), cv::Size(2480, 3508));  // A4 at 300 dpi
  EXPECT_EQ(w->sheet_image().data, a.data);
  const cv::Mat b = w->sheet_image(600);
  EXPECT_EQ(b.size(), cv::Size(4961, 7016));
  EXPECT_EQ(w->sheet.data, a.data);
  EXPECT_NE(w->sheet_image(600).data, b.data);
  w->copies->setValue(w->copies->value() == 1 ? 2 : 1);
  w->rebuild();
  EXPECT_TRUE(w->sheet.empty());
  EXPECT_NE(w->sheet_image().data, a.data);
}

TEST_F(PhotoRoad, APhotoTooBigForThePaperSaysSoAndDropsTheSheet) {
  w->open(QStringList{portrait()});
  ASSERT_TRUE(w->_sheet_args);
  w->size_box->setCurrentIndex(w->size_box->findData("size:Postcard 4x6in"));
  w->paper_box->setCurrentText("4x6");
  w->rebuild();
  EXPECT_FALSE(w->_sheet_args);
  EXPECT_TRUE(w->status->text().contains("Photo does not fit on this paper"))
      << w->status->text().toStdString();
}

TEST_F(PhotoRoad, AFailureInsideTheEventLoopIsShownAndFullNowPassesItOn) {
  auto* rec = static_cast<Recorder*>(w.get());
  w->open(QStringList{portrait()});
  rec->throw_in_zoom = true;
  w->redraw_soon();
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_live; }, std::chrono::seconds(10)));
  const auto shown = core::errors::explain(std::string("MemoryError: out of memory while drawing"));
  EXPECT_EQ(w->status->text().toStdString().substr(0, 20),
            QString::fromStdString(shown.message).simplified().toStdString().substr(0, 20));
  w->_live = true;
  EXPECT_THROW(w->_full_now(), core::errors::MemoryError);
  EXPECT_FALSE(w->_compose_now);
  EXPECT_FALSE(w->_live);
}

TEST_F(PhotoRoad, BurstsGiveOneDraftAndOneFullRebuild) {
  auto* rec = static_cast<Recorder*>(w.get());
  w->open(QStringList{portrait()});
  rec->rebuilds.clear();
  w->redraw_soon();
  QElapsedTimer t;
  t.start();
  testsupport::wait_until([&] { return t.elapsed() >= 20; });
  w->redraw_soon();
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_live; }, std::chrono::seconds(10)));
  ASSERT_FALSE(rec->rebuilds.empty());
  EXPECT_FALSE(rec->rebuilds.back());  // ends with the full sheet
  // One full rebuild for the burst; a draft at most per call (one when the calls come closer than
  // the 40 ms of the draft timer, which a loaded machine does not promise).
  EXPECT_EQ(std::count(rec->rebuilds.begin(), rec->rebuilds.end(), false), 1);
  EXPECT_LE(std::count(rec->rebuilds.begin(), rec->rebuilds.end(), true), 2);
  EXPECT_FALSE(w->_settle_timer->isActive());
  // Nothing pending: the full sheet is on screen and _full_now does nothing.
  rec->rebuilds.clear();
  w->_full_now();
  EXPECT_TRUE(rec->rebuilds.empty());
}

TEST_F(PhotoRoad, ThePhotoViewZoomsPansAndResetsASlider) {
  w->open(QStringList{portrait()});
  QWidget* view = w->_thumb_scroll->viewport();
  const auto wheel = [&](int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(QPointF(30, 30), view->mapToGlobal(QPointF(30, 30)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &e);
  };
  wheel(120);
  wheel(120);
  EXPECT_DOUBLE_EQ(w->_thumb_zoom, 1.5625);
  for (int i = 0; i < 20; ++i) wheel(120);
  EXPECT_DOUBLE_EQ(w->_thumb_zoom, 8.0);
  const int across = w->_thumb_scroll->horizontalScrollBar()->value();
  wheel(-120, Qt::ShiftModifier);
  EXPECT_EQ(w->_thumb_scroll->horizontalScrollBar()->value(), across + 120);
  EXPECT_DOUBLE_EQ(w->_thumb_zoom, 8.0);
  // A pan of 10.7 pixels moves the view by 10.
  const int before = w->_thumb_scroll->horizontalScrollBar()->value();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(60.7, 50), view->mapToGlobal(QPointF(60.7, 50)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  EXPECT_EQ(w->_thumb_scroll->horizontalScrollBar()->value(), before - 10);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(60.7, 50),
                      view->mapToGlobal(QPointF(60.7, 50)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(view, &release);
  EXPECT_FALSE(w->_thumb_drag);
  for (int i = 0; i < 20; ++i) wheel(-120);
  EXPECT_DOUBLE_EQ(w->_thumb_zoom, 1.0);
  // Double-click puts one slider back to neutral.
  w->sliders["Warmth"]->setValue(130);
  w->sliders["Contrast"]->setValue(120);
  QTest::mouseDClick(w->sliders["Warmth"], Qt::LeftButton);
  EXPECT_EQ(w->sliders["Warmth"]->value(), 100);
  EXPECT_EQ(w->sliders["Contrast"]->value(), 120);
  // The before picture at the same zoom.
  w->show_before->setChecked(true);
  EXPECT_FALSE(w->_before_pix.isNull());
  EXPECT_EQ(w->thumb->pixmap().cacheKey() == w->_thumb_pix.cacheKey(), false);
}

TEST_F(PhotoRoad, FoldersAreRememberedPerKindAndJoinedWithASlash) {
  EXPECT_EQ(w->_last_dir("open"), "");
  EXPECT_EQ(w->_last_dir("open", "a.jpg"), "a.jpg");
  w->_remember_dir("open", "/photos/shop/a.jpg");
  EXPECT_EQ(w->_last_dir("open"), "/photos/shop/");
  EXPECT_EQ(w->_last_dir("open", "b.jpg"), "/photos/shop/b.jpg");
  w->_remember_dir("save", "/c.jpg");
  EXPECT_EQ(w->_last_dir("save", "d.png"), "/d.png");
  w->_remember_dir("export", "bare.pdf");
  EXPECT_EQ(w->settings->value("dir/export").toString(), "");
  EXPECT_EQ(w->_last_dir("open"), "/photos/shop/");
}

TEST_F(PhotoRoad, PhotoNameIsTheFileNameWithoutItsLastExtension) {
  EXPECT_EQ(w->_photo_name(), "");
  for (const auto& [path, name] :
       std::vector<std::pair<QString, QString>>{{"/a/passport.final.jpg", "passport.final"},
                                                {"/a/.hidden", ".hidden"},
                                                {"plain", "plain"}}) {
    w->_loaded_path = path;
    EXPECT_EQ(w->_photo_name(), name);
  }
}

TEST_F(PhotoRoad, RebuildWithNoPhotoChangesNothing) {
  w->status->setText("untouched");
  w->rebuild();
  EXPECT_EQ(w->status->text(), "untouched");
  EXPECT_FALSE(w->_sheet_args);
}

}  // namespace
