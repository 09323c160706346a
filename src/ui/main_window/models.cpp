// The models panel: the model in use and the highlighted one, the one-time advice, a fresh
// install's first download, downloads with their bar and tips, model files and their folder, and
// the hair-edges model choosers.
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <climits>
#include <filesystem>
#include <system_error>

#include "core/background.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/numeric.h"
#include "ui/jobs.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace ui::main_window {

namespace bg = core::background;
namespace fs = std::filesystem;

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.main_window"); }

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

template <class F>
void guarded(Main* w, const char* stage, F&& body) {
  try {
    body();
  } catch (...) {
    log().exception(core::log::stage(stage), "%s failed", std::string(stage));
    w->set_status(q(core::errors::explain(std::current_exception()).title));
  }
}

// A folder as compared: absolute, normal, without a trailing separator.
fs::path folder_key(const std::string& path) {
  fs::path p = fs::absolute(fs::path(path)).lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

const char* const FOLDER_TITLE = "Cannot use that folder";
const char* const FOLDER_SENTENCE =
    "Models cannot be kept in that folder. Choose a folder on a drive that is plugged in and can "
    "be written to.";

}  // namespace

// ---- The panel -------------------------------------------------------------------------------

QWidget* Main::_models_panel() {
  model_box = new QComboBox();
  model_box->setMinimumWidth(380);
  for (const std::string& id : bg::shown_models())
    model_box->addItem(q(bg::model_label(id)), q(id));
  connect(model_box, &QComboBox::currentIndexChanged, this,
          [this](int index) { guarded(this, "model highlight", [&] { _model_changed(index); }); });

  use_btn = new QPushButton("Use this model");
  use_btn->setProperty("primary", true);
  connect(use_btn, &QPushButton::clicked, this,
          [this] { guarded(this, "use model", [&] { _use_model(); }); });
  dl_btn = new QPushButton("Download selected model");
  connect(dl_btn, &QPushButton::clicked, this,
          [this] { guarded(this, "download model", [&] { _download_model(); }); });
  dl_note = new QLabel();
  dl_note->setObjectName("modelStatus");
  dl_note->setWordWrap(true);
  dl_tip = new QLabel();
  dl_tip->setObjectName("modelTip");
  dl_tip->setWordWrap(true);
  dl_tip->setTextFormat(Qt::RichText);
  dl_tip->hide();
  hw_note = new QLabel();
  hw_note->setWordWrap(true);
  ui::theme::secondary(hw_note);
  dl_bar = new QProgressBar();
  dl_bar->setTextVisible(false);  // the note above says the percentage
  dl_bar->hide();
  del_btn = new QPushButton("Delete");
  connect(del_btn, &QPushButton::clicked, this,
          [this] { guarded(this, "delete model", [&] { _delete_model(); }); });
  auto* open_btn = new QPushButton("Open folder");
  connect(open_btn, &QPushButton::clicked, this,
          [this] { guarded(this, "open models folder", [&] { _open_model_dir(); }); });
  dir_label = new QLabel(_model_dir_text());
  dir_label->setWordWrap(true);
  dir_btn = new QPushButton("Change folder\u2026");
  connect(dir_btn, &QPushButton::clicked, this,
          [this] { guarded(this, "choose models folder", [&] { _choose_model_dir(); }); });
  rec_note = new QLabel("\u2605 Recommended for this PC (" + QString::number(bg::ram_gb()) +
                        " GB memory): " + q(bg::model_name(bg::default_model())));
  rec_note->setWordWrap(true);
  ui::theme::secondary(rec_note);

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(use_btn);
  buttons->addWidget(dl_btn);
  buttons->addStretch(1);
  buttons->addWidget(del_btn);
  auto* folder_row = new QHBoxLayout();
  folder_row->addWidget(dir_btn);
  folder_row->addWidget(open_btn);
  folder_row->addStretch(1);

  auto* panel = new QWidget();
  auto* lay = new QVBoxLayout(panel);
  lay->setContentsMargins(4, 0, 4, 4);
  lay->setSpacing(6);
  const auto heading = [lay](const char* text) {
    if (lay->count() > 0) lay->addSpacing(10);
    auto* label = new QLabel(text);
    label->setObjectName("settingsSection");
    lay->addWidget(label);
  };
  heading("CUT-OUT MODEL");
  lay->addWidget(model_box);
  lay->addWidget(dl_note);
  lay->addWidget(dl_tip);
  lay->addLayout(buttons);
  lay->addWidget(dl_bar);
  lay->addWidget(rec_note);
  heading("WHERE MODELS ARE KEPT");
  lay->addWidget(dir_label);
  lay->addLayout(folder_row);
  heading("THIS COMPUTER");
  lay->addWidget(hw_note);
  return panel;
}

