// One cut-out of a 1600-pixel-wide photo with the set-up's medium model, split into the
// preparation of the photo, the inference and the mask step, and the whole wait of the operator:
// remove_bg with the edge refinement and the rim's decontamination.
//   build/bench/core_background_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/image.h"
#include "core/runner.h"
#include "platform/hardware.h"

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

// What the operator waits for once the model is loaded: the model's cut, the edge refinement and
// the decontamination of the rim. The medium model stands in as the shop's own model file.
void BM_WholeCutOut(benchmark::State& state) {
  auto& f = fixture();
  core::background::set_custom_model(asset("dis_medium.onnx"));
  // The first run loads the session; it is kept resident for the timed runs.
  benchmark::DoNotOptimize(core::background::remove_bg(f.photo, false, core::background::CUSTOM));
  for (auto _ : state)
    benchmark::DoNotOptimize(core::background::remove_bg(f.photo, false, core::background::CUSTOM));
  core::background::drop_session(core::background::CUSTOM);
}
BENCHMARK(BM_WholeCutOut)->Unit(benchmark::kMillisecond)->Iterations(4);

// ---------------------------------------------------------------------------------------------
// The session options side by side. Run each option set in a process of its own, or the memory
// figures of one leak into the next:
//   for n in 0 1 2 3 4; do build/bench/core_background_bench \
//     --benchmark_filter="BM_SessionOptions/$n/0/"; done
// 0: no arena, no memory pattern (what the program uses); 1: arena and pattern (ONNX Runtime's
// defaults); 2: arena and pattern, the arena shrunk after every run; 3: arena shrunk after every
// run, no pattern; 4: pattern, no arena. The second number is the thread count (0: logical
// processors - 1, as the program runs; 4 gives steadier times on a busy machine).
// Counters: resident memory (MB) with the session loaded before any run, right after a run with
// its output still held, between photos (output released), and the process's peak.

double resident_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0.0;
}

void BM_SessionOptions(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  Ort::SessionOptions options;
  if (set == 0 || set == 4) options.DisableCpuMemArena();
  if (set == 0 || set == 3) options.DisableMemPattern();
  const unsigned n = std::max(2u, platform::hardware::logical_processors());
  options.SetIntraOpNumThreads(state.range(1) > 0 ? static_cast<int>(state.range(1))
                                                  : static_cast<int>(n - 1));
  options.SetInterOpNumThreads(1);
  Ort::RunOptions run_options;
  if (set == 2 || set == 3)
    run_options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");

  cv::Mat bgr = cv::imread(asset("astronaut.png"));
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const cv::Mat photo =
      core::image::resize(rgb, cv::Size(1600, 2000), core::image::Filter::bicubic);
  auto session = core::runner::new_session("dis_custom", options, {"CPUExecutionProvider"},
                                           asset("dis_medium.onnx"), "");
  Ort::Session& inner = *session->inner();
  Ort::AllocatorWithDefaultOptions alloc;
  const std::string in_name = inner.GetInputNameAllocated(0, alloc).get();
  const std::string out_name = inner.GetOutputNameAllocated(0, alloc).get();
  const char* in_names[] = {in_name.c_str()};
  const char* out_names[] = {out_name.c_str()};
  const double loaded = resident_mb("VmRSS:");

  double after_run = 0.0, between = 0.0;
  for (auto _ : state) {
    cv::Mat planes = session->prepare(photo);
    const int64_t shape[4] = {1, planes.size[0], planes.size[1], planes.size[2]};
    Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value input =
        Ort::Value::CreateTensor<float>(info, planes.ptr<float>(), planes.total(), shape, 4);
    {
      std::vector<Ort::Value> out = inner.Run(run_options, in_names, &input, 1, out_names, 1);
      cv::Mat map(static_cast<int>(shape[2]), static_cast<int>(shape[3]), CV_32F,
                  out.front().GetTensorMutableData<float>());
      benchmark::DoNotOptimize(session->finish(map, photo.size()));
      after_run = resident_mb("VmRSS:");
    }
    between = resident_mb("VmRSS:");
  }
  state.counters["loaded_MB"] = loaded;
  state.counters["after_run_MB"] = after_run;
  state.counters["between_MB"] = between;
  state.counters["peak_MB"] = resident_mb("VmHWM:");
}
BENCHMARK(BM_SessionOptions)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
