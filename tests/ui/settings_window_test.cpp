// The Settings window through its widgets: the side list in its three usual layouts, the pages and
// their controls, the page memory, Save (shortcut clashes, a store that cannot be written), Restore
// Defaults on the page in front, the light/dark switch, the printer settings and pictures of the
// window in the classic layout, light and dark.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QFrame>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "support/tempdir.h"
#include "support/widgets.h"
#include "ui/curve_edit.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace sd = ui::settings_dialog;
namespace th = ui::theme;
using sd::SettingsDialog;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Every message box that comes up is recorded and answered with OK, so that no test waits on one.
class Boxes {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon;
  };

  Boxes() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      seen.push_back({box->windowTitle(), box->text(), box->icon()});
      if (!picture.empty()) {
        testsupport::save_screen(box, picture);
        picture.clear();
      }
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        box->reject();
      }
    });
    timer_.start();
  }

  std::vector<Seen> seen;
  // The next box is saved under this picture name.
  std::string picture;

 private:
  QTimer timer_;
};

// A host window with a shortcut table of its own; counts its rebinds.
class TableHost : public QWidget, public sd::ShortcutTableHost, public sd::ShortcutRebindHost {
 public:
  std::vector<ui::main_window::ShortcutRow> _shortcut_table() override { return {}; }
  void rebind_shortcuts() override { ++rebinds; }
  int rebinds = 0;
};

// A host with a shortcut table that cannot bind keys again.
class TableOnlyHost : public QWidget, public sd::ShortcutTableHost {
 public:
  std::vector<ui::main_window::ShortcutRow> _shortcut_table() override { return {}; }
};

// Catches the addresses the window opens instead of starting a browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  UrlCatcher() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  QStringList opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened << url.toString(); }
};

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    store = ui::store::settings();
    store->clear();
    th::detail::set_system_scheme_source([] { return th::ColorScheme::Light; });
    th::apply(qApp, "Same as system");
  }
  void TearDown() override {
    sd::detail::set_default_printer_source({});
    sd::detail::set_printer_settings_opener({});
    th::detail::set_system_scheme_source({});
    store->clear();
  }

  // The side list's rows as shown.
  static QStringList rows(const SettingsDialog& w) {
    QStringList out;
    for (int i = 0; i < w.pages->count(); ++i) out << w.pages->item(i)->text();
    return out;
  }
  // The title of the page in front.
  static QString front(const SettingsDialog& w) {
    return w.stack->currentWidget()->findChild<QLabel*>("settingsTitle")->text();
  }
  // The form of a page of the stack.
  static QFormLayout* form_of(const SettingsDialog& w, int index) {
    auto* card = w.stack->widget(index)->findChild<QFrame*>("settingsCard");
    return qobject_cast<QFormLayout*>(card->layout());
  }
  static int index_of(const SettingsDialog& w, const QString& title) {
    for (int i = 0; i < w.stack->count(); ++i)
      if (w.stack->widget(i)->findChild<QLabel*>("settingsTitle")->text() == title) return i;
    return -1;
  }
  static QAbstractButton* button(SettingsDialog& w, QDialogButtonBox::StandardButton which) {
    return w.findChild<QDialogButtonBox*>()->button(which);
  }
  // A key box for the Shortcuts page, holding `key` (empty: an emptied box).
  static QKeySequenceEdit* key_box(SettingsDialog& w, const QString& key) {
    auto* box = new QKeySequenceEdit(&w);
    if (!key.isEmpty()) box->setKeySequence(QKeySequence(key, QKeySequence::PortableText));
    return box;
  }

  std::unique_ptr<QSettings> store;
  Boxes boxes;
};

// A real classic window lends its panels; they go back to it before the Settings window dies, as
// the Settings command does.
struct ClassicHost {
  std::unique_ptr<ui::main_window::Main> main = ui::main_window::Main::create();
  int feedbacks = 0;
  std::unique_ptr<SettingsDialog> open(QSettings& s) {
    return std::make_unique<SettingsDialog>(s, main.get(), main->adv_box, main->models_box,
                                            std::function<void()>{}, nullptr,
                                            [this] { ++feedbacks; });
  }
  // Takes the lent panels back, then lets the window go.
  void close(std::unique_ptr<SettingsDialog>& w) {
    for (QWidget* panel : {main->adv_box, main->models_box}) {
      panel->setParent(main.get());
      panel->hide();
    }
    w.reset();
  }
};

}  // namespace

