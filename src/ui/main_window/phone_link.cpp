// The phone link in the window: starting the listener once, opening the pairing window. Phone
// photos reach `_photo_arrived` through the listener's `arrived` signal.
#include <QMessageBox>
#include <QSettings>
#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "ui/main_window.h"
#include "ui/phone.h"

namespace ui::main_window {

void Main::listen_if_paired() {
  // Pairing is the consent: a PC on which no phone was paired opens no port at start-up.
  if (ui::phone::has_paired_phone(*settings)) _listen_for_phone();
}

bool Main::_listen_for_phone() {
  if (_phone) return true;
  ui::phone::PhoneServer* server = nullptr;
  try {
    server = new ui::phone::PhoneServer(ui::phone::build_registry(*settings), settings.get());
  } catch (const core::errors::OSError&) {
    core::log::get_logger("ui.main_window").exception("the phone listener could not start");
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(this, QString::fromStdString(shown.title),
                         QString::fromStdString(shown.message));
    return false;
  }
  _phone = server;
  // Virtual: the shell's engine extends what an arrival does.
  connect(server, &ui::phone::PhoneServer::arrived, this,
          [this](const QString& path, const QString& name, const QString& device) {
            _photo_arrived(path, name, device);
          });
  connect(server, &ui::phone::PhoneServer::blocked, this,
          [this](const QString& reason) { set_status(reason); });
  // The listener outlives no window: it stops (and the port is released) when the window goes.
  connect(this, &QObject::destroyed, server, [server] { server->stop(); });
  server->start();
  return true;
}

void Main::pair_phone() {
  if (!_listen_for_phone()) return;
  if (!_pair_dialog)
    _pair_dialog = new ui::phone::PairDialog(this, qobject_cast<ui::phone::PhoneServer*>(_phone));
  _pair_dialog->show();
  _pair_dialog->raise();
  _pair_dialog->activateWindow();
}

}  // namespace ui::main_window
