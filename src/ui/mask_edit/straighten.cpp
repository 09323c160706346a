// The photo editor's reframing: straightening by tenths of a degree (live on the view, landed on
// the four full buffers once the slider rests) and cropping every buffer to the view.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <cstdio>

#include "core/face.h"
#include "ui/mask_edit.h"

namespace ui::mask_edit {

namespace {

std::array<double, 4> as_region(const Box& b) {
  return {static_cast<double>(b.left), static_cast<double>(b.top), static_cast<double>(b.right),
          static_cast<double>(b.bottom)};
}

Img cut(const Img& img, const Box& box) {
  return std::make_shared<cv::Mat>(
      (*img)(cv::Rect(box.left, box.top, box.width(), box.height())).clone());
}

}  // namespace

void MaskEditor::show_frame() {
  // Embedded, the side panel turns to the Frame group; in a window of its own it is always on
  // show: bring the slider into view.
  _focus("frame");
  if (angle) angle->setFocus();
}

void MaskEditor::_straighten(int tenths) {
  const double degrees = tenths / 10.0;
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", degrees);
  angle_label->setText(QString::fromUtf8(text) + QString::fromUtf8("\u00B0"));
  straightened = straightened || tenths != 0;
  _begin_frame();
  _tilt_pending = degrees;
  if (!_base.empty()) {
    const auto region = as_region(_region);
    const cv::Size size = _base.size();
    _base = core::face::straighten_view(*_pre->rgb, degrees, cv::Scalar(255, 255, 255), region, size);
    _alpha_view = core::face::straighten_view(*_pre->alpha, degrees, cv::Scalar(0), region, size);
    _source_view =
        core::face::straighten_view(*_pre->source_alpha, degrees, cv::Scalar(0), region, size);
    _base_src.release();
    _redraw();
  }
  if (!angle->isSliderDown()) _tilt_timer->start();
}

void MaskEditor::_begin_frame() {
  if (_pre) return;
  _push_undo(false, false);
  _pre = _Frame{rgb(), alpha, _src_rgb, source_alpha};
}

void MaskEditor::_apply_tilt() {
  const auto degrees = _tilt_pending;
  _tilt_pending.reset();
  if (_tilt_timer) _tilt_timer->stop();
  if (!degrees || !_pre) return;
  if (*degrees == 0.0) {
    // No turn: the very buffers the straighten began from, without a resample.
    set_rgb(_pre->rgb);
    _src_rgb = _pre->src_rgb;
    alpha = _pre->alpha;
    source_alpha = _pre->source_alpha;
    _render();
    return;
  }
  const cv::Scalar white(255, 255, 255), none(0);
  set_rgb(std::make_shared<cv::Mat>(core::face::straighten(*_pre->rgb, *degrees, white)));
  _src_rgb = std::make_shared<cv::Mat>(core::face::straighten(*_pre->src_rgb, *degrees, white));
  alpha = std::make_shared<cv::Mat>(core::face::straighten(*_pre->alpha, *degrees, none));
  source_alpha =
      std::make_shared<cv::Mat>(core::face::straighten(*_pre->source_alpha, *degrees, none));
  _render();
}

void MaskEditor::_end_frame() {
  _apply_tilt();
  if (!_pre) return;
  _pre.reset();
  if (angle && angle->value() != 0) {
    const QSignalBlocker quiet(angle);
    angle->setValue(0);
    angle_label->setText(QString::fromUtf8("0.0\u00B0"));
  }
}

void MaskEditor::_crop_to_view() {
  const Box box = _region;
  if (box.width() < 32 || box.height() < 32) return;
  _layers_ready();
  _push_undo(false, false);
  const bool kept = rgb() == _composed;
  set_rgb(cut(rgb(), box));
  _src_rgb = cut(_src_rgb, box);
  if (kept) {
    auto fresh = std::make_shared<core::layers::LayerStack>(layers->snapshot());
    fresh->crop(box);
    layers = fresh;
    _composed = _rgb_now;
    _refresh_layers();
  }
  if (face) {
    const auto [x, y, w, h] = *face;
    const Face moved{x - box.left, y - box.top, w, h};
    const bool inside = x - box.left + w > 0 && y - box.top + h > 0 &&
                        x - box.left < box.right - box.left && y - box.top < box.bottom - box.top;
    set_face(inside ? std::optional<Face>(moved) : std::nullopt);
  }
  alpha = cut(alpha, box);
  source_alpha = cut(source_alpha, box);
  crop.reset();
  cropped->setChecked(false);
  cropped->setEnabled(false);
  pan = {0.0, 0.0};
  fit();
}

}  // namespace ui::mask_edit
