// The file-manager stand-in for Windows Explorer's "/select,": the freedesktop file-manager
// service over the session bus, with the folder opened as the fallback.

#include "ui/desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "core/log.h"

namespace ui::desktop {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.desktop");
  return logger;
}

QString text_of(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// How long the file manager may take to answer before the folder is opened instead.
constexpr int CALL_TIMEOUT_MS = 5000;

}  // namespace

namespace detail {

QDBusMessage show_items_call(const std::filesystem::path& file) {
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  const QString url = QUrl::fromLocalFile(text_of(std::filesystem::absolute(file))).toString();
  call << QStringList{url} << QString();
  return call;
}

}  // namespace detail

bool open_folder(const std::filesystem::path& folder) {
  const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(text_of(folder)));
  if (!opened) log().warning("no program opened the folder %s", folder.filename().string());
  return opened;
}

void show_in_folder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open_folder(folder);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(detail::show_items_call(file), CALL_TIMEOUT_MS), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, folder](QDBusPendingCallWatcher*) {
                     if (watcher->isError()) {
                       log().info("the file manager did not show the file (%s): opening the folder",
                                  watcher->error().name().toStdString());
                       open_folder(folder);
                     }
                     watcher->deleteLater();
                   });
}

}  // namespace ui::desktop
