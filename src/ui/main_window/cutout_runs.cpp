// Cut-out runs: starting, refusing or putting off a run on the cut-out thread, its clock-driven
// progress, where a finished cut-out lands, Cancel, Esc and Ctrl+R, and the keep-background switch.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cmath>

#include "core/background.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/usage.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/preview.h"

namespace ui::main_window {

namespace bg = core::background;

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.main_window"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a slot's body so that no failure leaves it into Qt's event loop: the failure is logged
// with its stage and its plain title goes to the status line.
template <class F>
void guarded(Main* w, const char* stage, F&& body) {
  try {
    body();
  } catch (...) {
    log().exception(core::log::stage(stage), "%s failed", std::string(stage));
    w->set_status(q(core::errors::explain(std::current_exception()).title));
  }
}

// The stored time of a run, or none when nothing usable is stored (a hand-edited "nan", "inf"
// or text would break every tick of the bar).
std::optional<double> stored_seconds(QSettings& settings, const QString& key) {
  const QVariant v = settings.value(key);
  if (!v.isValid() || v.isNull()) return std::nullopt;
  bool ok = false;
  const double s = v.toString().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(s)) return std::nullopt;
  return s;
}

}  // namespace

void JoinThread::operator()(QThread* thread) const {
  if (!thread) return;
  thread->wait();
  delete thread;
}

// ---- Starting a run --------------------------------------------------------------------------

void Main::strip_bg() {
  // A thread that has ended may still have its answer on the way: until that is handled, the
  // answer would land on the run started next, so the request waits like one behind a running
  // thread.
  if (worker && (worker->isRunning() || !_bg_answered)) {
    if (original && !keep_bg->isChecked()) {
      _wanted_run = _run_for();
      if (_cancelled) set_status("Starting as soon as the cancelled run lets go\u2026");
    }
    return;
  }
  if (!original || keep_bg->isChecked()) return;
  const QString model = current_model();
  const std::string id = model.toStdString();
  const QString name = q(bg::model_name(id));
  if (!bg::model_downloaded(id)) {
    set_status("The " + name +
               " model is not downloaded yet \u2014 use Settings \u2192 Models to fetch it (" +
               q(bg::download_size(id)) + ").");
    return;
  }
  const bool hair_on = matting && matting->isChecked();
  if (hair_on && !bg::model_downloaded(bg::matting_model())) {
    // The run goes on without hair edges; its own status line follows at once.
    matting->setChecked(false);
    set_status(
        "The hair matting model is not downloaded \u2014 use Settings \u2192 Models to "
        "fetch it (" +
        q(bg::download_size(bg::matting_model())) + "). Carrying on without it.");
  }
  set_status("Removing background with " + name + "\u2026" + _ram_note(model));
  _bg_job = _run_for();
  _bg_started = monotonic_seconds();
  _start_progress(model);
  _cancelled = false;
  _wanted_run.reset();
  bg_btn->setEnabled(false);
  cancel_btn->show();
  // The previous thread has finished (checked above); its object goes once its last queued
  // signals have been delivered.
  if (auto* old = worker.release()) old->deleteLater();
  worker.reset(new ui::worker::BgWorker(_for_ai(), matting && matting->isChecked(), id));
  ui::worker::BgWorker* thread = worker.get();
  _bg_answered = false;
  connect(thread, &ui::worker::BgWorker::done, this, [this, thread](const cv::Mat& cut) {
    if (thread != worker.get()) return;
    _bg_answered = true;
    guarded(this, "cut-out landing", [&] { _bg_done(cut); });
  });
  connect(thread, &ui::worker::BgWorker::failed, this, [this, thread](const QString& text) {
    if (thread != worker.get()) return;
    _bg_answered = true;
    guarded(this, "cut-out failure", [&] { _bg_failed(text); });
  });
  connect(thread, &ui::worker::BgWorker::note, this, [this](const QString& text) {
    // An abandoned run's notes are thrown away with the rest of what it sends.
    if (!_cancelled) _stage_changed(text);
  });
  thread->start();
}

RunFor Main::_run_for() const {
  const int row = filmstrip->currentRow();
  const auto& rows = filmstrip->items;
  if (row >= 0 && row < static_cast<int>(rows.size()))
    return {row, rows[static_cast<std::size_t>(row)].path, _loaded_path};
  return {-1, std::nullopt, _loaded_path};
}

