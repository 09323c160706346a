// The look controls' operations: the background chooser's custom colour and keys, the Advanced
// panel and its own window, typed sizes and the Face size band of a document rule, the sliders'
// drafts and steps, the look record, Beautify and auto beauty, and the stored defaults.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

#include "core/background.h"
#include "core/border.h"
#include "core/enhance.h"
#include "core/errors.h"
#include "core/face.h"
#include "core/log.h"
#include "core/numeric.h"
#include "ui/curve_edit.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace ui::main_window {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

constexpr SliderValues NEUTRAL{100, 100, 100, 100, 100, 100};

// Python's repr() of a float as a typed size holds it: the shortest text that reads back the same
// number, with ".0" on a whole number (35.0).
QString float_repr(double v) {
  char buf[64];
  const auto out = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, out.ptr);
  if (text.find_first_of(".einn") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

// A slider offset with its sign: "+8", "-5".
QString signed_pct(int v) { return (v > 0 ? "+" : "") + QString::number(v); }

// Restores `_restoring` on every way out of a scope, a failed write included.
class Restoring {
 public:
  explicit Restoring(bool& flag) : flag_(flag) { flag_ = true; }
  ~Restoring() { flag_ = false; }
  Restoring(const Restoring&) = delete;
  Restoring& operator=(const Restoring&) = delete;

 private:
  bool& flag_;
};

}  // namespace

BeautyValues _measure_beauty(cv::Mat cutout) {
  std::optional<cv::Rect2d> face;
  if (const auto box = core::face::detect(cutout))
    face = cv::Rect2d(box->x, box->y, box->w, box->h);
  const auto s = core::enhance::auto_beauty(cutout, face);
  return {{"Brightness", s.brightness}, {"Contrast", s.contrast}, {"Sharpness", s.sharpness}};
}

// ---- Background colour -------------------------------------------------------------------------

void Main::_maybe_custom_bg(std::optional<int>) {
  if (bg_box->currentText() != q(core::config::CUSTOM)) return;
  const core::config::Rgb start = custom_bg.value_or(core::config::Rgb{255, 255, 255});
  const QColor colour =
      QColorDialog::getColor(QColor(start.r, start.g, start.b), this, "Background colour");
  if (colour.isValid()) {
    custom_bg = core::config::Rgb{colour.red(), colour.green(), colour.blue()};
    settings->setValue(
        "custom_bg", QString("%1,%2,%3").arg(colour.red()).arg(colour.green()).arg(colour.blue()));
    rebuild();
    return;
  }
  // Cancelled: without a colour of its own Custom means nothing, so the chooser goes back to White.
  if (!custom_bg) bg_box->setCurrentIndex(0);
}

void Main::_pick_background(int index) {
  if (bg_box->isEnabled()) bg_box->setCurrentIndex(index);
}

void Main::_quick_copies(int n) {
  fill->setChecked(false);
  copies->setValue(n);
}

// ---- The Advanced panel ------------------------------------------------------------------------

QWidget* Main::_advanced_panel() {
  auto* panel = new QWidget();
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
  face_pct = spin(FREE_FACE_PCT.first, FREE_FACE_PCT.second, " %",
                  static_cast<int>(core::face::FACE_FRACTION * 100));
  smooth_px = spin(0, 30, " \u00d70.1px", 15);
  curve_canvas = new ui::curve_edit::CurveCanvas(panel);
  curve_canvas->hide();
  auto_level = new QCheckBox("Auto-level tilted heads");
  auto_level->setChecked(true);
  harden_mask = new QCheckBox("Harden mask edges");
  harden_mask->setChecked(true);
  matting = new QCheckBox("Better hair edges (about twice as slow)");
  matting->setChecked(false);
  hair_pick = _hair_combo();
  _free_face_pct = 40;
  _banded = false;
  connect(curve_canvas, &ui::curve_edit::CurveCanvas::changed, this, [this] { redraw_soon(); });

  auto* grid = new QGridLayout(panel);
  const auto group = [&](int i, const QString& title, const Rows& rows) {
    auto* box = new QGroupBox(title);
    auto* form = new QFormLayout(box);
    for (const auto& [caption, widget] : rows) {
      if (!widget) continue;
      const bool wide =
          qobject_cast<ui::curve_edit::CurveCanvas*>(widget) && ui::curve_edit::CurveCanvas::wide;
      if (!qobject_cast<QCheckBox*>(widget) && !wide) widget->setMaximumWidth(190);
      if (caption.isEmpty())
        form->addRow(widget);
      else
        form->addRow(caption, widget);
    }
    grid->addWidget(box, i / 2, i % 2);
  };
  group(0, "Face && crop", {{"Face size (lower = wider)", face_pct}, {QString(), auto_level}});
  group(1, "Cut-out edges",
        {{"Smooth edge", smooth_px},
         {QString(), harden_mask},
         {QString(), matting},
         {"Hair edges model", hair_pick}});
  group(2, "Page layout",
        {{"Page margin", margin_mm},
         {"Gap between photos", gap_mm},
         {"Photos per row (max)", max_cols}});
  group(3, "Border", {{"Width (0 = none)", border_mm}, {"Colour", border_color}});

  save_default_btn = new QPushButton("Save as default");
  save_default_btn->setToolTip(
      "Make every new photo start with these Face & crop / Cut-out edges / Page layout values");
  apply_btn = new QPushButton("Apply");
  apply_btn->setToolTip("Redraw the photo with these settings");
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(save_default_btn);
  buttons->addWidget(apply_btn);
  grid->addLayout(buttons, 3, 0, 1, 2);
  connect(save_default_btn, &QPushButton::clicked, this, [this] { _save_advanced_as_default(); });
  connect(apply_btn, &QPushButton::clicked, this, [this] { _apply_advanced(); });
  connect(border_mm, &QDoubleSpinBox::valueChanged, this,
          [this](double width) { border_color->setEnabled(width != 0.0); });
  return panel;
}

