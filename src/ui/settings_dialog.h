// The table of stored defaults (every photo, colour, save, print, look and update setting with its
// label, control maker and shipped value), the Settings window's page and side-list tables, the
// readers and writers that move values between the settings store, the table and the controls, and
// the Settings window itself.
#pragma once

#include <QDialog>
#include <QKeySequenceEdit>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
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
class QFrame;
class QKeySequenceEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ui::main_window {
struct ShortcutRow;
}

namespace ui::settings_dialog {

// The type of a row's shipped default; load() converts a stored value by it.
enum class Kind { Bool, Int, Double, Text };

// One stored default.
struct Field {
  std::string key;                    // the name the program asks for the value by
  QString label;                      // the words beside the control
  std::function<QWidget*()> factory;  // a fresh control for the row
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

// A field control's value: the tone curve's curve text, trimmed text, list or drop-down item data
// (a drop-down without data gives its text), a tick, a decimal or a whole number (spin boxes and
// sliders); invalid for anything else.
QVariant value(QWidget* widget);

// Fills a field control from a value (the reverse of value()). A value that does not convert
// leaves the control as it was, but for the tone curve, which takes curve text (unreadable text is
// the flat curve) or a list of (input, output) pairs, cleaned, without announcing a change.
void set_value(QWidget* widget, const QVariant& v);

// ---- The Settings window -------------------------------------------------------------------

// A host window that offers its keyboard-shortcut table; the Settings window looks for it on its
// parent (dynamic_cast) to build the Shortcuts page's key boxes.
class ShortcutTableHost {
 public:
  virtual ~ShortcutTableHost() = default;
  // The window's shortcut rows: group, action label, standard key text, action.
  virtual std::vector<main_window::ShortcutRow> _shortcut_table() = 0;
};

// A host window that binds its keys again after the stored shortcut choice changed.
class ShortcutRebindHost {
 public:
  virtual ~ShortcutRebindHost() = default;
  virtual void rebind_shortcuts() = 0;
};

// A key box that holds one key combination: each key pressed replaces the one before.
class OneKeyEdit : public QKeySequenceEdit {
 public:
  using QKeySequenceEdit::QKeySequenceEdit;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// One key box of the Shortcuts page: the action's standard key as the host's table spells it, the
// action's label and the box holding the key chosen for it.
struct KeyBox {
  QString standard;
  QString label;
  QKeySequenceEdit* box = nullptr;
};

// The titles of the pages the host lends, with their blurbs.
inline constexpr std::string_view ADVANCED_BLURB =
    "Finer control over the cut-out, for the odd hard photo";
inline constexpr std::string_view MODELS_BLURB =
    "Which cut-out model does the work, and getting more";
inline constexpr std::string_view PRESETS_BLURB =
    "One tap sets the photo size; + Add Profile saves your own";
inline constexpr std::string_view FEEDBACK_BLURB = "Tell us what would help, or what went wrong";

// The settings key of the side-list row the window was on when it last closed.
inline constexpr const char* PAGE_KEY = "settings_page";
// The settings key of the stored shortcut choice.
inline constexpr const char* SHORTCUTS_KEY = "shortcuts/main";

// A page of the window: a frameless scroll area (settingsPage) holding the title (settingsTitle),
// the blurb (settingsBlurb) and an empty card (settingsCard) for the page's rows. Returns the page
// and the card.
std::pair<QScrollArea*, QFrame*> _page(const QString& title, const QString& blurb);

// The Settings window: a page per subject chosen from a side list, its own pages editing the
// stored defaults, and pages for the panels and commands the host lends it. Build it, optionally
// call open_on(), then run it modally. Stored values are read once, here; nothing is stored before
// Save except the light/dark switch and the remembered page.
class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // `advanced`, `models` and `presets` are re-parented into their pages and shown; taking them
  // back after the window closed is the lender's job. An empty `check_updates` leaves "Check for
  // updates" disabled; an empty `feedback` leaves out the Feedback page.
  explicit SettingsDialog(QSettings& settings, QWidget* parent = nullptr,
                          QWidget* advanced = nullptr, QWidget* models = nullptr,
                          std::function<void()> check_updates = {}, QWidget* presets = nullptr,
                          std::function<void()> feedback = {});

  // Brings the page titled `title` (exactly, letter case included) to the front; an unknown title
  // changes nothing.
  void open_on(const QString& title);
  // Remembers the side list's current row under PAGE_KEY, then closes as QDialog does. Every way
  // of closing passes here.
  void done(int code) override;

  // Save: refuses a key given to two actions; else stores the shortcut choice (and has the host
  // rebind), every page field, applies the chosen look, confirms and accepts. A store that cannot
  // be written is reported and the window stays open.
  void save();
  // Puts the page in front back to the shipped defaults; stores nothing.
  void restore();
  // The changed shortcuts (standard key text -> chosen key text, in box order) and, for a key
  // given to two actions (or to a box and a key of fixed_keys), the sentence that refuses the save
  // (then no changes).
  std::pair<std::vector<std::pair<QString, QString>>, QString> _shortcut_choice() const;

  // The light/dark switch: flips the look at once and stores it under "default/theme".
  void flip_theme();
  // Captions the switch with the look it switches to.
  void _name_theme_btn();
  // Opens the default printer's own settings, or the system's list of printers.
  void open_printer_settings();

  // A chosen side-list row brings its page to the front; heading rows do nothing.
  void _page_chosen(QListWidgetItem* item, QListWidgetItem* previous);
  // The Shortcuts page's content; empties and fills key_boxes.
  QWidget* _shortcut_editor();

  QSettings& settings;
  // Field key -> its control, in the order made; only the keys some page shows.
  std::vector<std::pair<std::string, QWidget*>> widgets;
  QListWidget* pages = nullptr;
  QStackedWidget* stack = nullptr;
  // Page index in `stack` -> the field keys shown on it (empty for lent pages and Shortcuts).
  std::map<int, std::vector<std::string>> _keys;
  QPushButton* theme_btn = nullptr;
  QPushButton* update_btn = nullptr;
  QPushButton* printer_btn = nullptr;
  // The Shortcuts page's key boxes in the host table's order, one per standard key.
  std::vector<KeyBox> key_boxes;
  // Keys the host binds to actions that get no box (the single arrow keys), each with the words
  // the host lists them under: a box given one of them would leave both actions dead.
  std::vector<std::pair<QString, QString>> fixed_keys;

  // The control of `key`, or null when no page shows it.
  QWidget* widget(std::string_view key) const;

 private:
  std::function<void()> check_updates_;
  std::function<void()> feedback_;
};

namespace detail {
// Python's text form of a value: "True"/"False", "0.3", "100.0", "5"; empty for nothing.
QString py_str(const QVariant& v);

// Test seams: the default printer's name (empty restores QPrinterInfo), and the printer-settings
// opener (empty restores the printing module's: the printer's CUPS page, or the printer list).
void set_default_printer_source(std::function<QString()> source);
void set_printer_settings_opener(std::function<bool(const QString& name)> opener);
}  // namespace detail

}  // namespace ui::settings_dialog
