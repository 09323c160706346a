// The models panel of the classic window through its real widgets: the model in use and the
// highlighted one, the one-time advice, a fresh install's first download and the downloads
// against a local HTTPS server, deleting a model, the models folder and the hair-model choosers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "core/background.h"
#include "core/trust.h"
#include "platform/hardware.h"
#include "support/modal.h"
#include "support/onnx_models.h"
#include "support/server.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace fs = std::filesystem;
namespace bg = core::background;
namespace mw = ui::main_window;
using mw::Main;
using testsupport::RawRequest;
using testsupport::RawResponse;

namespace {

constexpr std::uint64_t MB = 1024 * 1024;
constexpr std::size_t BODY = 1572987;  // past the download's 1 MiB floor

// Catches the "file" addresses the window asks the desktop to open.
class Catcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

// What a message box said.
struct Seen {
  QString title, text;
  QStringList buttons;
  bool seen = false;
  QPointer<QTimer> poll;  // still waiting for a box while set
  void stop() const {
    if (poll) poll->deleteLater();
  }
};

// Answers the next modal message box with the button whose text is `button` (or the standard
// button `standard`), saving its picture as `screen` when given.
std::shared_ptr<Seen> answer_box(QString button, QMessageBox::StandardButton standard,
                                 std::string screen = {}) {
  auto seen = std::make_shared<Seen>();
  auto* poll = new QTimer();
  seen->poll = poll;
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen->title = box->windowTitle();
    seen->text = box->text();
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    seen->seen = true;
    if (!screen.empty()) testsupport::save_screen(box, screen);
    if (!button.isEmpty()) {
      for (QAbstractButton* b : box->buttons())
        if (b->text() == button) b->click();
    } else {
      box->button(standard)->click();
    }
    poll->deleteLater();
  });
  poll->start(20);
  return seen;
}
std::shared_ptr<Seen> answer_box(QMessageBox::StandardButton standard) {
  return answer_box(QString(), standard);
}

// A server that honours an open-ended range the way a good one does.
RawResponse ranged(const RawRequest& r, const std::string& body) {
  const std::string range = r.header("range");
  if (range.empty()) return {testsupport::http_response(200, body)};
  const std::size_t start = std::stoull(range.substr(6));
  if (start >= body.size()) return {testsupport::http_response(416, "")};
  return {testsupport::http_response(
      206, body.substr(start),
      {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body.size() - 1) +
                             "/" + std::to_string(body.size())}})};
}

class Models : public ::testing::Test {
 protected:
  static inline testsupport::TestCa* ca = nullptr;
  static void SetUpTestSuite() { ca = new testsupport::TestCa(); }
  static void TearDownTestSuite() {
    delete ca;
    ca = nullptr;
  }

  void SetUp() override {
    ui::store::settings()->clear();
    fs::create_directories(models);
    ui::store::settings()->setValue("model_dir", QString::fromStdString(models.string()));
    memory(16 * 1024);
    core::trust::detail::set_bundle_path(ca->write_pem(dir.path() / "cacert.pem").string());
    core::trust::detail::reset();
    bg::detail::set_sleeper([](double) {});
    bg::detail::set_free_space([] { return std::optional<std::uint64_t>(100ull << 30); });
    server = std::make_unique<testsupport::RawHttpsServer>(*ca, [this](const RawRequest& r) {
      std::lock_guard lock(mutex);
      return respond(r);
    });
    server->start();
    bg::detail::set_mirror("");
    for (const std::string& id : bg::download_ids()) {
      bg::detail::set_source(id, server->url("/" + id + ".onnx"));
      bg::detail::set_checksum(id, std::nullopt);
    }
  }
  void TearDown() override {
    w.reset();
    server->stop();
    bg::detail::start_up();
    bg::detail::set_sleeper({});
    bg::detail::set_free_space({});
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
    platform::hardware::detail::set_memory_source({});
    bg::set_custom_model(std::nullopt);
    ui::store::settings()->clear();
  }

