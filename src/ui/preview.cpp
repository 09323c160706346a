// The page preview view, its pointer and keyboard handling, and the image-to-pixmap helpers.

#include "ui/preview.h"

#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <list>
#include <tuple>

#include "core/image.h"

namespace ui::preview {

namespace {
constexpr double MAX_ZOOM = 12.0;
constexpr double WHEEL_STEP = 1.15;
}  // namespace

Preview::Preview(const QString& placeholder) : QGraphicsView(static_cast<QWidget*>(nullptr)) {
  scene_ = new QGraphicsScene(this);
  setScene(scene_);
  item = new QGraphicsPixmapItem;
  block = new QGraphicsPixmapItem;
  scene_->addItem(item);
  scene_->addItem(block);
  block->setZValue(1);
  text = scene_->addText(placeholder);
  text->setZValue(2);

  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  setAcceptDrops(false);
  setAlignment(Qt::AlignCenter);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);

  max_btn = new QToolButton(this);
  max_btn->setText(QString::fromUtf8("⛶"));
  max_btn->setCheckable(true);
  max_btn->setToolTip("Make the print preview big (click again to go back)");
  max_btn->setAccessibleName("Maximise print preview");
  max_btn->setFixedSize(36, 36);
  max_btn->setStyleSheet(
      "QToolButton { background: rgba(20, 39, 94, 0.85); color: white; border: none; "
      "border-radius: 18px; font-size: 16px; }QToolButton:hover { background: #3d63c9; }"
      "QToolButton:checked { background: #3d63c9; }");
  max_btn->setCursor(Qt::PointingHandCursor);

  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(40);
  shadow->setOffset(0, 6);
  shadow->setColor(QColor(0, 0, 0, 90));
  item->setGraphicsEffect(shadow);

  blank();
}

void Preview::blank(std::pair<double, double> paper_mm) {
  QPixmap page(static_cast<int>(std::nearbyint(paper_mm.first * 4)),
               static_cast<int>(std::nearbyint(paper_mm.second * 4)));
  page.fill(QColor("#ffffff"));
  item->setPixmap(page);
  item->setScale(1);
  block->hide();
  setSceneRect(framed());
  text->setDefaultTextColor(QColor("#5b6680"));
  QFont f = text->font();
  f.setPointSizeF(page.width() / 40.0);
  text->setFont(f);
  const QRectF box = text->boundingRect();
  text->setPos((page.width() - box.width()) / 2, (page.height() - box.height()) / 2);
  text->show();
  fit();
}

void Preview::set_pixmap(const QPixmap& pix, double zoom, bool keep_view) {
  text->hide();
  item->setPixmap(pix);
  item->setScale(zoom);
  setSceneRect(framed());
  if (!keep_view) fit();
}

void Preview::set_block(const QPixmap& pix, double x, double y, double zoom) {
  block->setPixmap(pix);
  block->setScale(zoom);
  block->setPos(x, y);
  block->show();
}

QRectF Preview::block_bounds() const { return item->sceneBoundingRect(); }

QRectF Preview::framed() const {
  const QRectF r = item->sceneBoundingRect();
  const double m = std::max(r.width(), r.height()) * 0.03;
  return r.adjusted(-m, -m, m, m);
}

void Preview::fit() {
  if (!item->pixmap().isNull()) fitInView(framed(), Qt::KeepAspectRatio);
  Q_EMIT zoomed(zoom_percent());
}

double Preview::fit_scale() const {
  const QRectF r = sceneRect();
  if (r.isEmpty()) return 1.0;
  return std::min(viewport()->width() / r.width(), viewport()->height() / r.height());
}

void Preview::zoom_by(double factor) {
  const double current = transform().m11();
  const double low = fit_scale();
  const double high = low * MAX_ZOOM;
  // A viewport without width or height gives bounds of 0; a step then would leave the view at a
  // scale of 0, from which nothing recovers. Such a step is ignored.
  if (low > 0 && current > 0) {
    if (current * factor < low || current * factor > high) {
      factor = std::max(low, std::min(current * factor, high)) / current;
    }
    if (std::abs(factor - 1) > 0.001) scale(factor, factor);
  }
  Q_EMIT zoomed(zoom_percent());
}

void Preview::zoom_actual() { fit(); }

int Preview::zoom_percent() const {
  const double fit = fit_scale();
  if (fit == 0) return 100;
  return static_cast<int>(std::nearbyint(transform().m11() / fit * 100));
}

// ---- Pointer and keyboard ------------------------------------------------------------------

bool Preview::panning(const QMouseEvent* e) const {
  return force_pan || (e->buttons() & Qt::MiddleButton) || space_held();
}

void Preview::wheelEvent(QWheelEvent* e) {
  int delta = e->angleDelta().y();
  if (delta == 0) delta = e->angleDelta().x();
  if (e->modifiers() & Qt::ShiftModifier) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta);
  } else if (e->modifiers() & Qt::ControlModifier) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta);
  } else {
    zoom_by(delta > 0 ? WHEEL_STEP : 1.0 / WHEEL_STEP);
  }
  e->accept();
}

