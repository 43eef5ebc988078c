/*
 * Splits a two-qubit unitary into one-qubit factors before and after an interaction exp(i(a XX + b
 * YY + c ZZ)), and a global phase. In the magic basis local gates turn real orthogonal, so
 * diagonalising Up^T Up with a real orthogonal matrix yields both the coordinates and the local
 * factors. The coordinates are then folded into the Weyl chamber, with Pauli factors and phases
 * keeping the product unchanged, before specialize runs and the phase is settled. The MatrixXcd
 * constructor checks its input; the Matrix4cd one trusts its caller.
 */
#include "Transpiler/Decomposition/TwoQubitWeylDecomposition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Utils/internal/DecompositionStatus.h"
#include "WeylChamber.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;
constexpr double kPi = M_PI;
constexpr double kHalfPi = M_PI / 2;
constexpr double kQuarterPi = M_PI / 4;
constexpr int kDiagonalisationAttempts = 100;

// Two independent standard normal values by the polar method. The engine is
// the decomposition's own, started from the same seed each time: the same
// matrix is decomposed the same way on every call and every thread, so a
// transpiled program does not depend on which thread made it.
std::pair<double, double> normal_pair(std::mt19937_64& engine) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  double u, v, s;
  do {
    u = uniform(engine);
    v = uniform(engine);
    // Points outside the unit circle are redrawn to keep the direction uniform, and s = 0 because
    // the logarithm and the division below would fail on it.
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double scale = std::sqrt(-2.0 * std::log(s) / s);
  return {u * scale, v * scale};
}

// Every decomposition starts its engine from the same seed, so attempt k
// always draws the same pair: the pairs of all attempts, drawn once, in
// order, from one engine so started. Never destroyed, as decompositions may
// run while the process exits.
const std::array<std::pair<double, double>, kDiagonalisationAttempts>& attempt_pairs() {
  static const auto* const pairs = [] {
    auto* drawn = new std::array<std::pair<double, double>, kDiagonalisationAttempts>();
    // The engine's state takes about 2.5 KB, so it is kept off the stack, and is freed once the
    // pairs are drawn.
    const auto engine = std::make_unique<std::mt19937_64>(0x5eed);
    for (auto& pair : *drawn) pair = normal_pair(*engine);
    return drawn;
  }();
  return *pairs;
}

}  // namespace

TwoQubitWeylDecomposition::TwoQubitWeylDecomposition(const Eigen::MatrixXcd& matrix, double fidelity) {
  build(matrix, fidelity);
}

TwoQubitWeylDecomposition::TwoQubitWeylDecomposition(const Eigen::Matrix4cd& unitary) { build_unitary(unitary); }

// M2 is unitary and symmetric, so its real and imaginary parts commute and share a real
// orthonormal eigenbasis. A random mix of the two finds it even where one part alone cannot tell
// eigenvalues apart: i and -i both have real part 0.
void TwoQubitWeylDecomposition::decompose_matrix(const Eigen::Matrix4cd& M2, Eigen::Matrix4d& M2r,
                                                 Eigen::Matrix4cd& P, Eigen::Vector4cd& D) const {
  const Eigen::Matrix4d real_part = M2.real();
  const Eigen::Matrix4d imag_part = M2.imag();
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver;
  for (int attempt = 0; attempt < kDiagonalisationAttempts; ++attempt) {
    const auto [alpha, beta] = attempt_pairs()[attempt];
    M2r = alpha * real_part + beta * imag_part;
    solver.compute(M2r);
    Utils::require_decomposed(solver.info(), "TwoQubitWeylDecomposition::decompose_matrix: the eigen decomposition",
                              4, 4, "real combination of the magic-basis product");
    P = solver.eigenvectors().cast<cd>();
    D = (P.transpose() * M2 * P).diagonal();
    const Eigen::Matrix4cd rebuilt = P * D.asDiagonal() * P.transpose();
    // Relative to the norm this allows 1e-13. An unlucky mix that brings two eigenvalues together
    // fails here and the next pair is tried.
    if ((rebuilt - M2).squaredNorm() <= 1e-26 * std::min(M2.squaredNorm(), rebuilt.squaredNorm())) return;
  }
  throw std::runtime_error(
      "TwoQubitWeylDecomposition::decompose_matrix: no real orthogonal diagonalisation found in 100 attempts");
}

void TwoQubitWeylDecomposition::reorder_to_weyl_chamber(std::vector<double>& coordinates, std::vector<double>&,
                                                        Eigen::Matrix4cd&) const {
  for (double& x : coordinates)
    if (std::fmod(x, kHalfPi) > kQuarterPi) x = kHalfPi - x;
}

void TwoQubitWeylDecomposition::build(const Eigen::MatrixXcd& matrix, double) {
  if (matrix.rows() != 4 || matrix.cols() != 4 || !matrix.isUnitary(1e-4))
    throw std::invalid_argument("TwoQubitWeylDecomposition: expected a 4x4 unitary matrix.");
  build_unitary(matrix);
}

