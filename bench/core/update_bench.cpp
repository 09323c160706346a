// The hash of a downloaded installer, as the start-up reads it on the interface thread when an
// update is waiting: `_hash` of a 200 MiB file (from the page cache after the first round).
//   build/bench/core_update_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/update.h"

namespace {

void BM_HashInstaller(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1048576;
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvel_update_bench_" + std::to_string(::getpid()) + ".exe");
  {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> block(1048576);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 >> 7);
    for (std::size_t done = 0; done < size; done += block.size())
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  for (auto _ : state) benchmark::DoNotOptimize(core::update::_hash(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  std::filesystem::remove(path);
}
BENCHMARK(BM_HashInstaller)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
