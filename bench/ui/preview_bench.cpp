// Images to pixmaps for the page preview: a whole A4 sheet at 300 dpi (every sheet shown and every
// page printed) and the 150-dpi photos block of the quick draft.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "core/config.h"
#include "core/layout.h"
#include "support/synthetic.h"
#include "ui/preview.h"

namespace {

// The real portrait laid out on white A4 paper at 300 dpi.
const cv::Mat& a4_sheet() {
  static const cv::Mat sheet = [] {
    const auto d =
        core::codecs::decode_file(std::filesystem::path(QUORVEL_TESTDATA) / "grace_hopper.jpg");
    const cv::Mat head = core::image::to_rgb(d.pixels)(cv::Rect(76, 40, 378, 486)).clone();
    return core::layout::layout(head, {35, 45}, {210, 297});
  }();
  return sheet;
}

void BM_Pil2PixA4Sheet300Dpi(benchmark::State& state) {
  const cv::Mat& sheet = a4_sheet();
  for (auto _ : state) benchmark::DoNotOptimize(ui::preview::pil2pix(sheet));
  state.SetLabel(std::to_string(sheet.cols) + "x" + std::to_string(sheet.rows) + " RGB");
}
BENCHMARK(BM_Pil2PixA4Sheet300Dpi)->Unit(benchmark::kMillisecond);

void BM_Pil2PixRgbaA4Sheet300Dpi(benchmark::State& state) {
  const cv::Mat sheet = core::image::to_rgba(a4_sheet());
  for (auto _ : state) benchmark::DoNotOptimize(ui::preview::pil2pix_rgba(sheet));
  state.SetLabel(std::to_string(sheet.cols) + "x" + std::to_string(sheet.rows) + " RGBA");
}
BENCHMARK(BM_Pil2PixRgbaA4Sheet300Dpi)->Unit(benchmark::kMillisecond);

void BM_Pil2PixRgbaDraftBlock150Dpi(benchmark::State& state) {
  const auto block = testsupport::portrait_a4_block(core::config::DRAFT_DPI);
  for (auto _ : state) benchmark::DoNotOptimize(ui::preview::pil2pix_rgba(block.image));
  state.SetLabel(std::to_string(block.image.cols) + "x" + std::to_string(block.image.rows) +
                 " RGBA block");
}
BENCHMARK(BM_Pil2PixRgbaDraftBlock150Dpi)->Unit(benchmark::kMillisecond);

void BM_Pil2PixDraftBlock150Dpi(benchmark::State& state) {
  const auto block = testsupport::portrait_a4_block(core::config::DRAFT_DPI);
  for (auto _ : state) benchmark::DoNotOptimize(ui::preview::pil2pix(block.image));
  state.SetLabel(std::to_string(block.image.cols) + "x" + std::to_string(block.image.rows) +
                 " RGBA block, alpha dropped");
}
BENCHMARK(BM_Pil2PixDraftBlock150Dpi)->Unit(benchmark::kMillisecond);

}  // namespace
