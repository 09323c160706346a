// Cut-out runs in the classic window through its real widgets and a real cut-out thread: the real
// portrait cut out by the set-up's model, Cancel and the request that waits, cut-outs that land
// after the operator moved on, the keep-background switch, the progress bar and its clock, the
// refusals and failures, Esc and Ctrl+R.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/matte.h"
#include "core/usage.h"
#include "platform/hardware.h"
#include "support/onnx_models.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/preview.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace bg = core::background;
namespace mw = ui::main_window;
using mw::Main;

namespace {

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}
QString second_photo() {
  return QString::fromStdString(testsupport::asset("astronaut.png").string());
}

// Today's count of one usage event.
std::int64_t counted(const std::string& event) {
  const auto all = core::usage::_load(core::usage::default_path());
  const auto day = all.find(core::usage::detail::day_text(core::usage::detail::local_today()));
  if (day == all.end()) return 0;
  const auto it = day->second.find(event);
  return it == day->second.end() ? 0 : it->second;
}

// A window that records the clock of every progress tick, every rebuild and every landing.
class Probe : public Main {
 public:
  Probe() { clock.start(); }
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  int rebuilds = 0;
  int landings = 0;
  void _progress_tick() override {
    ticks.push_back(clock.elapsed());
    Main::_progress_tick();
  }
  void rebuild() override {
    ++rebuilds;
    Main::rebuild();
  }
  void _bg_done(const cv::Mat& img) override {
    ++landings;
    Main::_bg_done(img);
  }
};

// What a message box said.
struct Seen {
  QString title, text;
  bool seen = false;
};

// Answers the next modal message box with `button`.
std::shared_ptr<Seen> answer_box(QMessageBox::StandardButton button) {
  auto seen = std::make_shared<Seen>();
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->seen = true;
    box->button(button)->click();
    poll->deleteLater();
  });
  poll->start(20);
  return seen;
}

class Cutouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    fs::remove(core::usage::default_path());
    fs::create_directories(models);
    ui::store::settings()->setValue("model_dir", QString::fromStdString(models.string()));
  }
  void TearDown() override {
    w.reset();
    platform::hardware::detail::set_memory_source({});
    core::matte::detail::use_model(saved_matte);
    bg::set_custom_model(std::nullopt);
    ui::store::settings()->clear();
  }
  // The window with `model` as the shop's own model file, in use.
  void make(const fs::path& model) {
    ui::store::settings()->setValue("custom_model", QString::fromStdString(model.string()));
    ui::store::settings()->setValue("default/model", "custom");
    w = Main::create<Probe>();
    if (!w->matting) {
      // The Advanced panel's box, kept out of sight as the panel is until it is opened.
      w->matting = new QCheckBox("Better hair edges (about twice as slow)", w.get());
      w->matting->hide();
    }
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
  }
  // A quick real model: the mean of the three channels as the subject.
  void make_quick() { make(testsupport::write_mean_model(dir.path() / "shop.onnx")); }
  bool run_ends(int landings, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return testsupport::wait_until(
        [&] { return w->landings >= landings && w->worker && !w->worker->isRunning(); }, limit);
  }
  QString status() const { return w->status->toolTip(); }

  testsupport::TempDir dir{"quorvel_cutouts"};
  fs::path models = dir.path() / "models";
  fs::path saved_matte = core::matte::model_path();
  std::unique_ptr<Probe> w;
};

}  // namespace

// ------------------------------------------------------------------------------ the main road