void Main::show_advanced() {
  if (!_adv_dialog) {
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle("Advanced");
    auto* col = new QVBoxLayout(dialog);
    col->addWidget(adv_box);
    _adv_dialog = dialog;
  }
  _show_curve_histogram();
  adv_box->show();
  _adv_dialog->show();
  _taskbar_entry(_adv_dialog);
  _adv_dialog->raise();
  _adv_dialog->activateWindow();
}

void Main::_apply_advanced() {
  const std::pair<bool, QString> now{matting->isChecked(),
                                     QString::fromStdString(core::background::matting_model())};
  const bool due = now != _applied_matting && (now.first || _applied_matting.first);
  _applied_matting = now;
  if (due && !keep_bg->isChecked() && original)
    strip_bg();
  else
    rebuild();
  if (_adv_dialog && adv_box->window() == _adv_dialog) _adv_dialog->hide();
}

void Main::_save_advanced_as_default() {
  settings->setValue("default/face", face_pct->value());
  settings->setValue("default/auto_level", auto_level->isChecked());
  settings->setValue("default/harden", harden_mask->isChecked());
  settings->setValue("default/smooth", smooth_px->value());
  settings->setValue("default/matting", matting->isChecked());
  settings->setValue("default/margin", margin_mm->value());
  settings->setValue("default/gap", gap_mm->value());
  settings->setValue("default/cols", max_cols->value());
  settings->setValue("default/border", border_mm->value());
  set_status("Saved \u2014 every new photo will start with these values.");
}

core::curves::Curve Main::_curve() const { return curve_canvas->points(); }

void Main::_show_curve_histogram() {
  const core::pipeline::ImagePtr shown = cutout ? cutout : original;
  curve_canvas->set_photo(shown ? shown->mat() : cv::Mat());
}

// ---- Photo size, document and Face size --------------------------------------------------------

void Main::_maybe_custom(QComboBox* box, const QString& default_text) {
  QString chosen = box->currentText();
  if (box == size_box) {
    const QVariant data = box->currentData();
    const auto name = core::documents::size_name(
        data.isValid() ? std::optional<std::string>(data.toString().toStdString()) : std::nullopt);
    chosen = name ? QString::fromStdString(*name) : QString();
  }
  if (chosen != q(core::config::CUSTOM)) return;
  const auto held = custom.find(box);
  const std::optional<MmSize> previous =
      held != custom.end() ? std::optional<MmSize>(held->second) : std::nullopt;
  const QString offered = previous
                              ? float_repr(core::numeric::round_places(previous->first, 2)) + "x" +
                                    float_repr(core::numeric::round_places(previous->second, 2))
                              : default_text;
  bool ok = false;
  const QString text = QInputDialog::getText(
      this, "Custom size",
      "Width x height in mm (e.g. 35x45)\nor in inches (e.g. 1.5x2in):", QLineEdit::Normal, offered,
      &ok);
  if (ok) {
    try {
      custom[box] = core::config::parse_size(text.toStdString());
      rebuild();
      return;
    } catch (const core::errors::ValueError& e) {
      const auto shown = core::errors::coded("bad_size", "Invalid size", e.what());
      QMessageBox::warning(this, QString::fromStdString(shown.title),
                           QString::fromStdString(shown.message));
    }
  }
  if (!previous) {
    // The first plain size (the photo chooser lists the document rules ahead of the sizes).
    int first = 0;
    if (box == size_box) {
      for (int i = 0; i < box->count(); ++i) {
        if (core::documents::size_name(box->itemData(i).toString().toStdString())) {
          first = i;
          break;
        }
      }
    }
    box->setCurrentIndex(first);
  }
}

