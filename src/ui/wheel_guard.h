// The wheel rule: a mouse wheel over a drop-down scrolls the panel the drop-down sits in and never
// changes the drop-down's value. One application-wide event filter serves every window.
#pragma once

#include <QObject>

class QApplication;
class QEvent;

namespace ui::wheel_guard {

namespace detail {

// The filter: takes every wheel event aimed at a QComboBox (or a class derived from it), hands it
// unchanged to the viewport of the nearest scroll area among the box's parent widgets, and never
// lets the box see it. Every other event passes untouched.
class WheelGuard : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* event) override;
};

// The installed filter, or null before install().
WheelGuard* guard();

}  // namespace detail

// Installs the filter on the application once; later calls do nothing, whatever app they get.
void install(QApplication* app);

}  // namespace ui::wheel_guard
