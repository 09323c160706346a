// Sheets and photos out of the classic window, on the real portrait through the real dialogs:
// the sheet exported at 300 dpi (decoded and measured), the single photo saved into a KB window,
// names that never replace what was not confirmed and never land on an opened photo, failures
// shown or handed on; and the window emptied by closing and clearing, Page Up/Down in the batch.

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "core/usage.h"
#include "support/log_capture.h"
#include "support/modal.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace mw = ui::main_window;
using mw::Main;

namespace {

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The pixel size of a picture file, decoded.
cv::Size picture_size(const fs::path& p) {
  return cv::imread(p.string(), cv::IMREAD_UNCHANGED).size();
}

// Today's and earlier counts of one usage event, all days together.
std::int64_t used(const std::string& event) {
  std::int64_t n = 0;
  for (const auto& [day, counts] : core::usage::_load(core::usage::default_path()))
    if (auto it = counts.find(event); it != counts.end()) n += it->second;
  return n;
}

// Answers the Save dialogs the window opens: types `typed` as a whole path and accepts (an empty
// `typed` cancels), answers the replace question with `replace`, and keeps what the dialog showed.
// A dialog still open after 20 s is closed so that the test fails instead of hanging.
class SaveDialogAnswer {
 public:
  QString title, start, filter;
  QStringList questions;
  int dialogs = 0;

  explicit SaveDialogAnswer(QString typed, QMessageBox::StandardButton replace = QMessageBox::Yes)
      : typed_(std::move(typed)), replace_(replace) {
    clock_.start();
    QObject::connect(&poll_, &QTimer::timeout, [this] { step(); });
    poll_.start(30);
  }

 private:
  void step() {
    QWidget* modal = QApplication::activeModalWidget();
    if (clock_.elapsed() > 20000 && modal) {
      ADD_FAILURE() << "still open: " << modal->metaObject()->className();
      modal->close();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      questions << box->text();
      box->button(replace_)->click();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return;
    if (dialog != last_) {
      last_ = dialog;
      ++dialogs;
      title = dialog->windowTitle();
      start = dialog->selectedFiles().value(0);
      filter = dialog->selectedNameFilter();
    }
    // Declined to replace: the operator gives up.
    if (typed_.isEmpty() || (!questions.isEmpty() && replace_ != QMessageBox::Yes)) {
      dialog->reject();
      return;
    }
    // The dialog lists its folder in the background and may not take the name at once: the answer
    // is given again until it closes.
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
      name->setText(typed_);
    else
      dialog->selectFile(typed_);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  }

  QString typed_;
  QMessageBox::StandardButton replace_;
  QTimer poll_;
  QElapsedTimer clock_;
  QWidget* last_ = nullptr;
};

// Fails the test when any modal window shows up while it lives, and closes it.
class NoDialog {
 public:
  NoDialog() {
    QObject::connect(&poll_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a dialog opened: " << modal->windowTitle().toStdString();
        modal->close();
      }
    });
    poll_.start(30);
  }

 private:
  QTimer poll_;
};

// What a warning box said.
struct Box {
  QString title, text;
  bool seen = false;
};
std::shared_ptr<Box> answer_warning() {
  auto box = std::make_shared<Box>();
  testsupport::answer_modal_of<QMessageBox>([box](QMessageBox* b) {
    box->title = b->windowTitle();
    box->text = b->text();
    box->seen = true;
    b->button(QMessageBox::Ok)->click();
  });
  return box;
}

class MainExport : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create();
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    // The photo is a copy of the real portrait in the test's folder, so that a name taken beside
    // it lands there.
    photo = dir / "grace.jpg";
    fs::copy_file(testsupport::asset("grace_hopper.jpg"), photo);
    photo_bytes = bytes_of(photo);
    out = dir / "out";
    fs::create_directories(out);
    w->open(QStringList{qs(photo)});
    ASSERT_TRUE(w->original);
    ASSERT_TRUE(w->_sheet_args);
  }
  void TearDown() override {
    w.reset();
    ui::store::settings()->clear();
  }
  // The export needs the printable-sheet check of the print command.
  bool sheet_ready() { return w->_sheet_ready(); }
  void use_format(const QString& name) {
    w->format_box->setCurrentIndex(w->format_box->findText(name, Qt::MatchStartsWith));
  }
  QString status_said() const { return w->status->toolTip(); }

  testsupport::TempDir dir{"quorvel_export"};
  std::unique_ptr<Main> w;
  fs::path photo, out;
  std::string photo_bytes;
};

