// The phone link's desktop side. This first form holds the badge of the "Phone…" button: a dot
// that says whether a paired phone is live, refreshed every two seconds.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAbstractButton;
class QTimer;

namespace ui::phone {

// Decorates `button`, whose child it becomes: keeps the button's tooltip as made, then at once and
// every REFRESH_MS asks `server_of` for the phone listener (null while the window does not
// listen). While no phone is paired the button shows no icon and its own tooltip.
class PhoneBadge : public QObject {
  Q_OBJECT
 public:
  static constexpr int REFRESH_MS = 2000;
  PhoneBadge(QAbstractButton* button, std::function<QObject*()> server_of);

  // One look at the listener and the button's dot and tooltip to match.
  void refresh();
  // The tooltip the button had when the badge was made.
  const QString& kept_tip() const { return tip_; }

 private:
  QAbstractButton* button_;
  std::function<QObject*()> server_of_;
  QString tip_;
  QTimer* timer_;
};

}  // namespace ui::phone
