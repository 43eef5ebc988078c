/*
 * Builds gates, random states and random unitaries as dense Eigen matrices, to serve as expected
 * values. Basis states are integers whose bit q is the value of qubit q, and embed and apply share
 * that convention. Both take a gate with its target and control qubits: embed writes out the whole
 * operator, while apply updates a state directly. The random builders depend only on their seed,
 * with random_unitary drawing on gaussian and with_singular_values on random_unitary.
 */
#include "reference/DenseReference.h"

#include <cmath>
#include <random>

namespace reference {

Matrix kron(const Matrix& a, const Matrix& b) {
  Matrix r(a.rows() * b.rows(), a.cols() * b.cols());
  // The index of b varies fastest, so for 2 x 2 factors b acts on qubit 0 and a on qubit 1 in
  // embed's numbering.
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j) r.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return r;
}

Matrix pauli(char letter) {
  Matrix m(2, 2);
  switch (letter) {
    case 'X': m << 0, 1, 1, 0; break;
    case 'Y': m << 0, cd(0, -1), cd(0, 1), 0; break;
    case 'Z': m << 1, 0, 0, -1; break;
    default: m = Matrix::Identity(2, 2);
  }
  return m;
}

Matrix expm_minus_i(const Matrix& hermitian) {
  Eigen::SelfAdjointEigenSolver<Matrix> solver(hermitian);
  // The eigenvalues are real, so each phase has modulus 1 and the product below is unitary.
  Vector phases = (-cd(0, 1) * solver.eigenvalues().cast<cd>()).array().exp();
  return solver.eigenvectors() * phases.asDiagonal() * solver.eigenvectors().adjoint();
}

Matrix rotation(const Matrix& generator, double theta) { return expm_minus_i(0.5 * theta * generator); }

Matrix embed(const Matrix& gate, const std::vector<size_t>& targets, const std::vector<size_t>& controls, size_t n) {
  const uint64_t dim = uint64_t{1} << n;
  Matrix full = Matrix::Zero(dim, dim);
  uint64_t control_mask = 0;
  for (size_t c : controls) control_mask |= uint64_t{1} << c;
  for (uint64_t col = 0; col < dim; ++col) {
    // A column with some control at 0 keeps its basis state, hence the lone 1 on the diagonal.
    if ((col & control_mask) != control_mask) {
      full(col, col) = 1;
      continue;
    }
    uint64_t sub_col = 0;
    // Gathers the target bits into the gate's column index, first target lowest: targets {2, 0}
    // and col 4 (binary 100) give sub_col 1.
    for (size_t k = 0; k < targets.size(); ++k) sub_col |= ((col >> targets[k]) & 1u) << k;
    for (uint64_t sub_row = 0; sub_row < (uint64_t{1} << targets.size()); ++sub_row) {
      uint64_t row = col;
      for (size_t k = 0; k < targets.size(); ++k) {
        row &= ~(uint64_t{1} << targets[k]);
        row |= ((sub_row >> k) & 1u) << targets[k];
      }
      full(row, col) += gate(sub_row, sub_col);
    }
  }
  return full;
}

Matrix embed(const Matrix& gate, const std::vector<size_t>& targets, size_t n) { return embed(gate, targets, {}, n); }

Vector apply(const Matrix& gate, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
             const Vector& state) {
  const uint64_t dim = static_cast<uint64_t>(state.size());
  const uint64_t sub_dim = uint64_t{1} << targets.size();
  uint64_t control_mask = 0, target_mask = 0;
  for (size_t c : controls) control_mask |= uint64_t{1} << c;
  for (size_t t : targets) target_mask |= uint64_t{1} << t;
  auto spread = [&](uint64_t sub) {
    uint64_t bits = 0;
    for (size_t k = 0; k < targets.size(); ++k) bits |= ((sub >> k) & 1u) << targets[k];
    return bits;
  };
  Vector result = state;
  for (uint64_t rest = 0; rest < dim; ++rest) {
    // Visits each group of coupled amplitudes once, through its member with all target bits 0.
    // With 3 qubits, target 1 and control 0, rest is 1 then 5, pairing amplitudes (1, 3) and (5,
    // 7). Skipped amplitudes keep the values copied from state.
    if ((rest & target_mask) != 0 || (rest & control_mask) != control_mask) continue;
    for (uint64_t sub_row = 0; sub_row < sub_dim; ++sub_row) {
      cd sum = 0;
      for (uint64_t sub_col = 0; sub_col < sub_dim; ++sub_col)
        sum += gate(sub_row, sub_col) * state(rest | spread(sub_col));
      result(rest | spread(sub_row)) = sum;
    }
  }
  return result;
}

Vector random_state(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Vector v(Eigen::Index(1) << n);
  for (auto& a : v) a = cd(normal(engine), normal(engine));
  return v.normalized();
}

Matrix gaussian(Eigen::Index rows, Eigen::Index cols, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix g(rows, cols);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = cd(normal(engine), normal(engine));
  return g;
}

Matrix random_unitary(Eigen::Index dim, uint64_t seed) {
  Eigen::HouseholderQR<Matrix> qr(gaussian(dim, dim, seed));
  Matrix q = qr.householderQ();
  Matrix r = qr.matrixQR().triangularView<Eigen::Upper>();
  // Moves the phases of R's diagonal into Q; otherwise the distribution would depend on the phase
  // convention of the QR routine.
  for (Eigen::Index i = 0; i < dim; ++i) q.col(i) *= r(i, i) / std::abs(r(i, i));
  return q;
}

Matrix with_singular_values(const Eigen::VectorXd& values, uint64_t seed) {
  const Eigen::Index n = values.size();
  // The second seed differs so that U and V differ; with equal ones the result would be Hermitian.
  return random_unitary(n, seed) * values.cast<cd>().asDiagonal() * random_unitary(n, seed + 1).adjoint();
}

bool is_unitary(const Matrix& m, double tolerance) {
  return (m.adjoint() * m - Matrix::Identity(m.rows(), m.cols())).norm() < tolerance;
}

}  // namespace reference