  static void memory(std::uint64_t total_mb) {
    platform::hardware::detail::set_memory_source([total_mb] {
      return std::optional<platform::hardware::MemoryStatus>({total_mb * MB, total_mb * MB / 2});
    });
  }
  void serve(std::function<RawResponse(const RawRequest&)> answer) {
    std::lock_guard lock(mutex);
    respond = std::move(answer);
  }
  void on_disk(const std::string& id) { testsupport::write_mean_model(models / (id + ".onnx")); }
  // The window as it stands after assembly, with the highlight on the model in use as the stored
  // defaults put it.
  void make() {
    w = Main::create<Main>();
    w->auto_remove = false;
    {
      const QSignalBlocker quiet(w->model_box);
      w->model_box->setCurrentIndex(w->model_box->findData(w->_active_model));
    }
    w->_sync_model_ui();
  }
  void highlight(const QString& id) { w->model_box->setCurrentIndex(w->model_box->findData(id)); }
  QString status() const { return w->status->toolTip(); }

  testsupport::TempDir dir{"quorvel_models"};
  fs::path models = dir.path() / "models";
  std::unique_ptr<testsupport::RawHttpsServer> server;
  std::mutex mutex;
  std::function<RawResponse(const RawRequest&)> respond = [](const RawRequest&) {
    return RawResponse{testsupport::http_response(404, "")};
  };
  std::string body = testsupport::padded_model_bytes(testsupport::mean_model_bytes(), BODY);
  std::unique_ptr<Main> w;
};

}  // namespace

// ------------------------------------------------------------------------------- the panel

TEST_F(Models, AFreshInstallListsBothModelsToDownloadWithLiteInUse) {
  make();
  EXPECT_EQ(w->current_model(), "u2net_human_seg");
  ASSERT_EQ(w->model_box->count(), 2);
  EXPECT_EQ(w->model_box->itemText(0),
            "Pro \u00b7 best edges \u00b7 ~13 sec a photo \u00b7 needs 8 GB memory   [\u2b07 "
            "download 213 MB]");
  EXPECT_EQ(w->model_box->itemText(1),
            "Lite \u00b7 fast \u00b7 ~2 sec per photo \u00b7 for 4 GB PCs   [\u2b07 download 168 "
            "MB]");
  EXPECT_EQ(w->selected_model(), "u2net_human_seg");
  EXPECT_EQ(w->dl_note->text(),
            "Not downloaded yet \u2014 168 MB. It will be fetched once and cached; the app stays "
            "usable meanwhile.");
  EXPECT_FALSE(w->use_btn->isEnabled());
  EXPECT_FALSE(w->del_btn->isEnabled());
  EXPECT_TRUE(w->dl_btn->isEnabled());
  EXPECT_EQ(w->dl_btn->text(), "Download");
  EXPECT_EQ(w->rec_note->text(), "\u2605 Recommended for this PC (16 GB memory): Lite");
  EXPECT_EQ(w->dir_label->text(), "In a folder you chose, \u201cmodels\u201d.");
  EXPECT_TRUE(w->dl_bar->isHidden());
  EXPECT_TRUE(w->dl_tip->isHidden());
  EXPECT_TRUE(w->models_box->isHidden());
  EXPECT_TRUE(testsupport::wait_until([&] { return w->hw_note->text().startsWith("CPU: "); }));
  QStringList headings;
  for (QLabel* l : w->models_box->findChildren<QLabel*>())
    if (l->objectName() == "settingsSection") headings << l->text();
  EXPECT_EQ(headings, (QStringList{"CUT-OUT MODEL", "WHERE MODELS ARE KEPT", "THIS COMPUTER"}));
}

