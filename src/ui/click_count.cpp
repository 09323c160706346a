#include "ui/click_count.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <mutex>

#include "core/usage.h"
#include "ui/jobs.h"

namespace ui::click_count {

// Tallies taken but not yet written, oldest first. Whoever holds `writing` writes the front one;
// at most one job drains at a time.
struct ClickCounter::Outbox {
  std::mutex lock;  // guards `queue` and `job_running`
  std::deque<Tally> queue;
  bool job_running = false;
  std::mutex writing;
};

namespace {

void hand_over(const ClickCounter::Tally& tally) {
  for (const auto& [name, n] : tally) core::usage::add(name, static_cast<double>(n));
}

// Writes queued tallies in order until none is left. With `job`, clears job_running once empty.
void drain(ClickCounter::Outbox& box, bool job) {
  std::lock_guard writing(box.writing);
  for (;;) {
    ClickCounter::Tally next;
    {
      std::lock_guard lock(box.lock);
      if (box.queue.empty()) {
        if (job) box.job_running = false;
        return;
      }
      next = std::move(box.queue.front());
      box.queue.pop_front();
    }
    hand_over(next);
  }
}

std::string name_of(const QString& label) {
  return core::usage::click_event(label.toStdString());
}

bool hidden_name(const QObject* obj) { return obj && obj->property(NO_CLICK_NAME).toBool(); }

// Whether this press opens the drop-down's list (as QComboBox decides it): the left button on an
// enabled drop-down whose list is closed, on its arrow or anywhere on one that is not editable.
bool opens_list(QComboBox* box, const QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !box->isEnabled()) return false;
  if (box->view() && box->view()->isVisible()) return false;
  if (!box->isEditable()) return true;
  QStyleOptionComboBox opt;
  opt.initFrom(box);
  opt.editable = true;
  opt.subControls = QStyle::SC_All;
  return box->style()->hitTestComplexControl(QStyle::CC_ComboBox, &opt, e->position().toPoint(),
                                             box) == QStyle::SC_ComboBoxArrow;
}

}  // namespace

ClickCounter::ClickCounter(QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), outbox_(std::make_shared<Outbox>()) {
  timer_->setInterval(FLUSH_MS);
  timer_->setSingleShot(false);
  connect(timer_, &QTimer::timeout, this, &ClickCounter::flush_later);
  timer_->start();
}

bool ClickCounter::eventFilter(QObject* obj, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonPress) return false;
  if (!obj || !obj->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(obj);
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint at = mouse->position().toPoint();
  if (!widget->rect().contains(at)) return false;
  // A press on a drop-down opens its list, and the list, not the drop-down, gets the release: a
  // drop-down is counted at the press that opens it, everything else at the release.
  auto* box = qobject_cast<QComboBox*>(widget);
  if (type == QEvent::MouseButtonPress) {
    if (box && opens_list(box, mouse)) count(label_of(widget, at));
    return false;
  }
  if (box) return false;
  count(label_of(widget, at));
  return false;
}

void ClickCounter::count(const QString& label) {
  const std::string name = name_of(label);
  if (name.empty()) return;
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const auto& entry) { return entry.first == name; });
  if (it == pending_.end()) {
    pending_.emplace_back(name, 1);
  } else {
    ++it->second;
  }
}

void ClickCounter::flush() {
  auto taken = std::exchange(pending_, {});
  {
    std::lock_guard lock(outbox_->lock);
    if (!taken.empty()) outbox_->queue.push_back(std::move(taken));
  }
  drain(*outbox_, false);
}

void ClickCounter::flush_later() {
  auto taken = std::exchange(pending_, {});
  if (taken.empty()) return;
  {
    std::lock_guard lock(outbox_->lock);
    outbox_->queue.push_back(std::move(taken));
    if (outbox_->job_running) return;  // the running job takes this one too
    outbox_->job_running = true;
  }
  ui::jobs::run(this, "click counts", [box = outbox_] { drain(*box, true); });
}

ClickCounter* install(QApplication* app) {
  auto* counter = new ClickCounter(app);
  app->installEventFilter(counter);
  QObject::connect(app, &QCoreApplication::aboutToQuit, counter, &ClickCounter::flush);
  return counter;
}

QString label_of(QWidget* widget, std::optional<QPoint> pos) {
  if (!widget || hidden_name(widget)) return {};
  if (auto* menu = qobject_cast<QMenu*>(widget)) {
    if (!pos) return {};
    QAction* action = menu->actionAt(*pos);
    if (!action || hidden_name(action)) return {};
    return action->text();
  }
  if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
    const int index = pos ? tabs->tabAt(*pos) : -1;
    if (index < 0) return {};
    return tabs->tabText(index);
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    const QString texts[] = {button->text(), button->toolTip(), button->accessibleName(),
                             button->objectName()};
    for (const QString& text : texts)
      if (!name_of(text).empty()) return text;
    return {};
  }
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    if (!box->toolTip().isEmpty()) return box->toolTip();
    if (!box->accessibleName().isEmpty()) return box->accessibleName();
    return box->objectName();
  }
  return {};
}

}  // namespace ui::click_count
