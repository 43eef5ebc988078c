/*
 * Writes a two-qubit unitary as zero to three CZ gates with one-qubit gates around them. The
 * target is split into local factors, three interaction coordinates and a phase; traces rates each
 * CZ count from the coordinates, best_form picks one, the matching decomp function builds the
 * one-qubit factors, pieces_of orders them into a list and circuit_of makes that a circuit. The
 * constructor splits the CZ itself once and derives constants from it, which the const methods
 * only read. decompose and decompose_pieces check their target first; pieces_of_unitary and
 * pieces_of rely on their callers for that.
 */
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "Transpiler/Decomposition/EulerAngles.h"
#include "Transpiler/Decomposition/MagicBasis.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "WeylChamber.h"
#include "Utils/MatrixDistance.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;
constexpr cd kI(0, 1);
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kHalfPi = M_PI / 2;
constexpr double kThreeHalvesPi = 4.71238898038469;
constexpr double kRootHalf = 0.7071067811865475;
// Looser than any rounding a unitary picks up on its way here, far tighter
// than a matrix that is not unitary at all.
constexpr double kUnitaryTolerance = 1e-4;

Eigen::Matrix2cd scaled(cd scale, cd m00, cd m01, cd m10, cd m11) {
  Eigen::Matrix2cd m;
  m << m00, m01, m10, m11;
  return scale * m;
}

// rz_array's entries in a factor held in place: the products it enters keep
// the run-time-sized road they have always taken.
TwoQubitWeylDecomposition::Factor Rz(double t) {
  TwoQubitWeylDecomposition::Factor m = TwoQubitWeylDecomposition::Factor::Zero(2, 2);
  // Rz(2b) is diag(e^(-ib), e^(ib)), which is why the decomp functions pass doubled coordinates.
  m(0, 0) = std::polar(1.0, -t / 2);
  m(1, 1) = std::polar(1.0, t / 2);
  return m;
}

template <class Matrix>
void require_unitary(const Matrix& matrix, const char* what) {
  if (!matrix.isUnitary(kUnitaryTolerance)) throw std::invalid_argument(what);
}

bool is_identity_up_to_phase(const Eigen::Matrix2cd& m) {
  return Utils::is_identity_up_to_phase(m, Utils::kIdentityTolerance);
}

}  // namespace

TwoQubitBasisDecomposer::TwoQubitBasisDecomposer() {
  // Has to come first: the test below and computeMatrices both read the coordinates and local
  // factors it fills in.
  m_basis.build(make_cz_gate(0, 1).matrix(true), 1e-15);
  // The two- and three-CZ forms rest on a basis gate with a = pi/4 and c = 0, whatever its b.
  m_is_supercontrolled = std::abs(m_basis.a - kQuarterPi) < 1e-9 && std::abs(m_basis.c) < 1e-9;
  computeMatrices();
}

// Never destroyed: a thread of the program may still decompose while the
// process exits.
const TwoQubitBasisDecomposer& TwoQubitBasisDecomposer::getInstance() {
  static const auto* const instance = new TwoQubitBasisDecomposer;
  return *instance;
}

