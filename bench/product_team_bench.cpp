// A dense complex product of two n x n matrices: as Eigen runs it alone,
// with the team of the calling thread's omp_get_max_threads() (rule 0); in a
// ProductTeam opened for a decomposition of that size (rule 1), which takes
// the team the engine's loops would take; and in one opened for the product
// itself (rule 2), as the library runs it: a coarse product takes every
// usable core, whatever other work takes there. Run the rules side by side,
// alternating (--benchmark_enable_random_interleaving=true), under taskset,
// with OMP_NUM_THREADS unset or far above the cores, on quiet cores and
// beside busy loops on the same cores, and compare medians. Counter threads:
// the team the product was allowed.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <Eigen/Core>
#include <optional>

#include "Core/Threads/internal/ParallelLoop.h"

namespace {

namespace parallel = Korvo3::parallel;

void BM_Product(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const int rule = static_cast<int>(state.range(1));
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n), b = Eigen::MatrixXcd::Random(n, n);
  Eigen::MatrixXcd c(n, n);
  const double side = static_cast<double>(n);
  int threads = 0;
  for (auto _ : state) {
    std::optional<parallel::ProductTeam> team;
    if (rule == 1) team.emplace(parallel::DenseWork::decomposition(side, side));
    if (rule == 2) team.emplace(parallel::DenseWork::product(side, side, side));
    threads = omp_get_max_threads();
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["threads"] = threads;
}

}  // namespace

BENCHMARK(BM_Product)
    ->ArgsProduct({{128, 192, 256, 384, 512, 1024, 2048}, {0, 1, 2}})
    ->ArgNames({"n", "rule"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.3);
