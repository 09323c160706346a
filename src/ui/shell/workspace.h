// The shell's workspace: the photo canvas with zoom and pan, the photo strip of thumbnails beside
// it, and the list of open photos that keeps the two in step and opens each photo as a quick
// preview on the job service.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/preview.h"

class QButtonGroup;
class QLabel;
class QPainter;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ui::shell::workspace {

// One zoom step: zooming in multiplies the scale by it, one wheel notch of 120 applies it once.
inline constexpr double ZOOM_STEP = 1.25;
// Zoom limits of the steps and the wheel, in screen pixels per pixel of the full photo (2% to
// 800%). Fitting is not bound by them.
inline constexpr double ZOOM_MIN = 0.02;
inline constexpr double ZOOM_MAX = 8.0;
// Canvas pixels left free around a fitted picture and between the two compare halves.
inline constexpr int FIT_MARGIN = 16;
// One thumbnail button of the strip.
inline constexpr QSize THUMB{80, 78};
// The strip's fixed width in pixels.
inline constexpr int STRIP_WIDTH = 116;
// The Add Photo dialog's name filter.
inline constexpr const char* PHOTO_FILTER =
    "Photos (*.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff *.heic *.heif)";

// A photo's file path as text, and back.
QString path_text(const std::filesystem::path& path);
std::filesystem::path text_path(const QString& text);

// One opened photo as the shell holds it: made once, then only shared (PhotoPtr), never changed.
// The same photo means equal paths (as std::filesystem::path compares them); the same record
// means the same pointer.
struct Photo {
  std::filesystem::path path;
  QPixmap pixmap;                 // what the canvas draws; the thumbnail is scaled from it
  QSize original;                 // the full upright photo's size in pixels
  std::optional<QPixmap> before;  // the photo as it came in, for the compare views; none: none
  // The file name without its folder, extension and letter case kept.
  QString name() const;
};
using PhotoPtr = std::shared_ptr<const Photo>;
using Paths = std::vector<std::filesystem::path>;

// Whether two records stand for the same photo: both present and with equal paths.
bool same_photo(const PhotoPtr& a, const PhotoPtr& b);

// A preview's RGBA bytes (straight alpha) as a pixmap that owns its own copy of the pixels.
QPixmap to_pixmap(const core::preview::Preview& preview);

// One photo, centred, aspect kept; zoom, pan, Fit and 1:1. The whole view state is _scale (canvas
// pixels per preview pixel) and _centre (the preview point at the middle of the canvas); nothing
// is reloaded or rescaled while the operator looks around. It announces nothing.
class PhotoCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit PhotoCanvas(QWidget* parent = nullptr);

  // Shows `photo` (null: none), fitted; with keep_view, the same photo coming back in a free view
  // keeps its size on the canvas and the spot at its middle. Clears the notice.
  void set_photo(PhotoPtr photo, bool keep_view = false);
  PhotoPtr photo() const { return _photo; }
  // A sentence shown on the canvas; empty for none.
  void set_notice(const QString& text);
  // Shows the photo as it came in while on.
  void set_showing_original(bool on);
  QString compare_mode() const { return _compare_mode; }
  // "edit", "side" or "split"; anything else stores "edit".
  void set_compare_mode(const QString& mode);
  // The Move tool: the left button drags the photo while on.
  void set_pan_mode(bool on);
  // How big the photo shows, in percent of its original pixels (100 with no photo).
  int zoom_percent() const;
  // The whole photo as big as it fits; stays fitted while the canvas is resized.
  void fit();
  // One original pixel per canvas pixel.
  void actual_size();
  // One step bigger or smaller, keeping the canvas point `at` (none: the middle) still.
  void zoom_in(std::optional<QPointF> at = std::nullopt);
  void zoom_out(std::optional<QPointF> at = std::nullopt);
  // Moves the photo by (dx, dy) canvas pixels.
  void pan(double dx, double dy);
  // Where the photo is drawn, in canvas pixels; empty with no photo.
  QRectF image_rect() const;

  double _preview_per_original() const;
  QPointF _middle() const;
  void _set_scale(double scale, QPointF anchor);
  void _clamp_centre();
  void _changed();
  void _update_cursor();

  // The view state; read by tests and the link to the engine, written only by the methods above.
  PhotoPtr _photo;
  double _scale = 1.0;
  QPointF _centre{0, 0};
  bool _fitted = true;
  bool _pan_mode = true;
  std::optional<QPointF> _drag_from;
  QString _notice;
  bool _showing_original = false;
  QString _compare_mode = "edit";

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 public:
  void _paint_empty(QPainter& p);
  void _paint_notice(QPainter& p);
  void _paint_side_by_side(QPainter& p);
  void _paint_tag(QPainter& p, const QString& text);
  void _paint_zoom(QPainter& p);
};

