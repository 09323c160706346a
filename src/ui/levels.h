// The Levels window: the photo's luminance histogram with three draggable markers over five
// sliders (input black, gamma, input white, output black, output white), applied once to the
// full-size photo on Apply.
//
// The sliders are the only store of the values: a marker drag sets a slider, and the slider's
// change moves the markers, so the two never disagree. No image work happens while the values
// move; Auto reads the photo once and Apply puts one table over it.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/levels.h"

class QLabel;
class QPainter;
class QSlider;

namespace ui::levels {

// Gamma slider steps per unit of gamma.
inline constexpr int GAMMA_STEPS = 100;
// Pixels: the band under the plot that holds the triangle markers.
inline constexpr int MARKER = 11;

// The histogram strip with the black, gamma and white markers. It never moves a marker itself:
// a drag reports the level under the pointer through `marked`, and set_marks redraws.
class Histogram : public QWidget {
  Q_OBJECT
 public:
  // Counts the luminance of `photo` once (core::levels::histogram).
  explicit Histogram(const cv::Mat& photo, QWidget* parent = nullptr);

  // Stores the three marks as given and repaints; never emits `marked`.
  void set_marks(double black, double gamma, double white);

  // The plot rectangle: the widget less one pixel right and bottom, less MARKER rows below.
  QRect _plot() const;
  // The level (0.0..255.0, not made whole) under widget x.
  double _level_at(double x) const;
  // "black", "gamma" or "white": the marker whose level lies nearest x (earlier wins a tie).
  QString _nearest(double x) const;
  void _drag_to(double x);
  void _marker(QPainter& painter, const QRect& box, const QRect& whole, double level,
               const QColor& colour, const QColor& ink) const;
  // The gamma marker's level: black + (white - black) x 0.5^gamma.
  double _mid() const;

  std::vector<double> _counts;
  double black = 0;
  double gamma = 1.0;
  double white = 255;
  std::optional<QString> _dragging;

 Q_SIGNALS:
  // The dragged marker's name and the level under the pointer.
  void marked(const QString& which, double level);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

// Values for set_values: the fields given are set, the others left as they stand.
struct Partial {
  std::optional<double> black, gamma, white, out_black, out_white;
};

class LevelsDialog : public QDialog {
  Q_OBJECT
 public:
  // `background` (the backdrop a host shows behind a cut-out) plays no part in the window.
  explicit LevelsDialog(const cv::Mat& photo, QWidget* parent = nullptr,
                        const QColor& background = QColor());

  // One slider row: its name, slider and value label.
  struct Row {
    QString name;
    QSlider* slider = nullptr;
    QLabel* label = nullptr;
  };

  // The five values as the sliders stand (gamma = slider / GAMMA_STEPS).
  core::levels::Values values() const;
  // Sets the given sliders (rounded halves to even, clamped by the slider) with their signals
  // blocked, then runs _changed once.
  void set_values(const Partial& v);
  // Back to black 0, gamma 1.0, white 255, output 0 to 255.
  void reset();

  // The slider of row `name`.
  QSlider* slider(const QString& name) const;

  // A marker drag: sets the black, white or gamma slider.
  void _marker_dragged(const QString& which, double level);
  // After every slider change (`which` names the slider that moved, empty for none): keeps
  // black below white, writes the labels and moves the markers.
  void _changed(const QString& which = QString());
  // Black and white from the photo's own range.
  void _auto();
  // Applies the values to the full-size photo, keeps the result and accepts the window.
  void _accept();

  cv::Mat _photo;
  std::optional<cv::Mat> result_image;
  Histogram* histogram = nullptr;
  std::vector<Row> sliders;
};

// Runs a Levels window over `photo`; the adjusted full-size image on Apply, nothing on Cancel.
std::optional<cv::Mat> ask_levels(const cv::Mat& photo, QWidget* parent = nullptr,
                                  const QColor& background = QColor());
// As ask_levels, with the values as the sliders stood at Apply.
std::optional<std::pair<cv::Mat, core::levels::Values>> ask_levels_values(
    const cv::Mat& photo, QWidget* parent = nullptr, const QColor& background = QColor());

}  // namespace ui::levels
