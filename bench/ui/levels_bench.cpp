// The Levels window's Apply on a 12-megapixel photo: one table over R, G and B on the interface
// thread, as the operator waits for the window to close.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "support/synthetic.h"
#include "ui/levels.h"

namespace {

void BM_Apply12Mp(benchmark::State& state) {
  const cv::Mat photo = testsupport::noise_photo_12mp(2.0);
  ui::levels::LevelsDialog window(photo);
  window.set_values({.black = 12, .gamma = 1.2, .white = 240});
  for (auto _ : state) {
    window._accept();
    benchmark::DoNotOptimize(window.result_image->data);
  }
  state.SetLabel("4000x3000 RGB");
}
BENCHMARK(BM_Apply12Mp)->Unit(benchmark::kMillisecond);

void BM_Open12Mp(benchmark::State& state) {
  const cv::Mat photo = testsupport::noise_photo_12mp(2.0);
  for (auto _ : state) {
    ui::levels::LevelsDialog window(photo);
    benchmark::DoNotOptimize(window.histogram);
  }
  state.SetLabel("window built on 4000x3000 RGB (histogram counted once)");
}
BENCHMARK(BM_Open12Mp)->Unit(benchmark::kMillisecond);

}  // namespace