void Main::_document_changed() {
  const core::documents::Document* doc = core::documents::get(document_id().toStdString());
  _retune_face_pct(doc);
  if (doc && !doc->backgrounds.empty()) {
    const std::string now = bg_box->currentText().toStdString();
    if (std::find(doc->backgrounds.begin(), doc->backgrounds.end(), now) == doc->backgrounds.end())
      bg_box->setCurrentText(QString::fromStdString(doc->backgrounds.front()));
  }
  rebuild();
}

void Main::_retune_face_pct(const core::documents::Document* doc) {
  if (!doc || !doc->head_mm) {
    if (_banded) {
      face_pct->setRange(FREE_FACE_PCT.first, FREE_FACE_PCT.second);
      face_pct->setValue(_free_face_pct);
      _banded = false;
    }
    face_pct->setToolTip("Face size: lower is a wider crop");
    return;
  }
  const auto [lower, upper] = doc->head_range();
  const auto [low, high] = band_range(lower, upper);
  if (!_banded) _free_face_pct = face_pct->value();
  int value = face_pct->value();
  if (!(_banded && low <= value && value <= high))
    value = std::clamp(static_cast<int>(core::numeric::round_int(doc->head_fraction() * 100)), low,
                       high);
  face_pct->setRange(low, high);
  face_pct->setValue(value);
  _banded = true;
  face_pct->setToolTip("Head height (chin to crown) as " + QString::fromStdString(doc->label) +
                       " measures it \u2014 " + QString::number(low) + "-" + QString::number(high) +
                       "% keeps the photo inside the rule, " + QString::fromStdString(doc->source));
}

// ---- Sliders and the look record ---------------------------------------------------------------

void Main::_slider_moved() {
  if (_restoring) return;
  _beauty.clear();
  _live = std::any_of(sliders.begin(), sliders.end(),
                      [](const auto& named) { return named.second->isSliderDown(); });
  _live_timer->start();
}

void Main::_slider_done() {
  _live = false;
  _live_timer->stop();
  rebuild();
}

Look Main::look() const {
  return {bg_box->currentText(), custom_bg, bg_colour(), beauty->currentText(), face_pct->value()};
}

Look Main::default_look() const {
  const auto d = ui::settings_dialog::load(*settings);
  const QString name = d["background"].toString();
  std::optional<core::config::Rgb> colour = custom_bg.value_or(core::config::Rgb{255, 255, 255});
  for (const auto& named : core::config::BG_COLORS)
    if (name == q(named.name)) colour = named.color;
  return {name, custom_bg, colour, d["beauty"].toString(), d["face"].toInt()};
}

void Main::set_look(const Look& look) {
  custom_bg = look.custom_bg;
  for (const auto& [box, text] : std::array<std::pair<QComboBox*, QString>, 2>{
           {{bg_box, look.bg_name}, {beauty, look.beauty}}}) {
    const QSignalBlocker quiet(box);
    box->setCurrentText(text);
  }
  {
    const QSignalBlocker quiet(face_pct);
    face_pct->setValue(look.face_pct);
  }
  _sync_bg_chips(look.bg_name);
}

void Main::revert() {
  if (_history.empty() || _hindex <= 0) return;
  _hindex = 0;
  _restore(_history.front());
  set_status("Reverted to the photo as it was opened");
}

void Main::set_apply_all(bool on) {
  apply_all = on;
  // Freezing the look on screen into every batch photo waits for the strip to keep per-photo
  // records; the window's side is this.
  _mixed_key.reset();
  rebuild();
}

// ---- Beautify, auto beauty and tone ------------------------------------------------------------

void Main::cycle_beauty() {
  const int next = (beauty->currentIndex() + 1) % beauty->count();
  beauty->setCurrentIndex(next);
  set_status("Beautify: " + beauty->currentText());
}

void Main::_auto_beauty(const core::pipeline::ImagePtr& measured) {
  _beauty.clear();
  if (!measured) return;
  if (ui::settings_dialog::load(*settings)["beauty"].toString() == "Off") return;
  if (slider_values() != NEUTRAL) return;
  if (prepare_in_background) {
    // The job gets the pixels by value; the answer names the image it was for.
    ui::jobs::run(
        this, "auto beauty", &_measure_beauty, std::tuple(measured->mat()),
        {.on_done = [this, measured](BeautyValues values) { _beauty_measured(measured, values); }});
    return;
  }
  BeautyValues values;
  try {
    values = _measure_beauty(measured->mat());
  } catch (...) {
    logger().exception(core::log::stage("auto beauty"),
                       "auto beauty failed; the sliders stay where they are");
    return;
  }
  _apply_beauty(values);
}