void Preview::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton && e->button() != Qt::MiddleButton) {
    QGraphicsView::mousePressEvent(e);
    return;
  }
  if (panning(e) || !movable) {
    pan_from_ = e->position();
    setCursor(Qt::ClosedHandCursor);
  } else {
    move_from_ = mapToScene(e->position().toPoint());
    setCursor(Qt::SizeAllCursor);
  }
  e->accept();
}

void Preview::mouseMoveEvent(QMouseEvent* e) {
  if (move_from_) {
    const QPointF now = mapToScene(e->position().toPoint());
    const double dx = now.x() - move_from_->x();
    const double dy = now.y() - move_from_->y();
    move_from_ = now;
    const QRectF bounds = block_bounds();
    const QRectF blk = block->sceneBoundingRect();
    // The far limit comes last, so a block larger than the page rests on its right/bottom edge.
    const double x = std::min(std::max(block->x() + dx, bounds.left()),
                              bounds.left() + bounds.width() - blk.width());
    const double y = std::min(std::max(block->y() + dy, bounds.top()),
                              bounds.top() + bounds.height() - blk.height());
    block->setPos(x, y);
    e->accept();
  } else if (pan_from_) {
    const QPointF d = e->position() - *pan_from_;
    pan_from_ = e->position();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(d.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() - static_cast<int>(d.y()));
    e->accept();
  } else {
    QGraphicsView::mouseMoveEvent(e);
  }
}

void Preview::mouseReleaseEvent(QMouseEvent* e) {
  if (!move_from_ && !pan_from_) {
    QGraphicsView::mouseReleaseEvent(e);
    return;
  }
  const bool was_drag = move_from_.has_value();
  move_from_.reset();
  pan_from_.reset();
  unsetCursor();
  if (was_drag) {
    const QRectF bounds = block_bounds();
    Q_EMIT dragged(block->x() - bounds.left(), block->y() - bounds.top());
    Q_EMIT drag_finished();
  }
  e->accept();
}

void Preview::mouseDoubleClickEvent(QMouseEvent* e) {
  fit();
  e->accept();
}

void Preview::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    space_ = true;
    setCursor(Qt::OpenHandCursor);
  }
  QGraphicsView::keyPressEvent(e);
}

void Preview::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    space_ = false;
    unsetCursor();
  }
  QGraphicsView::keyReleaseEvent(e);
}

void Preview::resizeEvent(QResizeEvent* e) {
  QGraphicsView::resizeEvent(e);
  max_btn->move(width() - max_btn->width() - 10, height() - max_btn->height() - 10);
  if (text->isVisible()) fit();
}

void Preview::changeEvent(QEvent* e) { QGraphicsView::changeEvent(e); }

// ---- Image display helpers -----------------------------------------------------------------

namespace {

// Wraps the converted pixels without copying, then copies them while they are alive straight into
// the format the raster pixmap keeps (one pass instead of a copy and a conversion), so the pixmap
// owns its pixels and later changes to the caller's image never reach it.
QPixmap to_pixmap(const cv::Mat& img, const std::string& mode, QImage::Format format,
                  QImage::Format pixmap_format) {
  const cv::Mat conv = core::image::mode(img) == mode ? img : core::image::convert(img, mode);
  const QImage wrap(conv.data, conv.cols, conv.rows, static_cast<qsizetype>(conv.step[0]), format);
  return QPixmap::fromImage(wrap.convertToFormat(pixmap_format));
}

struct BoardKey {
  int w, h, square, dark;
  bool operator==(const BoardKey&) const = default;
};

}  // namespace

QPixmap pil2pix(const cv::Mat& img) {
  return to_pixmap(img, "RGB", QImage::Format_RGB888, QImage::Format_RGB32);
}

QPixmap pil2pix_rgba(const cv::Mat& img) {
  return to_pixmap(img, "RGBA", QImage::Format_RGBA8888, QImage::Format_ARGB32_Premultiplied);
}

cv::Mat checkerboard(std::pair<int, int> size, int square, int dark) {
  // Most recently used first; at most four boards.
  static std::list<std::pair<BoardKey, cv::Mat>> cache;
  const BoardKey key{size.first, size.second, square, dark};
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == key) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
  }
  const int rows = (size.second + square - 1) / square;
  const int cols = (size.first + square - 1) / square;
  cv::Mat grid(rows, cols, CV_8UC1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) grid.at<uchar>(r, c) = ((r + c) % 2) ? dark : 255;
  }
  const cv::Mat big =
      core::image::resize(grid, {cols * square, rows * square}, core::image::Filter::nearest);
  const cv::Mat board = core::image::convert(big(cv::Rect(0, 0, size.first, size.second)), "RGB");
  cache.emplace_front(key, board);
  if (cache.size() > 4) cache.pop_back();
  return board;
}

std::vector<double> display_heights(std::span<const double> counts) {
  std::vector<double> out(counts.size());
  std::transform(counts.begin(), counts.end(), out.begin(), [](double c) { return std::sqrt(c); });
  return out;
}

}  // namespace ui::preview
