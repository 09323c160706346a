// The classic window's undo history and presets: window states taken from and put back into the
// real controls, steps recorded by finished rebuilds of the real portrait and named in words,
// Undo, Redo and the History menu, and presets saved, applied as one step, listed and deleted.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/config.h"
#include "core/documents.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/store.h"

// Texts in failure messages as people read them.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mw = ui::main_window;
using mw::HistoryState;
using mw::Main;

namespace {

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}

// A window whose rebuild can be made to fail.
class Breakable : public Main {
 public:
  bool fail = false;
  int rebuilds = 0;
  void rebuild() override {
    ++rebuilds;
    if (fail) throw std::runtime_error("the sheet broke");
    Main::rebuild();
  }
};

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create<Breakable>();
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    w.reset();
    ui::store::settings()->clear();
  }
  // A change of copies draws drafts until the input rests: the step is recorded then. Without a
  // photo there is no rebuild to record it: record it by hand.
  void record() {
    w->_full_now();
    w->_push_state();
  }
  // The same with the photo open: the full sheet at once, which records the step.
  void finish() {
    w->_full_now();
    w->rebuild();
  }
  // The window with the real portrait open and its first step recorded.
  void open_portrait() {
    w->load(portrait());
    ASSERT_EQ(w->_history.size(), 1u) << "the first rebuild records the photo as opened";
  }
  // The History (or Presets) menu's entries as shown, "-" for a separator, "[x] " for a checked
  // entry and "(off) " for a disabled one.
  static QStringList entries(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        out << "-";
        continue;
      }
      QString t = a->text();
      if (a->menu()) t = "menu " + t;
      if (a->isChecked()) t = "[x] " + t;
      if (!a->isEnabled()) t = "(off) " + t;
      out << t;
    }
    return out;
  }
  static QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  // Saves a picture of the window with `menu` popped up under its button.
  void save_with_menu(QToolButton* button, QMenu* menu, const std::string& name) {
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(testsupport::wait_until([&] { return menu->isVisible(); }));
    QApplication::processEvents();
    const std::string path = testsupport::save_screen(w.get(), name);
    ASSERT_FALSE(path.empty());
    QImage shot(QString::fromStdString(path));
    QPainter p(&shot);
    p.drawPixmap(menu->mapToGlobal(QPoint(0, 0)) - w->mapToGlobal(QPoint(0, 0)), menu->grab());
    p.end();
    shot.save(QString::fromStdString(path));
    menu->hide();
  }
  std::unique_ptr<Breakable> w;
};

// Answers the next text question with `answer` (OK), or cancels it when `answer` is empty.
void answer_text(const std::optional<QString>& answer) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    EXPECT_EQ(dialog->windowTitle(), "Save as a preset");
    EXPECT_EQ(dialog->labelText(), "A name for this set-up (size, paper, background, copies):");
    EXPECT_EQ(dialog->textValue(), "");
    if (answer) {
      dialog->setTextValue(*answer);
      dialog->accept();
    } else {
      dialog->reject();
    }
    poll->deleteLater();
  });
  poll->start(20);
}

}  // namespace

// ---- Window states -----------------------------------------------------------------------------