// ---- The window as built ----------------------------------------------------------------------

TEST_F(SettingsWindow, SideListInTheThreeUsualLayouts) {
  {
    SettingsDialog w(*store);
    EXPECT_THAT(rows(w), ElementsAre("Photo", "Colour", "OUTPUT", "   Print", "   Save",
                                     "Appearance", "Updates", "Shortcuts"));
    EXPECT_EQ(w.windowTitle(), "Settings");
    EXPECT_EQ(w.size(), QSize(860, 620));
  }
  {
    ClassicHost host;
    auto w = host.open(*store);
    EXPECT_THAT(rows(*w), ElementsAre("Photo", "CUT-OUT", "   Advanced", "   Models", "Colour",
                                      "OUTPUT", "   Print", "   Save", "Appearance", "Updates",
                                      "Shortcuts", "Feedback"));
    host.close(w);
  }
  {
    QWidget host;
    QWidget advanced, models, presets;
    SettingsDialog w(
        *store, &host, &advanced, &models, [] {}, &presets, [] {});
    EXPECT_THAT(rows(w), ElementsAre("PHOTO", "   Photo", "   Quick Presets", "CUT-OUT",
                                     "   Advanced", "   Models", "Colour", "OUTPUT", "   Print",
                                     "   Save", "Appearance", "Updates", "Shortcuts", "Feedback"));
    QStringList order;
    for (int i = 0; i < w.stack->count(); ++i)
      order << w.stack->widget(i)->findChild<QLabel*>("settingsTitle")->text();
    EXPECT_THAT(order,
                ElementsAre("Photo", "Quick Presets", "Advanced", "Models", "Colour", "Print",
                            "Save", "Appearance", "Updates", "Shortcuts", "Feedback"));
    // Page rows carry their stack index; headings carry nothing and cannot be chosen.
    for (int i = 0; i < w.pages->count(); ++i) {
      QListWidgetItem* item = w.pages->item(i);
      if (item->text() == item->text().toUpper()) {
        EXPECT_EQ(item->flags(), Qt::NoItemFlags) << i;
        EXPECT_FALSE(item->data(Qt::UserRole).isValid()) << i;
        EXPECT_TRUE(item->font().bold()) << i;
      } else {
        EXPECT_EQ(order[item->data(Qt::UserRole).toInt()], item->text().trimmed()) << i;
      }
    }
    // Lent panels now sit in their pages, shown.
    EXPECT_TRUE(w.stack->widget(2)->isAncestorOf(&advanced));
    EXPECT_FALSE(advanced.isHidden());
    EXPECT_TRUE(w.stack->widget(1)->isAncestorOf(&presets));
    for (QWidget* p : {&advanced, &models, &presets}) p->setParent(&host);
  }
}

TEST_F(SettingsWindow, OneCutOutPanelStandsAloneUnindented) {
  QWidget host, models;
  SettingsDialog w(*store, &host, nullptr, &models);
  EXPECT_THAT(rows(w), ElementsAre("Photo", "Models", "Colour", "OUTPUT", "   Print", "   Save",
                                   "Appearance", "Updates", "Shortcuts"));
  models.setParent(&host);
}

