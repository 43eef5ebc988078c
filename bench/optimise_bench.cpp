// Level-2 optimisation and its block task phase.
//
// Level2/q/g: the "pre" optimisation pass at level 2 (two-qubit blocks
//   collapsed until nothing changes) on a built random circuit of q qubits and
//   g gates (half one-qubit H, S, T, RZ, half CNOT or CZ on random pairs). The
//   graph is copied outside the timed region. Counter "per_gate" is the time
//   per input gate; it should stay within 1.5x from 1,000 to 10,000 gates.
// BlockTasks/t: the task phase of one collapsing call (every block's unitary,
//   tensor-product test and replacement) over 4,000 blocks on t threads (1 or
//   4). The speed-up is the ratio of the two medians.
// WholeCall: one full collapsing call on the same 4,000 blocks (task phase on
//   four threads plus the serial graph edit); its excess over BlockTasks/4 is
//   the serial share.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// and read the medians; the machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "BenchCircuits.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/internal/Optimization/OptimizationPass.h"
#include "Transpiler/TranspilationParameter.h"

using namespace Korvo3;

namespace {

// 4,000 blocks of seven gates on 50 disjoint pairs, rounds separated by
// measurements so that no block reaches into the next.
std::vector<QGate> block_gates() {
  std::vector<QGate> gates;
  for (size_t round = 0; round < 80; ++round) {
    for (size_t k = 0; k < 50; ++k) {
      const size_t a = 2 * k, b = 2 * k + 1;
      gates.emplace_back(RZ, std::vector<size_t>{a}, std::vector<double>{0.1 * double(round + 1)});
      gates.emplace_back(H, std::vector<size_t>{b}, std::vector<double>{});
      gates.emplace_back(CNOT, std::vector<size_t>{a, b}, std::vector<double>{});
      gates.emplace_back(T, std::vector<size_t>{a}, std::vector<double>{});
      gates.emplace_back(CZ, std::vector<size_t>{b, a}, std::vector<double>{});
      gates.emplace_back(S, std::vector<size_t>{b}, std::vector<double>{});
      gates.emplace_back(CNOT, std::vector<size_t>{b, a}, std::vector<double>{});
    }
    for (size_t q = 0; q < 100; ++q) gates.emplace_back(Measure, std::vector<size_t>{q}, std::vector<double>{double(q)});
  }
  return gates;
}

void Level2(benchmark::State& state) {
  const auto qubits = static_cast<size_t>(state.range(0));
  const auto count = static_cast<size_t>(state.range(1));
  DAGQCircuit source;
  source.add_vertexs(bench_circuits::random_gates(qubits, count, 7));
  source.build();
  const OptimizationPass pass("pre", 1);
  const TranspilationParameter param({}, "", "", "", "", "", "", 2, {});
  std::unique_ptr<DAGQCircuit> graph;
  for (auto _ : state) {
    state.PauseTiming();  // copying and freeing graphs stays outside the timed region
    graph.reset();
    graph = std::make_unique<DAGQCircuit>(source);
    state.ResumeTiming();
    pass.operate(*graph, param);
    benchmark::DoNotOptimize(graph->get_num_gates());
  }
  state.counters["per_gate"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BlockTasks(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  DAGQCircuit graph;
  graph.add_vertexs(block_gates());
  graph.build();
  const auto blocks = graph.collect_2q_blocks();
  std::vector<std::vector<QGate>> outputs;
  std::vector<uint8_t> flags;
  for (auto _ : state) {
    state.PauseTiming();
    outputs.assign(blocks.size(), {});
    flags.assign(blocks.size(), 0);
    state.ResumeTiming();
    internal::run_block_tasks(graph, blocks, outputs, flags, threads);
    benchmark::DoNotOptimize(flags.data());
  }
  state.counters["blocks"] = double(blocks.size());
}

void WholeCall(benchmark::State& state) {
  DAGQCircuit source;
  source.add_vertexs(block_gates());
  source.build();
  const OptimizationPass pass("pre", 1);
  std::unique_ptr<DAGQCircuit> graph;
  for (auto _ : state) {
    state.PauseTiming();
    graph.reset();
    graph = std::make_unique<DAGQCircuit>(source);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pass.unitary_synthesis(*graph));
  }
}

}  // namespace

BENCHMARK(Level2)->ArgsProduct({{20, 50, 100}, {1000, 10000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BlockTasks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeCall)->Unit(benchmark::kMillisecond)->UseRealTime();