TEST_F(History, StateReadsEveryControlAndTheFieldsBesideThem) {
  w->paper_box->setCurrentText("A5");
  w->copies->setValue(7);
  w->border_mm->setValue(1.2);
  w->sliders.at("Warmth")->setValue(120);
  w->sharpen_small->setChecked(true);
  w->offset_mm = {2.5, -1.0};
  w->custom_bg = core::config::Rgb{1, 2, 3};
  w->manual_crop = std::array<double, 4>{0.1, 0.2, 0.9, 0.8};
  w->turn = 3;
  w->custom[w->size_box] = {33, 44};
  const HistoryState s = w->_state();
  EXPECT_EQ(s.size, w->size_box->currentData().toString());
  EXPECT_EQ(s.paper, "A5");
  EXPECT_EQ(s.bg, w->bg_box->currentText());
  EXPECT_EQ(s.copies, 7);
  EXPECT_DOUBLE_EQ(s.border, 1.2);
  EXPECT_EQ(s.warmth, 120);
  EXPECT_EQ(s.brightness, 100);
  EXPECT_TRUE(s.sharpen_small);
  EXPECT_EQ(s.margin, w->margin_mm->value());
  EXPECT_EQ(s.cols, 3);
  EXPECT_EQ(s.offset, (std::array<double, 2>{2.5, -1.0}));
  EXPECT_EQ(s.custom_bg, (core::config::Rgb{1, 2, 3}));
  EXPECT_EQ(s.turn, 3);
  ASSERT_EQ(s.custom.size(), 1u);
  // The size chooser has no object name: it is keyed by its address.
  EXPECT_EQ(s.custom.begin()->first, mw::ChooserKey(reinterpret_cast<std::uintptr_t>(w->size_box)));
  EXPECT_EQ(s, w->_state());
  const auto keys = w->_widgets();
  ASSERT_EQ(keys.size(), 28u);
  EXPECT_EQ(keys.front().first, "size");
  EXPECT_EQ(keys[21].first, "curve");
  EXPECT_EQ(keys.back().first, "Skin smoothing");
}

TEST_F(History, RestorePutsEveryValueBackAndRecomposesOnce) {
  const HistoryState before = w->_state();
  HistoryState s = before;
  s.paper = "A5";
  s.copies = 9;
  s.fill = false;
  s.border = 0;
  s.margin = 6;
  s.saturation = 130;
  s.offset = {1, 2};
  s.custom_bg = core::config::Rgb{9, 8, 7};
  s.manual_crop = std::array<double, 4>{0, 0, 0.5, 0.5};
  s.turn = 1;
  const int rebuilds = w->rebuilds;
  w->_restore(s);
  EXPECT_FALSE(w->_restoring);
  EXPECT_EQ(w->_state(), s);
  EXPECT_EQ(w->paper_box->currentText(), "A5");
  EXPECT_EQ(w->sliders.at("Saturation")->value(), 130);
  EXPECT_TRUE(w->copies->isEnabled());
  EXPECT_TRUE(w->align->isEnabled());
  EXPECT_FALSE(w->border_color->isEnabled());
  EXPECT_GE(w->rebuilds - rebuilds, 1);

  // Fill ticked and a border: the copies and position are the sheet's, the border colour counts.
  s.fill = true;
  s.border = 0.4;
  s.turn = 0;
  w->_restore(s);
  EXPECT_FALSE(w->copies->isEnabled());
  EXPECT_FALSE(w->align->isEnabled());
  EXPECT_TRUE(w->border_color->isEnabled());
  EXPECT_EQ(w->turn, 0);
  EXPECT_TRUE(w->_history.empty()) << "no photo: nothing recorded";
}

TEST_F(History, RestoringTheCurrentStateChangesNoControl) {
  open_portrait();
  QSignalSpy paper(w->paper_box, &QComboBox::currentTextChanged);
  QSignalSpy bg(w->bg_box, &QComboBox::currentTextChanged);
  QSignalSpy copies(w->copies, &QSpinBox::valueChanged);
  QSignalSpy fill(w->fill, &QCheckBox::toggled);
  QSignalSpy warmth(w->sliders.at("Warmth"), &QSlider::valueChanged);
  w->_restore(w->_state());
  EXPECT_EQ(paper.count() + bg.count() + copies.count() + fill.count() + warmth.count(), 0);
  EXPECT_EQ(w->_history.size(), 1u);
}

TEST_F(History, AChooserValueNoItemCarriesIsTakenAsItsText) {
  // The photo size chooser carries entry ids; its label text selects the entry all the same.
  const int other = w->size_box->currentIndex() == 0 ? 1 : 0;
  HistoryState s = w->_state();
  s.size = w->size_box->itemText(other);
  ASSERT_NE(s.size, w->size_box->itemData(other).toString());
  w->_restore(s);
  EXPECT_EQ(w->size_box->currentIndex(), other);
  // A paper nobody offers leaves the paper as it was.
  s = w->_state();
  s.paper = "Papyrus";
  w->_restore(s);
  EXPECT_EQ(w->paper_box->currentText(), "A4");
}

