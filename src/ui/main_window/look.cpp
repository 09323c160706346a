// Per-photo look controls: the Advanced panel, the photo size chooser, the colour chips, the
// sliders' values, the custom size and colour, the stored defaults and the looks a batch keeps.
// The panel, the chooser's stock and the chips are needed from construction on; the rest arrives
// with the look controls.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "core/border.h"
#include "core/documents.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace ui::main_window {

namespace {
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

void Main::_sync_bg_chips(const QString& name) {
  for (auto& [chip_name, chip] : bg_chips) chip->setChecked(chip_name == name);
}

void Main::_quick_copies(int) {}
void Main::_auto_beauty(const core::pipeline::ImagePtr&) {}
void Main::_beauty_measured(const core::pipeline::ImagePtr&, const BeautyValues&) {}
void Main::_apply_beauty(const BeautyValues&) {}

QWidget* Main::_advanced_panel() {
  auto* panel = new QWidget();
  auto* form = new QFormLayout(panel);
  const auto spin = [](int lo, int hi, const char* suffix, int start) {
    auto* box = new QSpinBox();
    box->setRange(lo, hi);
    box->setSuffix(QString::fromUtf8(suffix));
    box->setValue(start);
    return box;
  };
  margin_mm = spin(0, 25, " mm", static_cast<int>(core::config::MARGIN_MM));
  gap_mm = spin(0, 25, " mm", static_cast<int>(core::config::GAP_MM));
  max_cols = spin(1, 12, "", 3);
  border_mm = new QDoubleSpinBox();
  border_mm->setDecimals(1);
  border_mm->setRange(0, 5);
  border_mm->setSingleStep(0.1);
  border_mm->setSuffix(" mm");
  border_mm->setValue(0.3);
  border_color = new QComboBox();
  for (const auto& [name, rgb] : core::border::BORDER_COLORS) border_color->addItem(q(name));
  border_color->setEnabled(false);
  face_pct = spin(FREE_FACE_PCT.first, FREE_FACE_PCT.second, " %", 40);
  smooth_px = spin(0, 30, " \u00d70.1px", 15);
  auto_level = new QCheckBox("Auto-level tilted heads");
  auto_level->setChecked(true);
  harden_mask = new QCheckBox("Harden mask edges");
  harden_mask->setChecked(true);
  form->addRow("Face size", face_pct);
  form->addRow("Smooth edge", smooth_px);
  form->addRow(auto_level);
  form->addRow(harden_mask);
  form->addRow("Page margin", margin_mm);
  form->addRow("Gap", gap_mm);
  form->addRow("Photos per row (max)", max_cols);
  form->addRow("Border width", border_mm);
  form->addRow("Border colour", border_color);
  return panel;
}

void Main::_save_advanced_as_default() {}
void Main::_apply_advanced() {}
void Main::auto_tone() {}
void Main::revert() {}
void Main::_pick_background(int) {}
void Main::cycle_beauty() {}
void Main::_slider_moved() {}
SliderValues Main::slider_values() const {
  SliderValues out{};
  for (std::size_t i = 0; i < SLIDERS.size(); ++i) {
    const auto it = sliders.find(q(SLIDERS[i]));
    out[i] = it != sliders.end() ? it->second->value() : 100;
  }
  return out;
}

void Main::set_sliders(const SliderValues& values) {
  // Six signals would mean six redraws; the caller rebuilds once.
  for (std::size_t i = 0; i < SLIDERS.size(); ++i) {
    const auto it = sliders.find(q(SLIDERS[i]));
    if (it == sliders.end()) continue;
    const QSignalBlocker quiet(it->second);
    it->second->setValue(values[i]);
  }
}
void Main::_slider_done() {}
void Main::_maybe_custom(QComboBox*, const QString&) {}

void Main::_fill_photo_box() {
  const bool foreign = stored_flag(*settings, "default/foreign_docs", true);
  std::vector<std::string> sizes;
  for (const auto& s : core::config::PHOTO_SIZES) sizes.emplace_back(s.name);
  const auto entries = core::documents::entries(sizes, foreign, std::string(core::config::CUSTOM));
  const bool had = size_box->count() > 0;
  const QVariant before = size_box->currentData();
  {
    const QSignalBlocker quiet(size_box);
    size_box->clear();
    for (const auto& [label, id] : entries)
      size_box->addItem(QString::fromStdString(label), QString::fromStdString(id));
    const int at = had ? size_box->findData(before) : -1;
    size_box->setCurrentIndex(at >= 0 ? at : 0);
  }
  if (had && size_box->findData(before) < 0) _document_changed();
}

void Main::_document_changed() {}
void Main::_retune_face_pct(const core::documents::Document*) {}
void Main::_maybe_custom_bg(std::optional<int>) {}
std::optional<core::config::Rgb> Main::bg_colour() const {
  constexpr core::config::Rgb white{255, 255, 255};
  const QString name = bg_box->currentText();
  if (name == q(core::config::CUSTOM)) return custom_bg ? *custom_bg : white;
  for (const auto& colour : core::config::BG_COLORS)
    if (name == q(colour.name)) return colour.color;
  return white;
}

MmSize Main::_mm(QComboBox* box, std::span<const core::config::NamedSize> table) const {
  const QVariant data = box->currentData();
  const std::optional<std::string> id =
      data.isValid() ? std::optional<std::string>(data.toString().toStdString()) : std::nullopt;
  if (const auto* doc = core::documents::get(id)) return doc->size_mm;
  // The photo-size box names a plain size through its entry's id; the paper box by its text.
  const auto sized = core::documents::size_name(id);
  const QString name = sized ? QString::fromStdString(*sized) : box->currentText();
  if (name == q(core::config::CUSTOM)) {
    if (const auto it = custom.find(box); it != custom.end()) return it->second;
  }
  for (const auto& entry : table)
    if (name == q(entry.name)) return {entry.width_mm, entry.height_mm};
  return {table.front().width_mm, table.front().height_mm};
}
bool Main::_still_the_same(const PhotoTag&, const QString&, bool) { return true; }
PhotoTag Main::_photo_tag(bool) const { return {}; }
void Main::show_advanced() {}
void Main::apply_defaults(std::optional<QStringList>) {}
void Main::turn_photo(int) {}
void Main::_show_tone(const core::pipeline::ReadingPtr&) {}
core::curves::Curve Main::_curve() const { return core::curves::FLAT; }
void Main::_show_curve_histogram() {}
QString Main::document_id() const {
  const QVariant data = size_box->currentData();
  if (!data.isValid()) return QString::fromUtf8(core::documents::NO_RULE);
  const std::string id = data.toString().toStdString();
  if (core::documents::size_name(id)) return QString::fromUtf8(core::documents::NO_RULE);
  return QString::fromStdString(id);
}
QRect Main::_manual_box(QSize) const { return {}; }
void Main::crop_by_hand() {}
void Main::_cropped_by_hand(const std::optional<std::array<double, 4>>&, bool) {}
void Main::_apply_shape(MmSize) {}
void Main::reset_look() {
  const auto d = ui::settings_dialog::load(*settings);
  {
    const QSignalBlocker quiet(size_box);
    const QString doc = d["document"].toString();
    int at = doc != QString::fromUtf8(core::documents::NO_RULE) ? size_box->findData(doc) : -1;
    if (at < 0)
      at =
          size_box->findData(QString::fromUtf8(core::documents::SIZE) + d["photo_size"].toString());
    if (at >= 0) size_box->setCurrentIndex(at);
  }
  {
    const QSignalBlocker quiet(face_pct);
    face_pct->setValue(d["face"].toInt());
  }
  {
    const QSignalBlocker quiet(beauty);
    const int at = beauty->findText(d["beauty"].toString());
    if (at >= 0) beauty->setCurrentIndex(at);
  }
  {
    const QSignalBlocker quiet(bg_box);
    const int at = bg_box->findText(d["background"].toString());
    if (at >= 0) bg_box->setCurrentIndex(at);
  }
  _sync_bg_chips(bg_box->currentText());
}
void Main::default_look() {}
Look Main::look() const { return {}; }
void Main::set_look(const Look&) {}
void Main::set_apply_all(bool) {}
std::optional<MmSize> Main::own_shape() const { return std::nullopt; }
MmSize Main::shop_mm() const {
  return _size_before_crop ? *_size_before_crop : _mm(size_box, core::config::PHOTO_SIZES);
}
void Main::_restore_size_after_crop() {}

}  // namespace ui::main_window
