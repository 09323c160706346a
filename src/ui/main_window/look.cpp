// Per-photo look controls that the window needs from construction on: the photo size chooser's
// stock and what its entry means, the colour chips and the background's colour, the sliders'
// values and a new photo's look. The operations on them are in look_controls.cpp and look_crop.cpp.
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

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
    {
      const QSignalBlocker quiet(it->second);
      it->second->setValue(values[i]);
    }
    // The value beside the slider shows the new offset all the same.
    const auto shown = slider_values_shown.find(it->first);
    if (shown == slider_values_shown.end()) continue;
    if (auto* label = shown->second->findChild<QLabel*>()) {
      const int v = it->second->value();
      label->setText(v == 100 ? QString("0") : (v > 100 ? "+" : "") + QString::number(v - 100));
    }
  }
}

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
QString Main::document_id() const {
  const QVariant data = size_box->currentData();
  if (!data.isValid()) return QString::fromUtf8(core::documents::NO_RULE);
  const std::string id = data.toString().toStdString();
  if (core::documents::size_name(id)) return QString::fromUtf8(core::documents::NO_RULE);
  return QString::fromStdString(id);
}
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
  _retune_face_pct(core::documents::get(document_id().toStdString()));
  _sync_bg_chips(bg_box->currentText());
}
MmSize Main::shop_mm() const {
  return _size_before_crop ? *_size_before_crop : _mm(size_box, core::config::PHOTO_SIZES);
}

}  // namespace ui::main_window
