// The printers the system knows, the render resolution, true-size placement and the job engine.

#include "ui/printing.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/background.h"
#include "core/errors.h"
#include "core/log.h"
#include "ui/preview.h"
#include "ui/store.h"

namespace ui::printing {

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("ui.printing");
  return l;
}

std::function<std::unique_ptr<QPrinter>(const QString&)>& printer_factory() {
  static std::function<std::unique_ptr<QPrinter>(const QString&)> f;
  return f;
}

std::function<QStringList()>& printers_source() {
  static std::function<QStringList()> f;
  return f;
}

std::function<std::optional<PrinterReport>(const QString&)>& report_source() {
  static std::function<std::optional<PrinterReport>(const QString&)> f;
  return f;
}

QPrinterInfo lookup(const QString& name) {
  if (name.isEmpty()) return QPrinterInfo::defaultPrinter();
  return QPrinterInfo::printerInfo(name);
}

// A printer that did not take the job: shown as the print failure (error code 1008).
[[noreturn]] void refused(const char* what) {
  throw core::errors::Error(std::string("The printer did not take the job: ") + what);
}

double mm_of(double device_px, double res) { return device_px / res * 25.4; }

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

double MarginsMm::largest() const { return std::max({left, top, right, bottom}); }

bool MarginsMm::any() const { return left != 0.0 || top != 0.0 || right != 0.0 || bottom != 0.0; }

// ---- Printer list and report -----------------------------------------------------------------

bool prints_to_file(const QString& name) {
  const QString low = name.toLower();
  if (low.isEmpty()) return false;
  return std::any_of(TO_FILE.begin(), TO_FILE.end(), [&](std::string_view mark) {
    return low.contains(QString::fromUtf8(mark.data(), static_cast<qsizetype>(mark.size())));
  });
}

QStringList detail::order_printers(const QStringList& names, const QString& default_name) {
  QStringList all = names;
  if (!default_name.isEmpty() && all.contains(default_name)) {
    all.removeOne(default_name);
    all.prepend(default_name);
  }
  QStringList paper, files;
  for (const auto& n : all) (prints_to_file(n) ? files : paper).append(n);
  return paper + files;
}

QStringList printers() {
  if (printers_source()) return printers_source()();
  return detail::order_printers(QPrinterInfo::availablePrinterNames(),
                                QPrinterInfo::defaultPrinterName());
}

QString detail::state_name(int state) {
  switch (state) {
    case QPrinter::Idle:
      return "ready";
    case QPrinter::Active:
      return "busy";
    case QPrinter::Aborted:
      return "aborted";
    case QPrinter::Error:
      return "error";
    default:
      return "unknown";
  }
}

std::optional<PrinterReport> printer_report(const QString& name) {
  if (report_source()) return report_source()(name);
  const QPrinterInfo info = lookup(name);
  if (info.isNull()) return std::nullopt;
  const auto printer = detail::printer_for(info.printerName());
  PrinterReport r;
  r.name = info.printerName();
  r.state = detail::state_name(static_cast<int>(info.state()));
  const QPageSize size = info.defaultPageSize();
  const QSizeF mm = size.size(QPageSize::Millimeter);
  r.default_paper = {mm.width(), mm.height()};
  r.paper_name = size.name();
  for (const auto& s : info.supportedPageSizes()) r.papers.append(s.name());
  r.resolution = printer->resolution();
  r.margins = printable_margins_mm(*printer);
  r.colour = info.supportedColorModes().contains(QPrinter::Color);
  r.duplex = info.supportedDuplexModes().size() > 1;
  r.remote = info.isRemote();
  return r;
}

bool open_windows_printer_settings(const QString& name) {
  if (!name.isEmpty()) {
    // The driver's own settings of one printer live on its CUPS page.
    QUrl url("http://localhost:631");
    url.setPath("/printers/" + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                QUrl::TolerantMode);
    return QDesktopServices::openUrl(url);
  }
  const QString tool = QStandardPaths::findExecutable("system-config-printer");
  if (!tool.isEmpty() && QProcess::startDetached(tool, {})) return true;
  return QDesktopServices::openUrl(QUrl("http://localhost:631/printers/"));
}

MarginsMm printable_margins_mm(const QPrinter& printer) {
  const QMarginsF m = printer.pageLayout().margins(QPageLayout::Millimeter);
  return {m.left(), m.top(), m.right(), m.bottom()};
}

std::unique_ptr<QPrinter> detail::printer_for(const QString& name) {
  QPrinterInfo info = name.isEmpty() ? QPrinterInfo() : QPrinterInfo::printerInfo(name);
  if (info.isNull()) info = QPrinterInfo::defaultPrinter();
  auto printer = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                               : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  // Qt's CUPS printers start with margins of at least 10 pt whatever the device can reach; the
  // margins a job measures are the edge the device cannot print, as a shop PC's driver reports.
  if (!info.isNull()) {
    const QPageLayout layout = printer->pageLayout();
    printer->setPageMargins(layout.minimumMargins(), layout.units());
  }
  return printer;
}

