// The draft a slider move draws: one rebuild of the real portrait in draft mode with its retouch
// cached, up to the photo view's new picture (budget: 40 ms after the slider moves), and the full
// rebuild once the input rests with everything cached.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "support/widgets.h"
#include "ui/main_window.h"

namespace {

std::unique_ptr<ui::main_window::Main> opened_portrait() {
  auto w = ui::main_window::Main::create();
  w->resize(1366, 768);
  w->show();
  w->open(QStringList{QString(QUORVEL_TESTDATA) + "/grace_hopper.jpg"});
  QApplication::processEvents();
  return w;
}

void BM_DraftRebuildThroughThePhotoView(benchmark::State& state) {
  auto w = opened_portrait();
  QSlider* warmth = w->sliders["Warmth"];
  int value = 100;
  for (auto _ : state) {
    value = value == 120 ? 80 : value + 1;  // a new job every frame, one retouch for all
    warmth->setValue(value);
    w->_live = true;
    w->rebuild();
    benchmark::DoNotOptimize(w->thumb->pixmap().cacheKey());
  }
  w->_live = false;
}
BENCHMARK(BM_DraftRebuildThroughThePhotoView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FullRebuildAllCached(benchmark::State& state) {
  auto w = opened_portrait();
  for (auto _ : state) {
    w->rebuild();
    benchmark::DoNotOptimize(w->thumb->pixmap().cacheKey());
  }
}
BENCHMARK(BM_FullRebuildAllCached)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
