// Window states, the undo history and presets: a snapshot of every control the operator sets for
// the photo on screen, put back by undo, redo, the History menu and a preset.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "core/incidents.h"
#include "core/pyjson.h"
#include "ui/curve_edit.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace ui::main_window {

namespace {

using Json = nlohmann::ordered_json;

// The most steps the history keeps.
constexpr std::size_t HISTORY_STEPS = 100;

// The longest preset name, in characters.
constexpr int PRESET_NAME_MAX = 40;

// Where a control's value lives in a window state.
using Field = std::variant<QString HistoryState::*, bool HistoryState::*, int HistoryState::*,
                           double HistoryState::*>;

struct Key {
  std::string_view name;
  Field field;
};

// The keys of the controls, in the order of _widgets.
const std::array<Key, 28> KEYS{{
    {"size", &HistoryState::size},
    {"paper", &HistoryState::paper},
    {"bg", &HistoryState::bg},
    {"keep_bg", &HistoryState::keep_bg},
    {"beauty", &HistoryState::beauty},
    {"adapt_tone", &HistoryState::adapt_tone},
    {"sharpen_small", &HistoryState::sharpen_small},
    {"align", &HistoryState::align},
    {"border_color", &HistoryState::border_color},
    {"model", &HistoryState::model},
    {"auto_level", &HistoryState::auto_level},
    {"smooth", &HistoryState::smooth},
    {"fill", &HistoryState::fill},
    {"harden", &HistoryState::harden},
    {"matting", &HistoryState::matting},
    {"copies", &HistoryState::copies},
    {"border", &HistoryState::border},
    {"margin", &HistoryState::margin},
    {"gap", &HistoryState::gap},
    {"cols", &HistoryState::cols},
    {"face", &HistoryState::face},
    {"curve", &HistoryState::curve},
    {SLIDERS[0], &HistoryState::brightness},
    {SLIDERS[1], &HistoryState::contrast},
    {SLIDERS[2], &HistoryState::sharpness},
    {SLIDERS[3], &HistoryState::saturation},
    {SLIDERS[4], &HistoryState::warmth},
    {SLIDERS[5], &HistoryState::skin_smoothing},
}};

const Key* key_named(std::string_view name) {
  for (const Key& k : KEYS)
    if (k.name == name) return &k;
  return nullptr;
}

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

ChooserKey chooser_key(const QComboBox* box) {
  if (!box->objectName().isEmpty()) return box->objectName();
  return reinterpret_cast<std::uintptr_t>(box);
}

// The keys whose values differ between two states, in state order.
std::vector<std::string_view> changed_keys(const HistoryState& a, const HistoryState& b) {
  std::vector<std::string_view> out;
  for (const Key& k : KEYS) {
    const bool same = std::visit([&](auto member) { return a.*member == b.*member; }, k.field);
    if (!same) out.push_back(k.name);
  }
  if (a.offset != b.offset) out.push_back("offset");
  if (a.custom_bg != b.custom_bg) out.push_back("custom_bg");
  if (a.manual_crop != b.manual_crop) out.push_back("manual_crop");
  if (a.turn != b.turn) out.push_back("turn");
  if (a.custom != b.custom) out.push_back("custom");
  return out;
}

// A step's words: the first three changes by name, "…" for more, "Change" for none.
QString step_name(const HistoryState& before, const HistoryState& now) {
  QStringList words;
  for (std::string_view key : changed_keys(before, now)) {
    QString word = q(key);
    for (const auto& [k, w] : STEP_NAMES)
      if (k == key) word = q(w);
    if (!words.contains(word)) words << word;
  }
  if (words.isEmpty()) return "Change";
  QString name = QStringList(words.mid(0, 3)).join(", ");
  if (words.size() > 3) name += "\u2026";
  return name;
}

// A stored preset value as the field's type; false (field untouched) when it is of another type.
bool take(const Json& v, QString& to) {
  if (!v.is_string()) return false;
  to = QString::fromStdString(v.get<std::string>());
  return true;
}
bool take(const Json& v, bool& to) {
  if (v.is_boolean()) {
    to = v.get<bool>();
  } else if (v.is_number()) {
    to = v.get<double>() == 1.0;
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    to = s == "true" || s == "True" || s == "1";
  } else {
    return false;
  }
  return true;
}
bool take(const Json& v, int& to) {
  if (!v.is_number()) return false;
  // A whole-number control takes the number truncated toward zero; one beyond any control's range
  // is no value at all.
  const double d = std::trunc(v.get<double>());
  if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max())) return false;
  to = v.is_number_integer() ? static_cast<int>(v.get<long long>()) : static_cast<int>(d);
  return true;
}
bool take(const Json& v, double& to) {
  if (!v.is_number()) return false;
  to = v.get<double>();
  return true;
}

// A stored colour: three numbers 0 to 255 (truncated toward zero), else none.
std::optional<core::config::Rgb> colour_of(const Json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  std::array<int, 3> c{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!take(v[i], c[i]) || c[i] < 0 || c[i] > 255) return std::nullopt;
  }
  return core::config::Rgb{c[0], c[1], c[2]};
}