TEST_F(SettingsWindow, PagesHoldTheirFieldsInTableOrderFromTheStore) {
  store->setValue("print/copies_a4", 7);
  store->setValue("print/offset_x", "1.5");  // a decimal as text, as the store gives it back
  store->setValue("print/fit", "true");
  store->setValue("default/photo_size", "Passport 35x45");
  store->setValue("default/theme", "Dark");
  SettingsDialog w(*store);

  // _keys: the PAGES keys for the table's pages, nothing for Shortcuts.
  for (const sd::Page& page : sd::PAGES) {
    const int at = index_of(w, QString::fromUtf8(page.title.data(), page.title.size()));
    ASSERT_GE(at, 0) << page.title;
    std::vector<std::string> want(page.keys.begin(), page.keys.end());
    EXPECT_EQ(w._keys.at(at), want) << page.title;
  }
  // Every page key has a control, the tone curve its curve editor.
  EXPECT_EQ(w.widgets.size(), 29u);
  EXPECT_NE(qobject_cast<ui::curve_edit::CurveCanvas*>(w.widget("curve")), nullptr);
  EXPECT_EQ(w.widget("margin"), nullptr);

  EXPECT_EQ(sd::value(w.widget("print/copies_a4")), 7);
  EXPECT_EQ(sd::value(w.widget("print/offset_x")).toDouble(), 1.5);
  EXPECT_EQ(sd::value(w.widget("print/fit")), true);
  EXPECT_EQ(sd::value(w.widget("photo_size")), "Passport 35x45");
  EXPECT_EQ(sd::value(w.widget("theme")), "Dark");
  // Nothing stored: the shipped default.
  EXPECT_EQ(sd::value(w.widget("print/copies_4x6")), 4);
  EXPECT_EQ(sd::value(w.widget("print/guides")), "none");
  EXPECT_EQ(sd::value(w.widget("save_format")), "PNG");

  // The Print page ends with the printer button under its 14 rows.
  QFormLayout* print = form_of(w, index_of(w, "Print"));
  ASSERT_EQ(print->rowCount(), 15);
  EXPECT_EQ(print->itemAt(14, QFormLayout::FieldRole)->widget(), w.printer_btn);
  EXPECT_EQ(w.printer_btn->objectName(), "windowsPrintSettings");
  // The Updates page: the tick, "This is", Check for updates, Open download page.
  QFormLayout* updates = form_of(w, index_of(w, "Updates"));
  ASSERT_EQ(updates->rowCount(), 4);
  EXPECT_EQ(updates->itemAt(0, QFormLayout::FieldRole)->widget(), w.widget("auto_update"));
  auto* version = qobject_cast<QLabel*>(updates->itemAt(1, QFormLayout::FieldRole)->widget());
  EXPECT_EQ(version->text(), "Quorvel 1.2.7");
  EXPECT_EQ(qobject_cast<QLabel*>(updates->itemAt(1, QFormLayout::LabelRole)->widget())->text(),
            "This is");
  EXPECT_EQ(updates->itemAt(2, QFormLayout::FieldRole)->widget(), w.update_btn);
  auto* site = qobject_cast<QPushButton*>(updates->itemAt(3, QFormLayout::FieldRole)->widget());
  EXPECT_EQ(site->text(), "Open download page");
  EXPECT_EQ(site->toolTip(), QString::fromUtf8(sd::SITE_URL.data()));

  // Without a host: the note on the Shortcuts page, no key boxes, no update check to run.
  QFormLayout* keys = form_of(w, index_of(w, "Shortcuts"));
  EXPECT_EQ(qobject_cast<QLabel*>(keys->itemAt(0, QFormLayout::SpanningRole)->widget())->text(),
            "Open Settings from the main window to change the keys.");
  EXPECT_TRUE(w.key_boxes.empty());
  EXPECT_FALSE(w.update_btn->isEnabled());
  EXPECT_EQ(w.update_btn->property("primary"), true);
  EXPECT_EQ(button(w, QDialogButtonBox::Save)->property("primary"), true);
}

TEST_F(SettingsWindow, LentCommandsRunFromTheirButtons) {
  int checks = 0, feedbacks = 0;
  UrlCatcher urls;
  {
    SettingsDialog w(
        *store, nullptr, nullptr, nullptr, [&] { ++checks; }, nullptr, [&] { ++feedbacks; });
    ASSERT_TRUE(w.update_btn->isEnabled());
    QTest::mouseClick(w.update_btn, Qt::LeftButton);
    auto* write = w.stack->widget(index_of(w, "Feedback"))->findChild<QPushButton*>();
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->text(), "Write feedback");
    QTest::mouseClick(write, Qt::LeftButton);
    for (QPushButton* b : w.findChildren<QPushButton*>())
      if (b->text() == "Open download page") QTest::mouseClick(b, Qt::LeftButton);
  }
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(feedbacks, 1);
  EXPECT_THAT(urls.opened, ElementsAre(QString::fromUtf8(sd::SITE_URL.data())));

  // A lent command that fails is told in a box; the window goes on.
  SettingsDialog w(*store, nullptr, nullptr, nullptr,
                   [] { throw std::runtime_error("URLError: <urlopen error timed out>"); });
  QTest::mouseClick(w.update_btn, Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_THAT(boxes.seen[0].text.toStdString(), HasSubstr("Error code 1002"));
}

// ---- Page navigation and memory ---------------------------------------------------------------

