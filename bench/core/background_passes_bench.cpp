// The two edge passes of every cut-out on a portrait-sized cut-out (1600 x 2000).

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "core/background_passes.h"

namespace {

const cv::Mat& cutout() {
  static const cv::Mat img = [] {
    const int w = 1600, h = 2000;
    cv::RNG rng(42);
    cv::Mat colour(h, w, CV_8UC3);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(0, 0), 3.0);
    cv::Mat alpha(h, w, CV_8U, cv::Scalar(0));
    // Head and shoulders, with a soft edge like a model's mask.
    cv::ellipse(alpha, cv::Point(w / 2, h / 3), cv::Size(w / 4, h / 4), 0, 0, 360, cv::Scalar(255),
                cv::FILLED);
    cv::ellipse(alpha, cv::Point(w / 2, h), cv::Size(w / 2 - 50, h / 3), 0, 0, 360, cv::Scalar(255),
                cv::FILLED);
    cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), 4.0);
    cv::Mat out(h, w, CV_8UC4);
    cv::Mat parts[] = {colour, alpha};
    const int pairs[] = {0, 0, 1, 1, 2, 2, 3, 3};
    cv::mixChannels(parts, 2, &out, 1, pairs, 4);
    return out;
  }();
  return img;
}

// The argument is the number of OpenCV worker threads: 1, or 0 for all of them (the default).
struct Threads {
  explicit Threads(int n) : before(cv::getNumThreads()) {
    if (n > 0) cv::setNumThreads(n);
  }
  ~Threads() { cv::setNumThreads(before); }
  int before;
};

void BM_refine_edge(benchmark::State& state) {
  const cv::Mat& img = cutout();
  const Threads threads(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(core::background::refine_edge(img).data);
}
BENCHMARK(BM_refine_edge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_decontaminate(benchmark::State& state) {
  const cv::Mat& img = cutout();
  const Threads threads(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(core::background::decontaminate(img).data);
}
BENCHMARK(BM_decontaminate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
