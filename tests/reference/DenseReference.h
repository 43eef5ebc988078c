#pragma once
// Independent dense linear algebra for checking gates, circuits and simulators.
// Everything here is built from first principles with Eigen, never from the
// library under test.

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include <Eigen/Dense>

namespace reference {

using cd = std::complex<double>;
using Matrix = Eigen::MatrixXcd;
using Vector = Eigen::VectorXcd;

inline Matrix kron(const Matrix& a, const Matrix& b) {
  Matrix r(a.rows() * b.rows(), a.cols() * b.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i)
    for (Eigen::Index j = 0; j < a.cols(); ++j)
      r.block(i * b.rows(), j * b.cols(), b.rows(), b.cols()) = a(i, j) * b;
  return r;
}

inline Matrix pauli(char letter) {
  Matrix m(2, 2);
  switch (letter) {
    case 'X': m << 0, 1, 1, 0; break;
    case 'Y': m << 0, cd(0, -1), cd(0, 1), 0; break;
    case 'Z': m << 1, 0, 0, -1; break;
    default: m = Matrix::Identity(2, 2);
  }
  return m;
}

// exp(-i * generator) of a Hermitian generator, through its eigen-decomposition.
inline Matrix expm_minus_i(const Matrix& hermitian) {
  Eigen::SelfAdjointEigenSolver<Matrix> solver(hermitian);
  Vector phases = (-cd(0, 1) * solver.eigenvalues().cast<cd>()).array().exp();
  return solver.eigenvectors() * phases.asDiagonal() * solver.eigenvectors().adjoint();
}

// Rotation exp(-i theta/2 G) for a Pauli product generator G.
inline Matrix rotation(const Matrix& generator, double theta) {
  return expm_minus_i(0.5 * theta * generator);
}

// The operator of `gate` on an n-qubit register: bit k of the gate's matrix
// index belongs to targets[k]; the gate acts only where every control is 1.
inline Matrix embed(const Matrix& gate, const std::vector<size_t>& targets,
                    const std::vector<size_t>& controls, size_t n) {
  const uint64_t dim = uint64_t{1} << n;
  Matrix full = Matrix::Zero(dim, dim);
  uint64_t control_mask = 0;
  for (size_t c : controls) control_mask |= uint64_t{1} << c;
  for (uint64_t col = 0; col < dim; ++col) {
    if ((col & control_mask) != control_mask) {
      full(col, col) = 1;
      continue;
    }
    uint64_t sub_col = 0;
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

inline Matrix embed(const Matrix& gate, const std::vector<size_t>& targets, size_t n) {
  return embed(gate, targets, {}, n);
}

// The same operator as embed(gate, targets, controls, n) applied to a state,
// without forming the 2^n x 2^n matrix (for states too large to embed).
inline Vector apply(const Matrix& gate, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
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

inline Vector random_state(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Vector v(Eigen::Index(1) << n);
  for (auto& a : v) a = cd(normal(engine), normal(engine));
  return v.normalized();
}

// Haar-distributed unitary from the QR decomposition of a Gaussian matrix.
inline Matrix random_unitary(Eigen::Index dim, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix g(dim, dim);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = cd(normal(engine), normal(engine));
  Eigen::HouseholderQR<Matrix> qr(g);
  Matrix q = qr.householderQ();
  Matrix r = qr.matrixQR().triangularView<Eigen::Upper>();
  for (Eigen::Index i = 0; i < dim; ++i) q.col(i) *= r(i, i) / std::abs(r(i, i));
  return q;
}

inline bool is_unitary(const Matrix& m, double tolerance = 1e-10) {
  return (m.adjoint() * m - Matrix::Identity(m.rows(), m.cols())).norm() < tolerance;
}

}  // namespace reference