TEST_F(SettingsWindow, StartsOnTheRememberedRowWithinTheList) {
  struct Case {
    QVariant stored;
    bool shell;
    int row;
    const char* page;
  };
  const std::vector<Case> cases = {
      {QVariant(), false, 0, "Photo"}, {QVariant(), true, 0, "Photo"},  // heading row
      {99, false, 7, "Shortcuts"},     {99, true, 13, "Feedback"},
      {-4, false, 0, "Photo"},         {"abc", false, 0, "Photo"},
      {" 3 ", false, 3, "Print"},      {"3.0", false, 0, "Photo"},
      {8, true, 8, "Print"},           {5, false, 5, "Appearance"},
      {3, true, 3, "Photo"},  // CUT-OUT heading: no page of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString() + (c.shell ? " shell" : " bare"));
    store->clear();
    if (c.stored.isValid()) store->setValue(sd::PAGE_KEY, c.stored);
    QWidget host, a, m, p;
    std::unique_ptr<SettingsDialog> w = c.shell ? std::make_unique<SettingsDialog>(
                                                      *store, &host, &a, &m, [] {}, &p, [] {})
                                                : std::make_unique<SettingsDialog>(*store);
    EXPECT_EQ(w->pages->currentRow(), c.row);
    EXPECT_EQ(front(*w), c.page);
    for (QWidget* x : {&a, &m, &p}) x->setParent(&host);
    w.reset();
  }
}

TEST_F(SettingsWindow, OpenOnFindsTheExactTitleOnly) {
  QWidget host, a, m, p;
  SettingsDialog w(
      *store, &host, &a, &m, [] {}, &p, [] {});
  w.open_on("Print");
  EXPECT_EQ(w.pages->currentRow(), 8);
  EXPECT_EQ(front(w), "Print");
  w.open_on("print");
  w.open_on("Output");
  EXPECT_EQ(w.pages->currentRow(), 8);
  w.open_on("Photo");  // the page row, not the PHOTO heading
  EXPECT_EQ(w.pages->currentRow(), 1);

  SettingsDialog bare(*store);
  bare.open_on("Advanced");
  EXPECT_EQ(bare.pages->currentRow(), 0);
  // Clicking a heading row changes nothing.
  bare.open_on("Save");
  const QRect heading = bare.pages->visualItemRect(bare.pages->item(2));
  bare.show();
  QTest::mouseClick(bare.pages->viewport(), Qt::LeftButton, {}, heading.center());
  EXPECT_EQ(front(bare), "Save");
  for (QWidget* x : {&a, &m, &p}) x->setParent(&host);
}

TEST_F(SettingsWindow, EveryWayOfClosingRemembersTheRow) {
  const std::vector<std::pair<const char*, std::function<void(SettingsDialog&)>>> ways = {
      {"Cancel", [](SettingsDialog& w) { button(w, QDialogButtonBox::Cancel)->click(); }},
      {"Escape", [](SettingsDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"close box", [](SettingsDialog& w) { w.close(); }},
      {"Save", [](SettingsDialog& w) { button(w, QDialogButtonBox::Save)->click(); }},
  };
  int row = 2;
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    {
      SettingsDialog w(*store);
      w.pages->setCurrentRow(++row);
      w.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
      close(w);
      EXPECT_FALSE(w.isVisible());
    }
    EXPECT_EQ(store->value(sd::PAGE_KEY).toInt(), row);
    SettingsDialog again(*store);
    EXPECT_EQ(again.pages->currentRow(), row);
  }
}

// ---- Saving and restoring ---------------------------------------------------------------------

