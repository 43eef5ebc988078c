// The CPU machine's road for programs of more than 17 qubits: the default
// transpiler, then blocks, against the blocks-only preparation.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/internal/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "core/transpiler/TranspilerTestSupport.h"

namespace {

using namespace transpiler_test;

struct RoadResult {
  std::vector<std::complex<double>> state;
  std::unordered_map<std::string, size_t> counts;
};

// Runs the program with the large-program transpiler switched on or off. The setter returns the
// old value, which is put back after the run so that later tests see the setting they started
// with.
RoadResult run_on(const QProg& prog, size_t shots, bool transpile) {
  const bool previous = internal::set_transpile_large_programs(transpile);
  // Both runs start from the same seed, so sampled counts can be compared for equality instead of
  // statistically.
  internal::reseed_random_generator(2024);
  CPUQVM<double> vm;
  vm.run(prog, shots, NoiseModel());
  internal::set_transpile_large_programs(previous);
  return {vm.result().m_state_vector, vm.result().m_counts};
}

// Squared magnitude of the inner product, 1 for equal normalised states. A global phase cancels
// out here, so callers also check the largest amplitude difference. The loop follows the size of
// `a`, so `b` must be at least as long.
double fidelity(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
  std::complex<double> overlap = 0;
  for (size_t i = 0; i < a.size(); ++i) overlap += std::conj(a[i]) * b[i];
  return std::norm(overlap);
}

// Each later qubit c turns qubit t by pi / 2^(c - t): pi/2 for neighbours, pi/2^18 between qubits
// 0 and 18 when n is 19. No closing swaps are added.
QProg qft(size_t n) {
  QProg prog;
  for (size_t t = 0; t < n; ++t) {
    prog << QGate(H, {t}, {});
    for (size_t c = t + 1; c < n; ++c) prog << QGate(CP, {c, t}, {M_PI / double(uint64_t{1} << (c - t))});
  }
  return prog;
}

TEST(LargeProgramRoad, SameStateAndCounts) {
  struct Case {
    const char* name;
    QProg prog;
    size_t shots;
  };
  std::vector<Case> cases;
  {
    QProg prog;
    for (const QGate& gate : random_gates(18, 240, 61)) prog << gate;
    // Qubits 0, 3, ..., 15 go to classical bits 0 to 5.
    for (size_t q = 0; q < 18; q += 3) prog << QMeasure(Qubit(q), CBit(q / 3));
    cases.push_back({"random 18", prog, 200});
  }
  {
    QProg prog = qft(19);
    prog << QGate(TOFFOLI, {0, 5, 18}, {});
    cases.push_back({"qft 19", prog, 0});
  }
  {
    QProg prog;
    for (const QGate& gate : random_gates(20, 120, 62)) prog << gate;
    prog << QMeasure(Qubit(3), CBit(0));  // mid-circuit: shot by shot
    // These gates act on a state that depends on the outcome just drawn, so the final states agree
    // only if both roads draw the same outcomes.
    for (const QGate& gate : random_gates(20, 40, 63)) prog << gate;
    prog << QMeasure(Qubit(7), CBit(1));
    cases.push_back({"mid-circuit 20", prog, 12});
  }
  for (const auto& c : cases) {
    const RoadResult blocks = run_on(c.prog, c.shots, false);
    const RoadResult transpiled = run_on(c.prog, c.shots, true);
    ASSERT_EQ(blocks.state.size(), transpiled.state.size()) << c.name;
    EXPECT_NEAR(fidelity(blocks.state, transpiled.state), 1.0, 1e-10) << c.name;
    EXPECT_LE(largest_difference(blocks.state, transpiled.state), 1e-12) << c.name << ": global phase included";
    EXPECT_EQ(blocks.counts, transpiled.counts) << c.name;
    // Exact comparison: if the switch had no effect, the checks above would pass without testing
    // anything.
    EXPECT_NE(blocks.state, transpiled.state) << c.name << ": the roads should differ in rounding";
  }
}

TEST(LargeProgramRoad, NoisyProgramsKeepTheBlockRoad) {
  QProg prog;
  for (const QGate& gate : random_gates(18, 60, 64)) prog << gate;
  // One operator, the bit-flip matrix, on qubit 2.
  prog << Karus({2}, {{0, 1, 1, 0}});
  for (const QGate& gate : random_gates(18, 60, 65)) prog << gate;
  const RoadResult blocks = run_on(prog, 3, false);
  const RoadResult transpiled = run_on(prog, 3, true);
  // Exact equality, rounding included, shows that the switch changes nothing here.
  EXPECT_EQ(blocks.state, transpiled.state);
  EXPECT_EQ(blocks.counts, transpiled.counts);
}

TEST(LargeProgramRoad, EvolveOfLongCircuits) {
  QCircuit circuit;
  for (const QGate& gate : random_gates(18, 1100, 66)) circuit << gate;
  auto evolve = [&](bool transpile) {
    const bool previous = internal::set_transpile_large_programs(transpile);
    CPUQVM<double> vm;
    // A gateless run sets up 18 qubits in |0...0>, so differences come from `evolve` alone.
    vm.run(QProg(18), 0, NoiseModel());
    auto state = vm.evolve(circuit);
    internal::set_transpile_large_programs(previous);
    return state;
  };
  const auto blocks = evolve(false), transpiled = evolve(true);
  EXPECT_NEAR(fidelity(blocks, transpiled), 1.0, 1e-10);
  EXPECT_LE(largest_difference(blocks, transpiled), 1e-12);
  EXPECT_NE(blocks, transpiled);
}

}  // namespace
