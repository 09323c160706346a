// The photo editor's layers and tone tools on a 4000 x 3000 photo with five layers (two painted,
// Colour, Lighting at contrast 30, Sharpen): the screen copy of the stack at 1200 x 800, one step
// of a tone curve drag and of the straighten slider, and the landings on the full photo (the
// layer composite, the curve, the turn, Crop to view, an auto retouch result). BM_OpacityDrag
// drags the opacity slider for one second and reports the longest gap of a 10 ms heartbeat.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/image.h"
#include "ui/mask_edit.h"

namespace {

using ui::mask_edit::Box;
using ui::mask_edit::MaskEditor;

cv::Mat photo() {
  const cv::Mat src =
      core::codecs::read_image(std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png");
  cv::Mat big;
  cv::resize(core::image::to_rgb(src), big, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
  cv::Mat alpha(big.size(), CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, cv::Point(2000, 1500), cv::Size(1333, 1500), 0, 0, 360, cv::Scalar(255),
              cv::FILLED);
  return core::image::put_alpha(big, alpha);
}

// Two painted layers, then Colour, Lighting (contrast 30) and Sharpen; the picture is their
// composite.
std::unique_ptr<MaskEditor> editor() {
  auto ed = std::make_unique<MaskEditor>(photo());
  ed->resize(1366, 768);
  ed->show();
  QApplication::processEvents();
  ed->fit();
  auto& stack = *ed->layers;
  for (int i = 0; i < 2; ++i) {
    if (i == 1) stack.add();
    stack.own();
    const Box box{600 + 900 * i, 700, 1400 + 900 * i, 1500};
    const cv::Mat before = stack.base->operator()(cv::Rect(box.left, box.top, 800, 800)).clone();
    cv::Mat after = before.clone();
    after += cv::Scalar(20, 10, 0);
    stack.record(box, before, after);
  }
  stack.add_adjustment("colour", std::nullopt, {{"saturation", 20.0}});
  stack.add_adjustment("light", std::nullopt, {{"contrast", 30.0}});
  stack.add_adjustment("sharpen");
  auto img = std::make_shared<cv::Mat>(stack.composite());
  ed->set_rgb(img);
  ed->_composed = img;
  ed->_render();
  return ed;
}

MaskEditor& shared() {
  static auto ed = editor();
  return *ed;
}

void BM_PreviewOf(benchmark::State& state) {
  MaskEditor& ed = shared();
  const Box region{0, 0, 4000, 3000};
  const cv::Size size(1200, 800);
  ed._preview_of(region, size);  // the small copy made once
  int v = 0;
  for (auto _ : state) {
    ed.layers->set(2, {.opacity = static_cast<double>(50 + (v++ % 50))});
    benchmark::DoNotOptimize(ed._preview_of(region, size));
  }
}
BENCHMARK(BM_PreviewOf)->Unit(benchmark::kMillisecond);

void BM_LandLayers(benchmark::State& state) {
  MaskEditor& ed = shared();
  for (auto _ : state) {
    state.PauseTiming();
    ed._layers_dirty = true;
    state.ResumeTiming();
    ed._land_layers();
  }
}
BENCHMARK(BM_LandLayers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurveChange(benchmark::State& state) {
  MaskEditor& ed = shared();
  ed.show_tone();
  ed.tone->point_at(128);
  ed.tone->move_point(1, 140);  // the curve is live from here
  int i = 0;
  for (auto _ : state) ed.tone->move_point(1, 140 + (i++ % 30));
  ed._land_tone();
}
BENCHMARK(BM_CurveChange)->Unit(benchmark::kMillisecond);

void BM_LandTone(benchmark::State& state) {
  MaskEditor& ed = shared();
  ed.show_tone();
  ed.tone->point_at(128);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ed.tone->move_point(1, 150 + (i++ % 30));
    state.ResumeTiming();
    ed._land_tone();
  }
  ed._end_tone();
}
BENCHMARK(BM_LandTone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StraightenTick(benchmark::State& state) {
  MaskEditor& ed = shared();
  int i = 0;
  for (auto _ : state) ed.angle->setValue(5 + (i++ % 20));
  ed._end_frame();
}
BENCHMARK(BM_StraightenTick)->Unit(benchmark::kMillisecond);

void BM_ApplyTilt(benchmark::State& state) {
  MaskEditor& ed = shared();
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ed.angle->setValue(10 + (i++ % 20));
    state.ResumeTiming();
    ed._apply_tilt();
  }
  ed._end_frame();
}
BENCHMARK(BM_ApplyTilt)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CropToView(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ed = editor();
    ed->set_zoom(ed->zoom * 2);
    state.ResumeTiming();
    ed->_crop_to_view();
    state.PauseTiming();
    ed.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CropToView)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AutoDone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto ed = editor();
    ed->layers->remove(4);  // room for the retouch layer
    ed->_land_layers();
    core::auto_retouch::Result r;
    r.ok = true;
    r.image = ed->rgb()->clone();
    cv::GaussianBlur(r.image(cv::Rect(1500, 800, 1000, 1000)), r.image(cv::Rect(1500, 800, 1000, 1000)),
                     cv::Size(9, 9), 0);
    state.ResumeTiming();
    ed->_auto_done(r);
    state.PauseTiming();
    ed.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AutoDone)->Unit(benchmark::kMillisecond)->Iterations(2);

// One second of opacity drag (a value every 16 ms) with a 10 ms heartbeat on the interface
// thread; the longest gap between beats is the worst stall the operator could feel.
void BM_OpacityDrag(benchmark::State& state) {
  MaskEditor& ed = shared();
  ed.layers_btn->setChecked(true);
  ed.layers->active = 1;
  ed._refresh_layers();
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer clock, beat;
    clock.start();
    beat.start();
    QTimer heart, drag;
    heart.setInterval(10);
    QObject::connect(&heart, &QTimer::timeout, [&] {
      worst = std::max(worst, static_cast<double>(beat.nsecsElapsed()) / 1e6);
      beat.restart();
    });
    int v = 100;
    drag.setInterval(16);
    QObject::connect(&drag, &QTimer::timeout,
                     [&] { ed.layers_panel->opacity->setValue(v = v > 20 ? v - 2 : 100); });
    heart.start();
    drag.start();
    while (clock.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    drag.stop();
    // The composite job answers after the drag rests.
    while (ed._layers_dirty && clock.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    heart.stop();
  }
  state.counters["worst_gap_ms"] = worst;
  state.counters["composites"] = ed._composes;
}
BENCHMARK(BM_OpacityDrag)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
