#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "core/enhance.h"
#include "support/synthetic.h"

namespace {

// A real portrait brought to the size of a work copy (1400 x 1800).
const cv::Mat& photo() { return testsupport::work_copy_portrait(); }

void BM_EnhanceAllFiveSliders(benchmark::State& state) {
  const cv::Mat& img = photo();
  for (auto _ : state) {
    cv::Mat out = core::enhance::enhance(img, 1.2, 1.1, 1.5, 1.15, 1.1);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_EnhanceAllFiveSliders)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceLightOnly(benchmark::State& state) {
  const cv::Mat& img = photo();
  for (auto _ : state) {
    cv::Mat out = core::enhance::enhance(img, 1.2, 1.1, 1.0, 1.15, 1.1);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_EnhanceLightOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceSharpnessOnly(benchmark::State& state) {
  const cv::Mat& img = photo();
  for (auto _ : state) {
    cv::Mat out = core::enhance::enhance(img, 1.0, 1.0, 1.5);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_EnhanceSharpnessOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LabToRgb(benchmark::State& state) {
  const cv::Mat lab = core::enhance::rgb_to_lab(photo());
  for (auto _ : state) {
    cv::Mat out = core::enhance::lab_to_rgb(lab);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_LabToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RgbToLab(benchmark::State& state) {
  const cv::Mat& img = photo();
  for (auto _ : state) {
    cv::Mat out = core::enhance::rgb_to_lab(img);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_RgbToLab)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
