// Settings opened from the classic window itself, as the operator opens it: the Shortcuts page over
// the window's own key table, a key changed there working in the window as soon as Save closes it,
// a clash refused, the standard keys brought back; the Print page edited from the print section's
// button and read by the Print window while the photo on screen keeps its own margin; a Cancel
// that stores only the page row and recomposes nothing; and pictures of what the operator sees.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "support/modal.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/print_dialog.h"
#include "ui/settings_dialog.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace sd = ui::settings_dialog;
namespace pd = ui::print_dialog;
using testsupport::answer_modal;
using testsupport::answer_modal_of;
using testsupport::wait_until;
using ui::main_window::Main;
using ui::main_window::ShortcutRow;

namespace {

// A classic window that counts its recompositions.
class Counted : public Main {
 public:
  int rebuilds = 0;
  void rebuild() override {
    ++rebuilds;
    Main::rebuild();
  }
};

QPushButton* button(sd::SettingsDialog* d, QDialogButtonBox::StandardButton which) {
  return d->findChild<QDialogButtonBox*>()->button(which);
}

QKeySequenceEdit* key_box(sd::SettingsDialog* d, const QString& standard) {
  for (const sd::KeyBox& kb : d->key_boxes)
    if (kb.standard == standard) return kb.box;
  return nullptr;
}

QPushButton* back_to_standard(sd::SettingsDialog* d) {
  for (QPushButton* b : d->findChildren<QPushButton*>())
    if (b->text() == "Back to the standard keys") return b;
  return nullptr;
}

// The message box a step raises, answered with OK, as "title|text"; its picture is saved under
// `picture` when one is named.
std::shared_ptr<QStringList> answer_boxes(const std::string& picture = {}) {
  auto seen = std::make_shared<QStringList>();
  answer_modal_of<QMessageBox>([seen, picture](QMessageBox* m) {
    *seen << m->windowTitle() + "|" + m->text();
    if (!picture.empty()) testsupport::save_screen(m, picture);
    m->accept();
  });
  return seen;
}

class MainSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Light; });
    ui::theme::apply(qApp, "Light");
    w = Main::create<Counted>();
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    activate();
  }
  void TearDown() override {
    w.reset();
    ui::theme::detail::set_system_scheme_source({});
    ui::store::settings()->clear();
  }
  void activate() {
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == w.get(); }));
  }
  // A key pressed as the operator does, on whatever has the focus in the window.
  void press(const QKeySequence& key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    QTest::keySequence(target, key);
    QApplication::processEvents();
  }
  // Opens Settings with the window's Settings button and runs `inside` on it while it is up.
  void through_settings_button(std::function<void(sd::SettingsDialog*)> inside) {
    answer_modal([inside = std::move(inside)](QWidget* m) {
      auto* d = qobject_cast<sd::SettingsDialog*>(m);
      ASSERT_NE(d, nullptr);
      inside(d);
      if (d->isVisible()) d->reject();  // a failed step leaves nothing open behind it
    });
    QTest::mouseClick(w->settings_btn, Qt::LeftButton);
  }
  std::unique_ptr<Counted> w;
};

}  // namespace

// ---- Shortcut keys ---------------------------------------------------------------------------

