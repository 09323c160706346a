// The page preview of the classic window: a white page that zooms from the whole page to twelve
// times that and pans, with the block of photos as an item of its own that the operator drags;
// and the helpers that turn the program's images into pixmaps.
//
// Scene units are pixels of the page pixmap at the page item's zoom; the page sits at the origin.
// The view only shows ready pixmaps: it never renders a sheet.
#pragma once

#include <QGraphicsView>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsTextItem;
class QToolButton;

namespace ui::preview {

class Preview : public QGraphicsView {
  Q_OBJECT

 public:
  // Builds the view showing the empty A4 page with `placeholder` as its one-line hint.
  explicit Preview(const QString& placeholder);

  // The empty page of paper_mm (width, height in mm) at 4 pixels per mm with the hint on it; hides
  // the photos block, fits and emits zoomed.
  void blank(std::pair<double, double> paper_mm = {210, 297});
  // Shows `pix` as the page at `zoom` scene units per pixel and hides the hint; fits and emits
  // zoomed unless keep_view.
  void set_pixmap(const QPixmap& pix, double zoom = 1.0, bool keep_view = false);
  // Shows the photos block `pix` with its top-left corner at scene (x, y), `zoom` units per pixel.
  void set_block(const QPixmap& pix, double x, double y, double zoom = 1.0);
  // The scene rectangle the block may occupy: the page's.
  QRectF block_bounds() const;
  // The page's rectangle grown by 3 % of its longer side (the scene rectangle).
  QRectF framed() const;
  // Fits the framed page into the viewport and emits zoomed.
  void fit();
  // The view scale at which the framed page just fills the viewport (1.0 for an empty scene).
  double fit_scale() const;
  // Scales the view by `factor` within [fit_scale, 12 x fit_scale] and emits zoomed. A step of
  // 0.1 % or less, or one while the viewport has no size, scales nothing.
  void zoom_by(double factor);
  // 100 % is the fitted page.
  void zoom_actual();
  // The current scale as a whole percentage of fit_scale (half to even); 100 without a viewport.
  int zoom_percent() const;

  QGraphicsPixmapItem* item = nullptr;   // the page
  QGraphicsPixmapItem* block = nullptr;  // the photos block, above the page
  QGraphicsTextItem* text = nullptr;     // the hint on the empty page
  bool movable = false;                  // a left-drag moves the block
  bool force_pan = false;                // every left- or middle-drag pans (the Hand tool)
  QToolButton* max_btn = nullptr;        // the maximise button in the bottom-right corner

 Q_SIGNALS:
  // The block's top-left corner relative to the page's, in scene units, when a drag of it ends.
  void dragged(double x, double y);
  // Right after dragged.
  void drag_finished();
  // Every fit and zoom step, with zoom_percent().
  void zoomed(int percent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  bool panning(const QMouseEvent* e) const;
  bool space_held() const { return space_; }

  QGraphicsScene* scene_ = nullptr;
  std::optional<QPointF> move_from_;  // scene point of the running block drag
  std::optional<QPointF> pan_from_;   // viewport point of the running pan
  bool space_ = false;                // the space bar is held over the view
};

// An image ("L", "RGB" or "RGBA") as an opaque pixmap of its size; alpha is dropped without
// compositing, so transparent pixels show the colour stored under them.
QPixmap pil2pix(const cv::Mat& img);

// The same keeping straight alpha; an image without alpha comes out opaque.
QPixmap pil2pix_rgba(const cv::Mat& img);

// Grey-and-white squares of `square` pixels (top-left white, the others grey `dark`) as an "RGB"
// image of size (width, height). The last four distinct requests are cached and shared: treat the
// result as read-only.
cv::Mat checkerboard(std::pair<int, int> size, int square = 12, int dark = 204);

// Histogram bar heights for drawing: the square root of each count.
std::vector<double> display_heights(std::span<const double> counts);

}  // namespace ui::preview