TEST_F(History, RestoreKeepsOnlyCustomSizesOfTheTwoChoosers) {
  HistoryState s = w->_state();
  s.custom[reinterpret_cast<std::uintptr_t>(w->size_box)] = {33, 44};
  s.custom[reinterpret_cast<std::uintptr_t>(w->paper_box)] = {100, 150};
  s.custom[QString("someone else")] = {1, 2};
  s.custom[std::uintptr_t{12345}] = {3, 4};
  w->_restore(s);
  EXPECT_EQ(w->custom, (std::map<QComboBox*, mw::MmSize>{{w->size_box, {33, 44}},
                                                         {w->paper_box, {100, 150}}}));
  // Named choosers are keyed by name.
  w->paper_box->setObjectName("paperChooser");
  EXPECT_EQ(w->_state().custom.count(QString("paperChooser")), 1u);
  s = w->_state();
  w->custom.clear();
  w->_restore(s);
  EXPECT_EQ(w->custom.at(w->paper_box), (mw::MmSize{100, 150}));
}

TEST_F(History, ADocumentSizeLeavesTheStoredBackgroundAndFaceSize) {
  // A document whose rule does not allow every background.
  const core::documents::Document* doc = nullptr;
  QString not_allowed;
  for (const auto& d : core::documents::DOCUMENTS) {
    if (w->size_box->findData(QString::fromStdString(d.id)) < 0 || d.backgrounds.empty()) continue;
    for (const auto& c : core::config::BG_COLORS)
      if (std::find(d.backgrounds.begin(), d.backgrounds.end(), std::string(c.name)) ==
          d.backgrounds.end())
        not_allowed = QString::fromUtf8(c.name.data(), static_cast<int>(c.name.size()));
    if (!not_allowed.isEmpty()) {
      doc = &d;
      break;
    }
  }
  ASSERT_NE(doc, nullptr);
  w->size_box->setCurrentIndex(w->size_box->findData(QString::fromStdString(doc->id)));
  w->bg_box->setCurrentText(not_allowed);
  w->face_pct->setValue(w->face_pct->minimum() + 1);
  const HistoryState with_doc = w->_state();
  w->size_box->setCurrentIndex(w->size_box->findData(QString("size:35x45")) >= 0
                                   ? w->size_box->findData(QString("size:35x45"))
                                   : 0);
  w->bg_box->setCurrentText("White");
  w->face_pct->setValue(w->face_pct->maximum());
  ASSERT_NE(w->_state(), with_doc);
  w->_restore(with_doc);
  EXPECT_EQ(w->bg_box->currentText(), not_allowed);
  EXPECT_EQ(w->face_pct->value(), with_doc.face);
  EXPECT_EQ(w->_state(), with_doc);
}

TEST_F(History, AFailedRestoreEndsTheRestoringMarkAndKeepsTheNewPosition) {
  for (int n : {1, 2}) {
    w->copies->setValue(n);
    record();
  }
  w->fail = true;
  EXPECT_THROW(w->undo(), std::runtime_error);
  EXPECT_FALSE(w->_restoring);
  EXPECT_EQ(w->_hindex, 0);
  EXPECT_EQ(w->copies->value(), 1);
}

// ---- The undo history --------------------------------------------------------------------------

TEST_F(History, TheOpenedPhotoIsTheFirstStepAndUndoStaysThere) {
  open_portrait();
  EXPECT_EQ(w->_hindex, 0);
  EXPECT_EQ(w->history_steps(), QStringList{"Photo opened"});
  w->_fill_history_menu();
  EXPECT_EQ(entries(w->history_menu), QStringList{"[x] 1.  Photo opened"});
  w->undo();
  EXPECT_EQ(w->_hindex, 0);
  w->redo();
  EXPECT_EQ(w->_hindex, 0);
  // Another rebuild of the same set-up records nothing.
  w->rebuild();
  EXPECT_EQ(w->_history.size(), 1u);
}

