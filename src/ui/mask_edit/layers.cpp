// The photo editor's layers: the layers panel's handlers, the Layers button, and the two-speed
// redraw (a small copy of the stack on screen at once, the full composite on the job service once
// the changes rest). Also fills the side panel's Brush and Auto Retouch groups.

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/mask_edit.h"

namespace ui::mask_edit {

void MaskEditor::_build_tone_controls() {
  // The Layers button and the folded panel, in the Brush group.
  layers_btn = new QPushButton(QString::fromUtf8("Layers \u25BE"));
  layers_btn->setFlat(true);
  layers_btn->setCheckable(true);
  layers_btn->setToolTip("Keep retouching on separate layers you can hide, fade or delete");
  connect(layers_btn, &QPushButton::toggled, this,
          [this](bool on) { _guard("layers", [&] { _show_layers(on); }); });
  layers_panel = new layers_panel::LayersPanel;
  layers_panel->hide();
  if (auto* brush_col = qobject_cast<QVBoxLayout*>(brush_group->layout())) {
    brush_col->addWidget(layers_btn);
    brush_col->addWidget(layers_panel);
  }
  auto* lp = layers_panel;
  connect(lp, &layers_panel::LayersPanel::picked, this,
          [this](int i) { _guard("layers", [&] { _layer_picked(i); }); });
  connect(lp, &layers_panel::LayersPanel::shown, this,
          [this](int i, bool on) { _guard("layers", [&] { _layer_shown(i, on); }); });
  connect(lp, &layers_panel::LayersPanel::opacity_changed, this, [this](int v) {
    _guard("layers", [&] { _layer_changed({.opacity = static_cast<double>(v)}); });
  });
  connect(lp, &layers_panel::LayersPanel::blend_changed, this, [this](const QString& b) {
    _guard("layers", [&] { _layer_changed({.blend = b.toStdString()}); });
  });
  connect(lp, &layers_panel::LayersPanel::add_clicked, this,
          [this] { _guard("layers", [&] { _layer_add(); }); });
  connect(lp, &layers_panel::LayersPanel::add_adjustment, this, [this](const QString& k) {
    _guard("layers", [&] { _adjustment_add(k.toStdString()); });
  });
  connect(lp, &layers_panel::LayersPanel::adjustment_changed, this,
          [this](const QString& key, int v) {
            _guard("layers", [&] { _adjustment_changed(key.toStdString(), v); });
          });
  connect(lp, &layers_panel::LayersPanel::delete_clicked, this,
          [this] { _guard("layers", [&] { _layer_delete(); }); });
  connect(lp, &layers_panel::LayersPanel::mask_toggled, this,
          [this](bool on) { _mask_toggled(on); });

  // The Auto Retouch group (the side panel's own): its panel.
  auto_panel = new auto_retouch_panel::AutoRetouchPanel;
  _auto_group->layout()->addWidget(auto_panel);
  connect(auto_panel, &auto_retouch_panel::AutoRetouchPanel::apply_clicked, this,
          [this] { _guard("auto retouch", [&] { _auto_apply(); }); });
  connect(auto_panel, &auto_retouch_panel::AutoRetouchPanel::finished, this,
          [this](const core::auto_retouch::Result& r) {
            _guard("auto retouch", [&] { _auto_done(r); });
          });
}

// ---- the panel's handlers ---------------------------------------------------------------------

void MaskEditor::_layer_picked(int index) {
  // A restarted stack may no longer hold the row the panel sent: show the stack as it is.
  if (_layers_ready() || index < 0 || index >= static_cast<int>(layers->layers.size())) {
    _refresh_layers();
    return;
  }
  layers->active = index;
  _refresh_layers();
}

void MaskEditor::_layer_shown(int index, bool on) {
  _layer_edit();
  if (index < 0 || index >= static_cast<int>(layers->layers.size())) {
    _refresh_layers();
    return;
  }
  layers->set(index, {.visible = on});
  _recompose();
  _refresh_layers();
}

void MaskEditor::_layer_changed(const core::layers::Changes& changes) {
  _layer_edit();
  layers->set(layers->active, changes);
  _recompose();
}

void MaskEditor::_layer_add() {
  _layer_edit();
  layers->add();
  _refresh_layers();
}

void MaskEditor::_adjustment_add(const std::string& kind) {
  _layer_edit();
  if (layers->add_adjustment(kind)) _recompose();
  _refresh_layers();
}

void MaskEditor::_adjustment_changed(const std::string& key, int value) {
  if (!_adjust_step) {
    _layer_edit();
    _adjust_step = true;
  }
  core::layers::Changes changes;
  changes.numbers.push_back({key, static_cast<double>(value)});
  layers->set(layers->active, changes);
  ++_layers_gen;
  _layers_dirty = true;
  _show_layer_preview();
  _compose_later();
}

void MaskEditor::_layer_delete() {
  _layer_edit();
  if (layers->remove(layers->active)) _recompose();
  _refresh_layers();
}

void MaskEditor::_mask_toggled(bool on) {
  _masking = on;
  if (on && hint) hint->setText("Paint to hide this layer's work. Mask off to paint again");
}

void MaskEditor::_show_layers(bool on) {
  layers_btn->setText(on ? QString::fromUtf8("Layers \u25B4") : QString::fromUtf8("Layers \u25BE"));
  if (on) {
    _layers_ready();
    _refresh_layers();
  }
  layers_panel->setVisible(on);
  if (!on && _masking) layers_panel->mask_btn->setChecked(false);
}

// ---- keeping the picture and the stack in step --------------------------------------------------

void MaskEditor::_layer_edit() {
  _layers_ready();
  _push_undo(true, false);
}

void MaskEditor::_refresh_layers() {
  if (layers_panel) layers_panel->show_stack(*layers);
}

void MaskEditor::_recompose() {
  ++_layers_gen;
  _layers_dirty = true;
  _show_layer_preview();
  _compose_later();
}

void MaskEditor::_show_layer_preview() {
  if (_base.empty()) return;
  _base = _preview_of(_region, _base.size());
  _base_src.release();
  _redraw();
}

cv::Mat MaskEditor::_preview_of(const Box& region, cv::Size size) {
  std::vector<std::pair<std::shared_ptr<core::layers::Tiles>, std::shared_ptr<core::layers::Tiles>>>
      shape;
  shape.reserve(layers->layers.size());
  for (const auto& layer : layers->layers) shape.emplace_back(layer.pixels, layer.mask);
  const bool same = _preview_stack && _preview_stack->region == region &&
                    _preview_stack->size == size && _preview_stack->shape == shape;
  if (!same) {
    _preview_stack = _PreviewStack{
        region, size, std::move(shape),
        std::make_shared<core::layers::LayerStack>(layers->scaled(region, size))};
  }
  core::layers::LayerStack& small = *_preview_stack->small;
  for (std::size_t i = 0; i < small.layers.size() && i < layers->layers.size(); ++i) {
    const auto& full = layers->layers[i];
    auto& mine = small.layers[i];
    mine.adjustment = full.adjustment;
    mine.visible = full.visible;
    mine.opacity = full.opacity;
    mine.blend = full.blend;
  }
  return small.composite(_preview_stack->redraw);
}

void MaskEditor::_compose_later() {
  if (!_compose_timer) {
    _compose_timer = new QTimer(this);
    _compose_timer->setSingleShot(true);
    _compose_timer->setInterval(250);
    connect(_compose_timer, &QTimer::timeout, this,
            [this] { _guard("layers composite", [&] { _start_compose(); }); });
  }
  _compose_timer->start();
}

void MaskEditor::_start_compose() {
  if (!_layers_dirty || _compose_job) return;
  const int gen = _layers_gen;
  ++_composes;
  _compose_job = jobs::run(
      this, "layers composite",
      [](const core::layers::LayerStack& stack) { return stack.composite(); },
      std::make_tuple(layers->snapshot()),
      {.on_done =
           [this, gen](cv::Mat img) {
             _guard("layers composite",
                    [&] { _composed_done(gen, std::make_shared<cv::Mat>(std::move(img))); });
           },
       .on_fail =
           [this](const QString&) {
             _guard("layers composite", [&] { _composed_done(-1, nullptr); });
           }});
}

void MaskEditor::_composed_done(int gen, std::shared_ptr<cv::Mat> img) {
  _compose_job.reset();
  if (!img || !_layers_dirty) return;
  if (gen != _layers_gen) {
    _start_compose();
    return;
  }
  _layers_dirty = false;
  set_rgb(img);
  _composed = img;
  _render();
}

}  // namespace ui::mask_edit
