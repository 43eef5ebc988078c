// The CPU machine's road for large programs (the default transpiler, then
// blocks) must give the amplitudes the gates give one by one, global phase
// included: `evolve` of more than 1000 gates and `run`, on 18 and 20 qubits,
// random circuits of each gate family, against the same gates applied one
// call at a time (a single gate never takes the road nor the blocks).

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/internal/CPUQVM.h"
#include "Transpiler/internal/Transpiler.h"
#include "core/transpiler/TranspilerTestSupport.h"

namespace {

using namespace Korvo3;
using State = std::vector<std::complex<double>>;
using transpiler_test::largest_difference;

constexpr size_t kQubits = 18;
constexpr size_t kGates = 1100;  // above the 1000 from which evolve takes the road

struct Family {
  const char* name;
  std::vector<GateType> kinds;
  size_t controls;      // added to one gate in `controlled_every`
  size_t controlled_every;
  bool some_daggered;
};

size_t parameter_count(GateType kind) {
  switch (kind) {
    case P: case RX: case RY: case RZ: case U1: case CP: case RXX: case RYY: case RZZ: case RZX: return 1;
    case RPHI: case U2: return 2;
    case U3: return 3;
    case U4: case CU: return 4;
    default: return 0;
  }
}

size_t target_count(GateType kind) {
  if (kind == TOFFOLI) return 3;
  return kind >= CNOT && kind <= SWAP ? 2 : 1;
}

// Random gates of the family on the listed qubits.
std::vector<QGate> random_gates(const Family& family, const std::vector<size_t>& qubits, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  std::vector<QGate> gates;
  for (size_t i = 0; i < kGates; ++i) {
    const GateType kind = family.kinds[engine() % family.kinds.size()];
    std::vector<size_t> order = qubits;
    std::shuffle(order.begin(), order.end(), engine);
    const size_t targets = target_count(kind);
    const std::vector<size_t> target(order.begin(), order.begin() + targets);
    const size_t control_count = i % family.controlled_every == 0 ? family.controls : 0;
    const std::vector<size_t> controls(order.begin() + targets, order.begin() + targets + control_count);
    std::vector<double> parameters;
    for (size_t k = 0; k < parameter_count(kind); ++k) parameters.push_back(angle(engine));
    QGate gate = QGateImplementation::getInstance().implement(kind, target, controls, parameters);
    if (family.some_daggered && engine() % 2) gate.dagger_in_place();
    gates.push_back(gate);
  }
  return gates;
}

// |0...0> on n qubits, then the gates one evolve call each.
State gate_by_gate(const std::vector<QGate>& gates, size_t n) {
  CPUQVM<double> vm;
  vm.run(QProg(n), 0, NoiseModel());
  State state;
  for (const QGate& gate : gates) {
    QCircuit one;
    one << gate;
    state = vm.evolve(one);
  }
  return state;
}

// A state of qubits 0 .. k - 1 as one of n qubits whose qubits[0 .. k - 1]
// hold it and the rest |0>: its amplitudes at the spread-out indices.
State spread(const State& small, const std::vector<size_t>& qubits, size_t n) {
  State large(size_t{1} << n, 0.0);
  for (size_t index = 0; index < small.size(); ++index) {
    size_t target = 0;
    for (size_t k = 0; k < qubits.size(); ++k)
      if (index >> k & 1) target |= size_t{1} << qubits[k];
    large[target] = small[index];
  }
  return large;
}

// Qubit q of each gate becomes qubits[q].
std::vector<QGate> renamed(std::vector<QGate> gates, const std::vector<size_t>& qubits) {
  for (QGate& gate : gates) {
    for (auto& q : gate.m_target_qubits) q = qubits[q];
    for (auto& q : gate.m_control_qubits) q = qubits[q];
  }
  return gates;
}

State evolved_on_the_road(const std::vector<QGate>& gates, size_t n = kQubits) {
  QCircuit circuit;
  for (const QGate& gate : gates) circuit << gate;
  CPUQVM<double> vm;
  vm.run(QProg(n), 0, NoiseModel());
  return vm.evolve(circuit);
}

QProg program_of(const std::vector<QGate>& gates, size_t n = kQubits) {
  QProg prog(n);
  for (const QGate& gate : gates) prog << gate;
  return prog;
}

State run_on_the_road(const std::vector<QGate>& gates, size_t n = kQubits) {
  CPUQVM<double> vm;
  vm.run(program_of(gates, n), 0, NoiseModel());
  return vm.result().m_state_vector;
}

const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {"H RX RY RZ CNOT CZ", {H, RX, RY, RZ, CNOT, CZ}, 0, 1, false},
      {"H CZ", {H, CZ}, 0, 1, false},
      {"T CNOT", {T, CNOT}, 0, 1, false},
      {"Paulis and their roots, CNOT", {X, Y, Z, X1, Y1, Z1, CNOT}, 0, 1, true},
      {"phases, CZ", {S, T, P, U1, I, CZ}, 0, 1, true},
      {"RPHI U2 U3 U4, CNOT", {RPHI, U2, U3, U4, CNOT}, 0, 1, true},
      {"CU CP SWAP, H", {CU, CP, SWAP, H}, 0, 1, true},
      {"RXX RYY RZZ RZX, S, CNOT", {RXX, RYY, RZZ, RZX, S, CNOT}, 0, 1, true},
      {"ISWAP SQISWAP SWAP, T", {ISWAP, SQISWAP, SWAP, T}, 0, 1, true},
      {"one-qubit kinds, one control", {H, X, Y, Z, S, T, X1, P, RX, RY, RZ, U1, U2, U3, U4, RPHI}, 1, 2, true},
      {"Clifford and T, two controls", {H, X, Y, Z, S, T}, 2, 10, true},
      {"two-qubit kinds, one control", {CNOT, CZ, SWAP, CP, ISWAP, RZZ}, 1, 10, true},
      {"TOFFOLI, H, T, CNOT", {TOFFOLI, H, T, CNOT}, 0, 1, true},
  };
  return table;
}

