// The window's keys: the one shortcut table that binds them and lists them, the shop's own keys,
// the arrow and typing keys that a focused field takes over, and the shortcut sheet (F1).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>
#include <array>
#include <string_view>

#include "ui/main_window.h"
#include "ui/preview.h"
#include "ui/shortcuts.h"

namespace ui::main_window {

namespace {

// The sheet's lines for the mouse, after the table's own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MOUSE_ROWS{{
    {"Wheel", "Zoom in / out"},
    {"Shift + wheel", "Scroll sideways"},
    {"Ctrl + wheel", "Scroll up / down"},
    {"Drag", "Move photos, or pan when zoomed"},
    {"Middle / Space + drag", "Pan the view"},
    {"Double-click", "Fit on screen"},
}};

// The keys a focused field that uses them itself takes over, as Qt writes them back.
constexpr std::array<std::string_view, 8> ARROW_KEYS{
    "Left", "Right", "Up", "Down", "Shift+Left", "Shift+Right", "Shift+Up", "Shift+Down"};

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::vector<ui::shortcuts::Row> as_rows(const std::vector<ShortcutRow>& table) {
  std::vector<ui::shortcuts::Row> out;
  out.reserve(table.size());
  for (const ShortcutRow& r : table) out.push_back({r.group, r.key, r.label, r.action});
  return out;
}

// Whether a widget works the arrow, character and page keys itself.
bool wants_keys(const QWidget* w) {
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QAbstractItemView*>(w);
}

}  // namespace

// ---- The table ---------------------------------------------------------------------------------

std::vector<ShortcutRow> Main::_shortcut_table() {
  const auto call = [this](void (Main::*method)()) {
    return std::function<void()>([this, method] { (this->*method)(); });
  };
  const auto nudge = [this](double dx, double dy) {
    return std::function<void()>([this, dx, dy] { _nudge(dx, dy); });
  };
  const auto zoom = [this](double f) {
    return std::function<void()>([this, f] { preview->zoom_by(f); });
  };
  const auto colour = [this](int i) {
    return std::function<void()>([this, i] { _pick_background(i); });
  };
  const auto popup = [](QComboBox* box) {
    return std::function<void()>([box] {
      box->setFocus();
      box->showPopup();
    });
  };
  const auto settings_page = [this](std::optional<QString> page) {
    return std::function<void()>([this, page] { show_settings(page); });
  };
  const auto edit = [this] { edit_cutout(); };
  const auto step = [this](int by) {
    return std::function<void()>([this, by] { _step_photo(by); });
  };
  const auto in_editor = [this](const char* op) {
    return std::function<void()>([this, op] { _in_editor(op); });
  };
  const auto pan = [this](bool on) {
    return std::function<void()>([this, on] { preview->force_pan = on; });
  };
  return {
      {"File", "Open a photo, or several", "Ctrl+O", [this] { open(); }},
      {"File", "Open as-is, keeping the background", "Ctrl+Alt+O", call(&Main::open_raw)},
      {"File", "Save the sheet", "Ctrl+S", [this] { export_(); }},
      {"File", "Save this photo on its own", "Ctrl+Shift+S", [this] { save_photo(); }},
      {"File", "Save for web (photo at the set KB size)", "Ctrl+Alt+Shift+S",
       [this] { save_photo(); }},
      {"File", "Print", "Ctrl+P", call(&Main::print)},
      {"File", "Page setup \u2014 margins, gap, per row", "Ctrl+Shift+P",
       settings_page(QString("Advanced"))},
      {"File", "Start again from a fresh cut-out", "Ctrl+R", call(&Main::_start_again)},
      {"File", "Stop removing the background", "Esc", call(&Main::_escape)},
      {"File", "Close the photo", "Ctrl+W", call(&Main::close_photo)},
      {"File", "Quit", "Ctrl+Q", [this] { close(); }},
      {"Edit", "Undo", "Ctrl+Z", call(&Main::undo)},
      {"Edit", "Step backward", "Ctrl+Alt+Z", call(&Main::undo)},
      {"Edit", "Redo", "Ctrl+Shift+Z", call(&Main::redo)},
      {"Edit", "Redo (Windows)", "Ctrl+Y", call(&Main::redo)},
      {"Edit", "Cycle the Beautify style", "Ctrl+B", call(&Main::cycle_beauty)},
      {"Edit", "Edit \u2014 heal, name and date, cut-out brush", "Ctrl+E", edit},
      {"Edit", "Crop by hand", "C", call(&Main::crop_by_hand)},
      {"Edit", "Curves\u2026 (opens Edit)", "Ctrl+M", in_editor("show_tone")},
      {"Edit", "Levels\u2026 (opens Edit)", "Ctrl+L", in_editor("show_levels")},
      {"Edit", "Edit the mask (Quick Mask)", "Q", edit},
      {"Edit", "Hue / saturation \u2014 the Saturation slider", "Ctrl+U",
       [this] { sliders.at("Saturation")->setFocus(); }},
      {"Edit", "Auto tone \u2014 sliders from this face", "Ctrl+Shift+L", call(&Main::auto_tone)},
      {"Edit", "Image size \u2014 the photo size list", "Ctrl+Alt+I", popup(size_box)},
      {"Edit", "Canvas size \u2014 the paper list", "Ctrl+Alt+C", popup(paper_box)},
      {"Edit", "Revert \u2014 back to the photo as opened", "F12", call(&Main::revert)},
      {"Edit", "Default background (white)", "D", colour(0)},
      {"Edit", "White background", "1", colour(0)},
      {"Edit", "Blue background", "2", colour(1)},
      {"Edit", "Grey background", "3", colour(2)},
      {"Batch", "Next photo", "Page Down", step(1)},
      {"Batch", "Previous photo", "Page Up", step(-1)},
      {"View", "Fit on screen", "Ctrl+0", [this] { preview->fit(); }},
      {"View", "Actual pixels (100%)", "Ctrl+1", [this] { preview->zoom_actual(); }},
      {"View", "Zoom in", "Ctrl++", zoom(1.25)},
      {"View", "Zoom in", "Ctrl+=", zoom(1.25)},
      {"View", "Zoom out", "Ctrl+-", zoom(0.8)},
      {"View", "Toggle before / after", "\\", [this] { show_before->click(); }},
      {"View", "Full screen", "F", call(&Main::toggle_full_screen)},
      {"View", "Full screen", "F11", call(&Main::toggle_full_screen)},
      {"View", "Show or hide the left panel", "Ctrl+[", call(&Main::toggle_sidebar)},
      {"View", "Show or hide the left panel", "F7", call(&Main::toggle_sidebar)},
      {"View", "Show or hide the print preview (right panel)", "Ctrl+]",
       [this] { page_btn->toggle(); }},
      {"View", "This shortcut list", "F1", call(&Main::show_shortcuts)},
      {"View", "This shortcut list", "Ctrl+Alt+Shift+K", call(&Main::show_shortcuts)},
      {"File", "Settings", "Ctrl+,", settings_page(std::nullopt)},
      {"File", "Settings (a second key for it)", "Ctrl+K", settings_page(std::nullopt)},
      {"Tools", "Move tool (drag moves photos)", "V", pan(false)},
      {"Tools", "Hand tool (drag pans)", "H", pan(true)},
      {"Position", "Nudge photos 1 mm", "Arrow keys", nullptr},
      {"Position", QString(), "Left", nudge(-1, 0)},
      {"Position", QString(), "Right", nudge(1, 0)},
      {"Position", QString(), "Up", nudge(0, -1)},
      {"Position", QString(), "Down", nudge(0, 1)},
      {"Position", "Nudge photos 10 mm", "Shift + arrows", nullptr},
      {"Position", QString(), "Shift+Left", nudge(-10, 0)},
      {"Position", QString(), "Shift+Right", nudge(10, 0)},
      {"Position", QString(), "Shift+Up", nudge(0, -10)},
      {"Position", QString(), "Shift+Down", nudge(0, 10)},
  };
}

