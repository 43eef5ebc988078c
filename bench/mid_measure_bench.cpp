// A program that measures qubit 0 first and then runs layers of rotations,
// CNOTs and unitary oracles on the other qubits stays on the at-once road:
// the measurement pre-pass looks at every gate after the measurement (the
// qubits it touches, and whether it is unitary) once per run. Small states,
// where that pass weighs most beside the gates themselves. To weigh a change
// of the pre-pass, build this file against the tree before it too
// (bench/build_against.py) and run both in turns, pinned with taskset.

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"

namespace {

using namespace Korvo3;

constexpr int kLayers = 40;

QProg measured_first(size_t qubits, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  QProg program;
  program << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0));
  for (int layer = 0; layer < kLayers; ++layer) {
    for (size_t q = 1; q < qubits; ++q) program << QGate(RY, {q}, {angle(engine)});
    for (size_t q = 1; q + 1 < qubits; ++q) program << QGate(CNOT, {q, q + 1}, {});
    const double t = angle(engine), p = angle(engine);
    Eigen::MatrixXcd turn(2, 2);
    turn << std::cos(t), -std::sin(t) * std::polar(1.0, p), std::sin(t), std::cos(t) * std::polar(1.0, p);
    program << QOracle({1 + size_t(layer) % (qubits - 1)}, turn);
  }
  for (size_t q = 1; q < qubits; ++q) program << QMeasure(Qubit(q), CBit(q));
  return program;
}

void BM_MeasuredFirstAtOnce(benchmark::State& state) {
  const QProg program = measured_first(size_t(state.range(0)), 77);
  for (auto _ : state) {
    CPUQVM<double> vm;
    vm.run(program, 1000, NoiseModel());
    benchmark::DoNotOptimize(vm.m_result.m_shots);
    if (!vm.is_optimize_measure()) state.SkipWithError("the program left the at-once road");
  }
}

// The pre-pass alone, which every run of the program makes once.
void BM_PrePass(benchmark::State& state) {
  const std::vector<QProgNode> operations = measured_first(size_t(state.range(0)), 77).operations();
  CPUQVM<double> vm;
  for (auto _ : state) {
    vm.reset_traversal_for_run();
    vm.pre_process_operations(operations);
    benchmark::DoNotOptimize(vm.is_optimize_measure());
  }
}

BENCHMARK(BM_PrePass)->Arg(4)->Arg(8)->Arg(14)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasuredFirstAtOnce)->Arg(4)->Arg(8)->Arg(14)->Unit(benchmark::kMicrosecond);

}  // namespace