Json json_of(const QString& s) { return s.toStdString(); }
Json json_of(bool b) { return b; }
Json json_of(int n) { return n; }
Json json_of(double d) { return d; }

// The first `n` characters (code points) of a text.
QString first_chars(const QString& text, int n) {
  const QList<uint> points = text.toUcs4();
  if (points.size() <= n) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

// A menu command: a failure goes to the handler of uncaught failures, never into the event loop.
template <class F>
void guarded(F&& command) {
  try {
    command();
  } catch (...) {
    core::incidents::uncaught(std::current_exception());
  }
}

}  // namespace

// ---- Window states -----------------------------------------------------------------------------

std::vector<std::pair<QString, QWidget*>> Main::_widgets() const {
  std::vector<std::pair<QString, QWidget*>> w{
      {QStringLiteral("size"), size_box},
      {QStringLiteral("paper"), paper_box},
      {QStringLiteral("bg"), bg_box},
      {QStringLiteral("keep_bg"), keep_bg},
      {QStringLiteral("beauty"), beauty},
      {QStringLiteral("adapt_tone"), adapt_tone},
      {QStringLiteral("sharpen_small"), sharpen_small},
      {QStringLiteral("align"), align},
      {QStringLiteral("border_color"), border_color},
      {QStringLiteral("model"), model_box},
      {QStringLiteral("auto_level"), auto_level},
      {QStringLiteral("smooth"), smooth_px},
      {QStringLiteral("fill"), fill},
      {QStringLiteral("harden"), harden_mask},
      {QStringLiteral("matting"), matting},
      {QStringLiteral("copies"), copies},
      {QStringLiteral("border"), border_mm},
      {QStringLiteral("margin"), margin_mm},
      {QStringLiteral("gap"), gap_mm},
      {QStringLiteral("cols"), max_cols},
      {QStringLiteral("face"), face_pct},
      {QStringLiteral("curve"), curve_canvas},
  };
  for (std::string_view name : SLIDERS) {
    const QString n = q(name);
    const auto it = sliders.find(n);
    w.emplace_back(n, it != sliders.end() ? it->second : nullptr);
  }
  return w;
}

HistoryState Main::_state() const {
  HistoryState s;
  const auto controls = _widgets();
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    QWidget* control = controls[i].second;
    if (!control) continue;  // a control not made yet keeps the field's starting value
    const QVariant v = ui::settings_dialog::value(control);
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(s.*member)>;
          if constexpr (std::is_same_v<T, QString>) {
            s.*member = v.toString();
          } else if constexpr (std::is_same_v<T, bool>) {
            s.*member = v.toBool();
          } else if constexpr (std::is_same_v<T, int>) {
            s.*member = v.toInt();
          } else {
            s.*member = v.toDouble();
          }
        },
        KEYS[i].field);
  }
  s.offset = offset_mm;
  s.custom_bg = custom_bg;
  s.manual_crop = manual_crop;
  s.turn = turn;
  for (const auto& [box, size] : custom) s.custom[chooser_key(box)] = size;
  return s;
}

void Main::_restore(const HistoryState& state) {
  _restoring = true;
  // Set false again however the restore ends.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{_restoring};

  // The typed sizes first: the recompositions the size and paper choosers set off read them.
  std::map<ChooserKey, QComboBox*> choosers;
  for (QComboBox* box : {size_box, paper_box})
    if (box) choosers[chooser_key(box)] = box;
  std::map<QComboBox*, MmSize> sizes;
  for (const auto& [key, size] : state.custom)
    if (const auto it = choosers.find(key); it != choosers.end()) sizes[it->second] = size;
  custom = std::move(sizes);

  const auto controls = _widgets();
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    QWidget* control = controls[i].second;
    if (!control) continue;
    const QVariant v =
        std::visit([&](auto member) { return QVariant(state.*member); }, KEYS[i].field);
    ui::settings_dialog::set_value(control, v);
  }
  offset_mm = state.offset;
  custom_bg = state.custom_bg;
  manual_crop = state.manual_crop;
  turn = state.turn;
  const bool filled = fill->isChecked();
  copies->setEnabled(!filled);
  align->setEnabled(!filled);
  border_color->setEnabled(border_mm->value() != 0.0);
  rebuild();
}

// ---- The undo history --------------------------------------------------------------------------

void Main::_push_state() {
  if (_restoring || _live) return;
  HistoryState now = _state();
  if (!_history.empty() && _history[static_cast<std::size_t>(_hindex)] == now) return;
  _history.erase(_history.begin() + (_hindex + 1), _history.end());
  _history.push_back(std::move(now));
  if (_history.size() > HISTORY_STEPS)
    _history.erase(_history.begin(), _history.end() - static_cast<std::ptrdiff_t>(HISTORY_STEPS));
  _hindex = static_cast<int>(_history.size()) - 1;
}

void Main::undo() {
  if (_hindex > 0) {
    --_hindex;
    _restore(_history[static_cast<std::size_t>(_hindex)]);
  }
}

