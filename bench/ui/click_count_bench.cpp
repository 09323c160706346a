// The click counter's hand-over: one add of the usage counts per distinct name, each a real
// read-change-write of a full usage.json (45 days, every event and 80 click names a day), for 10
// and for 40 names. BM_QuitFlush is the whole hand-over on the interface thread (as at quit);
// BM_TimedFlush is what the timer's flush costs the interface thread now that the writing goes to
// the job service (the job is waited for outside the timing).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/usage.h"
#include "support/tempdir.h"
#include "ui/click_count.h"
#include "ui/jobs.h"

namespace {

std::string click_name(int i) {
  std::string letters;
  for (int n = i; ; n /= 26) {
    letters += static_cast<char>('a' + n % 26);
    if (n < 26) break;
  }
  return "button " + letters;
}

// A usage.json holding 45 full days.
core::usage::Counts full_file() {
  core::usage::Counts all;
  auto day = std::chrono::sys_days(core::usage::detail::local_today());
  for (int d = 0; d < core::usage::KEEP_DAYS; ++d) {
    auto& counts = all[core::usage::detail::day_text(std::chrono::year_month_day(day - std::chrono::days(d)))];
    for (const auto& e : core::usage::EVENTS) counts[e] = 7 + d;
    for (int i = 0; i < static_cast<int>(core::usage::MAX_CLICK_NAMES); ++i)
      counts[core::usage::click_event(click_name(i))] = 3 + i;
  }
  return all;
}

template <bool Timed>
void flush_bench(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  const auto path = core::usage::default_path();
  std::filesystem::create_directories(path.parent_path());
  const auto counts = full_file();
  std::vector<std::unique_ptr<QPushButton>> buttons;
  for (int i = 0; i < names; ++i) {
    buttons.push_back(std::make_unique<QPushButton>(QString::fromStdString(click_name(i))));
    buttons.back()->resize(80, 30);
  }
  ui::click_count::ClickCounter counter;
  core::usage::_save(path, counts);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& b : buttons) {
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      counter.eventFilter(b.get(), &release);
    }
    state.ResumeTiming();
    if constexpr (Timed) {
      counter.flush_later();
      state.PauseTiming();
      while (ui::jobs::detail::in_flight() > 0) QCoreApplication::processEvents();
      state.ResumeTiming();
    } else {
      counter.flush();
    }
  }
  state.SetLabel(std::to_string(std::filesystem::file_size(path) / 1024) + " KiB usage.json");
}
void BM_QuitFlush(benchmark::State& state) { flush_bench<false>(state); }
void BM_TimedFlush(benchmark::State& state) { flush_bench<true>(state); }
BENCHMARK(BM_QuitFlush)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimedFlush)->Arg(10)->Arg(40)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