void Main::_in_editor(const QString& action) {
  edit_cutout();
  if (_editor && _editor->isVisible()) _editor_pick(action);
}

// ---- Binding -----------------------------------------------------------------------------------

std::vector<ShortcutRow> Main::shortcut_table_now() {
  const auto rows = ui::shortcuts::customised(as_rows(_shortcut_table()),
                                              ui::shortcuts::overrides(*settings, "main"));
  std::vector<ShortcutRow> table;
  table.reserve(rows.size());
  for (const auto& r : rows) table.push_back({r.group, r.label, r.keys, r.slot});
  return table;
}

void Main::_shortcuts() {
  ui::shortcuts::bind(this, as_rows(shortcut_table_now()));
  _arrow_shortcuts.clear();
  _typing_shortcuts.clear();
  for (QShortcut* sc : findChildren<QShortcut*>()) {
    const QString key = sc->key().toString(QKeySequence::PortableText);
    if (std::find(ARROW_KEYS.begin(), ARROW_KEYS.end(), key.toStdString()) != ARROW_KEYS.end())
      _arrow_shortcuts.emplace_back(sc);
    if (key.size() == 1 || key == "PgUp" || key == "PgDown") _typing_shortcuts.emplace_back(sc);
  }
  // Keys made while the photo editor is up stay off until it closes, as the window's other keys
  // are: Ctrl+W must not close the photo being edited.
  if (_editor && _editor->isVisible()) _main_keys(false);
  if (!_follows_focus) {
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget* old, QWidget* now) { _arrows_follow_focus(old, now); });
    _follows_focus = true;
  }
}

void Main::rebind_shortcuts() {
  for (QShortcut* sc : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
    sc->setParent(nullptr);
    sc->deleteLater();
  }
  _shortcuts();
}

void Main::_arrows_follow_focus(QWidget* /*old*/, QWidget* now) {
  if (_editor && _editor->isVisible()) return;
  const bool on = !(now && wants_keys(now));
  for (const auto& group : {&_arrow_shortcuts, &_typing_shortcuts}) {
    for (const QPointer<QShortcut>& sc : *group)
      if (sc) sc->setEnabled(on);
  }
}

// ---- The shortcut sheet ------------------------------------------------------------------------

void Main::show_shortcuts() {
  std::vector<ui::shortcuts::Listed> rows = ui::shortcuts::labelled(as_rows(shortcut_table_now()));
  for (const auto& [keys, words] : MOUSE_ROWS) rows.push_back({"Mouse", q(keys), q(words)});
  ui::shortcuts::show(this, rows, "Shortcuts");
}

}  // namespace ui::main_window
