// Sheet composition: the rebuild cycle, the redraw timers' receivers, the photo job from the
// controls, preparing and composing the photo on the job service, the photo view and the block of
// photos on the page.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/border.h"
#include "core/errors.h"
#include "core/layout.h"
#include "core/log.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"

namespace ui::main_window {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

// Python's "%g": six significant digits, no trailing zeros.
QString g(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return QString::fromLatin1(buf);
}

QString one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return QString::fromLatin1(buf);
}

core::border::Rgb border_rgb(const QString& name) {
  for (const auto& [n, rgb] : core::border::BORDER_COLORS)
    if (name == q(n)) return rgb;
  return core::border::BORDER_COLORS.front().second;
}

// The photo the pipeline works from: the cut-out when there is one, else the photo as opened.
core::pipeline::ImagePtr source_of(const Main& w) { return w.cutout ? w.cutout : w.original; }

// The sheet arguments as _sheet_args keeps them, by the layout functions' own parameter names:
// "photo" (single) or "cells" (mixed), "photo_mm", "paper_mm" and "options" (copies, border,
// colour, margin, gap, columns, alignment and the block offset at layout time).
QVariantMap sheet_args(const QVariant& photo_or_cells, bool mixed, MmSize photo_mm, MmSize paper_mm,
                       const core::layout::SheetOptions& options) {
  QVariantMap args;
  args.insert(mixed ? "cells" : "photo", photo_or_cells);
  args.insert("photo_mm", QVariant::fromValue(photo_mm));
  args.insert("paper_mm", QVariant::fromValue(paper_mm));
  args.insert("options", QVariant::fromValue(options));
  return args;
}

core::layout::SizeMm size_mm(const QVariant& v) {
  const auto [w, h] = v.value<MmSize>();
  return {w, h};
}

}  // namespace

void Main::_invalidate() {
  _quality_key.reset();
  _mixed_key.reset();
  _before_key.reset();
  _ready.clear();
  core::pipeline::forget();
}

void Main::redraw_soon() {
  _live = true;
  _live_timer->start();
  _settle_timer->start();
}

void Main::_settle() {
  for (const auto& [name, slider] : sliders)
    if (slider->isSliderDown()) return;  // the release finishes the gesture
  _live = false;
  _live_timer->stop();
  rebuild();
}

void Main::_full_now() {
  if (!_live && !_settle_timer->isActive() && !_finishing) return;
  _settle_timer->stop();
  _live = false;
  _live_timer->stop();
  _compose_now = true;
  ++_pass_failures_on;  // print, save and export want to know that there is no sheet
  try {
    rebuild();
  } catch (...) {
    _compose_now = false;
    --_pass_failures_on;
    throw;
  }
  _compose_now = false;
  --_pass_failures_on;
}

cv::Mat Main::sheet_image(int dpi) {
  _full_now();  // never a draft
  if (!_sheet_args) return {};
  if (dpi != core::config::DPI) return _compose_sheet(dpi);
  if (sheet.empty()) sheet = _compose_sheet(dpi);
  return sheet;
}

cv::Mat Main::_compose_sheet(int dpi) {
  const QVariantMap& args = *_sheet_args;
  auto options = args["options"].value<core::layout::SheetOptions>();
  options.offset_mm = {offset_mm[0], offset_mm[1]};  // a drag since the layout counts
  options.dpi = dpi;
  const auto photo_mm = size_mm(args["photo_mm"]);
  const auto paper_mm = size_mm(args["paper_mm"]);
  if (_sheet_mixed)
    return core::layout::mixed_sheet(args["cells"].value<std::vector<core::layout::SheetEntry>>(),
                                     photo_mm, paper_mm, options);
  return core::layout::layout(args["photo"].value<cv::Mat>(), photo_mm, paper_mm, options);
}