TEST_F(Cutouts, RealPortraitIsCutOutThroughTheButton) {
  make(testsupport::asset("dis_medium.onnx"));
  ASSERT_EQ(w->current_model(), "custom");
  w->load(portrait());
  ASSERT_TRUE(w->bg_btn->isEnabled());
  const int rebuilds_before = w->rebuilds;

  QElapsedTimer run;
  run.start();
  QTest::mouseClick(w->bg_btn, Qt::LeftButton);
  EXPECT_TRUE(status().startsWith("Removing background with dis_medium.onnx\u2026"))
      << status().toStdString();
  EXPECT_FALSE(w->cancel_btn->isHidden());
  EXPECT_FALSE(w->bg_btn->isEnabled());
  EXPECT_FALSE(w->busy->isHidden());
  EXPECT_EQ(w->busy->maximum(), 100);
  ASSERT_TRUE(testsupport::wait_until([&] { return w->ticks.size() >= 5; }));
  EXPECT_TRUE(status().contains("  (")) << status().toStdString();
  testsupport::save_screen(w.get(), "main_cutout_running");

  ASSERT_TRUE(run_ends(1));
  const double window_ms = static_cast<double>(run.elapsed());
  ASSERT_TRUE(w->cutout);
  const cv::Mat& cut = w->cutout->mat();
  ASSERT_EQ(cut.type(), CV_8UC4);
  EXPECT_EQ(cut.size(), w->original->mat().size());
  auto alpha = [&](int x, int y) { return cut.at<cv::Vec4b>(y, x)[3]; };
  EXPECT_GT(alpha(cut.cols / 2, cut.rows / 2), 200);
  for (auto [x, y] : {std::pair{2, 2}, {cut.cols - 3, 2}})
    EXPECT_LT(alpha(x, y), 30) << x << "," << y;
  EXPECT_GT(ui::store::settings()->value("time/custom/0").toDouble(), 0.0);
  EXPECT_GT(w->rebuilds, rebuilds_before);
  EXPECT_EQ(counted("bg_other"), 1);
  EXPECT_TRUE(w->cancel_btn->isHidden());
  EXPECT_TRUE(w->bg_btn->isEnabled());
  EXPECT_TRUE(w->busy->isHidden());
  EXPECT_EQ(w->_tick, nullptr);
  EXPECT_FALSE(w->adv_btn->isHidden());

  qint64 gap = 0;
  for (std::size_t i = 1; i < w->ticks.size(); ++i)
    gap = std::max(gap, w->ticks[i] - w->ticks[i - 1]);

  // The same photo by the bare pass, the model loaded afresh as the window's run had to.
  bg::drop_session("custom");
  QElapsedTimer bare;
  bare.start();
  const cv::Mat again = core::background::remove_bg(w->_for_ai(), false, "custom");
  const double bare_ms = static_cast<double>(bare.elapsed());
  EXPECT_EQ(again.size(), cut.size());
  std::printf(
      "cut-out through the window, button to stored cut-out: %.0f ms; bare remove_bg of the "
      "same photo: %.0f ms (both loading the model); %zu ticks, longest gap %lld ms\n",
      window_ms, bare_ms, w->ticks.size(), static_cast<long long>(gap));
  RecordProperty("window_ms", static_cast<int>(window_ms));
  RecordProperty("bare_ms", static_cast<int>(bare_ms));
  RecordProperty("longest_tick_gap_ms", static_cast<int>(gap));
  // The gap is reported above; the test only makes sure the ticks never stop for the length of a
  // run (a loaded machine can hold the interface thread up for a while).
  EXPECT_LT(gap, 10000);
}

