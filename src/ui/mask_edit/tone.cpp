// The photo editor's tone tools: the tone curve window (live on the view, landed on the full
// photo once the pointer rests), curve points picked on the photo, the curve kept as a "Tone
// curve" layer, and Levels kept as a "Levels" layer.

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <opencv2/imgproc.hpp>

#include "core/enhance.h"
#include "core/image.h"
#include "core/numeric.h"
#include "ui/levels.h"
#include "ui/mask_edit.h"
#include "ui/theme.h"

namespace ui::mask_edit {

namespace {

cv::Mat region_of(const cv::Mat& img, const Box& box) {
  return img(cv::Rect(box.left, box.top, box.width(), box.height()));
}

std::vector<int> as_ints(const core::curves::Table& t) { return {t.begin(), t.end()}; }

}  // namespace

// ---- the window -------------------------------------------------------------------------------

void MaskEditor::_build_tone_dialog() {
  tone = new curve_edit::CurveCanvas;
  tone->setMinimumSize(420, 320);
  connect(tone, &curve_edit::CurveCanvas::changed, this,
          [this] { _guard("tone curve", [&] { _tone_changed(); }); });
  _on_photo = new QPushButton("Drag on photo");
  _on_photo->setCheckable(true);
  _on_photo->setChecked(true);
  _on_photo->setToolTip("Drag up or down on the photo to move the point at the tone under the pointer");
  _before_btn = new QPushButton("Before");
  _before_btn->setToolTip("Hold to see the photo without this curve");
  connect(_before_btn, &QPushButton::pressed, this,
          [this] { _guard("tone curve", [&] { _show_pre_tone(true); }); });
  connect(_before_btn, &QPushButton::released, this,
          [this] { _guard("tone curve", [&] { _show_pre_tone(false); }); });
  auto* box = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
  QPushButton* apply = box->button(QDialogButtonBox::Apply);
  apply->setText("Apply curve");
  apply->setDefault(true);
  connect(apply, &QPushButton::clicked, this,
          [this] { _guard("tone curve", [&] { _apply_tone(); }); });
  box->button(QDialogButtonBox::Cancel)->setText("Cancel curve");
  QPushButton* reset = box->addButton("Reset to original", QDialogButtonBox::ResetRole);
  connect(reset, &QPushButton::clicked, this,
          [this] { _guard("tone curve", [&] { _reset_tone(); }); });
  connect(box, &QDialogButtonBox::rejected, this,
          [this] { _guard("tone curve", [&] { _cancel_tone(); }); });
  box->addButton(_on_photo, QDialogButtonBox::ActionRole);
  box->addButton(_before_btn, QDialogButtonBox::ActionRole);
  auto* note = new QLabel(
      "Click to add a point, drag to bend, drag one off the edge to delete it. Double-click to "
      "start over. Type an exact level into In / Out, or hold Before to compare.");
  note->setWordWrap(true);
  theme::secondary(note);
  _tone_dialog = new QDialog(this);
  _tone_dialog->setWindowTitle("Tone curve");
  _tone_dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* col = new QVBoxLayout(_tone_dialog);
  col->addWidget(tone, 1);
  col->addWidget(note);
  col->addWidget(box);
}

void MaskEditor::show_tone() {
  used.insert("curves");
  if (!_tone_dialog) _build_tone_dialog();
  const core::curves::Curve& shown = _toned ? _toned->applied : _tone_points;
  tone->set_points(std::span<const core::curves::Level>(shown));
  tone->set_photo(*rgb());
  _tone_dialog->show();
  _tone_dialog->raise();
  _tone_dialog->activateWindow();
}

// ---- a live curve -------------------------------------------------------------------------------

void MaskEditor::_tone_changed() {
  if (!_pre_tone) {
    // The colours first: a pending layer composite lands before the step records them.
    rgb();
    _push_undo(true, false);
    std::tie(_pre_tone, _tone_from) = _tone_start();
  }
  _tone_pending = tone->points();
  if (!_base.empty()) {
    const cv::Mat view =
        core::image::resize(region_of(*_pre_tone, _region), _base.size(), _resample);
    _base = *_toned_by(std::make_shared<cv::Mat>(view), *_tone_pending);
    _base_src.release();
    _redraw();
    tone->set_photo(_base);
  }
  _tone_timer->start();
}

std::pair<Img, core::curves::Curve> MaskEditor::_tone_start() {
  const Img now = rgb();
  if (!_toned) return {now, core::curves::FLAT};
  if (now == _toned->result || now == _toned->base) return {_toned->base, _toned->base_from};
  return {now, _toned->applied};
}

Img MaskEditor::_toned_by(const Img& img, const core::curves::Curve& wanted) const {
  const auto from = core::curves::to_points(_tone_from);
  if (core::curves::is_flat_points(from)) {
    if (core::curves::is_flat_points(core::curves::to_points(wanted))) return img;
    return std::make_shared<cv::Mat>(
        core::curves::apply_points(*img, std::span<const core::curves::Level>(wanted)));
  }
  return std::make_shared<cv::Mat>(core::curves::apply_table(
      *img, core::curves::relative_table(std::span<const core::curves::Level>(_tone_from),
                                         std::span<const core::curves::Level>(wanted))));
}

void MaskEditor::_land_tone() {
  const auto wanted = std::move(_tone_pending);
  _tone_pending.reset();
  if (_tone_timer) _tone_timer->stop();
  if (wanted && _pre_tone) {
    set_rgb(_toned_by(_pre_tone, *wanted));
    _render();
  }
}

void MaskEditor::_end_tone() {
  _land_tone();
  if (!_pre_tone) return;
  const core::curves::Curve applied = tone->points();
  _toned = _Toned{rgb(), _pre_tone, _tone_from, applied};
  _keep_tone_as_layer(_pre_tone, _tone_from, applied);
  _pre_tone.reset();
  tone->set_photo(*rgb());
}

void MaskEditor::_apply_tone() {
  _tone_points = tone->points();
  QSettings().setValue(
      "editor_curve",
      QString::fromStdString(core::curves::format(std::span<const core::curves::Level>(_tone_points))));
  _end_tone();
  _tone_dialog->hide();
}

void MaskEditor::_cancel_tone() {
  if (_pre_tone && !_undo.empty()) {
    set_rgb(_undo.back().picture);
    _render();
  }
  _drop_tone_step();
  _tone_dialog->hide();
}

void MaskEditor::_drop_tone_step() {
  if (_pre_tone && !_undo.empty()) {
    _undo.pop_back();
    _redo.clear();
  }
  _pre_tone.reset();
}

void MaskEditor::_reset_tone() {
  tone->set_points(std::span<const core::curves::Level>(core::curves::FLAT));
  _tone_changed();
}

void MaskEditor::_show_pre_tone(bool on) {
  if (!_pre_tone) return;
  if (on) {
    _tone_pending.reset();
    _tone_timer->stop();
    set_rgb(_pre_tone);
    _render();
  } else {
    _tone_changed();
  }
}

// ---- points picked on the photo ---------------------------------------------------------------

bool MaskEditor::_toning_on_photo() const {
  return _tone_dialog && _tone_dialog->isVisible() && _on_photo->isChecked();
}

std::optional<int> MaskEditor::_level_at(QPoint point) {
  const cv::Point2d at = _image_at(QPointF(point));
  const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
  const Img source = _pre_tone ? _pre_tone : rgb();
  if (!(0 <= x && x < source->cols && 0 <= y && y < source->rows)) return std::nullopt;
  const int x0 = std::max(0, x - 2), y0 = std::max(0, y - 2);
  const int x1 = std::min(source->cols, x + 3), y1 = std::min(source->rows, y + 3);
  const cv::Mat patch = core::image::to_rgb((*source)(cv::Rect(x0, y0, x1 - x0, y1 - y0)));
  std::vector<cv::Mat> lab;
  cv::split(core::enhance::rgb_to_lab(patch), lab);
  return static_cast<int>(core::numeric::round_half_even(cv::mean(lab[0])[0]));
}

bool MaskEditor::_tone_on_photo(QEvent* event) {
  auto* me = static_cast<QMouseEvent*>(event);
  const QPoint where = me->position().toPoint();
  if (event->type() == QEvent::MouseButtonPress) {
    const auto level = _level_at(where);
    if (!level) return true;
    const auto index = tone->point_at(*level);
    if (!index) return true;
    const auto pts = tone->points();
    _tone_drag = std::array<int, 3>{*index, where.y(), pts[static_cast<std::size_t>(*index)].second};
    return true;
  }
  if (!_tone_drag) return true;
  const auto [index, from_y, was] = *_tone_drag;
  tone->move_point(index, was + (from_y - where.y()));
  return true;
}

// ---- the curve as a layer -----------------------------------------------------------------------

void MaskEditor::_keep_tone_as_layer(const Img& toned_from, const core::curves::Curve& tone_from,
                                     const core::curves::Curve& wanted) {
  const auto from = core::curves::to_points(tone_from);
  const core::curves::Table table =
      core::curves::is_flat_points(from)
          ? core::curves::lut(std::span<const core::curves::Level>(wanted))
          : core::curves::relative_table(std::span<const core::curves::Level>(tone_from),
                                         std::span<const core::curves::Level>(wanted));
  bool kept = false;
  if (_tone_layer && _tone_layer->picture == toned_from && _tone_layer->stack.lock() == layers) {
    for (auto& layer : layers->layers) {
      if (layer.adjustment != _tone_layer->adjustment) continue;
      auto record = std::make_shared<core::adjust::Adjustment>(*layer.adjustment);
      (*record)["table"] = as_ints(table);
      layer.adjustment = record;
      _tone_layer->adjustment = record;
      kept = true;
      break;
    }
  }
  if (!kept && toned_from == _composed) {
    core::layers::Layer* layer = layers->add_adjustment("tone", std::nullopt, {{"table", as_ints(table)}});
    if (!layer) return;
    _tone_layer = _ToneLayer{toned_from, layers, layer->adjustment};
    kept = true;
  }
  if (!kept) return;
  _composed = _rgb_now;
  _refresh_layers();
}

// ---- Levels -----------------------------------------------------------------------------------

void MaskEditor::show_levels() {
  used.insert("levels");
  // A pending turn lands first: the window must show the picture it will change.
  _apply_tilt();
  _layers_ready();
  const Img shown = rgb();
  std::optional<std::pair<cv::Mat, core::levels::Values>> answer;
  if (_ask_levels) {
    answer = _ask_levels(*shown);
  } else {
    const auto bg = backdrop();
    answer = levels::ask_levels_values(*shown, this,
                                       bg ? QColor((*bg)[0], (*bg)[1], (*bg)[2]) : QColor());
  }
  if (!answer) return;
  // The window ran its own event loop: a composite or a retouch may have landed meanwhile. The
  // accepted values then apply to the colours as they are now.
  if (rgb() != shown) {
    _layers_ready();
    answer->first = core::levels::apply(*rgb(), answer->second);
  }
  _push_undo(true, false);
  const core::levels::Table t = core::levels::lut(answer->second);
  core::layers::Layer* layer =
      layers->add_adjustment("levels", std::nullopt, {{"table", std::vector<int>(t.begin(), t.end())}});
  auto img = std::make_shared<cv::Mat>(core::image::to_rgb(answer->first));
  set_rgb(img);
  if (layer) {
    _composed = img;
    _refresh_layers();
  }
  _render();
}

}  // namespace ui::mask_edit