core::pipeline::PhotoJob Main::_job(MmSize photo_mm) {
  core::pipeline::PhotoJob job;
  job.photo_mm = photo_mm;
  job.head_fraction = face_pct->value() / 100.0;
  job.manual_crop = manual_crop;
  job.document_id = document_id().toStdString();
  if (const auto colour = bg_colour())
    job.bg = core::pipeline::Rgb{colour->r, colour->g, colour->b};
  job.cutout = cutout != nullptr;
  job.harden_mask = harden_mask->isChecked();
  job.smooth_px = smooth_px->value();
  job.auto_level = _auto_levels();
  job.beauty = beauty->currentText().toStdString();
  job.adapt_tone = adapt_tone->isChecked();
  const SliderValues values = slider_values();
  job.sliders.assign(values.begin(), values.begin() + 5);
  for (double& v : job.sliders) v /= 100.0;
  for (const auto& [in, out] : _curve()) job.curve.emplace_back(in, out);
  job.caption = _caption;
  const QVariant entry = size_box->currentData();
  const auto name = core::documents::size_name(
      entry.isValid() ? std::optional<std::string>(entry.toString().toStdString()) : std::nullopt);
  job.whole_frame_size = name && std::find(core::config::WHOLE_FRAME_SIZES.begin(),
                                           core::config::WHOLE_FRAME_SIZES.end(),
                                           *name) != core::config::WHOLE_FRAME_SIZES.end();
  job.skin_smooth = values[5] / 100.0;
  job.sharpen_small = sharpen_small->isChecked();
  job.turn = turn;
  return job;
}

ComposedPhoto Main::_composed_photo(MmSize photo_mm) {
  const auto src = source_of(*this);
  const auto job = _job(photo_mm);
  const auto result = _live ? core::pipeline::compose_draft(src, original->width(), job)
                            : core::pipeline::compose(src, original->width(), job);
  _photo = result;
  _fit = result->fit;
  _native_w = result->native_w;
  _level_angle = result->level_angle;
  _beauty_note = QString::fromStdString(result->beauty_note);
  _show_tone(result->reading);
  return {result, QString()};
}

bool Main::_prepared_for(MmSize photo_mm) {
  const auto src = source_of(*this);
  const int width = original->width();
  const auto job = _job(photo_mm);
  if (!prepare_in_background || _inline_once || core::pipeline::ready(src, width, job)) return true;
  if (_live) return false;  // the rebuild after the input rests prepares it
  _sheet_args.reset();
  sheet = cv::Mat();
  set_status("Preparing the photo\u2026");
  if (_preparing) return false;
  _preparing =
      ui::jobs::run(this, "prepare",
                    [](const core::pipeline::ImagePtr& s, int w,
                       const core::pipeline::PhotoJob& j) { core::pipeline::prepare(s, w, j); },
                    std::tuple(src, width, job),
                    {.on_done = [this] { _prepared(false); },
                     .on_fail = [this](const QString&) { _prepared(true); }});
  return false;
}

bool Main::_composed_ready(MmSize photo_mm) {
  if (_live || _compose_now || !prepare_in_background || _inline_once) return true;
  const auto src = source_of(*this);
  const int width = original->width();
  const auto job = _job(photo_mm);
  if (core::pipeline::composed(src, width, job)) return true;
  _sheet_args.reset();
  sheet = cv::Mat();
  if (_finishing) return false;
  // The job only fills the pipeline's cache; the rebuild on landing takes the result from there.
  _finishing =
      ui::jobs::run(this, "compose",
                    [](const core::pipeline::ImagePtr& s, int w,
                       const core::pipeline::PhotoJob& j) { core::pipeline::compose(s, w, j); },
                    std::tuple(src, width, job),
                    {.on_done = [this] { _composed_landed(false); },
                     .on_fail = [this](const QString&) { _composed_landed(true); }});
  return false;
}

void Main::_composed_landed(bool failed) {
  _finishing.reset();
  if (!original) return;
  // After a failure the one rebuild that follows composes in place, where the failure shows,
  // instead of handing the same work to the pool again.
  _inline_once = failed;
  rebuild();
}

