// The batch filmstrip on real photos: rows and tiles, switching the working photo with what it
// was left with, the remove badge and the tile menu, copies, removal and reordering, and saving
// every photo or exporting every sheet into files that are decoded afterwards.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "core/usage.h"
#include "support/modal.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace mw = ui::main_window;
using mw::Main;
using ui::batch::Filmstrip;

namespace {

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::int64_t used(const std::string& event) {
  std::int64_t n = 0;
  for (const auto& [day, counts] : core::usage::_load(core::usage::default_path()))
    if (auto it = counts.find(event); it != counts.end()) n += it->second;
  return n;
}

// What a message box said; the box is answered with OK.
struct Box {
  QString title, text;
  int seen = 0;
};
// Answers every message box that opens while it lives, and keeps the last one's words.
class Boxes {
 public:
  std::shared_ptr<Box> last = std::make_shared<Box>();
  Boxes() {
    QObject::connect(&poll_, &QTimer::timeout, [box = last] {
      if (auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->title = b->windowTitle();
        box->text = b->text();
        ++box->seen;
        if (QAbstractButton* ok = b->button(QMessageBox::Ok))
          ok->click();
        else
          b->buttons().first()->click();
      }
    });
    poll_.start(20);
  }

 private:
  QTimer poll_;
};

// Answers the folder chooser with `folder` (empty: cancels it), and keeps its caption.
class FolderAnswer {
 public:
  QString caption;
  int asked = 0;
  explicit FolderAnswer(QString folder) : folder_(std::move(folder)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog == last_) return;
      last_ = dialog;
      ++asked;
      caption = dialog->windowTitle();
      if (folder_.isEmpty()) {
        dialog->reject();
        return;
      }
      dialog->setDirectory(folder_);
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(folder_);
      dialog->selectFile(folder_);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll_.start(20);
  }

 private:
  QString folder_;
  QTimer poll_;
  QWidget* last_ = nullptr;
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create();
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    // Real photos in the test's own folders; the same file name twice from different folders.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(out);
    grace = dir / "a" / "grace.jpg";
    astro = dir / "a" / "astro.png";
    camera = dir / "b" / "grace.jpg";  // another photo under the same name
    fs::copy_file(testsupport::asset("grace_hopper.jpg"), grace);
    fs::copy_file(testsupport::asset("astronaut.png"), astro);
    cv::imwrite(camera.string(), cv::imread(testsupport::asset("camera.png").string()));
  }
  void TearDown() override {
    w.reset();
    ui::store::settings()->clear();
  }
  Filmstrip& strip() { return *w->filmstrip; }
  // The rows as a batch run would make them: added, refreshed, row 0 on screen.
  void open_rows(const std::vector<fs::path>& paths) {
    for (const auto& p : paths) strip().add(qs(p), nullptr, strip()._source(qs(p)));
    strip().refresh();
    w->_loaded_path.reset();
    strip().setCurrentRow(0);
  }
  QString status() const { return w->status->toolTip(); }

  testsupport::TempDir dir{"quorvel_batch"};
  fs::path out = dir.path() / "out";
  fs::path grace, astro, camera;
  std::unique_ptr<Main> w;
};

// ------------------------------------------------------------------------------ rows and tiles

TEST_F(Batch, ANewStripIsHiddenEmptyAndSetUp) {
  const Filmstrip& s = strip();
  EXPECT_FALSE(s.isVisible());
  EXPECT_TRUE(s.items.empty());
  EXPECT_TRUE(s.kept.empty() && s.shapes.empty() && s.looks.empty() && s.healed.empty());
  EXPECT_TRUE(s._opened.empty());
  EXPECT_EQ(s.iconSize(), QSize(104, 84));
  EXPECT_EQ(s.maximumHeight(), 128);
  EXPECT_EQ(s.minimumHeight(), 42);
  EXPECT_FALSE(s.isWrapping());
  EXPECT_EQ(s.movement(), QListView::Static);
  ASSERT_EQ(s.actions().size(), 1);
  const QAction* drop = s.actions().front();
  EXPECT_EQ(drop->text(), "Remove from batch");
  EXPECT_EQ(drop->shortcut(), QKeySequence(QKeySequence::Delete));
  EXPECT_EQ(drop->shortcutContext(), Qt::WidgetShortcut);
  for (const QAction* a : w->batch_actions) EXPECT_FALSE(a->isVisible());
}