TEST_F(Models, ThePanelDescribesTheHighlightedModelNotTheOneInUse) {
  on_disk("ben2-base");
  on_disk("u2net_human_seg");
  make();
  ASSERT_EQ(w->current_model(), "u2net_human_seg");
  struct Case {
    QString highlight;
    bool downloading;
    bool use, download, del;
    QString note;
  };
  for (const Case& c : {Case{"ben2-base", false, true, false, true,
                             "Downloaded. Press \u201cUse this model\u201d to switch to it."},
                        Case{"u2net_human_seg", false, false, false, true, "\u2713 In use now."},
                        Case{"ben2-base", true, false, false, false,
                             "Downloaded. Press \u201cUse this model\u201d to switch to it."}}) {
    w->_downloading = c.downloading;
    highlight(c.highlight);
    w->_model_changed(w->model_box->currentIndex());
    EXPECT_EQ(w->use_btn->isEnabled(), c.use) << c.highlight.toStdString();
    EXPECT_EQ(w->dl_btn->isEnabled(), c.download);
    EXPECT_EQ(w->del_btn->isEnabled(), c.del);
    EXPECT_EQ(w->dir_btn->isEnabled(), !c.downloading);
    EXPECT_EQ(w->dl_note->text(), c.note);
    EXPECT_EQ(w->current_model(), "u2net_human_seg");
  }
  w->_downloading = false;
}

TEST_F(Models, AnInstalledModelShowsItsSizeOnDiskInWholeMegabytes) {
  make();
  QSignalSpy moved(w->model_box, &QComboBox::currentIndexChanged);
  const int before = w->model_box->currentIndex();
  std::ofstream(models / "ben2-base.onnx").close();
  fs::resize_file(models / "ben2-base.onnx", static_cast<std::uintmax_t>(212.6 * MB));
  w->_refresh_model_labels();
  EXPECT_TRUE(w->model_box->itemText(0).endsWith("   [\u2713 installed \u00b7 213 MB]"));
  EXPECT_TRUE(w->model_box->itemText(1).endsWith("[\u2b07 download 168 MB]"));
  EXPECT_EQ(w->model_box->currentIndex(), before);
  EXPECT_EQ(moved.count(), 0);
}

TEST_F(Models, TheFolderIsDescribedInWordsNeverByItsPath) {
  make();
  const std::string own = bg::default_model_dir();
  struct Case {
    std::string folder;
    QString words;
  };
  for (const Case& c : {Case{own, "In the app's own folder on this PC."},
                        Case{own + "/", "In the app's own folder on this PC."},
                        Case{own + "/../models/.", "In the app's own folder on this PC."},
                        Case{(dir.path() / "drive" / "AI models").string(),
                             "In a folder you chose, \u201cAI models\u201d."}}) {
    bg::set_model_dir(c.folder);
    EXPECT_EQ(Main::_model_dir_text(), c.words) << c.folder;
  }
}

// --------------------------------------------------------------------------- the model in use

TEST_F(Models, TheStoredChoiceCountsOnlyWhenItIsOfferedAndOnDisk) {
  struct Case {
    QString stored;
    std::vector<std::string> files;
    bool custom_file;
    QString in_use;
  };
  for (const Case& c :
       {Case{"", {}, false, "u2net_human_seg"}, Case{"ben2-base", {}, false, "u2net_human_seg"},
        Case{"ben2-base", {"ben2-base"}, false, "ben2-base"}, Case{"custom", {}, true, "custom"},
        Case{"custom", {}, false, "u2net_human_seg"},
        Case{"birefnet-lite-fp32", {"birefnet-lite-fp32"}, false, "u2net_human_seg"}}) {
    for (const auto& f : fs::directory_iterator(models)) fs::remove(f.path());
    for (const std::string& id : c.files) on_disk(id);
    const fs::path own = dir.path() / "shop.onnx";
    fs::remove(own);
    if (c.custom_file) testsupport::write_mean_model(own);
    ui::store::settings()->setValue("custom_model", QString::fromStdString(own.string()));
    ui::store::settings()->setValue("default/model", c.stored);
    make();
    EXPECT_EQ(w->current_model(), c.in_use) << c.stored.toStdString();
    EXPECT_EQ(ui::store::settings()->value("default/model").toString(), c.stored);
    w.reset();
  }
}

