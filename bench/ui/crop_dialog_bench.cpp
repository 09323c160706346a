// The "Crop by hand" window on a 12-megapixel cut-out: opening it (the cut-out laid on the sheet
// colour or left transparent, the window built, the first picture of the canvas painted) and one
// step of a corner drag, which repaints the box over the cached picture.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/image.h"
#include "support/widgets.h"
#include "ui/crop_dialog.h"

namespace {

using ui::crop_dialog::Box;
using ui::crop_dialog::CropDialog;

const std::filesystem::path kData(QUORVEL_TESTDATA);

// The real portrait cut out by the set-up's model, enlarged to 4000 x 3000 (12 MP).
const cv::Mat& cutout_12mp() {
  static const cv::Mat cut = [] {
    core::background::set_custom_model((kData / "dis_medium.onnx").string());
    const cv::Mat photo = core::codecs::read_image(kData / "astronaut.png");
    const cv::Mat small = core::background::remove_bg(photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    return core::image::resize(small, {4000, 3000}, core::image::Filter::bicubic);
  }();
  return cut;
}

const Box kStart{1200, 300, 2600, 2100};  // 35:45

std::unique_ptr<CropDialog> open(const cv::Mat& cut, std::optional<std::array<int, 3>> bg) {
  auto d = std::make_unique<CropDialog>(cut, kStart, 35.0 / 45, nullptr, bg, std::pair{35.0, 45.0});
  d->show();
  // Opened: the window is on screen with the canvas's first picture painted.
  while (!d->canvas->_pix) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return d;
}

void BM_OpenOnCutout12MP(benchmark::State& state) {
  const cv::Mat& cut = cutout_12mp();
  const bool on_colour = state.range(0) != 0;
  const auto bg = on_colour ? std::optional(std::array{255, 255, 255}) : std::nullopt;
  for (auto _ : state) {
    auto d = open(cut, bg);
    benchmark::DoNotOptimize(d->canvas->_pix);
    state.PauseTiming();
    d.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.SetLabel(on_colour ? "4000x3000 RGBA flattened on white" : "4000x3000 RGBA over checks");
}
BENCHMARK(BM_OpenOnCutout12MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DragStepRepaint12MP(benchmark::State& state) {
  const cv::Mat& cut = cutout_12mp();
  auto d = open(cut, std::nullopt);
  auto* c = d->canvas;
  const QPoint br = c->_to_screen(kStart[2], kStart[3]);
  int i = 0;
  const qint64 cached = c->_pix->cacheKey();
  for (auto _ : state) {
    c->_resize_to("br", br - QPoint(i % 40, 0));
    c->repaint();
    ++i;
  }
  if (c->_pix->cacheKey() != cached) state.SkipWithError("the picture was rebuilt");
  state.SetLabel("canvas " + std::to_string(c->width()) + "x" + std::to_string(c->height()) +
                 ", picture " + std::to_string(c->_pix->width()) + "x" +
                 std::to_string(c->_pix->height()));
}
BENCHMARK(BM_DragStepRepaint12MP)->Unit(benchmark::kMillisecond);

}  // namespace
