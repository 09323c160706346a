// The classic window's keys: the one table of rows, which key runs which command, the shop's own
// keys bound again at once, the arrow and typing keys handed to focused fields, the keys while the
// photo editor is up, and the shortcut sheet (F1) with its search.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <map>
#include <set>

#include "core/codecs.h"
#include "core/image.h"
#include "core/pipeline.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"
#include "ui/store.h"
#include "ui/theme.h"

// Texts in failure messages as people read them.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mw = ui::main_window;
using mw::Main;

namespace {

cv::Mat portrait() {
  const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  return core::image::to_rgb(d.pixels);
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create();
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    activate();
  }
  void TearDown() override {
    close_sheets();
    w.reset();
    ui::store::settings()->clear();
  }
  void activate() {
    w->activateWindow();
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(testsupport::wait_until([&] { return QApplication::activeWindow() == w.get(); }));
  }
  // Presses a key as the operator does, on whatever has the focus in the window.
  void press(const QString& keys) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
    QTest::keySequence(target, QKeySequence(keys));
    QApplication::processEvents();
  }
  static std::vector<QDialog*> sheets() {
    std::vector<QDialog*> out;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == "shortcutsPage" && t->isVisible())
        out.push_back(static_cast<QDialog*>(t));
    return out;
  }
  static void close_sheets() {
    for (QDialog* d : sheets()) d->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // The window's own shortcuts on a key, as Qt writes it.
  std::vector<QShortcut*> on_key(const QString& keys) const {
    std::vector<QShortcut*> out;
    for (QShortcut* s : w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
      if (s->key() == QKeySequence(keys)) out.push_back(s);
    return out;
  }
  // Records three steps of copies 1, 2, 3 and stands on the last (a change of copies draws a
  // draft first; the step is recorded once the input rests).
  void three_steps() {
    for (int n : {1, 2, 3}) {
      w->copies->setValue(n);
      w->_full_now();
      w->_push_state();
    }
    ASSERT_EQ(w->_history.size(), 3u);
  }
  std::unique_ptr<Main> w;
};

// The shown cards of a sheet by heading, each with "keys=label" of its shown rows in order.
std::map<QString, QStringList> cards_of(QDialog* d) {
  std::map<QString, QStringList> out;
  for (QFrame* card : d->findChildren<QFrame*>("settingsCard")) {
    QStringList lines;
    auto* grid = static_cast<QGridLayout*>(card->layout());
    for (int r = 1; r < grid->rowCount(); ++r) {
      QWidget* caps = grid->itemAtPosition(r, 0)->widget();
      auto* label = static_cast<QLabel*>(grid->itemAtPosition(r, 1)->widget());
      if (caps->isHidden()) continue;
      QStringList keys;
      for (auto* cap : caps->findChildren<QLabel*>("keycap")) keys << cap->text();
      lines << keys.join("+") + "=" + label->text();
    }
    if (!card->isHidden()) out[card->findChild<QLabel*>("settingsSection")->text()] = lines;
  }
  return out;
}

}  // namespace

TEST_F(Keys, OneTableOfFiftyNineRows) {
  const auto table = w->_shortcut_table();
  ASSERT_EQ(table.size(), 59u);
  std::set<QString> keys;
  int bound_and_listed = 0, bound_only = 0, listed_only = 0;
  QStringList sections;
  for (const auto& row : table) {
    keys.insert(row.key);
    if (!sections.contains(row.group)) sections << row.group;
    if (row.action && !row.label.isEmpty()) ++bound_and_listed;
    if (row.action && row.label.isEmpty()) ++bound_only;
    if (!row.action && !row.label.isEmpty()) ++listed_only;
  }
  EXPECT_EQ(keys.size(), 59u);
  EXPECT_EQ(bound_and_listed, 49);
  EXPECT_EQ(bound_only, 8);
  EXPECT_EQ(listed_only, 2);
  EXPECT_EQ(sections, QStringList({"File", "Edit", "Batch", "View", "Tools", "Position"}));
  EXPECT_EQ(table[45].key, "Ctrl+,");
  EXPECT_EQ(table[45].group, "File");
  EXPECT_EQ(table[37].key, "\\");
  // Every row with an action is one shortcut on the window, on exactly its key.
  const auto bound = w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly);
  EXPECT_EQ(bound.size(), 57);
  for (const auto& row : table) {
    if (!row.action) continue;
    EXPECT_EQ(on_key(row.key).size(), 1u) << row.key.toStdString();
  }
  EXPECT_EQ(on_key("Page Down").front()->key().toString(), "PgDown");
}

