// The photo editor's history and layers: the working colours' accessor, undo steps that share
// every buffer they did not need to copy, undo, redo and reset, and keeping the layer stack in
// step with the picture before a colour brush paints on it.

#include <QTimer>
#include <unordered_set>

#include "ui/mask_edit.h"

namespace ui::mask_edit {

std::vector<std::shared_ptr<const cv::Mat>> _LayerStep::images() const {
  return stack ? stack->images() : std::vector<std::shared_ptr<const cv::Mat>>{};
}

long long _held_bytes(const std::vector<Step>& steps) {
  std::unordered_set<const cv::Mat*> seen;
  long long total = 0;
  auto count = [&](const cv::Mat* m) {
    if (m == nullptr || !seen.insert(m).second) return;
    total += static_cast<long long>(m->total()) * m->channels();
  };
  for (const auto& s : steps) {
    count(s.picture.get());
    count(s.alpha.get());
    count(s.src_rgb.get());
    count(s.source_alpha.get());
    for (const auto& img : s.layer.images()) count(img.get());
  }
  return total;
}

const Img& MaskEditor::rgb() {
  _land_tone();
  if (_layers_dirty) _land_layers();
  return _rgb_now;
}

void MaskEditor::set_rgb(Img picture) {
  _tone_pending.reset();
  if (_tone_timer) _tone_timer->stop();
  _rgb_now = std::move(picture);
}

void MaskEditor::_push_undo(bool colour, bool copy) {
  _end_frame();
  _end_tone();
  _adjust_step = false;
  const bool stale = _layers_dirty;
  const Img picture = stale ? _rgb_now : rgb();
  const bool composed = stale || picture == _composed;
  _undo.push_back({picture, alpha, _src_rgb, source_alpha,
                   _LayerStep{std::make_shared<core::layers::LayerStack>(layers->snapshot()),
                              composed, face, stale}});
  if (copy) {
    if (colour) {
      auto own = std::make_shared<cv::Mat>(rgb()->clone());
      set_rgb(own);
      if (composed) _composed = own;
    } else {
      alpha = std::make_shared<cv::Mat>(alpha->clone());
    }
  }
  if (_undo.size() > static_cast<std::size_t>(UNDO_STEPS)) {
    _undo.erase(_undo.begin(), _undo.end() - UNDO_STEPS);
  }
  while (_undo.size() > 1 && _held_bytes(_undo) > UNDO_BUDGET) _undo.erase(_undo.begin());
  _redo.clear();
}

void MaskEditor::_step(std::vector<Step>& take, std::vector<Step>& keep) {
  _end_frame();
  _end_tone();
  const bool stale = _layers_dirty;
  const Img picture = stale ? _rgb_now : rgb();
  const bool composed = stale || picture == _composed;
  keep.push_back({picture, alpha, _src_rgb, source_alpha,
                  _LayerStep{std::make_shared<core::layers::LayerStack>(layers->snapshot()),
                             composed, face, stale}});
  const cv::Size was = _rgb_now->size();
  Step s = std::move(take.back());
  take.pop_back();
  set_rgb(s.picture);
  alpha = s.alpha;
  _src_rgb = s.src_rgb;
  source_alpha = s.source_alpha;
  layers = s.layer.stack;
  _layers_dirty = false;
  _composed = s.layer.composed ? _rgb_now : nullptr;
  if (s.layer.stale) {
    ++_layers_gen;
    _layers_dirty = true;
    _compose_later();
  }
  _refresh_layers();
  if (s.layer.face != face) set_face(s.layer.face);
  if (_rgb_now->size() != was) {
    fit();
  } else {
    _render();
  }
  _touched();
}

void MaskEditor::undo() {
  try {
    if (!_undo.empty()) _step(_undo, _redo);
  } catch (...) {
    _report("undo");
  }
}

void MaskEditor::redo() {
  try {
    if (!_redo.empty()) _step(_redo, _undo);
  } catch (...) {
    _report("redo");
  }
}

void MaskEditor::_reset() {
  try {
    _push_undo(true);
    alpha = std::make_shared<cv::Mat>(source_alpha->clone());
    set_rgb(std::make_shared<cv::Mat>(_src_rgb->clone()));
    _render();
    _touched();
  } catch (...) {
    _report("reset");
  }
}

void MaskEditor::_touched() { Q_EMIT touched(); }

bool MaskEditor::_layers_ready() {
  if (_layers_dirty) return false;
  const Img& picture = rgb();
  if (picture == _composed) return false;
  // Something else replaced the picture: what the layers held is in it already.
  layers->flatten(*picture);
  _composed = picture;
  _refresh_layers();
  return true;
}

void MaskEditor::_paint_layer() {
  if (!layers->current().is_adjustment()) return;
  for (int i = layers->active; i >= 0; --i) {
    if (!layers->layers[static_cast<std::size_t>(i)].is_adjustment()) {
      layers->active = i;
      _refresh_layers();
      return;
    }
  }
  layers->add();
  _refresh_layers();
}

void MaskEditor::_land_layers() {
  _layers_dirty = false;
  if (_compose_timer) _compose_timer->stop();
  ++_layers_gen;
  auto img = std::make_shared<cv::Mat>(layers->composite());
  set_rgb(img);
  _composed = img;
}

}  // namespace ui::mask_edit