TEST_F(History, PaperCopiesAndMarginOnTheRealPortraitUndoRedoAndJump) {
  open_portrait();
  w->paper_box->setCurrentText("A5");  // recomposes by itself
  ASSERT_EQ(w->_history.size(), 2u);
  w->fill->setChecked(false);  // recomposes by itself
  w->copies->setValue(4);
  finish();
  w->margin_mm->setValue(w->margin_mm->value() + 3);
  w->gap_mm->setValue(w->gap_mm->value() + 1);
  finish();
  EXPECT_EQ(w->history_steps(),
            QStringList({"Photo opened", "Paper", "Fill sheet", "Copies", "Margin, Gap"}));
  const int margin = w->margin_mm->value();

  w->undo();
  EXPECT_EQ(w->margin_mm->value(), margin - 3);
  w->undo();
  EXPECT_EQ(w->copies->value(), 1);
  EXPECT_EQ(w->_hindex, 2);
  w->redo();
  EXPECT_EQ(w->copies->value(), 4);
  EXPECT_EQ(w->_history.size(), 5u) << "moving records nothing";

  // Back to the photo as opened from the History menu, then forward to the newest in one move.
  w->_fill_history_menu();
  EXPECT_EQ(entries(w->history_menu),
            QStringList({"5.  Margin, Gap", "[x] 4.  Copies", "3.  Fill sheet", "2.  Paper",
                         "1.  Photo opened"}));
  entry(w->history_menu, "1.  Photo opened")->trigger();
  EXPECT_EQ(w->_hindex, 0);
  EXPECT_EQ(w->paper_box->currentText(), "A4");
  EXPECT_TRUE(w->fill->isChecked());
  w->_fill_history_menu();
  entry(w->history_menu, "5.  Margin, Gap")->trigger();
  EXPECT_EQ(w->_hindex, 4);
  EXPECT_EQ(w->paper_box->currentText(), "A5");
  EXPECT_EQ(w->margin_mm->value(), margin);
  EXPECT_EQ(w->copies->value(), 4);
  EXPECT_EQ(w->_history.size(), 5u);
  // The current step's entry does nothing.
  const int rebuilds = w->rebuilds;
  w->_fill_history_menu();
  entry(w->history_menu, "5.  Margin, Gap")->trigger();
  EXPECT_EQ(w->rebuilds, rebuilds);

  w->undo();
  w->undo();
  save_with_menu(w->history_btn, w->history_menu, "main_history_menu");
}

TEST_F(History, ANewChangeAfterUndoDropsTheUndoneSteps) {
  for (int n : {1, 2, 3, 4}) {
    w->copies->setValue(n);
    record();
  }
  w->undo();
  w->undo();
  EXPECT_EQ(w->copies->value(), 2);
  w->copies->setValue(7);
  record();
  EXPECT_EQ(w->_history.size(), 3u);
  EXPECT_EQ(w->_hindex, 2);
  w->redo();
  EXPECT_EQ(w->copies->value(), 7);
  // Out of range and the current step do nothing.
  for (int i : {-1, 3, 99, 2}) {
    w->go_to_step(i);
    EXPECT_EQ(w->_hindex, 2) << i;
  }
}

TEST_F(History, NothingIsRecordedWhileRestoringOrDrawingDrafts) {
  w->_push_state();
  w->copies->setValue(5);
  w->_live = true;
  w->_push_state();
  w->_live = false;
  w->_restoring = true;
  w->_push_state();
  w->_restoring = false;
  EXPECT_EQ(w->_history.size(), 1u);
  record();
  EXPECT_EQ(w->_history.size(), 2u);
  w->_push_state();
  EXPECT_EQ(w->_history.size(), 2u) << "an unchanged state is no step";
}