#define NEEDS_SHEET_READY()                                                         \
  if (!sheet_ready())                                                               \
  GTEST_SKIP() << "the printable-sheet check (_sheet_ready) says no sheet in this " \
                  "build"

// ---------------------------------------------------------------------------------- the sheet

TEST_F(MainExport, SaveTheSheetGivesAnA4PdfPopplerOpensAt210By297) {
  NEEDS_SHEET_READY();
  use_format("PDF");
  const auto exports = used("sheet_export");
  {
    SaveDialogAnswer answer(qs(out / "sheet"));  // typed without an extension, PDF filter kept
    QElapsedTimer clock;
    clock.start();
    w->export_();
    RecordProperty("export_pdf_ms", static_cast<int>(clock.elapsed()));
    EXPECT_EQ(answer.dialogs, 1);
    EXPECT_EQ(answer.title, "Export sheet");
    EXPECT_EQ(fs::path(answer.start.toStdString()).filename(), "sheet.pdf");
    EXPECT_EQ(answer.filter, "PDF (*.pdf)");
  }

  const fs::path pdf = out / "sheet.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages(), 1);
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  const poppler::rectf box = page->page_rect();
  EXPECT_NEAR(box.width() * 25.4 / 72, 210.0, 0.2);
  EXPECT_NEAR(box.height() * 25.4 / 72, 297.0, 0.2);

  EXPECT_EQ(status_said(), "Saved sheet.pdf in out");
  EXPECT_EQ(w->settings->value("dir/export").toString(), qs(out));
  EXPECT_EQ(used("sheet_export"), exports + 1);
  // The next export starts in the folder just used.
  SaveDialogAnswer again(QString{});
  w->export_();
  EXPECT_EQ(again.start, qs(out / "sheet.pdf"));
}

// The names the Save dialog's answers lead to.
struct DialogCase {
  const char* what;
  const char* format;    // the drop-down's format
  const char* typed;     // in the test's folder; "<photo>" is the opened photo
  const char* existing;  // a file there before the export, or ""
  const char* written;   // the file the sheet lands in
  int questions;         // replace questions the dialog asked
};