void Main::_prepared(bool failed) {
  _preparing.reset();
  if (!original) return;
  _inline_once = failed;
  rebuild();
}

void Main::rebuild() {
  try {
    _rebuild_steps();
    _inline_once = false;
  } catch (...) {
    _inline_once = false;
    if (_pass_failures_on > 0) throw;
    // From a timer, a control or a job's landing nobody above can handle it: the event loop
    // would end the program. Say it where the operator looks and keep running.
    const std::exception_ptr failure = std::current_exception();
    logger().exception(core::log::stage("rebuild"), "the sheet could not be brought up to date");
    set_status(QString::fromStdString(core::errors::explain(failure).message).simplified());
  }
}

void Main::_rebuild_steps() {
  if (!original) return;
  edit_btn->show();
  edit_strip->set_cutout(cutout != nullptr);
  const MmSize photo_mm = _mm(size_box, core::config::PHOTO_SIZES);
  const MmSize paper_mm = _mm(paper_box, core::config::PAPER_SIZES);
  const bool is_mixed = mixed->isChecked() && filmstrip->count() >= 2;

  if (is_mixed) {
    if (!_mixed_cells(photo_mm)) return;
  } else if (!_prepared_for(photo_mm)) {
    return;
  }
  if (!_composed_ready(photo_mm)) return;

  const QSize page_before = preview->item->pixmap().size();
  const cv::Mat img = _composed_photo(photo_mm).photo->image->mat();
  const int margin = margin_mm->value();
  const int gap = gap_mm->value();

  int fits = 0;
  std::optional<int> wanted;
  RenderedBlock block;
  int dpi = DRAFT_DPI;
  try {
    const int cols = max_cols->value();
    fits = core::layout::capacity({photo_mm.first, photo_mm.second},
                                  {paper_mm.first, paper_mm.second}, margin, gap, cols);
    copies->setMaximum(fits);
    if (!fill->isChecked()) wanted = copies->value();

    core::layout::SheetOptions options;
    options.copies = wanted;
    options.border_mm = border_mm->value();
    const auto rgb = border_rgb(border_color->currentText());
    options.border_color = {rgb[0], rgb[1], rgb[2]};
    options.margin_mm = margin;
    options.gap_mm = gap;
    options.max_cols = cols;
    options.align = align->currentText().toStdString();
    options.offset_mm = {offset_mm[0], offset_mm[1]};

    QVariantMap args;
    if (is_mixed) {
      const auto cells = _mixed_cells(photo_mm);
      if (!cells) return;
      std::vector<core::layout::SheetEntry> entries;
      for (std::size_t i = 0; i < cells->size(); ++i) {
        std::optional<core::layout::SizeMm> size;
        if (i < _mixed_sizes.size()) size = core::layout::SizeMm{_mixed_sizes[i].first, _mixed_sizes[i].second};
        entries.push_back({(*cells)[i], size});
      }
      args = sheet_args(QVariant::fromValue(entries), true, photo_mm, paper_mm, options);
    } else {
      args = sheet_args(QVariant::fromValue(img), false, photo_mm, paper_mm, options);
    }
    _sheet_args = args;
    _paper_mm = paper_mm;
    sheet = cv::Mat();
    _sheet_mixed = is_mixed;
    QVariantMap laid;
    laid.insert("photo_mm", QVariant::fromValue(photo_mm));
    laid.insert("paper_mm", QVariant::fromValue(paper_mm));
    laid.insert("margin_mm", margin);
    laid.insert("gap_mm", gap);
    laid.insert("max_cols", cols);
    laid.insert("align", align->currentText());
    laid.insert("copies", wanted ? QVariant(*wanted) : QVariant());
    _laid = laid;

    dpi = _live ? DRAFT_DPI : _zoom_dpi();
    block = _render_block(dpi);
  } catch (const core::errors::ValueError& e) {
    _sheet_args.reset();
    sheet = cv::Mat();
    set_status(QString::fromStdString(e.what()));
    return;
  }

  if (!block.image.empty())
    _block_mm = {block.image.cols / static_cast<double>(dpi) * 25.4,
                 block.image.rows / static_cast<double>(dpi) * 25.4};
  if (!_live) _check_quality(photo_mm);

  preview->movable = !fill->isChecked();
  _show_thumb(is_mixed && !_mixed_here.empty() ? _mixed_here : img, photo_mm);

  const QSize page_px(core::config::mm2px(paper_mm.first), core::config::mm2px(paper_mm.second));
  if (!_page_px || *_page_px != page_px) {
    _page_px = page_px;
    // The white page drawn straight into the pixmap: converting a 300-dpi white image would hold
    // the interface up for tens of milliseconds at every change of paper.
    _page_pix = QPixmap(page_px);
    _page_pix.fill(Qt::white);
  }
  preview->set_pixmap(_page_pix, 1.0, page_px == page_before);
  if (!block.image.empty())
    preview->set_block(ui::preview::pil2pix_rgba(block.image), core::config::mm2px(block.x_mm),
                       core::config::mm2px(block.y_mm),
                       static_cast<double>(core::config::DPI) / dpi);

  double angle = _auto_levels() ? _level_angle : 0.0;
  if (std::abs(angle) < 1.0) angle = 0.0;

  // The facts: the count sentence, then the warnings.
  QString facts;
  if (is_mixed) {
    const int total = static_cast<int>(_mixed.size());
    facts = QString("%1 of %2 copies on one sheet").arg(block.placed).arg(total);
    if (block.placed < total) facts += "  \u26a0 not enough space on the sheet for the rest";
  } else {
    facts = QString("%1 of %2 fit on the sheet").arg(wanted ? *wanted : fits).arg(fits);
  }
  if (_native_w < core::config::mm2px(photo_mm.first)) facts += "  \u26a0 below print resolution";
  if (_fit && _fit->limited) facts += "  \u26a0 photo too tight to frame properly";
  const auto room =
      core::layout::margins({photo_mm.first, photo_mm.second}, {paper_mm.first, paper_mm.second},
                            margin, gap, max_cols->value());
  if (std::min(room.side, room.top) < 3.0)
    facts += "  \u26a0 tight margin, check your printer can reach the edge";

  QString detail =
      QString("Source %1\u00d7%2px \u00b7 ").arg(original->width()).arg(original->height());
  detail += g(photo_mm.first) + "\u00d7" + g(photo_mm.second) + "mm on " + g(paper_mm.first) +
            "\u00d7" + g(paper_mm.second) + "mm \u00b7 crop ";
  detail += QString("%1px wide @%2dpi").arg(_native_w).arg(core::config::DPI);
  if (_fit) detail += " \u00b7 " + QString::fromStdString(_fit->summary());
  if (!_beauty_note.isEmpty()) detail += " \u00b7 beauty: " + _beauty_note;
  if (cutout)
    detail += " \u00b7 " +
              QString::fromStdString(core::background::model_name(current_model().toStdString()));
  else
    detail +=
        keep_bg->isChecked() ? " \u00b7 original background" : " \u00b7 background not removed";
  if (angle != 0.0) detail += "  \u21bb levelled " + one_decimal(angle) + "\u00b0";
  detail += _beauty;

  _status = facts;
  _detail = detail;
  _update_status();
  _push_state();
}