TEST_F(SettingsWindow, SaveStoresEveryPageFieldWhereThePrintWindowReads) {
  store->setValue("default/margin", 9);  // a row no page shows: left alone
  SettingsDialog w(*store);
  w.open_on("Print");
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* copies = qobject_cast<QSpinBox*>(w.widget("print/copies_a4"));
  copies->setValue(6);
  qobject_cast<QDoubleSpinBox*>(w.widget("print/offset_y"))->setValue(-2.5);
  auto* guides = qobject_cast<QComboBox*>(w.widget("print/guides"));
  guides->setCurrentIndex(2);
  qobject_cast<QCheckBox*>(w.widget("print/grey"))->setChecked(true);
  qobject_cast<QLineEdit*>(w.widget("print/label_text"))->setText("  Counter 2  ");
  qobject_cast<QComboBox*>(w.widget("background"))->setCurrentText("Sky Blue");

  QTest::mouseClick(button(w, QDialogButtonBox::Save), Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "Settings");
  EXPECT_EQ(boxes.seen[0].text, "Saved. The rest apply to the next photo you open.");
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_FALSE(w.isVisible());

  // A fresh store object reads what the Print window reads.
  auto again = ui::store::settings();
  EXPECT_EQ(again->value("print/copies_a4").toInt(), 6);
  EXPECT_EQ(again->value("print/offset_y").toDouble(), -2.5);
  EXPECT_EQ(again->value("print/guides").toString(), "lines");
  EXPECT_TRUE(sd::truthy(again->value("print/grey")));
  EXPECT_EQ(again->value("print/label_text").toString(), "Counter 2");
  EXPECT_EQ(again->value("default/background").toString(), "Sky Blue");
  EXPECT_EQ(again->value("default/margin").toInt(), 9);
  EXPECT_EQ(again->value("default/curve").toString(), "0,0;255,255");  // the Colour page's curve
  EXPECT_FALSE(again->contains(sd::SHORTCUTS_KEY));  // no host, no key boxes
  const sd::Defaults d = sd::load(*again);
  EXPECT_EQ(d["print/copies_a4"], 6);
  EXPECT_EQ(d["print/dpi"], 0);
  EXPECT_EQ(d["print/fit"], false);
  EXPECT_EQ(again->value(sd::PAGE_KEY).toInt(), w.pages->currentRow());
}

TEST_F(SettingsWindow, TheColourPageEditsStoresAndRestoresTheToneCurve) {
  store->setValue("default/curve", "0,0;64,84;255,255");
  SettingsDialog w(*store);
  w.open_on("Colour");
  w.resize(1000, 700);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* canvas = qobject_cast<ui::curve_edit::CurveCanvas*>(w.widget("curve"));
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(canvas->isVisible());
  EXPECT_EQ(canvas->text(), "0,0;64,84;255,255");
  // The operator bends the curve: a press on it at input 192 and a drag downward.
  const QPoint on = canvas->_to_px(192, 192);
  QTest::mousePress(canvas, Qt::LeftButton, {}, on);
  QTest::mouseMove(canvas, on + QPoint(0, 30));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, on + QPoint(0, 30));
  const QString bent = canvas->text();
  ASSERT_NE(bent, "0,0;64,84;255,255");
  EXPECT_TRUE(bent.startsWith("0,0;64,84;")) << bent.toStdString();
  EXPECT_EQ(bent.count(';'), 3) << bent.toStdString();  // one point more, the ends kept

  // Restore puts the flat curve back on this page only; a second bend is what Save stores.
  button(w, QDialogButtonBox::RestoreDefaults)->click();
  EXPECT_EQ(canvas->text(), "0,0;255,255");
  QTest::mousePress(canvas, Qt::LeftButton, {}, on);
  QTest::mouseMove(canvas, on + QPoint(0, 30));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, on + QPoint(0, 30));
  const QString saved = canvas->text();
  QTest::mouseClick(button(w, QDialogButtonBox::Save), Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(store->value("default/curve").toString(), saved);
  EXPECT_EQ(sd::load(*store)["curve"].toString(), saved);
}