TEST_F(Keys, UndoAndRedoKeys) {
  three_steps();
  struct Case {
    const char* key;
    int hindex;
  };
  for (const Case& c :
       {Case{"Ctrl+Z", 1}, Case{"Ctrl+Alt+Z", 0}, Case{"Ctrl+Shift+Z", 1}, Case{"Ctrl+Y", 2}}) {
    press(c.key);
    EXPECT_EQ(w->_hindex, c.hindex) << c.key;
    EXPECT_EQ(w->copies->value(), c.hindex + 1) << c.key;
  }
}

TEST_F(Keys, ViewKeysWorkTheSheetView) {
  QPixmap white(2480, 3508);
  white.fill(Qt::white);
  w->preview->set_pixmap(white);
  QApplication::processEvents();
  w->preview->fit();
  const auto scale = [&] { return w->preview->transform().m11(); };
  const double fitted = scale();
  press("Ctrl++");
  EXPECT_NEAR(scale(), fitted * 1.25, 1e-9);
  press("Ctrl+=");
  EXPECT_NEAR(scale(), fitted * 1.25 * 1.25, 1e-9);
  press("Ctrl+-");
  EXPECT_NEAR(scale(), fitted * 1.25, 1e-9);
  press("Ctrl+0");  // the whole page again (the view's scroll bars may still take their room)
  EXPECT_NEAR(scale(), fitted, fitted * 0.05);
  press("H");
  EXPECT_TRUE(w->preview->force_pan);
  press("V");
  EXPECT_FALSE(w->preview->force_pan);
  const bool page = w->page_btn->isChecked();
  press("Ctrl+]");
  EXPECT_NE(w->page_btn->isChecked(), page);
  w->show_before->setVisible(true);
  QSignalSpy before(w->show_before, &QPushButton::clicked);
  press("\\");
  EXPECT_EQ(before.count(), 1);
}

TEST_F(Keys, FocusKeysOpenTheirControls) {
  press("Ctrl+U");
  EXPECT_EQ(QApplication::focusWidget(), w->sliders.at("Saturation"));
  for (auto [key, box] :
       {std::pair{"Ctrl+Alt+I", w->size_box}, std::pair{"Ctrl+Alt+C", w->paper_box}}) {
    activate();
    w->preview->setFocus();
    press(key);
    EXPECT_TRUE(box->view()->isVisible()) << key;
    box->hidePopup();
    QApplication::processEvents();
    EXPECT_TRUE(box->hasFocus()) << key;
  }
}

TEST_F(Keys, HelpKeysOpenASheetEachAndQuitCloses) {
  press("F1");
  activate();  // the sheet took the activation
  press("Ctrl+Alt+Shift+K");
  EXPECT_EQ(sheets().size(), 2u);
  close_sheets();
  activate();
  press("Ctrl+Q");
  EXPECT_FALSE(w->isVisible());
}

TEST_F(Keys, EditorKeysNeedAPhoto) {
  press("Ctrl+M");
  press("Ctrl+L");
  press("Ctrl+E");
  EXPECT_TRUE(w->_editor.isNull());
  // With a photo, Ctrl+M opens the editor in the sheet's place and its tone curve window.
  w->original = core::pipeline::Image::make(portrait());
  press("Ctrl+M");
  auto* ed = qobject_cast<ui::mask_edit::MaskEditor*>(w->_editor.data());
  ASSERT_NE(ed, nullptr);
  EXPECT_TRUE(ed->isVisible());
  ASSERT_NE(ed->_tone_dialog, nullptr);
  EXPECT_TRUE(ed->_tone_dialog->isVisible());
  ed->_tone_dialog->hide();
  ed->reject();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w->_editor.isNull() || !w->_editor->isVisible());
  // Q is the same call as Ctrl+E: the editor again, without its tone curve window.
  activate();
  w->preview->setFocus();
  press("Q");
  auto* again = qobject_cast<ui::mask_edit::MaskEditor*>(w->_editor.data());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());
  EXPECT_TRUE(again->_tone_dialog == nullptr || !again->_tone_dialog->isVisible());
  again->reject();
  QApplication::processEvents();
}