void Main::_show_thumb(const cv::Mat& img, MmSize photo_mm) {
  cv::Mat shown = img;
  const double border = border_mm->value();
  if (border != 0.0)
    shown = core::border::add_border(shown, shown.cols * border / photo_mm.first,
                                     border_rgb(border_color->currentText()));
  if (shown.channels() == 4)
    shown = core::background::flatten(shown, core::background::Rgb{255, 255, 255});
  _thumb_pix = ui::preview::pil2pix(shown);
  const std::string key = std::to_string(original->id());
  if (_before_key != key) {
    _before_key = key;
    _before_pix = ui::preview::pil2pix(core::pipeline::work_copy(original).image->mat());
  }
  _fit_thumb();
}

bool Main::eventFilter(QObject* obj, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    for (const auto& [name, slider] : sliders) {
      if (obj != slider) continue;
      slider->setValue(100);
      _slider_done();
      return true;
    }
  }
  if (!_thumb_scroll || obj != _thumb_scroll->viewport()) return QWidget::eventFilter(obj, event);
  QWidget* view = _thumb_scroll->viewport();
  QScrollBar* across = _thumb_scroll->horizontalScrollBar();
  QScrollBar* down = _thumb_scroll->verticalScrollBar();
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (!e->mimeData()->hasUrls()) break;
      e->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      if (!e->mimeData()->hasUrls()) break;
      e->acceptProposedAction();
      keep_bg->setChecked(false);
      QStringList paths;
      for (const QUrl& url : e->mimeData()->urls()) paths << url.toLocalFile();
      open(paths);
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      _thumb_drag = e->position();
      view->setCursor(Qt::ClosedHandCursor);
      return true;
    }
    case QEvent::MouseMove: {
      if (!_thumb_drag) break;
      auto* e = static_cast<QMouseEvent*>(event);
      const QPointF moved = e->position() - *_thumb_drag;
      _thumb_drag = e->position();
      across->setValue(across->value() - static_cast<int>(moved.x()));
      down->setValue(down->value() - static_cast<int>(moved.y()));
      return true;
    }
    case QEvent::MouseButtonRelease:
      _thumb_drag.reset();
      view->unsetCursor();
      return true;
    case QEvent::Wheel: {
      auto* e = static_cast<QWheelEvent*>(event);
      const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
      if (e->modifiers() & Qt::ShiftModifier) {
        across->setValue(across->value() - delta);
      } else if (e->modifiers() & Qt::ControlModifier) {
        down->setValue(down->value() - delta);
      } else {
        zoom_thumb(delta > 0 ? 1.25 : 0.8, e->position());
      }
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(obj, event);
}

