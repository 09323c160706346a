// The cut-out's interface-thread work: shrinking a 12-megapixel photo to the AI's width, and one
// tick of the clock-driven progress bar.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <opencv2/core.hpp>

#include "ui/main_window.h"

namespace {

void BM_ShrinkForTheAI_4000x3000(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  cv::Mat photo(3000, 4000, CV_8UC3);
  cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
  for (auto _ : state) benchmark::DoNotOptimize(w->_for_ai(photo).data);
}
BENCHMARK(BM_ShrinkForTheAI_4000x3000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ProgressTick(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  w->_start_progress("u2net_human_seg");
  for (auto _ : state) w->_progress_tick();
  w->_cancel_bg();
}
BENCHMARK(BM_ProgressTick)->Unit(benchmark::kMicrosecond);

}  // namespace
