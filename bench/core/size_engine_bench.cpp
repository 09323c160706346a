// Fitting a 413 x 531 passport photo into an online form's 20-50 KB window.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/codecs.h"
#include "core/image.h"
#include "core/size_engine.h"

namespace se = core::size_engine;

namespace {

cv::Mat passport_photo() {
  const cv::Mat src =
      core::codecs::read_image(std::filesystem::path(QUORVEL_TESTDATA) / "grace_hopper.jpg");
  return core::image::resize(src, {413, 531}, core::image::Filter::lanczos);
}

void BM_FitPassportInto20To50KB(benchmark::State& state) {
  const cv::Mat photo = passport_photo();
  se::FitOptions o;
  o.min_kb = 20;
  o.max_kb = 50;
  o.allow_dimension_change = state.range(0) != 0;
  for (auto _ : state) {
    const se::EncodeResult r = se::fit_to_size(photo, o);
    benchmark::DoNotOptimize(r.data.data());
    state.counters["kb"] = r.size_kb;
    state.counters["quality"] = r.quality;
  }
}
BENCHMARK(BM_FitPassportInto20To50KB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A flat signature-like picture that must be padded up to 50 KB.
void BM_FitFlatUpTo50KB(benchmark::State& state) {
  const cv::Mat flat(531, 413, CV_8UC3, cv::Scalar(250, 250, 250));
  se::FitOptions o;
  o.min_kb = 50;
  for (auto _ : state) {
    const se::EncodeResult r = se::fit_to_size(flat, o);
    benchmark::DoNotOptimize(r.data.data());
  }
}
BENCHMARK(BM_FitFlatUpTo50KB)->Unit(benchmark::kMillisecond);

// One encode, the unit of every search.
void BM_OneEncode(benchmark::State& state) {
  const cv::Mat photo = passport_photo();
  for (auto _ : state) {
    benchmark::DoNotOptimize(se::encode(photo, 82).data());
  }
}
BENCHMARK(BM_OneEncode)->Unit(benchmark::kMillisecond);

}  // namespace
