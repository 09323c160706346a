// Shortcut tables: binding a table's keys on a widget, and the sheet that lists them.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QDialog;
class QSettings;
class QWidget;

namespace ui::shortcuts {

// One row of a table: the heading it is listed under, the key sequence in Qt's portable text, the
// text shown, and the action (none: listed only).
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
};

// One QShortcut on `widget` per row that has an action, with the default context; they live as
// long as the widget.
void bind(QWidget* widget, const std::vector<Row>& table);

// The rows whose label is not empty, in table order.
std::vector<Listed> labelled(const std::vector<Row>& table);

// Opens a new modeless sheet over `parent`: a card per group in the order the groups first appear,
// dealt into three columns of even height, keys drawn as key caps, and a search box that narrows
// every card. The sheet deletes itself when closed; it is returned for the caller's tests.
QDialog* show(QWidget* parent, const std::vector<Listed>& rows, const QString& title);

// The shop's own keys: standard key text to chosen key text, in stored order.
using Overrides = std::vector<std::pair<QString, QString>>;

// The keys stored under "shortcuts/" + scope as a JSON object of texts; a member whose value is not
// a text keeps the value's JSON text. Empty when nothing usable is stored (missing, empty, not
// JSON, not an object).
Overrides overrides(QSettings& settings, const QString& scope = "main");

}  // namespace ui::shortcuts
