// A dense complex product of two n x n matrices as Eigen runs it alone, with
// the team of the calling thread's omp_get_max_threads() (guard 0), and
// inside parallel::ProductTeam (guard 1), as the library runs it: the team
// that the engine's loops would take. Run the two side by side, alternating
// (--benchmark_enable_random_interleaving=true), under taskset and with
// OMP_NUM_THREADS unset or far above the cores, and compare medians.
// Counter threads: the team the product was allowed.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <Eigen/Core>

#include "Core/Threads/internal/ParallelLoop.h"

namespace {

namespace parallel = Korvo3::parallel;

void BM_Product(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const bool guarded = state.range(1) != 0;
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n), b = Eigen::MatrixXcd::Random(n, n);
  Eigen::MatrixXcd c(n, n);
  int threads = 0;
  for (auto _ : state) {
    if (guarded) {
      const parallel::ProductTeam team;
      threads = omp_get_max_threads();
      c.noalias() = a * b;
    } else {
      threads = omp_get_max_threads();
      c.noalias() = a * b;
    }
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_Product)
    ->ArgsProduct({{256, 512, 1024, 2048, 4096}, {0, 1}})
    ->ArgNames({"n", "guard"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);
