// The look controls through the window: one step of a slider drag on the real portrait, from the
// value change to the draft on screen (with the 40 ms pause of the redraw timer, and without it),
// and the "Crop by hand" window opened from the window on a 12-megapixel cut-out, then one step of
// a corner drag in it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/image.h"
#include "support/widgets.h"
#include "ui/crop_dialog.h"
#include "ui/main_window.h"

namespace {

const std::filesystem::path kData(QUORVEL_TESTDATA);

std::unique_ptr<ui::main_window::Main> opened_portrait() {
  auto w = ui::main_window::Main::create();
  w->resize(1366, 768);
  w->show();
  w->open(QStringList{QString::fromStdString((kData / "grace_hopper.jpg").string())});
  QApplication::processEvents();
  return w;
}

// One drag step: the handle held, the value moved, until the photo view shows the new draft.
void drag_steps(benchmark::State& state, int pause_ms) {
  auto w = opened_portrait();
  w->_live_timer->setInterval(pause_ms);
  QSlider* brightness = w->sliders["Brightness"];
  brightness->setSliderDown(true);
  int value = 100;
  for (auto _ : state) {
    value = value == 130 ? 90 : value + 1;
    const qint64 before = w->thumb->pixmap().cacheKey();
    QElapsedTimer t;
    t.start();
    brightness->setValue(value);
    testsupport::wait_until([&] { return w->thumb->pixmap().cacheKey() != before; });
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
  brightness->setSliderDown(false);
}

void BM_SliderStepToDraftOnScreen(benchmark::State& state) { drag_steps(state, 40); }
BENCHMARK(BM_SliderStepToDraftOnScreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_SliderStepToDraftWithoutThePause(benchmark::State& state) { drag_steps(state, 0); }
BENCHMARK(BM_SliderStepToDraftWithoutThePause)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// The real portrait cut out by the set-up's model, enlarged to 4000 x 3000 (12 MP), and the
// photo of the same size.
struct Big {
  cv::Mat cut, photo;
};
const Big& big() {
  static const Big b = [] {
    core::background::set_custom_model((kData / "dis_medium.onnx").string());
    const cv::Mat photo = core::codecs::read_image(kData / "grace_hopper.jpg");
    const cv::Mat small = core::background::remove_bg(photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    return Big{core::image::resize(small, {4000, 3000}, core::image::Filter::bicubic),
               core::image::resize(photo, {4000, 3000}, core::image::Filter::bicubic)};
  }();
  return b;
}

std::unique_ptr<ui::main_window::Main> window_on_big() {
  auto w = ui::main_window::Main::create();
  w->resize(1366, 768);
  w->original = core::pipeline::Image::make(big().photo);
  w->cutout = core::pipeline::Image::make(big().cut);
  w->_loaded_path = "big.jpg";
  return w;
}

ui::crop_dialog::CropDialog* opened(ui::main_window::Main& w) {
  w.crop_by_hand();
  auto* d = qobject_cast<ui::crop_dialog::CropDialog*>(w._crop_dialog.data());
  while (d && !d->canvas->_pix) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return d;
}

void BM_CropByHandOpensOn12MPCutout(benchmark::State& state) {
  auto w = window_on_big();
  for (auto _ : state) {
    auto* d = opened(*w);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    delete d;
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.SetLabel("4000x3000 RGBA, automatic face crop found on the whole photo");
}
BENCHMARK(BM_CropByHandOpensOn12MPCutout)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CropWindowDragStep12MP(benchmark::State& state) {
  auto w = window_on_big();
  auto* d = opened(*w);
  auto* c = d->canvas;
  const QPoint br = c->_to_screen(c->box[2], c->box[3]);
  const qint64 cached = c->_pix->cacheKey();
  int i = 0;
  for (auto _ : state) {
    c->_resize_to("br", br - QPoint(i % 40, 0));
    c->repaint();
    ++i;
  }
  if (c->_pix->cacheKey() != cached) state.SkipWithError("the picture was rebuilt");
}
BENCHMARK(BM_CropWindowDragStep12MP)->Unit(benchmark::kMillisecond);

}  // namespace
