// Layout and SABRE routing.
//
// Yardstick/<circuit>: layout + routing (method "decay") onto the 20-qubit
//   Tokyo coupling map, 11 runs in one iteration; counters are the SWAPs that
//   routing inserts (median, min, max over the 11 runs) and the published
//   SABRE figure in SWAPs (-1 where none is published). Ising chains embed
//   into the map (no SWAP expected); QFT, Bernstein-Vazirani and a random
//   circuit do not.
// Speed/<map>/<qubits>/<gates>: layout + routing of a random circuit (half
//   one-qubit gates, half CNOT/CZ on random pairs) onto a grid or a
//   heavy-hex map; counter "per_gate" is the wall time per input gate (the
//   trials run on their own threads).
// Full<map>/<qubits>/<gates>: the same circuits and maps through the whole
//   default transpiler (level 2, routing, no basic gates), counter as above.
// GridScale/<side>: layout + routing (method "decay") of kCnotsPerQubit random
//   CNOTs per qubit (each after an H or T) onto a side x side grid, 8 x 8 up
//   to 45 x 45, the largest square grid the coupling graph takes; counters
//   "per_emitted" (wall time per gate of the routed circuit, SWAPs included),
//   "cpu_per_emitted" (the same in CPU time of the whole process, both trials
//   included, which a busy machine disturbs less), "swaps" and "emitted". The
//   work grows with the grid, so only the per-gate figures compare across
//   sizes.
// Completion/<shape>: the coupling graph of the largest standard map of a
//   shape completed as a transpilation does (distances, adjacency, largest
//   component): "linear" 2,048, "square" 2,024 (45 x 45) and "all-to-all"
//   2,048 qubits.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// for the speed figures; the machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

#include "BenchCircuits.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

using EdgeList = std::vector<std::vector<int>>;

EdgeList tokyo_edges() {
  EdgeList edges;
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c) edges.push_back({row * 5 + c, row * 5 + c + 1});
  for (int i = 0; i < 15; ++i) edges.push_back({i, i + 5});
  const int crossings[][2] = {{1, 7},  {2, 6},  {3, 9},   {4, 8},   {5, 11},  {6, 10},
                              {7, 13}, {8, 12}, {11, 17}, {12, 16}, {13, 19}, {14, 18}};
  for (const auto& c : crossings) edges.push_back({c[0], c[1]});
  return edges;
}

EdgeList grid_edges(int rows, int cols) {
  EdgeList edges;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int v = r * cols + c;
      if (c + 1 < cols) edges.push_back({v, v + 1});
      if (r + 1 < rows) edges.push_back({v, v + cols});
    }
  return edges;
}

// A hexagonal lattice drawn as a brick wall (rows of vertices, vertical
// links alternating), with one extra qubit on every edge; grown until it has
// at least `qubits` nodes.
EdgeList heavy_hex_edges(int qubits) {
  for (int size = 1;; ++size) {
    const int rows = size + 1, width = 2 * size + 2;
    std::vector<std::pair<int, int>> lattice;
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x) {
        const int v = r * width + x;
        if (x + 1 < width) lattice.emplace_back(v, v + 1);
        if (r + 1 < rows && (x + r) % 2 == 0) lattice.emplace_back(v, v + width);
      }
    int next = rows * width;
    if (next + static_cast<int>(lattice.size()) < qubits) continue;
    EdgeList edges;
    for (const auto& [a, b] : lattice) {
      edges.push_back({a, next});
      edges.push_back({next, b});
      ++next;
    }
    return edges;
  }
}

QGate gate1(GateType type, size_t q, std::vector<double> params = {}) { return QGate(type, {q}, params); }
QGate cnot(size_t c, size_t t) { return QGate(CNOT, {c, t}, {}); }

// Transverse-field Ising chain: per Trotter step ZZ on every neighbour pair
// (CNOT-RZ-CNOT), then RX on every qubit.
std::vector<QGate> ising_chain(size_t n, int steps) {
  std::vector<QGate> gates;
  for (size_t q = 0; q < n; ++q) gates.push_back(gate1(H, q));
  for (int s = 0; s < steps; ++s) {
    for (size_t q = 0; q + 1 < n; ++q) {
      gates.push_back(cnot(q, q + 1));
      gates.push_back(gate1(RZ, q + 1, {0.2}));
      gates.push_back(cnot(q, q + 1));
    }
    for (size_t q = 0; q < n; ++q) gates.push_back(gate1(RX, q, {0.1}));
  }
  return gates;
}

// Textbook QFT; each controlled phase as two CNOTs and two phase rotations.
std::vector<QGate> qft(size_t n) {
  std::vector<QGate> gates;
  for (size_t t = 0; t < n; ++t) {
    gates.push_back(gate1(H, t));
    for (size_t c = t + 1; c < n; ++c) {
      const double angle = M_PI / double(uint64_t{1} << (c - t));
      gates.push_back(cnot(c, t));
      gates.push_back(gate1(U1, t, {-angle / 2}));
      gates.push_back(cnot(c, t));
      gates.push_back(gate1(U1, t, {angle / 2}));
    }
  }
  return gates;
}

// Secret of all ones on n - 1 data qubits, the last qubit the answer qubit.
std::vector<QGate> bernstein_vazirani(size_t n) {
  std::vector<QGate> gates;
  const size_t answer = n - 1;
  gates.push_back(gate1(X, answer));
  for (size_t q = 0; q < n; ++q) gates.push_back(gate1(H, q));
  for (size_t q = 0; q < answer; ++q) gates.push_back(cnot(q, answer));
  for (size_t q = 0; q < answer; ++q) gates.push_back(gate1(H, q));
  return gates;
}

