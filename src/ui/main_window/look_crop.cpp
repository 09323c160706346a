// The hand crop from the window and the quarter turn: opening the "Crop by hand" window on the
// photo as the pipeline frames it, taking its answer back (a shape of its own for the printed
// size, the shop's size set aside and put back), the photo guard of modeless windows, and turning.
#include <QComboBox>
#include <QSettings>
#include <QSpinBox>
#include <exception>

#include "core/face.h"
#include "core/layout.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/usage.h"
#include "ui/crop_dialog.h"
#include "ui/main_window.h"

namespace ui::main_window {

namespace {

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

// A number in the general form the operator reads (35, 46.7).
QString general(double v) { return QString::fromStdString(core::layout::detail::general(v)); }

}  // namespace

PhotoTag Main::_photo_tag(bool pixels) const { return {_loaded_path, pixels ? cutout : nullptr}; }

bool Main::_still_the_same(const PhotoTag& tag, const QString& what, bool pixels) {
  if (tag == _photo_tag(pixels)) return true;
  set_status("That " + what + " was for another photo \u2014 nothing changed");
  return false;
}

QRect Main::_manual_box(QSize size) const {
  if (!manual_crop) return {};
  const auto box = core::pipeline::manual_box(cv::Size(size.width(), size.height()), *manual_crop);
  return {QPoint(box.left, box.top), QSize(box.width(), box.height())};
}

void Main::crop_by_hand() {
  const core::pipeline::ImagePtr held = cutout ? cutout : original;
  if (!held) return;
  // An open window keeps its own box, shape and photo tag: it only comes forward (before the
  // starting box is worked out, which it would not use).
  if (_crop_dialog && _crop_dialog->isVisible()) {
    _crop_dialog->raise();
    _crop_dialog->activateWindow();
    return;
  }
  // The pipeline frames and crops the photo turned by `turn`, and the fractions are read against
  // that picture: the window shows the same one.
  const core::pipeline::ImagePtr photo = core::pipeline::turned(held, turn);
  const cv::Mat& pixels = photo->mat();
  const MmSize photo_mm = _mm(size_box, core::config::PHOTO_SIZES);
  const double aspect = photo_mm.first / photo_mm.second;

  ui::crop_dialog::Box box{0, 0, static_cast<double>(pixels.cols),
                           static_cast<double>(pixels.rows)};
  if (manual_crop) {
    const QRect r = _manual_box(QSize(pixels.cols, pixels.rows));
    box = {static_cast<double>(r.left()), static_cast<double>(r.top()),
           static_cast<double>(r.left() + r.width()), static_cast<double>(r.top() + r.height())};
  } else if (!_fit) {
    try {
      core::face::CropOptions options;
      options.face_fraction = face_pct->value() / 100.0;
      const auto c = core::face::crop_box(pixels, aspect, options);
      box = {static_cast<double>(c.left), static_cast<double>(c.top), static_cast<double>(c.right),
             static_cast<double>(c.bottom)};
    } catch (const std::exception& e) {
      // The window still opens, on the whole photo, for the operator to frame by hand.
      logger().warning("crop by hand: no automatic crop to start from (%s)", std::string(e.what()));
    }
  } else {
    const auto work = core::pipeline::work_copy(photo).image;
    const double sx = static_cast<double>(pixels.cols) / work->width();
    const double sy = static_cast<double>(pixels.rows) / work->height();
    const auto& b = _fit->box;
    box = {b.left * sx, b.top * sy, b.right * sx, b.bottom * sy};
  }

  _crop_for = _photo_tag(false);
  // A cut-out is shown over the transparency squares; a photo without one has no use for a colour.
  std::optional<std::array<int, 3>> background;
  if (pixels.channels() != 4)
    if (const auto c = bg_colour()) background = std::array<int, 3>{c->r, c->g, c->b};
  auto* dialog = new ui::crop_dialog::CropDialog(pixels, box, aspect, this, background, photo_mm);
  // An ended window is not reused: the next opening makes a new one.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  _crop_dialog = dialog;
  connect(dialog, &ui::crop_dialog::CropDialog::chosen, this,
          [this](std::optional<ui::crop_dialog::Box> fractions, bool keep) {
            _cropped_by_hand(fractions, keep);
          });
  dialog->show();
  _taskbar_entry(dialog);
}

void Main::_cropped_by_hand(const std::optional<std::array<double, 4>>& fractions, bool keep) {
  if (_crop_for && !_still_the_same(*_crop_for, "crop")) return;
  manual_crop = fractions;
  _keep_crop = keep;
  if (fractions) core::usage::add("crop_hand");
  _invalidate();
  std::optional<double> aspect;
  if (const auto* dialog = qobject_cast<ui::crop_dialog::CropDialog*>(_crop_dialog.data()))
    aspect = dialog->chosen_aspect;
  if (fractions && aspect && *aspect != 0.0) {
    const double width = _mm(size_box, core::config::PHOTO_SIZES).first;
    const MmSize size{core::numeric::round_places(width, 1),
                      core::numeric::round_places(width / *aspect, 1)};
    _apply_shape(size);
    rebuild();
    set_status("Cropped by hand \u00b7 photo size now " + general(size.first) + " \u00d7 " +
               general(size.second) + " mm");
    return;
  }
  if (!fractions) _restore_size_after_crop();
  rebuild();
  set_status(fractions ? "Cropped by hand" : "Back to automatic framing");
}

void Main::_apply_shape(MmSize size) {
  if (!_size_before_crop) {
    const auto typed = custom.find(size_box);
    _size_index_before_crop = size_box->currentIndex();
    _typed_before_crop =
        typed != custom.end() ? std::optional<MmSize>(typed->second) : std::nullopt;
    _size_before_crop = _mm(size_box, core::config::PHOTO_SIZES);
  }
  const QVariant stored_default = settings->value("default/photo_size");
  custom[size_box] = size;
  int index = -1;
  for (int i = 0; i < size_box->count() && index < 0; ++i) {
    const auto name = core::documents::size_name(size_box->itemData(i).toString().toStdString());
    if (name && *name == core::config::CUSTOM) index = i;
  }
  if (index >= 0 && size_box->currentIndex() != index) size_box->setCurrentIndex(index);
  // Whatever the chooser's handlers store meanwhile, a hand crop never changes the shop's default.
  if (stored_default.isValid()) settings->setValue("default/photo_size", stored_default);
}

void Main::_restore_size_after_crop() {
  if (!_size_before_crop) return;
  const int index = _size_index_before_crop;
  const std::optional<MmSize> typed = _typed_before_crop;
  _size_before_crop.reset();
  _typed_before_crop.reset();
  if (typed)
    custom[size_box] = *typed;
  else
    custom.erase(size_box);
  if (size_box->currentIndex() != index) size_box->setCurrentIndex(index);
}

std::optional<MmSize> Main::own_shape() const {
  if (!_size_before_crop) return std::nullopt;
  return _mm(size_box, core::config::PHOTO_SIZES);
}

void Main::turn_photo(int quarters) {
  if (!original) {
    set_status("Open a photo first");
    return;
  }
  turn = static_cast<int>(core::numeric::floor_mod(static_cast<long long>(turn) + quarters, 4LL));
  // A rectangle drawn on the upright photo means nothing on its side: the crop goes, the size
  // it chose stays. The batch's kept records follow once the strip keeps them.
  manual_crop.reset();
  _mixed_key.reset();
  _push_state();
  rebuild();
  set_status(turn != 0 ? "Photo turned" : "Photo back upright");
}

}  // namespace ui::main_window