namespace detail {

// The drag format of a thumbnail moved inside the strip; the payload is its index in decimals.
inline constexpr const char* THUMB_MIME = "application/x-quorvel-thumb";

// Where a move key sends the focused thumbnail: `by` places, or to the first or the last place.
struct MoveStep {
  enum class To { by, first, last };
  To to = To::by;
  int by = 0;
  bool operator==(const MoveStep&) const = default;
};
inline constexpr std::array<std::pair<int, MoveStep>, 4> MOVE_KEYS{{
    {Qt::Key_Up, {MoveStep::To::by, -1}},
    {Qt::Key_Down, {MoveStep::To::by, +1}},
    {Qt::Key_PageUp, {MoveStep::To::first, 0}},
    {Qt::Key_PageDown, {MoveStep::To::last, 0}},
}};
// The step of `key`, or none for a key that moves nothing.
std::optional<MoveStep> move_step(int key);

// A drop payload as a thumbnail index: decimal digits making a whole number within int, nothing
// else; none otherwise.
std::optional<int> thumb_index(const QByteArray& payload);

// The small flat round remove button on a thumbnail, painted by hand (circle and cross).
class RemoveBadge : public QWidget {
  Q_OBJECT
 public:
  explicit RemoveBadge(int size = 20, QWidget* parent = nullptr);
  bool _down = false;
  bool _hover = false;
 Q_SIGNALS:
  // A completed left click.
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

}  // namespace detail

// The thumbnails of the open photos in a column, the current one outlined, with Select all, Add
// Photo and Clear all under them. It only asks: every index it sends is the photo's place in the
// workspace's list, which rebuilds the thumbnails after each removal and move.
class PhotoStrip : public QWidget {
  Q_OBJECT
 public:
  explicit PhotoStrip(QWidget* parent = nullptr);

  // Appends a thumbnail for the photo and returns its index. Emits nothing.
  int add(const PhotoPtr& photo);
  // Takes every thumbnail away (deleted later). Emits nothing.
  void clear();
  // Outlines that thumbnail without announcing it; an index without a thumbnail does nothing.
  void select(int index);
  // The outlined thumbnail's index, or -1.
  int current() const;
  // The number of thumbnails.
  int count() const;
  // The photo menu of that thumbnail at the global point `at`.
  void _menu(int index, QPoint at);

  bool eventFilter(QObject* obj, QEvent* event) override;
  bool _moved_by_key(QToolButton* button, QKeyEvent* event);
  // Gives the keyboard focus to the current thumbnail.
  void focus_current();
  void _drag(QToolButton* button);
  void _dropped(int source, double y);
  void _outline();
  void _all_toggled(bool on);
  void _name_selected();
  // The thumbnail with that index, or null.
  QToolButton* thumb(int index) const;

  QWidget* _row = nullptr;
  QVBoxLayout* _row_lay = nullptr;
  QScrollArea* _scroll = nullptr;
  QButtonGroup* _group = nullptr;
  std::optional<std::pair<QPointer<QToolButton>, QPoint>> _press;
  int _current = -1;
  QToolButton* add_button = nullptr;
  QToolButton* clear_button = nullptr;
  QToolButton* all_button = nullptr;
  QLabel* label = nullptr;

 Q_SIGNALS:
  void selected(int index);
  void addRequested();
  void removeRequested(int index);
  void clearRequested();
  void applyAllToggled(bool on);
  void anotherSizeRequested(int index);
  void recutRequested(int index);
  void keepOwnBgRequested(int index);
  void showInFolderRequested(int index);
  void saveOneRequested(int index);
  void moveRequested(int source, int target);
};

// The open photos in strip order, with one on the canvas. Opens each photo as a preview on the job
// service and turns it into a pixmap once; at most core::config::MAX_PHOTOS are open or opening.
// Lives on the interface thread.
class Workspace : public QObject {
  Q_OBJECT
 public:
  Workspace(PhotoCanvas* canvas, PhotoStrip* strip, QWidget* parent);

  // The Add Photo dialog; the kept files are opened and announced with photosPicked.
  void ask_for_photos();
  // How many more photos can be opened now (opening ones count as open).
  int room() const;
  // The "Too many photos" warning box (error code 1015).
  void _say_too_many(int picked, int room);
  // Starts opening one photo; false when it is open or opening already, or there is no room.
  bool open(const std::filesystem::path& path);
  void _opened(const core::preview::Preview& preview, int generation);
  void _failed(const QString& message, const QString& path, int generation);
  // Puts the photo at that index on the canvas, fitted.
  void show(int index);
  // Takes the photo at that index out (the file is not touched).
  void remove(int index);
  // Moves the photo at `source` so that its index becomes `target`.
  void move(int source, int target);
  // Takes every photo out, drops the previews on their way and empties the canvas.
  void clear_all();
  void _rebuild_strip();

  PhotoCanvas* canvas;
  PhotoStrip* strip;
  QWidget* parent_widget;
  std::vector<PhotoPtr> photos;
  std::set<QString> opening;  // path texts
  int _generation = 0;
  int preview_side = core::preview::PREVIEW_SIDE;

 Q_SIGNALS:
  // The photo now on the canvas, or null when it went empty.
  void photoChanged(ui::shell::workspace::PhotoPtr photo);
  // The paths kept from the Add Photo dialog, in its order.
  void photosPicked(ui::shell::workspace::Paths paths);
  // Every open photo's path in the new order.
  void orderChanged(ui::shell::workspace::Paths paths);
};

}  // namespace ui::shell::workspace
