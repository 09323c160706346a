// The wheel rule's filter: a stray scroll over the side panel once changed the photo size or the
// paper that went into a print.

#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace ui::wheel_guard {

namespace {
// The one filter; the application owns it as its child.
QPointer<detail::WheelGuard> installed;
bool done = false;
}  // namespace

namespace detail {

bool WheelGuard::eventFilter(QObject* obj, QEvent* event) {
  // Every event of the interface thread passes here: the type test comes first and is cheap.
  if (event->type() != QEvent::Wheel) return false;
  auto* box = qobject_cast<QComboBox*>(obj);
  if (box == nullptr) return false;
  QWidget* w = box->parentWidget();
  while (w != nullptr && qobject_cast<QAbstractScrollArea*>(w) == nullptr) w = w->parentWidget();
  if (auto* panel = qobject_cast<QAbstractScrollArea*>(w)) {
    QCoreApplication::sendEvent(panel->viewport(), event);
  }
  return true;
}

WheelGuard* guard() { return installed.data(); }

}  // namespace detail

void install(QApplication* app) {
  if (done) return;
  done = true;
  auto* filter = new detail::WheelGuard(app);
  installed = filter;
  app->installEventFilter(filter);
}

}  // namespace ui::wheel_guard