TEST_F(History, KeepsTheLastHundredSteps) {
  for (int n = 1; n <= 105; ++n) {
    w->copies->setValue(n);
    record();
  }
  EXPECT_EQ(w->_history.size(), 100u);
  EXPECT_EQ(w->_hindex, 99);
  EXPECT_EQ(w->_history.front().copies, 6);
  EXPECT_EQ(w->_history.back().copies, 105);
  const QStringList steps = w->history_steps();
  EXPECT_EQ(steps.front(), "Photo opened");
  EXPECT_EQ(steps.back(), "Copies");
}

TEST_F(History, StepsAreNamedByWhatChanged) {
  struct Case {
    const char* what;
    std::function<void(HistoryState&)> change;
    QString name;
  };
  const std::vector<Case> cases{
      {"four keys, in state order",
       [](HistoryState& s) {
         s.gap += 1;
         s.margin += 1;
         s.copies += 1;
         s.paper = "A5";
       },
       "Paper, Copies, Margin\u2026"},
      {"three keys", [](HistoryState& s) { s.face += 1, s.bg = "Grey", s.size = "x"; },
       "Size, Background, Face size"},
      {"a colour and its chooser",
       [](HistoryState& s) {
         s.bg = "Custom";
         s.custom_bg = core::config::Rgb{1, 2, 3};
       },
       "Background"},
      {"no words for it", [](HistoryState& s) { s.sharpen_small = !s.sharpen_small; },
       "sharpen_small"},
      {"a slider", [](HistoryState& s) { s.warmth = 130; }, "Warmth"},
      {"two edges", [](HistoryState& s) { s.smooth += 1, s.harden = !s.harden; }, "Edges"},
      {"the block",
       [](HistoryState& s) {
         s.offset = {1, 0};
       },
       "Position"},
      {"crop and turn",
       [](HistoryState& s) {
         s.turn = 1;
         s.manual_crop = std::array<double, 4>{0, 0, 1, 1};
       },
       "Crop, Turn"},
      {"a typed size",
       [](HistoryState& s) {
         s.custom[QString("x")] = {1, 2};
       },
       "Custom size"},
      {"hair, model, curve, level",
       [](HistoryState& s) {
         s.matting = !s.matting;
         s.model = "m";
         s.curve = "0,0;255,250";
         s.auto_level = !s.auto_level;
       },
       "Model, Auto-level, Hair edges\u2026"},
      {"nothing", [](HistoryState&) {}, "Change"},
  };
  const HistoryState base = w->_state();
  for (const Case& c : cases) {
    HistoryState next = base;
    c.change(next);
    w->_history = {base, next};
    w->_hindex = 1;
    EXPECT_EQ(w->history_steps().value(1), c.name) << c.what;
  }
}

TEST_F(History, AnEmptyHistorySaysSo) {
  w->_fill_history_menu();
  EXPECT_EQ(entries(w->history_menu), QStringList{"(off) Nothing to go back to yet"});
  w->undo();
  w->redo();
  w->go_to_step(0);
  EXPECT_EQ(w->_hindex, -1);
}

// ---- Presets -----------------------------------------------------------------------------------