void Main::_sync_model_ui(std::optional<QString> model) {
  const QString id = model && !model->isEmpty() ? *model : selected_model();
  const std::string sid = id.toStdString();
  const bool have = bg::model_downloaded(sid);
  use_btn->setEnabled(have && id != _active_model && !_downloading);
  dl_btn->setText("Download");
  dl_btn->setEnabled(!have && !_downloading);
  del_btn->setText("Delete");
  del_btn->setEnabled(have && !_downloading);
  dir_btn->setEnabled(!_downloading);
  if (have && id == _active_model) {
    dl_note->setText("\u2713 In use now.");
  } else if (have) {
    dl_note->setText("Downloaded. Press \u201cUse this model\u201d to switch to it.");
  } else {
    dl_note->setText("Not downloaded yet \u2014 " + q(bg::download_size(sid)) +
                     ". It will be fetched once and cached; the app stays usable meanwhile.");
  }
  QPointer<QLabel> label = hw_note;
  ui::jobs::run(this, "hardware note", [] { return bg::hardware_note(); },
                {.on_done = [label](std::string text) {
                  if (label) label->setText(q(text));
                }});
}

void Main::_model_changed(int index) {
  if (index >= 0) {
    _sync_model_ui(model_box->itemData(index).toString());
  } else {
    _sync_model_ui();
  }
}

void Main::_refresh_model_labels() {
  for (int i = 0; i < model_box->count(); ++i)
    model_box->setItemText(i, q(bg::model_label(model_box->itemData(i).toString().toStdString())));
}

QString Main::_model_dir_text() {
  const fs::path dir = folder_key(bg::model_dir());
  if (dir == folder_key(bg::default_model_dir())) return "In the app's own folder on this PC.";
  return "In a folder you chose, \u201c" + QString::fromStdString(dir.filename().string()) +
         "\u201d.";
}

// ---- The model in use ------------------------------------------------------------------------

QString Main::current_model() const { return _active_model; }

QString Main::selected_model() const {
  if (model_box && model_box->currentIndex() >= 0) return model_box->currentData().toString();
  return q(bg::default_model());
}

void Main::_use_model() {
  const QString id = selected_model();
  if (!bg::model_downloaded(id.toStdString())) return;
  _active_model = id;
  settings->setValue("default/model", id);
  _sync_model_ui();
  strip_bg();
}

void Main::switch_model(const QString& model) {
  bool offered = false;
  for (const std::string& id : bg::shown_models())
    if (model.toStdString() == id) offered = true;
  if (!offered) return;
  _active_model = model;
  settings->setValue("default/model", model);
  model_box->setCurrentIndex(model_box->findData(model));
  _sync_model_ui();
  if (bg::model_downloaded(model.toStdString())) {
    strip_bg();
  } else if (!_downloading) {
    _start_download(model);
  }
}

