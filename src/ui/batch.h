// The batch filmstrip: the open photos as tiles under the photo column. This is its first, empty
// form: the window's construction needs the strip, hidden, and the entries its controls call.
#pragma once

#include <QListWidget>
#include <QString>
#include <vector>

#include "core/pipeline.h"

namespace ui::main_window {
class Main;
}

namespace ui::batch {

// The batch of open photos as tiles flowing left to right; hidden and empty when made. It keeps
// its host window for later work and touches none of the window's state while it is made.
class Filmstrip : public QListWidget {
  Q_OBJECT
 public:
  explicit Filmstrip(ui::main_window::Main* main);

  // The host window.
  ui::main_window::Main* main() const { return main_; }

  // Appends the tile of `path` with its cut-out (none yet: `source` stands for it) and returns its
  // row; `fresh` gives it the shop's default look, else the look of the photo on screen. In this
  // first form a tile is a row that carries its path (Qt::UserRole) and its file name.
  int add(const QString& path, core::pipeline::ImagePtr cutout,
          core::pipeline::ImagePtr source = nullptr, bool fresh = true);

  // The copies box changed: stores the count against the selected photo, then asks for a redraw.
  void copies_changed();
  // Every batch photo as its own sheet.
  void export_all();
  // Every batch photo as its own file.
  void save_all_photos();
  // Shows or hides the window's batch entries of the Save… menu.
  void show_actions(bool shown);

  // One photo of the batch: its file, its cut-out once made (null: none yet), its copies.
  struct Row {
    QString path;
    core::pipeline::ImagePtr cutout;
    int copies = 1;
  };
  // The batch in sheet order, one row per tile.
  std::vector<Row> items;
  // Redraws the tile of `row` (a valid row) from its cut-out; nothing while it has none.
  void retile(int row);

 private:
  ui::main_window::Main* main_;
};

}  // namespace ui::batch
