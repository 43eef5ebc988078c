#pragma once
// The magic basis of two-qubit unitaries and the split of a tensor product.
// In a 4x4 matrix the first qubit of a pair is the low index bit, and
// (L ⊗ R)(2i + j, 2k + l) = L(i, k) R(j, l): R acts on that first qubit.

#include <tuple>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

namespace Korvo3 {

// i X, i Y and i Z. The library uses the functions, which are whole even
// before its static initialisation has built the copies below.
const Eigen::Matrix2cd& ipx();
const Eigen::Matrix2cd& ipy();
const Eigen::Matrix2cd& ipz();
extern const Eigen::Matrix2cd IPX;
extern const Eigen::Matrix2cd IPY;
extern const Eigen::Matrix2cd IPZ;

// B U (B^dagger / 2) when `reverse` is false, (B^dagger / 2) U B when true, B being
// the unnormalised magic basis with rows (1, i, 0, 0), (0, 0, i, 1), (0, 0, i, -1), (1, -i, 0, 0).
Eigen::Matrix4cd transform_to_magic_basis(const Eigen::Matrix4cd& U, bool reverse);

// (L, R, phase) with U = e^(i phase) (L ⊗ R) and det L = det R = 1; throws
// std::runtime_error when U is not such a product.
std::tuple<Eigen::Matrix2cd, Eigen::Matrix2cd, double> decompose_two_qubit_product_gate(const Eigen::Matrix4cd& U);

}  // namespace Korvo3
