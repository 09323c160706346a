// Hot paths of face finding: detection on a phone-sized photo (reduced to the working width),
// the eye search, red-eye repair, levelling, the live straighten view, and the facial landmark
// fit with its model's first load.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/face.h"

namespace {

namespace face = core::face;

// The set-up's test photos (the folder configured at build time).
std::filesystem::path asset(const char* name) {
  return std::filesystem::path(QUORVEL_TESTDATA) / name;
}

// The portrait scaled up to a 12-megapixel photo (3000 x 4000 with the face in the upper half).
const cv::Mat& phone_photo() {
  static const cv::Mat img = [] {
    const cv::Mat a = core::codecs::read_image(asset("astronaut.png"));
    cv::Mat big;
    cv::resize(a, big, {3000, 3000}, 0, 0, cv::INTER_LINEAR);
    cv::Mat out(4000, 3000, CV_8UC3, cv::Scalar(200, 200, 200));
    big.copyTo(out(cv::Rect(0, 0, 3000, 3000)));
    return out;
  }();
  return img;
}

const cv::Mat& portrait() {
  static const cv::Mat img = core::codecs::read_image(asset("astronaut.png"));
  return img;
}

void BM_DetectPortrait(benchmark::State& state) {
  face::detail::install_face_model(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(face::detect(portrait()));
}
BENCHMARK(BM_DetectPortrait)->Unit(benchmark::kMillisecond);

void BM_Detect12Mp(benchmark::State& state) {
  face::detail::install_face_model(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(face::detect(phone_photo()));
}
BENCHMARK(BM_Detect12Mp)->Unit(benchmark::kMillisecond);

void BM_EyeBoxes12Mp(benchmark::State& state) {
  face::detail::install_face_model(nullptr);
  const auto box = face::detect(phone_photo());
  for (auto _ : state) benchmark::DoNotOptimize(face::eye_boxes(phone_photo(), box));
}
BENCHMARK(BM_EyeBoxes12Mp)->Unit(benchmark::kMillisecond);

void BM_FixRedEyePortrait(benchmark::State& state) {
  face::detail::install_face_model(nullptr);
  const auto box = face::detect(portrait());
  for (auto _ : state) benchmark::DoNotOptimize(face::fix_red_eye(portrait(), box));
}
BENCHMARK(BM_FixRedEyePortrait)->Unit(benchmark::kMillisecond);

// The pipeline's 1400-pixel work copy of the portrait.
const cv::Mat& work_copy() {
  static const cv::Mat img = [] {
    cv::Mat out;
    cv::resize(portrait(), out, {1400, 1400}, 0, 0, cv::INTER_LANCZOS4);
    return out;
  }();
  return img;
}

void BM_LandmarksWorkCopy(benchmark::State& state) {
  face::detail::install_face_model(nullptr);
  const auto box = face::detect(work_copy());
  face::landmarks(work_copy(), *box);  // the model's load stays out of the timing
  for (auto _ : state) benchmark::DoNotOptimize(face::landmarks(work_copy(), *box));
}
BENCHMARK(BM_LandmarksWorkCopy)->Unit(benchmark::kMillisecond);

void BM_LandmarkModelLoad(benchmark::State& state) {
  const face::Box box{100, 100, 200, 200};
  for (auto _ : state) {
    face::detail::reset_detectors();
    benchmark::DoNotOptimize(face::landmarks(portrait(), box));
  }
}
BENCHMARK(BM_LandmarkModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Level12Mp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(face::level(phone_photo(), 3.0));
}
BENCHMARK(BM_Level12Mp)->Unit(benchmark::kMillisecond);

void BM_StraightenView12Mp(benchmark::State& state) {
  // One slider tick: the whole 12-megapixel photo shown in a 900 x 1200 view.
  for (auto _ : state) {
    benchmark::DoNotOptimize(face::straighten_view(phone_photo(), 4.0, cv::Scalar::all(255),
                                                   {0, 0, 3000, 4000}, {900, 1200}));
  }
}
BENCHMARK(BM_StraightenView12Mp)->Unit(benchmark::kMillisecond);

void BM_Straighten12Mp(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(face::straighten(phone_photo(), 4.0, cv::Scalar::all(255)));
  }
}
BENCHMARK(BM_Straighten12Mp)->Unit(benchmark::kMillisecond);

}  // namespace