// ---- Resolution ------------------------------------------------------------------------------

int print_dpi(const QPrinter& printer, std::optional<std::uint64_t> free_bytes,
              std::optional<int> ceiling) {
  const double free =
      static_cast<double>(free_bytes ? *free_bytes : core::background::available_ram());
  const QRectF page = printer.pageRect(QPrinter::Millimeter);
  const double area = std::max(1.0, page.width() * page.height());
  const int top = std::min(printer.resolution(), (ceiling && *ceiling) ? *ceiling : MAX_PRINT_DPI);
  for (int dpi : {top, 900, 600, 400, core::config::DPI}) {
    if (dpi > top) continue;
    const double pixels = area / 645.16 * double(dpi) * double(dpi);
    if (pixels * PRINT_BYTES_PER_PIXEL < free * 0.5) return dpi;
  }
  return core::config::DPI;
}

// ---- Placement -------------------------------------------------------------------------------

QRectF target_rect(const QPrinter& printer, QSize pixmap_px, int source_dpi) {
  const double res = printer.resolution();
  const double w = double(pixmap_px.width()) / source_dpi * res;
  const double h = double(pixmap_px.height()) / source_dpi * res;
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  return {page.x() + (page.width() - w) / 2, page.y() + (page.height() - h) / 2, w, h};
}

QString detail::mismatch_text(double sheet_w, double sheet_h, double page_w, double page_h) {
  auto n = [](double v) { return QString::number(static_cast<long long>(std::nearbyint(v))); };
  return "The sheet is " + n(sheet_w) + "×" + n(sheet_h) + " mm but the printer page is " +
         n(page_w) + "×" + n(page_h) +
         " mm.\n\nYes: print at true size (edges will be cut off).\nNo: shrink to fit (photos "
         "will be smaller than the size you chose).";
}

std::optional<QRectF> detail::placement(const QPrinter& printer, QSize pixmap_px, int source_dpi,
                                        bool fit, QWidget* parent, bool ask) {
  if (pixmap_px.width() <= 0 || pixmap_px.height() <= 0 || source_dpi <= 0) {
    throw core::errors::ValueError("The sheet to print has no size");
  }
  const QRectF rect = target_rect(printer, pixmap_px, source_dpi);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  const double res = printer.resolution();
  const double slack = SAME_PAPER_MM / 25.4 * res;
  const bool oversized =
      rect.width() > page.width() + slack || rect.height() > page.height() + slack;
  if (oversized && !fit) {
    const QString choice = store::settings()->value("print/paper_mismatch", "printer").toString();
    if (choice == "printer") {
      fit = true;
    } else if (choice == "sheet") {
      ask = false;
    }
  }
  if (oversized && ask && !fit) {
    const auto answer =
        QMessageBox::question(parent, "Paper size mismatch",
                              mismatch_text(mm_of(rect.width(), res), mm_of(rect.height(), res),
                                            mm_of(page.width(), res), mm_of(page.height(), res)),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes && answer != QMessageBox::No) return std::nullopt;
    fit = answer == QMessageBox::No;
  }
  if (!(fit && oversized)) return rect;
  const double scale = std::min(page.width() / rect.width(), page.height() / rect.height());
  const double w = rect.width() * scale;
  const double h = rect.height() * scale;
  return QRectF(page.x() + (page.width() - w) / 2, page.y() + (page.height() - h) / 2, w, h);
}

std::pair<QRectF, OffsetMm> keep_inside(const QRectF& rect, const RectMm& content_mm,
                                        const MarginsMm& margins_mm, double res, double shrink) {
  const double mm = res / 25.4;
  const double cmm = mm * shrink;
  const QRectF content(rect.x() + content_mm.x * cmm, rect.y() + content_mm.y * cmm,
                       content_mm.w * cmm, content_mm.h * cmm);
  const QRectF allowed(rect.x() + margins_mm.left * mm, rect.y() + margins_mm.top * mm,
                       rect.width() - (margins_mm.left + margins_mm.right) * mm,
                       rect.height() - (margins_mm.top + margins_mm.bottom) * mm);
  // QRectF::right() is x + width, as the geometry here means it.
  double dx = std::max(0.0, allowed.left() - content.left()) -
              std::max(0.0, content.right() - allowed.right());
  double dy = std::max(0.0, allowed.top() - content.top()) -
              std::max(0.0, content.bottom() - allowed.bottom());
  if (std::abs(dx) < 1 && std::abs(dy) < 1) return {rect, {0.0, 0.0}};
  if (content.width() > allowed.width()) dx = allowed.center().x() - content.center().x();
  if (content.height() > allowed.height()) dy = allowed.center().y() - content.center().y();
  return {rect.translated(dx, dy), {dx / mm, dy / mm}};
}

