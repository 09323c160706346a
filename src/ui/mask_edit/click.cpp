// The Paint colour: the eyedropper, the swatch, the colour dialog and the Ctrl+click flood.
#include <QCheckBox>
#include <QColorDialog>
#include <QSlider>
#include <QPushButton>
#include <QTimer>

#include "ui/mask_edit.h"

namespace ui::mask_edit {

void MaskEditor::pick_colour() {
  _picking = true;
  canvas->setCursor(Qt::CrossCursor);
}

void MaskEditor::_sample(QPoint point) {
  const cv::Point2d at = _image_at(point);
  const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
  // The full-size picture, never the scaled view: a view pixel is a blend of real ones.
  const cv::Mat& pic = *rgb();
  if (!(0 <= x && x < pic.cols && 0 <= y && y < pic.rows)) return;
  const cv::Vec3b px = pic.at<cv::Vec3b>(y, x);
  colour = {px[0], px[1], px[2]};
  colour_hint->setText("Picked from the photo");
  _show_colour();
}

void MaskEditor::_choose_colour() {
  try {
    QColorDialog dialog(QColor(colour[0], colour[1], colour[2]), this);
    dialog.setWindowTitle("Paint colour");
    // Open already picking from the screen: one click on the photo picks.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
      if (b->text().toLower().contains("screen")) {
        QTimer::singleShot(0, b, [b] { b->click(); });
        break;
      }
    }
    const QColor chosen = dialog.exec() == QDialog::Accepted ? dialog.currentColor() : QColor();
    if (!chosen.isValid()) return;
    colour = {chosen.red(), chosen.green(), chosen.blue()};
    colour_hint->setText("");
    _show_colour();
  } catch (...) {
    _report("colour");
  }
}

void MaskEditor::_show_colour() {
  // The border keeps a white swatch visible on a white panel.
  swatch->setStyleSheet(QString("background: rgb(%1,%2,%3); border: 1px solid palette(mid);")
                            .arg(colour[0])
                            .arg(colour[1])
                            .arg(colour[2]));
}

bool MaskEditor::_flood_colour(QPoint point) {
  _push_undo(true);
  cv::Mat& pic = *rgb();
  const bool found = bucket(pic, _image_at(point), colour, tolerance->value(),
                            soft->isChecked() ? WAND_FEATHER : 0.0);
  if (found) {
    // The fill went into the picture itself, past the layer stack: the stack restarts on the
    // filled picture, or the next colour stroke would paste its composite over the fill.
    _composed = nullptr;
    _render();
    _touched();
  } else {
    undo();
    _redo.clear();
  }
  return true;
}

}  // namespace ui::mask_edit
