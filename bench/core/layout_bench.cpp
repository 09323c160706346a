// A full A4 sheet of 35 x 45 mm photos at 300 dpi, as the print and the file export make it.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/codecs.h"
#include "core/image.h"
#include "core/layout.h"

namespace ly = core::layout;

namespace {

// A finished passport photo at a little above print size, as the pipeline hands it over.
cv::Mat passport_photo() {
  const cv::Mat src =
      core::codecs::read_image(std::filesystem::path(QUORVEL_TESTDATA) / "grace_hopper.jpg");
  return core::image::resize(src, {480, 617}, core::image::Filter::lanczos);
}

void BM_FullSheetWithCutMarks(benchmark::State& state) {
  const cv::Mat photo = passport_photo();
  const ly::SizeMm a4{210, 297}, size{35, 45};
  const ly::GridPlan p = ly::plan(size, a4);
  const ly::PointMm at =
      ly::position(p.cols * 35.0 + (p.cols - 1) * 3.0, p.rows * 45.0 + (p.rows - 1) * 3.0, a4);
  for (auto _ : state) {
    cv::Mat sheet = ly::layout(photo, size, a4);
    ly::cut_marks(sheet, at, p.cols, p.rows, p.w_mm, p.h_mm);
    benchmark::DoNotOptimize(sheet.data);
  }
}
BENCHMARK(BM_FullSheetWithCutMarks)->Unit(benchmark::kMillisecond);

void BM_FullSheetWithCutLines(benchmark::State& state) {
  const cv::Mat photo = passport_photo();
  const ly::SizeMm a4{210, 297}, size{35, 45};
  const ly::GridPlan p = ly::plan(size, a4);
  const ly::PointMm at = ly::block(photo, size, a4).at;
  for (auto _ : state) {
    cv::Mat sheet = ly::layout(photo, size, a4);
    ly::cut_lines(sheet, at, p.cols, p.rows, p.w_mm, p.h_mm);
    benchmark::DoNotOptimize(sheet.data);
  }
}
BENCHMARK(BM_FullSheetWithCutLines)->Unit(benchmark::kMillisecond);

// The sheet alone, for comparison with the two above.
void BM_LayoutOnly(benchmark::State& state) {
  const cv::Mat photo = passport_photo();
  for (auto _ : state) {
    cv::Mat sheet = ly::layout(photo, {35, 45}, {210, 297});
    benchmark::DoNotOptimize(sheet.data);
  }
}
BENCHMARK(BM_LayoutOnly)->Unit(benchmark::kMillisecond);

}  // namespace
