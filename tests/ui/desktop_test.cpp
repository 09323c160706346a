// Showing a made file in the file manager: the session-bus call it makes, and the folder opened
// through the desktop services when no file manager answers.

#include "ui/desktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <fstream>

#include "support/tempdir.h"
#include "support/widgets.h"

namespace {

class Catcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

// A file manager on the session bus, as a desktop's own answers ShowItems.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
  QString startup_id = "unset";
 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startup) {
    shown += uris;
    startup_id = startup;
  }
};

}  // namespace

// Runs first, before anything in this process has asked for the session bus: a private bus
// daemon becomes the session bus, and a file manager on its own connection answers there.
TEST(ShowInFolder, AFileManagerOnTheSessionBusShowsTheFilePickedOut) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QProcess bus;
  bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.waitForStarted());
  ASSERT_TRUE(testsupport::wait_until([&] { return bus.canReadLine(); }, std::chrono::seconds(10)));
  const QByteArray address = bus.readLine().trimmed();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

  FakeFileManager fm;
  {
    QDBusConnection conn = QDBusConnection::connectToBus(QString::fromLatin1(address), "fake_fm");
    ASSERT_TRUE(conn.isConnected());
    ASSERT_TRUE(
        conn.registerObject("/org/freedesktop/FileManager1", &fm, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(conn.registerService("org.freedesktop.FileManager1"));
  }
  testsupport::TempDir tmp("desktop_bus");
  std::ofstream(tmp / "made 1.jpg") << "x";
  Catcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  ui::desktop::show_in_folder(tmp / "made 1.jpg");
  EXPECT_TRUE(
      testsupport::wait_until([&] { return !fm.shown.isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(
      fm.shown,
      QStringList{
          QUrl::fromLocalFile(QString::fromStdString((tmp / "made 1.jpg").string())).toString()});
  EXPECT_EQ(fm.startup_id, "");
  // The file manager answered: the folder is not opened besides.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(catcher.opened.isEmpty());

  // No file manager on the bus: the call fails and the folder opens instead.
  {
    QDBusConnection conn = QDBusConnection::connectToBus(QString::fromLatin1(address), "fake_fm");
    conn.unregisterService("org.freedesktop.FileManager1");
  }
  ui::desktop::show_in_folder(tmp / "made 1.jpg");
  EXPECT_TRUE(
      testsupport::wait_until([&] { return !catcher.opened.isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(catcher.opened.value(0),
            QUrl::fromLocalFile(QString::fromStdString(tmp.path().string())));
  QDesktopServices::unsetUrlHandler("file");
  QDBusConnection::disconnectFromBus("fake_fm");
  bus.kill();
  bus.waitForFinished();
}

TEST(ShowInFolder, AsksTheFileManagerToShowTheFileByItsAbsoluteUrl) {
  testsupport::TempDir tmp("desktop_call");
  const QDBusMessage call = ui::desktop::detail::show_items_call(tmp / "a b#1.jpg");
  EXPECT_EQ(call.service(), "org.freedesktop.FileManager1");
  EXPECT_EQ(call.path(), "/org/freedesktop/FileManager1");
  EXPECT_EQ(call.interface(), "org.freedesktop.FileManager1");
  EXPECT_EQ(call.member(), "ShowItems");
  ASSERT_EQ(call.arguments().size(), 2);
  const QStringList uris = call.arguments()[0].toStringList();
  ASSERT_EQ(uris.size(), 1);
  EXPECT_EQ(QUrl(uris[0]).toLocalFile(), QString::fromStdString((tmp / "a b#1.jpg").string()));
  EXPECT_EQ(call.arguments()[1].toString(), "");
}

TEST(ShowInFolder, OpensTheFoldersUrlWhenNoFileManagerAnswers) {
  testsupport::TempDir tmp("desktop_open");
  std::ofstream(tmp / "made.jpg") << "x";
  Catcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  ui::desktop::show_in_folder(tmp / "made.jpg");
  EXPECT_TRUE(
      testsupport::wait_until([&] { return !catcher.opened.isEmpty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(tmp.path().string())));
  EXPECT_TRUE(ui::desktop::open_folder(tmp / "x"));
  EXPECT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[1], QUrl::fromLocalFile(QString::fromStdString((tmp / "x").string())));
  QDesktopServices::unsetUrlHandler("file");
}

#include "desktop_test.moc"
