// The hidden engine driven through the classic window's own entries and overrides: its eight
// signals, the draft resolution of its on-screen sheet beside a classic window zoomed in, photos
// joining the open ones, and the link's tables and frame.

#include "ui/shell/engine.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>
#include <opencv2/core.hpp>

#include "core/server.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/preview.h"

namespace en = ui::shell::engine;
using en::Bridge;
using en::Engine;

namespace {

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}
QString astronaut() { return QString::fromStdString(testsupport::asset("astronaut.png").string()); }

core::pipeline::ImagePtr picture(int w = 40, int h = 50) {
  return core::pipeline::Image::make(cv::Mat(h, w, CV_8UC3, cv::Scalar(120, 130, 140)));
}

// Waits until the engine has prepared and drawn the photo it opened.
bool settled(Engine& e) {
  return testsupport::wait_until([&] { return !e._preparing && e._sheet_args.has_value(); });
}

// An engine that notes every photo its batch loads, passing them on only when asked to.
class Probe : public Engine {
 public:
  void load(const QString& path) override {
    loaded << path;
    if (pass) Engine::load(path);
  }
  QStringList loaded;
  bool pass = false;
};

}  // namespace

TEST(EngineTables, HoldTheLinksValues) {
  ASSERT_EQ(en::OPTION_KEY().size(), 13u);
  EXPECT_EQ(en::OPTION_KEY().front(), std::make_pair(QString("Size"), QString("size")));
  EXPECT_EQ(en::OPTION_KEY()[6], std::make_pair(QString("Exposure"), QString("exposure")));
  EXPECT_EQ(en::OPTION_KEY().back(), std::make_pair(QString("Pressure"), QString("pressure")));
  EXPECT_EQ(en::SLIDER_NAMES[5].second, "Skin smoothing");
  EXPECT_EQ(en::BUTTON_STEPS[0], "Detecting subject\u2026");
  EXPECT_EQ(en::BUTTON_STEPS[5], "Finalising photo\u2026");
  EXPECT_EQ(en::EDITOR_TOOL[2],
            std::make_pair(std::string_view("Brush"), std::string_view("paint")));
  EXPECT_EQ(en::GUIDES[2], "lines");
  EXPECT_EQ(en::QUICK_PREVIEW, 1024);
  EXPECT_EQ(en::LIVE_EDIT_MS, 450);
  for (const auto& [english, bangla] : en::WORK_TIPS) {
    EXPECT_FALSE(english.empty());
    EXPECT_GT(QString::fromUtf8(bangla.data(), bangla.size()).size(), 20);
  }
}

TEST(EngineMade, ComesFromTheTwoStepFactoryHiddenAndWithoutParent) {
  auto e = Engine::make();
  EXPECT_TRUE(e->prepare_in_background);
  EXPECT_EQ(e->parentWidget(), nullptr);
  EXPECT_NE(e->status, nullptr);  // built
  EXPECT_FALSE(e->isVisible());
  auto classic = ui::main_window::Main::create();
  EXPECT_FALSE(classic->prepare_in_background);
}

TEST(EngineSignals, StatusCarriesWhatTheLabelShowsAndUpdateStatusSaysItTwice) {
  auto e = Engine::make();
  QSignalSpy said(e.get(), &Engine::statusChanged);
  e->set_status("Photo saved", "in the folder of the day");
  ASSERT_EQ(said.count(), 1);
  EXPECT_EQ(said.at(0).at(0).toString(), "Photo saved");
  EXPECT_EQ(e->_status_text(), "Photo saved");

  // A long text reaches the shell cut at the label's pinned width, ending in an ellipsis: a text
  // just within 880 pixels passes whole, a longer one is cut there.
  QApplication::processEvents();
  EXPECT_EQ(e->status->width(), en::STATUS_WIDTH_PX);
  const QFontMetrics metrics = e->status->fontMetrics();
  QString fits = "Sheet ready";
  while (metrics.horizontalAdvance(fits + "x") <= 870) fits += "x";
  said.clear();
  e->set_status(fits);
  EXPECT_EQ(said.at(0).at(0).toString(), fits);
  said.clear();
  const QString longer = QString("Background removed with the portrait model ").repeated(20);
  e->set_status(longer, "detail");
  ASSERT_EQ(said.count(), 1);
  const QString shown = said.at(0).at(0).toString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), longer.size());
  EXPECT_LE(metrics.horizontalAdvance(shown), 880);
  EXPECT_GT(metrics.horizontalAdvance(shown), 800);
  EXPECT_FALSE(shown.contains("detail"));

  said.clear();
  // The classic window's passing notice goes through its status update: two announcements.
  e->_zoom = 80;
  e->say_for_a_moment("Copied to the sheet");
  ASSERT_EQ(said.count(), 2);
  EXPECT_EQ(said.at(0).at(0).toString(), said.at(1).at(0).toString());
  EXPECT_EQ(said.at(1).at(0).toString(), "Sheet zoom 80%  \u00b7  Copied to the sheet");
  EXPECT_FALSE(e->isVisible());
}

