// Merging and translation of a random circuit into {CNOT, U3} at level 1.
//
// CopyGateList: copying the 100,000-gate list once (the unit of the ratios).
// MergeTranslate/path: merage_and_translation of the same list; path 1 forces
//   the single-threaded route, path 2 the four-chunk route. Counter "per_gate"
//   is the time per input gate; compare it with CopyGateList's, and path 2
//   with path 1, within one run.
// The circuit: 20 qubits, half one-qubit gates (H, T, RX, RZ, U3, S), half
//   two-qubit gates (CNOT, CZ, SWAP, RZZ, ISWAP, CP), random qubits and angles.
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// and read the medians; the machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"

using namespace Korvo3;

namespace {

constexpr size_t kQubits = 20;
constexpr size_t kGates = 100000;

const std::vector<QGate>& circuit() {
  static const std::vector<QGate> gates = [] {
    std::mt19937_64 engine(2024);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    const GateType one[] = {H, T, RX, RZ, U3, S};
    const GateType two[] = {CNOT, CZ, SWAP, RZZ, ISWAP, CP};
    std::vector<QGate> list;
    list.reserve(kGates);
    for (size_t i = 0; i < kGates; ++i) {
      const size_t a = engine() % kQubits;
      size_t b = engine() % (kQubits - 1);
      if (b >= a) ++b;
      const std::vector<double> p = {angle(engine), angle(engine), angle(engine)};
      if (engine() % 2)
        list.emplace_back(one[engine() % 6], std::vector<size_t>{a}, p);
      else
        list.emplace_back(two[engine() % 6], std::vector<size_t>{a, b}, p);
    }
    return list;
  }();
  return gates;
}

void CopyGateList(benchmark::State& state) {
  const auto& gates = circuit();
  for (auto _ : state) {
    std::vector<QGate> copy = gates;
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["per_gate"] =
      benchmark::Counter(static_cast<double>(kGates), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void MergeTranslate(benchmark::State& state) {
  const BasicTranslationPass pass("default", 1);
  std::vector<QGate> gates = circuit();
  std::unordered_set<GateType> kinds;
  uint64_t heavy = 0;
  for (const auto& g : gates) {
    kinds.insert(g.gate_type());
    heavy += static_cast<int>(g.gate_type()) > 25;
  }
  internal::force_merge_path(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    QProg prog;
    auto used = kinds;
    pass.merage_and_translation(gates, prog, used, kQubits - 1, heavy, 1, {CNOT, U3});
    benchmark::DoNotOptimize(prog.m_nodes.data());
  }
  internal::force_merge_path(0);
  state.counters["per_gate"] =
      benchmark::Counter(static_cast<double>(kGates), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(CopyGateList)->Unit(benchmark::kMillisecond);
BENCHMARK(MergeTranslate)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