void Main::redo() {
  if (_hindex < static_cast<int>(_history.size()) - 1) {
    ++_hindex;
    _restore(_history[static_cast<std::size_t>(_hindex)]);
  }
}

void Main::go_to_step(int index) {
  if (index < 0 || index >= static_cast<int>(_history.size()) || index == _hindex) return;
  _hindex = index;
  _restore(_history[static_cast<std::size_t>(index)]);
}

QStringList Main::history_steps() const {
  QStringList out;
  for (std::size_t i = 0; i < _history.size(); ++i)
    out << (i == 0 ? QString("Photo opened") : step_name(_history[i - 1], _history[i]));
  return out;
}

void Main::_fill_history_menu() {
  history_menu->clear();
  const QStringList steps = history_steps();
  if (steps.isEmpty()) {
    history_menu->addAction("Nothing to go back to yet")->setEnabled(false);
    return;
  }
  for (int i = static_cast<int>(steps.size()) - 1; i >= 0; --i) {
    QAction* entry = history_menu->addAction(QString("%1.  %2").arg(i + 1).arg(steps[i]));
    entry->setCheckable(true);
    entry->setChecked(i == _hindex);
    connect(entry, &QAction::triggered, this, [this, i] { guarded([this, i] { go_to_step(i); }); });
  }
}

// ---- Presets -----------------------------------------------------------------------------------

nlohmann::ordered_json Main::presets() const {
  QString text = settings->value("presets", QString("{}")).toString();
  if (text.isEmpty()) text = "{}";
  const QByteArray utf8 = text.toUtf8();
  auto parsed = core::pyjson::loads(std::string_view(utf8.constData(), utf8.size()));
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

void Main::save_preset(const QString& name) {
  const HistoryState s = _state();
  Json values = Json::object();
  for (std::string_view key : PRESET_KEYS) {
    const Key* k = key_named(key);
    values[std::string(key)] =
        std::visit([&](auto member) { return json_of(s.*member); }, k->field);
  }
  values["custom_bg"] =
      custom_bg ? Json::array({custom_bg->r, custom_bg->g, custom_bg->b}) : Json();
  Json all = presets();
  all[name.toStdString()] = std::move(values);
  settings->setValue("presets", QString::fromStdString(core::pyjson::dumps(all)));
}

void Main::apply_preset(const QString& name) {
  const Json all = presets();
  const auto found = all.find(name.toStdString());
  if (found == all.end() || !core::pyjson::truthy(*found) || !found->is_object()) return;
  HistoryState s = _state();
  for (const auto& [key, value] : found->items()) {
    if (std::find(PRESET_KEYS.begin(), PRESET_KEYS.end(), key) == PRESET_KEYS.end()) continue;
    const Key* k = key_named(key);
    std::visit([&](auto member) { take(value, s.*member); }, k->field);
  }
  if (const auto bg = found->find("custom_bg"); bg != found->end() && core::pyjson::truthy(*bg)) {
    if (const auto colour = colour_of(*bg)) s.custom_bg = colour;
  }
  _restore(s);
  _full_now();
  _push_state();
  set_status("Preset: " + name);
}

void Main::delete_preset(const QString& name) {
  Json all = presets();
  all.erase(name.toStdString());
  settings->setValue("presets", QString::fromStdString(core::pyjson::dumps(all)));
}

void Main::_ask_preset_name() {
  bool ok = false;
  const QString answer = QInputDialog::getText(
      this, "Save as a preset",
      "A name for this set-up (size, paper, background, copies):", QLineEdit::Normal, QString(),
      &ok);
  const QString name = first_chars(answer.trimmed(), PRESET_NAME_MAX);
  if (!ok || name.isEmpty()) return;
  save_preset(name);
  set_status("Saved the preset " + name);
}

void Main::_fill_presets_menu() {
  presets_menu->clear();
  const Json all = presets();
  // Names in the order of their lower-case forms; equal forms keep their stored order.
  std::vector<std::pair<QList<uint>, QString>> names;
  for (const auto& [key, value] : all.items()) {
    const QString n = QString::fromStdString(key);
    names.emplace_back(n.toLower().toUcs4(), n);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, n] : names) {
    connect(presets_menu->addAction(n), &QAction::triggered, this,
            [this, n] { guarded([this, n] { apply_preset(n); }); });
  }
  if (names.empty()) presets_menu->addAction("No presets yet")->setEnabled(false);
  presets_menu->addSeparator();
  connect(presets_menu->addAction("Save this set-up as a preset\u2026"), &QAction::triggered, this,
          [this] { guarded([this] { _ask_preset_name(); }); });
  if (!names.empty()) {
    QMenu* gone = presets_menu->addMenu("Delete a preset");
    // Its entries are the shop's own preset names too.
    gone->setProperty("noClickName", true);
    for (const auto& [order, n] : names) {
      connect(gone->addAction(n), &QAction::triggered, this,
              [this, n] { guarded([this, n] { delete_preset(n); }); });
    }
  }
}

}  // namespace ui::main_window
