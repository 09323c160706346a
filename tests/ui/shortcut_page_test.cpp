// The Settings window's Shortcuts page over a host's shortcut table: one key box per listed action
// with the key in force and the standard key in its tooltip, one combination per box, "Back to the
// standard keys", and Save through real key presses: changed keys stored in box order, clashes
// refused, emptied boxes and stale stored keys gone, the host rebinding at once. A picture of the
// page, and the classic window as host.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <memory>
#include <vector>

#include "support/modal.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/shortcuts.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace sd = ui::settings_dialog;
using ui::main_window::ShortcutRow;

namespace {

// A window with a shortcut table of its own, part of the real one's rows, the tricky ones kept:
// two keys for one action, a key Qt spells its own way, keys without words, rows that only
// explain, and a standard key given twice.
class Host : public QWidget, public sd::ShortcutTableHost, public sd::ShortcutRebindHost {
 public:
  std::vector<ShortcutRow> _shortcut_table() override {
    const auto act = [] {};
    return {
        {"File", "Open a photo, or several", "Ctrl+O", act},
        {"File", "Open as-is, keeping the background", "Ctrl+Alt+O", act},
        {"File", "Save the sheet", "Ctrl+S", act},
        {"File", "Save this photo on its own", "Ctrl+Shift+S", act},
        {"File", "Print", "Ctrl+P", act},
        {"File", "Page setup — margins, gap, per row", "Ctrl+Shift+P", act},
        {"File", "Close the photo", "Ctrl+W", act},
        {"Edit", "Undo", "Ctrl+Z", act},
        {"Edit", "Redo", "Ctrl+Shift+Z", act},
        {"Edit", "Crop by hand", "C", act},
        {"Edit", "Something else on Open's key", "Ctrl+O", act},
        {"Batch", "Next photo", "Page Down", act},
        {"Batch", "Previous photo", "Page Up", act},
        {"View", "Fit on screen", "Ctrl+0", act},
        {"View", "Full screen", "F", act},
        {"View", "Full screen", "F11", act},
        {"View", "This shortcut list", "F1", act},
        {"Position", "Arrow keys", "Arrow keys", nullptr},
        {"Position", "", "Left", act},
        {"Position", "", "Right", act},
        {"Position", "Shift + arrows", "Shift + arrows", nullptr},
    };
  }
  void rebind_shortcuts() override { ++rebinds; }
  int rebinds = 0;
};

class ShortcutPage : public ::testing::Test {
 protected:
  void SetUp() override {
    store = ui::store::settings();
    store->clear();
  }
  void TearDown() override { store->clear(); }

  std::unique_ptr<sd::SettingsDialog> open() {
    auto d = std::make_unique<sd::SettingsDialog>(*store, &host);
    d->open_on("Shortcuts");
    return d;
  }
  QKeySequenceEdit* box(sd::SettingsDialog& d, const QString& standard) {
    for (const sd::KeyBox& kb : d.key_boxes)
      if (kb.standard == standard) return kb.box;
    return nullptr;
  }
  // Presses the keys into a box as the operator does: a click, then the keys.
  void press(QKeySequenceEdit* b,
             const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& ks) {
    b->setFocus();
    for (const auto& [key, mods] : ks) QTest::keyClick(b, key, mods);
  }
  // Save, with every box it raises answered; returns the titles and texts seen.
  QStringList save(sd::SettingsDialog& d) {
    auto seen = std::make_shared<QStringList>();
    testsupport::answer_modal_of<QMessageBox>([seen](QMessageBox* m) {
      *seen << m->windowTitle() + "|" + m->text();
      m->accept();
    });
    d.save();
    return *seen;
  }
  QString stored() { return store->value(sd::SHORTCUTS_KEY).toString(); }

  std::unique_ptr<QSettings> store;
  Host host;
};

QString seq(QKeySequenceEdit* b) { return b->keySequence().toString(QKeySequence::PortableText); }

}  // namespace

