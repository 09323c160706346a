// The converter on a 3-page text PDF (an e-ticket: text and a photo on each A4 page): to PDF under
// 50 KB (its pictures squeezed, its text kept) and to HEIC under 200 KB (each page drawn at 200
// dpi and fitted by the quality-then-pixels ladder). Each run is seconds long: one iteration.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

#include "core/codecs.h"
#include "core/convert.h"
#include "core/image.h"
#include "support/pdf_make.h"

namespace fs = std::filesystem;

namespace {

fs::path ticket(const fs::path& dir) {
  testsupport::PdfMaker m;
  const cv::Mat portrait = core::image::resize(
      core::codecs::read_image(fs::path(QUORVEL_TESTDATA) / "astronaut.png"), cv::Size(1200, 1200),
      core::image::Filter::lanczos);
  const std::string pic = m.raw_picture(portrait);
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::string> lines{"E-TICKET page " + std::to_string(i),
                                   "Passenger: DOE JOHN   Train 1234   Coach 5 Seat 42"};
    for (int k = 0; k < 25; ++k) lines.push_back("Condition " + std::to_string(k) + " of carriage.");
    m.page(595, 842, lines, {{pic, 300, 80, 250, 250}});
  }
  return m.save(dir / "ticket.pdf");
}

void run(benchmark::State& state, const char* target, double max_kb) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel_convert_bench_" + std::string(target));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path pdf = ticket(dir);
  for (auto _ : state) {
    const fs::path out = dir / "out";
    const auto r = core::convert::convert_file(pdf, out, target, max_kb);
    if (r.status != "ok") state.SkipWithError(r.message.c_str());
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}

void BM_TicketToPdfUnder50Kb(benchmark::State& state) { run(state, "PDF", 50); }
void BM_TicketToHeicUnder200Kb(benchmark::State& state) {
  if (!core::convert::find_target("HEIC")) {
    state.SkipWithError("HEIC cannot be written here");
    return;
  }
  run(state, "HEIC", 200);
}

}  // namespace

BENCHMARK(BM_TicketToPdfUnder50Kb)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TicketToHeicUnder200Kb)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