TEST_F(Keys, AShopsKeyWorksAtOnceAndTheOldOneStops) {
  three_steps();
  auto store = ui::store::settings();
  store->setValue(
      "shortcuts/main",
      QString(R"({"Ctrl+Z": "Ctrl+J", "F": "Ctrl+Shift+F", "Ctrl+B": "B", "Nope": "F3"})"));
  w->rebind_shortcuts();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly).size(), 57);
  press("Ctrl+Z");
  EXPECT_EQ(w->_hindex, 2);
  press("Ctrl+J");
  EXPECT_EQ(w->_hindex, 1);
  EXPECT_TRUE(on_key("F").empty());
  EXPECT_TRUE(on_key("F3").empty());
  // A row moved onto one letter is a typing key now; one moved off a letter is not.
  const auto typing = [&](const QString& key) {
    for (const auto& s : w->_typing_shortcuts)
      if (s && s->key() == QKeySequence(key)) return true;
    return false;
  };
  EXPECT_TRUE(typing("B"));
  EXPECT_FALSE(typing("Ctrl+Shift+F"));
  EXPECT_EQ(w->_arrow_shortcuts.size(), 8u);
  EXPECT_EQ(w->_typing_shortcuts.size(), 12u);  // B in, F out
}

TEST_F(Keys, ArrowAndTypingKeysGoToFocusedFields) {
  ASSERT_EQ(w->_arrow_shortcuts.size(), 8u);
  ASSERT_EQ(w->_typing_shortcuts.size(), 12u);
  QSignalSpy left(on_key("Left").front(), &QShortcut::activated);
  QSignalSpy blue(on_key("2").front(), &QShortcut::activated);
  QSignalSpy next(on_key("Page Down").front(), &QShortcut::activated);
  // On the sheet: the keys are the window's.
  w->preview->setFocus();
  QApplication::processEvents();
  press("Left");
  press("Shift+Right");
  EXPECT_EQ(left.count(), 1);
  // In a spin box: a digit is typed and Page Down stays there.
  w->copies->setEnabled(true);
  w->copies->setFocus();
  QApplication::processEvents();
  w->copies->selectAll();
  press("2");
  EXPECT_EQ(w->copies->value(), 2);
  press("Page Down");  // the spin box's own ten steps down
  press("Left");
  EXPECT_EQ(w->copies->value(), 1);
  EXPECT_EQ(blue.count(), 0);
  EXPECT_EQ(next.count(), 0);
  EXPECT_EQ(left.count(), 1);
  for (const auto& s : w->_arrow_shortcuts) EXPECT_FALSE(s->isEnabled());
  // Other fields that use the keys: a drop-down, a slider, a text field, a list.
  QLineEdit text(w.get());
  for (QWidget* field : std::initializer_list<QWidget*>{w->size_box, w->sliders.at("Warmth"), &text,
                                                        w->size_box->view()}) {
    w->preview->setFocus();
    field->setFocus();
    QApplication::processEvents();
    if (QApplication::focusWidget() != field) continue;  // a list not shown takes no focus
    for (const auto& s : w->_typing_shortcuts) EXPECT_FALSE(s->isEnabled());
  }
  // A button hands them back.
  w->print_btn->setFocus();
  QApplication::processEvents();
  for (const auto& group : {w->_arrow_shortcuts, w->_typing_shortcuts})
    for (const auto& s : group) EXPECT_TRUE(s->isEnabled());
  // The focus leaving the program hands them back too.
  w->_arrows_follow_focus(nullptr, nullptr);
  for (const auto& s : w->_arrow_shortcuts) EXPECT_TRUE(s->isEnabled());
}

