// Batch runs: several photos opened at once become tiles at once, then their backgrounds come
// off one after another on the worker thread, each cut-out landing on its own tile. Nothing
// waits on the interface thread; one photo's failure never ends the run.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <exception>
#include <system_error>
#include <filesystem>

#include "core/background.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/photo.h"
#include "core/usage.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/worker.h"

namespace ui::main_window {

namespace {

namespace bg = core::background;

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string fs_text(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

// The title of a failure's explanation with its code, as the skipped list shows it.
QString skipped_because(const core::errors::Shown& shown) {
  const auto code = core::errors::code_in(shown.message);
  return q(shown.title) + " (error code " + (code ? QString::number(*code) : QString("?")) + ")";
}


}  // namespace

void Main::batch(const QStringList& paths) {
  if (paths.isEmpty()) return;
  const QString model = current_model();
  const std::string id = model.toStdString();
  if (!bg::model_downloaded(id) && !keep_bg->isChecked()) {
    const auto shown = core::errors::coded(
        "no_model", "No model",
        "The " + bg::model_name(id) +
            " model is not downloaded yet \u2014 fetch it in Settings \u2192 Models (" +
            bg::download_size(id) + ") first.");
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return;
  }
  // A new run: whatever an earlier run still has in flight reports to that run, not this one.
  ++_batch_generation;
  _batch_note = keep_bg->isChecked() ? QString() : _ram_note(model);
  _remember_dir("open", paths.front());
  filmstrip->clear_all();
  _restore_size_after_crop();
  reset_look();
  _batch_failed.clear();
  QStringList opened;
  for (const QString& path : paths) {
    cv::Mat photo;
    try {
      photo = core::photo::open_photo(std::filesystem::path(fs_text(path)));
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      logger().exception(core::log::stage("batch", fs_text(path)), "a batch photo failed");
      _batch_failed.emplace_back(file_name(path),
                                 skipped_because(core::errors::explain(failure)));
      continue;
    }
    filmstrip->add(path, nullptr, core::pipeline::Image::make(std::move(photo)));
    opened << path;
  }
  filmstrip->refresh();
  _batch_queue = opened;
  _batch_total = static_cast<int>(opened.size());
  if (!filmstrip->items.empty()) {
    _loaded_path.reset();
    filmstrip->setCurrentRow(0);
  }
  if (opened.isEmpty() || keep_bg->isChecked()) {
    _batch_done(false);
    return;
  }
  batch_running(true);
  _batch_next();
}

void Main::_batch_next() {
  if (_batch_stop) {
    _batch_done(true);
    return;
  }
  if (!_batch_queue || _batch_queue->isEmpty()) {
    _batch_done(false);
    return;
  }
  // The pass of an ended run still running: this run's first pass starts once it has let go,
  // so that two passes never run side by side.
  if (_batch_thread && _batch_thread->isRunning() && _batch_thread != _batch_worker) {
    const int run = _batch_generation;
    connect(_batch_thread.data(), &QThread::finished, this,
            [this, run] {
              if (run == _batch_generation && _batch_queue && !_batch_worker) _batch_next();
            },
            Qt::SingleShotConnection);
    return;
  }
  const QString path = _batch_queue->takeFirst();
  const int done = _batch_total - static_cast<int>(_batch_queue->size());
  const QString name = file_name(path);
  const int run = _batch_generation;
  try {
    const cv::Mat photo = core::photo::open_photo(std::filesystem::path(fs_text(path)));
    const QString model = current_model();
    _start_progress(model);
    _stage = QString("%1  (%2 of %3) \u2014 removing the background, then cropping to size and "
                     "placing it on the sheet")
                 .arg(name)
                 .arg(done)
                 .arg(_batch_total);
    auto* thread =
        new ui::worker::BgWorker(_for_ai(photo), matting && matting->isChecked(), model.toStdString());
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &ui::worker::BgWorker::done, this, [this, path, run](const cv::Mat& cut) {
      if (run != _batch_generation) {
        // An ended run's pass: its cut-out still belongs on its photo's tile, if that is there.
        auto& rows = filmstrip->items;
        for (std::size_t r = 0; r < rows.size(); ++r)
          if (rows[r].path == path && !rows[r].cutout) {
            rows[r].cutout = core::pipeline::Image::make(cut);
            filmstrip->retile(static_cast<int>(r));
            _mixed_key.reset();
            break;
          }
        return;
      }
      _batch_worker = nullptr;
      _batch_cut(path, cut);
    });
    connect(thread, &ui::worker::BgWorker::failed, this, [this, path, run](const QString& why) {
      if (run != _batch_generation) return;
      _batch_worker = nullptr;
      _batch_failed_one(path, why);
    });
    _batch_worker = thread;
    _batch_thread = thread;
    thread->start();
  } catch (...) {
    // A photo that will not open again, or a pass that cannot be prepared: that photo is
    // skipped and the run goes on.
    const std::exception_ptr failure = std::current_exception();
    logger().exception(core::log::stage("batch", fs_text(path)), "a batch photo failed");
    _stop_progress();
    _batch_failed.emplace_back(name, skipped_because(core::errors::explain(failure)));
    _batch_next();
  }
}

void Main::_batch_cut(const QString& path, const cv::Mat& cut) {
  _stop_progress();
  auto& rows = filmstrip->items;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].path != path) continue;
    rows[r].cutout = core::pipeline::Image::make(cut);
    filmstrip->retile(static_cast<int>(r));
    if (static_cast<int>(r) == filmstrip->currentRow()) {
      try {
        filmstrip->load_photo(static_cast<int>(r));
        rebuild();
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (ui::batch::is_file_failure(failure)) {
          logger().exception(core::log::stage("batch", fs_text(path)),
                             "could not reopen %s to show its cut-out", fs_text(file_name(path)));
        } else {
          // Counted as this photo's failure; the run goes on.
          logger().exception(core::log::stage("batch", fs_text(path)), "a batch photo failed");
          _batch_failed.emplace_back(file_name(path),
                                     skipped_because(core::errors::explain(failure)));
        }
      }
    }
    break;
  }
  _mixed_key.reset();
  _batch_next();
}

