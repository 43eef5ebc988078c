// What reading the memory left costs, against what keeping a state costs:
// the noisy roads read it as they keep each state past their first 64 MB.
// memory_left finds the process's cgroups anew each time; a MemoryGauge
// finds them once and reads their files (and MemAvailable, and the mapping
// where an address-space limit is set) on each reading; the process's
// MemoryAccount, which every measured allocation asks, reads its gauge only
// now and then for requests far below the room. Keeping a state of
// n qubits copies 16 2^n bytes into a buffer used before.

#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "Core/Threads/internal/MemoryLeft.h"

namespace {

using Korvo3::parallel::MemoryGauge;

void BM_MemoryLeftFound(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Korvo3::parallel::memory_left());
}
BENCHMARK(BM_MemoryLeftFound);

void BM_GaugeLeft(benchmark::State& state) {
  const MemoryGauge gauge;
  for (auto _ : state) benchmark::DoNotOptimize(gauge.left());
}
BENCHMARK(BM_GaugeLeft);

void BM_GaugeLeftToTouch(benchmark::State& state) {
  const MemoryGauge gauge;
  for (auto _ : state) benchmark::DoNotOptimize(gauge.left_to_touch());
}
BENCHMARK(BM_GaugeLeftToTouch);

// What an allocation of 4 MiB (the smallest measured) pays to ask the
// process's account: mostly served by a recent reading, far from the limit.
void BM_AccountAsk(benchmark::State& state) {
  Korvo3::parallel::MemoryAccount account;
  for (auto _ : state) benchmark::DoNotOptimize(account.ask(size_t{4} << 20));
}
BENCHMARK(BM_AccountAsk);

void BM_KeepState(benchmark::State& state) {
  const std::vector<std::complex<double>> amplitudes(size_t{1} << state.range(0), 0.5);
  std::vector<std::complex<double>> kept(amplitudes.size());
  for (auto _ : state) {
    kept.assign(amplitudes.begin(), amplitudes.end());
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(BM_KeepState)->Arg(12)->Arg(14)->Arg(16)->Arg(18)->Arg(20);

}  // namespace
