// Level-1 transpiles of programs whose CNOTs cancel in pairs: P pairs of
// equal CNOTs on random pairs of 100 qubits, each behind an H on its control,
// Transpiler().transpile(p, {}, {}, 1, {"CNOT", "U3"}); level 0 of the same
// program as the reference (it cancels nothing). Cancelling should cost as
// the program does, not as the pairs times the program.
//
// BM_CnotCancellation/P: each iteration runs in a child process of its own,
// so its peak is its own. Counters:
//   level1_s, level0_s  the two transpiles (wall time);
//   level1_MB           the child's peak resident memory above its start;
//   gates               the gates of the level-1 result;
//   digest              a six-digit digest of that result (kinds, qubits and
//                       parameters): different digests, different results.
// Side by side with another version of the library, the same source built
// against it (bench/build_against.py):
//   bench/build_against.py /work/main bench/cnot_cancellation_bench.cpp /tmp/old_cnot
//   /tmp/old_cnot --benchmark_repetitions=3; build/bench/cnot_cancellation_bench --benchmark_repetitions=3
//
// On the 8-core development machine, shared with six other builds (load
// average 30-35), one run each, the library before and after the cancelled
// nodes were removed in one walk (each had been searched for in the whole
// node list); the same results (gates, digests) at every size:
//   pairs   level 1 s        level 0 s     level 1 peak MB
//   5000    1.36 -> 0.32     0.27 / 0.32   20.0 / 20.1
//   20000   56.2 -> 1.14     0.65 / 1.08   66.1 / 66.3
//   40000   561  -> 2.34     0.49 / 2.34   165.7 / 165.8

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "InChild.h"
#include "Transpiler/Transpiler.h"

namespace {

using namespace Korvo3;
using Clock = std::chrono::steady_clock;

constexpr size_t kQubits = 100;

struct Figures {
  bool done = false;
  double level1_s = 0, level0_s = 0, level1_mb = 0, gates = 0, digest = 0;
};

QProg cancelling_pairs(size_t pairs) {
  std::mt19937_64 engine(78);
  QProg prog;
  for (size_t p = 0; p < pairs; ++p) {
    const size_t a = engine() % kQubits;
    size_t b = engine() % kQubits;
    while (b == a) b = engine() % kQubits;
    prog << QGate(H, {a}, {}) << QGate(CNOT, {a, b}, {}) << QGate(CNOT, {a, b}, {});
  }
  return prog;
}

double digest_of(const QProg& prog) {
  uint64_t hash = 0xcbf29ce484222325;
  const auto add = [&hash](uint64_t word) { hash = (hash ^ word) * 0x100000001b3; };
  for (const QGate& gate : prog.gate_operations(false)) {
    add(uint64_t(gate.gate_type()));
    for (size_t q : gate.qubits()) add(q);
    for (double value : gate.m_parameters) add(std::bit_cast<uint64_t>(value));
  }
  return double(hash % 1000000);  // six digits, all of them shown
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Figures transpile_both(size_t pairs) {
  const QProg prog = cancelling_pairs(pairs);
  const std::vector<std::string> basis{"CNOT", "U3"};
  Figures figures;
  std::ofstream("/proc/self/clear_refs") << "5";
  const double start_kb = status_kb("VmRSS");
  auto start = Clock::now();
  const QProg level1 = Transpiler().transpile(prog, {}, {}, 1, basis);
  figures.level1_s = seconds_since(start);
  figures.level1_mb = (status_kb("VmHWM") - start_kb) / 1024.0;
  figures.gates = double(level1.gate_operations(false).size());
  figures.digest = digest_of(level1);
  start = Clock::now();
  const QProg level0 = Transpiler().transpile(prog, {}, {}, 0, basis);
  figures.level0_s = seconds_since(start);
  benchmark::DoNotOptimize(level0.m_nodes.data());
  figures.done = true;
  return figures;
}

void BM_CnotCancellation(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) figures = in_child<Figures>([&] { return transpile_both(size_t(state.range(0))); });
  if (!figures.done) state.SkipWithError("the child failed");
  state.counters["level1_s"] = figures.level1_s;
  state.counters["level0_s"] = figures.level0_s;
  state.counters["level1_MB"] = figures.level1_mb;
  state.counters["gates"] = figures.gates;
  state.counters["digest"] = figures.digest;
}

}  // namespace

BENCHMARK(BM_CnotCancellation)->Arg(5000)->Arg(20000)->Arg(40000)->Iterations(1)->Unit(benchmark::kSecond);
