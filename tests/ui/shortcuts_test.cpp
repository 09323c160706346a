// Shortcut tables: which rows bind and which are listed, the shop's stored keys and how they
// replace the standard ones, key caps, how the sheet deals its cards and how its search narrows.

#include "ui/shortcuts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QWidget>
#include <map>
#include <stdexcept>

// Texts in failure messages as people read them.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

#include "support/log_capture.h"
#include "support/widgets.h"
#include "ui/store.h"

namespace sc = ui::shortcuts;

namespace {

std::vector<sc::Row> arrows_table(int* nudged = nullptr) {
  return {
      {"Position", "Arrow keys", "Nudge photos 1 mm", nullptr},
      {"Position", "Left", QString(),
       [nudged] {
         if (nudged) ++*nudged;
       }},
  };
}

// The texts of a key-caps widget, in order: caps as they are, plain labels in brackets.
QStringList caps_of(QWidget* w) {
  QStringList out;
  for (auto* label : w->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    out << (label->objectName() == "keycap" ? label->text() : "(" + label->text() + ")");
  return out;
}

}  // namespace

TEST(Labelled, KeepsRowsWithWordsInOrder) {
  auto table = arrows_table();
  table.push_back({"View", "F", "Full screen", [] {}});
  table.push_back({"View", "F11", "Full screen", [] {}});
  table.push_back({"View", "X", "", [] {}});  // empty words: bound only
  const auto listed = sc::labelled(table);
  const std::vector<sc::Listed> want{{"Position", "Arrow keys", "Nudge photos 1 mm"},
                                     {"View", "F", "Full screen"},
                                     {"View", "F11", "Full screen"}};
  EXPECT_EQ(listed, want);
}

TEST(Bind, OneShortcutPerRowWithAnActionAndTwiceWhenBoundTwice) {
  QWidget w;
  int nudged = 0;
  auto table = arrows_table(&nudged);
  table.push_back({"View", "F", "Full screen", [] {}});
  table.push_back({"View", "F11", "Full screen", [] {}});
  sc::bind(&w, table);
  QStringList keys;
  for (auto* s : w.findChildren<QShortcut*>()) {
    keys << s->key().toString(QKeySequence::PortableText);
    EXPECT_EQ(s->context(), Qt::WindowShortcut);
    EXPECT_TRUE(s->autoRepeat());
  }
  EXPECT_EQ(keys, QStringList({"Left", "F", "F11"}));
  Q_EMIT w.findChildren<QShortcut*>()[0]->activated();
  EXPECT_EQ(nudged, 1);
  sc::bind(&w, table);
  EXPECT_EQ(w.findChildren<QShortcut*>().size(), 6);
}

TEST(Bind, AFailingActionGoesToTheUncaughtHandlerNotTheEventLoop) {
  testsupport::ScopedLogCapture capture;
  QWidget w;
  sc::bind(&w, {{"File", "Ctrl+P", "Print", [] { throw std::runtime_error("printer on fire"); }}});
  auto* s = w.findChild<QShortcut*>();
  ASSERT_NE(s, nullptr);
  EXPECT_NO_THROW(Q_EMIT s->activated());
  EXPECT_EQ(capture->count("uncaught", "uncaught error"), 1);
}

TEST(Overrides, NothingUsableStoredGivesNoKeys) {
  auto store = ui::store::settings();
  store->remove("shortcuts/main");
  EXPECT_TRUE(sc::overrides(*store).empty());
  for (const char* text :
       {"", "{}", "[1, 2]", "5", "null", "{\"Ctrl+P\": \"F12\"", "Ctrl+P=F12", "\"F12\""}) {
    store->setValue("shortcuts/main", QString(text));
    EXPECT_TRUE(sc::overrides(*store).empty()) << text;
  }
  store->remove("shortcuts/main");
}

TEST(Overrides, ReadsTextsInOrderAndNumbersAsTheirText) {
  auto store = ui::store::settings();
  store->setValue("shortcuts/main", QString(R"({"Ctrl+P": "F12", "Ctrl+O": 5, "F1": "F2"})"));
  store->setValue("shortcuts/editor", QString(R"({"Ctrl+Z": "Ctrl+J"})"));
  const sc::Overrides want{{"Ctrl+P", "F12"}, {"Ctrl+O", "5"}, {"F1", "F2"}};
  EXPECT_EQ(sc::overrides(*store), want);
  EXPECT_EQ(sc::overrides(*store, "editor"), (sc::Overrides{{"Ctrl+Z", "Ctrl+J"}}));
  store->remove("shortcuts/main");
  store->remove("shortcuts/editor");
  EXPECT_TRUE(sc::overrides(*store, "editor").empty());
}

TEST(Customised, ReplacesExactKeyTextsOnlyAndKeepsTheTable) {
  std::vector<sc::Row> table{{"File", "Ctrl+P", "Print", [] {}},
                             {"File", "ctrl+p", "Print again", [] {}},
                             {"Position", "Left", QString(), [] {}},
                             {"Position", "Arrow keys", "Nudge", nullptr}};
  const auto same = sc::customised(table, {});
  ASSERT_EQ(same.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(same[i].keys, table[i].keys);

  const auto moved = sc::customised(table, {{"Ctrl+P", "F12"}, {"Left", "J"}, {"Ctrl+Q", "F3"}});
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved[0].keys, "F12");
  EXPECT_EQ(moved[1].keys, "ctrl+p");
  EXPECT_EQ(moved[2].keys, "J");  // a bound-only row is re-keyed too
  EXPECT_EQ(moved[3].keys, "Arrow keys");
  EXPECT_EQ(moved[0].label, "Print");
  EXPECT_TRUE(moved[0].slot);
  EXPECT_FALSE(moved[3].slot);
  EXPECT_EQ(table[0].keys, "Ctrl+P");  // the given table is left alone
}

TEST(Keycaps, SplitsKeysAndAlternatives) {
  const std::map<QString, QStringList> cases{
      {"Ctrl+Shift+P", {"Ctrl", "(+)", "Shift", "(+)", "P"}},
      {"Ctrl++", {"Ctrl", "(+)", "+"}},
      {"+", {"+"}},
      {"Ctrl+-", {"Ctrl", "(+)", "-"}},
      {"Ctrl+,", {"Ctrl", "(+)", ","}},
      {"Shift + wheel", {"Shift", "(+)", "wheel"}},
      {"Middle / Space + drag", {"Middle", "(or)", "Space", "(+)", "drag"}},
      {"Page Down", {"Page Down"}},
      {"Arrow keys", {"Arrow keys"}},
      {"a/b", {"a/b"}},
      {"", {""}},
  };
  for (const auto& [keys, want] : cases) {
    std::unique_ptr<QWidget> w(sc::detail::_keycaps(keys));
    EXPECT_EQ(w->parent(), nullptr);
    EXPECT_EQ(caps_of(w.get()), want) << keys.toStdString();
    for (auto* cap : w->findChildren<QLabel*>("keycap"))
      EXPECT_EQ(cap->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  }
}

class Sheet : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w)) d->close();
    QApplication::processEvents();
  }
  // The sheet's cards (in no particular order).
  static std::vector<QFrame*> cards(QDialog* d) {
    const QList<QFrame*> found = d->findChildren<QFrame*>("settingsCard");
    return {found.begin(), found.end()};
  }
  static QFrame* card(QDialog* d, const QString& heading) {
    for (QFrame* c : cards(d))
      if (Sheet::heading(c) == heading) return c;
    return nullptr;
  }
  static QString heading(QFrame* card) {
    return card->findChild<QLabel*>("settingsSection")->text();
  }
  // The column a card stands in, counted from 0 by its left edge.
  static int column(QDialog* d, QFrame* card) {
    std::vector<int> lefts;
    for (QFrame* c : cards(d))
      if (std::find(lefts.begin(), lefts.end(), c->x()) == lefts.end()) lefts.push_back(c->x());
    std::sort(lefts.begin(), lefts.end());
    return static_cast<int>(std::find(lefts.begin(), lefts.end(), card->x()) - lefts.begin());
  }
  static std::vector<sc::Listed> rows_of(const std::vector<std::pair<QString, int>>& groups) {
    std::vector<sc::Listed> rows;
    for (const auto& [g, n] : groups)
      for (int i = 0; i < n; ++i) rows.push_back({g, QString("F%1").arg(i + 1), g + " thing"});
    return rows;
  }
};

