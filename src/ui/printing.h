// Printing: the printers the system knows and what each can do, the render resolution of a job,
// true-size placement of a sheet inside the printer's reach, and the job engine that sends sheets.
// Everything runs on the interface thread; nothing here keeps state between calls.
#pragma once

#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/config.h"

class QPrinter;
class QWidget;

namespace ui::printing {

// ---- Records ---------------------------------------------------------------------------------

// Renders one whole sheet (paper, photos, guides, label) at the given dots per inch.
using Renderer = std::function<cv::Mat(int dpi)>;
// Turns a rendered sheet into a pixmap (the window gives ui::preview::pil2pix).
using ToPixmap = std::function<QPixmap(const cv::Mat&)>;

// The paper edge a printer cannot reach, millimetres.
struct MarginsMm {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  bool operator==(const MarginsMm&) const = default;
  // The widest of the four.
  double largest() const;
  // True when at least one margin is not zero.
  bool any() const;
};

// A rectangle on the sheet in millimetres from its top-left corner.
struct RectMm {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  bool operator==(const RectMm&) const = default;
};

// A shift in millimetres: positive x to the right, positive y down.
struct OffsetMm {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const OffsetMm&) const = default;
};

// The printed block of a sheet: none, the box itself, or a callable asked after each sheet is
// rendered (a batch renderer has then switched the window to that sheet's photo).
using ContentMm = std::variant<std::monostate, RectMm, std::function<std::optional<RectMm>()>>;

// What a printer is and can do, asked of the system afresh.
struct PrinterReport {
  QString name;
  QString state;                              // "ready", "busy", "aborted", "error", "unknown"
  std::pair<double, double> default_paper{};  // width, height of the default page size, mm
  QString paper_name;                         // the system's name of that page size
  QStringList papers;                         // every supported page size, system order
  int resolution = 0;                         // dpi of a high-resolution printer object
  MarginsMm margins;                          // the edge it cannot reach, mm
  bool colour = false;
  bool duplex = false;
  bool remote = false;
  bool operator==(const PrinterReport&) const = default;
};

// ---- Constants -------------------------------------------------------------------------------

// The render ceiling when the operator sets none (automatic quality).
inline constexpr int MAX_PRINT_DPI = 600;
// Memory assumed for every rendered pixel of a page.
inline constexpr int PRINT_BYTES_PER_PIXEL = 10;
// How much larger than the page a sheet may be before it counts as oversized, mm.
inline constexpr double SAME_PAPER_MM = 2.0;

// Marks of a printer that writes a file instead of printing on paper, sought in the lower-cased
// name.
inline constexpr std::array<std::string_view, 10> TO_FILE{
    "print to pdf", "microsoft xps", "xps document writer", "onenote",   "fax", "pdf24",
    "cutepdf",      "foxit",         "adobe pdf",           "pdfcreator"};

// ---- Printer list and report -----------------------------------------------------------------

// Every printer the system knows: the default first, then paper printers before file writers,
// each group in the system's order. Empty when there is none.
QStringList printers();

// True for a printer whose name marks it as writing a file; false for an empty name.
bool prints_to_file(const QString& name);

// What the named printer (the system's default for an empty name) is and can do; none when the
// system knows no such printer.
std::optional<PrinterReport> printer_report(const QString& name = {});

// Opens the named printer's own settings (its CUPS page), or the system's printer list when the
// name is empty (system-config-printer when installed, else the CUPS printer list). True once
// something was started.
bool open_windows_printer_settings(const QString& name = {});

// The edge the printer cannot reach, read from its page layout. Call before setFullPage(true),
// which zeroes it.
MarginsMm printable_margins_mm(const QPrinter& printer);

// ---- Resolution and placement ----------------------------------------------------------------

// The highest render resolution worth using that the free memory holds: the printer's own (at
// most the ceiling, MAX_PRINT_DPI when none or 0), then 900, 600, 400, 300; DPI when nothing
// fits. free_bytes none asks core::background::available_ram. The printer is in full-page mode.
int print_dpi(const QPrinter& printer, std::optional<std::uint64_t> free_bytes = std::nullopt,
              std::optional<int> ceiling = std::nullopt);