TEST_F(MainSettings, AKeyChangedInSettingsWorksInTheWindowAtOnce) {
  // Before: F7 shows and hides the left panel, Ctrl+J does nothing.
  press(QKeySequence("F7"));
  ASSERT_TRUE(w->sidebar_btn->isChecked());
  press(QKeySequence("F7"));
  ASSERT_FALSE(w->sidebar_btn->isChecked());

  std::size_t listed = 0;
  {
    QStringList seen_keys;
    for (const ShortcutRow& row : w->_shortcut_table()) {
      if (row.label.isEmpty() || !row.action || seen_keys.contains(row.key)) continue;
      seen_keys << row.key;
      ++listed;
    }
  }
  std::shared_ptr<QStringList> clash;
  std::shared_ptr<QStringList> saved;
  through_settings_button([&](sd::SettingsDialog* d) {
    // The window's whole table, one box per listed action.
    EXPECT_EQ(d->key_boxes.size(), listed);
    EXPECT_GE(listed, 40u);
    d->open_on("Shortcuts");
    QKeySequenceEdit* panel = key_box(d, "F7");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->toolTip(), "Standard key: F7");

    // First the operator gives it Open's key: refused with a warning, the window stays.
    panel->setFocus();
    QTest::keyClick(panel, Qt::Key_O, Qt::ControlModifier);
    d->stack->currentWidget()->findChild<QScrollArea*>()->ensureWidgetVisible(panel);
    testsupport::save_screen(d, "main_settings_shortcuts");
    clash = answer_boxes("main_settings_shortcut_clash");
    QTest::mouseClick(button(d, QDialogButtonBox::Save), Qt::LeftButton);
    EXPECT_TRUE(d->isVisible());

    // Then a free key.
    panel->setFocus();
    QTest::keyClick(panel, Qt::Key_J, Qt::ControlModifier);
    saved = answer_boxes();
    QTest::mouseClick(button(d, QDialogButtonBox::Save), Qt::LeftButton);
  });
  ASSERT_TRUE(clash && saved);
  ASSERT_EQ(clash->size(), 1);
  EXPECT_EQ(clash->at(0),
            "Shortcuts|Open a photo, or several and Show or hide the left panel both use Ctrl+O. "
            "Give one of them another key.");
  ASSERT_EQ(saved->size(), 1);
  EXPECT_TRUE(saved->at(0).startsWith("Settings|Saved.")) << saved->at(0).toStdString();
  EXPECT_EQ(w->settings->value(sd::SHORTCUTS_KEY).toString(), R"({"F7": "Ctrl+J"})");

  // The new key works in the window straight away; the old one is free.
  activate();
  press(QKeySequence("Ctrl+J"));
  EXPECT_TRUE(w->sidebar_btn->isChecked());
  press(QKeySequence("F7"));
  EXPECT_TRUE(w->sidebar_btn->isChecked());
  press(QKeySequence("Ctrl+J"));
  EXPECT_FALSE(w->sidebar_btn->isChecked());
  // Open keeps its own key (the clash was never stored).
  EXPECT_EQ(w->settings->value(sd::SHORTCUTS_KEY).toString().count(':'), 1);
}

TEST_F(MainSettings, BackToTheStandardKeysUndoesTheShopsKeys) {
  w->settings->setValue(sd::SHORTCUTS_KEY, R"({"F7": "Ctrl+J", "Page Down": "Ctrl+Right"})");
  w->rebind_shortcuts();
  press(QKeySequence("Ctrl+J"));
  ASSERT_TRUE(w->sidebar_btn->isChecked());

  std::shared_ptr<QStringList> saved;
  through_settings_button([&](sd::SettingsDialog* d) {
    EXPECT_EQ(key_box(d, "F7")->keySequence(), QKeySequence("Ctrl+J"));
    EXPECT_EQ(key_box(d, "Page Down")->keySequence(), QKeySequence("Ctrl+Right"));
    QPushButton* back = back_to_standard(d);
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(key_box(d, "F7")->keySequence(), QKeySequence("F7"));
    EXPECT_EQ(key_box(d, "Page Down")->keySequence(), QKeySequence(Qt::Key_PageDown));
    saved = answer_boxes();
    QTest::mouseClick(button(d, QDialogButtonBox::Save), Qt::LeftButton);
  });
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1);
  EXPECT_EQ(w->settings->value(sd::SHORTCUTS_KEY).toString(), "{}");

  activate();
  press(QKeySequence("F7"));
  EXPECT_FALSE(w->sidebar_btn->isChecked());
  press(QKeySequence("Ctrl+J"));
  EXPECT_FALSE(w->sidebar_btn->isChecked());
}