TEST_F(SettingsWindow, CancelStoresOnlyTheRow) {
  {
    SettingsDialog w(*store);
    qobject_cast<QSpinBox*>(w.widget("print/copies_a4"))->setValue(12);
    w.pages->setCurrentRow(4);
    button(w, QDialogButtonBox::Cancel)->click();
  }
  EXPECT_EQ(store->allKeys(), QStringList{sd::PAGE_KEY});
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(SettingsWindow, RestorePutsBackOnlyThePageInFront) {
  ClassicHost host;
  auto w = host.open(*store);
  auto* copies = qobject_cast<QSpinBox*>(w->widget("print/copies_a4"));
  auto* scale = qobject_cast<QDoubleSpinBox*>(w->widget("print/scale"));
  auto* quality = qobject_cast<QSpinBox*>(w->widget("save_quality"));
  auto* look = qobject_cast<QComboBox*>(w->widget("theme"));
  copies->setValue(11);
  scale->setValue(101.5);
  quality->setValue(70);
  look->setCurrentText("Dark");

  // The Print page in front, whatever row; a heading row selected shows it still.
  w->open_on("Print");
  button(*w, QDialogButtonBox::RestoreDefaults)->click();
  EXPECT_EQ(copies->value(), 3);
  EXPECT_EQ(scale->value(), 100.0);
  EXPECT_EQ(quality->value(), 70);  // the Save page keeps its edit
  EXPECT_TRUE(boxes.seen.empty());

  // Appearance: the control goes back, the look in force stays.
  w->open_on("Appearance");
  button(*w, QDialogButtonBox::RestoreDefaults)->click();
  EXPECT_EQ(look->currentText(), "Same as system");
  EXPECT_FALSE(th::is_dark());

  for (const char* page : {"Advanced", "Shortcuts", "Feedback"}) {
    w->open_on(page);
    button(*w, QDialogButtonBox::RestoreDefaults)->click();
  }
  ASSERT_EQ(boxes.seen.size(), 3u);
  for (const auto& seen : boxes.seen) {
    EXPECT_EQ(seen.title, "Nothing to restore");
    EXPECT_EQ(seen.text, "This page has no stored defaults.");
  }
  // Restore, then Cancel: nothing but the row is stored (the classic window keeps its own keys).
  button(*w, QDialogButtonBox::Cancel)->click();
  const QStringList kept = store->allKeys();
  EXPECT_TRUE(kept.contains(sd::PAGE_KEY));
  for (const QString& key : kept)
    EXPECT_FALSE(key.startsWith("default/") || key.startsWith("print/") ||
                 key.startsWith("shortcuts/"))
        << key.toStdString();
  host.close(w);
}

TEST_F(SettingsWindow, ShortcutChoiceComparesKeysNotTheirSpelling) {
  struct Box {
    const char* standard;
    const char* label;
    const char* key;  // empty: an emptied box
  };
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    std::vector<std::pair<QString, QString>> changes;
    QString problem;
  };
  const std::vector<Case> cases = {
      {"all standard, one emptied",
       {{"Ctrl+O", "Open", "Ctrl+O"}, {"Page Down", "Next photo", ""}, {"Page Up", "Back", "PgUp"}},
       {},
       ""},
      {"changed, in box order with the table's spelling",
       {{"Page Down", "Next photo", "Ctrl+Right"}, {"Ctrl+O", "Open", "Ctrl+Shift+O"}},
       {{"Page Down", "Ctrl+Right"}, {"Ctrl+O", "Ctrl+Shift+O"}},
       ""},
      {"given another's standard key",
       {{"Ctrl+O", "Open", "Ctrl+O"}, {"Ctrl+P", "Print", "Ctrl+O"}},
       {},
       "Open and Print both use Ctrl+O. Give one of them another key."},
      {"an emptied box is its standard key",
       {{"Ctrl+S", "Save", "PgDown"}, {"Page Down", "Next photo", ""}},
       {},
       "Save and Next photo both use PgDown. Give one of them another key."},
      {"two boxes on one new key, the earlier named first",
       {{"F2", "Rename", "F9"}, {"Ctrl+Z", "Undo", "Ctrl+Y"}, {"F3", "Find", "F9"}},
       {},
       "Rename and Find both use F9. Give one of them another key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsDialog w(*store);
    for (const Box& b : c.boxes) w.key_boxes.push_back({b.standard, b.label, key_box(w, b.key)});
    const auto [changes, problem] = w._shortcut_choice();
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(problem, c.problem);
  }
}

TEST_F(SettingsWindow, SaveStoresTheShortcutChoiceAndRebinds) {
  store->setValue(sd::SHORTCUTS_KEY, R"({"Ctrl+O": "F5"})");
  TableHost host;
  {
    SettingsDialog w(*store, &host);
    EXPECT_TRUE(w.key_boxes.empty());  // the key boxes come with the Shortcuts page
    w.key_boxes.push_back({"Ctrl+O", "Open", key_box(w, "Ctrl+O")});
    w.key_boxes.push_back({"Page Down", "Next photo", key_box(w, "PgDown")});
    w.key_boxes.push_back({"Ctrl+P", "Print", key_box(w, "Ctrl+Shift+P")});
    w.save();
    EXPECT_EQ(w.result(), QDialog::Accepted);
  }
  EXPECT_EQ(store->value(sd::SHORTCUTS_KEY).toString(), R"({"Ctrl+P": "Ctrl+Shift+P"})");
  EXPECT_EQ(host.rebinds, 1);

  // Every box at its standard key drops every earlier change.
  {
    SettingsDialog w(*store, &host);
    w.key_boxes.push_back({"Ctrl+P", "Print", key_box(w, "")});
    w.save();
  }
  EXPECT_EQ(store->value(sd::SHORTCUTS_KEY).toString(), "{}");
  EXPECT_EQ(host.rebinds, 2);

  // A host that cannot bind again: stored all the same.
  TableOnlyHost plain;
  {
    SettingsDialog w(*store, &plain);
    w.key_boxes.push_back({"Ctrl+P", "Print", key_box(w, "F8")});
    w.save();
  }
  EXPECT_EQ(store->value(sd::SHORTCUTS_KEY).toString(), R"({"Ctrl+P": "F8"})");

  // No key boxes: the stored choice stays, nothing is rebound, the fields are still saved.
  {
    SettingsDialog w(*store, &host);
    qobject_cast<QSpinBox*>(w.widget("print/copies_4x6"))->setValue(8);
    w.save();
  }
  EXPECT_EQ(store->value(sd::SHORTCUTS_KEY).toString(), R"({"Ctrl+P": "F8"})");
  EXPECT_EQ(host.rebinds, 2);
  EXPECT_EQ(store->value("print/copies_4x6").toInt(), 8);
}

TEST_F(SettingsWindow, AClashRefusesTheWholeSave) {
  TableHost host;
  SettingsDialog w(*store, &host);
  w.key_boxes.push_back({"Ctrl+O", "Open a photo, or several", key_box(w, "Ctrl+O")});
  w.key_boxes.push_back({"Ctrl+P", "Print", key_box(w, "Ctrl+O")});
  qobject_cast<QSpinBox*>(w.widget("print/copies_a4"))->setValue(9);
  qobject_cast<QComboBox*>(w.widget("theme"))->setCurrentText("Dark");
  w.open_on("Shortcuts");
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  boxes.picture = "settings_shortcut_clash";
  QTest::mouseClick(button(w, QDialogButtonBox::Save), Qt::LeftButton);

  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "Shortcuts");
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[0].text,
            "Open a photo, or several and Print both use Ctrl+O. Give one of them another key.");
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(store->allKeys().isEmpty());
  EXPECT_EQ(host.rebinds, 0);
  EXPECT_FALSE(th::is_dark());
  EXPECT_EQ(qobject_cast<QSpinBox*>(w.widget("print/copies_a4"))->value(), 9);
}