TEST_F(Models, UseThisModelCommitsTheHighlightedModel) {
  on_disk("ben2-base");
  make();
  highlight("ben2-base");
  QTest::mouseClick(w->use_btn, Qt::LeftButton);
  EXPECT_EQ(w->current_model(), "ben2-base");
  EXPECT_EQ(ui::store::settings()->value("default/model").toString(), "ben2-base");
  EXPECT_EQ(w->dl_note->text(), "\u2713 In use now.");
  EXPECT_FALSE(w->use_btn->isEnabled());
  EXPECT_FALSE(w->worker);  // no photo open: nothing to cut

  // A highlighted model without its file is never committed.
  highlight("u2net_human_seg");
  w->_use_model();
  EXPECT_EQ(w->current_model(), "ben2-base");
}

TEST_F(Models, SwitchingFetchesAMissingModelFirstAndOnlyOneDownloadRuns) {
  make();
  for (const QString id : {"custom", "birefnet-lite-fp32"}) {
    w->switch_model(id);
    EXPECT_EQ(w->current_model(), "u2net_human_seg");
  }
  EXPECT_FALSE(ui::store::settings()->contains("default/model"));

  // Another download is running: the choice is kept, nothing more is fetched.
  w->_downloading = true;
  w->switch_model("ben2-base");
  EXPECT_EQ(w->current_model(), "ben2-base");
  EXPECT_EQ(ui::store::settings()->value("default/model").toString(), "ben2-base");
  EXPECT_EQ(w->selected_model(), "ben2-base");
  EXPECT_FALSE(w->dl_worker);
  w->_downloading = false;

  serve([&](const RawRequest& r) { return ranged(r, body); });
  w->switch_model("ben2-base");
  EXPECT_TRUE(w->_downloading);
  ASSERT_TRUE(w->dl_worker);
  EXPECT_EQ(w->dl_worker->model, "ben2-base");
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->_downloading; }));
  EXPECT_TRUE(bg::model_downloaded("ben2-base"));
  EXPECT_EQ(w->dl_note->text(), "\u2713 In use now.");
}

// ----------------------------------------------------------------------------------- advice

TEST_F(Models, TheAdviceIsOfferedOnceAndKeepingChangesNothing) {
  make();
  auto seen = answer_box("Keep this one", QMessageBox::NoButton, "main_models_advice");
  ASSERT_TRUE(w->suggest_model());
  ASSERT_TRUE(testsupport::wait_until([&] { return seen->seen; }));
  EXPECT_EQ(seen->title, "A better background removal");
  EXPECT_EQ(seen->text,
            "Pro follows hair and fine edges much more closely than Lite. It takes longer for "
            "every photo, and it needs a 213 MB download once \u2014 this PC has the 16 GB of "
            "memory it wants.\n\nYou can switch back any time in Settings \u2192 Models.");
  EXPECT_EQ(seen->buttons, (QStringList{"Use Pro", "Keep this one"}));
  EXPECT_EQ(ui::store::settings()->value("model_suggested").toString(), "ben2-base");
  QTest::qWait(50);
  EXPECT_EQ(w->current_model(), "u2net_human_seg");
  EXPECT_FALSE(w->suggest_model());

  // A custom model file gets no advice at all.
  ui::store::settings()->remove("model_suggested");
  w->_active_model = "custom";
  EXPECT_FALSE(w->suggest_model());
}

