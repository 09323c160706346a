// The auto-retouch button as the operator waits for it: the whole run and the spot stage on the
// pipeline's 1400-pixel work copy of the real portrait.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "core/auto_retouch.h"
#include "core/codecs.h"
#include "core/face.h"

namespace {

namespace ar = core::auto_retouch;
namespace face = core::face;

const cv::Mat& work_copy() {
  static const cv::Mat img = [] {
    const cv::Mat a =
        core::codecs::read_image(std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png");
    cv::Mat out;
    cv::resize(a, out, {1400, 1400}, 0, 0, cv::INTER_LANCZOS4);
    return out;
  }();
  return img;
}

// The whole run as the button starts it: the face and its features found inside.
void BM_RunWorkCopy(benchmark::State& state) {
  ar::run(work_copy());  // loads the detectors and the landmark model outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(ar::run(work_copy()));
}
BENCHMARK(BM_RunWorkCopy)->Unit(benchmark::kMillisecond);

// The spot stage alone at "Strong", the widest median and the most candidates.
void BM_RemoveSpotsWorkCopy(benchmark::State& state) {
  const auto box = face::detect(work_copy());
  const auto points = ar::detail::feature_points(work_copy(), *box);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ar::remove_spots(work_copy(), *box, points, "Strong"));
  }
}
BENCHMARK(BM_RemoveSpotsWorkCopy)->Unit(benchmark::kMillisecond);

}  // namespace
