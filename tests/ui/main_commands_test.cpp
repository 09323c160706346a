// The window's Settings, About and help-file commands on a real window: Settings opened on a page,
// the lent panels coming back hidden however it closes, the update check and feedback lent to it,
// the changed defaults found by value; the About box; the help file on the Desktop with its box
// and status line, and its failures (an unclassified one read as the help file's own sentence).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/config.h"
#include "core/errors.h"
#include "core/support.h"
#include "core/usage.h"
#include "support/modal.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace fs = std::filesystem;
namespace sd = ui::settings_dialog;
using testsupport::wait_until;

namespace {

long long counted(const std::string& event) {
  long long n = 0;
  for (const auto& [day, events] : core::usage::report())
    if (auto it = events.find(event); it != events.end()) n += it->second;
  return n;
}

QPushButton* dialog_button(sd::SettingsDialog* d, QDialogButtonBox::StandardButton which) {
  return d->findChild<QDialogButtonBox*>()->button(which);
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    w = ui::main_window::Main::create();
    w->settings->clear();
    w->resize(1366, 768);
    w->show();
  }
  void TearDown() override { core::support::detail::set_after_save({}); }
  std::unique_ptr<ui::main_window::Main> w;
};

}  // namespace

TEST_F(Commands, SettingsOpensOnAPageAndTheLentPanelsComeBackHidden) {
  int checks = 0;
  w->check_for_update = [&] { ++checks; };
  auto* card = new QLabel("Quick presets of the shell");
  w->presets_card = card;
  const long long opened = counted("settings_open");
  QWidget* adv = w->adv_box;
  QWidget* models = w->models_box;
  ASSERT_NE(adv, nullptr);
  ASSERT_NE(models, nullptr);

  QString page;
  std::vector<QString> lent;
  QElapsedTimer clock;
  qint64 painted_ms = -1;
  testsupport::answer_modal([&](QWidget* m) {
    auto* d = qobject_cast<sd::SettingsDialog*>(m);
    ASSERT_NE(d, nullptr);
    if (QTest::qWaitForWindowExposed(d)) painted_ms = clock.elapsed();
    EXPECT_EQ(d->parentWidget(), w.get());
    page = d->pages->currentItem()->text().trimmed();
    for (int row = 0; row < d->pages->count(); ++row)
      lent.push_back(d->pages->item(row)->text().trimmed());
    // Lent panels live in the dialog while it is open.
    EXPECT_TRUE(d->isAncestorOf(adv));
    EXPECT_TRUE(d->isAncestorOf(models));
    EXPECT_TRUE(d->isAncestorOf(card));
    EXPECT_TRUE(d->update_btn->isEnabled());
    d->update_btn->click();
    dialog_button(d, QDialogButtonBox::Cancel)->click();
  });
  clock.start();
  w->show_settings(QString("Print"));
  std::printf("Settings from the window until painted: %lld ms\n",
              static_cast<long long>(painted_ms));
  EXPECT_EQ(page, "Print");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(counted("settings_open"), opened + 1);
  for (const char* title : {"Advanced", "Models", "Quick Presets", "Feedback"})
    EXPECT_NE(std::find(lent.begin(), lent.end(), QString(title)), lent.end()) << title;
  for (QWidget* panel : {adv, models, static_cast<QWidget*>(card)}) {
    EXPECT_EQ(panel->parentWidget(), w.get());
    EXPECT_TRUE(panel->isHidden());
  }
  EXPECT_EQ(w->presets_card, card);

  // Without the callback the button stays disabled; a panel that was in its own window goes back
  // into that window's layout, hidden.
  w->check_for_update = nullptr;
  w->presets_card = nullptr;
  auto* own = new QWidget(w.get(), Qt::Window);
  new QVBoxLayout(own);
  w->_adv_dialog = own;
  testsupport::answer_modal([&](QWidget* m) {
    auto* d = qobject_cast<sd::SettingsDialog*>(m);
    EXPECT_FALSE(d->update_btn->isEnabled());
    d->reject();
  });
  w->show_settings();
  EXPECT_EQ(adv->parentWidget(), own);
  EXPECT_TRUE(adv->isHidden());
  EXPECT_EQ(own->layout()->indexOf(adv), 0);
}

