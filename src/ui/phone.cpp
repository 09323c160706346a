// The "Phone…" button's badge.
#include "ui/phone.h"

#include <QAbstractButton>
#include <QIcon>
#include <QTimer>

namespace ui::phone {

PhoneBadge::PhoneBadge(QAbstractButton* button, std::function<QObject*()> server_of)
    : QObject(button),
      button_(button),
      server_of_(std::move(server_of)),
      tip_(button->toolTip()),
      timer_(new QTimer(this)) {
  timer_->setInterval(REFRESH_MS);
  connect(timer_, &QTimer::timeout, this, &PhoneBadge::refresh);
  refresh();
  timer_->start();
}

void PhoneBadge::refresh() {
  // Without a listener no phone can be paired or live; the paired phones' registry reading comes
  // with the phone link.
  QObject* server = server_of_ ? server_of_() : nullptr;
  (void)server;
  button_->setIcon(QIcon());
  button_->setToolTip(tip_);
}

}  // namespace ui::phone
