// Projectors through the transpiler: no pass merges or resynthesises them
// into a unitary gate. Without a basis they come out in their place and the
// program keeps its state (up to the global phase the transpiler leaves
// out); a basis that cannot hold them refuses them by name.

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/Transpiler.h"
#include "core/transpiler/TranspilerTestSupport.h"

namespace {

using namespace transpiler_test;

std::vector<cd> state_of(const QProg& program, size_t n) {
  CPUQVM<double> vm;
  QProg sized(n);
  sized << program;
  vm.run(sized, 0, NoiseModel());
  return vm.result().m_state_vector;
}

// The largest difference after taking out the phase between the two states.
double difference_up_to_phase(const std::vector<cd>& a, const std::vector<cd>& b) {
  cd overlap = 0;
  for (size_t i = 0; i < a.size(); ++i) overlap += std::conj(a[i]) * b[i];
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  double largest = 0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] * phase - b[i]));
  return largest;
}

std::vector<GateType> projector_kinds(const QProg& program) {
  std::vector<GateType> kinds;
  for (const QGate& gate : program.gate_operations())
    if (gate.gate_type() == P0 || gate.gate_type() == P1) kinds.push_back(gate.gate_type());
  return kinds;
}

TEST(NonUnitaryTranspile, ProjectorsKeepTheirPlaceAtEveryLevel) {
  // Runs of one-qubit gates and two-qubit blocks around the projectors: what
  // levels 1 and 2 merge and resynthesise.
  QProg program;
  for (const QGate& gate : random_gates(4, 30, 71)) program << gate;
  program << gate1(H, 0) << gate1(P0, 0) << gate1(H, 0) << gate2(CNOT, 0, 1) << gate1(P1, 1) << gate2(CNOT, 0, 1)
          << gate2(CZ, 1, 0);
  for (const QGate& gate : random_gates(4, 30, 72)) program << gate;
  program << gate1(RZ, 2, {0.4}) << gate1(P1, 2) << gate1(RZ, 2, {0.9}) << gate1(H, 2);
  const std::vector<cd> expected = state_of(program, 4);
  double norm = 0;
  for (const cd& a : expected) norm += std::norm(a);
  ASSERT_GT(norm, 1e-3);
  ASSERT_LT(norm, 0.999);
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    const QProg transpiled = Transpiler().transpile(program, {}, {}, level, {});
    EXPECT_EQ(projector_kinds(transpiled), projector_kinds(program));
    EXPECT_LT(difference_up_to_phase(state_of(transpiled, 4), expected), 1e-9);
  }
}

TEST(NonUnitaryTranspile, ABasisRefusesThemByName) {
  QProg program;
  program << gate1(H, 0) << gate1(P0, 0) << gate1(H, 0) << gate2(CNOT, 0, 1);
  for (int level : {0, 1, 2})
    for (const std::vector<std::vector<int>>& chip : {std::vector<std::vector<int>>{}, {{0, 1}}}) {
      SCOPED_TRACE(level);
      try {
        Transpiler().transpile(program, chip, {}, level, {"U3", "CNOT"});
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "gate typeP0 cannot convert to the current basic gates");
      }
    }
}

TEST(NonUnitaryTranspile, OneQubitMergeOfATranslationPassLeavesThemOut) {
  QProg program;
  program << gate1(H, 0) << gate1(RX, 0, {0.3}) << gate1(P0, 0) << gate1(H, 0) << gate2(CNOT, 0, 1)
          << gate1(P1, 1) << gate1(H, 1);
  const std::vector<cd> expected = state_of(program, 2);
  BasicTranslationPass("default", 1).optimization_q1_gate(program, {CNOT, U3});
  EXPECT_EQ(projector_kinds(program), (std::vector<GateType>{P0, P1}));
  EXPECT_LT(difference_up_to_phase(state_of(program, 2), expected), 1e-9);
}

}  // namespace
