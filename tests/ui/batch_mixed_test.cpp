// Every batch photo on one sheet, on real photos: each row by its own copies and size, only the
// rows whose inputs changed composed again, the rows composed side by side on a pool of their
// own or as one job on the job service, a row that keeps failing held back, and the mixed sheet
// exported as one file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "core/pipeline.h"
#include "platform/hardware.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace mw = ui::main_window;
using mw::Main;

namespace {

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

class Mixed : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create();
    w->auto_remove = false;
    w->prepare_in_background = false;
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    fs::create_directories(out);
    for (const auto& [name, asset] : {std::pair{"p1.jpg", "grace_hopper.jpg"},
                                      std::pair{"p2.png", "astronaut.png"},
                                      std::pair{"p3.jpg", "grace_hopper.jpg"}}) {
      fs::copy_file(testsupport::asset(asset), dir.path() / name);
      paths << qs(dir.path() / name);
    }
  }
  void TearDown() override {
    w.reset();
    platform::hardware::detail::set_memory_source({});
    ui::store::settings()->clear();
  }
  // The rows as a batch makes them, row 0 on screen, copies 1, 2 and 3, one sheet for all.
  void open_rows() {
    w->keep_bg->setChecked(true);
    for (const QString& p : paths) w->filmstrip->add(p, nullptr, w->filmstrip->_source(p));
    w->filmstrip->refresh();
    w->_loaded_path.reset();
    w->filmstrip->setCurrentRow(0);
    for (int i = 0; i < 3; ++i) w->filmstrip->items[static_cast<std::size_t>(i)].copies = i + 1;
    w->mixed->setChecked(true);
    w->_mixed_key.reset();
    w->rebuild();
  }
  QString status() const { return w->status->toolTip(); }

  testsupport::TempDir dir{"quorvel_mixed"};
  fs::path out = dir.path() / "out";
  QStringList paths;
  std::unique_ptr<Main> w;
};

mw::RowWork work_for(const QString& path, core::pipeline::ImagePtr source = nullptr) {
  mw::RowWork work;
  work.path = path;
  work.source = std::move(source);
  work.job.photo_mm = {35, 45};
  work.job.head_fraction = 0.5;
  work.job.bg = core::pipeline::Rgb{255, 255, 255};
  work.job.sliders = {1, 1, 1, 1, 1};
  return work;
}

}  // namespace

TEST(ComposeAtOnce, FourFromThreeGibibytesFreeElseTwo) {
  for (const auto& [free, wanted] : {std::pair<std::uint64_t, int>{3221225472ULL, 4},
                                     {3221225471ULL, 2}, {16ULL << 30, 4}, {1ULL << 30, 2}}) {
    platform::hardware::detail::set_memory_source([free = free] {
      return std::optional<platform::hardware::MemoryStatus>({32ULL << 30, free});
    });
    EXPECT_EQ(mw::compose_at_once(), wanted) << free;
  }
  platform::hardware::detail::set_memory_source({});
}

TEST(ComposeAll, ResultsInWorkOrderAndTheEarliestFailureRaised) {
  const QString grace = qs(testsupport::asset("grace_hopper.jpg"));
  const QString astro = qs(testsupport::asset("astronaut.png"));
  EXPECT_TRUE(mw::_compose_all({}).empty());
  // A work without a source opens its file and hands the opened photo back; one with a source
  // does not.
  const auto held = core::pipeline::Image::make(cv::imread(grace.toStdString()));
  const auto one = mw::_compose_all({work_for(grace)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].opened);
  const std::vector<mw::RowWork> works{work_for(astro), work_for(grace, held), work_for(astro)};
  for (int threads : {1, 2, 4}) {
    const auto cells = mw::_compose_all(works, threads);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_TRUE(cells[0].opened);
    EXPECT_FALSE(cells[1].opened);
    // astronaut.png is square, grace portrait: the same cell size, but not the same picture.
    EXPECT_EQ(cells[0].image.size(), cells[2].image.size());
    EXPECT_EQ(cv::norm(cells[0].image, cells[2].image), 0.0);
    EXPECT_TRUE(cells[0].image.size() != cells[1].image.size() ||
                cv::norm(cells[0].image, cells[1].image) > 0.0);
  }
  std::vector<mw::RowWork> failing = works;
  failing[1] = work_for("/nowhere/gone.jpg");
  failing.push_back(work_for("/nowhere/also_gone.jpg"));
  try {
    mw::_compose_all(failing, 2);
    ADD_FAILURE() << "no failure raised";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("/nowhere/gone.jpg"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("also_gone"), std::string::npos) << e.what();
  }
}

