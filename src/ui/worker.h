// The two single-use worker threads of the slow AI steps (a model download, one cut-out) and the
// relay that brings a text answer from a thread Qt did not start back to the interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

namespace ui::worker {

// The sentence a cut-out that ran out of memory fails with.
inline constexpr const char* CUT_OUT_OF_MEMORY =
    "Ran out of memory. Close other applications, or turn off 'Better hair edges' in Settings "
    "\u2192 Advanced.";

// The model a BgWorker cuts with when none is given.
inline constexpr const char* DEFAULT_CUT_MODEL = "u2net_human_seg";

// Fetches one model if its file is missing and loads it, on its own thread. Made on the
// interface thread without a parent; started once. Sends any number of `progress`, then exactly
// one `done` or one `failed`, and its thread ends right after.
class DownloadWorker : public QThread {
  Q_OBJECT
 public:
  explicit DownloadWorker(std::string model);

  // The model id to fetch and load, as given.
  const std::string model;

 Q_SIGNALS:
  // The model id given to the constructor, once the model is on disk and loaded.
  void done(const QString& model);
  // The failure's text: its type name, ": " and its message.
  void failed(const QString& text);
  // Bytes held so far and the expected total in bytes (0: not announced), as the store reports.
  void progress(qint64 done, qint64 total);

 protected:
  void run() override;
};

// Cuts one photo out on its own thread. Made on the interface thread without a parent; started
// once. Sends any number of `note`, then exactly one `done` or one `failed`, and its thread ends
// right after. The photo is read on the worker thread while the run lasts: nothing may change it.
class BgWorker : public QThread {
  Q_OBJECT
 public:
  explicit BgWorker(cv::Mat img, bool matting = false, std::string model = DEFAULT_CUT_MODEL);

  const cv::Mat img;
  // Run the hair-edge matting model ("Better hair edges").
  const bool matting;
  const std::string model;

 Q_SIGNALS:
  // The cut-out as the pass returned it (RGBA, alpha the subject).
  void done(const cv::Mat& cut);
  // The failure's text, or the fixed sentence when memory ran out.
  void failed(const QString& text);
  // A stage note of the pass, as written.
  void note(const QString& text);

 protected:
  void run() override;
};

namespace detail {

// Carries one text answer to the interface thread. Make it there; hand sender() to the thread
// that does the work. A relay that is gone by the time the answer arrives drops it.
class Relay : public QObject {
  Q_OBJECT
 public:
  explicit Relay(QObject* parent = nullptr);

  // A callable that any thread may call: it hops to the interface thread and emits `result` there
  // while the relay still exists.
  std::function<void(const QString&)> sender();

 Q_SIGNALS:
  void result(const QString& text);
};

}  // namespace detail

}  // namespace ui::worker