TEST_F(MainExport, TheDialogsAnswerNamesTheFileAndReplacesOnlyWhatWasConfirmed) {
  NEEDS_SHEET_READY();
  const DialogCase cases[] = {
      {"a JPEG at 300 dpi", "JPEG", "out/a.jpg", "", "out/a.jpg", 0},
      {"no extension takes the filter's, and a completed name never replaces", "TIFF", "out/b",
       "out/b.tif", "out/b_1.tif", 0},
      {"a confirmed existing sheet is replaced", "PNG", "out/c.png", "out/c.png", "out/c.png", 1},
      {"the photo's own file is never written", "JPEG", "<photo>", "", "grace_1.jpg", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use_format(c.format);
    if (*c.existing) std::ofstream(dir / c.existing) << "older sheet";
    const QString typed = std::string(c.typed) == "<photo>" ? qs(photo) : qs(dir / c.typed);
    SaveDialogAnswer answer(typed);
    w->export_();
    EXPECT_EQ(answer.questions.size(), c.questions);
    const fs::path written = dir / c.written;
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(picture_size(written), cv::Size(2480, 3508));
    if (*c.existing && fs::path(c.existing) != fs::path(c.written)) {
      EXPECT_EQ(bytes_of(dir / c.existing), "older sheet");
    }
    EXPECT_EQ(status_said(),
              "Saved " + qs(written.filename()) + " in " + qs(written.parent_path().filename()));
  }
  EXPECT_EQ(bytes_of(photo), photo_bytes);
}

TEST_F(MainExport, ACallersPathNeverReplacesAFileAndAsksNothing) {
  NEEDS_SHEET_READY();
  const fs::path there = out / "lab.pdf";
  std::ofstream(there) << "keep me";
  {
    NoDialog none;
    w->export_(qs(there));
  }
  EXPECT_EQ(bytes_of(there), "keep me");
  EXPECT_TRUE(fs::exists(out / "lab_1.pdf"));
  EXPECT_EQ(status_said(), "Saved lab_1.pdf in out");
}

TEST_F(MainExport, AFormatOfTheMenuIsChosenKeptTickedAndExportedAtOnce) {
  QAction* png = nullptr;
  for (QAction* a : w->format_actions->actions())
    if (a->text().startsWith("Sheet as PNG")) png = a;
  ASSERT_TRUE(png);
  const QString before = status_said();
  SaveDialogAnswer cancel(QString{});
  png->trigger();
  EXPECT_EQ(w->export_ext(), ".png");
  EXPECT_EQ(w->settings->value("export_format").toString(), ".png");
  for (QAction* a : w->format_actions->actions()) EXPECT_EQ(a->isChecked(), a == png);
  EXPECT_EQ(w->save_btn->toolTip(),
            "Save the photo on its own \u2014 the arrow has the sheet as PNG");
  if (sheet_ready()) {
    EXPECT_EQ(cancel.dialogs, 1);
    EXPECT_EQ(cancel.filter, "PNG (*.png)");
  }
  // Cancelled: nothing written, nothing said.
  EXPECT_EQ(status_said(), before);
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(MainExport, AFailedWriteIsShownAndLeavesNothingBehind) {
  NEEDS_SHEET_READY();
  std::ofstream(out / "plain") << "a file where a folder should be";
  const auto exports = used("sheet_export");
  const QString before = status_said();
  const auto box = answer_warning();
  w->export_(qs(out / "plain" / "sheet.pdf"));
  ASSERT_TRUE(box->seen);
  EXPECT_FALSE(box->title.isEmpty());
  EXPECT_TRUE(box->text.contains("Error code ")) << box->text.toStdString();
  EXPECT_EQ(used("sheet_export"), exports);
  EXPECT_EQ(status_said(), before);
  EXPECT_FALSE(w->settings->contains("dir/export"));
}

TEST_F(MainExport, AFailureTheCommandsDoNotShowGoesToTheUncaughtHandler) {
  // Every free name is taken: finding one fails, which no command shows in a box.
  for (int n = 0; n <= 9999; ++n)
    std::ofstream(out / (n ? "full_" + std::to_string(n) + ".pdf" : std::string("full.pdf")));
  testsupport::ScopedLogCapture log("uncaught");
  {
    NoDialog none;
    if (sheet_ready()) w->export_(qs(out / "full.pdf"));
    w->save_photo(qs(out / "full.pdf"));
  }
  EXPECT_EQ(log->count("uncaught", "uncaught error"), sheet_ready() ? 2 : 1);
  EXPECT_FALSE(fs::exists(out / "full_10000.pdf"));
}

TEST_F(MainExport, ExportExtFollowsTheDropDown) {
  const std::pair<const char*, const char*> cases[] = {
      {"PDF", ".pdf"}, {"JPEG", ".jpg"}, {"PNG", ".png"}, {"TIFF", ".tif"}};
  for (const auto& [name, ext] : cases) {
    use_format(name);
    EXPECT_EQ(w->export_ext(), ext);
  }
  w->format_box->setCurrentIndex(-1);
  EXPECT_EQ(w->export_ext(), ".pdf");
}

// ---------------------------------------------------------------------------- the single photo

TEST_F(MainExport, SavingIntoTheStoredFolderFitsTheKbWindowAndThenTakesTheNextName) {
  w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 35x45"));
  w->rebuild();
  w->settings->setValue("default/save_dir", qs(out));
  w->settings->setValue("default/save_ask", false);
  w->settings->setValue("default/save_format", "JPEG");
  w->settings->setValue("default/save_min_kb", 20);
  w->settings->setValue("default/save_max_kb", 50);
  const auto saves = used("photo_save");
  {
    NoDialog none;
    QElapsedTimer clock;
    clock.start();
    w->save_photo();
    RecordProperty("save_jpeg_kb_window_ms", static_cast<int>(clock.elapsed()));
    const fs::path first = out / "grace.jpg";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(QImageReader(qs(first)).size(), QSize(413, 531));
    const double kb = static_cast<double>(fs::file_size(first)) / 1024;
    EXPECT_GE(kb, 20);
    EXPECT_LE(kb, 50);
    EXPECT_TRUE(status_said().startsWith("Saved grace.jpg in out")) << status_said().toStdString();
    testsupport::save_screen(w.get(), "main_window_photo_saved");
    EXPECT_EQ(w->settings->value("dir/save").toString(), qs(out));
    const std::string first_bytes = bytes_of(first);

    w->save_photo();
    EXPECT_TRUE(fs::exists(out / "grace_1.jpg"));
    EXPECT_EQ(bytes_of(first), first_bytes);
    EXPECT_TRUE(status_said().startsWith("Saved grace_1.jpg in out"));
  }
  EXPECT_EQ(used("photo_save"), saves + 2);
  EXPECT_EQ(bytes_of(photo), photo_bytes);
}

TEST_F(MainExport, TheSavedPhotoIsExactlyTheSheetsCellAndAPngIgnoresTheKbWindow) {
  w->settings->setValue("default/save_min_kb", 20);
  w->settings->setValue("default/save_max_kb", 50);
  const cv::Mat cell = w->printable_photo();
  // 30 x 40 mm at 300 dpi.
  EXPECT_EQ(cell.cols, 354);
  EXPECT_EQ(cell.rows, 472);
  w->save_photo(qs(out / "cell.png"));
  cv::Mat back = cv::imread((out / "cell.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(back.empty());
  cv::cvtColor(back, back, back.channels() == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGR2RGB);
  ASSERT_EQ(back.size(), cell.size());
  ASSERT_EQ(back.channels(), cell.channels());
  EXPECT_EQ(cv::norm(back, cell, cv::NORM_INF), 0.0);
  EXPECT_EQ(status_said(), "Saved cell.png in out");
}

// The Save dialog's answers for the single photo.
struct SaveCase {
  const char* what;
  const char* ext;       // the caller's extension, or "" for the Settings' format
  const char* typed;     // in the test's folder; "<photo>" is the opened photo
  const char* existing;  // a file there before the save, or ""
  const char* start;     // the dialog's start name
  const char* written;
};

TEST_F(MainExport, TheSaveDialogStartsOnThePhotoAndNeverWritesOverItsSource) {
  w->settings->setValue("default/save_dir", qs(out));  // asked every time: still a dialog
  w->settings->setValue("default/save_format", "JPEG");
  const SaveCase cases[] = {
      {"the stored folder with the photo's name", "", "out/first.jpg", "", "out/grace.jpg",
       "out/first.jpg"},
      {"the photo's own source file", "", "<photo>", "", "out/grace.jpg", "grace_1.jpg"},
      {"a confirmed existing file is replaced", "", "out/old.jpg", "out/old.jpg", "out/grace.jpg",
       "out/old.jpg"},
      {"a name without extension takes the filter's and never replaces", "", "out/plain",
       "out/plain.pdf", "out/grace.jpg", "out/plain_1.pdf"},
      {"the shell's extension", ".pdf", "out/shell.pdf", "", "out/grace.pdf", "out/shell.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.existing) std::ofstream(dir / c.existing) << "older";
    const QString typed = std::string(c.typed) == "<photo>" ? qs(photo) : qs(dir / c.typed);
    SaveDialogAnswer answer(typed);
    w->save_photo(std::nullopt, *c.ext ? std::optional<QString>(c.ext) : std::nullopt);
    EXPECT_EQ(answer.title, "Save photo");
    EXPECT_EQ(answer.start, qs(dir / c.start));
    const fs::path written = dir / c.written;
    ASSERT_TRUE(fs::exists(written));
    EXPECT_NE(bytes_of(written), "older");
    if (*c.existing && fs::path(c.existing) != fs::path(c.written)) {
      EXPECT_EQ(bytes_of(dir / c.existing), "older");
    }
    if (written.extension() == ".pdf") {
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(written.string()));
      ASSERT_TRUE(doc);
      std::unique_ptr<poppler::page> page(doc->create_page(0));
      EXPECT_NEAR(page->page_rect().width() * 25.4 / 72, 30.0, 0.2);
    } else {
      EXPECT_EQ(picture_size(written), cv::Size(354, 472));
    }
  }
  EXPECT_EQ(bytes_of(photo), photo_bytes);
  // Cancelled: nothing is said.
  const QString before = status_said();
  SaveDialogAnswer cancel(QString{});
  w->save_photo();
  EXPECT_EQ(cancel.dialogs, 1);
  EXPECT_EQ(status_said(), before);
}

TEST_F(MainExport, TheStoredFormatNamesTheExtensionPngOtherwise) {
  const std::pair<QVariant, const char*> cases[] = {
      {"PDF", ".pdf"}, {"JPEG", ".jpg"}, {"PNG", ".png"},     {"TIFF", ".tif"},
      {"GIF", ".png"}, {"jpeg", ".png"}, {QVariant(), ".png"}};
  for (const auto& [stored, ext] : cases) {
    if (stored.isValid())
      w->settings->setValue("default/save_format", stored);
    else
      w->settings->remove("default/save_format");
    EXPECT_EQ(w->save_ext(), ext) << stored.toString().toStdString();
  }
}

TEST_F(MainExport, AFailedSaveIsShownAndNothingIsRememberedOrCounted) {
  std::ofstream(out / "plain") << "a file where a folder should be";
  const auto saves = used("photo_save");
  const QString before = status_said();
  const auto box = answer_warning();
  w->save_photo(qs(out / "plain" / "photo.jpg"));
  ASSERT_TRUE(box->seen);
  EXPECT_TRUE(box->text.contains("Error code ")) << box->text.toStdString();
  EXPECT_EQ(used("photo_save"), saves);
  EXPECT_EQ(status_said(), before);
  EXPECT_FALSE(w->settings->contains("dir/save"));
}

// ------------------------------------------------------------------------ closing and clearing

TEST_F(MainExport, ClosingEmptiesTheWindowAndLeavesTheFilesAlone) {
  w->turn = 1;
  w->manual_crop = std::array<double, 4>{0.1, 0.1, 0.8, 0.8};
  w->_hand_levelled[qs(photo)] = true;
  w->mixed->show();
  w->mixed->setChecked(true);
  w->_history = {w->_state()};
  w->_history[0].copies = 2;
  w->_hindex = 0;
  w->quality->setText("Looks good");
  w->keep_bg->setChecked(true);
  const int copies = w->copies->value();
  for (int i = 0; i < 10; ++i) w->filmstrip->addItem(QString("photo %1").arg(i));
  {
    NoDialog none;  // a batch of ten closes without a question
    w->close_photo();
  }
  EXPECT_EQ(w->filmstrip->count(), 0);

  EXPECT_FALSE(w->original);
  EXPECT_FALSE(w->cutout);
  EXPECT_TRUE(w->sheet.empty());
  EXPECT_FALSE(w->_loaded_path);
  EXPECT_FALSE(w->_sheet_args);
  EXPECT_EQ(w->turn, 0);
  EXPECT_TRUE(w->_hand_levelled.empty());
  EXPECT_FALSE(w->manual_crop);
  EXPECT_TRUE(w->_thumb_pix.isNull());
  EXPECT_TRUE(w->_before_pix.isNull());
  EXPECT_TRUE(w->_history.empty());
  EXPECT_EQ(w->_hindex, -1);
  EXPECT_TRUE(w->_status.isEmpty());
  EXPECT_TRUE(w->_mixed_auto_off);
  EXPECT_FALSE(w->mixed->isChecked());
  for (QWidget* hidden :
       std::initializer_list<QWidget*>{w->mixed, w->adv_btn, w->edit_btn, w->crop_btn,
                                       w->cancel_btn, w->edit_strip, w->clear_btn})
    EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
  EXPECT_FALSE(w->print_btn->isEnabled());
  EXPECT_FALSE(w->save_btn->isEnabled());
  EXPECT_FALSE(w->bg_btn->isEnabled());
  EXPECT_EQ(w->thumb->text(), "Drop a photo here\nor click Open");
  EXPECT_TRUE(w->thumb->pixmap().isNull());
  EXPECT_TRUE(w->quality->text().isEmpty());
  // An empty A4 page at 4 pixels a millimetre.
  EXPECT_EQ(w->preview->item->pixmap().size(), QSize(840, 1188));
  EXPECT_EQ(status_said(), "Closed");
  // What closing does not touch.
  EXPECT_TRUE(w->keep_bg->isChecked());
  EXPECT_EQ(w->copies->value(), copies);
  EXPECT_EQ(bytes_of(photo), photo_bytes);
  testsupport::save_screen(w.get(), "main_window_closed");

  // With no photo, closing again changes nothing, the status line included; saving says why not.
  w->set_status("untouched");
  w->close_photo();
  EXPECT_EQ(status_said(), "untouched");
  {
    NoDialog none;
    w->save_photo();
  }
  EXPECT_EQ(status_said(), "Open a photo first");
  // The next photo opens unturned.
  w->open(QStringList{qs(photo)});
  EXPECT_EQ(w->turn, 0);
  EXPECT_TRUE(w->original);
}

TEST_F(MainExport, ClearAllAsksOnlyBeforeLosingABatch) {
  struct Case {
    int rows;
    QMessageBox::StandardButton answer;  // NoButton: no question expected
    bool cleared;
  };
  const Case cases[] = {{0, QMessageBox::NoButton, true},
                        {1, QMessageBox::NoButton, true},
                        {3, QMessageBox::No, false},
                        {10, QMessageBox::Yes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    if (!w->original) w->open(QStringList{qs(photo)});
    w->filmstrip->clear();
    for (int i = 0; i < c.rows; ++i) w->filmstrip->addItem(QString("photo %1").arg(i));
    w->_history = {w->_state()};
    w->_history[0].copies = 1;
    w->_hindex = 0;
    auto box = std::make_shared<Box>();
    if (c.answer != QMessageBox::NoButton)
      testsupport::answer_modal_of<QMessageBox>([box, answer = c.answer](QMessageBox* b) {
        box->title = b->windowTitle();
        box->text = b->text();
        box->seen = true;
        testsupport::save_screen(b, "clear_all_question");
        b->button(answer)->click();
      });
    std::optional<NoDialog> none;
    if (c.answer == QMessageBox::NoButton) none.emplace();
    w->clear_all();
    none.reset();
    if (c.answer != QMessageBox::NoButton) {
      ASSERT_TRUE(box->seen);
      EXPECT_EQ(box->title, "Clear all");
      EXPECT_EQ(box->text, QString("Close all %1 photos and start fresh?\n\nThe photo files on "
                                   "your PC are not deleted.")
                               .arg(c.rows));
    }
    EXPECT_EQ(bool(w->original), !c.cleared);
    EXPECT_EQ(w->filmstrip->count(), c.cleared ? 0 : c.rows);
    EXPECT_EQ(w->_history.size(), c.cleared ? 0u : 1u);
    if (c.cleared) {
      EXPECT_EQ(status_said(), "Cleared: ready for the next photo");
    }
  }
  EXPECT_EQ(bytes_of(photo), photo_bytes);
}

TEST_F(MainExport, PageKeysStepThroughTheBatchWithoutWrapping) {
  struct Case {
    int rows, current, step, expected;
  };
  const Case cases[] = {
      {3, 2, +1, 2},  {3, 0, -1, 0}, {3, 0, +1, 1},   {3, 2, -1, 1},
      {3, -1, +1, 0}, {1, 0, +1, 0}, {0, -1, +1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows from " << c.current << " by " << c.step);
    w->filmstrip->clear();
    for (int i = 0; i < c.rows; ++i) w->filmstrip->addItem(QString("photo %1").arg(i));
    w->filmstrip->setCurrentRow(c.current);
    w->_step_photo(c.step);
    EXPECT_EQ(w->filmstrip->currentRow(), c.expected);
  }
}

}  // namespace
