#include "Transpiler/Decomposition/MagicBasis.h"

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include <unsupported/Eigen/KroneckerProduct>

namespace Korvo3 {
namespace {

using cd = std::complex<double>;
constexpr cd kI(0, 1);

Eigen::Matrix2cd matrix2(cd m00, cd m01, cd m10, cd m11) {
  Eigen::Matrix2cd m;
  m << m00, m01, m10, m11;
  return m;
}

const Eigen::Matrix4cd& magic_basis() {
  static const Eigen::Matrix4cd basis = [] {
    Eigen::Matrix4cd b;
    b << 1, kI, 0, 0, 0, 0, kI, 1, 0, 0, kI, -1, 1, -kI, 0, 0;
    return b;
  }();
  return basis;
}

const Eigen::Matrix4cd& magic_basis_adjoint_half() {
  static const Eigen::Matrix4cd half = magic_basis().adjoint() / 2.0;
  return half;
}

cd det2(const Eigen::Matrix2cd& m) { return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0); }

// Entry (i, j) of U (I ⊗ A) for even i and j, as the full 4x4 product gives
// it, where that is sure; false otherwise. Two of the entry's four terms
// are zeros, and a zero term changes no bit of a sum whose part is neither
// zero (its sign would depend on the zero terms) nor infinite nor NaN (a
// zero term could have been 0 times infinity): each part is then the
// rounded sum of the other two terms, each product rounded as the full
// product rounds it, whatever order that adds its four terms in.
bool even_entry_of_turned(const Eigen::Matrix4cd& U, const Eigen::Matrix2cd& A, Eigen::Index i, Eigen::Index j,
                          cd& entry) {
  const cd u0 = U(i, j), u1 = U(i, j + 1), a0 = A(0, 0), a1 = A(1, 0);
  const double re = (u0.real() * a0.real() - u0.imag() * a0.imag()) + (u1.real() * a1.real() - u1.imag() * a1.imag());
  const double im = (u0.real() * a0.imag() + u0.imag() * a0.real()) + (u1.real() * a1.imag() + u1.imag() * a1.real());
  entry = cd(re, im);
  const auto settled = [](double part) {
    const double size = std::abs(part);
    return size > 0 && size < std::numeric_limits<double>::infinity();
  };
  return settled(re) && settled(im);
}

}  // namespace

const Eigen::Matrix2cd& ipx() {
  static const Eigen::Matrix2cd m = matrix2(0, kI, kI, 0);
  return m;
}
const Eigen::Matrix2cd& ipy() {
  static const Eigen::Matrix2cd m = matrix2(0, 1, -1, 0);
  return m;
}
const Eigen::Matrix2cd& ipz() {
  static const Eigen::Matrix2cd m = matrix2(kI, 0, 0, -kI);
  return m;
}

const Eigen::Matrix2cd IPX = ipx();
const Eigen::Matrix2cd IPY = ipy();
const Eigen::Matrix2cd IPZ = ipz();

Eigen::Matrix4cd transform_to_magic_basis(const Eigen::Matrix4cd& U, bool reverse) {
  if (reverse) return magic_basis_adjoint_half() * U * magic_basis();
  return magic_basis() * U * magic_basis_adjoint_half();
}

std::tuple<Eigen::Matrix2cd, Eigen::Matrix2cd, double> decompose_two_qubit_product_gate(const Eigen::Matrix4cd& U) {
  Eigen::Matrix2cd R = U.block<2, 2>(0, 0);
  cd detR = det2(R);
  // The checks are written so that a NaN fails them.
  if (!(std::abs(detR) >= 0.1)) {
    R = U.block<2, 2>(2, 0);
    detR = det2(R);
  }
  if (!(std::abs(detR) >= 0.1))
    throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detR < 0.1");
  R /= std::sqrt(detR);

  // Of U (I ⊗ R†) only the four entries of L are read.
  const Eigen::Matrix2cd turn = R.adjoint();
  Eigen::Matrix2cd L;
  bool settled = true;
  for (Eigen::Index c = 0; c < 2; ++c)
    for (Eigen::Index r = 0; r < 2; ++r) settled = even_entry_of_turned(U, turn, 2 * r, 2 * c, L(r, c)) && settled;
  if (!settled) {
    const Eigen::Matrix4cd T = U * Eigen::Matrix4cd(Eigen::kroneckerProduct(Eigen::Matrix2cd::Identity(), turn));
    L = matrix2(T(0, 0), T(0, 2), T(2, 0), T(2, 2));
  }
  const cd detL = det2(L);
  if (!(std::abs(detL) >= 0.9))
    throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detL < 0.9");
  L /= std::sqrt(detL);
  const double phase = std::atan2(detL.imag(), detL.real()) / 2;

  const Eigen::Matrix4cd product = Eigen::kroneckerProduct(L, R);
  const double deviation = std::abs(std::abs((product.adjoint() * U).trace()) - 4.0);
  if (!(deviation <= 1e-8))
    throw std::runtime_error("decompose_two_qubit_product_gate: decomposition failed: deviation too large");
  return {L, R, phase};
}

}  // namespace Korvo3
