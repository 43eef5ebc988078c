// Small and mid-size complex products, n x n times n x n, to weigh where
// Eigen keeps its temporary blocks. Built twice from this file:
// product_buffers_bench with the library's Eigen settings (every buffer on
// the heap, see include/Core/EigenConfig.h) and product_buffers_stack_bench
// with Eigen's default (buffers up to 128 KiB on the stack). Run the two
// alternately on the same cores and compare their medians.

#include <benchmark/benchmark.h>

#include <Eigen/Core>

namespace {

void BM_SmallProduct(benchmark::State& state) {
  const Eigen::Index n = state.range(0);
  const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n), b = Eigen::MatrixXcd::Random(n, n);
  Eigen::MatrixXcd c(n, n);
  for (auto _ : state) {
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["stack_limit"] = EIGEN_STACK_ALLOCATION_LIMIT;
}

}  // namespace

BENCHMARK(BM_SmallProduct)->RangeMultiplier(2)->Range(8, 256)->Unit(benchmark::kMicrosecond);