// The first seed from 1 whose gates the transpiler changes by a global
// phase, so that a case checks a phase put back and not only gates kept.
uint64_t seed_losing_a_phase(const std::function<std::vector<QGate>(uint64_t)>& gates_of) {
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    const double phase = internal::transpile_keeping_phase(program_of(gates_of(seed)), 2).global_phase;
    if (std::abs(std::remainder(phase, 2 * std::numbers::pi)) > 1e-3) return seed;
  }
  ADD_FAILURE() << "no seed loses a phase";
  return 1;
}

// The gates act on 4 qubits spread over the register, so the reference is a
// small state (and the blocks few); the road still works on all its qubits.
TEST(LargeProgramPhase, EvolveAndRunGiveTheGateByGateAmplitudes) {
  const std::vector<size_t> local = {0, 1, 2, 3};
  for (const size_t n : {kQubits, size_t{20}}) {
    const std::vector<size_t> active = {0, n / 3, 2 * n / 3, n - 1};
    for (const Family& family : families()) {
      SCOPED_TRACE(std::string(family.name) + " on " + std::to_string(n) + " qubits");
      const uint64_t seed =
          seed_losing_a_phase([&](uint64_t s) { return renamed(random_gates(family, local, s), active); });
      const std::vector<QGate> small = random_gates(family, local, seed);
      const std::vector<QGate> gates = renamed(small, active);
      const State expected = spread(gate_by_gate(small, active.size()), active, n);
      EXPECT_LE(largest_difference(evolved_on_the_road(gates, n), expected), 1e-12) << "evolve";
      EXPECT_LE(largest_difference(run_on_the_road(gates, n), expected), 1e-12) << "run";
    }
  }
}

// Gates over all 18 qubits, as users write them, against the whole state.
TEST(LargeProgramPhase, GatesOverEveryQubit) {
  std::vector<size_t> all(kQubits);
  for (size_t q = 0; q < kQubits; ++q) all[q] = q;
  const auto gates_of = [&](uint64_t seed) { return random_gates(families().front(), all, seed); };
  const std::vector<QGate> gates = gates_of(seed_losing_a_phase(gates_of));
  const State expected = gate_by_gate(gates, kQubits);
  EXPECT_LE(largest_difference(evolved_on_the_road(gates), expected), 1e-12) << "evolve";
  EXPECT_LE(largest_difference(run_on_the_road(gates), expected), 1e-12) << "run";
}

}  // namespace
