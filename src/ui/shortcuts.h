// Shortcut tables: binding a table's keys on a widget, the shop's own keys put in place of the
// standard ones, and the searchable sheet that lists them.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QDialog;
class QFrame;
class QLabel;
class QSettings;
class QWidget;

namespace ui::shortcuts {

// The number of columns the sheet deals its cards into.
inline constexpr int COLUMNS = 3;
// The sheet's width when it opens, in pixels (its height is 640); the operator may resize it.
inline constexpr int MIN_WIDTH = 1180;

// One row of a table: the heading it is listed under, the key sequence in Qt's portable text, the
// text shown (empty: bound only, never listed), and the action (none: listed only).
struct Row {
  QString group;
  QString keys;
  QString label;
  std::function<void()> slot;
};

// A listed row: heading, keys, label.
struct Listed {
  QString group;
  QString keys;
  QString label;
  bool operator==(const Listed&) const = default;
};

// The shop's own keys: standard key text to chosen key text, in stored order.
using Overrides = std::vector<std::pair<QString, QString>>;

// One QShortcut on `widget` per row that has an action, made from the row's key text and left at
// Qt's defaults (window context, auto-repeat on); they live as long as the widget. Binding twice
// makes two shortcuts per key. A failure of an action does not unwind into the event loop: it goes
// to the handler of uncaught failures.
void bind(QWidget* widget, const std::vector<Row>& table);

// The rows whose label is not empty, in table order.
std::vector<Listed> labelled(const std::vector<Row>& table);

// The keys stored under "shortcuts/" + scope as a JSON object of texts; a member whose value is not
// a text keeps the value's JSON text. Empty when nothing usable is stored (missing, empty, not
// JSON, not an object).
Overrides overrides(QSettings& settings, const QString& scope = "main");

// The table with each row's keys replaced by the overrides' entry for exactly that key text; every
// other field, the length and the order unchanged.
std::vector<Row> customised(const std::vector<Row>& table, const Overrides& chosen);

// Opens a new modeless sheet over `parent`: a card per group in the order the groups first appear,
// dealt into COLUMNS columns of even height, keys drawn as key caps, and a search box that narrows
// every card. The sheet deletes itself when closed; it is returned for the caller's tests.
QDialog* show(QWidget* parent, const std::vector<Listed>& rows, const QString& title = "Shortcuts");

namespace detail {

// A key text as a row of key caps ("Ctrl+Shift+P" as three caps joined by "+", alternatives split
// at " / " with "or" between them); a new widget without a parent.
QWidget* _keycaps(const QString& keys);

// What one sheet's search works on: every card with its rows, and the no-match line.
struct Item {
  QString text;  // keys, label and group, lower case
  QWidget* caps = nullptr;
  QLabel* label = nullptr;
};
struct Card {
  QFrame* frame = nullptr;
  std::vector<Item> items;
};
struct Found {
  std::vector<Card> cards;
  QLabel* none = nullptr;
};

// Shows the rows holding every word of `text` (lower case, any order, any part of a text), the
// cards with at least one such row, and the no-match line when no card is left.
void narrow(const Found& found, const QString& text);

}  // namespace detail

}  // namespace ui::shortcuts
