// The "Crop by hand" window: the whole photo with one crop box over it, locked to a shape (the
// printed size's, a ratio, the operator's own or free), handed back as fractions of the photo.
//
// The box lives in the photo's own pixels, so it does not depend on the canvas's size; the canvas
// maps between its widget points and photo pixels with the scale and offset of its last paint.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QWidget>
#include <array>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace ui::crop_dialog {

// Widget pixels: how far from a corner of the box, along each axis, a press still grabs that
// corner, and the side of each drawn corner handle.
inline constexpr int HANDLE = 9;
// Widget pixels: the smallest side a corner drag may give the box.
inline constexpr int MIN_SIDE = 24;
// Widget pixels: the side of a checkerboard square under transparent parts of the photo.
inline constexpr int CHECKER = 12;

// One ratio shape of the picker: its label and its two numbers.
struct Ratio {
  std::string_view label;
  int a, b;
};
inline constexpr std::array<Ratio, 6> RATIOS{{
    {"1:1", 1, 1},
    {"3:4", 3, 4},
    {"4:6", 4, 6},
    {"4:5", 4, 5},
    {"5:7", 5, 7},
    {"16:9", 16, 9},
}};

// (left, top, right, bottom) in photo pixels, or as fractions of the photo's width and height.
using Box = std::array<double, 4>;

// The checkerboard under transparent parts of the photo: white and grey-205 squares of CHECKER
// pixels, shared through the preview's cache (read only).
cv::Mat _checkerboard(std::pair<int, int> size);

// The photo, and one rectangle over it.
class CropCanvas : public QWidget {
  Q_OBJECT

 public:
  // What a move drag started from: the press point in photo pixels and the box at the press.
  struct From {
    QPointF start;
    Box box;
  };
  // A corner of the box in photo pixels, by name ("tl", "tr", "bl", "br").
  struct Corner {
    std::string_view name;
    QPointF at;
  };

  // `photo` ("RGB", or "RGBA" shown over the checkerboard) is shared, not copied; `box` is taken
  // as given, neither clamped nor reshaped; `aspect` is width / height, none for a free box.
  CropCanvas(cv::Mat photo, const Box& box, std::optional<double> aspect,
             QWidget* parent = nullptr);

  // Takes `box` as given (no clamping, no reshaping) and repaints.
  void set_box(const Box& box);
  // Locks the box to `aspect` around its centre, about as wide, slid into the photo; none frees
  // it and leaves it as it is.
  void set_aspect(std::optional<double> aspect);
  // One step of a drag of `corner` to the widget point: resizes about the opposite corner within
  // the photo, or changes nothing when the box would come under MIN_SIDE widget pixels.
  void _resize_to(std::string_view corner, QPoint point);
  // One step of a move drag to the widget point, from the press recorded in `_from`.
  void _move_to(QPoint point);

  // The scale and offset that show the whole photo centred in the widget at its present size.
  std::pair<double, QPointF> _fit() const;
  // The widget point of a photo point (half to even).
  QPoint _to_screen(double x, double y) const;
  // The photo point under a widget point, unrounded and unlimited.
  QPointF _to_photo(QPoint point) const;
  // The box's corners in the order tl, tr, bl, br.
  std::array<Corner, 4> corners() const;
  // The box on the widget.
  QRect _rect() const;
  // What a press at the widget point grabs: a corner name, "move", or none.
  std::optional<std::string> _at(QPoint point) const;
  // The box slid into the photo; a side longer than the photo's is cut to it.
  Box _clamped(const Box& box) const;

  cv::Mat _photo;                    // the image shown
  std::optional<double> aspect;      // width / height the box is held to; none = free
  Box box;                           // the crop box in photo pixels
  std::optional<std::string> _grab;  // the drag under way: a corner name or "move"
  std::optional<From> _from;         // a move drag's start
  std::optional<QPixmap> _pix;       // the scaled photo, built by a paint, dropped by a resize
  double _scale = 1.0;               // widget pixels per photo pixel, as of the last paint
  QPointF _offset{0.0, 0.0};         // the photo's top-left corner on the widget, last paint

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

// The window: the canvas on the left, the shape picker, the size note, the keep box and the three
// buttons on the right. Modeless: the caller connects `chosen` and shows it.
class CropDialog : public QDialog {
  Q_OBJECT

 public:
  // The value of one shape button.
  struct Shape {
    enum Kind { print, ratio, free, custom } kind;
    int a = 0, b = 0;  // a ratio's two numbers
  };

  // `photo`: the whole photo at full size ("RGB", or an "RGBA" cut-out); `box`: the automatic crop
  // in its pixels; `aspect`: the printed width / height or none; `background`: the sheet colour
  // the cut-out is shown on, none to show transparency; `print_mm`: the printed (width, height).
  CropDialog(const cv::Mat& photo, const Box& box, std::optional<double> aspect,
             QWidget* parent = nullptr, std::optional<std::array<int, 3>> background = {},
             std::optional<std::pair<double, double>> print_mm = {});

  // The width / height the box is held to under the checked shape; none for a free box.
  std::optional<double> current_aspect() const;
  // Locks the canvas to the checked shape and refreshes the size note.
  void _apply_shape();
  // Tells what the printed size becomes under the checked shape.
  void _show_size_note();
  // A Custom number was typed: Custom becomes the shape.
  void _custom_changed();
  // Swaps portrait and landscape, or the two Custom numbers.
  void _turn();
  // "✓  Use this crop": hands the box back as fractions and closes.
  void _accept();
  // "↺  Back to automatic": hands back none (frame automatically again) and closes.
  void _auto();

  std::optional<double> print_aspect;
  std::optional<std::pair<double, double>> print_mm;
  std::optional<double> chosen_aspect;  // set by _accept: none under "Print size"
  Box auto_box;
  std::optional<Box> result_box;
  CropCanvas* canvas = nullptr;
  QCheckBox* follow = nullptr;
  QButtonGroup* shapes = nullptr;
  std::map<int, Shape> _ratio_of;
  QSpinBox* custom_w = nullptr;
  QSpinBox* custom_h = nullptr;
  QPushButton* turn = nullptr;
  bool _portrait = true;
  QLabel* size_note = nullptr;
  QPushButton* use_btn = nullptr;   // "✓  Use this crop"
  QPushButton* auto_btn = nullptr;  // "↺  Back to automatic"
  QPushButton* cancel_btn = nullptr;

 Q_SIGNALS:
  // The crop as fractions (left / width, top / height, right / width, bottom / height), or none
  // for automatic framing; and whether to keep it for the next photo (false with none).
  void chosen(std::optional<ui::crop_dialog::Box> crop, bool keep);

 private:
  QWidget* _shape_picker();
};

}  // namespace ui::crop_dialog
