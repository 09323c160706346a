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

// An offscreen application at the counter's screen size, with its settings in a temporary folder.
int main(int argc, char** argv) {
  const auto home = std::filesystem::temp_directory_path() / "quorvel_main_window_bench";
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", (home / "settings").c_str(), 1);
  setenv("LOCALAPPDATA", (home / "appdata").c_str(), 1);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", testsupport::offscreen_platform(1366, 768).c_str(), 1);
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((home / "settings").string()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