TEST_F(Models, TakingTheAdviceSwitchesAndEscapeCountsAsKeeping) {
  on_disk("ben2-base");
  make();
  auto seen = answer_box("Use Pro", QMessageBox::NoButton);
  ASSERT_TRUE(w->suggest_model());
  ASSERT_TRUE(testsupport::wait_until([&] { return w->current_model() == "ben2-base"; }));
  EXPECT_EQ(ui::store::settings()->value("default/model").toString(), "ben2-base");
  EXPECT_EQ(w->selected_model(), "ben2-base");

  // On a 4 GB PC with Pro in use, Lite is advised for want of memory; Escape keeps Pro.
  memory(4096);
  ASSERT_TRUE(w->suggest_model());
  QMessageBox* box = nullptr;
  ASSERT_TRUE(testsupport::wait_until([&] {
    box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr;
  }));
  EXPECT_EQ(box->text(),
            "This PC has 4 GB of memory, which is not enough for Pro. Lite works on it, and is "
            "much faster.\n\nYou can switch back any time in Settings \u2192 Models.");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  QTest::keyClick(box, Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_EQ(w->current_model(), "ben2-base");
  EXPECT_EQ(ui::store::settings()->value("model_suggested").toString(), "u2net_human_seg");
  EXPECT_FALSE(w->suggest_model());
}

// -------------------------------------------------------------------------------- downloads

TEST_F(Models, AFreshInstallFetchesLiteWithBarPercentageAndTipsThenCutsThePhoto) {
  // The file comes in small pieces so that the download lasts long enough to be watched.
  serve([&](const RawRequest& r) {
    RawResponse answer = ranged(r, body);
    answer.piece = 64 * 1024;
    answer.pause = std::chrono::milliseconds(60);
    return answer;
  });
  make();
  ui::theme::apply(qApp, "Light");
  w->load(QString::fromStdString(testsupport::asset("grace_hopper.jpg").string()));
  ASSERT_TRUE(w->first_download());
  EXPECT_EQ(w->selected_model(), "u2net_human_seg");
  EXPECT_EQ(w->current_model(), "u2net_human_seg");
  EXPECT_EQ(ui::store::settings()->value("default/model").toString(), "u2net_human_seg");
  EXPECT_EQ(w->dl_note->text(), "Setting up background removal\u2026");
  EXPECT_FALSE(w->dl_tip->isHidden());
  EXPECT_TRUE(w->dl_tip->text().startsWith(
      "<b>Tip:</b> Make sure the phone and this PC are on the <b>same Wi-Fi</b>.<br>"));
  EXPECT_TRUE(w->dl_tip->text().contains("\u099f\u09bf\u09aa"));  // the Bangla line
  EXPECT_FALSE(w->dl_bar->isHidden());
  EXPECT_FALSE(w->busy->isHidden());
  EXPECT_FALSE(w->dl_btn->isEnabled());
  EXPECT_FALSE(w->dir_btn->isEnabled());
  EXPECT_EQ(status(),
            "Getting the Lite model for this PC (16 GB memory, 168 MB) \u2014 once it is here, "
            "photos are cut by themselves.");

  // What the note says after each progress report, read as soon as the window has handled it.
  QStringList reported;
  QObject::connect(w->dl_worker.get(), &ui::worker::DownloadWorker::progress, w.get(),
                   [&](qint64, qint64) { reported << w->dl_note->text(); });
  // The panel as the Settings window shows it, mid-download.
  w->models_box->resize(620, 460);
  w->models_box->show();
  std::set<QString> notes;
  bool shot = false;
  ASSERT_TRUE(testsupport::wait_until([&] {
    notes.insert(w->dl_note->text());
    if (!shot && w->dl_note->text().endsWith("%") && w->dl_bar->value() > 0) {
      testsupport::save_screen(w->models_box, "main_models_downloading");
      shot = true;
    }
    return !w->_downloading;
  }));
  EXPECT_TRUE(shot);
  ASSERT_FALSE(reported.isEmpty());
  EXPECT_EQ(reported.back(), "Setting up background removal\u2026 100%");
  EXPECT_TRUE(notes.size() > 2);
  EXPECT_TRUE(w->dl_tip->isHidden());
  EXPECT_TRUE(w->dl_bar->isHidden());
  EXPECT_TRUE(bg::model_downloaded("u2net_human_seg"));
  EXPECT_TRUE(w->model_box->itemText(1).contains("[\u2713 installed \u00b7 2 MB]"));
  EXPECT_EQ(w->dl_note->text(), "\u2713 In use now.");
  EXPECT_FALSE(w->dl_btn->isEnabled());
  EXPECT_TRUE(w->del_btn->isEnabled());
  // The model in use came down: the photo on screen is cut out with it.
  ASSERT_TRUE(testsupport::wait_until([&] { return w->cutout != nullptr; }));
  w->models_box->hide();

  // With a model on disk the first download is the operator's business.
  w->set_status("quiet");
  EXPECT_FALSE(w->first_download());
  EXPECT_EQ(status(), "quiet");
}

TEST_F(Models, ADownloadOfAnUnannouncedLengthShowsNoPercentage) {
  serve([&](const RawRequest&) {
    RawResponse answer{testsupport::http_response(200, body, {}, true)};
    answer.piece = 256 * 1024;
    answer.pause = std::chrono::milliseconds(20);
    return answer;
  });
  make();
  w->_start_download("u2net_human_seg");
  std::set<QString> notes;
  ASSERT_TRUE(testsupport::wait_until([&] {
    notes.insert(w->dl_note->text());
    if (w->_downloading) {
      EXPECT_EQ(w->dl_bar->maximum(), 0);
    }
    return !w->_downloading;
  }));
  notes.erase(w->dl_note->text());
  EXPECT_EQ(notes, std::set<QString>{"Setting up background removal\u2026"});
}

TEST_F(Models, AFailedDownloadIsExplainedAndThePanelIsUsableAgain) {
  struct Case {
    const char* name;
    std::function<RawResponse(const RawRequest&)> answer;
  };
  for (const Case& c : {Case{"busy server",
                             [](const RawRequest&) {
                               return RawResponse{testsupport::http_response(503, "busy")};
                             }},
                        Case{"cut stream", [this](const RawRequest& r) {
                               RawResponse answer = ranged(r, body);
                               answer.cut_after = answer.bytes.size() / 3;
                               return answer;
                             }}}) {
    SCOPED_TRACE(c.name);
    serve(c.answer);
    make();
    auto seen = answer_box(QMessageBox::Ok);
    w->_download_model();
    ASSERT_TRUE(testsupport::wait_until([&] { return seen->seen; }));
    EXPECT_FALSE(w->_downloading);
    EXPECT_EQ(w->dl_note->text(), seen->title);
    EXPECT_TRUE(seen->text.contains("Error code 1")) << seen->text.toStdString();
    EXPECT_TRUE(w->dl_tip->isHidden());
    EXPECT_TRUE(w->dl_bar->isHidden());
    EXPECT_TRUE(w->busy->isHidden());
    EXPECT_EQ(w->busy->maximum(), 0);
    EXPECT_TRUE(w->dl_btn->isEnabled());
    EXPECT_TRUE(w->dir_btn->isEnabled());
    EXPECT_FALSE(bg::model_downloaded("u2net_human_seg"));
    EXPECT_FALSE(ui::store::settings()->contains("default/model"));
    w.reset();
  }
}

TEST_F(Models, ProgressIsAPercentageOfSixtyFourBitCounts) {
  make();
  w->_downloading = true;
  struct Case {
    qint64 done, total;
    QString note;
  };
  const qint64 big = 3LL << 30;  // past what an int holds
  for (const Case& c : {Case{999, 1000, "Setting up background removal\u2026 99%"},
                        Case{1000, 1000, "Setting up background removal\u2026 100%"},
                        Case{0, 1000, "Setting up background removal\u2026 0%"},
                        Case{30000000, 60000000, "Setting up background removal\u2026 50%"},
                        Case{big / 2, big, "Setting up background removal\u2026 50%"},
                        Case{5, 0, "Setting up background removal\u2026"}}) {
    w->_download_progress(c.done, c.total);
    EXPECT_EQ(w->dl_note->text(), c.note) << c.done << "/" << c.total;
    if (c.total > 0) {
      for (QProgressBar* bar : {w->busy, w->dl_bar}) {
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(),
                  static_cast<int>(static_cast<double>(c.done) / c.total * bar->maximum() + 0.5));
      }
    }
  }
  w->_downloading = false;
}