QRectF calibrate(const QRectF& rect, OffsetMm offset_mm, double scale_percent, double res) {
  const double mm = res / 25.4;
  const QRectF moved = rect.translated(offset_mm.x * mm, offset_mm.y * mm);
  if (std::abs(scale_percent - 100.0) < 0.01) return moved;
  const double factor = scale_percent / 100.0;
  const double w = moved.width() * factor;
  const double h = moved.height() * factor;
  return {moved.center().x() - w / 2, moved.center().y() - h / 2, w, h};
}

// ---- The job engine --------------------------------------------------------------------------

namespace {

std::optional<RectMm> content_now(const ContentMm& content) {
  if (const auto* box = std::get_if<RectMm>(&content)) return *box;
  if (const auto* fn = std::get_if<std::function<std::optional<RectMm>()>>(&content)) {
    if (*fn) return (*fn)();
  }
  return std::nullopt;
}

// Ends a job that was called off or failed part-way without letting its pages out, where the
// printer's engine can abort.
void call_off(QPrinter& printer, QPainter& painter) {
  if (!painter.isActive()) return;
  // Qt's CUPS printers answer false here; their jobs are spooled and simply never handed over.
  if (!printer.abort()) log().info("the printer's engine cannot abort; the job ends unsent");
  painter.end();
}

// Qt's CUPS printers cannot abort a job (QPrinter::abort answers false there): whatever was drawn
// goes out when the painter ends, even on the way out of a failure. A job for a CUPS queue is
// therefore written to a spool file of our own and handed to CUPS, with the options Qt itself
// would send, only once every page was drawn; a job called off or failing part-way is deleted.
class Spool {
 public:
  explicit Spool(QPrinter& printer) : printer_(printer) {
    if (printer.outputFormat() != QPrinter::NativeFormat || !printer.outputFileName().isEmpty() ||
        printer.printerName().isEmpty() || !dir_.isValid()) {
      return;
    }
    file_ = dir_.filePath("job.prn");  // not ".pdf": the printer stays a CUPS printer
    printer.setOutputFileName(file_);
  }

  // Hands the finished job to its queue; a queue that does not take it is a print failure.
  void send() {
    if (file_.isEmpty()) return;
    const QPageLayout layout = printer_.pageLayout();
    QStringList args{"-d", printer_.printerName(), "-o", "media=" + layout.pageSize().key()};
    if (!printer_.docName().isEmpty()) args << "-t" << printer_.docName();
    const bool landscape = layout.orientation() == QPageLayout::Landscape;
    QString sides = "one-sided";
    switch (printer_.duplex()) {
      case QPrinter::DuplexLongSide:
        sides = "two-sided-long-edge";
        break;
      case QPrinter::DuplexShortSide:
        sides = "two-sided-short-edge";
        break;
      case QPrinter::DuplexAuto:
        sides = landscape ? "two-sided-short-edge" : "two-sided-long-edge";
        break;
      default:
        break;
    }
    args << "-o"
         << "sides=" + sides;
    if (landscape)
      args << "-o"
           << "landscape";
    // The job makes its copies as pages; copies chosen in the system print dialog still count.
    if (printer_.copyCount() > 1) {
      args << "-n" << QString::number(printer_.copyCount());
      if (printer_.collateCopies())
        args << "-o"
             << "Collate=True";
    }
    // What the system print dialog chose (pages per sheet, priority, banners...), as Qt keeps it.
    const QStringList cups = printer_.printEngine()
                                 ->property(QPrintEngine::PrintEnginePropertyKey(0xfe00))
                                 .toStringList();
    for (qsizetype i = 0; i + 1 < cups.size(); i += 2) args << "-o" << cups[i] + "=" + cups[i + 1];
    args << "--" << file_;
    QProcess lp;
    lp.setProcessChannelMode(QProcess::MergedChannels);
    lp.start("lp", args);
    const bool started = lp.waitForStarted(10000);
    const bool finished = started && lp.waitForFinished(60000);
    if (!finished || lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0) {
      if (started && !finished) lp.kill();
      log().error("the print queue did not take the job: %s",
                  QString::fromLocal8Bit(lp.readAll()).trimmed().toStdString());
      refused("the print queue did not take it");
    }
  }

 private:
  QPrinter& printer_;
  QTemporaryDir dir_;
  QString file_;
};

}  // namespace

