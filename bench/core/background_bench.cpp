// One cut-out of a 1600-pixel-wide photo with the set-up's medium model, split into the
// preparation of the photo, the inference and the mask step.
//   build/bench/core_background_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/background.h"
#include "core/image.h"
#include "core/runner.h"

namespace {

// A test asset of the set-up (QUORVEL_TESTDATA overrides the folder known at build time).
std::string asset(const std::string& name) {
  const char* dir = std::getenv("QUORVEL_TESTDATA");
  return std::string(dir && *dir ? dir : QUORVEL_TESTDATA) + "/" + name;
}

struct Fixture {
  cv::Mat photo;
  std::shared_ptr<core::runner::Session> session;
  cv::Mat planes;
  cv::Mat map;

  Fixture() {
    cv::Mat bgr = cv::imread(asset("astronaut.png"));
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    photo = core::image::resize(rgb, cv::Size(1600, 2000), core::image::Filter::bicubic);
    session = core::runner::new_session("dis_custom", core::background::session_options(),
                                        {"CPUExecutionProvider"}, asset("dis_medium.onnx"), "");
    planes = session->prepare(photo);
    map = session->infer(planes);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Preparation(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.session->prepare(f.photo));
}
BENCHMARK(BM_Preparation)->Unit(benchmark::kMillisecond);

void BM_Inference(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.session->infer(f.planes));
}
BENCHMARK(BM_Inference)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_MaskStep(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.session->finish(f.map, f.photo.size()));
}
BENCHMARK(BM_MaskStep)->Unit(benchmark::kMillisecond);

void BM_WholeCutOut(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(core::runner::cut_out(f.photo, *f.session));
}
BENCHMARK(BM_WholeCutOut)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