TEST_F(Models, TipsComeInTurnAndStartAgainAtTheFirst) {
  make();
  w->_tip_at = 0;
  QStringList shown;
  for (int i = 0; i < 11; ++i) {
    w->_next_tip();
    shown << w->dl_tip->text().section("<br>", 0, 0);
  }
  EXPECT_EQ(shown[0], "<b>Tip:</b> Make sure the phone and this PC are on the <b>same Wi-Fi</b>.");
  EXPECT_EQ(shown[9],
            "<b>Tip:</b> Phone photos stay on your PC; nothing is uploaded to the internet.");
  EXPECT_EQ(shown[10], shown[0]);
  EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()).size(), 10);
  EXPECT_FALSE(w->dl_tip->isHidden());
}

TEST_F(Models, AModelThatIsOnlyHighlightedCutsNothingWhenItArrives) {
  on_disk("u2net_human_seg");
  make();
  w->_active_model = "ben2-base";
  w->load(QString::fromStdString(testsupport::asset("grace_hopper.jpg").string()));
  w->_downloading = true;
  w->_download_done("u2net_human_seg");
  EXPECT_FALSE(w->_downloading);
  EXPECT_FALSE(ui::store::settings()->contains("default/model"));
  EXPECT_FALSE(w->worker);
}

// ----------------------------------------------------------------------- files and folder

