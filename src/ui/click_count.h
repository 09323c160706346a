// Click counting: one counter per thing the operator clicks (button, menu entry, tab, drop-down),
// named after the label the operator sees, gathered in memory on the interface thread and handed
// to the usage counts every FLUSH_MS and once at quit. Nothing else about a click is kept.
//
// Each name handed over is a read-change-write of usage.json (on a full file some 50 ms for 10
// names, 200 ms for 40), so the timed hand-over runs on the job service; tallies go out strictly
// in the order they were taken, one job at a time. The quit flush hands everything over before
// it returns.
//
// A widget or menu action carrying the dynamic property "noClickName" (true) is never named: the
// shop's own texts (its name on a button, its presets' names) must not reach the counts.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QApplication;
class QTimer;
class QWidget;

namespace ui::click_count {

// How often the gathered counts go to the usage counts, in milliseconds.
inline constexpr int FLUSH_MS = 30000;
// The dynamic property that keeps a widget's or a menu action's label out of the counts.
inline constexpr const char* NO_CLICK_NAME = "noClickName";

class ClickCounter : public QObject {
  Q_OBJECT
 public:
  explicit ClickCounter(QObject* parent = nullptr);

  // Counts a click on something nameable; lets every event through unchanged.
  bool eventFilter(QObject* obj, QEvent* event) override;

  // Counter name to clicks since the last flush, in the order first counted.
  const std::vector<std::pair<std::string, long long>>& pending() const { return pending_; }

 public Q_SLOTS:
  // Hands every pending count to the usage counts (one add per name) and empties the tally;
  // tallies still on their way from earlier timed flushes go first. Returns when all is written.
  void flush();
  // The timer's flush: takes the tally and hands it over on the job service.
  void flush_later();

 public:
  using Tally = std::vector<std::pair<std::string, long long>>;
  struct Outbox;

 private:
  void count(const QString& label);

  Tally pending_;
  QTimer* timer_ = nullptr;
  std::shared_ptr<Outbox> outbox_;
};

// Makes the counter (parented to the application), installs it as the application's event filter
// and flushes it when the application is about to quit.
ClickCounter* install(QApplication* app);

// What the operator would call the thing under `pos` in `widget` ("" when nothing nameable lies
// there or the widget is of no recognised kind). Returned as the widget holds it.
QString label_of(QWidget* widget, std::optional<QPoint> pos = std::nullopt);

}  // namespace ui::click_count