bool Main::suggest_model() {
  const auto advice = bg::suggestion(current_model().toStdString());
  if (!advice) return false;
  const QString id = q(advice->model);
  if (settings->value("model_suggested", QString()).toString() == id) return false;
  settings->setValue("model_suggested", id);
  auto* box = new QMessageBox(
      QMessageBox::Information, "A better background removal",
      q(advice->sentence) + "\n\nYou can switch back any time in Settings \u2192 Models.",
      QMessageBox::NoButton, this);
  QPushButton* take =
      box->addButton("Use " + q(bg::model_name(advice->model)), QMessageBox::AcceptRole);
  box->addButton("Keep this one", QMessageBox::RejectRole);
  // Finished covers every way out: either button, Escape and the close button alike.
  connect(box, &QDialog::finished, this, [this, box, take, id] {
    guarded(this, "model advice", [&] {
      if (box->clickedButton() == take) {
        log().info("offered %s; the shop took it", id.toStdString());
        switch_model(id);
      } else {
        log().info("offered %s; the shop kept %s", id.toStdString(), current_model().toStdString());
      }
    });
  });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return true;
}

// ---- Downloads -------------------------------------------------------------------------------

bool Main::first_download() {
  if (_downloading) return false;
  for (const std::string& id : bg::shown_models())
    if (bg::model_downloaded(id)) return false;
  const std::string best = bg::default_model();
  model_box->setCurrentIndex(model_box->findData(q(best)));
  _active_model = q(best);
  settings->setValue("default/model", q(best));
  _start_download(q(best));
  set_status("Getting the " + q(bg::model_name(best)) + " model for this PC (" +
             QString::number(bg::ram_gb()) + " GB memory, " + q(bg::download_size(best)) +
             ") \u2014 once it is here, photos are cut by themselves.");
  return true;
}

void Main::_download_model() { _start_download(selected_model()); }

void Main::_start_download(const QString& model) {
  _downloading = true;
  dl_btn->setEnabled(false);
  dir_btn->setEnabled(false);
  dl_note->setText("Setting up background removal\u2026");
  dl_bar->setRange(0, 0);
  _tip_at = 0;
  if (!_tip_timer) {
    _tip_timer = new QTimer(this);
    _tip_timer->setInterval(4000);
    connect(_tip_timer, &QTimer::timeout, this, [this] { _next_tip(); });
  }
  _tip_timer->start();
  _next_tip();
  dl_bar->show();
  busy->show();
  // Only one download runs at a time, so the previous worker has finished.
  if (auto* old = dl_worker.release()) old->deleteLater();
  dl_worker.reset(new ui::worker::DownloadWorker(model.toStdString()));
  ui::worker::DownloadWorker* thread = dl_worker.get();
  connect(thread, &ui::worker::DownloadWorker::done, this, [this](const QString& id) {
    guarded(this, "download landing", [&] { _download_done(id); });
  });
  connect(thread, &ui::worker::DownloadWorker::failed, this, [this](const QString& text) {
    guarded(this, "download failure", [&] { _download_failed(text); });
  });
  connect(thread, &ui::worker::DownloadWorker::progress, this,
          [this](qint64 done, qint64 total) { _download_progress(done, total); });
  thread->start();
}

void Main::_download_progress(qint64 done, qint64 total) {
  if (total <= 0) {
    dl_note->setText("Setting up background removal\u2026");
    return;
  }
  // The bars count in int: files past 2 GiB are shown in coarser steps.
  int shift = 0;
  while ((total >> shift) > INT_MAX) ++shift;
  const int range = static_cast<int>(total >> shift);
  const int value = static_cast<int>(std::clamp<qint64>(done, 0, total) >> shift);
  // A cut-out run that is ticking keeps the window's bar to itself.
  if (!_tick) {
    busy->setRange(0, range);
    busy->setValue(value);
  }
  dl_bar->setRange(0, range);
  dl_bar->setValue(value);
  const qint64 percent = done * 100 / total;
  dl_note->setText("Setting up background removal\u2026 " + QString::number(percent) + "%");
}

QString Main::_downloading_name() const {
  if (!_downloading || !dl_worker) return QString();
  return QString::fromStdString(fs::path(bg::model_file(dl_worker->model)).filename().string());
}

void Main::_next_tip() {
  const auto& [english, bangla] = SETUP_TIPS[static_cast<std::size_t>(_tip_at) % SETUP_TIPS.size()];
  _tip_at += 1;
  dl_tip->setText(q(english) + "<br>" + ui::theme::indic(q(bangla)));
  dl_tip->show();
}