TEST_F(Models, DeleteAsksWithTheSizeAndRemovesOnlyOnYes) {
  make();
  highlight("ben2-base");
  const fs::path file = models / "ben2-base.onnx";
  struct Case {
    std::uintmax_t bytes;
    const char* mb;
  };
  for (const Case& c : {Case{176160768, "168"}, Case{1572864, "2"}, Case{2621440, "2"}}) {
    std::ofstream(file).close();
    fs::resize_file(file, c.bytes);
    auto seen = answer_box(QMessageBox::No);
    w->_delete_model();
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->title, "Delete this model?");
    EXPECT_EQ(seen->text, QString("Delete this model (%1 MB) to free up space?\n\nIt can be "
                                  "downloaded again at any time.")
                              .arg(c.mb));
    EXPECT_TRUE(fs::exists(file));
  }
  w->_refresh_model_labels();
  w->_sync_model_ui();
  auto seen = answer_box(QMessageBox::Yes);
  QTest::mouseClick(w->del_btn, Qt::LeftButton);
  EXPECT_TRUE(seen->seen);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(w->model_box->itemText(0).endsWith("[\u2b07 download 213 MB]"));
  EXPECT_FALSE(w->del_btn->isEnabled());
  EXPECT_TRUE(w->dl_btn->isEnabled());

  // A file that went meanwhile: no question, the panel catches up.
  seen = answer_box(QMessageBox::Yes);
  w->_delete_model();
  QTest::qWait(100);
  EXPECT_FALSE(seen->seen);
  seen->stop();
}

TEST_F(Models, DeletingTheModelInUseKeepsItInUse) {
  on_disk("u2net_human_seg");
  make();
  ASSERT_EQ(w->selected_model(), "u2net_human_seg");
  auto seen = answer_box(QMessageBox::Yes);
  w->_delete_model();
  EXPECT_TRUE(seen->seen);
  EXPECT_EQ(w->current_model(), "u2net_human_seg");
  w->load(QString::fromStdString(testsupport::asset("grace_hopper.jpg").string()));
  w->strip_bg();
  EXPECT_TRUE(status().startsWith("The Lite model is not downloaded yet"));
}

