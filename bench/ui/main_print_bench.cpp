// One page as the window prints it: the real portrait's Passport 35x45 sheet on A4 rendered at
// 600 dpi by the window's page, with the label drawn and the print lift and sharpening on.

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <filesystem>

#include "core/enhance.h"
#include "ui/main_window.h"
#include "ui/main_window/print_command.h"

namespace {

void BM_WindowPageWrapped600Dpi(benchmark::State& state) {
  auto w = ui::main_window::Main::create();
  w->auto_remove = false;
  w->load(QString::fromStdString(
      (std::filesystem::path(QUORVEL_TESTDATA) / "grace_hopper.jpg").string()));
  w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 35x45"));
  w->fill->setChecked(false);
  w->copies->setValue(1);
  w->rebuild();
  ui::main_window::PrintOptions options;
  options.scope = "current";
  options.guides = "none";
  options.label = true;
  const auto pages = ui::main_window::detail::with_print_finish(
      w->_pages_to_print(options.scope, options), core::enhance::PRINT_LIFT,
      core::enhance::PRINT_SHARPEN);
  for (auto _ : state) benchmark::DoNotOptimize(pages.front()(600).data);
  state.SetLabel("A4 sheet, label, lift and sharpening at 600 dpi");
}
BENCHMARK(BM_WindowPageWrapped600Dpi)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
