/*
 * Provides the matrices of quantum gates. Those without parameters are filled once, in the
 * ConstUnitaryMatrixData constructor, and handed out as references to that one object; those with
 * angles are computed on each call and returned by value. Angles are in radians, and the rotations
 * work with half the angle, so a turn of 2 pi gives minus the identity.
 */
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"

#include <cmath>
#include <complex>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;

// The double nearest to sqrt(1/2); T's phase uses cos and sin of pi/4 as
// rounded in double precision, whose sine is one unit in the last place lower.
constexpr double kR = 0.7071067811865476;
constexpr double kSinQuarterPi = 0.7071067811865475;
constexpr double kHalfPi = 1.5707963267948966;

cd phase(double angle) { return {std::cos(angle), std::sin(angle)}; }

}  // namespace

ConstUnitaryMatrixData::ConstUnitaryMatrixData() {
  const cd i(0, 1);
  P0 << 1, 0, 0, 0;
  P1 << 0, 0, 0, 1;
  P00 = Eigen::Vector4cd(1, 1, 1, 0).asDiagonal();
  P11 = Eigen::Vector4cd(0, 0, 0, 1).asDiagonal();
  I = Eigen::Matrix2cd::Identity();
  X << 0, 1, 1, 0;
  Y << 0, -i, i, 0;
  Z << 1, 0, 0, -1;
  // X1, Y1 and Z1 are RX, RY and RZ at pi/2, where the cosine and sine of the half angle are both
  // kR.
  X1 << kR, -i * kR, -i * kR, kR;
  Y1 << kR, -kR, kR, kR;
  Z1 << cd(kR, -kR), 0, 0, cd(kR, kR);
  H << 1, 1, 1, -1;
  H *= kR;
  T << 1, 0, 0, cd(kR, kSinQuarterPi);
  T_DAGGER << 1, 0, 0, cd(kR, -kSinQuarterPi);
  S << 1, 0, 0, i;
  S_DAGGER << 1, 0, 0, -i;
  CZ = Eigen::Vector4cd(1, 1, 1, -1).asDiagonal();
  // Built from X, so it has to come after X is filled above.
  CNOT = GateUnitaryMatrixUtils::get_controlled_unitary(X);
  SWAP << 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1;
  ISWAP << 1, 0, 0, 0, 0, 0, i, 0, 0, i, 0, 0, 0, 0, 0, 1;
  // Applied twice this gives ISWAP: in the middle block kR*kR - kR*kR is 0 and 2i*kR*kR is i.
  SQISWAP << 1, 0, 0, 0, 0, kR, i * kR, 0, 0, i * kR, kR, 0, 0, 0, 0, 1;
  TOFFOLI = Eigen::MatrixXcd::Identity(8, 8);
  // Swapping rows 6 and 7 (binary 110 and 111) flips the lowest bit just where the two higher bits
  // are 1.
  TOFFOLI.row(6).swap(TOFFOLI.row(7));
}

}  // namespace Korvo3

// Never destroyed: a thread of the program may still use gate matrices while
// the process exits.
const Korvo3::ConstUnitaryMatrixData& get_const_unitary_data() {
  static const auto* const data = new Korvo3::ConstUnitaryMatrixData;
  return *data;
}

