// The photo editor's canvas on a 12-megapixel photo: one brush segment end to end (the stroke into
// the full-size buffers, the layer record and the view rectangle remade and composed) at fit,
// 100 % and 400 %, for Erase, Heal, Clone, Paint and Light at radius 40 and 200; and a press, undo,
// redo, a pan render, a wheel render and a tool switch. A 2-megapixel photo shows whether the
// view's cost follows the photo's size.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/image.h"
#include "ui/mask_edit.h"

namespace {

using ui::mask_edit::MaskEditor;

// The real portrait enlarged to `width` x 3/4 width, with an oval subject mask as its cut-out.
cv::Mat photo(int width) {
  const cv::Mat src =
      core::codecs::read_image(std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png");
  cv::Mat big;
  cv::resize(core::image::to_rgb(src), big, cv::Size(width, width * 3 / 4), 0, 0, cv::INTER_CUBIC);
  cv::Mat alpha(big.size(), CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, cv::Point(big.cols / 2, big.rows / 2), cv::Size(big.cols / 3, big.rows / 2), 0,
              0, 360, cv::Scalar(255), cv::FILLED);
  return core::image::put_alpha(big, alpha);
}

MaskEditor& editor(int width) {
  static std::map<int, std::unique_ptr<MaskEditor>> editors;
  auto& ed = editors[width];
  if (!ed) {
    ed = std::make_unique<MaskEditor>(photo(width));
    ed->resize(1366, 768);
    ed->show();
    QApplication::processEvents();
    ed->fit();
  }
  return *ed;
}

void send_mouse(MaskEditor& ed, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  QMouseEvent e(type, at, ed.canvas->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(ed.canvas, &e);
}

// Picks the tool, the size and the zoom (0 = fit) and presses in the middle of the view.
QPoint prepare(MaskEditor& ed, const std::string& tool, int radius, double zoom) {
  send_mouse(ed, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
  ed._buttons.at(tool)->click();
  ed.options->set_value("size", 2 * radius);
  ed.options->set_value("pressure", 0);
  ed._clone_src = cv::Point2d(ed._rgb_now->cols / 2.0 - 300, ed._rgb_now->rows / 2.0);
  if (zoom == 0) {
    ed.fit();
  } else {
    ed.zoom = zoom;
    ed.pan = {ed._rgb_now->cols / 2.0 - ed.canvas->width() / zoom / 2,
              ed._rgb_now->rows / 2.0 - ed.canvas->height() / zoom / 2};
    ed._render();
  }
  const QPoint centre(ed.canvas->width() / 2, ed.canvas->height() / 2);
  send_mouse(ed, QEvent::MouseButtonPress, centre, Qt::LeftButton);
  return centre - ed._offset;
}

void BM_Segment(benchmark::State& state, const std::string& tool, int width) {
  MaskEditor& ed = editor(width);
  const int radius = static_cast<int>(state.range(0));
  const double zoom = state.range(1) / 100.0;
  const QPoint at = prepare(ed, tool, radius, zoom);
  int i = 0;
  for (auto _ : state) {
    // Back and forth over 60 screen pixels, 3 pixels a move, as a steady drag.
    const int step = i % 40 < 20 ? i % 20 : 20 - i % 20;
    ed._paint(at + QPoint(3 * step - 30, (i % 7) - 3));
    ++i;
  }
  send_mouse(ed, QEvent::MouseButtonRelease, at + ed._offset, Qt::NoButton);
  state.SetLabel(tool + " r" + std::to_string(radius) + " zoom " +
                 (zoom == 0 ? std::string("fit") : std::to_string(state.range(1)) + "%") + " " +
                 std::to_string(width * width * 3 / 4 / 1000000) + " MP");
}

void segment_args(benchmark::internal::Benchmark* b) {
  for (const int r : {40, 200}) {
    for (const int z : {0, 100, 400}) b->Args({r, z});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Segment, erase_12mp, std::string("erase"), 4000)->Apply(segment_args);
BENCHMARK_CAPTURE(BM_Segment, heal_12mp, std::string("heal"), 4000)->Apply(segment_args);
BENCHMARK_CAPTURE(BM_Segment, clone_12mp, std::string("clone"), 4000)->Apply(segment_args);
BENCHMARK_CAPTURE(BM_Segment, paint_12mp, std::string("paint"), 4000)->Apply(segment_args);
BENCHMARK_CAPTURE(BM_Segment, light_12mp, std::string("light"), 4000)->Apply(segment_args);
BENCHMARK_CAPTURE(BM_Segment, erase_2mp, std::string("erase"), 1633)
    ->Args({40, 0})
    ->Args({40, 100})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Segment, heal_2mp, std::string("heal"), 1633)
    ->Args({40, 0})
    ->Args({40, 100})
    ->Unit(benchmark::kMillisecond);

// A press of a colour tool: the undo step's copy of the colours, the layer made its own, the
// stroke's start (Clone and Paint copy the colours once more) and its first dab.
void BM_Press(benchmark::State& state, const std::string& tool) {
  MaskEditor& ed = editor(4000);
  prepare(ed, tool, 40, 1.0);
  const QPoint centre(ed.canvas->width() / 2, ed.canvas->height() / 2);
  for (auto _ : state) {
    send_mouse(ed, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    state.PauseTiming();
    send_mouse(ed, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_Press, heal, std::string("heal"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Press, clone, std::string("clone"))->Unit(benchmark::kMillisecond);

// A press of a mask tool: the mask's copy, the two strokes' starts (each copies its buffer).
void BM_PressErase(benchmark::State& state) {
  MaskEditor& ed = editor(4000);
  prepare(ed, "erase", 40, 1.0);
  const QPoint centre(ed.canvas->width() / 2, ed.canvas->height() / 2);
  for (auto _ : state) {
    send_mouse(ed, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    state.PauseTiming();
    send_mouse(ed, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PressErase)->Unit(benchmark::kMillisecond);

void BM_UndoThenRedo(benchmark::State& state, bool timed_undo) {
  MaskEditor& ed = editor(4000);
  prepare(ed, "heal", 40, 1.0);
  send_mouse(ed, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
  for (auto _ : state) {
    if (!timed_undo) state.PauseTiming();
    ed.undo();
    if (!timed_undo) state.ResumeTiming();
    if (timed_undo) state.PauseTiming();
    ed.redo();
    if (timed_undo) state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_UndoThenRedo, undo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UndoThenRedo, redo, false)->Unit(benchmark::kMillisecond);

void BM_PanRender(benchmark::State& state) {
  MaskEditor& ed = editor(static_cast<int>(state.range(0)));
  prepare(ed, "heal", 40, 1.0);
  send_mouse(ed, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
  int i = 0;
  for (auto _ : state) {
    ed.pan[0] += (i++ % 2 ? -7 : 7);
    ed._render();
  }
}
BENCHMARK(BM_PanRender)->Arg(1633)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_WheelRender(benchmark::State& state) {
  MaskEditor& ed = editor(4000);
  prepare(ed, "heal", 40, 1.0);
  send_mouse(ed, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
  const QPoint at(ed.canvas->width() / 3, ed.canvas->height() / 3);
  int i = 0;
  for (auto _ : state) {
    QWheelEvent wheel(at, ed.canvas->mapToGlobal(at), {}, {0, i++ % 2 ? -120 : 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(ed.canvas, &wheel);
  }
}
BENCHMARK(BM_WheelRender)->Unit(benchmark::kMillisecond);

void BM_ToolSwitch(benchmark::State& state) {
  MaskEditor& ed = editor(4000);
  send_mouse(ed, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
  int i = 0;
  for (auto _ : state) {
    ed._buttons.at(i++ % 2 ? "heal" : "light")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_ToolSwitch)->Unit(benchmark::kMillisecond);


// Click tools on 12 megapixels: a wand click and a Ctrl+click flood, each end to end through the
// editor (undo step, flood, blend, render), and Apply's harvest of the full-size result.
void BM_Click(benchmark::State& state, const std::string& tool, Qt::KeyboardModifiers mods) {
  MaskEditor& ed = editor(4000);
  send_mouse(ed, QEvent::MouseButtonRelease, {0, 0}, Qt::NoButton);
  ed._buttons.at(tool)->click();
  ed.fit();
  const QPoint at = ed._offset + QPoint(4, 4);  // the background in the corner
  for (auto _ : state) {
    QMouseEvent press(QEvent::MouseButtonPress, at, ed.canvas->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, mods);
    QApplication::sendEvent(ed.canvas, &press);
    state.PauseTiming();
    send_mouse(ed, QEvent::MouseButtonRelease, at, Qt::NoButton);
    ed.undo();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_Click, wand_12mp, std::string("wand"), Qt::NoModifier)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Click, flood_12mp, std::string("paint"), Qt::ControlModifier)
    ->Unit(benchmark::kMillisecond);

void BM_Harvest(benchmark::State& state) {
  MaskEditor& ed = editor(4000);
  for (auto _ : state) ed.harvest();
}
BENCHMARK(BM_Harvest)->Unit(benchmark::kMillisecond);

}  // namespace