TEST_F(Cutouts, CancelAbandonsTheRunAndANewRequestWaitsForItsThread) {
  make(testsupport::asset("dis_medium.onnx"));
  w->load(portrait());
  QTest::mouseClick(w->bg_btn, Qt::LeftButton);
  ASSERT_TRUE(w->worker && w->worker->isRunning());
  auto* first = w->worker.get();

  QTest::mouseClick(w->cancel_btn, Qt::LeftButton);
  EXPECT_EQ(status(), "Cancelled \u2014 the photo is unchanged");
  EXPECT_TRUE(w->cancel_btn->isHidden());
  EXPECT_TRUE(w->bg_btn->isEnabled());
  EXPECT_TRUE(w->busy->isHidden());
  EXPECT_FALSE(w->_run_key);
  EXPECT_TRUE(w->_batch_stop);
  EXPECT_TRUE(first->isRunning());  // abandoned, never stopped

  QTest::mouseClick(w->bg_btn, Qt::LeftButton);
  EXPECT_EQ(status(), "Starting as soon as the cancelled run lets go\u2026");
  ASSERT_TRUE(w->_wanted_run);
  EXPECT_EQ(w->_wanted_run->photo_path, portrait());
  EXPECT_EQ(w->worker.get(), first);

  // The abandoned cut-out is thrown away; the waiting request then runs by itself.
  ASSERT_TRUE(run_ends(2, std::chrono::seconds(240)));
  EXPECT_NE(w->worker.get(), first);
  EXPECT_TRUE(w->cutout);
  EXPECT_FALSE(w->_wanted_run);
  EXPECT_EQ(counted("bg_other"), 1);
  EXPECT_TRUE(w->cancel_btn->isHidden());
}

TEST_F(Cutouts, ClosingTheWindowWaitsForItsRunningThread) {
  make(testsupport::asset("dis_medium.onnx"));
  w->load(portrait());
  w->strip_bg();
  QPointer<ui::worker::BgWorker> thread = w->worker.get();
  ASSERT_TRUE(thread && thread->isRunning());
  w.reset();
  EXPECT_FALSE(thread);  // waited for, then deleted; nothing arrives afterwards
  QTest::qWait(50);
}

// ------------------------------------------------------------------- where a cut-out lands

TEST_F(Cutouts, ACutOutLandsOnlyWhereItsPhotoIs) {
  struct Case {
    const char* name;
    bool rows;         // both photos are batch rows
    bool auto_remove;  // remove backgrounds on opening
    bool first_row_cut, second_cut;
  };
  for (const Case& c : {Case{"batch rows", true, false, true, true},
                        Case{"no rows, automatic", false, true, false, true},
                        Case{"no rows, by hand", false, false, false, false}}) {
    SCOPED_TRACE(c.name);
    make_quick();
    w->auto_remove = c.auto_remove;
    if (c.rows) {
      for (const QString& p : {portrait(), second_photo()}) {
        w->filmstrip->items.push_back({p, nullptr, 1});
        w->filmstrip->addItem(p);
      }
      w->filmstrip->setCurrentRow(0);
    }
    // With rows, picking a tile is what puts its photo on screen; without, opening it.
    if (!c.rows) w->load(portrait());
    if (!w->worker) w->strip_bg();
    ASSERT_TRUE(w->worker);
    // The operator opens the other photo after the first thread has ended but before its
    // cut-out has been handled: it must not land on the photo now on screen.
    w->worker->wait();
    if (c.rows)
      w->filmstrip->setCurrentRow(1);
    else
      w->load(second_photo());
    const int runs = c.second_cut ? 2 : 1;
    ASSERT_TRUE(run_ends(runs));
    QTest::qWait(50);
    EXPECT_EQ(w->landings, runs);
    EXPECT_EQ(bool(w->cutout), c.second_cut);
    if (c.rows) {
      ASSERT_TRUE(w->filmstrip->items[0].cutout);
      EXPECT_EQ(w->filmstrip->items[0].cutout->mat().size(), cv::Size(512, 600));
      EXPECT_EQ(w->filmstrip->items[1].cutout, w->cutout);
      EXPECT_NE(w->filmstrip->items[0].cutout, w->cutout);
    }
    if (w->cutout) {
      EXPECT_EQ(w->cutout->mat().size(), w->original->mat().size());
    }
    w.reset();
  }
}

TEST_F(Cutouts, TickingKeepOriginalDuringARunDropsTheCutOut) {
  make_quick();
  w->load(portrait());
  w->strip_bg();
  w->keep_bg->setChecked(true);
  ASSERT_TRUE(run_ends(1));
  QTest::qWait(50);
  EXPECT_FALSE(w->cutout);
  EXPECT_FALSE(w->worker->isRunning());
  EXPECT_EQ(w->landings, 1);
}

