// The table of stored defaults (every photo, colour, save, print, look and update setting with its
// label, control maker and shipped value), the Settings window's page and side-list tables, and the
// readers and writers that move values between the settings store, the table and the controls.
#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLineEdit;
class QSettings;
class QWidget;
class QComboBox;
class QSpinBox;
class QDoubleSpinBox;

namespace ui::settings_dialog {

// The type of a row's shipped default; load() converts a stored value by it.
enum class Kind { Bool, Int, Double, Text };

// One stored default.
struct Field {
  std::string key;                    // the name the program asks for the value by
  QString label;                      // the words beside the control
  std::function<QWidget*()> factory;  // a fresh control for the row; empty for the tone curve,
                                      // whose control comes with the curve editor
  QVariant fallback;                  // the shipped default, of the row's kind
  Kind kind = Kind::Text;
  // The settings path: the key when it holds "/", else "default/" and the key.
  QString path() const;
};

// The six groups, in the order ALL_FIELDS joins them.
extern const std::vector<Field> FIELDS;         // 16 rows: what every new photo starts from
extern const std::vector<Field> BEAUTY_FIELDS;  // 2 rows: the beauty style
extern const std::vector<Field> SAVE_FIELDS;    // 6 rows: saving one finished photo
extern const std::vector<Field> PRINT_FIELDS;   // 14 rows: every print job
extern const std::vector<Field> LOOK_FIELDS;    // 1 row: the window's look
extern const std::vector<Field> UPDATE_FIELDS;  // 1 row: updates
// FIELDS, BEAUTY_FIELDS, SAVE_FIELDS, PRINT_FIELDS, LOOK_FIELDS, UPDATE_FIELDS: 40 rows.
extern const std::vector<Field> ALL_FIELDS;

// The row of `key`, or null.
const Field* field(std::string_view key);

// One page of the Settings window: title, the line under it, the keys it shows top to bottom.
struct Page {
  std::string_view title;
  std::string_view blurb;
  std::vector<std::string_view> keys;
};
extern const std::vector<Page> PAGES;

// One entry of the side list: its heading and the titles of its pages.
struct Section {
  std::string_view heading;
  std::vector<std::string_view> titles;
};
extern const std::vector<Section> SECTIONS;

// The product's download page.
inline constexpr std::string_view SITE_URL = "https://quorvel.example/download";

// ---- Control makers ------------------------------------------------------------------------

// Document drop-down: every document rule (label shown, id carried), then "By size — no document
// rule" carrying "none".
QComboBox* _doc_combo(int width = 220);
// Folder box: a text box with the placeholder "Ask every time" and a trailing folder button.
QLineEdit* _folder(int width = 260);
// The folder dialog of a folder box; a cancel leaves the box as it was.
void _pick_folder(QLineEdit* edit);
// Plain drop-down of names, storing the name.
QComboBox* _combo(const std::vector<QString>& names, int width = 170);
// Value drop-down: each (words, value) pair shows the words and carries the value.
QComboBox* _pairs(const std::vector<std::pair<QString, QVariant>>& table, int width = 260);
// Whole-number box from lo to hi with `suffix` after the number; 100 px wide at most.
QSpinBox* _spin(int lo, int hi, const QString& suffix);
// Kilobyte box 0 to 5000 " KB", showing "No limit" at 0.
QSpinBox* _kb();
// Decimal box; 100 px wide at most.
QDoubleSpinBox* _dspin(double lo, double hi, double step, const QString& suffix, int decimals = 1);

// ---- Values --------------------------------------------------------------------------------

// True exactly for the boolean true, "true", "True", the number 1 and "1".
bool truthy(const QVariant& v);

// The settings path of a key.
QString _where(std::string_view key);

// What load() gives: one value per row, in table order, keyed by the row's key.
class Defaults {
 public:
  // The value of `key`; an invalid variant for a key that is not in the table.
  QVariant operator[](std::string_view key) const;
  const std::vector<std::pair<std::string, QVariant>>& items() const { return items_; }
  void set(const std::string& key, QVariant v);

 private:
  std::vector<std::pair<std::string, QVariant>> items_;
};

// Every row read from `settings`, falling back to its shipped default; booleans read tolerantly,
// whole numbers converted, everything else as stored. A stored value that does not convert gives
// the row's shipped default (logged). Writes nothing.
Defaults load(QSettings& settings);

// The stored tone curve: `text` while "default/curve" exists (even empty); else the curve of the
// three former tone shifts when any is not 0, else `text`. A former key that is not a whole number
// counts 0. Writes nothing.
QString _stored_curve(QSettings& settings, const QString& text);

// A field control's value: trimmed text, list or drop-down item data (a drop-down without data
// gives its text), a tick, a decimal or a whole number; invalid for anything else.
QVariant value(QWidget* widget);

// Fills a field control from a value (the reverse of value()). A value that does not convert
// leaves the control as it was.
void set_value(QWidget* widget, const QVariant& v);

namespace detail {
// Python's text form of a value: "True"/"False", "0.3", "100.0", "5"; empty for nothing.
QString py_str(const QVariant& v);
}  // namespace detail

}  // namespace ui::settings_dialog