TEST_F(Mixed, EveryRowByItsCopiesAndASliderStepComposesOneRow) {
  open_rows();
  ASSERT_TRUE(w->_sheet_args);
  ASSERT_EQ(w->_mixed.size(), 6u);  // 1 + 2 + 3 copies
  EXPECT_EQ(w->_mixed_sizes.size(), 6u);
  EXPECT_EQ(w->_mixed_rows.size(), 3u);
  EXPECT_EQ(w->_mixed[1].data, w->_mixed[2].data);  // the repeats are the one cell
  EXPECT_FALSE(w->_mixed_here.empty());
  EXPECT_EQ(w->_mixed_here.data, w->_mixed[0].data);
  // Another photo's cells stay as they were when a slider of the photo on screen moves.
  const uchar* second = w->_mixed[1].data;
  const uchar* third = w->_mixed[3].data;
  const uchar* first = w->_mixed[0].data;
  QElapsedTimer step;
  step.start();
  auto values = w->slider_values();
  values[0] = 120;
  w->set_sliders(values);
  w->rebuild();
  std::printf("a slider step on a 3-photo mixed sheet: %lld ms\n",
              static_cast<long long>(step.elapsed()));
  EXPECT_EQ(w->_mixed[1].data, second);
  EXPECT_EQ(w->_mixed[3].data, third);
  EXPECT_NE(w->_mixed[0].data, first);
  // The copies of one photo change only its repeats.
  w->filmstrip->setCurrentRow(2);
  w->copies->setValue(1);
  w->rebuild();
  EXPECT_EQ(w->_mixed.size(), 4u);
  const cv::Mat sheet = w->sheet_image();
  ASSERT_FALSE(sheet.empty());
  QApplication::processEvents();
  testsupport::save_screen(w.get(), "batch_mixed_sheet");
}

TEST_F(Mixed, OnTheJobServiceTheSheetWaitsForTheLanding) {
  open_rows();
  w->prepare_in_background = true;
  w->_mixed_key.reset();
  w->rebuild();
  EXPECT_TRUE(w->_composing);
  EXPECT_FALSE(w->_sheet_args);
  EXPECT_EQ(status(), QString::fromUtf8("Preparing the photos\u2026"));
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_composing && w->_sheet_args; },
                                      std::chrono::seconds(120)));
  EXPECT_EQ(w->_mixed.size(), 6u);
}

TEST_F(Mixed, ARowThatKeepsFailingIsHeldBackUntilItChanges) {
  open_rows();
  w->prepare_in_background = true;
  fs::remove(paths[1].toStdString());
  w->filmstrip->_opened.clear();
  w->_mixed_key.reset();
  w->rebuild();
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_composing; }, std::chrono::seconds(120)));
  QApplication::processEvents();
  EXPECT_FALSE(w->_composing);  // not asked again
  EXPECT_FALSE(w->_sheet_args);
  EXPECT_TRUE(status().contains("p2.png")) << status().toStdString();
  w->rebuild();
  EXPECT_FALSE(w->_composing);
}

TEST_F(Mixed, ALandingOlderThanTheLastResetStoresNothing) {
  open_rows();
  w->prepare_in_background = true;
  w->_mixed_key.reset();
  w->rebuild();
  ASSERT_TRUE(w->_composing);
  w->_mixed_key.reset();  // say Keep original background switched meanwhile
  w->rebuild();           // empties the cache; the job in flight is left to land
  const int epoch = w->_mixed_epoch;
  const auto stale = w->_composing;
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_composing != stale; },
                                      std::chrono::seconds(120)));
  EXPECT_EQ(w->_mixed_epoch, epoch);
  EXPECT_TRUE(w->_composing);  // the stale landing stored nothing: every row is asked again
  // The landing stored nothing; the rebuild it started asked for every row again.
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_composing && w->_sheet_args; },
                                      std::chrono::seconds(120)));
  EXPECT_EQ(w->_mixed.size(), 6u);
}

TEST_F(Mixed, TheMixedSheetIsExportedAsOneFile) {
  open_rows();
  w->format_box->setCurrentIndex(w->format_box->findText("PNG", Qt::MatchStartsWith));
  fs::copy_file(paths[0].toStdString(), out / "batch_sheet.png");  // the name is taken
  QString report;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      dialog->setDirectory(qs(out));
      dialog->selectFile(qs(out));
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      report = box->text();
      testsupport::save_screen(box, "batch_export_report");
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start(20);
  const QString loaded = *w->_loaded_path;
  w->filmstrip->export_all();
  const cv::Mat sheet = cv::imread((out / "batch_sheet_1.png").string());
  ASSERT_FALSE(sheet.empty());
  EXPECT_GT(sheet.cols, 2000);
  EXPECT_EQ(status(), "Exported one sheet with all 3 photos");
  EXPECT_EQ(report, "Saved one sheet with all 3 photos in out.");
  EXPECT_EQ(*w->_loaded_path, loaded);
  EXPECT_EQ(w->filmstrip->currentRow(), 0);
}
