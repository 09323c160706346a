// The batch filmstrip: the open photos as tiles under the photo column. The strip is the batch:
// its rows [path, cut-out, copies] in tile order, and beside them what each photo was left with
// (caption, hand crop, sliders, turn, own size, look, retouched source). Picking a tile makes
// its row the working photo of the host window; the strip also saves every photo and exports
// every sheet in one run.
#pragma once

#include <QListWidget>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <exception>
#include <QStringList>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/pipeline.h"
#include "ui/main_window.h"

namespace ui::batch {

// A failure of opening or reading a photo's file (the kinds the strip shows itself and a batch run
// counts as that photo's failure), as against a fault of the program.
bool is_file_failure(const std::exception_ptr& failure);

// Side of a tile's thumbnail box, in pixels.
inline constexpr int FILM_THUMB = 84;
// Width of the gutter beside the thumbnail that holds the remove badge.
inline constexpr int CROSS = 20;
// Width of a tile's icon.
inline constexpr int TILE_W = FILM_THUMB + CROSS;
// The slider values of an untouched photo, in the window's slider order.
inline constexpr ui::main_window::SliderValues NEUTRAL_SLIDERS{100, 100, 100, 100, 100, 100};

// What a photo had when the operator left it.
struct Kept {
  std::optional<core::pipeline::Caption> caption;
  std::optional<std::array<double, 4>> crop;  // hand-crop fractions; none: automatic framing
  ui::main_window::SliderValues sliders = NEUTRAL_SLIDERS;
  int turn = 0;  // quarter turns
};

// The batch as tiles flowing left to right; hidden and empty when made. Everything runs on the
// interface thread.
class Filmstrip : public QListWidget {
  Q_OBJECT
 public:
  // The copy counts a tile's menu offers.
  static constexpr std::array<int, 3> QUICK_COPIES{1, 4, 8};

  explicit Filmstrip(ui::main_window::Main* main);

  // The host window.
  ui::main_window::Main* main() const { return main_; }

  // One photo of the batch: its file, its cut-out once made (null: none yet), its copies.
  struct Row {
    QString path;
    core::pipeline::ImagePtr cutout;
    int copies = 1;
  };
  // The batch in sheet order, one row per tile. (Hides QListWidget::items on purpose.)
  std::vector<Row> items;
  std::map<QString, Kept> kept;
  std::map<QString, ui::main_window::MmSize> shapes;
  std::map<QString, ui::main_window::Look> looks;
  std::map<QString, core::pipeline::ImagePtr> healed;
  // Sources held as opened, newest first, at most the pipeline's cache size.
  std::vector<std::pair<QString, core::pipeline::ImagePtr>> _opened;

  // ---- rows and tiles
  // Appends a row with the Copies box's count, gives the path its look (the shop's default when
  // `fresh`, else the look on screen) unless it has one, and appends its tile. Returns the row.
  int add(const QString& path, core::pipeline::ImagePtr cutout,
          core::pipeline::ImagePtr source = nullptr, bool fresh = true);
  // Appends one tile showing `image` (the cut-out, or the opened photo while there is none).
  void tile(const QString& path, const cv::Mat& image);
  // Rewrites every tile's caption from its row: name and copy count.
  void relabel();
  // Redraws the tile of `row` (a valid row) from its cut-out; nothing while it has none.
  void retile(int row);
  // Brings everything true of the batch as a whole up to date after the list changed.
  void refresh();
  // Back to no batch at all.
  void clear_all();
  // Shows or hides the window's batch entries of the Save… menu.
  void show_actions(bool shown);

  // ---- switching the working photo
  // Makes `row` the working photo and rebuilds its sheet; `cut` lets a row without a cut-out
  // start its removal. A file that cannot be reopened is shown in a warning box.
  void select(int row, bool cut = true);
  // The same, handing the file failure to the caller instead of showing it (a walk over the
  // batch must not write the previous photo's sheet under this row's name).
  void select_or_raise(int row, bool cut = true);
  // Makes `row` the working photo without redrawing. A file failure passes to the caller.
  void load_photo(int row);
  // Starts the removal for a row without a cut-out unless the batch run still owns rows.
  void cut_if_needed(int row);
  // Puts the operator's photo back after a walk: `row` clamped into the rows, switched once.
  void back_to(int row);
  // The source held for `path`, or none; never opens a file.
  core::pipeline::ImagePtr held(const QString& path) const;
  // Holds `image` as the newest source of `path`.
  void remember(const QString& path, core::pipeline::ImagePtr image);
  // The held source of `path`, else the file opened and held.
  core::pipeline::ImagePtr _source(const QString& path);

  // ---- tile picture and remove badge
  // The tile picture: the image flattened on white in a fixed square, and the badge beside it.
  QPixmap _tile_pixmap(const cv::Mat& cutout) const;
  // Where the badge sits in a tile picture.
  static QRect _cross_box();
  // Whether `point` (viewport coordinates) lands on the badge of `item`.
  bool _on_cross(QListWidgetItem* item, const QPoint& point) const;
  bool eventFilter(QObject* obj, QEvent* event) override;

  // ---- copies, removing and reordering
  // Drops the current row from the batch.
  void remove();
  // Puts the batch in the order of `paths`; rows not named follow in their old order.
  void reorder(const QStringList& paths);
  // The copies box changed: stores the count against the selected photo, then asks for a redraw.
  void copies_changed();

  // ---- batch save and export
  // Every batch photo as its own sheet (or the mixed sheet as one file).
  void export_all();
  // Every batch photo as its own file.
  void save_all_photos();
  void _export_mixed(const QString& out_dir, const QString& ext);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  ui::main_window::Main* main_;
  // Whether select hands the file failure on instead of showing it.
  bool raise_file_failure_ = false;
};

}  // namespace ui::batch