TEST_F(History, APresetIsStoredAsOrderedAsciiJson) {
  w->paper_box->setCurrentText("A5");
  w->fill->setChecked(false);
  w->copies->setValue(4);
  w->border_mm->setValue(0.5);
  w->custom_bg = core::config::Rgb{14, 165, 233};
  w->save_preset("Caf\u00e9 visa");
  w->custom_bg.reset();
  w->save_preset("plain");
  const QString size = w->size_box->currentData().toString();
  const QString want =
      "{\"Caf\\u00e9 visa\": {\"size\": \"" + size + "\", \"paper\": \"A5\", \"bg\": \"" +
      w->bg_box->currentText() + "\", \"keep_bg\": false, \"beauty\": \"" +
      w->beauty->currentText() + "\", \"adapt_tone\": true, \"fill\": false, \"copies\": 4, " +
      "\"align\": \"Top left\", \"border\": 0.5, \"margin\": " +
      QString::number(w->margin_mm->value()) + ", \"gap\": " + QString::number(w->gap_mm->value()) +
      ", \"cols\": 3, \"face\": " + QString::number(w->face_pct->value()) +
      ", \"custom_bg\": [14, 165, 233]}, \"plain\": {";
  ui::store::settings()->sync();
  const QString stored = ui::store::settings()->value("presets").toString();
  EXPECT_TRUE(stored.startsWith(want)) << stored.toStdString();
  EXPECT_TRUE(stored.endsWith("\"custom_bg\": null}}")) << stored.toStdString();

  // Saving over a name keeps its place; deleting writes the rest back.
  w->copies->setValue(6);
  w->save_preset("Caf\u00e9 visa");
  auto all = w->presets();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.begin().key(), "Caf\u00e9 visa");
  EXPECT_EQ(all["Caf\u00e9 visa"]["copies"], 6);
  w->delete_preset("Caf\u00e9 visa");
  w->delete_preset("never saved");
  all = w->presets();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin().key(), "plain");
}

TEST_F(History, APresetAppliesAsOneStepAndUndoGoesBack) {
  open_portrait();
  w->paper_box->setCurrentText("A5");
  w->fill->setChecked(false);
  w->copies->setValue(3);
  w->margin_mm->setValue(w->margin_mm->value() + 2);
  w->custom_bg = core::config::Rgb{1, 2, 3};
  w->sliders.at("Warmth")->setValue(120);
  finish();
  w->save_preset("Visa A5");
  // Everything back to the start, with another custom colour and slider.
  w->go_to_step(0);
  w->custom_bg = core::config::Rgb{7, 7, 7};
  w->sliders.at("Warmth")->setValue(90);
  finish();
  ASSERT_EQ(w->_history.size(), 2u);
  const HistoryState before = w->_state();
  w->apply_preset("Visa A5");
  EXPECT_EQ(w->paper_box->currentText(), "A5");
  EXPECT_FALSE(w->fill->isChecked());
  EXPECT_EQ(w->copies->value(), 3);
  EXPECT_EQ(w->custom_bg, (core::config::Rgb{1, 2, 3}));
  EXPECT_EQ(w->sliders.at("Warmth")->value(), 90) << "sliders are not part of a preset";
  EXPECT_EQ(w->status->text().right(15), "Preset: Visa A5");
  EXPECT_EQ(w->_history.size(), 3u);
  w->undo();
  EXPECT_EQ(w->_state(), before);

  // The same preset again on top of itself: no step, the words all the same.
  w->redo();
  w->set_status("something else");
  const std::size_t now = w->_history.size();
  w->apply_preset("Visa A5");
  EXPECT_EQ(w->_history.size(), now);
  EXPECT_EQ(w->status->text().right(15), "Preset: Visa A5");
  // A name not stored does nothing and says nothing.
  w->set_status("quiet");
  w->apply_preset("Nobody");
  EXPECT_EQ(w->status->text(), "quiet");
}

TEST_F(History, APresetWithoutAColourKeepsTheWindowsColour) {
  w->custom_bg.reset();
  w->save_preset("no colour");
  w->custom_bg = core::config::Rgb{5, 6, 7};
  w->apply_preset("no colour");
  EXPECT_EQ(w->custom_bg, (core::config::Rgb{5, 6, 7}));
}