TEST_F(SettingsWindow, AStoreThatCannotBeWrittenIsNotReportedSaved) {
  // A folder where the settings file goes: every write fails, even for root.
  testsupport::TempDir dir;
  const auto blocked = dir / "settings.ini";
  std::filesystem::create_directory(blocked);
  QSettings broken(QString::fromStdString(blocked.string()), QSettings::IniFormat);
  TableHost host;
  SettingsDialog w(broken, &host);
  w.key_boxes.push_back({"Ctrl+P", "Print", key_box(w, "F8")});
  qobject_cast<QComboBox*>(w.widget("theme"))->setCurrentText("Dark");
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  boxes.picture = "settings_not_saved";
  w.save();

  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_THAT(boxes.seen[0].text.toStdString(), HasSubstr("Error code 10"));
  EXPECT_TRUE(w.isVisible());
  EXPECT_NE(w.result(), QDialog::Accepted);
  EXPECT_EQ(host.rebinds, 0);
  EXPECT_FALSE(th::is_dark());
}

// ---- Theme switch and printer settings --------------------------------------------------------

TEST_F(SettingsWindow, TheSwitchFlipsAndStoresTheLookAtOnce) {
  // "Same as system" on a light desktop.
  {
    SettingsDialog w(*store);
    EXPECT_EQ(w.theme_btn->text(), "Dark mode");
    EXPECT_EQ(w.theme_btn->toolTip(), "Switch between the light and the dark look");
    QTest::mouseClick(w.theme_btn, Qt::LeftButton);
    EXPECT_TRUE(th::is_dark());
    EXPECT_EQ(store->value("default/theme").toString(), "Dark");
    EXPECT_EQ(sd::value(w.widget("theme")), "Dark");
    EXPECT_EQ(w.theme_btn->text(), "Light mode");
    button(w, QDialogButtonBox::Cancel)->click();
  }
  // The switch stays after Cancel; a second window names the way back.
  EXPECT_TRUE(th::is_dark());
  EXPECT_EQ(store->value("default/theme").toString(), "Dark");
  SettingsDialog w(*store);
  EXPECT_EQ(w.theme_btn->text(), "Light mode");
  QTest::mouseClick(w.theme_btn, Qt::LeftButton);
  EXPECT_FALSE(th::is_dark());
  EXPECT_EQ(store->value("default/theme").toString(), "Light");
  EXPECT_EQ(w.theme_btn->text(), "Dark mode");
  // Choosing in the Theme control changes neither the look nor the caption; Save applies it.
  qobject_cast<QComboBox*>(w.widget("theme"))->setCurrentText("Dark");
  EXPECT_FALSE(th::is_dark());
  EXPECT_EQ(w.theme_btn->text(), "Dark mode");
  w.save();
  EXPECT_TRUE(th::is_dark());
  EXPECT_EQ(store->value("default/theme").toString(), "Dark");
}

