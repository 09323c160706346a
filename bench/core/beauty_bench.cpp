// Reading and applying the "Balanced" profile on a work copy of the size the pipeline uses
// (1400 x 1800), made from the set-up's real portrait.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/beauty.h"

namespace {

const core::beauty::FaceBox FACE(177, 67, 93, 93);  // on the 512 x 512 original

struct Work {
  cv::Mat rgb;
  core::beauty::FaceBox face;
};

const Work& work() {
  static const Work w = [] {
    const std::string path = (std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png").string();
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) bgr = cv::Mat(512, 512, CV_8UC3, cv::Scalar(120, 150, 200));
    cv::Mat rgb, big;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // Stretch to 1400 x 1800 so the face scales with the frame.
    cv::resize(rgb, big, cv::Size(1400, 1800), 0, 0, cv::INTER_CUBIC);
    const double sx = 1400.0 / rgb.cols, sy = 1800.0 / rgb.rows;
    return Work{big,
                core::beauty::FaceBox(FACE.x * sx, FACE.y * sy, FACE.width * sx, FACE.height * sy)};
  }();
  return w;
}

void BM_Read(benchmark::State& state) {
  const Work& w = work();
  for (auto _ : state) {
    auto r = core::beauty::read(w.rgb, w.face, cv::Vec3d(255, 255, 255));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyBalanced(benchmark::State& state) {
  const Work& w = work();
  const core::beauty::Reading reading = core::beauty::read(w.rgb, w.face, cv::Vec3d(255, 255, 255));
  for (auto _ : state) {
    core::beauty::Reading r = reading;
    r.notes.clear();
    auto out = core::beauty::apply(w.rgb, r, std::string("Balanced"), w.face);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ApplyBalanced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SkinMask(benchmark::State& state) {
  const Work& w = work();
  cv::Mat f;
  w.rgb.convertTo(f, CV_32F);
  for (auto _ : state) benchmark::DoNotOptimize(core::beauty::skin_mask(f, w.face));
}
BENCHMARK(BM_SkinMask)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