TEST_F(History, StoredValuesOfTheWrongTypeAreSkipped) {
  const int face = w->face_pct->value();
  const int margin = w->margin_mm->value();
  auto store = ui::store::settings();
  store->setValue("presets",
                  QString(R"({"odd": {"copies": "x", "face": )") + QString::number(face + 2) +
                      R"(.9, "margin": true, "gap": 1e300, "paper": 5, "cols": 4, "bogus": 1,)" +
                      R"( "custom_bg": [1, 2]}, "notobj": 5, "empty": {}, "wide": {"custom_bg": )" +
                      R"([1, 2, 300]}})");
  w->custom_bg = core::config::Rgb{9, 9, 9};
  w->set_status("quiet");
  for (const char* name : {"notobj", "empty"}) {
    w->apply_preset(name);
    EXPECT_EQ(w->status->text(), "quiet") << name;
  }
  w->apply_preset("odd");
  EXPECT_EQ(w->copies->value(), 1);
  EXPECT_EQ(w->face_pct->value(), face + 2) << "a number is truncated toward zero";
  EXPECT_EQ(w->margin_mm->value(), margin);
  EXPECT_EQ(w->paper_box->currentText(), "A4");
  EXPECT_EQ(w->max_cols->value(), 4);
  EXPECT_EQ(w->custom_bg, (core::config::Rgb{9, 9, 9}));
  w->apply_preset("wide");
  EXPECT_EQ(w->custom_bg, (core::config::Rgb{9, 9, 9}));
}

TEST_F(History, UnreadableStoredPresetsReadAsNone) {
  auto store = ui::store::settings();
  for (const char* text : {"", "not json", "[1, 2]", "5", "\"text\"", "{\"a\": "}) {
    store->setValue("presets", QString(text));
    EXPECT_TRUE(w->presets().empty()) << text;
    w->_fill_presets_menu();
    EXPECT_EQ(entries(w->presets_menu),
              QStringList({"(off) No presets yet", "-", "Save this set-up as a preset\u2026"}))
        << text;
  }
  w->save_preset("fresh");
  EXPECT_TRUE(store->value("presets").toString().startsWith("{\"fresh\": {\"size\": "));
  EXPECT_EQ(w->presets().size(), 1u);
}

TEST_F(History, TheMenuListsNamesWithoutRegardToCaseAndDeletes) {
  open_portrait();
  for (const char* name : {"cherry", "apple", "Banana"}) w->save_preset(name);
  w->_fill_presets_menu();
  EXPECT_EQ(entries(w->presets_menu),
            QStringList({"apple", "Banana", "cherry", "-", "Save this set-up as a preset\u2026",
                         "menu Delete a preset"}));
  QMenu* gone = entry(w->presets_menu, "Delete a preset")->menu();
  EXPECT_EQ(entries(gone), QStringList({"apple", "Banana", "cherry"}));
  EXPECT_TRUE(gone->property("noClickName").toBool());
  save_with_menu(w->presets_btn, w->presets_menu, "main_presets_menu");
  entry(gone, "Banana")->trigger();
  EXPECT_FALSE(w->presets().contains("Banana"));
  // Choosing an entry applies it.
  w->paper_box->setCurrentText("A5");
  w->_fill_presets_menu();
  entry(w->presets_menu, "apple")->trigger();
  EXPECT_EQ(w->paper_box->currentText(), "A4");
  EXPECT_EQ(w->status->text().right(13), "Preset: apple");
}

TEST_F(History, TheNameIsAskedTrimmedAndCut) {
  struct Case {
    std::optional<QString> typed;
    QString saved;  // empty: nothing saved
  };
  const QString fifty = QString(50, 'x');
  QString smiles;
  for (int i = 0; i < 45; ++i) smiles += QString::fromUcs4(U"\U0001F600", 1);
  const std::vector<Case> cases{
      {"  Visa " + fifty + "  ", "Visa " + fifty.left(35)},
      {smiles, smiles.left(80)},  // forty characters of two UTF-16 units each
      {"   ", ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ui::store::settings()->remove("presets");
    w->set_status("before");
    answer_text(c.typed);
    w->_ask_preset_name();
    const auto all = w->presets();
    if (c.saved.isEmpty()) {
      EXPECT_TRUE(all.empty());
      EXPECT_EQ(w->status->text(), "before");
    } else {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(QString::fromStdString(all.begin().key()), c.saved);
      EXPECT_EQ(w->status->text(), "Saved the preset " + c.saved);
    }
  }
}
