// Composition costs the window pays: a draft frame while a slider moves (the retouch already
// cached) and a full composition of the real portrait from cold caches.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/image.h"
#include "core/pipeline.h"

namespace p = core::pipeline;

namespace {

p::ImagePtr portrait() {
  // The real portrait enlarged to a phone photo's width, with an elliptic cut-out.
  cv::Mat rgb = core::codecs::read_image(std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png");
  rgb = core::image::resize(rgb, {2000, 2000}, core::image::Filter::bicubic);
  cv::Mat alpha(rgb.size(), CV_8U, cv::Scalar(0));
  cv::ellipse(alpha, {1000, 1170}, {660, 1010}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  return p::Image::make(core::image::put_alpha(rgb, alpha));
}

p::PhotoJob job() {
  p::PhotoJob j;
  j.photo_mm = {35, 45};
  j.head_fraction = 0.4;
  j.document_id = "none";
  j.bg = p::Rgb{255, 255, 255};
  j.cutout = true;
  j.harden_mask = true;
  j.smooth_px = 15;
  j.auto_level = true;
  j.beauty = "Balanced";
  j.adapt_tone = true;
  j.sliders = {1.0, 1.0, 1.0, 1.0, 1.0};
  return j;
}

void BM_ComposeDraftAfterSlider(benchmark::State& state) {
  const auto src = portrait();
  auto j = job();
  p::compose_draft(src, 2000, j);
  double b = 1.0;
  for (auto _ : state) {
    b = b > 1.3 ? 0.8 : b + 0.01;  // a new slider value every frame: a miss of the draft cache
    j.sliders[0] = b;
    benchmark::DoNotOptimize(p::compose_draft(src, 2000, j));
  }
}
BENCHMARK(BM_ComposeDraftAfterSlider)->Unit(benchmark::kMillisecond);

void BM_ComposeCold(benchmark::State& state) {
  const auto src = portrait();
  const auto j = job();
  for (auto _ : state) {
    p::forget();
    benchmark::DoNotOptimize(p::compose(src, 2000, j));
  }
}
BENCHMARK(BM_ComposeCold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