void TwoQubitBasisDecomposer::computeMatrices() {
  const double b = m_basis.b;
  const cd em = std::polar(1.0, -b), ep = std::polar(1.0, b);
  const cd em2 = std::polar(1.0, -2 * b), ep2 = std::polar(1.0, 2 * b);
  const cd half_minus(0.5, -0.5), half_plus(0.5, 0.5);
  const double s = kRootHalf;
  const double cos2b = std::cos(2 * b), sin2b = std::sin(2 * b);

  const Eigen::Matrix2cd C1 = scaled(half_minus, -kI * em, em, -kI * ep, -ep);
  const Eigen::Matrix2cd C2 = scaled(s, kI * em, -em, ep, -kI * ep);
  const Eigen::Matrix2cd C3 = scaled(half_minus, kI, kI, -1.0, 1.0);
  const Eigen::Matrix2cd C4 = scaled(s, kI, 1.0, -1.0, -kI);
  // With b = 0 this is diag(e^(i pi/4), e^(-i pi/4)).
  const Eigen::Matrix2cd C5 = scaled(s, 1.0 + kI * cos2b, kI * sin2b, kI * sin2b, 1.0 - kI * cos2b);
  const Eigen::Matrix2cd C6 = scaled(half_plus, -kI * em2, em2, kI * ep2, ep2);
  const Eigen::Matrix2cd C7 = scaled(s, 1.0, -1.0, 1.0, 1.0);
  const Eigen::Matrix2cd C8 = scaled(1.0, 0.0, 1.0, -1.0, 0.0);
  const Eigen::Matrix2cd C9 = scaled(s, em, em, -ep, ep);
  const Eigen::Matrix2cd C10 = scaled(1.0, kI * ep, 0.0, 0.0, -kI * em);
  const Eigen::Matrix2cd C11 = scaled(half_plus, ep, -em, -kI * ep, -kI * em);

  // Inverses of the basis gate's own local factors. In CZ * before^-1 * C * after^-1 * CZ they
  // cancel against the neighbouring CZ gates, which leaves C between two bare interactions.
  const Eigen::Matrix2cd after_high = m_basis.after_q1.adjoint();
  const Eigen::Matrix2cd after_low = m_basis.after_q0.adjoint();
  const Eigen::Matrix2cd before_high = m_basis.before_q1.adjoint();
  const Eigen::Matrix2cd before_low = m_basis.before_q0.adjoint();

  m_three_last_high = C9 * after_high;
  m_three_last_low = C10 * after_low;
  // Matrices act right to left, so a factor between two CZ gates has after on its right and before
  // on its left. This one takes no angle from the target and is stored whole; the pairs ending in
  // _a and _b leave a gap for an Rz.
  m_three_third_high = before_high * C5 * after_high;
  m_three_third_low_a = before_low * C11;
  m_three_third_low_b = C6 * after_low;
  m_three_second_high_a = before_high * C7;
  m_three_second_high_b = C1 * after_high;
  m_three_second_low_a = before_low * C8;
  m_three_second_low_b = C2 * after_low;
  m_three_first_high = before_high * C3;
  m_three_first_low = before_low * C4;
  m_two_last_high = C3.adjoint() * after_high;
  m_two_last_low = C4.adjoint() * ipz() * after_low;
  m_two_middle_high_a = before_high * C1.adjoint();
  m_two_middle_high_b = C1 * after_high;
  m_two_middle_low_a = before_low * ipz() * C2.adjoint();
  m_two_middle_low_b = C2 * after_low;
  m_two_first_high = before_high * C3;
  m_two_first_low = before_low * C4;
}

std::array<cd, 4> TwoQubitBasisDecomposer::traces(const TwoQubitWeylDecomposition& target) const {
  return traces_at(target.a, target.b, target.c);
}

// Trace overlaps, at most 4 in modulus, of the target with what 0, 1, 2 and 3 basis gates reach.
// Two gates miss only c, three miss nothing. With basis_b = 0 a CZ target (pi/4, 0, 0) gives about
// 2.83, 4, 4, 4.
std::array<cd, 4> TwoQubitBasisDecomposer::traces_at(double a, double b, double c) const {
  const double basis_b = m_basis.b;
  return {4.0 * cd(std::cos(a) * std::cos(b) * std::cos(c), std::sin(a) * std::sin(b) * std::sin(c)),
          4.0 * cd(std::cos(kQuarterPi - a) * std::cos(basis_b - b) * std::cos(c),
                   std::sin(kQuarterPi - a) * std::sin(basis_b - b) * std::sin(c)),
          cd(4 * std::cos(c), 0), cd(4, 0)};
}

// Considers 0 to forms - 1 gates; forms must not exceed 4, the length of traces.
int TwoQubitBasisDecomposer::best_form(const std::array<cd, 4>& traces, int forms) {
  int best = 0;
  double best_fidelity = -1;
  for (int k = 0; k < forms; ++k) {
    // Average gate fidelity for dimension 4: a trace of 4 gives 20/20 = 1, one of 2.83 gives 12/20
    // = 0.6.
    const double fidelity = (std::norm(traces[k]) + 4) / 20;
    // Strict, so a tie keeps the smaller k: a CZ target rates 0.6, 1, 1, 1 and gets one gate, not
    // three.
    if (fidelity > best_fidelity) {
      best = k;
      best_fidelity = fidelity;
    }
  }
  return best;
}

// The lists run in time order, low qubit before high, two factors a layer, so n CZ gates take 2(n
// + 1) factors. With no CZ to separate them, the target's before and after factors merge.
TwoQubitBasisDecomposer::DecompositionList TwoQubitBasisDecomposer::decomp0(
    const TwoQubitWeylDecomposition& t) const {
  return {t.after_q0 * t.before_q0, t.after_q1 * t.before_q1};
}

