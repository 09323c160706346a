// Batch work on the real photos: composing the rows of a mixed sheet on pools of 1, 2 and 4
// threads (4 and 10 photos, every run from fresh images so nothing comes from the cache), how
// long opening 10 photos as a batch holds the interface thread, and a slider step on a 10-photo
// mixed sheet, which composes only the photo on screen again.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QString>
#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ui/batch.h"
#include "ui/main_window.h"

namespace mw = ui::main_window;

namespace {

const char* const PHOTOS[] = {"grace_hopper.jpg", "astronaut.png", "camera.png"};

QString photo(int i) { return QString(QUORVEL_TESTDATA) + "/" + PHOTOS[i % 3]; }

void BM_ComposeAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::vector<cv::Mat> pixels;
  for (int i = 0; i < 3; ++i) {
    cv::Mat bgr = cv::imread(photo(i).toStdString(), cv::IMREAD_COLOR);
    cv::cvtColor(bgr, bgr, cv::COLOR_BGR2RGB);
    pixels.push_back(bgr);
  }
  bool warm = false;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<mw::RowWork> works;
    for (int i = 0; i < count; ++i) {
      mw::RowWork work;
      work.path = photo(i);
      work.source = core::pipeline::Image::make(pixels[static_cast<std::size_t>(i % 3)].clone());
      work.job.photo_mm = {35, 45};
      work.job.head_fraction = 0.5;
      work.job.bg = core::pipeline::Rgb{255, 255, 255};
      work.job.sliders = {1, 1, 1, 1, 1};
      works.push_back(work);
    }
    if (!warm) {  // the models load once, outside the figures
      std::vector<mw::RowWork> first{works.front()};
      first.front().source = core::pipeline::Image::make(pixels[0].clone());
      mw::_compose_all(first, 1);
      warm = true;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(mw::_compose_all(works, threads));
  }
}
BENCHMARK(BM_ComposeAll)
    ->ArgsProduct({{4, 10}, {1, 2, 4}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BatchOfTenHoldsTheInterfaceThread(benchmark::State& state) {
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  w->keep_bg->setChecked(true);  // no passes: what is measured is batch's own time
  QStringList paths;
  for (int i = 0; i < 10; ++i) paths << photo(i);
  for (auto _ : state) w->batch(paths);
}
BENCHMARK(BM_BatchOfTenHoldsTheInterfaceThread)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SliderStepOnATenPhotoMixedSheet(benchmark::State& state) {
  auto w = mw::Main::create();
  w->resize(1366, 768);
  w->show();
  w->prepare_in_background = false;
  w->keep_bg->setChecked(true);
  QStringList paths;
  for (int i = 0; i < 10; ++i) paths << photo(i);
  w->batch(paths);
  w->mixed->setChecked(true);
  w->rebuild();
  int value = 100;
  for (auto _ : state) {
    auto values = w->slider_values();
    value = value == 130 ? 70 : value + 1;
    values[0] = value;
    w->set_sliders(values);
    w->rebuild();
    benchmark::DoNotOptimize(w->_mixed.size());
  }
}
BENCHMARK(BM_SliderStepOnATenPhotoMixedSheet)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