TEST_F(Cutouts, KeepOriginalFlipsBackToTheSameCutOutWithoutARun) {
  make_quick();
  w->load(portrait());
  w->strip_bg();
  ASSERT_TRUE(run_ends(1));
  const auto cut = w->cutout;
  ASSERT_TRUE(cut);
  auto* thread = w->worker.get();

  w->keep_bg->setChecked(true);
  EXPECT_FALSE(w->cutout);
  EXPECT_TRUE(w->adv_btn->isHidden());
  EXPECT_FALSE(w->bg_box->isEnabled());
  EXPECT_FALSE(w->bg_btn->isEnabled());
  EXPECT_EQ(counted("keep_bg"), 1);

  w->keep_bg->setChecked(false);
  EXPECT_EQ(w->cutout, cut);
  EXPECT_FALSE(w->adv_btn->isHidden());
  EXPECT_TRUE(w->bg_box->isEnabled());
  EXPECT_EQ(counted("keep_bg"), 1);
  EXPECT_EQ(w->worker.get(), thread);
  EXPECT_FALSE(w->worker->isRunning());
  EXPECT_EQ(w->landings, 1);
}

TEST_F(Cutouts, UntickingKeepOriginalTakesTheRowBeforeTheSetAsideAndNeverAnotherPhotos) {
  make_quick();
  w->keep_bg->setChecked(true);
  w->load(portrait());
  const auto other = core::pipeline::Image::make(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(9)));
  const auto mine = core::pipeline::Image::make(cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(7)));

  // A set-aside cut-out of another photo is never put on this one; nothing runs.
  w->_set_aside = std::make_pair(second_photo(), other);
  w->keep_bg->setChecked(false);
  EXPECT_FALSE(w->cutout);
  EXPECT_FALSE(w->worker);

  // The batch row's own cut-out comes first.
  w->keep_bg->setChecked(true);
  w->filmstrip->items.push_back({portrait(), mine, 1});
  w->filmstrip->addItem("row");
  w->filmstrip->setCurrentRow(0);
  w->_set_aside = std::make_pair(portrait(), other);
  w->keep_bg->setChecked(false);
  EXPECT_EQ(w->cutout, mine);
  EXPECT_FALSE(w->worker);
}

TEST_F(Cutouts, StoringACutOutOutsideTheStripTouchesNoRow) {
  make_quick();
  w->filmstrip->items.push_back({portrait(), nullptr, 1});
  w->filmstrip->addItem("row");
  w->_mixed_key = "stale";
  for (int row : {-1, 1, 7}) {
    w->_store_cutout(cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(1)), row);
    EXPECT_TRUE(w->cutout);
    EXPECT_FALSE(w->_mixed_key);
    EXPECT_FALSE(w->filmstrip->items[0].cutout);
  }
  w->_store_cutout(cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(1)), 0);
  EXPECT_EQ(w->filmstrip->items[0].cutout, w->cutout);
  EXPECT_FALSE(w->filmstrip->item(0)->icon().isNull());
}

TEST_F(Cutouts, ALandingCountsTheModelInUseAndItsWholeSeconds) {
  make_quick();
  w->load(portrait());
  struct Case {
    std::string model, event;
    double seconds;
    std::int64_t counted;
  };
  std::int64_t seconds_before = 0;
  for (const Case& c : {Case{"u2net_human_seg", "bg_lite", 3.6, 4},
                        Case{"ben2-base", "bg_max", 2.3, 2}, Case{"custom", "bg_other", 0.2, 0}}) {
    SCOPED_TRACE(c.model);
    w->cutout.reset();
    w->_active_model = QString::fromStdString(c.model);
    w->_bg_job = mw::RunFor{-1, std::nullopt, w->_loaded_path};
    w->_bg_started =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() -
        c.seconds;
    w->_bg_done(cv::Mat(600, 512, CV_8UC4, cv::Scalar::all(200)));
    EXPECT_EQ(counted(c.event), 1);
    EXPECT_EQ(counted("bg_seconds") - seconds_before, c.counted);
    seconds_before = counted("bg_seconds");
    EXPECT_TRUE(w->cutout);
    EXPECT_FALSE(w->_bg_job);
  }
}

