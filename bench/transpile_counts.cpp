// CNOTs out and wall time of the device entry (Transpiler().transpile with a
// coupling map, no initial mapping, basic gates CNOT and U3) at levels 0, 1
// and 2 on six circuit families:
//
//   qft8-line    QFT on 8 qubits (H and CP, no final swaps) on a line of 8
//   qft16-grid   QFT on 16 qubits on a 4 x 4 grid
//   qft20-line   QFT on 20 qubits on a line of 20
//   layers10     10 layers of RY and RZ on every qubit and CNOTs on n/2
//                random disjoint pairs, 10 qubits, on a 3 x 4 grid without
//                its last two vertices
//   layers20     the same on 20 qubits and a 4 x 5 grid
//   qaoa10-line  QAOA p = 2 on a ring: H, RZZ(i, i + 1 mod n), RX, 10 qubits,
//                on a line of 10
//
// Each figure is the median over `seeds` circuits (the layered ones draw
// their pairs and angles from the seed; the others are one circuit) and
// `repeats` calls each (arguments: seeds, repeats, and optionally one
// circuit's name and one level): CNOTs, wall time and the process's CPU time (every
// thread's), which a busy machine disturbs less. Built against another tree with
// bench/build_against.py the same source weighs that tree side by side:
//
//   bench/build_against.py /work/main bench/transpile_counts.cpp /tmp/old_transpile_counts
//   taskset -c 2,3 /tmp/old_transpile_counts 5 3; taskset -c 2,3 build/bench/transpile_counts 5 3
//
// Counts are medians over 21 seeds by default: five leave the layered
// circuits' medians several CNOTs from those of a hundred.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Median.h"
#include "Transpiler/Transpiler.h"

using namespace Korvo3;

namespace {

using EdgeList = std::vector<std::vector<int>>;
constexpr double kPi = 3.141592653589793;

EdgeList line(int n) {
  EdgeList edges;
  for (int q = 0; q + 1 < n; ++q) edges.push_back({q, q + 1});
  return edges;
}

// Row-major vertices r * cols + c; the last `missing` vertices are left out.
EdgeList grid(int rows, int cols, int missing = 0) {
  const int count = rows * cols - missing;
  EdgeList edges;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const int v = r * cols + c;
      if (c + 1 < cols && v + 1 < count) edges.push_back({v, v + 1});
      if (r + 1 < rows && v + cols < count) edges.push_back({v, v + cols});
    }
  return edges;
}

QGate named(GateType kind, std::vector<size_t> qubits, std::vector<double> parameters = {}) {
  return QGateImplementation::getInstance().implement(kind, std::move(qubits), {}, parameters);
}

QProg qft(size_t n, uint64_t) {
  QProg prog;
  for (size_t j = 0; j < n; ++j) {
    prog << named(H, {j});
    for (size_t k = j + 1; k < n; ++k) prog << named(CP, {k, j}, {kPi / double(size_t{1} << (k - j))});
  }
  return prog;
}

QProg layers(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  QProg prog;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  for (int layer = 0; layer < 10; ++layer) {
    for (size_t q = 0; q < n; ++q) {
      prog << named(RY, {q}, {angle(engine)});
      prog << named(RZ, {q}, {angle(engine)});
    }
    std::shuffle(order.begin(), order.end(), engine);
    for (size_t k = 0; k + 1 < n; k += 2) prog << named(CNOT, {order[k], order[k + 1]});
  }
  return prog;
}

QProg qaoa(size_t n, uint64_t) {
  QProg prog;
  for (size_t q = 0; q < n; ++q) prog << named(H, {q});
  const double gammas[] = {0.4, 0.9}, betas[] = {0.7, 0.3};
  for (int p = 0; p < 2; ++p) {
    for (size_t q = 0; q < n; ++q) prog << named(RZZ, {q, (q + 1) % n}, {gammas[p]});
    for (size_t q = 0; q < n; ++q) prog << named(RX, {q}, {betas[p]});
  }
  return prog;
}

struct Case {
  const char* name;
  std::function<QProg(size_t, uint64_t)> make;
  size_t qubits;
  EdgeList edges;
  bool seeded;
};

size_t cnots(const QProg& prog) {
  size_t count = 0;
  for (const QGate& gate : prog.gate_operations())
    if (gate.gate_type() == CNOT) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t seeds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 21;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";  // one circuit, by name
  const int only_level = argc > 4 ? std::atoi(argv[4]) : -1;
  const std::vector<Case> cases = {
      {"qft8-line", qft, 8, line(8), false},          {"qft16-grid", qft, 16, grid(4, 4), false},
      {"qft20-line", qft, 20, line(20), false},       {"layers10", layers, 10, grid(3, 4, 2), true},
      {"layers20", layers, 20, grid(4, 5), true},     {"qaoa10-line", qaoa, 10, line(10), false},
  };
  std::printf("%-12s %5s %10s %10s %10s\n", "circuit", "level", "cnots", "ms", "cpu ms");
  for (const Case& c : cases) {
    if (!only.empty() && only != c.name) continue;
    for (int level = 0; level <= 2; ++level) {
      if (only_level >= 0 && level != only_level) continue;
      std::vector<double> counts, times, cpu_times;
      for (uint64_t seed = 1; seed <= (c.seeded ? seeds : 1); ++seed) {
        const QProg prog = c.make(c.qubits, seed);
        for (int r = 0; r < repeats; ++r) {
          Transpiler transpiler;
          const auto start = std::chrono::steady_clock::now();
          const std::clock_t cpu_start = std::clock();
          const QProg out = transpiler.transpile(prog, c.edges, {}, level, {"CNOT", "U3"});
          cpu_times.push_back(1e3 * double(std::clock() - cpu_start) / CLOCKS_PER_SEC);
          times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          counts.push_back(double(cnots(out)));
        }
      }
      std::printf("%-12s %5d %10.1f %10.2f %10.2f\n", c.name, level, bench_figures::median(counts),
                  bench_figures::median(times), bench_figures::median(cpu_times));
    }
  }
}
