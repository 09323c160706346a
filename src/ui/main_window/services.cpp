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

QGroupBox* Main::_tools_panel() {
  auto* box = new QGroupBox("Tools");
  auto* col = new QVBoxLayout(box);
  tool_box = new QComboBox();
  for (std::string_view name : TOOLS)
    tool_box->addItem(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  connect(tool_box, &QComboBox::activated, this, [this](int index) { _tool_chosen(index); });
  convert_btn = new QPushButton("Convert files…");
  convert_btn->setToolTip("Change a photo or a PDF into JPG, PNG, PDF or HEIC");
  connect(convert_btn, &QPushButton::clicked, this, [this] { _open_converter(); });
  convert_btn->setVisible(core::config::DORAVIK_LIVE);
  col->addWidget(tool_box);
  col->addWidget(convert_btn);
  return box;
}

void Main::_open_converter() {}
const ui::tools::Registry* Main::_tools() { return nullptr; }
void Main::_tool_chosen(int) {}
std::map<QString, QVariantMap> Main::presets() const { return {}; }
void Main::save_preset(const QString&) {}
void Main::apply_preset(const QString&) {}
void Main::delete_preset(const QString&) {}
void Main::_ask_preset_name() {}
void Main::_fill_presets_menu() {}
QStringList Main::history_steps() const { return {}; }
void Main::go_to_step(int) {}
void Main::_fill_history_menu() {}

void Main::_show_shop_name() {
  // No shop record is known until the shop details arrive with the window services.
  if (!user_btn) return;
  user_btn->setText(QString());
}

void Main::_sync_photo_buttons() {
  const bool open = original != nullptr;
  bg_btn->setEnabled(open && !keep_bg->isChecked());
  print_btn->setEnabled(open);
  save_btn->setEnabled(open);
  show_before->setVisible(open);
  clear_btn->setVisible(open);
}

std::vector<ShortcutRow> Main::_shortcut_table() { return {}; }
void Main::_in_editor(const QString&) {}
void Main::toggle_sidebar() {}
void Main::toggle_full_screen() {}
std::vector<ShortcutRow> Main::shortcut_table_now() { return {}; }
void Main::rebind_shortcuts() {}
void Main::_shortcuts() {}
void Main::_arrows_follow_focus(QWidget*, QWidget*) {}
void Main::show_feedback() {
  // The shop record kept on this PC; the one the window holds takes its place once the window
  // keeps the daily server answer.
  ui::feedback::FeedbackDialog dialog(this, core::server::current());
  dialog.exec();
}
void Main::show_shortcuts() {}
void Main::show_announcement(const core::server::Record&) {}
void Main::_next_slide() {}
void Main::_news_link(const QString&) {}
void Main::_taskbar_entry(QWidget*) {}
std::vector<std::pair<QString, QWidget*>> Main::_widgets() const { return {}; }
HistoryState Main::_state() const { return {}; }
void Main::_push_state() {}
void Main::_restore(const HistoryState&) {}
void Main::undo() {}
void Main::redo() {}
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
void Main::_maximise_sheet(bool) {}

void Main::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!_started) {
    _started = true;
    showMaximized();
  }
  _fit_thumb();
}

void Main::closeEvent(QCloseEvent* e) { QWidget::closeEvent(e); }

void Main::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _fit_thumb();
}

}  // namespace ui::main_window
