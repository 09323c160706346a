// Leaving the photo on screen without opening another: closing it, clearing the window after a
// question, and stepping through the batch with Page Up and Page Down.
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"

namespace ui::main_window {

void Main::close_photo() {
  if (!original) return;
  // A removal still running is given up; its thread ends on its own and its result is dropped.
  if (worker && worker->isRunning()) _cancel_bg();
  if (_batch_queue && !_batch_queue->isEmpty()) {
    _batch_stop = true;
    _batch_done(true);
  }
  original.reset();
  cutout.reset();
  sheet = cv::Mat();
  _loaded_path.reset();
  _sheet_args.reset();
  _invalidate();
  filmstrip->clear_all();
  if (mixed->isChecked()) _mixed_auto_off = true;
  mixed->setChecked(false);
  turn = 0;
  _hand_levelled.clear();
  for (QWidget* w :
       std::initializer_list<QWidget*>{mixed, adv_btn, edit_btn, crop_btn, cancel_btn, edit_strip})
    w->hide();
  manual_crop.reset();
  _restore_size_after_crop();
  preview->blank(_paper_mm);
  thumb->setPixmap(QPixmap());
  thumb->setText(QString::fromUtf8(EMPTY_HINT.data(), static_cast<qsizetype>(EMPTY_HINT.size())));
  _thumb_pix = QPixmap();
  _before_pix = QPixmap();
  _fit_thumb();
  _sync_photo_buttons();
  quality->clear();
  _history.clear();
  _hindex = -1;
  _status.clear();
  set_status("Closed");
}

void Main::clear_all() {
  const int rows = filmstrip->count();
  if (rows > 1) {
    const auto answer = QMessageBox::question(
        this, "Clear all",
        QString("Close all %1 photos and start fresh?\n\nThe photo files on your PC are not "
                "deleted.")
            .arg(rows),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  close_photo();
  set_status("Cleared: ready for the next photo");
}

void Main::_step_photo(int step) {
  const int rows = filmstrip->count();
  if (rows < 2) return;
  filmstrip->setCurrentRow(std::clamp(filmstrip->currentRow() + step, 0, rows - 1));
}

}  // namespace ui::main_window
