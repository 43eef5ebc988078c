// The TOFFOLI kind flips its third listed qubit when the first two are 1,
// whatever road the machine takes: the gate named "TOFFOLI", its matrix, the
// plain walk of a small program and the transpiled road of a large one agree.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM.h"

namespace {

using namespace Korvo3;

// Index of the amplitude holding the whole weight of a basis state.
size_t final_basis_index(const std::vector<std::complex<double>>& state) {
  for (size_t i = 0; i < state.size(); ++i)
    if (std::norm(state[i]) > 0.5) return i;
  return state.size();
}

TEST(ToffoliKind, FlipsTheThirdListedQubit) {
  // (qubits set before, listed targets) -> qubits set after
  struct Case {
    std::vector<size_t> set;
    std::vector<size_t> targets;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {{0, 1}, {0, 1, 2}, 0b111}, {{1, 2}, {0, 1, 2}, 0b110}, {{0, 2}, {2, 0, 1}, 0b111},
      {{1, 2}, {2, 1, 0}, 0b111}, {{0, 1}, {2, 1, 0}, 0b011},
  };
  for (size_t n : {3u, 19u}) {  // above 17 qubits run takes the transpiler road
    for (const Case& c : cases) {
      QProg program(n);
      for (size_t q : c.set) program << QGate(X, {q}, {});
      program << QGate(TOFFOLI, c.targets, {});
      CPUQVM<double> machine;
      machine.run(program, 1, NoiseModel());
      EXPECT_EQ(final_basis_index(machine.result().m_state_vector), c.expected) << n << " qubits";
    }
  }
}

TEST(ToffoliKind, MatrixEqualsTheNamedGate) {
  for (const std::vector<size_t>& targets : {std::vector<size_t>{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}) {
    const Eigen::MatrixXcd kind = QGate(TOFFOLI, targets, {}).matrix(true);
    const Eigen::MatrixXcd named = create_gate("TOFFOLI", targets, {}).matrix(true);
    EXPECT_LT((kind - named).norm(), 1e-14);
  }
}

}  // namespace
