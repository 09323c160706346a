#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <vector>

#include "core/curves.h"
#include "support/synthetic.h"

namespace {

// A real portrait brought to the size of a work copy (1400 x 1800).
const cv::Mat& photo() { return testsupport::work_copy_portrait(); }

void BM_CurveOnPhoto(benchmark::State& state) {
  const cv::Mat& img = photo();
  const std::vector<core::curves::Point> pts{{0, 0}, {40, 120}, {90, 140}, {255, 255}};
  for (auto _ : state) {
    cv::Mat out = core::curves::apply_points(img, pts);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CurveOnPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurveTable(benchmark::State& state) {
  const std::vector<core::curves::Point> pts{{0, 0}, {40, 120}, {90, 140}, {255, 255}};
  for (auto _ : state) benchmark::DoNotOptimize(core::curves::lut(pts));
}
BENCHMARK(BM_CurveTable);

}  // namespace