TEST_F(Models, ChangeFolderUsesTheChosenFolderOrSaysWhyNot) {
  on_disk("u2net_human_seg");
  make();
  const fs::path chosen = dir.path() / "drive" / "AI models";
  fs::create_directories(chosen);
  bool occupy = false;  // put a file where the chosen folder is, once the dialog has answered
  const auto choose = [&](bool cancel) {
    testsupport::answer_modal_of<QFileDialog>([&, cancel](QFileDialog* d) {
      if (cancel) {
        d->reject();
        return;
      }
      d->setDirectory(QString::fromStdString(chosen.parent_path().string()));
      d->selectFile(QString::fromStdString(chosen.string()));
      if (occupy) {
        // Gone and replaced by a file between the dialog and the folder's use.
        fs::remove_all(chosen);
        std::ofstream(chosen) << "a file";
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
        return;
      }
      QMetaObject::invokeMethod(d, "accept");
    });
  };

  choose(true);
  w->_choose_model_dir();
  EXPECT_EQ(ui::store::settings()->value("model_dir").toString().toStdString(), models.string());

  choose(false);
  QTest::mouseClick(w->dir_btn, Qt::LeftButton);
  EXPECT_EQ(fs::path(bg::model_dir()), chosen);
  EXPECT_EQ(ui::store::settings()->value("model_dir").toString().toStdString(), chosen.string());
  EXPECT_EQ(w->dir_label->text(), "In a folder you chose, \u201cAI models\u201d.");
  EXPECT_TRUE(w->model_box->itemText(1).endsWith("[\u2b07 download 168 MB]"));
  EXPECT_TRUE(fs::exists(models / "u2net_human_seg.onnx"));  // left where it was

  occupy = true;
  auto seen = answer_box(QMessageBox::Ok);
  choose(false);
  w->_choose_model_dir();
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title, "Cannot use that folder");
  EXPECT_EQ(seen->text,
            "Models cannot be kept in that folder. Choose a folder on a drive that is plugged in "
            "and can be written to.\n\nError code 1009");
  EXPECT_EQ(ui::store::settings()->value("model_dir").toString().toStdString(), chosen.string());
}

TEST_F(Models, OpenFolderMakesTheFolderAndHandsItToTheDesktop) {
  make();
  Catcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  const fs::path later = dir.path() / "not yet" / "models";
  bg::set_model_dir(later.string());
  fs::remove_all(later);
  w->_open_model_dir();
  EXPECT_TRUE(fs::is_directory(later));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(later.string())));

  // A folder that cannot be made: the folder warning, nothing opened.
  fs::remove_all(later);
  std::ofstream(later) << "a file";
  auto seen = answer_box(QMessageBox::Ok);
  w->_open_model_dir();
  ASSERT_TRUE(seen->seen);
  EXPECT_TRUE(seen->text.endsWith("Error code 1009"));
  EXPECT_EQ(catcher.opened.size(), 1);
  QDesktopServices::unsetUrlHandler("file");
}

// ------------------------------------------------------------------------------ hair models

TEST_F(Models, HairChoosersStayInStepAndOnlyAChoiceIsStored) {
  ui::store::settings()->setValue("hair_model", "gone-model");
  make();
  EXPECT_EQ(bg::matting_model(), "modnet");
  ui::store::settings()->remove("hair_model");
  QComboBox* first = w->_hair_combo();
  QComboBox* second = w->_hair_combo();
  for (QComboBox* box : {first, second}) {
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0),
              "Lite \u00b7 fast \u00b7 ~1 sec a photo \u00b7 4 GB memory is enough");
    EXPECT_EQ(box->currentData().toString(), "modnet");
  }
  EXPECT_FALSE(ui::store::settings()->contains("hair_model"));

  // An entry the store does not know is refused: every chooser goes back to the model in use.
  first->addItem("Not a hair model", "gone-model");
  QSignalSpy second_moved(second, &QComboBox::currentIndexChanged);
  first->setCurrentIndex(1);
  EXPECT_EQ(first->currentData().toString(), "modnet");
  EXPECT_EQ(second->currentData().toString(), "modnet");
  EXPECT_EQ(second_moved.count(), 0);
  EXPECT_EQ(ui::store::settings()->value("hair_model").toString(), "modnet");
  delete first;
  delete second;
}

#include "main_models_test.moc"