TEST_F(SettingsWindow, PrinterButtonOpensThePrintersOwnPage) {
  UrlCatcher urls;
  sd::detail::set_default_printer_source([] { return QString("Quorvel_PDF"); });
  SettingsDialog w(*store);
  QTest::mouseClick(w.printer_btn, Qt::LeftButton);
  EXPECT_THAT(urls.opened, ElementsAre("http://localhost:631/printers/Quorvel_PDF"));
  // No default printer: the list of printers (system-config-printer when installed).
  sd::detail::set_default_printer_source([] { return QString(); });
  QTest::mouseClick(w.printer_btn, Qt::LeftButton);
  if (QStandardPaths::findExecutable("system-config-printer").isEmpty()) {
    EXPECT_THAT(urls.opened, ElementsAre("http://localhost:631/printers/Quorvel_PDF",
                                         "http://localhost:631/printers/"));
  }
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(store->allKeys().isEmpty());

  // The system's own default printer, as CUPS names it here.
  sd::detail::set_default_printer_source({});
  urls.opened.clear();
  const QString system = QPrinterInfo::defaultPrinterName();
  QTest::mouseClick(w.printer_btn, Qt::LeftButton);
  if (!system.isEmpty()) {
    EXPECT_THAT(urls.opened, ElementsAre("http://localhost:631/printers/" + system));
  } else if (QStandardPaths::findExecutable("system-config-printer").isEmpty()) {
    EXPECT_THAT(urls.opened, ElementsAre("http://localhost:631/printers/"));
  }
}

TEST_F(SettingsWindow, APrinterPageThatWillNotOpenIsSaidPlainly) {
  QString asked = "unset";
  sd::detail::set_default_printer_source([] { return QString("Counter Printer"); });
  sd::detail::set_printer_settings_opener([&](const QString& name) {
    asked = name;
    return false;
  });
  SettingsDialog w(*store);
  QTest::mouseClick(w.printer_btn, Qt::LeftButton);
  EXPECT_EQ(asked, "Counter Printer");
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_THAT(boxes.seen[0].text.toStdString(), HasSubstr("Counter Printer"));
  EXPECT_THAT(boxes.seen[0].text.toStdString(), ::testing::Not(HasSubstr("/")));
}

// ---- Pictures ---------------------------------------------------------------------------------

TEST_F(SettingsWindow, PicturesOfEveryPageLightAndDark) {
  ClassicHost host;
  for (const char* look : {"Light", "Dark"}) {
    // The look as the operator chose it: applied at start, stored, shown in the Theme control.
    th::apply(qApp, look);
    store->setValue("default/theme", look);
    QElapsedTimer clock;
    clock.start();
    auto w = host.open(*store);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    std::cout << "Settings window (" << look << ") built and painted in " << clock.elapsed()
              << " ms\n";
    EXPECT_EQ(w->theme_btn->text(), QString(look) == "Dark" ? "Light mode" : "Dark mode");
    // Built under a style sheet already in force, the side list's rows take its height.
    EXPECT_GE(w->pages->visualItemRect(w->pages->item(0)).height(), 30);
    for (int row = 0; row < w->pages->count(); ++row) {
      QListWidgetItem* item = w->pages->item(row);
      if (!item->data(Qt::UserRole).isValid()) continue;
      w->pages->setCurrentRow(row);
      QApplication::processEvents();
      std::string name = "settings_" + item->text().trimmed().toLower().toStdString() + "_" +
                         QString(look).toLower().toStdString();
      std::replace(name.begin(), name.end(), ' ', '_');
      EXPECT_FALSE(testsupport::save_screen(w.get(), name).empty()) << name;
    }
    host.close(w);
  }
}

#include "settings_window_test.moc"
