// Hot paths of the image facility: the 1400 px work copy of a 12-megapixel photo, sheet-scale
// resizing, blurs and sharpening.

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "core/image.h"
#include "support/synthetic.h"

namespace img = core::image;

namespace {

const cv::Mat& photo_12mp() {
  static const cv::Mat m = testsupport::noise_photo_12mp(3);
  return m;
}

void BM_LanczosShrink12mpTo1400(benchmark::State& state) {
  const cv::Mat& src = photo_12mp();
  for (auto _ : state)
    benchmark::DoNotOptimize(img::resize(src, {1400, 1050}, img::Filter::lanczos));
}
BENCHMARK(BM_LanczosShrink12mpTo1400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanczosShrink12mpTo1400Gap3(benchmark::State& state) {
  const cv::Mat& src = photo_12mp();
  for (auto _ : state)
    benchmark::DoNotOptimize(img::resize(src, {1400, 1050}, img::Filter::lanczos, 3.0));
}
BENCHMARK(BM_LanczosShrink12mpTo1400Gap3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: OpenCV's area averaging on the same input and size.
void BM_OpenCvAreaShrink12mpTo1400(benchmark::State& state) {
  const cv::Mat& src = photo_12mp();
  for (auto _ : state) {
    cv::Mat out;
    cv::resize(src, out, {1400, 1050}, 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OpenCvAreaShrink12mpTo1400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanczosShrinkRgba12mpTo1400(benchmark::State& state) {
  cv::Mat rgba;
  cv::cvtColor(photo_12mp(), rgba, cv::COLOR_RGB2RGBA);
  for (auto _ : state)
    benchmark::DoNotOptimize(img::resize(rgba, {1400, 1050}, img::Filter::lanczos));
}
BENCHMARK(BM_LanczosShrinkRgba12mpTo1400)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 35 x 45 mm cell at 300 dpi from a 1400 px work copy.
void BM_LanczosCellAt300Dpi(benchmark::State& state) {
  const cv::Mat src = img::resize(photo_12mp(), {1400, 1800}, img::Filter::bilinear);
  for (auto _ : state) benchmark::DoNotOptimize(img::resize(src, {413, 531}, img::Filter::lanczos));
}
BENCHMARK(BM_LanczosCellAt300Dpi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussianBlur1400(benchmark::State& state) {
  const cv::Mat src = img::resize(photo_12mp(), {1400, 1050}, img::Filter::bilinear);
  for (auto _ : state)
    benchmark::DoNotOptimize(img::gaussian_blur(src, static_cast<double>(state.range(0))));
}
BENCHMARK(BM_GaussianBlur1400)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnsharpMask1400(benchmark::State& state) {
  const cv::Mat src = img::resize(photo_12mp(), {1400, 1050}, img::Filter::bilinear);
  for (auto _ : state) benchmark::DoNotOptimize(img::unsharp_mask(src, 2.8, 60, 2));
}
BENCHMARK(BM_UnsharpMask1400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The same comparison on one thread: steadier on a shared machine.
void BM_LanczosShrink12mpTo1400OneThread(benchmark::State& state) {
  const cv::Mat& src = photo_12mp();
  const int before = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : state)
    benchmark::DoNotOptimize(img::resize(src, {1400, 1050}, img::Filter::lanczos));
  cv::setNumThreads(before);
}
BENCHMARK(BM_LanczosShrink12mpTo1400OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvAreaShrink12mpTo1400OneThread(benchmark::State& state) {
  const cv::Mat& src = photo_12mp();
  const int before = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::Mat out;
    cv::resize(src, out, {1400, 1050}, 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out);
  }
  cv::setNumThreads(before);
}
BENCHMARK(BM_OpenCvAreaShrink12mpTo1400OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// Print sharpening runs on whole sheets: A4 at 300 dpi.
void BM_UnsharpMaskA4Sheet(benchmark::State& state) {
  const cv::Mat sheet = img::resize(photo_12mp(), {2480, 3508}, img::Filter::bilinear);
  for (auto _ : state) benchmark::DoNotOptimize(img::unsharp_mask(sheet, 2.0, 60, 3));
}
BENCHMARK(BM_UnsharpMaskA4Sheet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
