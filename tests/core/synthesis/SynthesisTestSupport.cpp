/*
 * Turns circuits into dense operators, measures how far apart two operators lie, and makes the
 * fixed, random or slightly disturbed matrices that tests feed in or compare with. Both circuit
 * routes start from the identity and take the gates in circuit order: one embeds each gate in the
 * full register, the other applies it to the operator's columns.
 */
#include "SynthesisTestSupport.h"

#include <Eigen/SVD>

namespace synthesis_test {

Matrix circuit_unitary(const Korvo3::QCircuit& circuit, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : circuit.gate_operations(false)) {
    auto qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    // Later gates multiply from the left, since the operator acts on column vectors; the qubits
    // are sorted to match the matrix's ascending order.
    op = reference::embed(gate.matrix(true), qubits, n) * op;
  }
  return op;
}

Matrix circuit_unitary_on(const Korvo3::QCircuit& circuit, const std::vector<size_t>& qubits) {
  const Eigen::Index dim = Eigen::Index(1) << qubits.size();
  Matrix op = Matrix::Identity(dim, dim);
  for (const auto& gate : circuit.gate_operations(false)) {
    auto gate_qubits = gate.qubits();
    std::sort(gate_qubits.begin(), gate_qubits.end());
    std::vector<size_t> positions;
    for (size_t q : gate_qubits) {
      const auto at = std::find(qubits.begin(), qubits.end(), q);
      if (at == qubits.end()) throw std::logic_error("gate on an unlisted qubit");
      // The place in the list, not the qubit's number, is the index bit: with qubits {5, 2}, a
      // gate on 2 gets position 1.
      positions.push_back(static_cast<size_t>(at - qubits.begin()));
    }
    const Matrix m = gate.matrix(true);
    for (Eigen::Index col = 0; col < dim; ++col) op.col(col) = reference::apply(m, positions, {}, op.col(col));
  }
  return op;
}

double distance_up_to_phase(const Matrix& V, const Matrix& U) {
  const cd overlap = (U.adjoint() * V).trace();
  // The overlap's phase is the minimising one; at zero overlap every phase gives the same
  // distance, so 1 serves and avoids a division by zero.
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (V - phase * U).norm();
}

double distance_with_phase(const Matrix& V, const Matrix& U) { return (V - U).norm(); }

double trace_infidelity(const Matrix& V, const Matrix& U) {
  return 1.0 - std::abs((V.adjoint() * U).trace()) / static_cast<double>(U.rows());
}

Matrix interaction(double a, double b, double c) {
  using reference::kron;
  using reference::pauli;
  const Matrix generator = a * kron(pauli('X'), pauli('X')) + b * kron(pauli('Y'), pauli('Y')) +
                           c * kron(pauli('Z'), pauli('Z'));
  // The minus sign cancels the one inside the exponential, leaving exp(i generator).
  return reference::expm_minus_i(-generator);
}

Matrix random_local(uint64_t seed) {
  return reference::kron(reference::random_unitary(2, seed), reference::random_unitary(2, seed + 1000003));
}

Matrix locally_equivalent(double a, double b, double c, uint64_t seed) {
  // The offset 7 gives the right-hand factors seeds of their own.
  return random_local(seed) * interaction(a, b, c) * random_local(seed + 7);
}

std::string scientific(double value) {
  std::ostringstream text;
  text << std::scientific << value;
  return text.str();
}

Matrix perturbed(const Matrix& U, double size, uint64_t seed) {
  Matrix h = reference::random_unitary(U.rows(), seed);
  // The Hermitian part makes the exponential unitary, so a unitary U stays unitary.
  h = (h + h.adjoint()) / 2;
  return reference::expm_minus_i(size * h) * U;
}

Matrix off_unitary(const Matrix& U, double size, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix noise(U.rows(), U.cols());
  for (Eigen::Index i = 0; i < noise.size(); ++i) noise.data()[i] = cd(normal(engine), normal(engine));
  return U + (size / noise.cwiseAbs().maxCoeff()) * noise;
}

Matrix polar_factor(const Matrix& M) {
  const Eigen::JacobiSVD<Matrix> svd(M, Eigen::ComputeThinU | Eigen::ComputeThinV);
  return svd.matrixU() * svd.matrixV().adjoint();
}

Matrix matrix4(std::initializer_list<cd> rows) {
  // The list must hold 16 entries, read row by row.
  Matrix m(4, 4);
  auto it = rows.begin();
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) m(r, col) = *it++;
  return m;
}

Matrix cnot_low_control() {
  // Index 1 (low bit set, high bit clear) and index 3 change places.
  return matrix4({1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
}

Matrix cz() { return matrix4({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1}); }

Matrix swap() { return matrix4({1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}); }

Matrix iswap() {
  const cd i(0, 1);
  return matrix4({1, 0, 0, 0, 0, 0, i, 0, 0, i, 0, 0, 0, 0, 0, 1});
}

}  // namespace synthesis_test
