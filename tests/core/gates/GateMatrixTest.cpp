/*
 * Checks each gate kind's matrix against references built independently from Pauli matrices,
 * rotations and embeddings. A table of kinds is crossed with a table of qubit placements;
 * make_gate builds the gate under test and expected_expanded builds the answer, and the two meet
 * both as the bare matrix and as the operator expanded over targets, controls and dagger. The
 * remaining tests pin exact constants, hand-written layouts and the exception text for kinds,
 * parameter lists and target counts that give no matrix.
 */
#include <gtest/gtest.h>
#include "reference/MalformedGate.h"

#include "reference/ErrorAssertions.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "reference/DenseReference.h"

using namespace Korvo3;
using reference::cd;
using reference::kron;
using reference::Matrix;
using reference::pauli;
using reference::rotation;
using reference::expect_error;
using Qubits = std::vector<size_t>;

namespace {

const double pi = std::acos(-1.0);

// Starts from a zero matrix so that only the diagonal needs writing; the side is the number of
// entries, so diag({1, 1, 1, 0}) is 4 by 4.
Matrix diag(std::vector<cd> entries) {
  Matrix m = Matrix::Zero(Eigen::Index(entries.size()), Eigen::Index(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) m(Eigen::Index(k), Eigen::Index(k)) = entries[k];
  return m;
}

// The unit complex number at this angle in radians, so phase(pi / 2) is i up to rounding.
cd phase(double angle) { return std::polar(1.0, angle); }

Matrix rz(double t) { return rotation(pauli('Z'), t); }
Matrix ry(double t) { return rotation(pauli('Y'), t); }
// The angle a is a global phase. It cannot be dropped, because in CU the same matrix sits under a
// control, where that phase becomes relative and visible.
Matrix u4(double a, double b, double c, double d) { return phase(a) * rz(b) * ry(c) * rz(d); }
// The leading phase cancels the half-angle phases of the two Z rotations, which leaves the top
// left entry as the real number cos(theta / 2).
Matrix u3(double theta, double phi, double lambda) { return phase((phi + lambda) / 2) * rz(phi) * ry(theta) * rz(lambda); }
// The first letter acts on the high index bit and the second on the low one, so pp('X', 'Z') and
// pp('Z', 'X') differ.
Matrix pp(char a, char b) { return kron(pauli(a), pauli(b)); }

// How a kind's bare matrix index bits map onto its listed targets.
enum class Layout {
  FirstTargetHigh,  // named two-qubit kinds and TOFFOLI: the first target is the high bit (a control role)
  FirstTargetLow,   // bit k on the k-th listed target (one-qubit kinds, RZX, oracles)
};

// One row of the reference table. The layout must agree with the index order used in bare, since
// expected_expanded relies on it to place the bits on qubits.
struct KindCase {
  std::string label;
  GateType type;
  std::vector<double> params;
  Matrix bare;  // the independent reference of the bare matrix
  Layout layout;
};

std::vector<KindCase> kind_cases() {
  const Matrix x = pauli('X'), y = pauli('Y'), z = pauli('Z'), id = pauli('I');
  // Four distinct angles, one of them negative, so that swapped parameters or a lost sign change
  // the matrix instead of passing unnoticed.
  const double t = 0.7319, f = -1.234, l = 2.468, a = 0.4321;
  Matrix swap = Matrix::Zero(4, 4);
  // Indices 0 (00) and 3 (11) stay in place, while 1 (01) and 2 (10) change places.
  swap(0, 0) = swap(3, 3) = swap(1, 2) = swap(2, 1) = 1;
  // XX + YY vanishes on 00 and 11 and acts as 2X between 01 and 10. Rotating by -pi / 2 therefore
  // gives exp(i pi / 2 X) = iX on that pair, which is ISWAP; half the angle gives SQISWAP.
  const Matrix xx_yy = pp('X', 'X') + pp('Y', 'Y');
  return {
      {"P0", P0, {}, diag({1, 0}), Layout::FirstTargetLow},
      {"P1", P1, {}, diag({0, 1}), Layout::FirstTargetLow},
      {"I", I, {}, id, Layout::FirstTargetLow},
      {"X", X, {}, x, Layout::FirstTargetLow},
      {"Y", Y, {}, y, Layout::FirstTargetLow},
      {"Z", Z, {}, z, Layout::FirstTargetLow},
      {"X1", X1, {}, rotation(x, pi / 2), Layout::FirstTargetLow},
      {"Y1", Y1, {}, rotation(y, pi / 2), Layout::FirstTargetLow},
      {"Z1", Z1, {}, rotation(z, pi / 2), Layout::FirstTargetLow},
      {"H", H, {}, (x + z) / std::sqrt(2.0), Layout::FirstTargetLow},
      {"T", T, {}, diag({1, phase(pi / 4)}), Layout::FirstTargetLow},
      {"S", S, {}, diag({1, cd(0, 1)}), Layout::FirstTargetLow},
      {"P", P, {t}, diag({1, phase(t)}), Layout::FirstTargetLow},
      {"RX", RX, {t}, rotation(x, t), Layout::FirstTargetLow},
      {"RY", RY, {t}, rotation(y, t), Layout::FirstTargetLow},
      {"RZ", RZ, {t}, rotation(z, t), Layout::FirstTargetLow},
      {"RPHI", RPHI, {t, f}, rotation(std::cos(f) * x + std::sin(f) * y, t), Layout::FirstTargetLow},
      {"U1", U1, {l}, diag({1, phase(l)}), Layout::FirstTargetLow},
      {"U2", U2, {f, l}, u3(pi / 2, f, l), Layout::FirstTargetLow},
      {"U3", U3, {t, f, l}, u3(t, f, l), Layout::FirstTargetLow},
      {"U4", U4, {a, t, f, l}, u4(a, t, f, l), Layout::FirstTargetLow},
      {"P00", P00, {}, diag({1, 1, 1, 0}), Layout::FirstTargetHigh},
      {"P11", P11, {}, diag({0, 0, 0, 1}), Layout::FirstTargetHigh},
      {"CNOT", CNOT, {}, reference::embed(x, {0}, {1}, 2), Layout::FirstTargetHigh},
      {"CZ", CZ, {}, reference::embed(z, {0}, {1}, 2), Layout::FirstTargetHigh},
      {"CU", CU, {a, t, f, l}, reference::embed(u4(a, t, f, l), {0}, {1}, 2), Layout::FirstTargetHigh},
      {"CP", CP, {t}, reference::embed(diag({1, phase(t)}), {0}, {1}, 2), Layout::FirstTargetHigh},
      {"RYY", RYY, {t}, rotation(pp('Y', 'Y'), t), Layout::FirstTargetHigh},
      {"RXX", RXX, {t}, rotation(pp('X', 'X'), t), Layout::FirstTargetHigh},
      {"RZZ", RZZ, {t}, rotation(pp('Z', 'Z'), t), Layout::FirstTargetHigh},
      // X on the high bit, Z on the low bit; the first target carries Z.
      {"RZX", RZX, {t}, rotation(pp('X', 'Z'), t), Layout::FirstTargetLow},
      {"ISWAP", ISWAP, {}, rotation(xx_yy, -pi / 2), Layout::FirstTargetHigh},
      {"SQISWAP", SQISWAP, {}, rotation(xx_yy, -pi / 4), Layout::FirstTargetHigh},
      {"SWAP", SWAP, {}, swap, Layout::FirstTargetHigh},
      {"TOFFOLI", TOFFOLI, {}, reference::embed(x, {0}, {1, 2}, 3), Layout::FirstTargetHigh},
      {"ORACLE", ORACLE, {}, reference::random_unitary(8, 17), Layout::FirstTargetLow},
  };
}

// Where a gate sits: targets, controls and dagger flag.
struct Placement {
  // The order matters: the layout of the kind decides which index bit the first entry carries.
  Qubits targets;
  Qubits controls;
  bool dagger;
};

// Each list mixes ascending and descending targets, gaps between qubits, controls below, between
// and above the targets, and both dagger values. Any count other than 1 or 2 falls to the
// three-target list, so a larger kind would need a case of its own.
std::vector<Placement> placements(size_t target_count) {
  switch (target_count) {
    case 1: return {{{3}, {}, false}, {{1}, {4, 0}, true}, {{2}, {0}, false}, {{0}, {2}, true}};
    case 2: return {{{0, 1}, {}, false}, {{1, 0}, {}, true}, {{5, 2}, {3}, false}, {{2, 5}, {7, 0}, true}};
    default: return {{{0, 1, 2}, {}, false}, {{2, 0, 1}, {}, true}, {{4, 1, 2}, {3}, false}, {{1, 5, 0}, {2, 4}, true}};
  }
}

// The expanded operator from first principles: the gate's qubits renumbered
// by their rank, the bare matrix embedded on its targets under its controls.
Matrix expected_expanded(const KindCase& kind, const Placement& place) {
  Qubits all = place.controls;
  all.insert(all.end(), place.targets.begin(), place.targets.end());
  std::sort(all.begin(), all.end());
  // Position of a qubit among the sorted ones. For targets {5, 2} and control 3 the sorted list is
  // {2, 3, 5}, so the targets become {2, 0} and the control 1. Qubits must be distinct, or two
  // would share a rank.
  auto rank = [&](size_t q) { return size_t(std::lower_bound(all.begin(), all.end(), q) - all.begin()); };
  Qubits targets, controls;
  for (size_t q : place.targets) targets.push_back(rank(q));
  for (size_t q : place.controls) controls.push_back(rank(q));
  // The embedding puts bit k on targets[k], so a first target on the high bit must come last. The
  // ranks {2, 0} turn into {0, 2}: the low bit goes to qubit 2 and the high bit to qubit 5.
  if (kind.layout == Layout::FirstTargetHigh) std::reverse(targets.begin(), targets.end());
  Matrix full = reference::embed(kind.bare, targets, controls, all.size());
  // Taking the adjoint after embedding is enough, because the identity part outside the controls
  // is its own adjoint. Converting to Matrix gives both branches one type and leaves no expression
  // referring to the local full.
  return place.dagger ? Matrix(full.adjoint()) : full;
}

// An oracle is built from its matrix, as its parameter list is empty; other kinds are built from
// type and angles. Controls and dagger are then applied to both in the same way.
QGate make_gate(const KindCase& kind, const Placement& place) {
  QGate gate = kind.type == ORACLE ? QOracle(place.targets, kind.bare) : QGate(kind.type, place.targets, kind.params);
  gate.control_in_place(place.controls);
  gate.set_dagger(place.dagger);
  return gate;
}


}  // namespace

TEST(GateMatrix, EveryKindBareAndExpandedAgainstReference) {
  for (const KindCase& kind : kind_cases()) {
    // Adding 0.5 before the cast rounds to the nearest integer, so 8 rows give 3 even if the
    // logarithm comes out slightly below 3.
    const size_t target_count = size_t(std::log2(double(kind.bare.rows())) + 0.5);
    for (const Placement& place : placements(target_count)) {
      SCOPED_TRACE(kind.label + " on targets " + ::testing::PrintToString(place.targets) + " controls " +
                   ::testing::PrintToString(place.controls) + (place.dagger ? " daggered" : ""));
      const QGate gate = make_gate(kind, place);
      // The bare matrix ignores controls and the dagger flag: it is compared with the same
      // reference in daggered placements too. Only matrix(true) takes them into account.
      const Matrix bare = gate.matrix(false);
      // Sizes are asserted first because Eigen cannot subtract matrices of different shapes.
      ASSERT_EQ(bare.rows(), kind.bare.rows());
      EXPECT_LT((bare - kind.bare).norm(), 1e-12);
      const Matrix expected = expected_expanded(kind, place);
      const Matrix expanded = gate.matrix(true);
      ASSERT_EQ(expanded.rows(), expected.rows());
      EXPECT_LT((expanded - expected).norm(), 1e-12);
    }
  }
}

// These comparisons are exact, without tolerance, so a change in how a constant is computed fails
// here even when it moves only the last digit.
TEST(GateMatrix, ExactConstants) {
  EXPECT_EQ(GateUnitaryMatrix::T()(1, 1), cd(0.7071067811865476, 0.7071067811865475));
  EXPECT_EQ(GateUnitaryMatrix::T_DAGGER()(1, 1), cd(0.7071067811865476, -0.7071067811865475));
  // k / 2 and k % 2 walk the four entries; the absolute value removes the minus sign of the lower
  // right one.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(std::abs(GateUnitaryMatrix::H()(k / 2, k % 2)), 0.7071067811865476);
  EXPECT_EQ(GateUnitaryMatrix::S_DAGGER(), GateUnitaryMatrix::S().adjoint());
  EXPECT_EQ(GateUnitaryMatrix::U2(0.3, -0.8), GateUnitaryMatrix::U3(1.5707963267948966, 0.3, -0.8));
  // Comparing addresses shows that the accessor hands out the shared constant itself and not a
  // copy.
  EXPECT_EQ(&GateUnitaryMatrix::X(), &get_const_unitary_data().X);
  EXPECT_EQ(GateUnitaryMatrix::TOFFOLI().rows(), 8);
}

TEST(GateMatrix, WorkedLayouts) {
  Matrix cnot_low_control(4, 4);
  // Exchanges indices 1 (01) and 3 (11): qubit 0 is the control on the low bit and qubit 1 is
  // flipped.
  cnot_low_control << 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0;
  EXPECT_EQ(QGate(CNOT, Qubits{0, 1}, {}).matrix(true), cnot_low_control);
  EXPECT_EQ(QGate(CNOT, Qubits{1, 0}, {}).matrix(true), Matrix(GateUnitaryMatrix::CNOT()));
  EXPECT_EQ(QGate(CNOT, Qubits{0, 1}, {}).matrix(false), Matrix(GateUnitaryMatrix::CNOT()));
  EXPECT_EQ(QGate(X, Qubits{2}, Qubits{0}, {}).matrix(true), cnot_low_control);
  EXPECT_EQ(QGate(S, Qubits{0}, {}).dagger().matrix(true), Matrix(GateUnitaryMatrix::S_DAGGER()));

  const double t = 0.9, c = std::cos(t / 2), s = std::sin(t / 2);
  const cd is(0, s);
  Matrix rzx_swapped(4, 4);
  // With targets {1, 0}, qubit 1 carries Z and qubit 0 carries X. The upper block (qubit 1 at 0)
  // has -is off the diagonal, and the lower block has +is because Z changes sign there.
  rzx_swapped << c, -is, 0, 0, -is, c, 0, 0, 0, 0, c, is, 0, 0, is, c;
  EXPECT_LT((QGate(RZX, Qubits{1, 0}, {t}).matrix(true) - rzx_swapped).norm(), 1e-15);
  EXPECT_EQ(QGate(RZX, Qubits{0, 1}, {t}).matrix(true), Matrix(GateUnitaryMatrix::RZX(t)));

  const Matrix m = reference::random_unitary(4, 3);
  Matrix swapped = m;
  // Exchanging rows and columns 1 and 2 exchanges the two index bits. Targets {3, 1} need this, as
  // bit 0 belongs to qubit 3, the higher of the two; {1, 3} is already ascending.
  swapped.row(1).swap(swapped.row(2));
  swapped.col(1).swap(swapped.col(2));
  EXPECT_EQ(QOracle({3, 1}, m).matrix(true), swapped);
  EXPECT_EQ(QOracle({1, 3}, m).matrix(true), m);
}

// The wording depends on the road taken: for ECHO the bare request reports the gate number and the
// expanded one does not, while MS gives the same text for both.
TEST(GateMatrix, KindsWithoutAMatrix) {
  expect_error<std::runtime_error>([] { QGate(ECHO, Qubits{0}, {}).matrix(false); },
                                   "QGate::matrix() error gate identifier : 55");
  expect_error<std::runtime_error>([] { QGate(ECHO, Qubits{0}, {}).matrix(true); },
                                   "QGate::matrix() error gate identifier.");
  expect_error<std::runtime_error>([] { QGate(GATE_UNDEFINED, Qubits{0}, {}).matrix(false); },
                                   "QGate::matrix() error gate identifier : -1");
  expect_error<std::runtime_error>([] { QGate(MS, Qubits{0, 1}, {0.1}).matrix(false); }, "invalid gate type : 28");
  expect_error<std::runtime_error>([] { QGate(MS, Qubits{0, 1}, {0.1}).matrix(true); }, "invalid gate type : 28");
  expect_error<std::runtime_error>([] { get_unitary_matrix(ORACLE, {}); }, "invalid gate type : 36");
  expect_error<std::runtime_error>([] { get_unitary_matrix(BARRIER, {}); }, "invalid gate type : 53");
  expect_error<std::runtime_error>([] { get_unitary_matrix_order(QGate(IDLE, Qubits{0}, {1}), {1}); },
                                   "invalid gate type : 56");
}

TEST(GateMatrix, ShortParameterListsAndWrongTargetCounts) {
  expect_error<std::invalid_argument>([] { get_unitary_matrix(RX, {}); },
                                      "the matrix of gate type RX needs 1 parameter(s), got 0");
  expect_error<std::invalid_argument>([] { QGate(U4, Qubits{0}, {1, 2, 3}).matrix(false); },
                                      "the matrix of gate type U4 needs 4 parameter(s), got 3");
  expect_error<std::invalid_argument>([] { QGate(CU, Qubits{0, 1}, {1}).matrix(true); },
                                      "the matrix of gate type CU needs 4 parameter(s), got 1");
  // A gate on n targets needs a matrix of side 2^n. One target gives 2, too small for CNOT's 4,
  // and two targets give 4, too large for H's 2.
  expect_error<std::invalid_argument>([] { reference::malformed_gate(CNOT, {0}).matrix(true); },
                                      "gate CNOT on 1 target(s) cannot hold its 4 by 4 matrix");
  expect_error<std::invalid_argument>([] { reference::malformed_gate(H, {0, 1}).matrix(true); },
                                      "gate H on 2 target(s) cannot hold its 2 by 2 matrix");
  expect_error<std::invalid_argument>([] { reference::malformed_gate(TOFFOLI, {0, 1}).matrix(true); },
                                      "gate TOFFOLI on 2 target(s) cannot hold its 8 by 8 matrix");
  // Built without the builder's check, a control on a target still gets no matrix.
  expect_error<std::runtime_error>([] { QGate(X, Qubits{1}, Qubits{1}, {}).matrix(true); },
                                   "You have set same control and target qubit 1");
}

TEST(SingletonPermutation, ExchangesTheTwoIndexBits) {
  const auto& exchange = SingletonPermutation::get_instance();
  EXPECT_EQ(&exchange, &SingletonPermutation::get_instance());
  const Eigen::Matrix4cd m = reference::random_unitary(4, 5);
  // SWAP is its own inverse, so swap * m * swap relabels the index bits on both rows and columns,
  // which is what apply must do.
  const Matrix swap = QGate(SWAP, Qubits{0, 1}, {}).matrix(false);
  EXPECT_LT((Matrix(exchange.apply(m)) - swap * m * swap).norm(), 1e-14);
}