TwoQubitBasisDecomposer::DecompositionList TwoQubitBasisDecomposer::decomp1(
    const TwoQubitWeylDecomposition& t) const {
  return {m_basis.before_q0.adjoint() * t.before_q0, m_basis.before_q1.adjoint() * t.before_q1,
          t.after_q0 * m_basis.after_q0.adjoint(), t.after_q1 * m_basis.after_q1.adjoint()};
}

// t.c does not enter, in line with the 4 cos(c) that traces_at gives for two gates: the form is
// exact where c = 0.
TwoQubitBasisDecomposer::DecompositionList TwoQubitBasisDecomposer::decomp2_supercontrolled(
    const TwoQubitWeylDecomposition& t) const {
  return {m_two_first_low * t.before_q0,
          m_two_first_high * t.before_q1,
          m_two_middle_low_a * Rz(2 * t.b) * m_two_middle_low_b,
          m_two_middle_high_a * Rz(-2 * t.a) * m_two_middle_high_b,
          t.after_q0 * m_two_last_low,
          t.after_q1 * m_two_last_high};
}

// The third layer's Rz on the low qubit carries c, so all three coordinates of the target are met.
TwoQubitBasisDecomposer::DecompositionList TwoQubitBasisDecomposer::decomp3_supercontrolled(
    const TwoQubitWeylDecomposition& t) const {
  return {m_three_first_low * t.before_q0,
          m_three_first_high * t.before_q1,
          m_three_second_low_a * Rz(2 * t.b) * m_three_second_low_b,
          m_three_second_high_a * Rz(-2 * t.a) * m_three_second_high_b,
          m_three_third_low_a * Rz(-2 * t.c) * m_three_third_low_b,
          m_three_third_high,
          t.after_q0 * m_three_last_low,
          t.after_q1 * m_three_last_high};
}

