// The writes the operator waits for at the counter, through the window's own commands on the real
// portrait: the A4 sheet exported at 300 dpi as PDF and as JPEG (the sheet kept composed, as after
// any rebuild), and the 35x45 photo saved as a JPEG fitted into 20-50 KB.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QSettings>
#include <filesystem>

#include "support/tempdir.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using ui::main_window::Main;

std::unique_ptr<Main> opened_portrait() {
  auto w = Main::create();
  w->resize(1366, 768);
  w->show();
  w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 35x45"));
  w->open(QStringList{QString(QUORVEL_TESTDATA) + "/grace_hopper.jpg"});
  QApplication::processEvents();
  return w;
}

// One export per iteration into a fresh folder name, the file removed outside the timing.
void export_sheet(benchmark::State& state, const char* ext) {
  auto w = opened_portrait();
  if (!w->_sheet_ready()) {
    state.SkipWithError("no printable sheet in this build");
    return;
  }
  testsupport::TempDir dir("quorvel_export_bench");
  const fs::path out = dir / (std::string("sheet") + ext);
  for (auto _ : state) {
    w->export_(QString::fromStdString(out.string()));
    state.PauseTiming();
    if (!fs::exists(out)) {
      state.SkipWithError("nothing was written");
      break;
    }
    state.counters["kb"] = static_cast<double>(fs::file_size(out)) / 1024;
    fs::remove(out);
    state.ResumeTiming();
  }
}

void BM_ExportA4SheetPdf(benchmark::State& state) { export_sheet(state, ".pdf"); }
BENCHMARK(BM_ExportA4SheetPdf)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ExportA4SheetJpeg(benchmark::State& state) { export_sheet(state, ".jpg"); }
BENCHMARK(BM_ExportA4SheetJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_SavePhotoJpegInto20To50Kb(benchmark::State& state) {
  auto w = opened_portrait();
  testsupport::TempDir dir("quorvel_save_bench");
  w->settings->setValue("default/save_min_kb", 20);
  w->settings->setValue("default/save_max_kb", 50);
  const fs::path out = dir / "photo.jpg";
  for (auto _ : state) {
    w->save_photo(QString::fromStdString(out.string()));
    state.PauseTiming();
    if (!fs::exists(out)) {
      state.SkipWithError("nothing was written");
      break;
    }
    state.counters["kb"] = static_cast<double>(fs::file_size(out)) / 1024;
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SavePhotoJpegInto20To50Kb)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
