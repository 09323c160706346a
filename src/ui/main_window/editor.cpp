// The photo editor hand-off: opening the editor in the preview's place, picking its tools,
// taking its results back, and giving the preview its place again when it closes.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>

#include "core/config.h"
#include "core/errors.h"
#include "core/face.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/usage.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"

namespace ui::main_window {

namespace {

core::log::Logger& logger() {
  static core::log::Logger& l = core::log::get_logger("ui.main_window");
  return l;
}

// Seconds of the monotonic clock.
double monotonic() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.nsecsElapsed() / 1e9;
}

// A usage event; names outside the counted list are logged by the usage service and dropped.
void count_event(const std::string& name, double amount = 1) { core::usage::add(name, amount); }

ui::mask_edit::MaskEditor* editor_of(const QPointer<QWidget>& w) {
  return qobject_cast<ui::mask_edit::MaskEditor*>(w.data());
}

}  // namespace

void Main::edit_cutout(std::optional<QString> tool) {
  namespace me = ui::mask_edit;
  const bool photo_only = !cutout;
  if (photo_only && !original) return;
  if (me::MaskEditor* open = editor_of(_editor); open && open->is_open()) {
    if (tool) _editor_pick(*tool);
    return;
  }
  const cv::Mat& pixels = photo_only ? original->mat() : cutout->mat();
  // The print framing, the face found here on the interface thread.
  std::optional<me::Box> framing;
  const MmSize mm = _mm(size_box, core::config::PHOTO_SIZES);
  if (mm.first > 0 && mm.second > 0) {
    try {
      core::face::CropOptions options;
      options.face_fraction = (face_pct ? face_pct->value() : 40) / 100.0;
      const auto box = core::face::crop_box(pixels, mm.first / mm.second, options);
      framing = me::Box{box.left, box.top, box.right, box.bottom};
    } catch (const std::exception& e) {
      logger().warning("edit framing: %s", e.what());
    }
  }
  _editing = _photo_tag(true);
  count_event("edit_open");
  _edit_started = monotonic();
  std::optional<me::Rgb> background;
  if (const auto bg = bg_colour()) background = me::Rgb{bg->r, bg->g, bg->b};
  auto* ed = new me::MaskEditor(pixels, this, framing, background, photo_only, true);
  _editor = ed;
  if (_caption) {
    const auto& lines = _caption->lines;
    ed->caption_name->setText(lines.size() > 0 ? QString::fromStdString(lines[0]) : QString());
    ed->caption_date->setText(lines.size() > 1 ? QString::fromStdString(lines[1]) : QString());
    ed->caption_size->setValue(core::numeric::round_half_even(_caption->share * 100));
  }
  connect(ed, &QDialog::accepted, this, [this] { _edited(false); });
  connect(ed, &QDialog::finished, this, [this, ed](int) {
    _editor_closed();
    // A closed editor keeps its pictures and history: free it (this slot has run).
    ed->deleteLater();
  });
  // The face box arrives later, for this editor only.
  const cv::Mat copy = pixels;
  QPointer<me::MaskEditor> asked = ed;
  _face_job = ui::jobs::run(
      this, "editor face", [copy]() { return core::face::detect(copy); },
      {.on_done = [this, asked](std::optional<core::face::Box> box) {
        if (!asked || _editor != asked.data()) return;
        std::optional<me::Face> f;
        if (box) f = me::Face{box->x, box->y, box->w, box->h};
        asked->set_face(f);
      }});
  _photo_col->insertWidget(0, ed, 1);
  thumb_split->hide();
  _main_keys(false);
  ed->show();
  ed->setFocus();
  // An embedded editor has no taskbar entry of its own.
  if (tool) _editor_pick(*tool);
}

void Main::_editor_pick(const QString& tool) {
  auto* ed = editor_of(_editor);
  if (!ed) return;
  const std::string name = tool.toStdString();
  if (const auto it = ed->_buttons.find(name); it != ed->_buttons.end()) {
    if (it->second->isEnabled()) it->second->click();
    return;
  }
  using Op = void (ui::mask_edit::MaskEditor::*)();
  static const std::map<std::string, Op> ops = {
      {"show_auto", &ui::mask_edit::MaskEditor::show_auto},
      {"show_tone", &ui::mask_edit::MaskEditor::show_tone},
      {"show_levels", &ui::mask_edit::MaskEditor::show_levels},
      {"show_frame", &ui::mask_edit::MaskEditor::show_frame},
      {"add_name", &ui::mask_edit::MaskEditor::add_name},
      {"add_date", &ui::mask_edit::MaskEditor::add_date},
  };
  if (const auto op = ops.find(name); op != ops.end()) {
    (ed->*(op->second))();
  } else {
    logger().warning("editor: no tool or panel named '%s'", name.c_str());
  }
}

void Main::_edited(bool live) {
  try {
    auto* ed = editor_of(_editor);
    if (!ed || !ed->result_image) return;
    if (!_editing || !_still_the_same(*_editing, "edit", true)) return;
    _caption = ed->result_caption;
    if (!live) count_event("edit_apply");
    if (ed->straightened) {
      if (!live) count_event("straighten_hand");
      if (_loaded_path) {
        const auto it = _hand_levelled.find(*_loaded_path);
        const bool was = it != _hand_levelled.end() && it->second;
        _hand_levelled[*_loaded_path] = was || ed->photo_only;
      }
    }
    if (!live) {
      for (const std::string& name : ed->used) count_event("ed_" + name);  // std::set: ascending
      std::vector<std::string> lines = _caption ? _caption->lines : std::vector<std::string>{};
      lines.resize(std::max<std::size_t>(lines.size(), 2));
      if (!QString::fromStdString(lines[0]).trimmed().isEmpty()) count_event("ed_name");
      if (!QString::fromStdString(lines[1]).trimmed().isEmpty()) count_event("ed_date");
    }
    const cv::Mat result = ed->result_image->clone();
    if (ed->photo_only) {
      original = core::pipeline::Image::make(result);
      _mixed_key.reset();
      // A batch photo keeps the retouched pixels in the strip's `healed` (comes with batch work).
    } else {
      // The batch row holding the photo; none lets the strip's current row take it.
      std::optional<int> row;
      const auto& rows = filmstrip->items;
      for (std::size_t i = 0; _loaded_path && i < rows.size(); ++i) {
        if (rows[i].path == *_loaded_path) {
          row = static_cast<int>(i);
          break;
        }
      }
      _store_cutout(result, row);
    }
    _editing = _photo_tag(true);
    _invalidate();
    rebuild();
  } catch (const std::exception& e) {
    logger().error("edit result: %s", e.what());
    set_status(QString::fromStdString(core::errors::explain(std::current_exception()).message));
  }
}

void Main::_editor_closed() {
  if (_edit_started) {
    count_event("edit_seconds", core::numeric::round_half_even(monotonic() - *_edit_started));
    _edit_started.reset();
  }
  if (QWidget* ed = _editor.data()) {
    _photo_col->removeWidget(ed);
    ed->hide();
  }
  thumb_split->show();
  _main_keys(true);
}

void Main::_main_keys(bool on) {
  for (QShortcut* sc : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) sc->setEnabled(on);
}

// Automatic levelling skips a photo straightened by hand, whatever its entry says.
bool Main::_auto_levels() const {
  return auto_level && auto_level->isChecked() &&
         !(_loaded_path && _hand_levelled.count(*_loaded_path));
}

}  // namespace ui::main_window