void TwoQubitBasisDecomposer::check_target(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const {
  if (target.rows() != 4 || target.cols() != 4) throw std::invalid_argument("Expected a 4x4 matrix for target.");
  require_unitary(target, "Expected a unitary matrix for target.");
  // The size test guards the indexing after it. Entries past the second are ignored.
  if (qubits.size() < 2 || qubits[0] == qubits[1])
    throw std::invalid_argument("Expected two distinct qubits for target.");
}

QCircuit TwoQubitBasisDecomposer::decompose(const Eigen::MatrixXcd& target, const std::vector<size_t>& qubits) const {
  check_target(target, qubits);
  // The fixed-size argument selects the constructor without a unitarity test, which check_target
  // has already made.
  const TwoQubitWeylDecomposition weyl{Eigen::Matrix4cd(target)};
  return circuit_of(weyl, best_form(traces(weyl)), qubits);
}

TwoQubitBasisDecomposer::Pieces TwoQubitBasisDecomposer::decompose_pieces(const Eigen::MatrixXcd& target,
                                                                          const std::vector<size_t>& qubits) const {
  check_target(target, qubits);
  return pieces_of_unitary(target, qubits);
}

// Checks nothing: the caller vouches for a unitary matrix and two distinct qubits.
TwoQubitBasisDecomposer::Pieces TwoQubitBasisDecomposer::pieces_of_unitary(const Eigen::Matrix4cd& unitary,
                                                                           const std::vector<size_t>& qubits) const {
  const TwoQubitWeylDecomposition weyl(unitary);
  return pieces_of(weyl, best_form(traces(weyl)), qubits);
}

QCircuit TwoQubitBasisDecomposer::circuit_of(const TwoQubitWeylDecomposition& weyl, int n,
                                             const std::vector<size_t>& qubits) const {
  return circuit_of(pieces_of(weyl, n, qubits));
}

QCircuit TwoQubitBasisDecomposer::circuit_of(const Pieces& pieces) {
  QCircuit circuit;
  circuit.m_nodes.reserve(pieces.size);
  for (size_t k = 0; k < pieces.size; ++k) {
    const Piece& piece = pieces.at[k];
    circuit << (piece.cz ? make_cz_gate(piece.low, piece.high) : make_u4_gate(piece.low, piece.angles));
  }
  return circuit;
}

// n must lie in 0 to 3. The default branch builds the three-CZ list, and the loop below indexes
// the list by n.
TwoQubitBasisDecomposer::Pieces TwoQubitBasisDecomposer::pieces_of(const TwoQubitWeylDecomposition& weyl, int n,
                                                                   const std::vector<size_t>& qubits) const {
  const DecompositionList layers = [&] {
    switch (n) {
      case 0: return decomp0(weyl);
      case 1: return decomp1(weyl);
      case 2: return decomp2_supercontrolled(weyl);
      default: return decomp3_supercontrolled(weyl);
    }
  }();
  // Each CZ brings the basis gate's own phase, so n of these come off the target's. The two-CZ
  // constants also differ by a sign, hence the extra half turn.
  double phase = weyl.global_phase - n * m_basis.global_phase;
  if (n == 2) phase += M_PI;

  const size_t low = qubits[0], high = qubits[1];
  Pieces pieces;
  const auto u4 = [&pieces](size_t q, const Eigen::Matrix2cd& m) {
    // A factor that is the identity up to a phase is left out and its phase goes with it, so the
    // pieces give the target up to a global phase.
    if (!is_identity_up_to_phase(m)) pieces.at[pieces.size++] = Piece{false, q, q, u4_angles(m)};
  };
  for (int k = 0; k < n; ++k) {
    u4(low, layers[2 * k]);
    u4(high, layers[2 * k + 1]);
    // Added whatever the factors were, so three CZ gates give between 3 and 3 * 3 + 2 = 11 pieces.
    pieces.at[pieces.size++] = Piece{true, low, high, {}};
  }
  u4(low, layers[2 * n]);
  u4(high, layers[2 * n + 1] * std::polar(1.0, phase));
  return pieces;
}

// Finds the coordinates from eigenvalues alone, without local factors or the snapping that the
// full decomposition does.
std::array<double, 3> TwoQubitBasisDecomposer::weyl_coordinates(const Eigen::Matrix4cd& unitary) const {
  require_unitary(unitary, "weyl_coordinates: expected a unitary matrix.");
  // The coordinates of the operator the decomposition realises for it.
  const Eigen::Matrix4cd closest = synthesis::closest_unitary(unitary);
  const cd det = closest.determinant();
  const Eigen::Matrix4cd normalised = closest * std::pow(det, -0.25);
  const Eigen::Matrix4cd Up = transform_to_magic_basis(normalised, true);
  // Local gates are real orthogonal in the magic basis. The product with the transpose cancels the
  // left one and leaves the right one as a similarity, so the eigenvalues depend on the
  // interaction alone.
  const Eigen::Matrix4cd M2 = Up.transpose() * Up;
  Eigen::ComplexEigenSolver<Eigen::Matrix4cd> solver(M2, false);
  Utils::require_decomposed(solver.info(), "TwoQubitBasisDecomposer::weyl_coordinates: the eigen decomposition", 4,
                            4, "magic-basis product");
  const Eigen::Vector4cd eigenvalues = solver.eigenvalues();

  const std::array<double, 3> cs = weyl_chamber::candidates(
      weyl_chamber::half_angles({eigenvalues(0), eigenvalues(1), eigenvalues(2), eigenvalues(3)}));
  const std::array<int, 3> sigma = weyl_chamber::permutation(cs);
  std::array<double, 3> ordered{cs[sigma[0]], cs[sigma[1]], cs[sigma[2]]};

  int flips = 0;
  for (int k = 0; k < 2; ++k) {
    // Moves a value near the top of the turn down: 13pi/8 becomes pi/8.
    if (ordered[k] > kHalfPi) ordered[k] -= kThreeHalvesPi;
    if (ordered[k] > kQuarterPi) {
      ordered[k] = kHalfPi - ordered[k];
      ++flips;
    }
  }
  if (ordered[2] > kHalfPi) ordered[2] -= kThreeHalvesPi;
  // Mirrors x -> pi/2 - x keep the gate's class only in pairs, so a lone one is matched on the
  // third coordinate. From (3pi/8, pi/8, 0) the first becomes pi/8 and the third pi/2, which the
  // next line takes back to 0.
  if (flips == 1) ordered[2] = kHalfPi - ordered[2];
  if (ordered[2] > kQuarterPi) ordered[2] -= kHalfPi;
  // The first two change places, as in TwoQubitWeylDecomposition::build_unitary, where a is taken
  // from c1 and b from c0.
  return {ordered[1], ordered[0], ordered[2]};
}

int TwoQubitBasisDecomposer::num_basis_gates(const Eigen::Matrix4cd& unitary) const {
  require_unitary(unitary, "weyl_coordinates: expected a unitary matrix.");
  // The decomposition decompose makes, specialisation included: coordinates
  // within its closeness of a special class are snapped to it, and the
  // snapped ones choose the form. Rated before the snapping, a gate near the
  // identity would be priced at two CZ that decompose never spends.
  const TwoQubitWeylDecomposition weyl(unitary);
  return best_form(traces(weyl));
}

}  // namespace Korvo3