void Main::zoom_thumb(std::optional<double> factor, std::optional<QPointF> anchor) {
  if (!_thumb_scroll || !thumb) return;
  QWidget* view = _thumb_scroll->viewport();
  const QPointF at = anchor.value_or(QPointF(view->width() / 2.0, view->height() / 2.0));
  const double old_w = thumb->width();
  const double old_h = thumb->height();
  QScrollBar* across = _thumb_scroll->horizontalScrollBar();
  QScrollBar* down = _thumb_scroll->verticalScrollBar();
  const double fx = old_w ? (across->value() + at.x()) / old_w : 0.5;
  const double fy = old_h ? (down->value() + at.y()) / old_h : 0.5;
  _thumb_zoom = std::clamp(_thumb_zoom * factor.value_or(1.0), 1.0, 8.0);
  _fit_thumb();
  across->setValue(static_cast<int>(fx * thumb->width() - at.x()));
  down->setValue(static_cast<int>(fy * thumb->height() - at.y()));
}

void Main::_fit_thumb() {
  // Runs from the splitters and the show and resize handlers, also before the column exists.
  if (!_thumb_scroll || !thumb) return;
  const QSize view = _thumb_scroll->viewport()->size();
  const QPixmap& pix = (show_before && show_before->isChecked()) ? _before_pix : _thumb_pix;
  if (pix.isNull()) {
    thumb->resize(view);
    return;
  }
  // Python's round(): halves to even.
  const QSize size(static_cast<int>(std::nearbyint(view.width() * _thumb_zoom)),
                   static_cast<int>(std::nearbyint(view.height() * _thumb_zoom)));
  thumb->resize(size);
  thumb->setPixmap(pix.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace ui::main_window