TEST(EngineSignals, ProgressCutOutsBatchesAndNewsAreAnnounced) {
  auto e = Engine::make();
  std::vector<std::string> heard;
  QObject::connect(e.get(), &Engine::workRunning,
                   [&](bool on) { heard.push_back(on ? "running" : "stopped"); });
  QObject::connect(e.get(), &Engine::workProgress,
                   [&](int pct) { heard.push_back("progress " + std::to_string(pct)); });
  QObject::connect(e.get(), &Engine::cutoutReady, [&] { heard.push_back("cutout"); });
  QObject::connect(e.get(), &Engine::batchRunning,
                   [&](bool on) { heard.push_back(on ? "batch on" : "batch off"); });
  QObject::connect(e.get(), &Engine::topBarChanged, [&] { heard.push_back("top bar"); });

  // Each override announces after the classic window has done its part, so what is announced is
  // what the window now shows.
  e->_start_progress("u2net");
  EXPECT_EQ(heard, std::vector<std::string>{"running"});
  for (int i = 0; i < 2; ++i) {
    heard.clear();
    e->_progress_tick();
    EXPECT_EQ(heard, std::vector<std::string>{"progress " + std::to_string(e->busy->value())});
  }
  heard.clear();
  e->_stop_progress();
  EXPECT_EQ(heard, std::vector<std::string>{"stopped"});
  // A landing announces a cut-out exactly when the window holds one afterwards.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held);
    e->cutout = held ? picture() : nullptr;
    heard.clear();
    e->_bg_done(cv::Mat());
    const auto said = std::count(heard.begin(), heard.end(), "cutout");
    EXPECT_EQ(said, e->cutout ? 1 : 0);
    if (said == 1) EXPECT_EQ(heard.back(), "cutout");
  }
  heard.clear();
  e->batch_running(true);
  e->batch_running(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"batch on", "batch off"}));
  heard.clear();
  // Two: the classic window's first slide goes through the engine's own slide step.
  e->show_announcement(core::server::Record{});
  EXPECT_EQ(heard, (std::vector<std::string>{"top bar", "top bar"}));
  // The slide timer's own tick reaches the override.
  heard.clear();
  QMetaObject::invokeMethod(e->_slide_timer, "timeout", Qt::DirectConnection);
  EXPECT_EQ(heard, std::vector<std::string>{"top bar"});
}

TEST(EngineSheet, DrawsOnScreenAtTheDraftResolutionAndExportsAt300) {
  auto e = Engine::make();
  auto classic = ui::main_window::Main::create();
  QSignalSpy rebuilt(e.get(), &Engine::rebuilt);
  for (ui::main_window::Main* w : {static_cast<ui::main_window::Main*>(e.get()), classic.get()}) {
    w->resize(1366, 768);
    w->load(portrait());
  }
  ASSERT_TRUE(settled(*e));
  EXPECT_GE(rebuilt.count(), 2);  // the open and the rebuild when the preparation landed
  // Zoomed in, the classic window draws finer; the engine stays at the draft resolution.
  for (ui::main_window::Main* w : {static_cast<ui::main_window::Main*>(e.get()), classic.get()})
    w->preview->setTransform(QTransform::fromScale(4, 4));
  EXPECT_EQ(e->_zoom_dpi(), 150);
  EXPECT_GE(classic->_zoom_dpi(), 300);
  const cv::Mat paper = e->sheet_image();
  ASSERT_FALSE(paper.empty());
  EXPECT_NEAR(paper.cols, e->_paper_mm.first / 25.4 * 300, 2);
  EXPECT_FALSE(e->isVisible());
}

TEST(EngineJoin, ASecondPhotoMakesTheOpenOneRowZeroWithoutReopeningIt) {
  auto e = Engine::make();
  e->load(portrait());
  ASSERT_TRUE(settled(*e));
  EXPECT_EQ(e->filmstrip->count(), 0);
  const auto first = e->original;
  QSignalSpy rows(e->filmstrip->model(), &QAbstractItemModel::rowsInserted);

  // The same file again: no row.
  e->load(portrait());
  EXPECT_EQ(e->filmstrip->count(), 0);

  // One path: the classic window's open hands it to load. The open photo joins as row 0 (the
  // model reports the row, the strip's own row change stays quiet) and the new photo follows it.
  e->open(QStringList{astronaut()});
  ASSERT_EQ(e->filmstrip->count(), 2);
  EXPECT_EQ(rows.count(), 2);
  EXPECT_EQ(e->filmstrip->items[0].path, portrait());
  EXPECT_EQ(e->filmstrip->items[1].path, astronaut());
  EXPECT_EQ(e->_loaded_path, astronaut());
  // With rows, the next photo joins without another join.
  const int before = rows.count();
  e->load(portrait());
  EXPECT_LE(rows.count(), before + 1);
}