void TwoQubitWeylDecomposition::build_unitary(const Eigen::Matrix4cd& unitary) {
  Eigen::Matrix4cd U = synthesis::closest_unitary(unitary);
  const cd det = U.determinant();
  const double det_arg = std::arg(det);
  // Scales the determinant to 1 and books the phase taken out: a determinant of -1 with argument
  // pi leaves pi/4 in global_phase.
  U *= std::polar(std::pow(std::abs(det), -0.25), -det_arg / 4);
  global_phase = det_arg / 4;

  const Eigen::Matrix4cd Up = transform_to_magic_basis(U, true);
  const Eigen::Matrix4cd M2 = Up.transpose() * Up;
  Eigen::Matrix4d M2r;
  Eigen::Matrix4cd P;
  Eigen::Vector4cd D;
  decompose_matrix(M2, M2r, P, D);

  std::array<double, 4> d = weyl_chamber::half_angles({D(0), D(1), D(2), D(3)});
  std::array<double, 3> cs = weyl_chamber::candidates(d);
  const std::array<int, 3> sigma = weyl_chamber::permutation(cs);
  // Copies, since the loop overwrites its sources. Coordinates, angles and eigenvectors must move
  // together; the fourth angle and column stay put.
  const std::array<double, 3> old_cs = cs;
  const std::array<double, 4> old_d = d;
  const Eigen::Matrix4cd old_P = P;
  for (int k = 0; k < 3; ++k) {
    cs[k] = old_cs[sigma[k]];
    d[k] = old_d[sigma[k]];
    P.col(k) = old_P.col(sigma[k]);
  }
  // Only a rotation of determinant 1 maps back to a product of one-qubit gates. A column's sign
  // appears twice in P D P^T, so flipping it changes nothing there.
  if (P.determinant().real() < 0) P.col(3) = -P.col(3);

  Eigen::Vector4cd phases;
  for (int k = 0; k < 4; ++k) phases(k) = std::polar(1.0, d[k]);
  // The phases undo the interaction in Up * P, which leaves the left local gate; P^T is the right
  // one.
  const Eigen::Matrix4cd K1 = transform_to_magic_basis(Up * P * phases.asDiagonal(), false);
  const Eigen::Matrix4cd K2 = transform_to_magic_basis(P.transpose(), false);
  const auto [L1, R1, p1] = decompose_two_qubit_product_gate(K1);
  const auto [L2, R2, p2] = decompose_two_qubit_product_gate(K2);
  after_q1 = L1;
  after_q0 = R1;
  before_q1 = L2;
  before_q0 = R2;
  global_phase += p1 + p2;

  // Bring the coordinates into the chamber; each fold is paid for with a
  // Pauli factor and a phase.
  double& c0 = cs[0];
  double& c1 = cs[1];
  double& c2 = cs[2];
  int conjugations = 0;
  // c0 goes with YY, c1 with XX and c2 with ZZ. Taking 3pi/2 off c0 leaves exp(i 3pi/2 YY) = -i
  // YY, which is ipy on both qubits times a phase of pi/2.
  if (c0 > kHalfPi) {
    c0 -= 3 * kHalfPi;
    after_q1 = after_q1 * ipy();
    after_q0 = after_q0 * ipy();
    global_phase += kHalfPi;
  }
  if (c1 > kHalfPi) {
    c1 -= 3 * kHalfPi;
    after_q1 = after_q1 * ipx();
    after_q0 = after_q0 * ipx();
    global_phase += kHalfPi;
  }
  // A mirror is valid only together with a second one. Until c1 or c2 supplies it, the factors do
  // not multiply back to the input.
  if (c0 > kQuarterPi) {
    c0 = kHalfPi - c0;
    after_q1 = after_q1 * ipy();
    before_q0 = ipy() * before_q0;
    conjugations += 1;
    global_phase -= kHalfPi;
  }
  if (c1 > kQuarterPi) {
    c1 = kHalfPi - c1;
    after_q1 = after_q1 * ipx();
    before_q0 = ipx() * before_q0;
    conjugations += 1;
    global_phase += kHalfPi;
    if (conjugations == 1) global_phase -= kPi;
  }
  if (c2 > kHalfPi) {
    c2 -= 3 * kHalfPi;
    after_q1 = after_q1 * ipz();
    after_q0 = after_q0 * ipz();
    global_phase += kHalfPi;
    // Within a lone mirror the new Z on q1 stands to the right of an X or Y it anticommutes with;
    // the sign is half a turn.
    if (conjugations == 1) global_phase -= kPi;
  }
  // Completes a lone mirror; after two, c2 is already right. With c2 = 0 this gives pi/2, and the
  // next step brings it back to 0.
  if (conjugations == 1) {
    c2 = kHalfPi - c2;
    after_q1 = after_q1 * ipz();
    before_q0 = ipz() * before_q0;
    global_phase += kHalfPi;
  }
  if (c2 > kQuarterPi) {
    c2 -= kHalfPi;
    after_q1 = after_q1 * ipz();
    after_q0 = after_q0 * ipz();
    global_phase -= kHalfPi;
  }
  a = c1;
  b = c0;
  c = c2;
  // Kept from before specialize, for the phase correction after it.
  const double a0 = a, b0 = b, c0_kept = c;

  specialize();

  // The specialisation moved the coordinates; the trace between the old and
  // the new interaction carries the phase it owes.
  const double db = b0 - b;
  // When flipped, the old point is compared as (pi/2 - a, b, -c), its equivalent on the other side
  // of the chamber. If nothing moved, the differences are 0 and atan2(0, 4) adds no phase.
  const double da = flipped ? kHalfPi - a0 - a : a0 - a;
  const double dc = flipped ? -c0_kept - c : c0_kept - c;
  const double re = 4 * std::cos(da) * std::cos(db) * std::cos(dc);
  const double im = 4 * std::sin(da) * std::sin(db) * std::sin(dc);
  global_phase += std::atan2(im, re);
}

}  // namespace Korvo3