TEST_F(Keys, KeysBoundWhileTheEditorIsUpStayOffUntilItCloses) {
  w->original = core::pipeline::Image::make(portrait());
  w->edit_cutout();
  auto* ed = qobject_cast<ui::mask_edit::MaskEditor*>(w->_editor.data());
  ASSERT_NE(ed, nullptr);
  ui::store::settings()->setValue("shortcuts/main", QString(R"({"Ctrl+W": "Ctrl+Shift+W"})"));
  w->rebind_shortcuts();
  for (QShortcut* s : w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
    EXPECT_FALSE(s->isEnabled()) << s->key().toString().toStdString();
  // The editor's own keys stay as they are; the focus rule stands aside.
  EXPECT_FALSE(ed->findChildren<QShortcut*>().empty());
  for (QShortcut* s : ed->findChildren<QShortcut*>()) EXPECT_TRUE(s->isEnabled());
  w->_arrows_follow_focus(nullptr, w->print_btn);
  for (const auto& s : w->_arrow_shortcuts) EXPECT_FALSE(s->isEnabled());
  ed->reject();
  QApplication::processEvents();
  for (QShortcut* s : w->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
    EXPECT_TRUE(s->isEnabled()) << s->key().toString().toStdString();
}

TEST_F(Keys, TheSheetListsTheShopsKeysAndNarrows) {
  ui::theme::apply(qApp, "Light");  // the key caps are the style sheet's
  ui::store::settings()->setValue("shortcuts/main", QString(R"({"Ctrl+P": "F9"})"));
  w->show_shortcuts();
  QApplication::processEvents();
  ASSERT_EQ(sheets().size(), 1u);
  QDialog* sheet = sheets().front();
  EXPECT_EQ(sheet->windowTitle(), "Shortcuts");
  EXPECT_EQ(sheet->size(), QSize(1180, 640));
  const auto cards = cards_of(sheet);
  QStringList headings;
  int rows = 0;
  for (const auto& [heading, lines] : cards) {
    headings << heading;
    rows += static_cast<int>(lines.size());
  }
  EXPECT_EQ(headings, QStringList({"BATCH", "EDIT", "FILE", "MOUSE", "POSITION", "TOOLS", "VIEW"}));
  EXPECT_EQ(rows, 51 + 6);
  const QStringList file = cards.at("FILE");
  EXPECT_EQ(file.value(5), "F9=Print");
  EXPECT_EQ(file.back(), "Ctrl+K=Settings (a second key for it)");
  EXPECT_EQ(cards.at("POSITION"),
            QStringList({"Arrow keys=Nudge photos 1 mm", "Shift+arrows=Nudge photos 10 mm"}));
  EXPECT_EQ(cards.at("MOUSE").value(4), "Middle+Space+drag=Pan the view");
  // The cards are dealt in the order of their sections: File first, top left.
  QFrame* first = nullptr;
  for (QFrame* card : sheet->findChildren<QFrame*>("settingsCard"))
    if (!first || card->mapTo(sheet, QPoint()).manhattanLength() <
                      first->mapTo(sheet, QPoint()).manhattanLength())
      first = card;
  EXPECT_EQ(first->findChild<QLabel*>("settingsSection")->text(), "FILE");
  testsupport::save_screen(sheet, "main_shortcut_sheet");

  auto* search = sheet->findChild<QLineEdit*>();
  EXPECT_EQ(sheet->focusWidget(), search);
  QTest::keyClicks(search, "zoom");
  EXPECT_EQ(cards_of(sheet),
            (std::map<QString, QStringList>{
                {"VIEW", {"Ctrl++=Zoom in", "Ctrl+==Zoom in", "Ctrl+-=Zoom out"}},
                {"MOUSE", {"Wheel=Zoom in / out", "Drag=Move photos, or pan when zoomed"}}}));
  QApplication::processEvents();
  testsupport::save_screen(sheet, "main_shortcut_sheet_search");
  search->setText("print preview");
  EXPECT_EQ(cards_of(sheet).size(), 1u);
}
