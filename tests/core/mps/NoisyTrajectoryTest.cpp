// Trajectories through depolarizing noise nodes on the chain: outcomes follow
// the exact noisy marginal of a density-matrix reference, and the norm that
// scales a node's draw is read in place, bit for bit as on a moved copy.

#include <cmath>
#include <variant>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "MpsTestSupport.h"

namespace mps_test {
namespace {

Karus depolarizing(size_t qubit, double p) {
  const double a = std::sqrt(1 - 0.75 * p), b = std::sqrt(p / 4);
  return Karus({qubit}, {{a, 0, 0, a}, {0, b, b, 0}, {0, cd(0, -b), cd(0, b), 0}, {b, 0, 0, -b}});
}

// RY on every qubit, then CNOTs on the layer's pairs, each followed by a
// depolarizing node on its control and on its target (none for p = 0).
QProg noisy_layers(size_t n, int depth, double p) {
  QProg prog;
  for (int layer = 0; layer < depth; ++layer) {
    for (size_t q = 0; q < n; ++q) prog << QGate(RY, {q}, {0.3 + 0.41 * double(q) + 0.7 * layer});
    for (size_t q = layer % 2; q + 1 < n; q += 2) {
      prog << QGate(CNOT, {q, q + 1}, {});
      if (p > 0) prog << depolarizing(q, p) << depolarizing(q + 1, p);
    }
  }
  return prog;
}

// rho -> m rho m^dagger for a one-qubit m on qubit q of n, in place. Stored
// by columns, rho's entry (r, c) sits at r + 2^n c: m acts on bit q of that
// index and conj(m) on bit q + n.
void one_qubit_sandwich(Matrix& rho, const Matrix& m, size_t q, size_t n) {
  cd* const data = rho.data();
  const uint64_t size = uint64_t(rho.size());
  auto act = [&](uint64_t bit, cd a, cd b, cd c, cd d) {
    for (uint64_t block = 0; block < size; block += 2 * bit)
      for (uint64_t i = block; i < block + bit; ++i) {
        const cd x = data[i], y = data[i | bit];
        data[i] = a * x + b * y;
        data[i | bit] = c * x + d * y;
      }
  };
  act(uint64_t{1} << q, m(0, 0), m(0, 1), m(1, 0), m(1, 1));
  act(uint64_t{1} << (q + n), std::conj(m(0, 0)), std::conj(m(0, 1)), std::conj(m(1, 0)), std::conj(m(1, 1)));
}

// The program's channel on |0...0><0...0|.
Matrix noisy_density(const QProg& prog, size_t n) {
  const Eigen::Index side = Eigen::Index(1) << n;
  Matrix rho = Matrix::Zero(side, side);
  rho(0, 0) = 1;
  for (const auto& node : prog.m_nodes) {
    if (const auto* gate = std::get_if<QGate>(&node)) {
      const auto qubits = gate->qubits();
      if (gate->gate_type() == CNOT) {
        const Eigen::Index control = Eigen::Index(1) << qubits[0], target = Eigen::Index(1) << qubits[1];
        Matrix permuted(side, side);
        for (Eigen::Index i = 0; i < side; ++i)
          for (Eigen::Index j = 0; j < side; ++j)
            permuted(i, j) = rho(i & control ? i ^ target : i, j & control ? j ^ target : j);
        rho = permuted;
      } else {
        one_qubit_sandwich(rho, gate->matrix(true), qubits[0], n);
      }
    } else if (const auto* karus = std::get_if<Karus>(&node)) {
      Matrix next = Matrix::Zero(side, side);
      for (const auto& list : karus->m_karus_matrices) {
        Matrix k(2, 2);
        k << list[0], list[1], list[2], list[3];
        Matrix term = rho;
        one_qubit_sandwich(term, k, karus->m_qubits[0], n);
        next += term;
      }
      rho = next;
    }
  }
  return rho;
}

std::vector<double> diagonal_marginals(const Matrix& rho, const std::vector<size_t>& qubits) {
  std::vector<double> p(size_t{1} << qubits.size(), 0.0);
  for (Eigen::Index i = 0; i < rho.rows(); ++i) {
    size_t j = 0;
    for (size_t b = 0; b < qubits.size(); ++b) j |= ((size_t(i) >> qubits[b]) & 1u) << b;
    p[j] += rho(i, i).real();
  }
  return p;
}

// Ten qubits, depth 4, p = 0.3 (strong enough that the noiseless marginal
// fails the same test): one shot a trajectory.
TEST(MpsNoisyTrajectories, OutcomesFollowTheExactNoisyMarginal) {
  const size_t n = 10;
  const std::vector<size_t> measured{0, 4, 7, 9};
  const QProg noisy = noisy_layers(n, 4, 0.3);
  const std::vector<double> exact = diagonal_marginals(noisy_density(noisy, n), measured);
  const std::vector<double> noiseless = diagonal_marginals(noisy_density(noisy_layers(n, 4, 0.0), n), measured);

  internal::reseed_random_generator(61);
  const int shots = 3000;
  std::vector<std::vector<size_t>> table;
  for (int shot = 0; shot < shots; ++shot) {
    RozudavState<QStateMPS> walker;
    walker.state().init_state(0, 0, n);
    walker.process_operations(noisy.m_nodes, false);
    table.push_back(walker.state().measure_all_noncollapsing(measured, 1).at(0));
  }
  const std::vector<int> counts = outcome_counts(table, measured.size());
  EXPECT_TRUE(chi_square_fits(counts, exact, shots));
  EXPECT_FALSE(chi_square_fits(counts, noiseless, shots));
}

// The total that scales a node's draw, and the probabilities of qubits that
// stand side by side, are read in place: the same bits as after the moves
// that gather scattered qubits, made on a copy.
TEST(MpsNoisyTrajectories, InPlaceProbabilitiesMatchTheMovedCopy) {
  QStateMPS s = chain_of(reference::random_state(8, 71), 8);
  s.execute_two_qubit_gate(1, 6, mps_matrix(reference::random_unitary(4, 72)));
  for (const std::vector<size_t>& qubits : std::vector<std::vector<size_t>>{{}, {0}, {5}, {6, 2}, {2, 3, 4}}) {
    std::vector<size_t> positions;
    for (size_t q : qubits) positions.push_back(s.position_of_qubit()[q]);
    if (positions.empty()) positions.push_back(s.position_of_qubit()[0]);
    QStateMPS copy = s;
    std::vector<size_t> sorted, target;
    copy.centralize_and_sort_qubits(positions, sorted, target);
    const MPS_Tensor block = copy.convert_qstate_to_mps_form(target.front(), target.back());
    std::vector<double> on_copy;
    double total = 0.0;
    for (const auto& m : block.m_data) total += on_copy.emplace_back(m.squaredNorm());
    std::vector<double> p;
    s.pmeasure(qubits, p);
    if (qubits.empty()) {
      EXPECT_EQ(p.at(0), on_copy[0] / total + on_copy[1] / total);
      continue;
    }
    // Positions that already ascend keep the block's order.
    if (!std::is_sorted(positions.begin(), positions.end())) continue;
    ASSERT_EQ(p.size(), on_copy.size());
    for (size_t i = 0; i < p.size(); ++i) {
      size_t block_index = 0;
      for (size_t j = 0; j < qubits.size(); ++j) block_index |= ((i >> j) & 1u) << (qubits.size() - 1 - j);
      EXPECT_EQ(p[i], on_copy[block_index] / total) << i;
    }
  }
}

}  // namespace
}  // namespace mps_test