TEST_F(Sheet, OpensAsTheStyleSheetKnowsIt) {
  QWidget parent;
  QDialog* d = sc::show(&parent, {{"File", "Ctrl+P", "Print"}}, "Edit shortcuts");
  EXPECT_EQ(d->parent(), &parent);
  EXPECT_EQ(d->objectName(), "shortcutsPage");
  EXPECT_EQ(d->windowTitle(), "Edit shortcuts");
  EXPECT_EQ(d->findChild<QLabel*>("settingsTitle")->text(), "Edit shortcuts");
  EXPECT_EQ(d->findChild<QLabel*>("settingsBlurb")->text(),
            "Keys that do the work without the mouse. Type to find one.");
  auto* search = d->findChild<QLineEdit*>();
  EXPECT_EQ(search->placeholderText(), "Search, e.g. print, zoom, undo");
  EXPECT_TRUE(search->isClearButtonEnabled());
  EXPECT_FALSE(d->isModal());
  EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(d->size(), QSize(sc::MIN_WIDTH, 640));
  EXPECT_TRUE(d->isVisible());
  ASSERT_EQ(cards(d).size(), 1u);
  EXPECT_EQ(heading(cards(d)[0]), "FILE");
  QPointer<QDialog> gone = d;
  d->close();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

TEST_F(Sheet, DealsCardsIntoTheLowestColumnLeftmostFirst) {
  struct Case {
    std::vector<std::pair<QString, int>> groups;
    std::vector<int> columns;
  };
  const std::vector<Case> cases{
      {{{"A", 5}, {"B", 3}, {"C", 2}, {"D", 4}}, {0, 1, 2, 2}},
      {{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}}, {0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    QDialog* d = sc::show(nullptr, rows_of(c.groups));
    QApplication::processEvents();
    ASSERT_EQ(cards(d).size(), c.columns.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      QFrame* made = card(d, c.groups[i].first);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(column(d, made), c.columns[i]) << "card " << i;
    }
    // Within a column the cards stand in the order they were dealt.
    if (c.columns[3] == c.columns[2]) EXPECT_LT(card(d, "C")->y(), card(d, "D")->y());
    d->close();
  }
}

TEST_F(Sheet, GroupsRowsThatAreApartIntoOneCard) {
  QDialog* d = sc::show(
      nullptr,
      {{"File", "Ctrl+O", "Open"}, {"View", "F", "Full screen"}, {"File", "Ctrl+P", "Print"}});
  ASSERT_EQ(cards(d).size(), 2u);
  ASSERT_NE(card(d, "FILE"), nullptr);
  EXPECT_EQ(card(d, "FILE")->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(),
            3);
}

TEST_F(Sheet, SearchNarrowsRowsAndCards) {
  QDialog* d = sc::show(nullptr, {{"File", "Ctrl+S", "Save the sheet"},
                                  {"File", "Ctrl+Shift+S", "Save this photo on its own"},
                                  {"File", "Ctrl+P", "Print"},
                                  {"View", "Ctrl++", "Zoom in"},
                                  {"View", "Ctrl+-", "Zoom out"},
                                  {"Mouse", "Wheel", "Zoom in / out"}});
  auto* search = d->findChild<QLineEdit*>();
  QLabel* none = nullptr;
  for (auto* l : d->findChildren<QLabel*>())
    if (l->text() == "No shortcut matches.") none = l;
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isHidden());
  // The shown labels of each shown card, by heading.
  const auto shown = [&] {
    std::map<QString, QStringList> out;
    for (QFrame* c : cards(d)) {
      if (c->isHidden()) continue;
      QStringList& labels = out[heading(c)];
      for (auto* l : c->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (l->objectName() != "settingsSection" && !l->isHidden()) labels << l->text();
    }
    return out;
  };
  using Shown = std::map<QString, QStringList>;
  const Shown everything{{"FILE", {"Save the sheet", "Save this photo on its own", "Print"}},
                         {"VIEW", {"Zoom in", "Zoom out"}},
                         {"MOUSE", {"Zoom in / out"}}};
  struct Case {
    QString text;
    Shown want;
    bool none;
  };
  const std::vector<Case> cases{
      {"zoom out", {{"VIEW", {"Zoom out"}}, {"MOUSE", {"Zoom in / out"}}}, false},
      {"OUT zoom", {{"VIEW", {"Zoom out"}}, {"MOUSE", {"Zoom in / out"}}}, false},
      {"ctrl+s", {{"FILE", {"Save the sheet", "Save this photo on its own"}}}, false},
      {"view", {{"VIEW", {"Zoom in", "Zoom out"}}}, false},
      {"print", {{"FILE", {"Print"}}}, false},
      {"   ", everything, false},
      {"kettle", {}, true},
      {"", everything, false},
  };
  for (const Case& c : cases) {
    search->setText(c.text);
    EXPECT_EQ(shown(), c.want) << c.text.toStdString();
    EXPECT_EQ(none->isHidden(), !c.none) << c.text.toStdString();
  }
}

TEST_F(Sheet, NoRowsShowsNoCardsAndTheNoMatchLineOnceSearched) {
  QDialog* d = sc::show(nullptr, {});
  EXPECT_TRUE(cards(d).empty());
  auto* search = d->findChild<QLineEdit*>();
  QLabel* none = nullptr;
  for (auto* l : d->findChildren<QLabel*>())
    if (l->text() == "No shortcut matches.") none = l;
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isHidden());
  search->setText("a");
  EXPECT_FALSE(none->isHidden());
  search->setText("");
  EXPECT_FALSE(none->isHidden());
}