TEST(EngineJoin, ABatchJoinsTheOpenPhotosAsFarAsThereIsRoom) {
  struct Case {
    const char* what;
    bool open;
    int rows;
    int paths;
    int loaded;
  };
  for (const Case& c : std::vector<Case>{{"nothing open", false, 0, 3, 0},
                                         {"seven rows and two", true, 7, 2, 2},
                                         {"one photo and ten", true, 0, 10, 9},
                                         {"ten rows", true, 10, 3, 0},
                                         {"rows but no photo", false, 4, 9, 6}}) {
    auto e = ui::main_window::Main::create<Probe>();
    if (c.open) {
      e->original = picture();
      e->_loaded_path = "/shop/open.jpg";
    }
    for (int i = 0; i < c.rows; ++i) e->filmstrip->add(QString("/shop/row%1.jpg").arg(i), nullptr);
    QStringList paths;
    for (int i = 0; i < c.paths; ++i) paths << QString("/shop/new%1.jpg").arg(i);
    // Several paths: the classic window's open hands them to batch. With nothing open the
    // classic batch run takes them (these files do not exist, so it reports them as skipped in a
    // box, closed here).
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    closer.start();
    e->open(paths);
    closer.stop();
    EXPECT_EQ(e->loaded, paths.mid(0, c.loaded)) << c.what;
  }
}

TEST(EngineJoin, APhoneArrivalMakesTheOpenPhotoRowZeroAndOnlyAGrowingBatchIsAnnounced) {
  auto e = Engine::make();
  QSignalSpy phone(e.get(), &Engine::phonePhoto);
  // Nothing open: no join.
  e->_photo_arrived("/inbox/a.jpg", "a.jpg", "Pixel");
  EXPECT_EQ(e->filmstrip->count(), 0);
  // One photo open: it becomes row 0 and stays on screen with its cut-out.
  e->original = picture();
  e->cutout = picture();
  e->_loaded_path = "/shop/open.jpg";
  const auto cut = e->cutout;
  e->_photo_arrived("/inbox/b.jpg", "b.jpg", "Pixel");
  ASSERT_GE(e->filmstrip->count(), 1);
  EXPECT_EQ(e->filmstrip->items[0].path, "/shop/open.jpg");
  EXPECT_EQ(e->filmstrip->currentRow(), 0);
  EXPECT_EQ(e->cutout, cut);
  EXPECT_EQ(e->_loaded_path, "/shop/open.jpg");
  // The classic window's own handling of the arrival added no row, so nothing is announced.
  EXPECT_EQ(e->filmstrip->count(), 1);
  EXPECT_EQ(phone.count(), 0);
  // A full batch: no join and nothing announced.
  auto full = Engine::make();
  QSignalSpy none(full.get(), &Engine::phonePhoto);
  full->original = picture();
  full->_loaded_path = "/shop/open.jpg";
  for (int i = 0; i < 10; ++i) full->filmstrip->add(QString("/shop/row%1.jpg").arg(i), nullptr);
  full->_photo_arrived("/inbox/c.jpg", "c.jpg", "Pixel");
  EXPECT_EQ(full->filmstrip->count(), 10);
  EXPECT_EQ(none.count(), 0);
}

TEST(BridgeFrame, StartsWithItsFieldsAndMakesAnEngineWhenGivenNone) {
  QWidget window;
  auto* bridge = new Bridge(&window);
  EXPECT_EQ(bridge->parent(), &window);
  ASSERT_NE(bridge->engine, nullptr);
  EXPECT_TRUE(bridge->engine->prepare_in_background);
  EXPECT_FALSE(bridge->_pulling);
  EXPECT_EQ(bridge->_editor, nullptr);
  EXPECT_FALSE(bridge->_selected_path);
  EXPECT_TRUE(bridge->_asked.empty());
  EXPECT_FALSE(bridge->_work_busy);
  EXPECT_FALSE(bridge->_pending_bg);
  EXPECT_TRUE(bridge->_finished.empty());
  EXPECT_TRUE(bridge->_size_names.isEmpty());
  ASSERT_NE(bridge->_live_edit, nullptr);
  EXPECT_EQ(bridge->_live_edit->parent(), &window);
  EXPECT_TRUE(bridge->_live_edit->isSingleShot());
  EXPECT_EQ(bridge->_live_edit->interval(), 450);
  EXPECT_EQ(bridge->busy, bridge->engine->busy);

  auto given = Engine::make();
  Bridge borrowed(&window, given.get());
  EXPECT_EQ(borrowed.engine, given.get());
}

TEST(BridgeFrame, PullingIsRestoredAsFoundAlsoOnAThrow) {
  QWidget window;
  auto engine = Engine::make();
  Bridge bridge(&window, engine.get());
  int pushed = 0;
  bridge._push([&](int n) { pushed += n; }, 2);
  EXPECT_EQ(pushed, 2);
  try {
    Bridge::Pulling outer(bridge);
    bridge._push([&](int n) { pushed += n; }, 5);  // held back
    { Bridge::Pulling inner(bridge); }
    EXPECT_TRUE(bridge._pulling);  // the inner guard found it set and left it set
    throw std::runtime_error("a pull that failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(bridge._pulling);
  EXPECT_EQ(pushed, 2);
}