TEST_F(Commands, ASaveHandsOnOnlyTheDefaultsWhoseValuesChanged) {
  sd::Defaults before = sd::load(*w->settings);
  sd::Defaults after = before;
  EXPECT_TRUE(ui::main_window::Main::_changed_defaults(before, after).isEmpty());

  // A decimal read as text before its first save and as a number after is the same value; so is
  // a flag stored as text.
  const struct {
    std::string key;
    QVariant was;
    QVariant now;
    bool changed;
  } cases[] = {
      {"save_dir", QString(""), QString("/srv/photos"), true},
      {"save_dir", QString("/srv"), QString("/srv"), false},
      {"auto_update", QString("true"), true, false},
      {"auto_update", QString("True"), false, true},
      {"save_quality", QString("95"), 95, false},
      {"save_quality", 95, 90, true},
  };
  for (const auto& c : cases) {
    sd::Defaults a = before;
    sd::Defaults b = before;
    a.set(c.key, c.was);
    b.set(c.key, c.now);
    const QStringList changed = ui::main_window::Main::_changed_defaults(a, b);
    EXPECT_EQ(changed, c.changed ? QStringList{QString::fromStdString(c.key)} : QStringList{})
        << c.key << " " << c.was.toString().toStdString();
  }
  // The decimals of the table, as the file gives them back before and after a save.
  for (const sd::Field& f : sd::ALL_FIELDS) {
    if (f.kind != sd::Kind::Double) continue;
    sd::Defaults a = before;
    sd::Defaults b = before;
    a.set(f.key, QString::number(f.fallback.toDouble()));
    b.set(f.key, f.fallback.toDouble());
    EXPECT_TRUE(ui::main_window::Main::_changed_defaults(a, b).isEmpty()) << f.key;
  }
}

TEST_F(Commands, AboutNamesTheReleaseAndTheSupportDesk) {
  QString title;
  QString text;
  testsupport::answer_modal_of<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    testsupport::save_screen(box, "about_box");
    box->accept();
  });
  QPushButton* about = nullptr;
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == "About") about = b;
  ASSERT_NE(about, nullptr);
  about->click();
  EXPECT_EQ(title, "About Quorvel");
  EXPECT_EQ(text.toStdString(), core::config::about_text());
  EXPECT_TRUE(text.startsWith(QString::fromUtf8(core::config::RELEASE_NAME.data())));
}

TEST_F(Commands, TheHelpFileLandsOnTheDesktopAndItsBoxNamesOnlyTheFolder) {
  fs::path desktop = core::support::desktop();
  if (desktop.filename() != "Desktop") desktop /= "Desktop";
  fs::create_directories(desktop);
  ASSERT_EQ(core::support::desktop(), desktop);
  const long long asked = counted("help_file");
  QString title;
  QString text;
  testsupport::answer_modal_of<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    testsupport::save_screen(box, "help_file_ready");
    box->accept();
  });
  QElapsedTimer held;
  held.start();
  w->support_file();
  std::printf("The help-file command held the interface thread %lld ms\n",
              static_cast<long long>(held.elapsed()));
  EXPECT_EQ(w->status->text(), "Making the help file…");
  EXPECT_EQ(counted("help_file"), asked + 1);
  ASSERT_TRUE(wait_until([&] { return !title.isEmpty(); }));

  std::vector<fs::path> zips;
  for (const auto& e : fs::directory_iterator(desktop)) zips.push_back(e.path());
  ASSERT_EQ(zips.size(), 1u);
  const std::string name = zips[0].filename().string();
  EXPECT_EQ(name.rfind("Quorvel-support-", 0), 0u) << name;
  std::ifstream zip(zips[0], std::ios::binary);
  char magic[2] = {};
  zip.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK");

  EXPECT_EQ(title, "Help file ready");
  const std::string contact = core::config::support_contact();
  ASSERT_FALSE(contact.empty());
  EXPECT_EQ(text.toStdString(), name +
                                    " is on your Desktop.\n\nGive it to the support desk when "
                                    "they ask for it (" +
                                    contact + ").\nIt holds no photos and no customer details.");
  EXPECT_FALSE(text.contains(QString::fromStdString(desktop.parent_path().string())));
  ASSERT_TRUE(wait_until([&] { return w->status->text().startsWith("Help file saved: "); }));
  EXPECT_EQ(w->status->text().toStdString(), "Help file saved: " + name);
}

TEST_F(Commands, AHelpFileThatFailsIsSaidInPlainWords) {
  const struct {
    std::function<void()> fault;
    std::string starts;
    std::string code;
  } cases[] = {
      // An unclassified failure: the help file's own sentence and code.
      {[] { throw std::logic_error("a fault nobody named"); },
       "The file for support could not be put on the Desktop. Try again in a moment.",
       "Error code 1013"},
      // A classified one keeps its own.
      {[] { core::errors::OSError::raise(ENOSPC, "Quorvel-support.zip"); }, "", "Error code 1005"},
  };
  for (const auto& c : cases) {
    core::support::detail::set_after_save([fault = c.fault](const fs::path&) { fault(); });
    QString title;
    QString text;
    testsupport::answer_modal_of<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      box->accept();
    });
    w->support_file();
    ASSERT_TRUE(wait_until([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, "Could not make the help file");
    EXPECT_TRUE(text.startsWith(QString::fromStdString(c.starts))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QString::fromStdString(c.code))) << text.toStdString();
    EXPECT_EQ(w->status->text(), "Could not make the help file");
  }
}
