// The photo editor's side of auto retouch: the panel brought on screen, the picture handed over
// as copies, and the result landed as one undo step on an "Auto Retouch" layer.

#include <QGroupBox>
#include <QVBoxLayout>
#include <algorithm>

#include "core/image.h"
#include "ui/mask_edit.h"

namespace ui::mask_edit {

void MaskEditor::show_auto() {
  // Embedded, the side panel turns to the Auto Retouch group; in a window of its own the group
  // joins the panel once, after the Frame group, and stays.
  if (_embedded) {
    _focus("auto");
    return;
  }
  if (std::find(_side_groups.begin(), _side_groups.end(), _auto_group) != _side_groups.end()) {
    return;
  }
  const auto frame = std::find(_side_groups.begin(), _side_groups.end(), _frame_group);
  _side_groups.insert(frame == _side_groups.end() ? frame : frame + 1, _auto_group);
  _side_columns = 0;
  _resize_side();
}

void MaskEditor::_auto_apply() {
  _apply_tilt();
  _land_tone();
  const cv::Mat mask = photo_only ? cv::Mat() : alpha->clone();
  std::optional<core::face::Box> box;
  if (face) box = core::face::Box{(*face)[0], (*face)[1], (*face)[2], (*face)[3]};
  auto_panel->start(rgb()->clone(), box, std::nullopt, mask);
}

void MaskEditor::_auto_done(const core::auto_retouch::Result& result) {
  if (!result.ok || result.image.empty() || result.image.size() != _rgb_now->size()) return;
  _layers_ready();
  _push_undo(true, false);
  const cv::Mat img = core::image::to_rgb(result.image);
  // The retouch was made from the whole composite: it lands on top, so that no adjustment layer
  // above the active one applies a second time where it changed pixels.
  const int was_active = layers->active;
  layers->active = static_cast<int>(layers->layers.size()) - 1;
  core::layers::Layer* layer = layers->add("Auto Retouch");
  if (layer) {
    layers->own();
    const Img before = rgb();
    layers->record(Box{0, 0, img.cols, img.rows}, *before, img);
    auto composed = std::make_shared<cv::Mat>(layers->composite());
    set_rgb(composed);
    _composed = composed;
    _refresh_layers();
  } else {
    layers->active = was_active;
    set_rgb(std::make_shared<cv::Mat>(img));
  }
  used.insert("auto_retouch");
  _render();
}

}  // namespace ui::mask_edit
