// The batch filmstrip's first form: the empty, hidden strip the window is built with.
#include "ui/batch.h"

#include <QAction>
#include <QIcon>

#include "ui/main_window.h"
#include "ui/preview.h"

namespace ui::batch {

Filmstrip::Filmstrip(ui::main_window::Main* main) : main_(main) {
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(false);
  hide();
}

int Filmstrip::add(const QString& path, core::pipeline::ImagePtr, core::pipeline::ImagePtr, bool) {
  auto* item = new QListWidgetItem(path.mid(path.lastIndexOf('/') + 1));
  item->setData(Qt::UserRole, path);
  addItem(item);
  return count() - 1;
}

void Filmstrip::copies_changed() { main_->redraw_soon(); }

void Filmstrip::retile(int row) {
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  const auto& cut = items[static_cast<std::size_t>(row)].cutout;
  QListWidgetItem* tile = item(row);
  if (!tile || !cut) return;
  tile->setIcon(QIcon(ui::preview::pil2pix_rgba(cut->mat()).scaled(
      104, 84, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void Filmstrip::export_all() {}

void Filmstrip::save_all_photos() {}

void Filmstrip::show_actions(bool shown) {
  for (QAction* action : main_->batch_actions)
    if (action) action->setVisible(shown);
}

}  // namespace ui::batch
