// One printed page: the real portrait's A4 sheet rendered at 600 dpi, wrapped with the print lift
// and sharpening, turned into a pixmap and drawn at true size into a 1200-dpi PDF printer.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>

#include "core/codecs.h"
#include "core/enhance.h"
#include "core/image.h"
#include "core/layout.h"
#include "ui/printing.h"

namespace {

const cv::Mat& head() {
  static const cv::Mat h = [] {
    const auto d =
        core::codecs::decode_file(std::filesystem::path(QUORVEL_TESTDATA) / "grace_hopper.jpg");
    return core::image::to_rgb(d.pixels)(cv::Rect(76, 40, 378, 486)).clone();
  }();
  return h;
}

void BM_PrintOneWrappedA4Page600Dpi(benchmark::State& state) {
  QTemporaryDir dir;
  const ui::printing::Renderer wrapped = [](int dpi) {
    core::layout::SheetOptions opts;
    opts.dpi = dpi;
    cv::Mat sheet = core::layout::layout(head(), {35, 45}, {210, 297}, opts);
    sheet = core::enhance::print_lift(sheet, core::enhance::PRINT_LIFT);
    return core::enhance::print_sharpen(sheet, core::enhance::PRINT_SHARPEN, dpi);
  };
  ui::printing::PrintJob job;
  job.dpi = 600;
  for (auto _ : state) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("page.pdf"));
    printer.setResolution(1200);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setFullPage(true);
    benchmark::DoNotOptimize(ui::printing::detail::paint(printer, {wrapped}, job, false, {}));
  }
  state.SetLabel("A4 at 600 dpi into a 1200 dpi PDF printer");
}
BENCHMARK(BM_PrintOneWrappedA4Page600Dpi)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
