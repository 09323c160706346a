// Click counting: one counter per thing the operator clicks (button, menu entry, tab, drop-down),
// named after the label the operator sees, gathered in memory on the interface thread and handed
// to the usage counts every FLUSH_MS and once at quit. Nothing else about a click is kept.
//
// A widget or menu action carrying the dynamic property "noClickName" (true) is never named: the
// shop's own texts (its name on a button, its presets' names) must not reach the counts.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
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
  // Hands every pending count to the usage counts (one add per name) and empties the tally.
  void flush();

 private:
  void count(const QString& label);

  std::vector<std::pair<std::string, long long>> pending_;
  QTimer* timer_ = nullptr;
};

// Makes the counter (parented to the application), installs it as the application's event filter
// and flushes it when the application is about to quit.
ClickCounter* install(QApplication* app);

// What the operator would call the thing under `pos` in `widget` ("" when nothing nameable lies
// there or the widget is of no recognised kind). Returned as the widget holds it.
QString label_of(QWidget* widget, std::optional<QPoint> pos = std::nullopt);

}  // namespace ui::click_count
