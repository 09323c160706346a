// The Print window: the printer and the copies, what the chosen printer is and whether its paper
// and colour suit the sheet, and every print option gathered for the print command. Also the
// print choice tables the Settings window offers and the page-range reader of batch prints.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/printing.h"

class QComboBox;
class QLabel;
class QSettings;
class QSpinBox;

namespace ui::print_dialog {

// ---- Constants and choice tables -------------------------------------------------------------

// Print scopes: the sheet on screen, one sheet per batch photo, the printer test page.
inline constexpr std::string_view CURRENT = "current";
inline constexpr std::string_view BATCH = "batch";
inline constexpr std::string_view TEST = "test";
// Cut-guide styles: none, corner ticks in the margins, full lines across the sheet.
inline constexpr std::string_view NO_GUIDES = "none";
inline constexpr std::string_view TICKS = "ticks";
inline constexpr std::string_view LINES = "lines";
// Print resolution: automatic, match the printer.
inline constexpr int AUTO_DPI = 0;
// The note for a printer without colour.
inline constexpr std::string_view MONO_NOTE =
    "⚠ This printer has no colour — the sheet will print in black and white.";

// One row of a choice table: what the drop-down shows and what the settings store holds.
template <class V>
struct Choice {
  std::string_view label;
  V value;
};

// "Size" (stored as print/fit).
inline constexpr std::array<Choice<bool>, 2> SCALING{{
    {"True size — never scale (recommended)", false},
    {"Shrink to fit the printer's page", true},
}};

// "Quality" (stored as print/dpi).
inline constexpr std::array<Choice<int>, 4> QUALITY{{
    {"Automatic — match the printer", AUTO_DPI},
    {"300 dpi", 300},
    {"600 dpi", 600},
    {"1200 dpi", 1200},
}};

// "Cut guides" (stored as print/guides).
inline constexpr std::array<Choice<std::string_view>, 3> GUIDES{{
    {"None", NO_GUIDES},
    {"Corner ticks in the margins", TICKS},
    {"Full lines across the sheet", LINES},
}};

// "If the printer's paper is different" (stored as print/paper_mismatch).
inline constexpr std::array<Choice<std::string_view>, 2> PAPER_MISMATCH{{
    {"Make the sheet match the printer's paper", "printer"},
    {"Keep the sheet size (edges may be cut off)", "sheet"},
}};

// ---- The options the window returns ----------------------------------------------------------

// Every print option, in the order the print command reads them.
struct Options {
  QString printer;                     // the printer's name as printers() lists it
  int copies = 1;                      // 1 to 99, each sheet
  bool collate = false;                // always false: the window offers no collation
  QString scope;                       // CURRENT, BATCH or TEST
  QString pages;                       // always empty: every batch photo
  double offset_x = 0.0;               // printer correction across, mm
  double offset_y = 0.0;               // printer correction down, mm
  double scale = 100.0;                // printer correction of size, percent
  QString guides;                      // NO_GUIDES, TICKS or LINES
  bool greyscale = false;              // the stored setting, or a printer without colour
  bool fit = false;                    // shrink to the printer's page
  int dpi = AUTO_DPI;                  // render ceiling, AUTO_DPI matches the printer
  bool label = false;                  // label each sheet in its margin
  QString label_text;                  // the label, trimmed
  bool preview = false;                // show a print preview instead of printing
  bool direct = false;                 // print without the system print dialog
  std::optional<QString> paper_match;  // a paper of core::config::PAPER_SIZES to remake on
  bool operator==(const Options&) const = default;
};

// ---- The window ------------------------------------------------------------------------------

class PrintOptions : public QDialog {
  Q_OBJECT

 public:
  // Builds the whole window. batch_count is the number of batch photos (0 without a batch),
  // sheet_mm the sheet's (width, height) in mm; name is the photo's name (not shown).
  explicit PrintOptions(QWidget* parent = nullptr, int batch_count = 0,
                        std::pair<double, double> sheet_mm = {210, 297}, const QString& name = {});
  ~PrintOptions() override;

  // The options as the widgets and fields stand now.
  Options values() const;

  // Stores the chosen printer, then closes the window as accepted.
  void accept() override;

 public Q_SLOTS:
  // Print straight away (the Print button and Enter).
  void direct();
  // Show the print preview instead.
  void preview();
  // Print the printer test page (no control of the window calls it).
  void test_page();
  // One line of what this machine is, and a warning if the paper differs.
  void describe_printer();

 public:
  std::unique_ptr<QSettings> settings;
  std::pair<double, double> _sheet_mm;
  QComboBox* printer = nullptr;
  QLabel* detail = nullptr;
  QLabel* paper_warning = nullptr;
  bool _batch_scope = false;
  QSpinBox* copies = nullptr;
  QWidget* pages = nullptr;
  QLabel* note = nullptr;

  bool _fit = false;
  int _dpi = AUTO_DPI;
  QString _guides;
  bool _grey = false;
  bool _label = false;
  QString _label_text;
  std::pair<double, double> _offset{0.0, 0.0};
  double _scale = 100.0;
  bool _mono = false;
  std::optional<QString> _match;

  bool preview_wanted = false;
  bool direct_wanted = false;
  bool test_wanted = false;
};

// Opens the Print window modally; its options when accepted, none when cancelled.
std::optional<Options> ask(QWidget* parent = nullptr, int batch_count = 0,
                           std::pair<double, double> sheet_mm = {210, 297},
                           const QString& name = {});

// The options the window would give for the current sheet, without showing it: a paper printer
// in place of a file writer when there is one, preview off, direct on.
Options quiet(QWidget* parent = nullptr, int batch_count = 0,
              std::pair<double, double> sheet_mm = {210, 297}, const QString& name = {});

// ---- Page ranges -----------------------------------------------------------------------------

// The batch positions (from 0, ascending, distinct) that a typed page choice like "1-3, 5" names
// among count sheets. Empty or nonsensical text, or a choice wholly outside the batch, gives every
// sheet; empty only when count is 0.
std::vector<int> parse_pages(const QString& text, int count);

}  // namespace ui::print_dialog
