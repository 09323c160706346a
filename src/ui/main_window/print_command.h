// The pieces of the Print command that need no window: the default margin label of a printed
// sheet, and whether the printer's unreachable edge calls for the wider-margin question.
#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "ui/main_window.h"

namespace ui::main_window::detail {

// The label printed in a sheet's bottom margin when the operator typed none:
// "IMG_2041  ·  35×45mm  ·  05 Oct 2026" (the month always in English).
QString default_label(const QString& photo_name, MmSize photo_mm, QDate day);

// The page margin in whole millimetres to offer when the printed block (none: nothing laid out)
// does not fit inside the printer's reach (left, top, right, bottom in mm) on the paper and the
// sheet was laid out with a margin below the widest unreachable edge; none when nothing needs
// asking.
std::optional<int> wider_margin(const std::optional<RectMm>& block, MmSize paper_mm,
                                const std::array<double, 4>& margins_mm, double laid_margin_mm);

// The pages with the print finish: each sheet lifted by `lift_percent`, then sharpened by
// `sharpen_percent` at the resolution it is rendered at; a step at 0 is left out. Each wrapped
// page renders only its own sheet.
std::vector<PageRender> with_print_finish(const std::vector<PageRender>& pages, int lift_percent,
                                          int sharpen_percent);

// The text of the wider-margin question for the widest unreachable edge and the margin offered.
QString margin_question(double needed_mm, int wider_mm);

}  // namespace ui::main_window::detail