TEST_F(MainSettings, AKeyTheWindowKeepsForNudgingIsNotGivenAway) {
  // Two shortcuts on one key both stay silent: the action and the nudge would both be lost.
  const struct {
    const char* standard;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QString sentence;
  } cases[] = {
      {"F7", Qt::Key_Left, Qt::ShiftModifier,
       "Show or hide the left panel and Nudge photos 10 mm both use Shift+Left. Give one of them "
       "another key."},
      {"C", Qt::Key_Up, Qt::NoModifier,
       "Crop by hand and Nudge photos 1 mm both use Up. Give one of them another key."},
  };
  for (const auto& c : cases) {
    std::shared_ptr<QStringList> seen;
    through_settings_button([&](sd::SettingsDialog* d) {
      QKeySequenceEdit* box = key_box(d, c.standard);
      ASSERT_NE(box, nullptr);
      d->open_on("Shortcuts");
      box->setFocus();
      QTest::keyClick(box, c.key, c.mods);
      seen = answer_boxes();
      QTest::mouseClick(button(d, QDialogButtonBox::Save), Qt::LeftButton);
      EXPECT_TRUE(d->isVisible());
    });
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->size(), 1);
    EXPECT_EQ(seen->at(0), "Shortcuts|" + c.sentence);
    EXPECT_FALSE(w->settings->contains(sd::SHORTCUTS_KEY));
  }
  // The nudge still moves the photos' keys: Shift+Left stays bound once, to the nudge alone.
  int on_key = 0;
  for (QShortcut* s : w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
    on_key += s->key() == QKeySequence("Shift+Left") ? 1 : 0;
  EXPECT_EQ(on_key, 1);
}

// ---- The Print page, Cancel --------------------------------------------------------------------

TEST_F(MainSettings, ThePrintPageSavedIsWhatThePrintWindowReadsAndThePhotoKeepsItsMargin) {
  w->open(QStringList{QString::fromStdString(testsupport::asset("grace_hopper.jpg").string())});
  ASSERT_TRUE(w->original);
  // The operator's own layout for the photo on screen, away from the stored defaults.
  w->margin_mm->setValue(w->margin_mm->value() + 4);
  w->gap_mm->setValue(w->gap_mm->value() + 2);
  const int margin = w->margin_mm->value();
  const int gap = w->gap_mm->value();
  const int face = w->face_pct->value();
  const QString size = w->size_box->currentText();
  const int rebuilt = w->rebuilds;

  std::shared_ptr<QStringList> saved;
  answer_modal([&](QWidget* m) {
    auto* d = qobject_cast<sd::SettingsDialog*>(m);
    ASSERT_NE(d, nullptr);
    // The print section's button opens on the Print page.
    EXPECT_EQ(d->pages->currentItem()->text().trimmed(), "Print");
    const auto pick = [&](const char* key, const QVariant& v) {
      auto* box = qobject_cast<QComboBox*>(d->widget(key));
      ASSERT_NE(box, nullptr) << key;
      const int at = box->findData(v);
      ASSERT_GE(at, 0) << key;
      box->setCurrentIndex(at);
    };
    pick("print/fit", true);
    pick("print/dpi", 600);
    pick("print/guides", QString("ticks"));
    qobject_cast<QCheckBox*>(d->widget("print/grey"))->setChecked(true);
    qobject_cast<QCheckBox*>(d->widget("print/label"))->setChecked(true);
    auto* text = qobject_cast<QLineEdit*>(d->widget("print/label_text"));
    text->setFocus();
    QTest::keyClicks(text, "Counter 2 ");
    qobject_cast<QDoubleSpinBox*>(d->widget("print/offset_x"))->setValue(1.5);
    qobject_cast<QDoubleSpinBox*>(d->widget("print/offset_y"))->setValue(-2.0);
    qobject_cast<QDoubleSpinBox*>(d->widget("print/scale"))->setValue(101.5);
    saved = answer_boxes();
    QTest::mouseClick(button(d, QDialogButtonBox::Save), Qt::LeftButton);
    if (d->isVisible()) d->reject();
  });
  QTest::mouseClick(w->print_settings_btn, Qt::LeftButton);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1);
  EXPECT_EQ(saved->at(0), "Settings|Saved. The rest apply to the next photo you open.");

  // The photo on screen keeps what the operator set, and its sheet was laid again.
  EXPECT_EQ(w->margin_mm->value(), margin);
  EXPECT_EQ(w->gap_mm->value(), gap);
  EXPECT_EQ(w->face_pct->value(), face);
  EXPECT_EQ(w->size_box->currentText(), size);
  EXPECT_GT(w->rebuilds, rebuilt);

  // The Print window, opened afterwards, starts from the saved choices.
  pd::PrintOptions print(w.get());
  const pd::Options o = print.values();
  EXPECT_TRUE(o.fit);
  EXPECT_EQ(o.dpi, 600);
  EXPECT_EQ(o.guides, "ticks");
  EXPECT_TRUE(o.greyscale);
  EXPECT_TRUE(o.label);
  EXPECT_EQ(o.label_text, "Counter 2");
  EXPECT_EQ(o.offset_x, 1.5);
  EXPECT_EQ(o.offset_y, -2.0);
  EXPECT_EQ(o.scale, 101.5);
}

