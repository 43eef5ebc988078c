// Simulation time of random circuits with and without gate fusion.
//
// Unfused:   every gate applied with the CPU engine.
// Blocks4:   collect_nq_blocks(4), then every block gate applied; the block
//            collection is part of the timed run.
// Fusion:    fusion() (groups of up to five qubits), then every gate applied;
//            the fusion is part of the timed run.
// *Only:     the rewriting alone.
// Kernel/k: one gate holding a random k-qubit matrix, applied 10 times on 24
//            qubits (time per 10 gates), to compare block and gate costs.
// The circuits: 300 gates, half of them one-qubit gates (H, S, T, RX, RY, RZ)
// on a random qubit, half CNOT or CZ on a random pair of qubits ("all") or on
// neighbouring qubits ("line"). Run with --benchmark_repetitions=3 and read the
// medians.

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"

using namespace Korvo3;

namespace {

constexpr size_t kGates = 300;

QProg random_circuit(size_t n, bool neighbours, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<size_t> qubit(0, n - 1);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  QProg program;
  for (size_t i = 0; i < kGates; ++i) {
    const size_t a = qubit(engine);
    if (engine() % 2 == 0) {
      const GateType kinds[] = {H, S, T, RX, RY, RZ};
      const GateType kind = kinds[engine() % 6];
      program << QGate(kind, {a}, kind >= RX ? std::vector<double>{angle(engine)} : std::vector<double>{});
      continue;
    }
    size_t b = neighbours ? (a + 1) % n : qubit(engine);
    while (b == a) b = qubit(engine);
    program << QGate(engine() % 2 ? CNOT : CZ, {a, b}, {});
  }
  return program;
}

std::vector<std::complex<double>> row_major(const Eigen::MatrixXcd& m) {
  std::vector<std::complex<double>> list;
  list.reserve(static_cast<size_t>(m.size()));
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) list.push_back(m(r, c));
  return list;
}

// The walker's hand-over to the engine: the bare matrix, the targets in the
// gate's own order, one- and two-target gates through the kind dispatch.
void apply(QStateCPU<double>& state, const QGate& gate) {
  const auto targets = gate.target_qubits();
  const auto controls = gate.control_qubits();
  const auto matrix = row_major(gate.matrix(false));
  if (targets.size() == 1)
    state.apply_single_gate_with_control(targets[0], controls, matrix, gate.is_dagger(), gate.gate_type());
  else if (targets.size() == 2)
    state.apply_double_gate_with_control(targets[0], targets[1], controls, matrix, gate.is_dagger(),
                                         gate.gate_type());
  else if (controls.empty())
    state.apply_gate(targets, matrix, gate.is_dagger());
  else
    state.apply_control_gate(targets, controls, matrix, gate.is_dagger());
}

void simulate(const QProg& program, size_t n) {
  QStateCPU<double> state;
  state.init_state(n, {});
  for (const QGate& gate : program.gate_operations()) apply(state, gate);
  benchmark::DoNotOptimize(state.current_state().data());
}

enum class Mode { Unfused, Blocks4, Fusion, Blocks4Only, FusionOnly };

void run(benchmark::State& bench, Mode mode, bool neighbours) {
  const size_t n = static_cast<size_t>(bench.range(0));
  const QProg circuit = random_circuit(n, neighbours, 2024 + n);
  size_t gates = 0;
  for (auto _ : bench) {
    QProg program = circuit;
    switch (mode) {
      case Mode::Unfused: simulate(program, n); break;
      case Mode::Blocks4: program = program.collect_nq_blocks(4); simulate(program, n); break;
      case Mode::Fusion: program.fusion(); simulate(program, n); break;
      case Mode::Blocks4Only: program = program.collect_nq_blocks(4); break;
      case Mode::FusionOnly: program.fusion(); break;
    }
    gates = program.gate_operations().size();
  }
  bench.counters["gates"] = static_cast<double>(gates);
}

// A dense k-qubit matrix on qubits 3, 7, 11, ... (a mix of low and high bits).
void kernel(benchmark::State& bench) {
  const size_t k = static_cast<size_t>(bench.range(0));
  const size_t n = 24;
  std::vector<size_t> targets;
  for (size_t j = 0; j < k; ++j) targets.push_back((3 + 4 * j) % n);
  const size_t d = size_t{1} << k;
  std::mt19937_64 engine(k);
  std::normal_distribution<double> normal;
  std::vector<std::complex<double>> matrix(d * d);
  for (auto& entry : matrix) entry = {normal(engine), normal(engine)};
  QStateCPU<double> state;
  state.init_state(n, {});
  const GateType type = k <= 2 ? ORACLE : GATE_UNDEFINED;
  for (auto _ : bench) {
    for (int repeat = 0; repeat < 10; ++repeat) {
      if (k == 1)
        state.apply_single_gate(targets[0], matrix, false, type);
      else if (k == 2)
        state.apply_double_gate(targets[0], targets[1], matrix, false, type);
      else
        state.apply_gate(targets, matrix, false);
    }
    benchmark::DoNotOptimize(state.current_state().data());
  }
}

void register_all() {
  benchmark::RegisterBenchmark("Kernel", kernel)->DenseRange(1, 5)->Iterations(1)->UseRealTime()->Unit(
      benchmark::kMillisecond);
  const std::pair<const char*, Mode> modes[] = {{"Unfused", Mode::Unfused},
                                                {"Blocks4", Mode::Blocks4},
                                                {"Fusion", Mode::Fusion},
                                                {"Blocks4Only", Mode::Blocks4Only},
                                                {"FusionOnly", Mode::FusionOnly}};
  for (bool neighbours : {false, true})
    for (const auto& [name, mode] : modes) {
      const std::string label = std::string(neighbours ? "line/" : "all/") + name;
      benchmark::RegisterBenchmark(label.c_str(), [mode = mode, neighbours](benchmark::State& s) {
        run(s, mode, neighbours);
      })
          ->Arg(20)
          ->Arg(24)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
}

[[maybe_unused]] const int registered = (register_all(), 0);

}  // namespace
