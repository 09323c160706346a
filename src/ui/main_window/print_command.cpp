// Printing from the window: the Print command with its gates, the pages it builds (one render
// callable per sheet, decorated with cut guides and a label), the wider-margin question the print
// engine asks through it, and the hand-over of the sheets to the engine with the print finish.
#include "ui/main_window/print_command.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <opencv2/core.hpp>

#include "core/enhance.h"
#include "core/errors.h"
#include "core/layout.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/usage.h"
#include "ui/batch.h"
#include "ui/preview.h"
#include "ui/printing.h"

namespace ui::main_window {

namespace {

namespace pd = ui::print_dialog;
namespace pr = ui::printing;

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString q(const std::string& s) { return QString::fromStdString(s); }

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A stored whole-number print setting; one that does not read as a number is its fallback, so a
// damaged setting never stops printing.
int stored_percent(QSettings& settings, const QString& key, int fallback) {
  const QVariant v = settings.value(key, fallback);
  if (v.typeId() == QMetaType::Double) return static_cast<int>(v.toDouble());
  bool ok = false;
  const int out = v.toString().trimmed().toInt(&ok);
  if (ok) return out;
  logger().warning("the stored setting %s is not a whole number; using %d", key.toStdString(),
                   fallback);
  return fallback;
}

// The failures the Print command turns into a warning: system and file errors, invalid values
// and exhausted memory. Anything else leaves the command.
bool caught_kind(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::errors::OSError&) {
    return true;
  } catch (const core::errors::BadPhotoError&) {
    return true;
  } catch (const core::errors::ValueError&) {
    return true;
  } catch (const cv::Exception&) {
    return true;
  } catch (const core::errors::MemoryError&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// English month abbreviations: the label reads the same whatever the computer's language.
constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- Window-free pieces ----------------------------------------------------------------------

QString detail::default_label(const QString& photo_name, MmSize photo_mm, QDate day) {
  const QString date =
      QString::asprintf("%02d %s %04d", day.day(), MONTHS[day.month() - 1], day.year());
  return photo_name + "  \u00b7  " + q(core::layout::detail::general(photo_mm.first)) + "\u00d7" +
         q(core::layout::detail::general(photo_mm.second)) + "mm  \u00b7  " + date;
}

std::optional<int> detail::wider_margin(const std::optional<RectMm>& block, MmSize paper_mm,
                                        const std::array<double, 4>& margins_mm,
                                        double laid_margin_mm) {
  const auto [left, top, right, bottom] = margins_mm;
  const double needed = std::max({left, top, right, bottom});
  if (!block || needed <= 0) return std::nullopt;
  // Only the size counts: the engine shifts a block that fits into the printable area.
  const bool fits =
      block->w <= paper_mm.first - left - right && block->h <= paper_mm.second - top - bottom;
  if (fits || laid_margin_mm >= needed) return std::nullopt;
  return static_cast<int>(std::ceil(needed));
}

std::vector<PageRender> detail::with_print_finish(const std::vector<PageRender>& pages,
                                                  int lift_percent, int sharpen_percent) {
  std::vector<PageRender> out(pages);
  if (lift_percent != 0) {
    for (auto& page : out)
      page = [inner = page, lift_percent](int dpi) {
        return core::enhance::print_lift(inner(dpi), lift_percent);
      };
  }
  if (sharpen_percent != 0) {
    for (auto& page : out)
      page = [inner = page, sharpen_percent](int dpi) {
        return core::enhance::print_sharpen(inner(dpi), sharpen_percent, dpi);
      };
  }
  return out;
}

QString detail::margin_question(double needed_mm, int wider_mm) {
  return "This printer cannot print within " +
         QString::asprintf("%.1f", core::numeric::round_half_even(needed_mm * 10) / 10) +
         " mm of the paper edge, but the photos need more room than that leaves.\n\n"
         "Raise the page margin to " +
         QString::number(wider_mm) +
         " mm? The photos stay their exact size; the sheet may hold one row fewer.\n\n"
         "No prints as it is, and the outer edges will be cut off.";
}

// ---- Gates -----------------------------------------------------------------------------------

bool Main::_sheet_ready() {
  if (!sheet_image().empty()) return true;
  if (original) set_status("The sheet is still being prepared \u2014 press it again in a moment");
  return false;
}

bool Main::_quality_ok_to_print(const QString& action) {
  _settle_quality();
  QStringList bad;
  for (const auto& issue : issues)
    if (issue.severity == "bad") bad << q(issue.message);
  if (bad.isEmpty()) return true;
  QString text = "This photo has quality problems:\n\n";
  for (const QString& message : bad) text += "\u2022 " + message + "\n";
  text += "\n" + action + " regardless?";
  return QMessageBox::question(this, action + " anyway?", text) == QMessageBox::Yes;
}

void Main::_count_sheet_detail(int n) {
  core::usage::sheet_detail(size_box->currentText().toStdString(),
                            paper_box->currentText().toStdString(),
                            bg_box->currentText().toStdString(), n);
  const auto profile = core::usage::BEAUTY.find(beauty->currentText().toStdString());
  core::usage::add(profile != core::usage::BEAUTY.end() ? profile->second : "beauty_other", n);
  core::usage::add(document_id() == qs(core::documents::NO_RULE) ? "doc_by_size" : "doc_rule", n);
  if (!auto_level->isChecked()) core::usage::add("autolevel_off", n);
}

// ---- The Print command -----------------------------------------------------------------------

void Main::print() {
  if (!_sheet_ready()) return;
  if (!_quality_ok_to_print("Print")) return;

  const QStringList names = pr::printers();
  if (std::all_of(names.begin(), names.end(),
                  [](const QString& n) { return pr::prints_to_file(n); })) {
    set_status("No printer found. Connect or install a printer, then try again.");
    return;
  }

  const auto options =
      pd::ask(this, static_cast<int>(filmstrip->items.size()), _paper_mm, _photo_name());
  if (!options) return;

  const QString paper_before = paper_box->currentText();
  const QString match = options->paper_match.value_or(QString());
  const bool switch_paper = !match.isEmpty() && match != paper_before;
  const int row_before = filmstrip->currentRow();
  bool switched = false;

  // The paper and the batch photo as the operator left them, whatever happened.
  const auto put_back = [&] {
    if (switched) {
      {
        const QSignalBlocker quiet(paper_box);
        paper_box->setCurrentText(paper_before);
      }
      rebuild();
    }
    if (options->scope == qs(pd::BATCH)) filmstrip->back_to(row_before);
  };

  QString note;
  try {
    if (switch_paper) {
      switched = true;
      {
        const QSignalBlocker quiet(paper_box);
        paper_box->setCurrentText(match);
      }
      // A sheet that cannot be laid out on the printer's paper must stop the print here.
      ++_pass_failures_on;
      try {
        rebuild();
      } catch (...) {
        --_pass_failures_on;
        throw;
      }
      --_pass_failures_on;
    }
    const std::vector<PageRender> pages = _pages_to_print(options->scope, *options);
    if (pages.empty()) {
      set_status("Nothing selected to print");
      put_back();
      return;
    }
    note = _send_to_printer(pages, *options);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!caught_kind(failure)) {
      put_back();
      throw;
    }
    logger().exception(core::log::stage("print"), "preparing the print failed");
    const auto shown = core::errors::explain(failure, "print");
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    put_back();
    set_status(q(shown.title));
    return;
  }
  put_back();
  if (!note.isEmpty()) set_status(note);
}

// ---- Pages -----------------------------------------------------------------------------------

std::vector<PageRender> Main::_pages_to_print(const QString& scope, const PrintOptions& options) {
  _full_now();  // never a draft on paper
  if (scope == qs(pd::TEST)) {
    return {[this](int dpi) {
      const MmSize photo = _mm(size_box, core::config::PHOTO_SIZES);
      return core::layout::test_page({_paper_mm.first, _paper_mm.second},
                                     {photo.first, photo.second}, dpi, margin_mm->value());
    }};
  }
  const int count = static_cast<int>(filmstrip->items.size());
  if (scope == qs(pd::BATCH) && count > 1 && !mixed->isChecked()) {
    std::vector<PageRender> pages;
    for (const int row : pd::parse_pages(options.pages, count)) {
      pages.push_back([this, row, options](int dpi) {
        // A photo that could not be reopened (no box here: the print reports it) leaves the
        // previous one on screen: its sheet must not go out under this row's name.
        try {
          filmstrip->select_or_raise(row, false);
        } catch (const std::exception& e) {
          core::log::get_logger("ui.main_window")
              .warning("sheet %d: %s", row + 1, core::errors::text(e));
        }
        const QString path = row < static_cast<int>(filmstrip->items.size())
                                 ? filmstrip->items[static_cast<std::size_t>(row)].path
                                 : QString();
        if (path.isEmpty() || !_loaded_path || *_loaded_path != path) {
          const QString name = path.mid(path.lastIndexOf('/') + 1);
          throw core::errors::OSError("the photo of sheet " + std::to_string(row + 1) +
                                      " could not be opened: '" + name.toStdString() + "'");
        }
        const cv::Mat sheet_now = sheet_image(dpi);
        if (sheet_now.empty())
          throw core::errors::ValueError("the sheet of photo " + std::to_string(row + 1) +
                                         " could not be laid out");
        return _decorate(sheet_now, dpi, options);
      });
    }
    return pages;
  }
  return {[this, options](int dpi) {
    const cv::Mat sheet_now = sheet_image(dpi);
    if (sheet_now.empty()) throw core::errors::ValueError("the sheet could not be laid out");
    return _decorate(sheet_now, dpi, options);
  }};
}

cv::Mat Main::_decorate(const cv::Mat& sheet, int dpi, const PrintOptions& options) {
  const bool no_guides = options.guides == qs(pd::NO_GUIDES);
  if (no_guides && !options.label) return sheet;
  cv::Mat out = sheet.clone();
  const GridNow grid = _grid_now();
  if (grid.cols > 0 && grid.rows > 0 && !no_guides) {
    const core::layout::PointMm at{grid.x_mm, grid.y_mm};
    if (options.guides == qs(pd::LINES))
      core::layout::cut_lines(out, at, grid.cols, grid.rows, grid.cell_w_mm, grid.cell_h_mm,
                              grid.gap_mm, dpi);
    else
      core::layout::cut_marks(out, at, grid.cols, grid.rows, grid.cell_w_mm, grid.cell_h_mm,
                              grid.gap_mm, dpi);
  }
  if (options.label) {
    const QString text =
        !options.label_text.isEmpty()
            ? options.label_text
            : detail::default_label(_photo_name(), _mm(size_box, core::config::PHOTO_SIZES),
                                    QDate::currentDate());
    core::layout::label_sheet(out, text.toStdString(), {_paper_mm.first, _paper_mm.second}, dpi,
                              std::max(margin_mm->value() / 2.0, 1.0));
  }
  return out;
}

// ---- The printer's reach ---------------------------------------------------------------------

bool Main::_fit_to_printer(const std::array<double, 4>& margins_mm, const PrintOptions& options) {
  std::optional<RectMm> block;
  if (_sheet_args) {
    const RectMm r = block_rect_mm(options.guides);
    if (r.w > 0 && r.h > 0) block = r;
  }
  const double laid_margin = _laid ? (*_laid)["margin_mm"].toDouble() : 0.0;
  const auto wider = detail::wider_margin(block, _paper_mm, margins_mm, laid_margin);
  if (!wider) return true;
  const double needed = *std::max_element(margins_mm.begin(), margins_mm.end());
  const auto answer = QMessageBox::question(
      this, "Printer cannot reach the edges", detail::margin_question(needed, *wider),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (answer == QMessageBox::Yes) {
    margin_mm->setValue(*wider);
    rebuild();
    return true;
  }
  return answer == QMessageBox::No;
}

// ---- Sending ---------------------------------------------------------------------------------

QString Main::_send_to_printer(const std::vector<PageRender>& pages, const PrintOptions& options) {
  const double started = monotonic_seconds();
  // The test page measures the printer: it never gets the finish.
  const bool test = options.scope == qs(pd::TEST);
  const int lift = test ? 0 : stored_percent(*settings, "print/lift", core::enhance::PRINT_LIFT);
  const int sharpen =
      test ? 0 : stored_percent(*settings, "print/sharpen", core::enhance::PRINT_SHARPEN);
  const std::vector<pr::Renderer> sheets = detail::with_print_finish(pages, lift, sharpen);

  try {
    pr::PrintJob job;
    job.parent = this;
    job.to_pixmap = &ui::preview::pil2pix;
    job.copies = options.copies;
    job.greyscale = options.greyscale;
    job.fit = options.fit;
    job.preview = options.preview;
    job.content_mm = std::function<std::optional<pr::RectMm>()>(
        [this, guides = options.guides]() -> std::optional<pr::RectMm> {
          if (!_sheet_args) return std::nullopt;
          const RectMm r = block_rect_mm(guides);
          if (r.w <= 0 || r.h <= 0) return std::nullopt;
          return pr::RectMm{r.x, r.y, r.w, r.h};
        });
    job.on_note = [this](const QString& text) { set_status(text); };
    job.collate = options.collate;
    job.dpi = options.dpi;
    job.offset_mm = {options.offset_x, options.offset_y};
    job.scale_percent = options.scale;
    job.printer_name = options.printer;
    job.ask_system = !options.direct;
    job.on_margins = [this, options](const pr::MarginsMm& m) -> std::optional<bool> {
      return _fit_to_printer({m.left, m.top, m.right, m.bottom}, options);
    };
    if (!pr::print_pages(sheets, job)) return QString();

    const int n = static_cast<int>(pages.size()) * options.copies;
    core::usage::add("sheet_print", n);
    const double now = monotonic_seconds();
    core::usage::add("print_seconds", core::numeric::round_half_even(now - started));
    if (_opened_at && now - *_opened_at < 3600) {
      core::usage::add("open_to_print_seconds", core::numeric::round_half_even(now - *_opened_at));
      _opened_at.reset();  // only the first print after opening
    }
    _count_sheet_detail(n);
    return QString("Sent %1 sheet(s) to the printer").arg(n);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    logger().exception(core::log::stage("print"), "printing failed");
    const auto shown = core::errors::explain(failure, "print");
    set_status(q(shown.title));
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return q(shown.title);
  }
}

}  // namespace ui::main_window
