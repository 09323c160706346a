// The quality line under the photo: each full rebuild judges the source photo, off the interface
// thread when the window prepares in the background, and only when what the judgement depends on
// has changed; printing settles a judgement still running.
#include "core/quality.h"

#include <QLabel>
#include <QStringList>
#include <exception>

#include "core/config.h"
#include "core/log.h"
#include "core/pipeline.h"
#include "ui/main_window.h"

namespace ui::main_window {

namespace {

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

using Findings = std::vector<core::documents::Issue>;

// The finding that stands for a photo nobody could judge: printing asks before it goes ahead.
Findings not_checked() { return {{"bad", core::quality::NOT_CHECKED}}; }

}  // namespace

Findings judge(const QualityRun& run) {
  core::quality::CheckInput in;
  in.native_width = run.native_width;
  in.needed_width = run.needed_width;
  in.face = run.face;
  in.levelled = run.levelled;
  in.document = run.document;
  in.fit = run.fit ? &*run.fit : nullptr;
  in.rendered = run.rendered;
  return core::quality::check_or_report(run.image, in);
}

void Main::_check_quality(MmSize photo_mm) {
  const core::pipeline::ImagePtr source = core::pipeline::turned(cutout ? cutout : original, turn);
  const std::optional<core::documents::Fit> fit = _fit;
  const std::string chosen = document_id().toStdString();
  const std::optional<std::string> doc_id =
      chosen == core::documents::NO_RULE ? std::nullopt : std::optional(chosen);
  const core::documents::Document* document = core::documents::get(doc_id);
  const QualityKey key{.image_id = source->id(),
                       .photo_mm = photo_mm,
                       .levelled = _auto_levels(),
                       .document_id = doc_id,
                       .box = fit ? std::optional(fit->box) : std::nullopt,
                       .job = _job(photo_mm)};

  if (_quality_key != key) {
    _quality_key = key;
    // The face is found on the pipeline's cached work copy and carried back to source pixels.
    const core::pipeline::WorkCopy work = core::pipeline::work_copy(source);
    std::optional<core::face::Box> face = core::pipeline::face(work.image);
    if (face)
      *face = {face->x / work.scale, face->y / work.scale, face->w / work.scale,
               face->h / work.scale};
    QualityRun run{.key = key,
                   .image = source,
                   .native_width = _native_w,
                   .needed_width = core::config::mm2px(photo_mm.first),
                   .face = face,
                   .levelled = _auto_levels(),
                   .document = document,
                   .fit = fit,
                   .rendered = _photo && _photo->image ? _photo->image->mat() : cv::Mat()};
    if (!prepare_in_background) {
      issues = judge(run);
    } else {
      issues.clear();
      _quality_pending = run;
      // The job is neither kept nor cancelled: an answer whose key is no longer current is
      // dropped when it lands.
      ui::jobs::run(
          this, "quality", [](const QualityRun& r) { return judge(r); }, std::tuple(std::move(run)),
          {.on_done = [this, key](Findings found) { _quality_judged(key, found); },
           .on_fail = [this, key](const QString&) { _quality_judged(key, not_checked()); }});
    }
  }
  _show_quality();
}

void Main::_quality_judged(const QualityKey& key, const Findings& findings) {
  if (_quality_key != key) return;  // the photo or a setting moved on while it ran
  _quality_pending.reset();
  issues = findings;
  _show_quality();
}

void Main::_settle_quality() {
  if (!_quality_pending) return;
  const QualityRun run = std::move(*_quality_pending);
  _quality_pending.reset();
  try {
    issues = judge(run);
  } catch (...) {
    logger().exception(core::log::stage("quality"), "the quality check failed");
    issues = not_checked();
  }
  if (_quality_key == run.key) _show_quality();
}

void Main::_show_quality() {
  QStringList bad, warn;
  for (const auto& finding : issues) {
    const QString message = QString::fromStdString(finding.message);
    if (finding.severity == "bad")
      bad << message;
    else if (finding.severity == "warn")
      warn << message;
  }
  QString colour, summary;
  if (!bad.isEmpty()) {
    colour = "#c0392b";
    summary = QString::fromUtf8("\u2716 ") + bad.front();
  } else if (!warn.isEmpty()) {
    colour = "#b8860b";
    summary = QString::fromUtf8("\u26a0 ") + warn.front();
  } else {
    colour = "#217a3c";
    summary = QString::fromUtf8("\u2714 Photo quality looks good");
  }
  const qsizetype extra = bad.size() + warn.size() - 1;
  if (extra > 0) summary += QString::fromUtf8("   (+%1 more \u2014 hover)").arg(extra);
  QStringList lines;
  for (const QString& m : bad) lines << QString::fromUtf8("\u2716 ") + m;
  for (const QString& m : warn) lines << QString::fromUtf8("\u26a0 ") + m;
  quality->setStyleSheet("color:" + colour);
  quality->setText(summary);
  quality->setToolTip(lines.isEmpty() ? summary : lines.join("\n"));
}

}  // namespace ui::main_window
