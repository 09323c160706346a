// The curve canvas on the interface thread: measuring a 12-megapixel photo for its histogram
// (set_photo) and one whole repaint with the histogram and a bent curve.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <clocale>
#include <cstdlib>

#include "support/synthetic.h"
#include "ui/curve_edit.h"

namespace {

void BM_SetPhoto12Mp(benchmark::State& state) {
  const cv::Mat photo = testsupport::noise_photo_12mp(2.0);
  ui::curve_edit::CurveCanvas canvas;
  for (auto _ : state) benchmark::DoNotOptimize(canvas.set_photo(photo));
  state.SetLabel("4000x3000 RGB");
}
BENCHMARK(BM_SetPhoto12Mp)->Unit(benchmark::kMillisecond);

void BM_Paint(benchmark::State& state) {
  ui::curve_edit::CurveCanvas canvas;
  canvas.set_photo(testsupport::noise_photo_12mp(2.0));
  canvas.set_points(QString("0,0;64,84;150,172;210,226;255,255"));
  canvas.resize(460, 440);
  canvas._chosen = 2;
  QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    canvas.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetLabel("460x440 canvas, histogram, 3 handles, chip");
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMillisecond);

}  // namespace
