// The shell kit's hot spots: building the style sheet (every theme switch), drawing a line icon
// (every button and card made, and the empty canvas at each paint), and putting a fresh sheet on a
// column of kit widgets.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <clocale>
#include <cstdlib>

#include "ui/shell/glyphs.h"
#include "ui/shell/parts.h"
#include "ui/shell/style.h"

namespace {

namespace st = ui::shell::style;
namespace gl = ui::shell::glyphs;
namespace parts = ui::shell::parts;

// The sheet with its two glyph files already kept (the case after the first switch).
void BM_Stylesheet(benchmark::State& state) {
  st::use(state.range(0) != 0);
  benchmark::DoNotOptimize(st::stylesheet());
  for (auto _ : state) benchmark::DoNotOptimize(st::stylesheet());
  state.SetLabel(state.range(0) != 0 ? "dark" : "light");
}
BENCHMARK(BM_Stylesheet)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// An icon drawn from its SVG data at the default 40 px, at a button's 18 px and the canvas's 96.
void BM_Glyph(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(gl::glyph("settings", std::nullopt, size));
  state.SetLabel("settings at " + std::to_string(size) + " px");
}
BENCHMARK(BM_Glyph)->Arg(40)->Arg(18)->Arg(96)->Unit(benchmark::kMicrosecond);

// A glyph file that is already kept: one existence check on disk.
void BM_GlyphFileKept(benchmark::State& state) {
  benchmark::DoNotOptimize(gl::glyph_file("down", "#d3d9e6"));
  for (auto _ : state) benchmark::DoNotOptimize(gl::glyph_file("down", "#d3d9e6"));
}
BENCHMARK(BM_GlyphFileKept)->Unit(benchmark::kMicrosecond);

// A fresh sheet set on a column of three cards with slider rows, buttons and switches, and the
// column polished again: the kit's share of a theme switch.
void BM_RestyleKitColumn(benchmark::State& state) {
  QWidget root;
  root.setObjectName("shellRoot");
  auto* column = new QVBoxLayout(&root);
  for (const char* title : {"Photo", "Enhance", "Crop & Frame"}) {
    auto* card = new parts::Card(title, st::section_edge("photo"), {}, &root, true);
    for (int i = 0; i < 4; ++i)
      card->body->addWidget(new parts::SliderRow("Row", 0, -100, 100, {}, {.reset = true}));
    card->body->addLayout(parts::row(
        {parts::button("Open", "folder", {.primary = true}), parts::button("Turn", "turn")}));
    card->body->addLayout(parts::switch_row("Cut marks", true));
    column->addWidget(card);
  }
  root.resize(360, 900);
  root.setStyleSheet(st::stylesheet());
  root.ensurePolished();
  bool dark = false;
  for (auto _ : state) {
    st::use(dark);
    root.setStyleSheet(st::stylesheet());
    for (QWidget* w : root.findChildren<QWidget*>()) w->ensurePolished();
    dark = !dark;
  }
  state.SetLabel(std::to_string(root.findChildren<QWidget*>().size()) + " widgets");
}
BENCHMARK(BM_RestyleKitColumn)->Unit(benchmark::kMillisecond);

}  // namespace