void Main::_batch_failed_one(const QString& path, const QString& why) {
  _stop_progress();
  logger().error(core::log::stage("batch", fs_text(path)), "a batch photo failed: %s",
                 why.toStdString());
  _batch_failed.emplace_back(file_name(path),
                             skipped_because(core::errors::explain(why.toStdString())));
  _batch_next();
}

void Main::_batch_done(bool stopped) {
  // Whatever the ended run still has in flight reports to no run from here on.
  ++_batch_generation;
  if (_batch_queue) _batch_queue->clear();
  _batch_worker = nullptr;
  _stop_progress();
  batch_running(false);
  const int rows = static_cast<int>(filmstrip->items.size());
  if (rows > 0) core::usage::add("batch_photos", rows);
  filmstrip->refresh();
  QString said = stopped ? QString("Stopped. ") : QString();
  said += QString("Batch: %1 ready").arg(rows);
  if (!_batch_failed.empty()) said += QString(", %1 skipped").arg(_batch_failed.size());
  said += _batch_note;
  set_status(said);
  if (!_batch_failed.empty()) {
    QStringList lines;
    for (const auto& [name, why] : _batch_failed)
      lines << QString::fromUtf8("\u2022 %1 \u2014 %2").arg(name, why);
    _batch_failed.clear();
    QMessageBox::warning(this, "Some photos were skipped", lines.join("\n"));
  }
  _batch_failed.clear();
  Q_EMIT batchFinished();
}

void Main::stop_batch() { _batch_stop = true; }

void Main::batch_running(bool on) {
  if (on) _batch_stop = false;
  cancel_btn->setVisible(on);
}

}  // namespace ui::main_window
