/*
 * Computes reference values for quantum channels by dense sums over the operator pairs left[k] and
 * partners()[k], so an empty right list makes each operator its own partner. ptm applies the
 * channel to Pauli products, while chi expands the operators themselves in them. random_channel
 * and random_density supply seeded inputs for these formulas.
 */
#include "ChannelReference.h"

namespace channel_ref {

Matrix apply_channel(const Channel& c, const Matrix& rho) {
  Matrix out = Matrix::Zero(c.d_out, c.d_out);
  for (size_t k = 0; k < c.left.size(); ++k) out += c.left[k] * rho * c.partners()[k].adjoint();
  return out;
}

Eigen::VectorXcd vec(const Matrix& m) {
  Eigen::VectorXcd v(m.size());
  // Columns are stacked one after another: in a 2 x 2 matrix, element (0, 1) lands at index 2.
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i) v(i + j * m.rows()) = m(i, j);
  return v;
}

Matrix choi(const Channel& c) {
  Matrix l = Matrix::Zero(c.d_in * c.d_out, c.d_in * c.d_out);
  for (size_t k = 0; k < c.left.size(); ++k) l += vec(c.left[k]) * vec(c.partners()[k]).adjoint();
  return l;
}

Matrix superop(const Channel& c) {
  Matrix s = Matrix::Zero(c.d_out * c.d_out, c.d_in * c.d_in);
  // This factor order belongs to column stacking: vec(A rho B^dagger) = (conj(B) (x) A) vec(rho).
  for (size_t k = 0; k < c.left.size(); ++k) s += reference::kron(c.partners()[k].conjugate(), c.left[k]);
  return s;
}

Matrix pauli_product(size_t n, size_t k) {
  static const char letters[] = {'I', 'X', 'Y', 'Z'};
  Matrix p = Matrix::Identity(1, 1);
  // The decrement inside the condition ends the loop at zero without wrapping the unsigned j. For
  // n = 2, k = 6 the digits are 1 then 2, giving X (x) Y.
  for (size_t j = n; j-- > 0;) p = reference::kron(p, reference::pauli(letters[(k >> (2 * j)) & 3]));
  return p;
}

Matrix ptm(const Channel& c, size_t n) {
  const Eigen::Index count = Eigen::Index(1) << (2 * n);
  Matrix r(count, count);
  for (Eigen::Index q = 0; q < count; ++q) {
    const Matrix image = apply_channel(c, pauli_product(n, size_t(q)));
    for (Eigen::Index p = 0; p < count; ++p) r(p, q) = (pauli_product(n, size_t(p)) * image).trace() / double(1 << n);
  }
  return r;
}

Matrix chi(const Channel& c, size_t n) {
  const Eigen::Index count = Eigen::Index(1) << (2 * n);
  const double dim = double(1 << n);
  Matrix result = Matrix::Zero(count, count);
  for (size_t k = 0; k < c.left.size(); ++k) {
    Eigen::VectorXcd a(count), b(count);
    for (Eigen::Index p = 0; p < count; ++p) {
      a(p) = (pauli_product(n, size_t(p)) * c.left[k]).trace() / dim;
      b(p) = (pauli_product(n, size_t(p)) * c.partners()[k]).trace() / dim;
    }
    // The one-qubit identity has a(0) = b(0) = 1, so chi(0, 0) is 2.
    result += dim * a * b.adjoint();
  }
  return result;
}

Channel random_channel(Eigen::Index d_in, Eigen::Index d_out, size_t k, uint64_t seed) {
  // leftCols needs at least d_in columns. The k blocks cover the whole isometry, and so sum to the
  // identity, only when d_out * k >= d_in.
  const Eigen::Index tall = std::max<Eigen::Index>(d_out * Eigen::Index(k), d_in);
  const Matrix v = reference::random_unitary(tall, seed).leftCols(d_in);
  Channel c;
  c.d_in = d_in;
  c.d_out = d_out;
  for (size_t j = 0; j < k; ++j) c.left.push_back(v.middleRows(Eigen::Index(j) * d_out, d_out));
  return c;
}

Matrix random_density(Eigen::Index dim, uint64_t seed) {
  const Matrix u = reference::random_unitary(dim, seed);
  // Weights 1..dim over their sum give trace one and full rank: 1/3 and 2/3 for dim 2.
  Eigen::VectorXd p = Eigen::VectorXd::LinSpaced(dim, 1, double(dim));
  p /= p.sum();
  return u * p.cast<cd>().asDiagonal() * u.adjoint();
}

}  // namespace channel_ref
