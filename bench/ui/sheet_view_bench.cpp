// The sheet on the interface thread: the block of photos as a zoom redraws it (drawn, made a pixmap
// and put over the page) on A4 and 4x6 at 300, 600 and 900 dpi, and the printable 300-dpi sheet
// composed afresh, both from the portrait enlarged four times so that its crop has the pixels.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>

#include "core/image.h"
#include "support/tempdir.h"
#include "ui/main_window.h"
#include "ui/preview.h"

namespace {

using ui::main_window::Main;

// One window per paper with the enlarged portrait open and the sheet filled.
Main& opened(const QString& paper) {
  static testsupport::TempDir dir{"quorvel_sheet_bench"};
  static const QString photo = [] {
    const cv::Mat small = cv::imread(std::string(QUORVEL_TESTDATA) + "/grace_hopper.jpg");
    const cv::Mat big = core::image::resize(small, small.size() * 4, core::image::Filter::lanczos);
    const auto path = dir.path() / "grace_hopper_4x.png";
    cv::imwrite(path.string(), big);
    return QString::fromStdString(path.string());
  }();
  // Kept to the end of the process: a window must not outlive the application object's end.
  static auto* windows = new std::map<QString, Main*>;
  Main*& w = (*windows)[paper];
  if (!w) {
    w = Main::create().release();
    w->resize(1366, 768);
    w->show();
    w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 30x40"));
    w->paper_box->setCurrentText(paper);
    w->open(QStringList{photo});
    QApplication::processEvents();
  }
  return *w;
}

const char* paper_name(int index) { return index == 0 ? "A4" : "4x6"; }

// The block alone, as _render_block draws it.
void BM_RenderBlock(benchmark::State& state) {
  Main& w = opened(paper_name(static_cast<int>(state.range(0))));
  const int dpi = static_cast<int>(state.range(1));
  ui::main_window::RenderedBlock block;
  for (auto _ : state) {
    block = w._render_block(dpi);
    benchmark::DoNotOptimize(block.image.data);
  }
  state.counters["megapixels"] = block.image.total() / 1e6;
  state.SetLabel(paper_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RenderBlock)
    ->ArgsProduct({{0, 1}, {300, 600, 900}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The whole redraw a zoom causes: the block drawn, made a pixmap with alpha and shown.
void BM_ZoomRedraw(benchmark::State& state) {
  Main& w = opened(paper_name(static_cast<int>(state.range(0))));
  const int dpi = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const auto block = w._render_block(dpi);
    w.preview->set_block(ui::preview::pil2pix_rgba(block.image), core::config::mm2px(block.x_mm),
                         core::config::mm2px(block.y_mm),
                         static_cast<double>(core::config::DPI) / dpi);
    benchmark::DoNotOptimize(w.preview->block->pixmap().cacheKey());
  }
  state.SetLabel(paper_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ZoomRedraw)
    ->ArgsProduct({{0, 1}, {300, 600, 900}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The printable sheet at 300 dpi, composed afresh (the first save or print after a change).
void BM_SheetImage300(benchmark::State& state) {
  Main& w = opened(paper_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    w.sheet = cv::Mat();
    benchmark::DoNotOptimize(w.sheet_image().data);
  }
  state.SetLabel(paper_name(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SheetImage300)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
