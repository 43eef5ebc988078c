#pragma once
// Channel formulas written out from their definitions, independent of the
// library: rho -> sum_k A_k rho B_k^dagger, column stacking.

#include <vector>

#include "reference/DenseReference.h"

namespace channel_ref {

using reference::cd;
using reference::Matrix;
using List = std::vector<Matrix>;

struct Channel {
  List left;
  List right;  // empty: each left operator with itself
  Eigen::Index d_in = 0, d_out = 0;
  const List& partners() const { return right.empty() ? left : right; }
};

inline Matrix apply_channel(const Channel& c, const Matrix& rho) {
  Matrix out = Matrix::Zero(c.d_out, c.d_out);
  for (size_t k = 0; k < c.left.size(); ++k) out += c.left[k] * rho * c.partners()[k].adjoint();
  return out;
}

inline Eigen::VectorXcd vec(const Matrix& m) {
  Eigen::VectorXcd v(m.size());
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i) v(i + j * m.rows()) = m(i, j);
  return v;
}

inline Matrix choi(const Channel& c) {
  Matrix l = Matrix::Zero(c.d_in * c.d_out, c.d_in * c.d_out);
  for (size_t k = 0; k < c.left.size(); ++k) l += vec(c.left[k]) * vec(c.partners()[k]).adjoint();
  return l;
}

inline Matrix superop(const Channel& c) {
  Matrix s = Matrix::Zero(c.d_out * c.d_out, c.d_in * c.d_in);
  for (size_t k = 0; k < c.left.size(); ++k) s += reference::kron(c.partners()[k].conjugate(), c.left[k]);
  return s;
}

// P_k with the most significant base-4 digit on the leftmost factor.
inline Matrix pauli_product(size_t n, size_t k) {
  static const char letters[] = {'I', 'X', 'Y', 'Z'};
  Matrix p = Matrix::Identity(1, 1);
  for (size_t j = n; j-- > 0;) p = reference::kron(p, reference::pauli(letters[(k >> (2 * j)) & 3]));
  return p;
}

// R(p, q) = 2^-n Tr(P_p E(P_q))
inline Matrix ptm(const Channel& c, size_t n) {
  const Eigen::Index count = Eigen::Index(1) << (2 * n);
  Matrix r(count, count);
  for (Eigen::Index q = 0; q < count; ++q) {
    const Matrix image = apply_channel(c, pauli_product(n, size_t(q)));
    for (Eigen::Index p = 0; p < count; ++p) r(p, q) = (pauli_product(n, size_t(p)) * image).trace() / double(1 << n);
  }
  return r;
}

// rho -> 2^-n sum chi(k, l) P_k rho P_l: chi = 2^n sum_k a_k b_k^dagger with
// a_k(p) = Tr(P_p A_k) / 2^n.
inline Matrix chi(const Channel& c, size_t n) {
  const Eigen::Index count = Eigen::Index(1) << (2 * n);
  const double dim = double(1 << n);
  Matrix result = Matrix::Zero(count, count);
  for (size_t k = 0; k < c.left.size(); ++k) {
    Eigen::VectorXcd a(count), b(count);
    for (Eigen::Index p = 0; p < count; ++p) {
      a(p) = (pauli_product(n, size_t(p)) * c.left[k]).trace() / dim;
      b(p) = (pauli_product(n, size_t(p)) * c.partners()[k]).trace() / dim;
    }
    result += dim * a * b.adjoint();
  }
  return result;
}

// k operators of a random channel: blocks of an isometry, sum A^dagger A = I.
inline Channel random_channel(Eigen::Index d_in, Eigen::Index d_out, size_t k, uint64_t seed) {
  const Eigen::Index tall = std::max<Eigen::Index>(d_out * Eigen::Index(k), d_in);
  const Matrix v = reference::random_unitary(tall, seed).leftCols(d_in);
  Channel c;
  c.d_in = d_in;
  c.d_out = d_out;
  for (size_t j = 0; j < k; ++j) c.left.push_back(v.middleRows(Eigen::Index(j) * d_out, d_out));
  return c;
}

inline Matrix random_density(Eigen::Index dim, uint64_t seed) {
  const Matrix u = reference::random_unitary(dim, seed);
  Eigen::VectorXd p = Eigen::VectorXd::LinSpaced(dim, 1, double(dim));
  p /= p.sum();
  return u * p.cast<cd>().asDiagonal() * u.adjoint();
}

}  // namespace channel_ref