namespace Korvo3::GateUnitaryMatrix {

const Eigen::Matrix2cd& P0() { return get_const_unitary_data().P0; }
const Eigen::Matrix2cd& P1() { return get_const_unitary_data().P1; }
const Eigen::Matrix4cd& P00() { return get_const_unitary_data().P00; }
const Eigen::Matrix4cd& P11() { return get_const_unitary_data().P11; }
const Eigen::Matrix2cd& I() { return get_const_unitary_data().I; }
const Eigen::Matrix2cd& X() { return get_const_unitary_data().X; }
const Eigen::Matrix2cd& Y() { return get_const_unitary_data().Y; }
const Eigen::Matrix2cd& Z() { return get_const_unitary_data().Z; }
const Eigen::Matrix2cd& X1() { return get_const_unitary_data().X1; }
const Eigen::Matrix2cd& Y1() { return get_const_unitary_data().Y1; }
const Eigen::Matrix2cd& Z1() { return get_const_unitary_data().Z1; }
const Eigen::Matrix2cd& H() { return get_const_unitary_data().H; }
const Eigen::Matrix2cd& T() { return get_const_unitary_data().T; }
const Eigen::Matrix2cd& T_DAGGER() { return get_const_unitary_data().T_DAGGER; }
const Eigen::Matrix2cd& S() { return get_const_unitary_data().S; }
const Eigen::Matrix2cd& S_DAGGER() { return get_const_unitary_data().S_DAGGER; }
const Eigen::Matrix4cd& CZ() { return get_const_unitary_data().CZ; }
const Eigen::Matrix4cd& CNOT() { return get_const_unitary_data().CNOT; }
const Eigen::Matrix4cd& SWAP() { return get_const_unitary_data().SWAP; }
const Eigen::Matrix4cd& ISWAP() { return get_const_unitary_data().ISWAP; }
const Eigen::Matrix4cd& SQISWAP() { return get_const_unitary_data().SQISWAP; }
const Eigen::MatrixXcd& TOFFOLI() { return get_const_unitary_data().TOFFOLI; }

Eigen::Matrix2cd P(double theta) {
  Eigen::Matrix2cd m;
  m << 1, 0, 0, phase(theta);
  return m;
}

Eigen::Matrix2cd U1(double lambda) { return P(lambda); }

Eigen::Matrix2cd RX(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, cd(0, -s), cd(0, -s), c;
  return m;
}

Eigen::Matrix2cd RY(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, -s, s, c;
  return m;
}

// Equals P(theta) times a phase of -theta/2. That phase has no effect on its own but counts once
// the gate is controlled, so the two are not interchangeable there.
Eigen::Matrix2cd RZ(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << cd(c, -s), 0, 0, cd(c, s);
  return m;
}

// Rotates about an axis in the XY plane at angle phi: phi 0 gives RX(theta), and phi pi/2 turns
// the off-diagonal entries into -s and s, which is RY(theta).
Eigen::Matrix2cd RPHI(double theta, double phi) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  const cd minus_is(0, -s);
  Eigen::Matrix2cd m;
  m << c, minus_is * phase(-phi), minus_is * phase(phi), c;
  return m;
}

Eigen::Matrix2cd U3(double theta, double phi, double lambda) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  Eigen::Matrix2cd m;
  m << c, -s * phase(lambda), s * phase(phi), c * phase(phi + lambda);
  return m;
}

// U2(0, pi) is H up to rounding: the half angle pi/4 makes each entry about 0.7071 in size, and
// the phase pi turns the second column from -s, c into s, -c.
Eigen::Matrix2cd U2(double phi, double lambda) { return U3(kHalfPi, phi, lambda); }

// The product e^(i alpha) RZ(beta) RY(gamma) RZ(delta): the upper right entry, for example, takes
// -beta/2 from the left RZ and +delta/2 from the right one. u4_from_matrix solves for the four
// angles by this layout, so the two have to change together.
Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta) {
  const double c = std::cos(gamma / 2), s = std::sin(gamma / 2);
  Eigen::Matrix2cd m;
  m << c * phase(alpha - beta / 2 - delta / 2), -s * phase(alpha - beta / 2 + delta / 2),
      s * phase(alpha + beta / 2 - delta / 2), c * phase(alpha + beta / 2 + delta / 2);
  return m;
}

Eigen::Matrix4cd CP(double theta) { return GateUnitaryMatrixUtils::get_controlled_unitary(P(theta)); }

// alpha is a global phase in U4 alone, but under a control it becomes a relative phase that can be
// observed.
Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta) {
  return GateUnitaryMatrixUtils::get_controlled_unitary(U4(alpha, beta, gamma, delta));
}

Eigen::Matrix4cd RXX(double theta) {
  const cd c = std::cos(theta / 2), is(0, std::sin(theta / 2));
  Eigen::Matrix4cd m;
  m << c, 0, 0, -is, 0, c, -is, 0, 0, -is, c, 0, -is, 0, 0, c;
  return m;
}

// Differs from RXX in the corners: Y on both qubits takes 00 to 11 and back with a factor of -1,
// which turns -is into +is there.
Eigen::Matrix4cd RYY(double theta) {
  const cd c = std::cos(theta / 2), is(0, std::sin(theta / 2));
  Eigen::Matrix4cd m;
  m << c, 0, 0, is, 0, c, -is, 0, 0, -is, c, 0, is, 0, 0, c;
  return m;
}

// Z acts on the low index bit and X on the high one: entry (0, 2) flips the high bit with -is, and
// entry (1, 3) with +is because the low bit is 1. Unlike RXX, RYY and RZZ, the matrix changes when
// the qubits are exchanged.
Eigen::Matrix4cd RZX(double theta) {
  const cd c = std::cos(theta / 2), is(0, std::sin(theta / 2));
  Eigen::Matrix4cd m;
  m << c, 0, -is, 0, 0, c, 0, is, -is, 0, c, 0, 0, is, 0, c;
  return m;
}

// The phase follows the parity of the two bits: 00 and 11 get -theta/2, 01 and 10 get +theta/2.
Eigen::Matrix4cd RZZ(double theta) {
  const cd minus = phase(-theta / 2), plus = phase(theta / 2);
  return Eigen::Vector4cd(minus, plus, plus, minus).asDiagonal();
}

}  // namespace Korvo3::GateUnitaryMatrix