void Main::_download_done(const QString& model) {
  _downloading = false;
  if (_tip_timer) _tip_timer->stop();
  dl_tip->hide();
  if (!_tick) {
    busy->setRange(0, 0);
    busy->hide();
  }
  dl_bar->hide();
  _refresh_model_labels();
  _sync_model_ui();
  if (current_model() == model) {
    settings->setValue("default/model", model);
    strip_bg();
  }
}

void Main::_download_failed(const QString& msg) {
  _downloading = false;
  if (_tip_timer) _tip_timer->stop();
  dl_tip->hide();
  if (!_tick) {
    busy->setRange(0, 0);
    busy->hide();
  }
  dl_bar->hide();
  _sync_model_ui();
  const core::errors::Shown shown = core::errors::explain(msg.toStdString());
  dl_note->setText(q(shown.title));
  QMessageBox::warning(this, q(shown.title), q(shown.message));
}

// ---- Model files and their folder ------------------------------------------------------------

void Main::_delete_model() {
  const QString id = selected_model();
  const fs::path path = bg::model_file(id.toStdString());
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (ec) {
    // Gone since the panel was drawn: the panel only catches up.
    _refresh_model_labels();
    _sync_model_ui();
    return;
  }
  const long long mb = core::numeric::round_int(static_cast<double>(bytes) / 1048576.0);
  const auto answer =
      QMessageBox::question(this, "Delete this model?",
                            "Delete this model (" + QString::number(mb) +
                                " MB) to free up space?\n\nIt can be downloaded again at any time.",
                            QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  if (!fs::remove(path, ec) && ec) {
    const core::errors::OSError failure(ec.value(), ec.message(), path.string());
    const core::errors::Shown shown = core::errors::explain(failure);
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return;
  }
  bg::drop_session(id.toStdString());
  _refresh_model_labels();
  _sync_model_ui();
}

void Main::_choose_model_dir() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, "Folder for AI models", q(bg::model_dir()));
  if (chosen.isEmpty()) return;
  std::string folder;
  try {
    folder = bg::set_model_dir(chosen.toStdString());
  } catch (const std::exception&) {
    log().exception("the models folder could not be used");
    const auto shown = core::errors::coded("models_folder", FOLDER_TITLE, FOLDER_SENTENCE);
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return;
  }
  settings->setValue("model_dir", q(folder));
  dir_label->setText(_model_dir_text());
  _refresh_model_labels();
  _sync_model_ui();
}

void Main::_open_model_dir() {
  const fs::path dir = bg::model_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    log().warning("the models folder could not be made: %s", ec.message());
    const auto shown = core::errors::coded("models_folder", FOLDER_TITLE, FOLDER_SENTENCE);
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string())));
}

// ---- The hair-edges model --------------------------------------------------------------------

QComboBox* Main::_hair_combo() {
  auto* box = new QComboBox();
  for (const bg::ModelText& hair : bg::hair_models()) box->addItem(q(hair.label), q(hair.id));
  box->setCurrentIndex(box->findData(q(bg::matting_model())));
  connect(box, &QComboBox::currentIndexChanged, this,
          [this, box] { guarded(this, "hair model", [&] { _hair_model_chosen(box); }); });
  _hair_combos.emplace_back(box);
  return box;
}

void Main::_hair_model_chosen(QComboBox* box) {
  const QString model = q(bg::set_matting_model(box->currentData().toString().toStdString()));
  settings->setValue("hair_model", model);
  for (const QPointer<QComboBox>& each : _hair_combos) {
    if (!each) continue;
    const QSignalBlocker quiet(each);
    each->setCurrentIndex(each->findData(model));
  }
}

// The hair model ships with the program: there is nothing to fetch, delete or show about it
// here, and the shop's own model file is set in the settings.
void Main::_refresh_matting_row() {}
void Main::_matting_model_clicked() {}
void Main::_choose_custom_model() {}

}  // namespace ui::main_window
