// The shell engine's settled rebuild: the real portrait's full rebuild once the input rests, in the
// hidden engine (its on-screen sheet at the draft resolution) beside the classic window zoomed in
// on its page view (a finer sheet), both with their photo work cached.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QTransform>

#include "support/widgets.h"
#include "ui/preview.h"
#include "ui/shell/engine.h"

namespace {

namespace en = ui::shell::engine;
using ui::main_window::Main;

// The portrait opened, prepared and drawn once, the page view zoomed in fourfold.
template <class W>
void open_zoomed(W& w) {
  w.resize(1366, 768);
  w.load(QString(QUORVEL_TESTDATA) + "/grace_hopper.jpg");
  testsupport::wait_until([&] { return !w._preparing && w._sheet_args.has_value(); });
  w.preview->setTransform(QTransform::fromScale(4, 4));
  w.rebuild();
}

void BM_SettledRebuild(benchmark::State& state) {
  const bool engine = state.range(0) != 0;
  std::unique_ptr<Main> w;
  if (engine)
    w = en::Engine::make();
  else
    w = Main::create();
  open_zoomed(*w);
  for (auto _ : state) {
    w->rebuild();
    benchmark::DoNotOptimize(w->preview->item->pixmap().cacheKey());
  }
  state.counters["sheet_dpi"] = w->_zoom_dpi();
  state.SetLabel(engine ? "engine (shell)" : "classic window zoomed in");
}
BENCHMARK(BM_SettledRebuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
