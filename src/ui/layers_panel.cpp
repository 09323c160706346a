#include "ui/layers_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <variant>

namespace ui::layers_panel {

namespace {

QString kind_name(std::string_view kind) {
  for (const auto& [k, name] : core::adjust::NAMES) {
    if (k == kind) return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
  }
  return QString::fromUtf8(kind.data(), static_cast<int>(kind.size()));
}

std::string kind_of(const core::adjust::Adjustment& a) {
  const auto it = a.find("kind");
  if (it == a.end()) return {};
  const auto* s = std::get_if<std::string>(&it->second);
  return s ? *s : std::string();
}

int number_of(const core::adjust::Adjustment& a, std::string_view key) {
  const auto it = a.find(std::string(key));
  if (it == a.end()) return 0;
  if (const auto* d = std::get_if<double>(&it->second)) return static_cast<int>(*d);
  return 0;
}

}  // namespace

void _clear(QLayout* layout) {
  while (layout->count() > 0) {
    QLayoutItem* item = layout->takeAt(0);
    if (QWidget* w = item->widget()) {
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      _clear(inner);
      inner->deleteLater();
      continue;  // the layout is the item; deleteLater owns it
    }
    delete item;
  }
}

LayersPanel::LayersPanel(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(3);

  list = new QListWidget;
  list->setMaximumHeight(110);
  list->setToolTip("Tick to show a layer, click to paint on it");
  connect(list, &QListWidget::currentRowChanged, this, &LayersPanel::_row_picked);
  connect(list, &QListWidget::itemChanged, this, &LayersPanel::_item_changed);
  col->addWidget(list);

  auto* buttons = new QHBoxLayout;
  add_btn = new QPushButton("+");
  add_btn->setToolTip("A new layer to paint on, above this one");
  connect(add_btn, &QPushButton::clicked, this, [this] { Q_EMIT add_clicked(); });
  adjust_btn = new QPushButton("Add adjustment \u25BE");
  adjust_btn->setToolTip(
      "A live Colour, Lighting or Sharpen layer: change it, hide it or delete it at any time");
  auto* menu = new QMenu(adjust_btn);
  for (const char* kind : {"colour", "light", "sharpen"}) {
    QAction* a = menu->addAction(kind_name(kind));
    const QString id = kind;
    connect(a, &QAction::triggered, this, [this, id] { Q_EMIT add_adjustment(id); });
  }
  adjust_btn->setMenu(menu);
  mask_btn = new QPushButton("Mask");
  mask_btn->setCheckable(true);
  mask_btn->setToolTip(
      "While on, the brush hides this layer's work where you paint, instead of adding to it");
  connect(mask_btn, &QPushButton::toggled, this, [this](bool on) { Q_EMIT mask_toggled(on); });
  delete_btn = new QPushButton("Delete");
  delete_btn->setToolTip("Throw this layer's work away");
  connect(delete_btn, &QPushButton::clicked, this, [this] { Q_EMIT delete_clicked(); });
  // The side panel is narrow: the buttons share its width rather than push it wider.
  for (QPushButton* b : {add_btn, mask_btn, delete_btn, adjust_btn}) b->setMinimumWidth(36);
  buttons->addWidget(add_btn);
  buttons->addWidget(mask_btn);
  buttons->addWidget(delete_btn);
  col->addLayout(buttons);
  col->addWidget(adjust_btn);

  auto* heading = new QHBoxLayout;
  heading->addWidget(new QLabel("Opacity"));
  heading->addStretch(1);
  opacity_label = new QLabel("100%");
  heading->addWidget(opacity_label);
  col->addLayout(heading);
  opacity = new QSlider(Qt::Horizontal);
  opacity->setRange(0, 100);
  opacity->setValue(100);
  opacity->setToolTip("How strongly this layer's work shows");
  connect(opacity, &QSlider::valueChanged, this, &LayersPanel::_opacity_moved);
  col->addWidget(opacity);

  auto* blend_row = new QHBoxLayout;
  blend_row->addWidget(new QLabel("Blend"));
  blend = new QComboBox;
  for (const auto& [id, name] : core::layers::BLEND_NAMES) {
    blend->addItem(QString::fromStdString(name), QString::fromStdString(id));
  }
  blend->setToolTip("How this layer mixes with what is under it");
  connect(blend, &QComboBox::currentIndexChanged, this, &LayersPanel::_blend_picked);
  blend_row->addWidget(blend, 1);
  col->addLayout(blend_row);

  adjust_box = new QWidget;
  _adjust_col = new QVBoxLayout(adjust_box);
  _adjust_col->setContentsMargins(0, 0, 0, 0);
  _adjust_col->setSpacing(2);
  adjust_box->hide();
  col->addWidget(adjust_box);
}

void LayersPanel::show_stack(const core::layers::LayerStack& stack) {
  _filling = true;
  _count = static_cast<int>(stack.layers.size());
  list->clear();
  for (auto it = stack.layers.rbegin(); it != stack.layers.rend(); ++it) {
    const QString name = QString::fromStdString(it->name);
    const QString part = it->is_adjustment() ? QString::fromUtf8("\u25D0 ") + name : name;
    auto* item = new QListWidgetItem(it->visible ? QString::fromUtf8("\U0001F441 ") + part : part);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(it->visible ? Qt::Checked : Qt::Unchecked);
    list->addItem(item);
  }
  list->setCurrentRow(_row(stack.active));
  const core::layers::Layer& current = stack.current();
  opacity->setValue(current.opacity);
  opacity_label->setText(QString::number(current.opacity) + "%");
  const int at = blend->findData(QString::fromStdString(current.blend));
  blend->setCurrentIndex(at < 0 ? 0 : at);
  const bool room = _count < core::layers::MAX_LAYERS;
  add_btn->setEnabled(room);
  adjust_btn->setEnabled(room);
  delete_btn->setEnabled(_count > 1);
  _show_adjustment(current);
  _filling = false;
}

void LayersPanel::_show_adjustment(const core::layers::Layer& layer) {
  _clear(_adjust_col);
  adjust_sliders.clear();
  if (!layer.is_adjustment()) {
    adjust_box->hide();
    return;
  }
  const std::string kind = kind_of(*layer.adjustment);
  const auto rows = core::adjust::controls(kind);
  if (rows.empty()) {
    auto* note = new QLabel("Made by the " + kind_name(kind) +
                            " window. Hide it, fade it or delete it here.");
    note->setWordWrap(true);
    _adjust_col->addWidget(note);
  }
  for (const auto& row : rows) {
    const int value = number_of(*layer.adjustment, row.key);
    auto* heading = new QHBoxLayout;
    heading->addWidget(
        new QLabel(QString::fromUtf8(row.label.data(), static_cast<int>(row.label.size()))));
    heading->addStretch(1);
    auto* value_label = new QLabel(QString::number(value));
    heading->addWidget(value_label);
    _adjust_col->addLayout(heading);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(row.minimum, row.maximum);
    slider->setValue(value);
    const std::string key(row.key);
    connect(slider, &QSlider::valueChanged, this,
            [this, key, value_label](int v) { _adjust_moved(key, v, value_label); });
    _adjust_col->addWidget(slider);
    adjust_sliders[key] = slider;
  }
  adjust_box->show();
}

void LayersPanel::_adjust_moved(const std::string& key, int value, QLabel* label) {
  label->setText(QString::number(value));
  if (!_filling) Q_EMIT adjustment_changed(QString::fromStdString(key), value);
}

void LayersPanel::_row_picked(int row) {
  if (!_filling && row >= 0) Q_EMIT picked(_row(row));
}

void LayersPanel::_item_changed(QListWidgetItem* item) {
  if (_filling) return;
  Q_EMIT shown(_row(list->row(item)), item->checkState() == Qt::Checked);
}

void LayersPanel::_opacity_moved(int value) {
  opacity_label->setText(QString::number(value) + "%");
  if (!_filling) Q_EMIT opacity_changed(value);
}

void LayersPanel::_blend_picked(int index) {
  if (!_filling) Q_EMIT blend_changed(blend->itemData(index).toString());
}

}  // namespace ui::layers_panel