TEST_F(Batch, AddingRowsShowsTheStripTheBoxAndTheBatchEntries) {
  struct Case {
    bool auto_off;
    bool ticked_after;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.auto_off);
    strip().clear_all();
    w->mixed->setChecked(false);
    w->_mixed_auto_off = c.auto_off;
    w->copies->setValue(3);
    EXPECT_EQ(strip().add(qs(grace), nullptr, strip()._source(qs(grace))), 0);
    strip().refresh();
    EXPECT_TRUE(strip().isVisible());
    EXPECT_FALSE(w->mixed->isVisible());
    for (const QAction* a : w->batch_actions) EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(strip().items[0].copies, 3);
    EXPECT_EQ(strip().add(qs(astro), nullptr, strip()._source(qs(astro))), 1);
    w->_mixed_key = "stamp";
    strip().refresh();
    EXPECT_TRUE(w->mixed->isVisible());
    EXPECT_EQ(w->mixed->isChecked(), c.ticked_after);
    EXPECT_FALSE(w->_mixed_auto_off);
    EXPECT_FALSE(w->_mixed_key);
    EXPECT_EQ(strip().looks.size(), 2u);
  }
  // clear_all: nothing left, the box's tick and the stamp are the callers' business.
  w->_mixed_key = "kept";
  strip().clear_all();
  EXPECT_TRUE(strip().items.empty());
  EXPECT_EQ(strip().count(), 0);
  EXPECT_TRUE(strip().looks.empty() && strip()._opened.empty());
  EXPECT_FALSE(strip().isVisible());
  EXPECT_FALSE(w->mixed->isVisible());
  EXPECT_EQ(w->_mixed_key, "kept");
  for (const QAction* a : w->batch_actions) EXPECT_FALSE(a->isVisible());
}

TEST_F(Batch, ALookIsTheShopsForAFreshPhotoAndTheScreensOtherwiseAndIsNeverReplaced) {
  mw::Look on_screen = w->look();
  on_screen.face_pct = 63;
  w->set_look(on_screen);
  strip().add(qs(grace), nullptr, nullptr, true);
  strip().add(qs(astro), nullptr, nullptr, false);
  strip().add(qs(grace), nullptr, nullptr, false);  // the same file again keeps its look
  EXPECT_EQ(strip().looks.at(qs(grace)), w->default_look());
  EXPECT_EQ(strip().looks.at(qs(astro)).face_pct, 63);
  EXPECT_EQ(strip().items.size(), 3u);
}

TEST_F(Batch, CaptionsAndTooltipsFollowTheFileNameAndCopies) {
  const fs::path named = dir / "IMG_20250101_1234.jpg";
  fs::copy_file(grace, named);
  const fs::path short_name = dir / "ab.jpg";
  fs::copy_file(grace, short_name);
  w->copies->setValue(4);
  strip().add(qs(named), nullptr, strip()._source(qs(named)));
  strip().add(qs(short_name), nullptr, strip()._source(qs(short_name)));
  EXPECT_EQ(strip().item(0)->text(), "IMG_20250101_1");
  EXPECT_EQ(strip().item(0)->toolTip(),
            QString::fromUtf8("IMG_20250101_1234.jpg\n\nClick the \u2715 to drop this photo"));
  const QIcon before = strip().item(0)->icon();
  strip().relabel();
  EXPECT_EQ(strip().item(0)->text(), QString::fromUtf8("IMG_20250101  \u00d74"));
  EXPECT_EQ(strip().item(1)->text(), QString::fromUtf8("ab.jpg  \u00d74"));
  EXPECT_EQ(strip().item(0)->icon().cacheKey(), before.cacheKey());
}

// --------------------------------------------------------------------------- tile picture

