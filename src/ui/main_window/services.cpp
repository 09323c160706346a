// Window services: the tools drop-down, presets and history, the photo buttons' state, shortcuts,
// the news strip, the status line, Settings and the window's own events. The tools panel, the
// photo buttons, the shop name and the show, close and resize handlers are needed from
// construction on; the rest arrives with the window services.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/config.h"
#include "core/server.h"
#include "ui/feedback.h"
#include "ui/main_window.h"

namespace ui::main_window {


void Main::_sync_photo_buttons() {
  const bool open = original != nullptr;
  bg_btn->setEnabled(open && !keep_bg->isChecked());
  print_btn->setEnabled(open);
  save_btn->setEnabled(open);
  show_before->setVisible(open);
  clear_btn->setVisible(open);
}

void Main::show_feedback() {
  ui::feedback::FeedbackDialog dialog(this, shop_record());
  dialog.exec();
}
void Main::set_status(const QString& text, const QString& detail) {
  status->setTextFormat(Qt::PlainText);  // it shows file names, never markup
  status->setToolTip(detail.isEmpty() ? text : text + "\n" + detail);
  // About two and a half lines of the strip before the ellipsis; the hover shows everything.
  const int width = static_cast<int>(std::max(120, status->width() - 8) * 2.5);
  status->setText(status->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

void Main::_update_status() {
  const QString zoom = QString("Sheet zoom %1%").arg(_zoom);
  const QString said = _notice.isEmpty() ? _status : _notice;
  set_status(said.isEmpty() ? zoom : zoom + "  \u00b7  " + said, _detail);
}

void Main::say_for_a_moment(const QString& text, int seconds) {
  _notice = text;
  if (!_notice_timer) {
    _notice_timer = new QTimer(this);
    _notice_timer->setSingleShot(true);
    connect(_notice_timer, &QTimer::timeout, this, [this] { _notice_over(); });
  }
  _notice_timer->start(std::max(1, seconds) * 1000);
  _update_status();
}

void Main::_notice_over() {
  _notice.clear();
  _update_status();
}

}  // namespace ui::main_window
