// Gate dependency graph and subgraph matching.
//
// BuildBlocks/q/g: build the graph's edges and collect its two-qubit blocks on
//   a random circuit of q qubits and g gates (half one-qubit gates H, S, T, RZ
//   on a random qubit, half CNOT or CZ on a random pair). The graph is filled
//   outside the timed region. Counter "per_gate" is the time per gate; linear
//   growth keeps it flat from 1,000 to 10,000 gates.
// Vf2Chain: embed a 60-qubit chain into a 100-qubit grid (10 x 10), without a
//   time budget.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// and read the medians; the machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Transpiler/CouplingGraph.h"
#include "BenchCircuits.h"
#include "Transpiler/DAGQCircuit.h"

using namespace Korvo3;

namespace {

void BuildBlocks(benchmark::State& state) {
  const auto qubits = static_cast<size_t>(state.range(0));
  const auto count = static_cast<size_t>(state.range(1));
  DAGQCircuit graph;
  graph.add_vertexs(bench_circuits::random_gates(qubits, count, 42));
  size_t blocks = 0;
  for (auto _ : state) {
    graph.build();
    blocks = graph.collect_2q_blocks().size();
    benchmark::DoNotOptimize(blocks);
  }
  state.counters["blocks"] = double(blocks);
  state.counters["per_gate"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Vf2Chain(benchmark::State& state) {
  std::vector<std::vector<int>> edges;
  for (int row = 0; row < 10; ++row)
    for (int column = 0; column < 10; ++column) {
      const int node = row * 10 + column;
      if (column + 1 < 10) edges.push_back({node, node + 1});
      if (row + 1 < 10) edges.push_back({node, node + 10});
    }
  DAG grid(edges);
  grid.generate_adj_mat();
  grid.m_vf2_budget = Vf2Budget::unlimited();
  InteractionSets chain(60);
  for (int q = 0; q + 1 < 60; ++q) chain[size_t(q)].insert(q + 1), chain[size_t(q + 1)].insert(q);
  bool found = false;
  for (auto _ : state) {
    found = grid.vf2_subgraph_isomorphism(chain).has_value();
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = found ? 1 : 0;
  state.counters["steps"] = double(grid.m_vf2_steps);
}

}  // namespace

BENCHMARK(BuildBlocks)
    ->ArgsProduct({{20, 50, 100}, {1000, 10000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Vf2Chain)->Unit(benchmark::kMicrosecond);