cv::Mat Main::_for_ai(std::optional<cv::Mat> src) const {
  cv::Mat img = src ? *src : (original ? original->mat() : cv::Mat());
  if (img.empty() || img.cols <= REMOVE_WIDTH) return img;
  const auto height = static_cast<int>(
      core::numeric::round_int(static_cast<double>(img.rows) * REMOVE_WIDTH / img.cols));
  return core::image::resize(img, cv::Size(REMOVE_WIDTH, std::max(1, height)),
                             core::image::Filter::lanczos);
}

QString Main::_ram_note(const QString& model) const {
  const std::string id = model.toStdString();
  const bg::RamCheck check = bg::enough_ram(id, matting && matting->isChecked());
  if (check.ok) return QString();
  QString note = " \u00b7 low memory: " + QString::number(check.free_mb / 1024.0, 'f', 1) +
                 " GB free, this model wants about " +
                 QString::number(check.needed_mb / 1024.0, 'f', 1) +
                 " GB \u2014 close other programs";
  if (id != bg::LITE_MODEL)
    note += ", or switch to " + q(bg::model_name(bg::LITE_MODEL)) + " in Settings \u2192 Models";
  return note;
}

// ---- A run ends ------------------------------------------------------------------------------

void Main::_bg_done(const cv::Mat& img) {
  if (_cancelled) {
    _end_run();
    _run_if_wanted();
    return;
  }
  _end_run();
  const RunFor owner = _bg_job.value_or(RunFor{});
  _bg_job.reset();
  // Rows may have moved or gone while the run lasted: find the owner's row again by its path.
  const auto& rows = filmstrip->items;
  int row = owner.row;
  const bool stands = row >= 0 && row < static_cast<int>(rows.size()) && owner.row_path &&
                      rows[static_cast<std::size_t>(row)].path == *owner.row_path;
  if (!stands) {
    row = -1;
    if (owner.row_path) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].path == *owner.row_path) {
          row = static_cast<int>(i);
          break;
        }
      }
    }
  }
  if (owner.photo_path != _loaded_path || keep_bg->isChecked()) {
    _landed_elsewhere(img, row);
    return;
  }
  if (owner.photo_path) {
    const auto it = _hand_levelled.find(*owner.photo_path);
    if (it != _hand_levelled.end() && !it->second) _hand_levelled.erase(it);
  }
  _store_cutout(img, row);
  const std::string model = current_model().toStdString();
  if (model == bg::LITE_MODEL) {
    core::usage::add("bg_lite");
  } else if (model == bg::DEFAULT_MODEL) {
    core::usage::add("bg_max");
  } else {
    core::usage::add("bg_other");
  }
  core::usage::add("bg_seconds", static_cast<double>(
                                     core::numeric::round_int(monotonic_seconds() - _bg_started)));
  _auto_beauty(cutout);
  adv_btn->show();
  edit_btn->show();
  crop_btn->show();
  _refresh_model_labels();
  rebuild();
  _run_if_wanted();
}

void Main::_bg_failed(const QString& msg) {
  _end_run();
  if (_cancelled) {
    _run_if_wanted();
    return;
  }
  _run_if_wanted();
  const std::string text = msg.toStdString();
  core::usage::add("bg_failed");
  core::usage::add("err_" + core::errors::kind(text));
  const core::errors::Shown shown = core::errors::explain(text);
  set_status(q(shown.title));
  QMessageBox::warning(this, q(shown.title), q(shown.message));
}

void Main::_cancel_bg() {
  _cancelled = true;
  _batch_stop = true;
  _run_key.reset();
  _end_run();
  set_status("Cancelled \u2014 the photo is unchanged");
}

void Main::_end_run() {
  _stop_progress();
  _sync_photo_buttons();
  cancel_btn->hide();
}

void Main::_run_if_wanted() {
  if (!_wanted_run) return;
  const RunFor wanted = *_wanted_run;
  _wanted_run.reset();
  if (cutout && wanted.photo_path == _loaded_path) return;
  if (worker) worker->wait(1000);
  strip_bg();
}

void Main::_escape() {
  if (!cancel_btn->isHidden()) {
    _cancel_bg();
  } else if (preview->max_btn && preview->max_btn->isChecked()) {
    preview->max_btn->setChecked(false);
  } else if (isFullScreen()) {
    showNormal();
  }
}