TEST_F(ShortcutPage, OneBoxPerListedActionShowingTheKeyInForce) {
  store->setValue(sd::SHORTCUTS_KEY, R"({"Ctrl+P": "Ctrl+Shift+F9", "Ctrl+Gone": "Ctrl+J"})");
  auto d = open();
  QStringList standards;
  for (const sd::KeyBox& kb : d->key_boxes) standards << kb.standard;
  EXPECT_EQ(standards, (QStringList{"Ctrl+O", "Ctrl+Alt+O", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+P",
                                    "Ctrl+Shift+P", "Ctrl+W", "Ctrl+Z", "Ctrl+Shift+Z", "C",
                                    "Page Down", "Page Up", "Ctrl+0", "F", "F11", "F1"}));
  EXPECT_EQ(d->key_boxes[0].label, "Open a photo, or several");  // the first row of a key wins

  // Each box: its row's words, the key in force, the standard key in the tooltip.
  QScrollArea* scroll = nullptr;
  QFormLayout* form = nullptr;
  for (QScrollArea* s : d->findChildren<QScrollArea*>())
    if (s->widget() != nullptr && s->widget()->isAncestorOf(d->key_boxes[0].box)) scroll = s;
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->widgetResizable());
  EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
  EXPECT_GE(scroll->minimumHeight(), 300);
  form = qobject_cast<QFormLayout*>(scroll->widget()->layout());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->labelAlignment(), Qt::AlignRight | Qt::AlignVCenter);
  ASSERT_EQ(form->rowCount(), 17);
  const auto label_of = [&](int row) {
    return qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text();
  };
  EXPECT_EQ(label_of(0), "File \u00b7 Open a photo, or several");
  EXPECT_EQ(label_of(13), "View \u00b7 Full screen");
  EXPECT_EQ(label_of(14), "View \u00b7 Full screen");
  EXPECT_EQ(seq(box(*d, "Ctrl+P")), "Ctrl+Shift+F9");
  EXPECT_EQ(box(*d, "Ctrl+P")->toolTip(), "Standard key: Ctrl+P");
  EXPECT_EQ(seq(box(*d, "Ctrl+O")), "Ctrl+O");
  EXPECT_EQ(box(*d, "Page Down")->keySequence(), QKeySequence(Qt::Key_PageDown));
  auto* back = qobject_cast<QPushButton*>(form->itemAt(16, QFormLayout::SpanningRole)->widget());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->text(), "Back to the standard keys");

  ui::theme::apply(qApp, "Light");
  d->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
  QApplication::processEvents();
  EXPECT_TRUE(box(*d, "Ctrl+O")->isVisible());
  testsupport::save_screen(d.get(), "settings_shortcut_keys");

  // Back to the standard keys, then Save: the empty object, the stale key gone, a rebind.
  back->click();
  EXPECT_EQ(seq(box(*d, "Ctrl+P")), "Ctrl+P");
  EXPECT_EQ(stored(), R"({"Ctrl+P": "Ctrl+Shift+F9", "Ctrl+Gone": "Ctrl+J"})");  // not yet
  const QStringList seen = save(*d);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith("Settings|Saved.")) << seen[0].toStdString();
  EXPECT_EQ(stored(), "{}");
  EXPECT_EQ(host.rebinds, 1);
  EXPECT_TRUE(ui::shortcuts::overrides(*store).empty());
}

TEST_F(ShortcutPage, ABoxHoldsOneCombinationAndSaveStoresTheChangesInTableOrder) {
  store->setValue(sd::SHORTCUTS_KEY, R"({"Ctrl+W": "Ctrl+Shift+W"})");
  auto d = open();
  d->show();
  // Two combinations pressed: the box keeps the last one only.
  press(box(*d, "F11"), {{Qt::Key_K, Qt::ControlModifier}, {Qt::Key_J, Qt::ControlModifier}});
  EXPECT_EQ(seq(box(*d, "F11")), "Ctrl+J");
  press(box(*d, "Ctrl+O"), {{Qt::Key_F2, Qt::NoModifier}});
  EXPECT_EQ(seq(box(*d, "Ctrl+O")), "F2");
  box(*d, "Ctrl+W")->clear();  // an emptied box is the standard key again
  ASSERT_TRUE(save(*d).value(0).startsWith("Settings|"));
  EXPECT_EQ(stored(), R"({"Ctrl+O": "F2", "F11": "Ctrl+J"})");
  EXPECT_EQ(host.rebinds, 1);
  EXPECT_EQ(ui::shortcuts::overrides(*store),
            (ui::shortcuts::Overrides{{"Ctrl+O", "F2"}, {"F11", "Ctrl+J"}}));

  // The next window shows the stored keys; a Save that changes nothing keeps Page Down and Page
  // Up out of the store although Qt spells them its own way.
  auto again = open();
  EXPECT_EQ(seq(box(*again, "F11")), "Ctrl+J");
  EXPECT_EQ(seq(box(*again, "Ctrl+W")), "Ctrl+W");
  ASSERT_FALSE(save(*again).isEmpty());
  EXPECT_EQ(stored(), R"({"Ctrl+O": "F2", "F11": "Ctrl+J"})");
}

