// What a transpile of a long circuit holds at its peak: level 2 with routing
// onto a 20-qubit line, random H, CNOT and RZ gates (a third each, CNOT on a
// random pair), through Transpiler().transpile(program, edges, ...), no basic
// gates. Memory and time should grow as the circuit, and the constant is what
// a user of large circuits meets.
//
// BM_TranspileMemory/<gates>: each size in a child process of its own, forked
// before anything is built, so that no size reuses memory another freed.
// Counters, medians over the repetitions:
//   peak_B_per_gate   the child's peak resident memory above the point where
//                     the input program was built, per input gate;
//   input_B_per_gate  the input program's own resident memory per gate;
//   s                 the transpile's wall time;
//   out_gates         the gates of the transpiled program.
// Run with --benchmark_repetitions=3; to weigh another tree's code on the
// same sweep, build this file against it with bench/build_against.py.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "InChild.h"
#include "Transpiler/Transpiler.h"

namespace {

using namespace Korvo3;

constexpr size_t kQubits = 20;

struct SizeRun {
  bool done = false;
  double input_kb = 0;
  double peak_kb = 0;
  double seconds = 0;
  double out_gates = 0;
};

QProg random_program(size_t gates, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  QProg prog;
  for (size_t i = 0; i < gates; ++i) {
    const size_t a = engine() % kQubits;
    switch (engine() % 3) {
      case 0: prog << QGate(H, {a}, {}); break;
      case 1: prog << QGate(RZ, {a}, {angle(engine)}); break;
      default: {
        size_t b = engine() % (kQubits - 1);
        if (b >= a) ++b;
        prog << QGate(CNOT, {a, b}, {});
      }
    }
  }
  return prog;
}

SizeRun transpile_once(size_t gates) {
  SizeRun run;
  const double start_kb = status_kb("VmRSS");
  const QProg prog = random_program(gates, 42);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double built_kb = status_kb("VmRSS");
  run.input_kb = built_kb - start_kb;
  std::vector<std::vector<int>> line;
  for (int q = 0; q + 1 < int(kQubits); ++q) line.push_back({q, q + 1});
  const auto began = std::chrono::steady_clock::now();
  Transpiler transpiler;
  const QProg out = transpiler.transpile(prog, line, "", "", "default", "", "", "", 2, {});
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.peak_kb = status_kb("VmHWM") - built_kb;
  run.out_gates = double(out.gate_operations().size());
  run.done = true;
  return run;
}

void BM_TranspileMemory(benchmark::State& state) {
  const auto gates = static_cast<size_t>(state.range(0));
  SizeRun run;
  for (auto _ : state) {
    run = in_child<SizeRun>([&] { return transpile_once(gates); });
    if (!run.done) {
      state.SkipWithError("the transpile failed");
      return;
    }
  }
  state.counters["peak_B_per_gate"] = 1024.0 * run.peak_kb / double(gates);
  state.counters["input_B_per_gate"] = 1024.0 * run.input_kb / double(gates);
  state.counters["s"] = run.seconds;
  state.counters["out_gates"] = run.out_gates;
}

}  // namespace

BENCHMARK(BM_TranspileMemory)->Arg(20000)->Arg(80000)->Arg(320000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);
