// Counting and reporting inside other work: `add` on a full counts file (45 days, every name and
// 80 click names a day) and `record` on a full queue of 50 reports, both with real writes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iterator>

#include "core/incidents.h"
#include "core/usage.h"

namespace fs = std::filesystem;
namespace u = core::usage;

namespace {

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "usage_bench.XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string click(int i) {
  std::string name = "ui_click_";
  for (int k = 0; k < 3; ++k, i /= 26) name += static_cast<char>('a' + i % 26);
  return name;
}

void BM_AddOnAFullFile(benchmark::State& state) {
  Folder dir;
  fs::path file = dir.path / "usage.json";
  auto today = u::detail::local_today();
  u::Counts full;
  for (int d = 0; d < u::KEEP_DAYS; ++d) {
    auto day = u::detail::day_text(std::chrono::sys_days(today) - std::chrono::days(d));
    for (const auto& e : u::EVENTS) full[day][e] = 1000 + d;
    for (int c = 0; c < 80; ++c) full[day][click(c)] = c + 1;
  }
  u::_save(file, full);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  for (auto _ : state) u::add("photo_open", 1, file, today);
}
BENCHMARK(BM_AddOnAFullFile)->Unit(benchmark::kMicrosecond);

void BM_RecordRepeatOnAFullQueue(benchmark::State& state) {
  Folder dir;
  fs::path queue = dir.path / "incidents.json";
  core::incidents::Stack tb{{"/src/core/photo.cpp", 120, "core::photo::open"},
                            {"/src/core/codecs.cpp", 88, "core::codecs::read_image"}};
  for (int i = 0; i < 50; ++i) {
    core::incidents::record("error", "could not open photo " + std::to_string(i),
                            "OSError: [Errno 2] No such file: 'C:\\Shop\\a.jpg'", tb, queue);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(queue));
  for (auto _ : state) {
    core::incidents::record("error", "could not open photo 49",
                            "OSError: [Errno 2] No such file: 'C:\\Shop\\b.jpg'", tb, queue);
  }
}
BENCHMARK(BM_RecordRepeatOnAFullQueue)->Unit(benchmark::kMicrosecond);

void BM_RecordNewOnAFullQueue(benchmark::State& state) {
  Folder dir;
  fs::path queue = dir.path / "incidents.json";
  core::incidents::Stack tb{{"/src/core/photo.cpp", 120, "core::photo::open"}};
  for (int i = 0; i < 50; ++i)
    core::incidents::record("error", "p" + std::to_string(i), "", tb, queue);
  int n = 0;
  for (auto _ : state) {
    core::incidents::record("error", "new problem " + std::to_string(n++),
                            "ValueError: the size 12x is not valid", tb, queue);
  }
}
BENCHMARK(BM_RecordNewOnAFullQueue)->Unit(benchmark::kMicrosecond);

}  // namespace