TEST_F(Batch, TheThumbnailSitsCentredInItsSquareOnWhiteWithTheBadgeBeside) {
  struct Case {
    int w, h;
    QRect drawn;
  };
  for (const Case c : {Case{600, 400, {0, 14, 84, 56}}, Case{400, 600, {14, 0, 56, 84}},
                       Case{84, 63, {0, 10, 84, 63}}, Case{50, 30, {17, 27, 50, 30}}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // A cut-out whose left half is transparent: the tile reads white there.
    cv::Mat cut(c.h, c.w, CV_8UC4, cv::Scalar(200, 30, 30, 255));
    cut(cv::Rect(0, 0, c.w / 2, c.h)).setTo(cv::Scalar(0, 0, 0, 0));
    const QImage pic = strip()._tile_pixmap(cut).toImage();
    ASSERT_EQ(pic.size(), QSize(104, 84));
    const QRect d = c.drawn;
    EXPECT_EQ(qAlpha(pic.pixel(d.left(), d.top())), 255);
    EXPECT_EQ(qAlpha(pic.pixel(d.right(), d.bottom())), 255);
    EXPECT_EQ(QColor(pic.pixel(d.left(), d.center().y())), QColor(Qt::white));
    EXPECT_EQ(qRed(pic.pixel(d.right(), d.center().y())), 200);
    if (d.top() > 0) EXPECT_EQ(qAlpha(pic.pixel(d.left(), d.top() - 1)), 0);
    if (d.left() > 0) EXPECT_EQ(qAlpha(pic.pixel(d.left() - 1, d.top())), 0);
    EXPECT_EQ(qAlpha(pic.pixel(100, 60)), 0);  // the gutter under the badge
    // The disc, dark grey, and the white cross through its middle.
    const QColor disc(pic.pixel(86, 10));
    EXPECT_LT(disc.red(), 90);
    EXPECT_GT(disc.alpha(), 150);
    EXPECT_GT(QColor(pic.pixel(94, 10)).lightness(), 200);
  }
  EXPECT_EQ(Filmstrip::_cross_box(), QRect(84, 0, 20, 20));
}

TEST_F(Batch, TheBadgeAreaIsTheBoxGrownByThreePixels) {
  open_rows({grace, astro});
  QApplication::processEvents();
  QListWidgetItem* tile = strip().item(1);
  const QRect cell = strip().visualItemRect(tile);
  const int left = cell.center().x() - 52;
  const QRect badge(left + 84, cell.top() + 1, 20, 20);
  struct Case {
    QPoint p;
    bool on;
  };
  for (const Case c : {Case{badge.center(), true}, Case{badge.topLeft() - QPoint(3, 3), true},
                       Case{badge.bottomRight() + QPoint(3, 3), true},
                       Case{badge.topLeft() - QPoint(4, 0), false},
                       Case{badge.bottomRight() + QPoint(0, 4), false},
                       Case{QPoint(left + 40, cell.top() + 40), false}}) {
    SCOPED_TRACE(testing::Message() << c.p.x() << "," << c.p.y());
    EXPECT_EQ(strip()._on_cross(tile, c.p), c.on);
  }
  // Where Qt draws the icon: the badge's dark disc is under the tested centre on screen.
  const QImage shot = strip().viewport()->grab().toImage();
  EXPECT_LT(QColor(shot.pixel(badge.center())).lightness(), 120);
  // Hovering shows the pointing hand; a right press does nothing; a left press drops the photo.
  QTest::mouseMove(strip().viewport(), badge.center());
  EXPECT_EQ(strip().viewport()->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(strip().viewport(), QPoint(left + 40, cell.top() + 40));
  EXPECT_EQ(strip().viewport()->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(strip().viewport(), Qt::RightButton, {}, badge.center());
  EXPECT_EQ(strip().items.size(), 2u);
  QTest::mouseClick(strip().viewport(), Qt::LeftButton, {}, badge.center());
  ASSERT_EQ(strip().items.size(), 1u);
  EXPECT_EQ(strip().items[0].path, qs(grace));
  EXPECT_EQ(w->_loaded_path, qs(grace));
}

// -------------------------------------------------------------- switching the working photo

TEST_F(Batch, APhotoComesBackWithWhatItWasLeftWith) {
  open_rows({grace, astro});
  ASSERT_EQ(w->_loaded_path, qs(grace));
  EXPECT_EQ(w->original, strip().held(qs(grace)));
  // The operator works on the first photo.
  w->set_sliders({120, 90, 100, 100, 130, 70});
  w->manual_crop = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
  w->turn = 1;
  mw::Look own = w->look();
  own.face_pct = 55;
  w->set_look(own);
  w->copies->setValue(5);
  strip().setCurrentRow(1);
  EXPECT_EQ(w->_loaded_path, qs(astro));
  EXPECT_EQ(w->slider_values(), ui::batch::NEUTRAL_SLIDERS);
  EXPECT_FALSE(w->manual_crop);
  EXPECT_EQ(w->turn, 0);
  EXPECT_EQ(w->copies->value(), 1);
  EXPECT_EQ(w->look(), strip().looks.at(qs(astro)));
  EXPECT_TRUE(w->_history.size() <= 1);
  strip().setCurrentRow(0);
  EXPECT_EQ(w->_loaded_path, qs(grace));
  EXPECT_EQ(w->slider_values(), (mw::SliderValues{120, 90, 100, 100, 130, 70}));
  ASSERT_TRUE(w->manual_crop);
  EXPECT_DOUBLE_EQ((*w->manual_crop)[0], 0.1);
  EXPECT_EQ(w->turn, 1);
  EXPECT_EQ(w->look().face_pct, 55);
  EXPECT_EQ(w->copies->value(), 5);
  EXPECT_EQ(w->original, strip().held(qs(grace)));  // the held source, not a second opening
}

TEST_F(Batch, ApplyToAllCarriesTheSlidersAndLookAndKeepBackgroundDropsTheCutOut) {
  open_rows({grace, astro});
  strip().items[1].cutout = core::pipeline::Image::make(cv::Mat(40, 30, CV_8UC4, cv::Scalar::all(9)));
  w->apply_all = true;
  w->set_sliders({110, 110, 110, 110, 110, 110});
  strip().setCurrentRow(1);
  EXPECT_EQ(w->slider_values(), (mw::SliderValues{110, 110, 110, 110, 110, 110}));
  EXPECT_EQ(w->cutout, strip().items[1].cutout);
  w->apply_all = false;
  w->keep_bg->setChecked(true);
  strip().select(1);
  EXPECT_FALSE(w->cutout);
}

TEST_F(Batch, RowsOutOfRangeChangeNothingAndBackToClamps) {
  open_rows({grace, astro, camera});
  w->_history.push_back({});
  for (int row : {-1, 3}) {
    strip().select(row);
    strip().load_photo(row);
    EXPECT_EQ(w->_loaded_path, qs(grace));
  }
  struct Case {
    int asked, lands;
  };
  for (const Case c : {Case{-5, 0}, Case{99, 2}, Case{1, 1}}) {
    strip().back_to(c.asked);
    EXPECT_EQ(strip().currentRow(), c.lands);
    EXPECT_EQ(w->_loaded_path, strip().items[static_cast<std::size_t>(c.lands)].path);
  }
  strip().clear_all();
  strip().back_to(0);  // an empty batch: nothing
  EXPECT_EQ(strip().currentRow(), -1);
}

TEST_F(Batch, BackToSwitchesEvenWhenTheHighlightNeverMoved) {
  open_rows({grace, astro});
  strip().select(1, false);  // a walk: the highlight stays on row 0
  EXPECT_EQ(strip().currentRow(), 0);
  EXPECT_EQ(w->_loaded_path, qs(astro));
  strip().back_to(0);
  EXPECT_EQ(w->_loaded_path, qs(grace));
}

TEST_F(Batch, HeldSourcesAreBoundedAndHandedOutUnchanged) {
  const auto first = strip()._source(qs(grace));
  EXPECT_EQ(strip()._source(qs(grace)), first);  // opened once
  EXPECT_FALSE(strip().held(qs(astro)));          // never opens
  const int bound = core::pipeline::CACHE_SIZE();
  for (int i = 0; i < bound; ++i)
    strip().remember(QString("p%1").arg(i), core::pipeline::Image::make(cv::Mat(1, 1, CV_8UC3)));
  EXPECT_EQ(static_cast<int>(strip()._opened.size()), bound);
  EXPECT_FALSE(strip().held(qs(grace)));  // the oldest went
  strip().remember("p0", first);
  EXPECT_EQ(strip()._opened.front().second, first);
  EXPECT_EQ(std::count_if(strip()._opened.begin(), strip()._opened.end(),
                          [](const auto& p) { return p.first == "p0"; }),
            1);
}

TEST_F(Batch, APhotoThatWillNotReopenIsShownAndNothingSwitches) {
  open_rows({grace, astro});
  w->set_sliders({130, 100, 100, 100, 100, 100});
  strip()._opened.clear();
  fs::remove(astro);
  Boxes boxes;
  strip().setCurrentRow(1);
  EXPECT_EQ(boxes.last->seen, 1);
  EXPECT_TRUE(boxes.last->text.contains("Error code"));
  EXPECT_EQ(w->_loaded_path, qs(grace));
  EXPECT_EQ(w->slider_values()[0], 130);
  EXPECT_FALSE(strip().kept.count(qs(grace)));  // nothing of the leaving photo stored
  // A walk hands the failure to its caller instead.
  EXPECT_ANY_THROW(strip().select_or_raise(1, false));
}

TEST_F(Batch, APickCutsOnlyWhenTheBatchRunOwnsNoRows) {
  open_rows({grace, astro});
  w->_batch_queue = QStringList{qs(astro)};
  w->set_status("before");
  strip().cut_if_needed(1);
  EXPECT_EQ(status(), "before");
  w->_batch_queue->clear();
  strip().cut_if_needed(1);  // no model here: the removal says so on the status line
  EXPECT_NE(status(), "before");
}

// -------------------------------------------------------- copies, removing and reordering

TEST_F(Batch, RemovingARowPicksTheNextAndDropsStateWithTheLastCopyOfAPath) {
  struct Case {
    const char* name;
    int rows, current;
    QString loaded_after;
    QString said;
  };
  open_rows({grace, astro, camera});
  strip().setCurrentRow(1);
  strip().remove();
  EXPECT_EQ(strip().items.size(), 2u);
  EXPECT_EQ(strip().currentRow(), 1);
  EXPECT_EQ(w->_loaded_path, qs(camera));
  EXPECT_EQ(status(), "Batch: 2 photo(s)");
  EXPECT_FALSE(strip().looks.count(qs(astro)));
  // Two rows with the mixed sheet ticked: the box is unticked by the program.
  w->mixed->setChecked(true);
  strip().remove();  // the last row: the one before it is picked
  EXPECT_EQ(w->_loaded_path, qs(grace));
  EXPECT_FALSE(w->mixed->isChecked());
  EXPECT_TRUE(w->_mixed_auto_off);
  EXPECT_EQ(status(), "Batch: 1 photo(s)");
  strip().remove();
  EXPECT_TRUE(strip().items.empty());
  EXPECT_EQ(status(), "Batch cleared");
  EXPECT_EQ(w->_loaded_path, qs(grace));  // stays on screen, outside any batch
  EXPECT_TRUE(strip().looks.count(qs(grace)));
  strip().remove();  // no current row: nothing
  EXPECT_EQ(status(), "Batch cleared");
}

TEST_F(Batch, TheSameFileTwiceKeepsItsStateUntilItsLastRowGoes) {
  open_rows({grace, astro, grace});
  strip().setCurrentRow(1);  // leaves grace: it is kept
  ASSERT_TRUE(strip().kept.count(qs(grace)));
  strip().setCurrentRow(0);
  strip().remove();
  EXPECT_TRUE(strip().kept.count(qs(grace)));
  EXPECT_TRUE(strip().looks.count(qs(grace)));
  strip().setCurrentRow(1);
  strip().remove();
  EXPECT_FALSE(strip().kept.count(qs(grace)));
  EXPECT_FALSE(strip().held(qs(grace)));
}

TEST_F(Batch, DeleteRemovesOnlyWhileTheStripHasTheFocus) {
  open_rows({grace, astro});
  w->copies->setFocus();
  QTest::keyClick(w->copies, Qt::Key_Delete);
  EXPECT_EQ(strip().items.size(), 2u);
  strip().setFocus();
  QTest::keyClick(&strip(), Qt::Key_Delete);
  EXPECT_EQ(strip().items.size(), 1u);
}

TEST_F(Batch, ReorderPutsNamedRowsFirstAndKeepsThePickedPhoto) {
  struct Case {
    QStringList paths;
    std::vector<int> order;  // old rows in their new places
  };
  const QString a = qs(grace), b = qs(astro), c = qs(camera);
  for (const Case& k : {Case{{c, a}, {2, 0, 1}}, Case{{"/nowhere/x.jpg", c}, {2, 0, 1}},
                        Case{{a, b, c}, {0, 1, 2}}, Case{{}, {0, 1, 2}}}) {
    strip().clear_all();
    open_rows({grace, astro, camera});
    strip().setCurrentRow(1);
    const QString loaded = *w->_loaded_path;
    w->_mixed_key = "stamp";
    strip().reorder(k.paths);
    const QStringList before{a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(strip().items[i].path, before[k.order[i]]);
      EXPECT_TRUE(strip().item(static_cast<int>(i))->toolTip().startsWith(
          QFileInfo(before[k.order[i]]).fileName()));
    }
    const int at = static_cast<int>(std::find(k.order.begin(), k.order.end(), 1) - k.order.begin());
    EXPECT_EQ(strip().currentRow(), at);
    EXPECT_EQ(*w->_loaded_path, loaded);
    // A new order composes the sheet again; an unchanged one touches nothing.
    EXPECT_EQ(w->_mixed_key == std::optional<std::string>("stamp"),
              (k.order == std::vector<int>{0, 1, 2}));
  }
}

TEST_F(Batch, TheTileMenuSetsCopiesAndRemoves) {
  open_rows({grace, astro});
  QApplication::processEvents();
  const QRect cell = strip().visualItemRect(strip().item(1));
  // Picks the entry called `wanted` of the menu that pops up (empty: dismisses it).
  const auto choose = [this](QString wanted) {
    QTimer::singleShot(100, [this, wanted] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu);
      QStringList texts;
      for (QAction* a : menu->actions()) texts << a->text();
      EXPECT_EQ(texts, (QStringList{"1 copy", "4 copies", "8 copies", "", "Remove this photo"}));
      if (auto shot = qobject_cast<QWidget*>(menu)) testsupport::save_screen(shot, "batch_tile_menu");
      for (QAction* a : menu->actions())
        if (!wanted.isEmpty() && a->text() == wanted) {
          menu->setActiveAction(a);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      menu->close();
    });
  };
  choose("");
  QContextMenuEvent dismissed(QContextMenuEvent::Mouse, cell.center(),
                              strip().viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(strip().viewport(), &dismissed);
  EXPECT_EQ(strip().currentRow(), 0);
  choose("4 copies");
  QContextMenuEvent four(QContextMenuEvent::Mouse, cell.center(),
                         strip().viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(strip().viewport(), &four);
  EXPECT_EQ(strip().currentRow(), 1);
  EXPECT_EQ(w->_loaded_path, qs(astro));
  EXPECT_EQ(w->copies->value(), 4);
  EXPECT_EQ(strip().items[1].copies, 4);
  EXPECT_TRUE(strip().item(1)->text().endsWith(QString::fromUtf8("\u00d74")));
  EXPECT_EQ(strip().items[0].copies, 1);
  choose("Remove this photo");
  QContextMenuEvent drop(QContextMenuEvent::Mouse, cell.center(),
                         strip().viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(strip().viewport(), &drop);
  EXPECT_EQ(strip().items.size(), 1u);
}

// ------------------------------------------------------------------- batch save and export

TEST_F(Batch, SavingEveryPhotoNamesThemApartAndPutsTheOperatorsPhotoBack) {
  open_rows({grace, astro, camera});
  strip().setCurrentRow(1);
  w->settings->setValue("default/save_dir", qs(out));
  const auto before = used("photo_save");
  const std::string inputs = bytes_of(grace) + bytes_of(astro) + bytes_of(camera);
  FolderAnswer never("");
  strip().save_all_photos();
  EXPECT_EQ(never.asked, 0);  // a stored folder is used without asking
  const QString ext = w->save_ext();
  for (const char* name : {"grace", "astro", "grace_1"}) {
    const fs::path file = out / (std::string(name) + ext.toStdString());
    ASSERT_TRUE(fs::exists(file)) << file;
    if (ext != ".pdf") EXPECT_FALSE(cv::imread(file.string()).empty());
  }
  EXPECT_EQ(bytes_of(grace) + bytes_of(astro) + bytes_of(camera), inputs);
  EXPECT_EQ(w->_loaded_path, qs(astro));
  EXPECT_EQ(strip().currentRow(), 1);
  EXPECT_EQ(used("photo_save") - before, 3);
  EXPECT_EQ(w->settings->value("dir/save").toString(), qs(out));
  EXPECT_EQ(status(), "Saved 3 photos in out");
}

TEST_F(Batch, ASaveThatFailsStopsThereAndReportsWhatWasWritten) {
  open_rows({grace, astro, camera});
  w->settings->setValue("default/save_dir", qs(out));
  strip()._opened.clear();
  fs::remove(astro);
  Boxes boxes;
  strip().save_all_photos();
  EXPECT_EQ(boxes.last->seen, 1);
  EXPECT_EQ(status(), "Saved 1 photo in out");
  EXPECT_EQ(w->_loaded_path, qs(grace));
  // Cancelling the chooser: nothing written or remembered.
  w->settings->remove("default/save_dir");
  w->settings->setValue("dir/save", "/kept");
  FolderAnswer cancel("");
  strip().save_all_photos();
  EXPECT_EQ(cancel.caption, "Save the photos in");
  EXPECT_EQ(w->settings->value("dir/save").toString(), "/kept");
}

TEST_F(Batch, ExportingEverySheetSkipsAPhotoThatWillNotReopen) {
  open_rows({grace, astro, camera});
  strip().setCurrentRow(1);
  strip()._opened.clear();
  fs::remove(camera);
  w->mixed->setChecked(false);  // one sheet per photo
  w->format_box->setCurrentIndex(w->format_box->findText("PNG", Qt::MatchStartsWith));
  const auto before = used("sheet_export");
  Boxes boxes;
  FolderAnswer folder(qs(out));
  strip().export_all();
  EXPECT_EQ(folder.caption, "Save the sheets in");
  EXPECT_EQ(w->settings->value("dir/export").toString(), qs(out));
  for (const char* name : {"grace_sheet.png", "astro_sheet.png"}) {
    const cv::Mat sheet = cv::imread((out / name).string());
    ASSERT_FALSE(sheet.empty()) << name;
    EXPECT_GT(sheet.cols, 2000);  // a page at 300 dpi
  }
  EXPECT_FALSE(fs::exists(out / "grace_1_sheet.png"));
  EXPECT_FALSE(fs::exists(out / "grace_sheet_1.png"));  // no sheet under the missing photo's name
  EXPECT_EQ(used("sheet_export") - before, 2);
  EXPECT_EQ(status(), "Exported 2 sheet(s), 1 skipped");
  EXPECT_EQ(boxes.last->title, "Batch export finished");
  EXPECT_TRUE(boxes.last->text.startsWith("Saved 2 sheet(s) in out.\n\nSkipped:\n"));
  EXPECT_TRUE(boxes.last->text.contains(QString::fromUtf8("\u2022 grace.jpg \u2014 ")));
  EXPECT_EQ(w->_loaded_path, qs(astro));
  EXPECT_EQ(strip().currentRow(), 1);
}

TEST_F(Batch, AnEmptyBatchAsksNothing) {
  FolderAnswer folder(qs(out));
  strip().save_all_photos();
  strip().export_all();
  EXPECT_EQ(folder.asked, 0);
}

}  // namespace
