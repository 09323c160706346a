// Batch runs through the real window and a real cut-out model: several photos opened at once,
// one of them broken, become tiles at once and get their cut-outs one after another; Cancel
// stops after the photo in hand; closing the window's photo mid-run and starting another run
// never gives a second end or two passes side by side.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/background.h"
#include "core/usage.h"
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

// A window that records the stage text of every pass as it ends, and every run's end.
class Probe : public Main {
 public:
  QStringList stages;
  int ends = 0;
  Probe() {
    connect(this, &Main::batchFinished, this, [this] { ++ends; });
  }
  void _stop_progress() override {
    if (!_stage.isEmpty() && (stages.isEmpty() || stages.back() != _stage)) stages << _stage;
    Main::_stop_progress();
  }
};

// What the message boxes said; each is answered with OK (after a screenshot when asked).
struct Boxes {
  QStringList titles, texts;
  QString shot;
  QTimer poll;
  Boxes() {
    QObject::connect(&poll, &QTimer::timeout, [this] {
      auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!b || !b->isVisible()) return;
      titles << b->windowTitle();
      texts << b->text();
      if (!shot.isEmpty()) testsupport::save_screen(b, shot.toStdString());
      b->button(QMessageBox::Ok)->click();
    });
    poll.start(20);
  }
};

bool has_subject(const core::pipeline::ImagePtr& cut) {
  if (!cut || cut->mat().channels() != 4) return false;
  std::vector<cv::Mat> planes;
  cv::split(cut->mat(), planes);
  double lo = 0, hi = 0;
  cv::minMaxLoc(planes[3], &lo, &hi);
  return lo < 30 && hi > 220;  // both background taken away and subject kept
}

class BatchRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    fs::create_directories(models);
    ui::store::settings()->setValue("model_dir", qs(models));
    ui::store::settings()->setValue("custom_model", qs(testsupport::asset("dis_small.onnx")));
    ui::store::settings()->setValue("default/model", "custom");
    w = Main::create<Probe>();
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
    const fs::path source = testsupport::asset("grace_hopper.jpg");
    for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"})
      fs::copy_file(name == std::string("p2.jpg") ? testsupport::asset("astronaut.png") : source,
                    dir.path() / name);
    // A cut-off copy that will not open.
    std::ifstream in(source, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::ofstream(dir.path() / "broken.jpg", std::ios::binary) << bytes.substr(0, 600);
  }
  void TearDown() override {
    w.reset();
    core::background::set_custom_model(std::nullopt);
    ui::store::settings()->clear();
  }
  QString photo(const char* name) { return qs(dir.path() / name); }
  QString status() const { return w->status->toolTip(); }
  bool ended(int runs) {
    return testsupport::wait_until([&] { return w->ends >= runs; }, std::chrono::seconds(240));
  }

  testsupport::TempDir dir{"quorvel_batch_runs"};
  fs::path models = dir.path() / "models";
  std::unique_ptr<Probe> w;
};

}  // namespace

TEST_F(BatchRuns, FivePhotosOneBrokenGiveFourCutTilesAndTheSkippedList) {
  Boxes boxes;
  boxes.shot = "batch_skipped_list";
  QElapsedTimer held;
  held.start();
  w->open(QStringList{photo("p1.jpg"), photo("broken.jpg"), photo("p2.jpg"), photo("p3.jpg"),
                      photo("p4.jpg")});
  const qint64 ms = held.elapsed();
  std::printf("batch of 5 held the interface thread %lld ms\n", static_cast<long long>(ms));
  // The tiles are there at once, before any cut-out.
  ASSERT_EQ(w->filmstrip->items.size(), 4u);
  EXPECT_EQ(w->filmstrip->count(), 4);
  EXPECT_TRUE(w->filmstrip->isVisible());
  EXPECT_EQ(w->_loaded_path, photo("p1.jpg"));
  EXPECT_TRUE(w->cancel_btn->isVisible());
  ASSERT_TRUE(ended(1));
  EXPECT_EQ(w->ends, 1);
  ASSERT_EQ(w->stages.size(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(w->stages[i].contains(QString("(%1 of 4)").arg(i + 1))) << w->stages[i].toStdString();
  for (const auto& row : w->filmstrip->items) EXPECT_TRUE(has_subject(row.cutout));
  EXPECT_TRUE(status().startsWith("Batch: 4 ready, 1 skipped")) << status().toStdString();
  testsupport::wait_until([&] { return !boxes.titles.isEmpty(); }, std::chrono::seconds(5));
  ASSERT_EQ(boxes.titles.size(), 1);
  EXPECT_EQ(boxes.titles[0], "Some photos were skipped");
  EXPECT_TRUE(boxes.texts[0].startsWith(QString::fromUtf8("\u2022 broken.jpg \u2014 ")));
  EXPECT_TRUE(boxes.texts[0].contains("(error code "));
  EXPECT_FALSE(w->cancel_btn->isVisible());
  // The photo on screen got its cut-out when it landed.
  EXPECT_EQ(w->cutout, w->filmstrip->items[0].cutout);
  QApplication::processEvents();
  testsupport::save_screen(w.get(), "batch_filmstrip");
  // A picked tile brings back its copies; the mixed sheet holds every row by its copies.
  w->filmstrip->setCurrentRow(2);
  w->copies->setValue(3);
  w->filmstrip->setCurrentRow(0);
  EXPECT_EQ(w->copies->value(), 1);
  w->filmstrip->setCurrentRow(2);
  EXPECT_EQ(w->copies->value(), 3);
}

TEST_F(BatchRuns, CancelDuringTheThirdLeavesTheRestUncut) {
  Boxes boxes;
  w->open(QStringList{photo("p1.jpg"), photo("p2.jpg"), photo("p3.jpg"), photo("p4.jpg"),
                      photo("p5.jpg")});
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_stage.contains("(3 of 5)"); },
                                      std::chrono::seconds(240)));
  w->cancel_btn->click();
  ASSERT_TRUE(ended(1));
  const auto& rows = w->filmstrip->items;
  ASSERT_EQ(rows.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bool(rows[i].cutout), i < 3) << i;
  EXPECT_TRUE(status().startsWith("Stopped. Batch: 5 ready")) << status().toStdString();
  // A pick of an uncut row after the run is a one-photo cut.
  w->filmstrip->setCurrentRow(4);
  EXPECT_TRUE(w->worker);
}

TEST_F(BatchRuns, ClosingMidRunEndsItOnceAndANewRunWaitsForTheOldPass) {
  Boxes boxes;
  w->open(QStringList{photo("p1.jpg"), photo("p2.jpg"), photo("p3.jpg")});
  ASSERT_TRUE(testsupport::wait_until([&] { return w->_batch_worker != nullptr; },
                                      std::chrono::seconds(30)));
  w->close_photo();
  EXPECT_EQ(w->ends, 1);
  EXPECT_TRUE(w->filmstrip->items.empty());
  // A new run at once, while the old pass is still running.
  w->open(QStringList{photo("p4.jpg"), photo("p5.jpg")});
  ASSERT_TRUE(ended(2));
  QApplication::processEvents();
  EXPECT_EQ(w->ends, 2);  // no end message for the closed run's landing
  ASSERT_EQ(w->filmstrip->items.size(), 2u);
  for (const auto& row : w->filmstrip->items) EXPECT_TRUE(has_subject(row.cutout));
  EXPECT_TRUE(status().startsWith("Batch: 2 ready")) << status().toStdString();
}