TEST_F(MainSettings, CancelStoresOnlyThePageRowAndLeavesThePhotoAlone) {
  w->open(QStringList{QString::fromStdString(testsupport::asset("grace_hopper.jpg").string())});
  ASSERT_TRUE(w->original);
  w->margin_mm->setValue(w->margin_mm->value() + 3);
  const int margin = w->margin_mm->value();
  QApplication::processEvents();
  const QStringList before = w->settings->allKeys();
  const int rebuilt = w->rebuilds;

  through_settings_button([&](sd::SettingsDialog* d) {
    d->open_on("Print");
    qobject_cast<QSpinBox*>(d->widget("print/copies_a4"))->setValue(12);
    d->open_on("Photo");
    qobject_cast<QComboBox*>(d->widget("paper"))->setCurrentIndex(1);
    d->open_on("Shortcuts");
    key_box(d, "F7")->setKeySequence(QKeySequence("Ctrl+J"));
    QTest::mouseClick(button(d, QDialogButtonBox::Cancel), Qt::LeftButton);
  });
  QStringList added = w->settings->allKeys();
  for (const QString& k : before) added.removeAll(k);
  EXPECT_EQ(added, QStringList{sd::PAGE_KEY});
  EXPECT_FALSE(w->settings->contains("print/copies_a4"));
  EXPECT_FALSE(w->settings->contains(sd::SHORTCUTS_KEY));
  EXPECT_EQ(w->margin_mm->value(), margin);
  EXPECT_EQ(w->rebuilds, rebuilt);
  // Nothing was rebound either.
  activate();
  press(QKeySequence("F7"));
  EXPECT_TRUE(w->sidebar_btn->isChecked());
}

// ---- The look ----------------------------------------------------------------------------------

TEST_F(MainSettings, TheSwitchTurnsTheWindowDarkAtOnceAndACancelKeepsIt) {
  const QColor light = w->palette().color(QPalette::Window);
  through_settings_button([&](sd::SettingsDialog* d) {
    d->open_on("Appearance");
    EXPECT_EQ(d->theme_btn->text(), "Dark mode");
    QTest::mouseClick(d->theme_btn, Qt::LeftButton);
    EXPECT_EQ(d->theme_btn->text(), "Light mode");
    EXPECT_EQ(sd::value(d->widget("theme")), "Dark");
    QApplication::processEvents();
    testsupport::save_screen(d, "main_settings_switched_dark");
    QTest::mouseClick(button(d, QDialogButtonBox::Cancel), Qt::LeftButton);
  });
  EXPECT_TRUE(ui::theme::is_dark());
  EXPECT_EQ(w->settings->value("default/theme").toString(), "Dark");
  EXPECT_LT(w->palette().color(QPalette::Window).lightness(), light.lightness());
}
