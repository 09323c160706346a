// The worker threads' bodies: each turns the outcome of one blocking core call into signals.

#include "ui/worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <new>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/errors.h"
#include "core/log.h"

namespace ui::worker {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.worker");
  return logger;
}

// The text the window hands on to the failure explanation, spelled as it spells a failure.
QString failure_text(std::exception_ptr failure) {
  return QString::fromStdString(core::errors::text(failure));
}

}  // namespace

DownloadWorker::DownloadWorker(std::string model_id) : model(std::move(model_id)) {}

void DownloadWorker::run() {
  try {
    core::background::ensure_model(model, [this](std::uint64_t held, std::uint64_t total) {
      Q_EMIT progress(static_cast<qint64>(held), static_cast<qint64>(total));
    });
  } catch (...) {
    log().exception("downloading %s failed", model);
    Q_EMIT failed(failure_text(std::current_exception()));
    return;
  }
  Q_EMIT done(QString::fromStdString(model));
}

BgWorker::BgWorker(cv::Mat photo, bool matting_on, std::string model_id)
    : img(std::move(photo)), matting(matting_on), model(std::move(model_id)) {
  qRegisterMetaType<cv::Mat>("cv::Mat");
}

void BgWorker::run() {
  cv::Mat cut;
  try {
    cut = core::background::remove_bg(img, matting, model, [this](const std::string& text) {
      Q_EMIT note(QString::fromStdString(text));
    });
  } catch (const std::bad_alloc&) {
    Q_EMIT failed(QString::fromUtf8(CUT_OUT_OF_MEMORY));
    return;
  } catch (const core::errors::MemoryError&) {
    Q_EMIT failed(QString::fromUtf8(CUT_OUT_OF_MEMORY));
    return;
  } catch (...) {
    log().exception("removing the background failed");
    Q_EMIT failed(failure_text(std::current_exception()));
    return;
  }
  Q_EMIT done(cut);
}

namespace detail {

Relay::Relay(QObject* parent) : QObject(parent) {}

std::function<void(const QString&)> Relay::sender() {
  // Made on the interface thread; the weak pointer is only looked at there.
  QPointer<Relay> self(this);
  return [self](const QString& text) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, text] {
          if (self) Q_EMIT self->result(text);
        },
        Qt::QueuedConnection);
  };
}

}  // namespace detail

}  // namespace ui::worker
