// The tone-curve editor: a square plot of free control points over the photo's lightness
// histogram, with pinned black and white ends, typed In/Out numbers and curves saved under names.
//
// The canvas's whole state is one list of curve points that always obeys the curve rules (ends
// pinned at (0, 0) and (255, 255), inputs strictly rising, points placed by editing at least
// MIN_GAP levels apart), so what it holds is what core::curves applies. A host puts a curve in
// with set_points (never echoed), reads it with points() or text(), and hears of each edit by the
// operator through `changed`.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/curves.h"

class QComboBox;
class QPainter;
class QPushButton;
class QSpinBox;

namespace ui::curve_edit {

// Pixels: the pointer takes hold of the nearest point closer than this.
inline constexpr int GRAB = 14;
// Pixels: margin round the plot square, and how far a drag may leave it before the point goes.
inline constexpr int PAD = 10;
// Input levels: the fewest between neighbouring points; four times it is point_at's reach.
inline constexpr int MIN_GAP = 4;
// Pixels: corner radius of the plot panel.
inline constexpr int RADIUS = 8;
// The share of the pointer's travel that a drag applies while Shift is held.
inline constexpr double FINE = 0.25;
// The placeholder first entry of the presets drop-down.
inline constexpr const char* NO_PRESET = "Presets\u2026";
// The settings key of the saved curves (one line of JSON: name to curve text).
inline constexpr const char* PRESETS_KEY = "curve/presets";

class CurveCanvas : public QWidget {
  Q_OBJECT
 public:
  // A point index, or nothing.
  using Index = std::optional<int>;

  explicit CurveCanvas(QWidget* parent = nullptr);

  // Hosts that narrow form fields leave a widget marked wide at the form's full width.
  static constexpr bool wide = true;

  // The curve points, cleaned (a new value every call).
  core::curves::Curve points() const;
  // Takes a curve from elsewhere: curve text (unreadable text is the identity curve) or any
  // (input, output) pairs, cleaned. Clears the selected point when the curve differs; never
  // emits `changed`.
  void set_points(const QString& text);
  void set_points(std::span<const core::curves::Point> pts);
  void set_points(std::span<const core::curves::Level> pts);
  // The curve as curve text, such as "0,0;64,84;255,255".
  QString text() const;
  // The point that owns input `level` (clamped to 0..255, truncated): the nearest movable point
  // within 4 x MIN_GAP levels, else a new point on the present curve at that level (emits
  // `changed`); nothing for a level within MIN_GAP of an end when no movable point is near.
  Index point_at(double level);
  // Puts movable point `index` at output `y` (clamped, truncated), keeping its input where the
  // gap allows. Does nothing for an end or an index out of range.
  void move_point(int index, double y);
  // The photo whose lightness (LAB L) histogram is drawn behind the curve; an empty image clears
  // it. Returns the operator's sentence when the photo could not be measured (the histogram then
  // stays as it was; the failure is logged), else an empty text. Never emits `changed`.
  QString set_photo(const cv::Mat& img);

  // ---- The canvas's own workings, open to its tests ----------------------------------------
  bool _movable(int index) const;
  // Exact placement of a movable point (arrow keys, typed numbers, move_point).
  void _place(int index, double x, double y);
  // Removes a movable point; ends are never removed.
  void _delete(int index);
  // Pixels the row of controls takes off the bottom.
  int _entry_height() const;
  // The plot square at the present size.
  QRect _plot() const;
  // The widget pixel of curve level (x, y).
  QPoint _to_px(double x, double y) const;
  // The whole curve levels under a widget pixel, clamped to 0..255.
  std::pair<int, int> _at_curve(QPoint pos) const;
  // Brings the In/Out boxes into line with the held, else the selected point.
  void _sync_entry();
  // The index of the point under the pointer (closer than GRAB pixels), or nothing.
  Index _nearest(QPoint pos) const;
  // A click on empty space: a new point at the pointer's level, or a movable point within
  // MIN_GAP input levels; nothing near an end.
  Index _add(QPoint pos);
  // One drag step of point `index` towards the pointer; a quarter of the travel when `fine`.
  void _set_from(int index, QPoint pos, bool fine);
  // The readout chip of the held, hovered or selected point in the top-left of `box`.
  void _draw_readout(QPainter& painter, const QRect& box, const QColor& ink,
                     const QPalette& palette) const;
  void _draw_histogram(QPainter& painter, const QRect& box, const QColor& ink) const;
  void _draw_curve(QPainter& painter, const QRect& box, const QPalette& palette) const;
  // Saved curves: name to the stored value, read afresh (an unreadable store is empty).
  std::vector<std::pair<std::string, std::string>> _stored_presets() const;
  void _fill_presets(const QString& chosen = QString());
  void _preset_chosen(int index);
  void _save_preset();
  void _delete_preset();

  std::vector<core::curves::Level> _points;
  Index _held, _hover, _chosen;
  // The drag origin: the press pixel and the held point's levels then.
  std::optional<std::pair<QPoint, core::curves::Level>> _from;
  std::optional<std::vector<double>> _hist;
  QSpinBox* _in_box = nullptr;
  QSpinBox* _out_box = nullptr;
  QComboBox* _presets = nullptr;
  QPushButton* _drop = nullptr;

 Q_SIGNALS:
  // Each edit of the curve by the operator, after the new curve is in place.
  void changed();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void _build_entry();
  QWidget* _build_presets();
  void _typed();
  void _take(std::vector<core::curves::Level> pts);
  // The index if it names a point of the present list, else nothing (an index left over from a
  // longer curve that a host replaced).
  Index _valid(Index i) const;
};

}  // namespace ui::curve_edit
