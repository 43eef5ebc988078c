// Cost of a multi-controlled X written as singly controlled gates.
//
// BM_LinearDepthX/c:      LinearDepthDecomposition::decompose of X with c
//                         controls; counters "gates" and "depth" (layers of
//                         gates on disjoint qubits) of the result.
// BM_MultiControlX/c:     the transpiler's multi-controlled synthesis (x_syn)
//                         of the same gate, for comparison of counts and time.
// BM_DecomposeX/c:        the user-level decompose of the gate into CNOT and
//                         U3; counter "cnot" of the result.
// Counter "cnot" of the first two: CNOT and CZ gates count one, any other
// gate on two qubits the two CNOT gates it takes. bench/synthesis_old_new.py
// runs the sweep beside the same source built against another tree.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/MultiControlSynthesis.h"

using namespace Korvo3;

namespace {

std::vector<size_t> controls_of(benchmark::State& state) {
  std::vector<size_t> controls;
  for (int64_t k = 0; k < state.range(0); ++k) controls.push_back(static_cast<size_t>(k) + 1);
  return controls;
}

void report(benchmark::State& state, const std::vector<QGate>& gates) {
  QCircuit circuit;
  for (const QGate& gate : gates) circuit << gate;
  double cnot = 0;
  for (const QGate& gate : gates) {
    if (gate.qubits_num() < 2) continue;
    const bool bare = gate.control_qubits().empty() && (gate.gate_type() == CNOT || gate.gate_type() == CZ);
    cnot += bare ? 1 : 2;
  }
  state.counters["gates"] = static_cast<double>(gates.size());
  state.counters["depth"] = static_cast<double>(circuit.depth());
  state.counters["cnot"] = cnot;
}

void BM_DecomposeX(benchmark::State& state) {
  QCircuit circuit;
  circuit << QGate(X, {0}, controls_of(state), {});
  QCircuit result;
  for (auto _ : state) {
    result = decompose(circuit, {"CNOT", "U3"});
    benchmark::DoNotOptimize(&result);
  }
  double cnot = 0;
  for (const QGate& gate : result.gate_operations(false)) cnot += gate.gate_type() == CNOT;
  state.counters["cnot"] = cnot;
}

void BM_LinearDepthX(benchmark::State& state) {
  const QGate gate(X, {0}, controls_of(state), {});
  std::vector<QGate> gates;
  for (auto _ : state) {
    gates = LinearDepthDecomposition().decompose(gate);
    benchmark::DoNotOptimize(gates.data());
  }
  report(state, gates);
}

void BM_MultiControlX(benchmark::State& state) {
  const std::vector<size_t> controls = controls_of(state);
  const QGate gate(X, {0}, controls, {});
  std::vector<QGate> gates;
  for (auto _ : state) {
    gates = x_syn(gate, controls, 0);
    benchmark::DoNotOptimize(gates.data());
  }
  report(state, gates);
}

}  // namespace

BENCHMARK(BM_LinearDepthX)->DenseRange(3, 6)->Arg(8)->Arg(10)->Arg(12)->Arg(24)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiControlX)->Arg(6)->Arg(12)->Arg(24)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecomposeX)->DenseRange(3, 12)->Arg(24)->Arg(40)->Unit(benchmark::kMillisecond);