void Main::_start_again() {
  if (cutout) {
    const auto answer = QMessageBox::question(
        this, "Start again",
        "Remove the background again from the start?\n\nAnything changed in Edit on this photo "
        "will be lost.",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  strip_bg();
}

// ---- Where a cut-out lands -------------------------------------------------------------------

void Main::_store_cutout(const cv::Mat& img, std::optional<int> row) {
  cutout = core::pipeline::Image::make(img);
  _mixed_key.reset();
  const int r = row.value_or(filmstrip->currentRow());
  auto& rows = filmstrip->items;
  if (r >= 0 && r < static_cast<int>(rows.size())) {
    rows[static_cast<std::size_t>(r)].cutout = cutout;
    filmstrip->retile(r);
  }
}

void Main::_landed_elsewhere(const cv::Mat& img, int row) {
  auto& rows = filmstrip->items;
  if (row >= 0 && row < static_cast<int>(rows.size()) && !keep_bg->isChecked()) {
    rows[static_cast<std::size_t>(row)].cutout = core::pipeline::Image::make(img);
    filmstrip->retile(row);
    _mixed_key.reset();
  }
  if (!original || cutout || keep_bg->isChecked()) return;
  const int current = filmstrip->currentRow();
  const bool has_row = current >= 0 && current < static_cast<int>(rows.size());
  if (!has_row && !auto_remove) return;
  if (worker) worker->wait(1000);
  strip_bg();
}

void Main::_keep_bg_changed(bool on) {
  if (on) core::usage::add("keep_bg");
  _sync_photo_buttons();
  bg_box->setEnabled(!on);
  if (on && cutout) {
    _set_aside = std::make_pair(_loaded_path.value_or(QString()), cutout);
    cutout.reset();
    _beauty.clear();
    _invalidate();
    adv_btn->hide();
  }
  if (!on && !cutout) {
    const int row = filmstrip->currentRow();
    if (row >= 0 && row < static_cast<int>(filmstrip->items.size()))
      cutout = filmstrip->items[static_cast<std::size_t>(row)].cutout;
  }
  if (!on && !cutout && _set_aside && _loaded_path && _set_aside->first == *_loaded_path)
    cutout = _set_aside->second;
  if (!on && cutout) {
    _invalidate();
    adv_btn->show();
  }
  _mixed_key.reset();
  if (original) rebuild();
}

// ---- Progress --------------------------------------------------------------------------------

void Main::_start_progress(const QString& model) {
  const bool hair = matting && matting->isChecked();
  const QString key = "time/" + model + "/" + (hair ? "1" : "0");
  _estimate =
      stored_seconds(*settings, key).value_or(bg::expected_seconds(model.toStdString(), hair));
  _run_key = key;
  _elapsed.emplace();
  _elapsed->start();
  _stage = "Starting " + q(bg::model_name(model.toStdString())) + "\u2026";
  busy->setRange(0, 100);
  busy->setValue(0);
  busy->show();
  _tick = new QTimer(this);
  connect(_tick, &QTimer::timeout, this, [this] { _progress_tick(); });
  _tick->start(100);
}

std::pair<int, QString> progress_reading(double seconds, double estimate) {
  // Quick at first, ever slower, and never 100 while the run lasts.
  const double fraction = 1.0 - std::pow(0.37, seconds / std::max(estimate, 0.1));
  const int value = static_cast<int>(std::min(fraction, 0.99) * 100);
  const double left = estimate - seconds;
  const QString words =
      left >= 1 ? QString("about %1 sec left").arg(core::numeric::round_int(left))
                : QString("%1 sec so far, nearly there").arg(core::numeric::round_int(seconds));
  return {value, words};
}

void Main::_progress_tick() {
  if (!_elapsed) return;
  const auto [value, words] =
      progress_reading(static_cast<double>(_elapsed->elapsed()) / 1000.0, _estimate);
  busy->setValue(value);
  set_status(_stage + "  (" + words + ")");
}

void Main::_stop_progress() {
  if (_tick) {
    _tick->stop();
    _tick->deleteLater();
    _tick = nullptr;
  }
  if (_run_key && _elapsed) {
    settings->setValue(*_run_key, static_cast<double>(_elapsed->elapsed()) / 1000.0);
    _run_key.reset();
  }
  busy->setRange(0, 0);
  // A model download that is still coming down keeps the bar.
  if (!_downloading) busy->hide();
}

void Main::_stage_changed(const QString& text) {
  _stage = text;
  _progress_tick();
}

}  // namespace ui::main_window