void Main::_beauty_measured(const core::pipeline::ImagePtr& measured, const BeautyValues& values) {
  const core::pipeline::ImagePtr now = cutout ? cutout : original;
  if (!now || !measured || now->id() != measured->id() || values.empty()) return;
  if (slider_values() != NEUTRAL) return;
  _apply_beauty(values);
  rebuild();
  _push_state();
}

void Main::_apply_beauty(const BeautyValues& values) {
  {
    const Restoring quiet(_restoring);
    for (std::size_t i = 0; i < std::min(values.size(), SLIDERS.size()); ++i)
      sliders[q(SLIDERS[i])]->setValue(values[i].second);
  }
  const auto at = [&](std::size_t i) { return i < values.size() ? values[i].second : 100; };
  const int brightness = at(0), contrast = at(1), sharpness = at(2);
  QStringList parts;
  if (brightness != 100) parts << "lighting " + signed_pct(brightness - 100) + "%";
  if (contrast != 100) parts << "contrast " + signed_pct(contrast - 100) + "%";
  if (sharpness < 100) parts << "skin softened " + QString::number(100 - sharpness) + "%";
  if (sharpness > 100) parts << "sharpened " + QString::number(sharpness - 100) + "%";
  _beauty =
      "  \u2728 auto beauty: " + (parts.isEmpty() ? QString("no change needed") : parts.join(", "));
}

void Main::_show_tone(const core::pipeline::ReadingPtr& reading) {
  const bool known = reading && reading->tone != "unknown" && reading->skin_fraction >= 0.01;
  adapt_tone->setText(known ? "Adapt to skin tone \u2014 " + QString::fromStdString(reading->tone)
                            : QString("Adapt to skin tone"));
}

void Main::auto_tone() {
  if (!original) return;
  set_sliders(NEUTRAL);
  _auto_beauty(cutout ? cutout : original);
  rebuild();
  _push_state();
}

// ---- Stored defaults ---------------------------------------------------------------------------

void Main::apply_defaults(std::optional<QStringList> changed) {
  namespace sd = ui::settings_dialog;
  const sd::Defaults d = sd::load(*settings);
  using Keys = std::vector<const char*>;
  const auto wanted = [&](const Keys& keys) {
    if (!changed) return true;
    return std::any_of(keys.begin(), keys.end(),
                       [&](const char* key) { return changed->contains(QString::fromUtf8(key)); });
  };
  if (wanted(Keys{"face", "document", "photo_size", "foreign_docs"})) {
    face_pct->setRange(FREE_FACE_PCT.first, FREE_FACE_PCT.second);
    _banded = false;
  }
  _active_model = _stored_model();

  struct Entry {
    Keys keys;
    QWidget* control;
    QVariant value;
  };
  const Entry entries[] = {
      {{"document", "photo_size"},
       size_box,
       QString::fromUtf8(core::documents::SIZE) + d["photo_size"].toString()},
      {{"paper"}, paper_box, d["paper"]},
      {{"background"}, bg_box, d["background"]},
      {{"margin"}, margin_mm, d["margin"]},
      {{"gap"}, gap_mm, d["gap"]},
      {{"cols"}, max_cols, d["cols"]},
      {{"border"}, border_mm, d["border"]},
      {{"face", "document", "photo_size", "foreign_docs"}, face_pct, d["face"]},
      {{"harden"}, harden_mask, d["harden"]},
      {{"matting"}, matting, d["matting"]},
      {{"auto_level"}, auto_level, d["auto_level"]},
      {{"smooth"}, smooth_px, d["smooth"]},
      {{"curve"}, curve_canvas, d["curve"]},
      {{"beauty"}, beauty, d["beauty"]},
      {{"beauty_adapt"}, adapt_tone, d["beauty_adapt"]},
      {{}, model_box, _active_model},  // no keys: filled on every call
  };
  for (const Entry& e : entries) {
    if (!e.keys.empty() && !wanted(e.keys)) continue;
    if (e.control == nullptr) continue;
    const QSignalBlocker quiet(e.control);
    if (e.control == curve_canvas)
      curve_canvas->set_points(e.value.toString());
    else
      sd::set_value(e.control, e.value);
  }
  _fill_photo_box();
  if (!_banded) _retune_face_pct(core::documents::get(document_id().toStdString()));
  border_color->setEnabled(border_mm->value() != 0.0);
  _applied_matting = {matting->isChecked(),
                      QString::fromStdString(core::background::matting_model())};
  auto_remove = sd::truthy(d["auto_remove"]);
  const QString ext = settings->value("export_format", ".pdf").toString();
  if (const int at = format_box->findData(ext); at >= 0) format_box->setCurrentIndex(at);
  _format_changed();
}

}  // namespace ui::main_window