TEST_F(ShortcutPage, AKeyGivenTwiceIsRefusedAndNothingIsStored) {
  const struct {
    std::vector<std::pair<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>>> presses;
    QString sentence;
  } cases[] = {
      // Another action's standard key while that action keeps it; the earlier box is named first.
      {{{"F11", {Qt::Key_O, Qt::ControlModifier}}},
       "Open a photo, or several and Full screen both use Ctrl+O. Give one of them another key."},
      // Two boxes set to one new key.
      {{{"Ctrl+Z", {Qt::Key_F9, Qt::NoModifier}}, {"Ctrl+S", {Qt::Key_F9, Qt::NoModifier}}},
       "Save the sheet and Undo both use F9. Give one of them another key."},
      // A key Qt spells its own way is the same key.
      {{{"C", {Qt::Key_PageDown, Qt::NoModifier}}},
       "Crop by hand and Next photo both use PgDown. Give one of them another key."},
  };
  for (const auto& c : cases) {
    store->setValue(sd::SHORTCUTS_KEY, "not json at all");
    auto d = open();
    d->show();
    for (const auto& [standard, key] : c.presses) press(box(*d, standard), {key});
    const QStringList seen = save(*d);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0], "Shortcuts|" + c.sentence);
    EXPECT_EQ(stored(), "not json at all");
    EXPECT_EQ(host.rebinds, 0);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->result(), 0);
  }
}

TEST_F(ShortcutPage, WithoutAHostThePageOnlySaysWhereToGo) {
  store->setValue(sd::SHORTCUTS_KEY, R"({"Ctrl+O": "F2"})");
  QWidget plain;
  sd::SettingsDialog d(*store, &plain);
  EXPECT_TRUE(d.key_boxes.empty());
  bool said = false;
  for (QLabel* l : d.findChildren<QLabel*>())
    said = said || l->text() == "Open Settings from the main window to change the keys.";
  EXPECT_TRUE(said);
  ASSERT_FALSE(save(d).isEmpty());
  EXPECT_EQ(stored(), R"({"Ctrl+O": "F2"})");  // untouched
}

TEST(ShortcutOverrides, OnlyAStoredObjectGivesKeys) {
  auto store = ui::store::settings();
  const struct {
    QVariant stored;
    ui::shortcuts::Overrides keys;
  } cases[] = {
      {QVariant(), {}},
      {QString(""), {}},
      {QString("{}"), {}},
      {QString("[1, 2]"), {}},
      {QString("7"), {}},
      {QString("null"), {}},
      {QString(R"({"Ctrl+O": "F2")"), {}},
      {QString("F2"), {}},
      {QString(R"({"F": 5, "Ctrl+O": "F2"})"), {{"F", "5"}, {"Ctrl+O", "F2"}}},
  };
  for (const auto& c : cases) {
    store->remove("shortcuts/main");
    if (c.stored.isValid()) store->setValue("shortcuts/main", c.stored);
    EXPECT_EQ(ui::shortcuts::overrides(*store), c.keys) << c.stored.toString().toStdString();
  }
  store->setValue("shortcuts/editor", R"({"B": "N"})");
  EXPECT_EQ(ui::shortcuts::overrides(*store, "editor"), (ui::shortcuts::Overrides{{"B", "N"}}));
  store->clear();
}

TEST_F(ShortcutPage, TheClassicWindowOffersItsTable) {
  auto w = ui::main_window::Main::create();
  sd::SettingsDialog d(*w->settings, w.get());
  // Whatever the window's table lists gets a box; the page itself is never the sentence.
  bool note = false;
  for (QLabel* l : d.findChildren<QLabel*>())
    note = note || l->text() == "Open Settings from the main window to change the keys.";
  EXPECT_FALSE(note);
  std::size_t listed = 0;
  QStringList keys;
  for (const ShortcutRow& row : w->_shortcut_table()) {
    if (row.label.isEmpty() || !row.action || keys.contains(row.key)) continue;
    keys << row.key;
    ++listed;
  }
  EXPECT_EQ(d.key_boxes.size(), listed);
}
