// Decoding and encoding costs of the photo sizes the counter sees.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "support/synthetic.h"

namespace codecs = core::codecs;

namespace {

const cv::Mat& photo_12mp() {
  static const cv::Mat m = testsupport::noise_photo_12mp(2);
  return m;
}

const std::vector<std::uint8_t>& jpeg_12mp() {
  static const std::vector<std::uint8_t> b = [] {
    codecs::JpegOptions o;
    o.quality = 92;
    return codecs::encode_jpeg(photo_12mp(), o);
  }();
  return b;
}

void BM_DecodeJpeg12mp(benchmark::State& state) {
  const auto& b = jpeg_12mp();
  for (auto _ : state) benchmark::DoNotOptimize(codecs::decode(b));
  state.counters["MB"] = static_cast<double>(b.size()) / 1e6;
}
BENCHMARK(BM_DecodeJpeg12mp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeJpeg12mp(benchmark::State& state) {
  codecs::JpegOptions o;
  o.quality = 95;
  o.optimize = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(codecs::encode_jpeg(photo_12mp(), o));
}
BENCHMARK(BM_EncodeJpeg12mp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngSheet(benchmark::State& state) {
  // An A4 sheet at 300 dpi, mostly white.
  cv::Mat sheet(3508, 2480, CV_8UC3, cv::Scalar(255, 255, 255));
  photo_12mp()(cv::Rect(0, 0, 1200, 1600)).copyTo(sheet(cv::Rect(100, 100, 1200, 1600)));
  for (auto _ : state) benchmark::DoNotOptimize(codecs::encode_png(sheet));
}
BENCHMARK(BM_EncodePngSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
