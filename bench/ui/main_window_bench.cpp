// The classic window's start: constructing and building Main until its first paint, and putting a
// colour scheme in force with the window open (the theme switch of the Settings window).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace {

// Notes the first paint of a widget.
class PaintSpy : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(obj, e);
  }
};

void BM_ConstructMainToFirstPaint(benchmark::State& state) {
  ui::theme::apply(qApp, "Light");
  for (auto _ : state) {
    auto w = ui::main_window::Main::create();
    PaintSpy spy;
    w->installEventFilter(&spy);
    w->show();
    testsupport::wait_until([&] { return spy.painted; });
    state.PauseTiming();
    w.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConstructMainToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ConstructMainHidden(benchmark::State& state) {
  for (auto _ : state) {
    auto w = ui::main_window::Main::create();
    benchmark::DoNotOptimize(w.get());
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConstructMainHidden)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThemeSwitchWithMainOpen(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  w->show();
  QApplication::processEvents();
  bool dark = false;
  for (auto _ : state) {
    dark = !dark;
    ui::theme::apply(qApp, dark ? "Dark" : "Light");
    QApplication::processEvents();  // the restyled window repaints
  }
}
BENCHMARK(BM_ThemeSwitchWithMainOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
