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

Matrix apply_channel(const Channel& c, const Matrix& rho);

Eigen::VectorXcd vec(const Matrix& m);

Matrix choi(const Channel& c);

Matrix superop(const Channel& c);

// P_k with the most significant base-4 digit on the leftmost factor.
Matrix pauli_product(size_t n, size_t k);

// R(p, q) = 2^-n Tr(P_p E(P_q))
Matrix ptm(const Channel& c, size_t n);

// rho -> 2^-n sum chi(k, l) P_k rho P_l: chi = 2^n sum_k a_k b_k^dagger with
// a_k(p) = Tr(P_p A_k) / 2^n.
Matrix chi(const Channel& c, size_t n);

// k operators of a random channel: blocks of an isometry, sum A^dagger A = I.
Channel random_channel(Eigen::Index d_in, Eigen::Index d_out, size_t k, uint64_t seed);

Matrix random_density(Eigen::Index dim, uint64_t seed);

}  // namespace channel_ref
