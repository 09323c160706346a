// The shell workspace's hot paths under the operator's hand: the canvas repainted on every step of
// a pointer drag (1024 and 2048 previews, smoothed below 2 screen pixels per preview pixel and not
// above), a finished preview turned into a pixmap, one key move among ten photos with its strip
// rebuild, and the longest stall of the interface thread while ten photos open.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "support/tempdir.h"
#include "support/widgets.h"
#include "ui/shell/style.h"
#include "ui/shell/workspace.h"

namespace {

namespace ws = ui::shell::workspace;
namespace st = ui::shell::style;

ws::PhotoPtr photo_of_side(int side) {
  QImage img(side, side * 3 / 4, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  return std::make_shared<const ws::Photo>(ws::Photo{"/bench/photo.jpg", QPixmap::fromImage(img),
                                                     QSize(side * 2, side * 3 / 2), std::nullopt});
}

// One paint of the canvas as a drag step causes it: the view moved by a pixel, then drawn.
void BM_CanvasPaint(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bool smoothed = state.range(1) != 0;
  ws::PhotoCanvas canvas;
  canvas.resize(1100, 700);
  canvas.set_photo(photo_of_side(side));
  canvas._scale = smoothed ? 0.6 : 2.5;
  canvas._fitted = false;
  QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
  double dx = 1;
  for (auto _ : state) {
    canvas.pan(dx, 0);
    dx = -dx;
    canvas.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetLabel(std::to_string(side) + (smoothed ? " smoothed" : " unsmoothed"));
}
BENCHMARK(BM_CanvasPaint)
    ->Args({1024, 1})
    ->Args({1024, 0})
    ->Args({2048, 1})
    ->Args({2048, 0})
    ->Unit(benchmark::kMillisecond);

// A preview's bytes to the pixmap the canvas keeps: once per photo that arrives.
void BM_ToPixmap(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  core::preview::Preview p;
  p.width = side;
  p.height = side * 3 / 4;
  p.rgba.assign(static_cast<std::size_t>(p.width) * p.height * 4, 200);
  for (auto _ : state) benchmark::DoNotOptimize(ws::to_pixmap(p).cacheKey());
}
BENCHMARK(BM_ToPixmap)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

// The shell's centre with the kit's sheet.
struct Centre {
  Centre() {
    root.setObjectName("shellRoot");
    root.setStyleSheet(st::stylesheet());
    auto* lay = new QHBoxLayout(&root);
    canvas = new ws::PhotoCanvas;
    strip = new ws::PhotoStrip;
    lay->addWidget(canvas, 1);
    lay->addWidget(strip);
    space = new ws::Workspace(canvas, strip, &root);
    root.resize(1366, 768);
    root.show();
  }
  QWidget root;
  ws::PhotoCanvas* canvas;
  ws::PhotoStrip* strip;
  ws::Workspace* space;
};

// One Down key on the current thumbnail among ten: the move, the strip rebuilt from its pixmaps,
// the old buttons deleted and the focus back on the moved one.
void BM_KeyMoveAmongTen(benchmark::State& state) {
  Centre c;
  for (int i = 0; i < 10; ++i) {
    auto p = photo_of_side(1024);
    c.space->photos.push_back(std::make_shared<const ws::Photo>(
        ws::Photo{"/bench/p" + std::to_string(i) + ".jpg", p->pixmap, p->original, std::nullopt}));
  }
  c.space->_rebuild_strip();
  c.space->show(0);
  QApplication::processEvents();
  for (auto _ : state) {
    const int at = c.strip->current();
    QKeyEvent down(QEvent::KeyPress, at == 9 ? Qt::Key_PageUp : Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(c.strip->thumb(at), &down);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_KeyMoveAmongTen)->Unit(benchmark::kMillisecond);

// Ten big photos opened at once: the longest gap between two turns of the interface thread's
// event loop until all ten are on the strip (counter max_stall_ms), and the time to all ten.
void BM_TenPhotosOpenStall(benchmark::State& state) {
  testsupport::TempDir dir("quorvel_ws_bench");
  QImage big(4000, 3000, QImage::Format_RGB32);
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x) big.setPixel(x, y, qRgb(x & 255, y & 255, 128));
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 10; ++i) {
    files.push_back(dir.path() / ("big_" + std::to_string(i) + ".jpg"));
    big.save(ws::path_text(files.back()), "JPG", 92);
  }
  double worst = 0;
  for (auto _ : state) {
    Centre c;
    c.space->preview_side = 1024;
    QApplication::processEvents();
    QElapsedTimer turn;
    double stall = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      stall = std::max(stall, turn.nsecsElapsed() / 1e6);
      turn.restart();
    });
    tick.start(0);
    turn.start();
    for (const auto& f : files) c.space->open(f);
    testsupport::wait_until([&] { return c.space->photos.size() == 10; });
    tick.stop();
    worst = std::max(worst, stall);
  }
  state.counters["max_stall_ms"] = worst;
}
BENCHMARK(BM_TenPhotosOpenStall)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