// Where a sheet of pixmap_px pixels rendered at source_dpi lands at true size, centred on the
// page, in the printer's device pixels.
QRectF target_rect(const QPrinter& printer, QSize pixmap_px, int source_dpi = core::config::DPI);

// Shifts rect (device pixels at res dpi) so that the printed block content_mm lies inside the
// printer's reach, never scaling it; returns the moved rectangle and the shift in mm. `shrink`
// is the factor a shrink-to-fit applied to the sheet (1 at true size): the block shrinks with
// the sheet, the paper's margins do not.
std::pair<QRectF, OffsetMm> keep_inside(const QRectF& rect, const RectMm& content_mm,
                                        const MarginsMm& margins_mm, double res,
                                        double shrink = 1.0);

// The shop's measured printer correction: the offset first, then the size trim about the centre.
QRectF calibrate(const QRectF& rect, OffsetMm offset_mm = {}, double scale_percent = 100.0,
                 double res = core::config::DPI);

// ---- The job engine --------------------------------------------------------------------------

// The choices of one print job besides its sheets.
struct PrintJob {
  QWidget* parent = nullptr;  // owns the dialogs and questions
  ToPixmap to_pixmap;         // none uses ui::preview::pil2pix
  int copies = 1;             // copies of each sheet, made as pages of the job
  bool greyscale = false;     // print in greyscale
  bool fit = false;           // shrink a sheet larger than the page instead of true size
  bool preview = false;       // show a preview window instead of printing
  ContentMm content_mm;       // the printed block of the sheet
  std::function<void(const QString&)> on_note;  // a sentence for the status line
  // Called with the printer's margins before the job starts; an answer of exactly false calls
  // the print off (none or true goes on). The window may rebuild the sheet here.
  std::function<std::optional<bool>(const MarginsMm&)> on_margins;
  bool collate = false;          // whole sets `copies` times instead of each sheet in place
  std::optional<int> dpi;        // the operator's render ceiling; none or 0 is automatic
  OffsetMm offset_mm;            // measured printer shift
  double scale_percent = 100.0;  // measured printer size correction
  QString printer_name;          // empty prints on the system's default printer
  bool ask_system = true;        // show the system print dialog first
};

// Prints the sheets as one job: every copy of every sheet a page at true size, placed inside the
// printer's reach and corrected. True when the job was sent (with preview: when the preview was
// accepted); false when the operator called it off (system dialog, margins, paper question) or
// there was nothing to print. Throws when rendering or the printer fails (a printer that does not
// take the job is a core::errors::Error); a job called off or failing part-way is aborted.
bool print_pages(const std::vector<Renderer>& pages, const PrintJob& job = {});

namespace detail {

// A printer object in high-resolution mode on the named printer, or on the system's default when
// the name is empty or unknown; its page margins are the edge the device cannot reach.
std::unique_ptr<QPrinter> printer_for(const QString& name = {});

// Where a sheet lands: true size, or shrunk when it is more than SAME_PAPER_MM larger than the
// page and `fit`, the stored "print/paper_mismatch" or the operator's answer to the paper-size
// question says so. None when the operator cancels. A sheet of no size is a ValueError.
std::optional<QRectF> placement(const QPrinter& printer, QSize pixmap_px, int source_dpi, bool fit,
                                QWidget* parent, bool ask);

// Lays every sheet on the printer, one page for each copy; the printing and the preview path.
bool paint(QPrinter& printer, const std::vector<Renderer>& pages, const PrintJob& job, bool ask,
           const std::optional<MarginsMm>& margins_mm);

// The paper-size question's text for a sheet and a page measured in millimetres.
QString mismatch_text(double sheet_w, double sheet_h, double page_w, double page_h);

// The printers list ordered from the system's names and its default printer's name.
QStringList order_printers(const QStringList& names, const QString& default_name);

// The report's word for a printer state (QPrinterInfo::state as an int).
QString state_name(int state);

// Test seams: where print_pages gets its printer (empty restores printer_for), where printers()
// and printer_report() get their answers (empty restores the system's).
void set_printer_factory(std::function<std::unique_ptr<QPrinter>(const QString&)> factory);
void set_printers_source(std::function<QStringList()> source);
void set_report_source(std::function<std::optional<PrinterReport>(const QString&)> source);

}  // namespace detail

}  // namespace ui::printing
