// The layers panel of the photo editor's side panel: the stack's layers top first with a tick
// for each shown one, the active layer's opacity, blend and adjustment sliders, and the commands
// that add, mask and delete layers. It only collects choices: the editor owns the stack, acts on
// the signals and hands the stack back to show_stack. Every index it sends is a stack index
// (0 = the bottom layer), never a list row.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "core/layers.h"

class QComboBox;
class QLabel;
class QLayout;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace ui::layers_panel {

// Empties a layout, nested rows included: widgets are deleted once control is back in the event
// loop, nested layouts emptied and deleted, anything else dropped.
void _clear(QLayout* layout);

class LayersPanel : public QWidget {
  Q_OBJECT

 public:
  explicit LayersPanel(QWidget* parent = nullptr);

  // Refills the panel from `stack` without emitting any of the panel's signals.
  void show_stack(const core::layers::LayerStack& stack);

  int _count = 0;
  bool _filling = false;
  QListWidget* list = nullptr;
  QPushButton* add_btn = nullptr;
  QPushButton* adjust_btn = nullptr;
  QPushButton* mask_btn = nullptr;
  QPushButton* delete_btn = nullptr;
  QLabel* opacity_label = nullptr;
  QSlider* opacity = nullptr;
  QComboBox* blend = nullptr;
  QWidget* adjust_box = nullptr;
  QVBoxLayout* _adjust_col = nullptr;
  std::map<std::string, QSlider*> adjust_sliders;

  void _show_adjustment(const core::layers::Layer& layer);
  void _adjust_moved(const std::string& key, int value, QLabel* label);
  // A stack index to its list row and back (the same expression both ways).
  int _row(int index) const { return _count - 1 - index; }
  void _row_picked(int row);
  void _item_changed(QListWidgetItem* item);
  void _opacity_moved(int value);
  void _blend_picked(int index);

 Q_SIGNALS:
  void picked(int index);
  void shown(int index, bool on);
  void opacity_changed(int value);
  void blend_changed(const QString& blend);
  void add_clicked();
  void add_adjustment(const QString& kind);
  void adjustment_changed(const QString& key, int value);
  void delete_clicked();
  void mask_toggled(bool on);
};

}  // namespace ui::layers_panel