bool detail::paint(QPrinter& printer, const std::vector<Renderer>& pages, const PrintJob& job,
                   bool ask, const std::optional<MarginsMm>& margins_mm) {
  const std::optional<int> ceiling =
      (job.dpi && *job.dpi) ? job.dpi : std::optional<int>(std::nullopt);
  const int source_dpi = print_dpi(printer, std::nullopt, ceiling);
  const double res = printer.resolution();
  if (job.on_note) {
    job.on_note(QString("Rendering at %1 dpi for a %2 dpi printer")
                    .arg(source_dpi)
                    .arg(printer.resolution()));
  }
  std::vector<std::pair<const Renderer*, int>> order;
  if (!job.collate) {
    for (const auto& r : pages) order.emplace_back(&r, job.copies);
  } else {
    for (int round = 0; round < job.copies; ++round) {
      for (const auto& r : pages) order.emplace_back(&r, 1);
    }
  }
  const ToPixmap to_pixmap = job.to_pixmap ? job.to_pixmap : ToPixmap(&preview::pil2pix);
  // The job opens at its first page, so that a question answered with Cancel on the first sheet,
  // or a first sheet that fails to render, leaves no job at all.
  QPainter painter;
  bool first = true;
  try {
    for (const auto& [render, repeats] : order) {
      QPixmap pixmap = to_pixmap((*render)(source_dpi));
      const auto placed = placement(printer, pixmap.size(), source_dpi, job.fit, job.parent, ask);
      if (!placed) {
        call_off(printer, painter);
        return false;
      }
      QRectF rect = *placed;
      const QRectF true_size = target_rect(printer, pixmap.size(), source_dpi);
      const auto content = content_now(job.content_mm);
      if (content && margins_mm && margins_mm->any()) {
        const double shrink = rect.width() / true_size.width();
        auto [moved_rect, moved] = keep_inside(rect, *content, *margins_mm, res, shrink);
        rect = moved_rect;
        if (job.on_note && (std::abs(moved.x) > 0.05 || std::abs(moved.y) > 0.05)) {
          job.on_note(
              QString::asprintf("Moved the photos %.1fmm across and %.1fmm down to stay "
                                "inside what this printer can reach (%.1fmm edge)",
                                std::abs(moved.x), std::abs(moved.y), margins_mm->largest()));
        }
      }
      rect = calibrate(rect, job.offset_mm, job.scale_percent, res);
      for (int i = 0; i < repeats; ++i) {
        if (first) {
          if (!painter.begin(&printer)) refused("the print job could not start");
          painter.setRenderHint(QPainter::SmoothPixmapTransform);
        } else if (!printer.newPage()) {
          refused("a new page could not start");
        }
        first = false;
        painter.drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
      }
    }
  } catch (...) {
    call_off(printer, painter);
    throw;
  }
  if (first) return false;  // nothing to print
  if (!painter.end()) refused("the print job could not be finished");
  if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted) {
    refused("the printer reported an error");
  }
  return true;
}

bool print_pages(const std::vector<Renderer>& pages, const PrintJob& job) {
  std::unique_ptr<QPrinter> printer = printer_factory() ? printer_factory()(job.printer_name)
                                                        : detail::printer_for(job.printer_name);
  if (job.greyscale) printer->setColorMode(QPrinter::GrayScale);
  if (job.preview) {
    const MarginsMm margins = printable_margins_mm(*printer);
    printer->setFullPage(true);
    QPrintPreviewDialog dialog(printer.get(), job.parent);
    // No failure may leave the preview's paint slot: the first is kept and raised after it.
    std::exception_ptr failure;
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
      if (failure) return;
      try {
        detail::paint(*target, pages, job, false, margins);
      } catch (...) {
        failure = std::current_exception();
        log().exception("the print preview could not be drawn");
        dialog.reject();
      }
    });
    dialog.resize(900, 800);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (failure) std::rethrow_exception(failure);
    return accepted;
  }
  if (job.ask_system) {
    QPrintDialog dialog(printer.get(), job.parent);
    if (dialog.exec() != QDialog::Accepted) return false;
  }
  const MarginsMm margins = printable_margins_mm(*printer);
  if (job.on_margins) {
    const std::optional<bool> go = job.on_margins(margins);
    if (go.has_value() && !*go) return false;
  }
  printer->setFullPage(true);
  if (job.greyscale) printer->setColorMode(QPrinter::GrayScale);
  Spool spool(*printer);
  if (!detail::paint(*printer, pages, job, true, margins)) return false;
  spool.send();
  return true;
}

void detail::set_printer_factory(std::function<std::unique_ptr<QPrinter>(const QString&)> f) {
  printer_factory() = std::move(f);
}

void detail::set_printers_source(std::function<QStringList()> source) {
  printers_source() = std::move(source);
}

void detail::set_report_source(std::function<std::optional<PrinterReport>(const QString&)> source) {
  report_source() = std::move(source);
}

}  // namespace ui::printing