std::vector<QGate> random_cnots(size_t n, size_t cnots, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<QGate> gates;
  for (size_t i = 0; i < cnots; ++i) {
    const size_t a = engine() % n;
    size_t b = engine() % (n - 1);
    if (b >= a) ++b;
    gates.push_back(gate1(engine() % 2 ? H : T, a));
    gates.push_back(cnot(a, b));
  }
  return gates;
}

LayoutPass g_layout("default", 1);
RoutingPass g_routing("default", 1);

DAGQCircuit layout_and_route(const std::vector<QGate>& gates, const EdgeList& edges) {
  DAGQCircuit graph;
  graph.add_vertexs(gates);
  Transpiler transpiler({g_layout, g_routing});
  transpiler.transpile(graph, edges, "", "", "decay", "", "", "", 2, {});
  return graph;
}

size_t swap_count(const DAGQCircuit& graph) {
  size_t swaps = 0;
  for (const DAGNode& node : graph.m_node_list) swaps += node.gate.gate_type() == SWAP;
  return swaps;
}

void yardstick(benchmark::State& state, std::vector<QGate> gates, double published_swaps) {
  const EdgeList edges = tokyo_edges();
  std::vector<double> swaps;
  for (auto _ : state) {
    swaps.clear();
    for (int run = 0; run < 11; ++run) swaps.push_back(double(swap_count(layout_and_route(gates, edges))));
  }
  std::sort(swaps.begin(), swaps.end());
  state.counters["median"] = swaps[swaps.size() / 2];
  state.counters["min"] = swaps.front();
  state.counters["max"] = swaps.back();
  state.counters["published"] = published_swaps;
}

QProg program_of(size_t qubits, const std::vector<QGate>& gates) {
  QProg prog(qubits);
  for (const QGate& gate : gates) prog << gate;
  return prog;
}

// Both speed families share the circuits and maps; only what is timed differs.
enum class Stage { LayoutRouting, Full };

void speed(benchmark::State& state, const EdgeList& edges, Stage stage) {
  const size_t qubits = size_t(state.range(0)), count = size_t(state.range(1));
  const auto gates = bench_circuits::random_gates(qubits, count, 17 + count);
  if (stage == Stage::LayoutRouting) {
    for (auto _ : state) benchmark::DoNotOptimize(layout_and_route(gates, edges));
  } else {
    const QProg prog = program_of(qubits, gates);
    for (auto _ : state) benchmark::DoNotOptimize(Transpiler().transpile(prog, edges, {}, 2, {}));
  }
  state.counters["per_gate"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

EdgeList grid_for(int qubits) {
  return qubits == 20 ? grid_edges(5, 4) : qubits == 50 ? grid_edges(10, 5) : grid_edges(10, 10);
}

void SpeedGrid(benchmark::State& state) { speed(state, grid_for(int(state.range(0))), Stage::LayoutRouting); }
void SpeedHeavyHex(benchmark::State& state) {
  speed(state, heavy_hex_edges(int(state.range(0))), Stage::LayoutRouting);
}
void FullGrid(benchmark::State& state) { speed(state, grid_for(int(state.range(0))), Stage::Full); }
void FullHeavyHex(benchmark::State& state) { speed(state, heavy_hex_edges(int(state.range(0))), Stage::Full); }

constexpr size_t kCnotsPerQubit = 4;

void GridScale(benchmark::State& state) {
  const int side = int(state.range(0));
  const size_t qubits = size_t(side) * size_t(side);
  const EdgeList edges = grid_edges(side, side);
  const auto gates = random_cnots(qubits, kCnotsPerQubit * qubits, 29 + qubits);
  size_t emitted = 0, swaps = 0;
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    const DAGQCircuit routed = layout_and_route(gates, edges);
    emitted += routed.m_node_list.size();
    swaps += swap_count(routed);
  }
  const double cpu_seconds = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double runs = double(state.iterations());
  state.counters["emitted"] = double(emitted) / runs;
  state.counters["swaps"] = double(swaps) / runs;
  state.counters["per_emitted"] =
      benchmark::Counter(double(emitted), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cpu_per_emitted"] = cpu_seconds / double(emitted);
}

void Completion(benchmark::State& state, int qubits, const char* shape) {
  const EdgeList edges = generate_topology(qubits, shape);
  for (auto _ : state)
    benchmark::DoNotOptimize(TranspilationParameter(edges, "", "", "decay", "", "", "", 0, {}));
}

void speed_args(benchmark::internal::Benchmark* b) {
  for (int q : {20, 50, 100})
    for (int g : {1000, 3000, 10000}) b->Args({q, g});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(yardstick, ising_model_10, ising_chain(10, 10), 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, ising_model_13, ising_chain(13, 10), 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, ising_model_16, ising_chain(16, 10), 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, qft_10, qft(10), 18)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, qft_16, qft(16), 62)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, bv_10, bernstein_vazirani(10), -1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, bv_16, bernstein_vazirani(16), -1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(yardstick, random_16q_300cx, random_cnots(16, 300, 3), -1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SpeedGrid)->Apply(speed_args);
BENCHMARK(GridScale)->Arg(8)->Arg(16)->Arg(32)->Arg(45)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SpeedHeavyHex)->Apply(speed_args);
BENCHMARK_CAPTURE(Completion, linear, 2048, "linear")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Completion, square, 2024, "square")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Completion, all_to_all, 2048, "all-to-all")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FullGrid)->Apply(speed_args);
BENCHMARK(FullHeavyHex)->Apply(speed_args);
