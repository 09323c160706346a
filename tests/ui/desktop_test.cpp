// Showing a made file in the file manager: the session-bus call it makes, and the folder opened
// through the desktop services when no file manager answers.

#include "ui/desktop.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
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

}  // namespace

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
  QDesktopServices::unsetUrlHandler("file");
}

#include "desktop_test.moc"
