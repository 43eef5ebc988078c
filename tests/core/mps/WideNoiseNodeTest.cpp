// Noise nodes on three to five qubits on the chain: the operators' weights
// against the CPU engine's on the same state (qubits moved along the chain,
// listed out of order), and walks against the density-matrix reference.

#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "MpsTestSupport.h"
#include "core/noisyrun/WideNodeCases.h"

namespace mps_test {
namespace {

TEST(MpsWideNoiseNode, WeightsAreTheCpuEnginesOnAnyWidth) {
  const std::vector<std::vector<size_t>> lists = {{1}, {4, 0}, {2, 0, 5}, {5, 1, 3}, {4, 0, 2, 1}, {3, 5, 0, 4, 1}};
  for (uint64_t seed : {5u, 23u}) {
    QStateMPS chain = chain_of(reference::random_state(6, seed), 6);
    // Both pairs are far apart and the second is listed high to low, so the chain has to deal with
    // distant and reversed qubits before any weight is read.
    chain.execute_two_qubit_gate(0, 4, mps_matrix(reference::random_unitary(4, seed + 1)));
    chain.execute_two_qubit_gate(5, 1, mps_matrix(reference::random_unitary(4, seed + 2)));
    // The flat engine takes its amplitudes after the two gates, so both engines weigh the same
    // state and a mismatch can only come from the weights.
    QStateCPU<double> flat;
    flat.init_state(6, chain.get_state_vector());
    uint64_t matrix_seed = seed * 100;
    for (const std::vector<size_t>& qubits : lists) {
      const Eigen::Index dim = Eigen::Index(1) << qubits.size();
      // Each matrix uses two seeds, hence the step of 2: for seed 5 the first list takes 502 and
      // 503, the next 504 and 505.
      matrix_seed += 2;
      // A sum of two scaled unitaries is in general not unitary. A unitary would keep the norm
      // whatever the qubit order, and a misread order would go unseen.
      const Matrix m =
          0.6 * reference::random_unitary(dim, matrix_seed) + 0.3 * reference::random_unitary(dim, matrix_seed + 1);
      EXPECT_NEAR(chain.branch_weight(qubits, list_of(m)), flat.branch_weight(qubits, list_of(m)), 1e-12)
          << qubits.size() << " qubits, seed " << seed;
    }
  }
}

TEST(MpsWideNoiseNode, WalksMatchTheDensityMatrixReference) {
  const int shots = 1500;
  uint64_t seed = 600;
  for (const noisy_test::WideNodeCase& c : noisy_test::wide_node_cases()) {
    SCOPED_TRACE(c.name);
    internal::reseed_random_generator(++seed);
    const QProg prog = noisy_test::wide_node_program(c);
    std::vector<int> counts(size_t{1} << c.qubits, 0);
    for (int shot = 0; shot < shots; ++shot) {
      // Every shot starts from a fresh chain, because measuring collapses the state.
      RozudavState<QStateMPS> walker;
      walker.state().init_state(0, 0, c.qubits);
      walker.process_operations(prog.m_nodes, false);
      size_t outcome = 0;
      // Qubit q lands in bit q, so ones on qubits 0 and 2 alone count as outcome 5.
      for (size_t q = 0; q < c.qubits; ++q) outcome |= size_t(walker.state().apply_measure(q) ? 1 : 0) << q;
      ++counts[outcome];
    }
    std::vector<size_t> all(c.qubits);
    for (size_t q = 0; q < c.qubits; ++q) all[q] = q;
    const std::vector<double> exact = noisy_test::wide_node_density(c).distribution(all);
    EXPECT_TRUE(chi_square_fits(counts, exact, shots));
  }
}

}  // namespace
}  // namespace mps_test
