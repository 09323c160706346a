// The window services that run on every rebuild and every keystroke: a window state taken from
// the controls and compared with the history's current step (after each finished rebuild), and the
// shortcut sheet's search narrowing the window's full sheet (every keystroke in the search box).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>

#include "ui/main_window.h"

namespace {

void BM_StateAndCompare(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  w->custom[w->size_box] = {33, 44};
  w->_push_state();
  for (auto _ : state) {
    const ui::main_window::HistoryState now = w->_state();
    benchmark::DoNotOptimize(now == w->_history.back());
  }
}
BENCHMARK(BM_StateAndCompare)->Unit(benchmark::kMicrosecond);

void BM_StateOnly(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  for (auto _ : state) benchmark::DoNotOptimize(w->_state());
}
BENCHMARK(BM_StateOnly)->Unit(benchmark::kMicrosecond);

// One keystroke each: a word that keeps a few rows, then back to every row.
void BM_SheetNarrow(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  w->show_shortcuts();
  QDialog* sheet = w->findChild<QDialog*>("shortcutsPage");
  auto* search = sheet->findChild<QLineEdit*>();
  QApplication::processEvents();
  bool narrow = true;
  for (auto _ : state) {
    search->setText(narrow ? "zoom" : "");
    narrow = !narrow;
  }
  sheet->close();
}
BENCHMARK(BM_SheetNarrow)->Unit(benchmark::kMicrosecond);

}  // namespace