TEST_F(Cutouts, AFreshCutOutUndoesOnlyAStraighteningMadeOnTheCutOut) {
  make_quick();
  w->load(portrait());
  for (bool photo_only : {false, true}) {
    w->_hand_levelled[portrait()] = photo_only;
    w->_bg_job = mw::RunFor{-1, std::nullopt, w->_loaded_path};
    w->_bg_done(cv::Mat(600, 512, CV_8UC4, cv::Scalar::all(200)));
    EXPECT_EQ(w->_hand_levelled.count(portrait()), photo_only ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------- refusals and failures

TEST_F(Cutouts, RequestsThatCannotRunSayWhyOrNothing) {
  make_quick();
  w->set_status("before");
  QTest::mouseClick(w->bg_btn, Qt::LeftButton);  // disabled: no photo
  w->strip_bg();
  EXPECT_EQ(status(), "before");
  EXPECT_FALSE(w->worker);

  w->load(portrait());
  w->keep_bg->setChecked(true);
  w->set_status("before");
  w->strip_bg();
  EXPECT_EQ(status(), "before");
  EXPECT_FALSE(w->worker);
  w->keep_bg->setChecked(false);

  w->_active_model = "u2net_human_seg";
  w->strip_bg();
  EXPECT_EQ(status(),
            "The Lite model is not downloaded yet \u2014 use Settings \u2192 Models to fetch it "
            "(168 MB).");
  EXPECT_FALSE(w->worker);
}

TEST_F(Cutouts, HairEdgesWithoutTheHairModelAreTurnedOffAndTheRunGoesOn) {
  core::matte::detail::use_model(dir.path() / "no-hair-model.onnx");
  make_quick();
  w->load(portrait());
  w->matting->setChecked(true);
  w->strip_bg();
  EXPECT_FALSE(w->matting->isChecked());
  ASSERT_TRUE(w->worker);
  EXPECT_FALSE(w->worker->matting);
  EXPECT_EQ(w->_run_key, "time/custom/0");
  ASSERT_TRUE(run_ends(1));
  EXPECT_TRUE(w->cutout);
}

TEST_F(Cutouts, AFailedRunIsExplainedCountedAndLeavesTheWindowIdle) {
  std::ofstream(dir.path() / "broken.onnx") << "this is not a model";
  make(dir.path() / "broken.onnx");
  w->load(portrait());
  auto seen = answer_box(QMessageBox::Ok);
  w->strip_bg();
  ASSERT_TRUE(testsupport::wait_until([&] { return seen->seen; }));
  EXPECT_FALSE(seen->title.isEmpty());
  EXPECT_TRUE(seen->text.contains("Error code 1")) << seen->text.toStdString();
  EXPECT_EQ(status(), seen->title);
  EXPECT_EQ(counted("bg_failed"), 1);
  EXPECT_TRUE(w->cancel_btn->isHidden());
  EXPECT_TRUE(w->busy->isHidden());
  EXPECT_FALSE(w->cutout);
}

TEST_F(Cutouts, TheLowMemoryNoteNamesFreeAndWantedMemory) {
  make_quick();
  struct Case {
    std::uint64_t free_mb;
    std::string model;
    QString note;
  };
  for (const Case& c :
       {Case{3174, "ben2-base",
             " \u00b7 low memory: 3.1 GB free, this model wants about 4.6 GB \u2014 close other "
             "programs, or switch to Lite in Settings \u2192 Models"},
        Case{1000, "u2net_human_seg",
             " \u00b7 low memory: 1.0 GB free, this model wants about 1.2 GB \u2014 close other "
             "programs"},
        Case{3174, "u2net_human_seg", ""}, Case{8000, "ben2-base", ""}}) {
    platform::hardware::detail::set_memory_source([&] {
      return std::optional<platform::hardware::MemoryStatus>(
          {16ull << 30, c.free_mb * 1024 * 1024});
    });
    EXPECT_EQ(w->_ram_note(QString::fromStdString(c.model)), c.note) << c.model << c.free_mb;
  }
}

TEST_F(Cutouts, TheAIGetsAtMost1600PixelsAcross) {
  make_quick();
  const cv::Mat big(3000, 4000, CV_8UC3, cv::Scalar(10, 120, 230));
  QElapsedTimer t;
  t.start();
  const cv::Mat shrunk = w->_for_ai(big);
  std::printf("shrinking a 4000 x 3000 photo for the AI: %lld ms\n",
              static_cast<long long>(t.elapsed()));
  RecordProperty("for_ai_4000x3000_ms", static_cast<int>(t.elapsed()));
  EXPECT_EQ(shrunk.size(), cv::Size(1600, 1200));
  const cv::Mat tall(2400, 1600, CV_8UC3, cv::Scalar::all(5));
  EXPECT_EQ(w->_for_ai(tall).data, tall.data);
  const cv::Mat odd(999, 3001, CV_8UC3, cv::Scalar::all(5));  // 532.6 rows
  EXPECT_EQ(w->_for_ai(odd).size(), cv::Size(1600, 533));
  w->load(portrait());
  EXPECT_EQ(w->_for_ai().data, w->original->mat().data);
}

// ------------------------------------------------------------------------------- progress

TEST_F(Cutouts, TheBarRisesByTheClockAndTheWordsSayTheTimeLeft) {
  struct Case {
    double seconds, estimate;
    int value;
    QString words;
  };
  for (const Case& c :
       {Case{0, 10, 0, "about 10 sec left"}, Case{10, 10, 63, "10 sec so far, nearly there"},
        Case{20, 10, 86, "20 sec so far, nearly there"},
        Case{30, 10, 94, "30 sec so far, nearly there"},
        Case{46.4, 10, 99, "46 sec so far, nearly there"}, Case{8.6, 10, 57, "about 1 sec left"},
        Case{9.1, 10, 59, "9 sec so far, nearly there"}, Case{7.5, 10, 52, "about 2 sec left"},
        Case{6.5, 10, 47, "about 4 sec left"}, Case{0.5, 0, 99, "0 sec so far, nearly there"},
        Case{0.05, 0.0, 39, "0 sec so far, nearly there"}}) {
    const auto [value, words] = mw::progress_reading(c.seconds, c.estimate);
    EXPECT_EQ(value, c.value) << c.seconds << " of " << c.estimate;
    EXPECT_EQ(words, c.words) << c.seconds << " of " << c.estimate;
  }
}

TEST_F(Cutouts, TheEstimateIsTheLastRunOfTheSameKindOrTheTableFigure) {
  make_quick();
  struct Case {
    QVariant stored;
    bool hair;
    std::optional<double> estimate;  // none: the table figure
  };
  for (const Case& c : {Case{QVariant(), false, std::nullopt}, Case{4.25, false, 4.25},
                        Case{"nan", false, std::nullopt}, Case{"inf", false, std::nullopt},
                        Case{"soon", false, std::nullopt}, Case{7.5, true, 7.5}}) {
    const QString key = c.hair ? "time/custom/1" : "time/custom/0";
    w->settings->remove("time/custom/0");
    w->settings->remove("time/custom/1");
    if (c.stored.isValid()) w->settings->setValue(key, c.stored);
    w->matting->setChecked(c.hair);
    w->_start_progress("custom");
    EXPECT_EQ(w->_run_key, key);
    EXPECT_DOUBLE_EQ(w->_estimate, c.estimate.value_or(bg::expected_seconds("custom", c.hair)));
    EXPECT_EQ(w->_stage, "Starting shop.onnx\u2026");
    EXPECT_FALSE(w->busy->isHidden());
    EXPECT_EQ(w->busy->value(), 0);
    w->_stop_progress();
    EXPECT_FALSE(w->_run_key);
    EXPECT_EQ(w->_tick, nullptr);
    EXPECT_TRUE(w->busy->isHidden());
    EXPECT_EQ(w->busy->maximum(), 0);
    const double kept = w->settings->value(key).toDouble();
    EXPECT_GE(kept, 0.0);
    EXPECT_LT(kept, 5.0);  // the run just measured, not the stored text
  }
  // Stopping with nothing running stores nothing; a cancelled run keeps the old time.
  w->settings->setValue("time/custom/0", 3.0);
  w->_stop_progress();
  w->_start_progress("custom");
  w->_cancel_bg();
  EXPECT_DOUBLE_EQ(w->settings->value("time/custom/0").toDouble(), 3.0);
}

TEST_F(Cutouts, AStageReportShowsAtOnceWithTheTime) {
  make_quick();
  w->settings->setValue("time/custom/0", 30.0);
  w->_start_progress("custom");
  const std::size_t ticks = w->ticks.size();
  w->_stage_changed("Finding the subject with shop.onnx\u2026");
  EXPECT_EQ(w->ticks.size(), ticks + 1);
  EXPECT_TRUE(
      status().startsWith("Finding the subject with shop.onnx\u2026  (about 30 sec left)") ||
      status().startsWith("Finding the subject with shop.onnx\u2026  (about 29 sec left)"))
      << status().toStdString();
  ASSERT_TRUE(testsupport::wait_until([&] { return w->ticks.size() >= ticks + 3; }));
  w->_stop_progress();
}

// ---------------------------------------------------------------------------- Esc and Ctrl+R

TEST_F(Cutouts, EscCancelsThenRestoresTheSheetThenLeavesFullScreen) {
  make_quick();
  w->load(portrait());
  w->cancel_btn->show();
  w->preview->max_btn->setChecked(true);
  w->showFullScreen();
  QApplication::processEvents();

  w->_escape();
  EXPECT_TRUE(w->_cancelled);
  EXPECT_TRUE(w->cancel_btn->isHidden());
  EXPECT_TRUE(w->preview->max_btn->isChecked());

  // Leaving the maximised sheet leaves full screen too: the window ends maximised.
  w->_escape();
  EXPECT_FALSE(w->preview->max_btn->isChecked());
  EXPECT_FALSE(w->isFullScreen());

  w->showFullScreen();
  QApplication::processEvents();
  w->_escape();
  EXPECT_FALSE(w->isFullScreen());
  w->_escape();  // nothing left to do
}

TEST_F(Cutouts, StartAgainAsksOnlyWhenACutOutWouldBeReplaced) {
  make_quick();
  w->load(portrait());
  w->cutout = core::pipeline::Image::make(cv::Mat(600, 512, CV_8UC4, cv::Scalar::all(9)));
  auto seen = answer_box(QMessageBox::No);
  w->_start_again();
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title, "Start again");
  EXPECT_EQ(seen->text,
            "Remove the background again from the start?\n\nAnything changed in Edit on this "
            "photo will be lost.");
  EXPECT_FALSE(w->worker);

  seen = answer_box(QMessageBox::Yes);
  w->_start_again();
  EXPECT_TRUE(seen->seen);
  ASSERT_TRUE(w->worker);
  ASSERT_TRUE(run_ends(1));

  w->cutout.reset();
  auto* before = w->worker.get();
  w->_start_again();  // no cut-out: no question
  EXPECT_NE(w->worker.get(), before);
  ASSERT_TRUE(run_ends(2));
}
