/*
 * Holds the fixed-size matrix functions for one- and two-qubit gates to the results of
 * QGate::matrix and get_unitary_matrix. Tables of kinds are run with both dagger values, and pairs
 * in both target orders, and entries are compared for exact equality. Controlled gates, oracles
 * and surplus parameters are covered too, and refused gates must produce the same message by
 * either road.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"

using namespace Korvo3;
using Qubits = std::vector<size_t>;

namespace {

// The parameters are passed on as they stand, so their number must be what the kind needs.
struct KindCase {
  GateType kind;
  std::vector<double> parameters;
};

// Every one-qubit kind with a matrix, angles chosen so that no entry is a
// round number.
const std::vector<KindCase> kKinds = {
    {P0, {}},  {P1, {}},     {I, {}},        {X, {}},          {Y, {}},
    {Z, {}},   {X1, {}},     {Y1, {}},       {Z1, {}},         {H, {}},
    {T, {}},   {S, {}},      {P, {0.37}},    {RX, {-1.21}},    {RY, {2.03}},
    {RZ, {0.77}}, {RPHI, {0.4, -1.3}}, {U1, {1.9}}, {U2, {0.3, -2.2}}, {U3, {1.1, -0.6, 2.4}},
    {U4, {0.2, 1.7, -0.9, 0.45}},
};

// Every two-qubit kind with a matrix.
const std::vector<KindCase> kPairKinds = {
    {P00, {}}, {P11, {}}, {CNOT, {}}, {CZ, {}}, {CU, {0.3, -1.1, 0.8, 2.2}}, {CP, {0.61}}, {RYY, {-0.7}},
    {RXX, {1.3}}, {RZZ, {2.9}}, {RZX, {-1.9}}, {ISWAP, {}}, {SQISWAP, {}}, {SWAP, {}},
};

// Entries compared bit for bit: the merging walks must build the same gates
// whichever road made the matrix.
template <class Fixed>
void expect_same_entries(const Fixed& made, const Eigen::MatrixXcd& reference, const std::string& label) {
  // The size comes from the fixed type at compile time. The reference is checked against it before
  // the loops, so they cannot read outside a matrix of another shape.
  const Eigen::Index n = Fixed::RowsAtCompileTime;
  ASSERT_EQ(reference.rows(), n) << label;
  ASSERT_EQ(reference.cols(), n) << label;
  for (Eigen::Index r = 0; r < n; ++r)
    for (Eigen::Index c = 0; c < n; ++c) {
      // No tolerance is allowed: the same value computed in a different order of operations may
      // differ in its last bit and would fail.
      EXPECT_EQ(made(r, c).real(), reference(r, c).real()) << label << " (" << r << ", " << c << ")";
      EXPECT_EQ(made(r, c).imag(), reference(r, c).imag()) << label << " (" << r << ", " << c << ")";
    }
}

// Turns an exception into its text so that two roads can be compared. A call that does not throw
// yields "no exception", so two silent calls would also compare equal.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace

TEST(SmallGateMatrix, SameEntriesAsTheGateMatrixForEveryKindAndDagger) {
  for (const KindCase& c : kKinds) {
    for (bool dagger : {false, true}) {
      QGate gate(c.kind, Qubits{3}, c.parameters);
      gate.set_dagger(dagger);
      const std::string label = std::to_string(int(c.kind)) + (dagger ? " dagger" : "");
      // The expanded form is the one to compare with, because it applies the dagger; with a single
      // qubit and no controls it is still 2 by 2.
      expect_same_entries(internal::one_qubit_gate_matrix(gate), gate.matrix(true), label);
    }
    // Takes a bare pointer and a count. For kinds without parameters the count is 0 and data() may
    // be null, so the pointer must not be read then.
    expect_same_entries(internal::one_qubit_kind_matrix(c.kind, c.parameters.data(), c.parameters.size()),
                        get_unitary_matrix(c.kind, c.parameters), std::to_string(int(c.kind)) + " kind");
  }
}

TEST(SmallGateMatrix, TwoQubitKindsInBothTargetOrdersAndDagger) {
  for (const KindCase& c : kPairKinds)
    for (const Qubits& targets : {Qubits{2, 6}, Qubits{6, 2}})
      for (bool dagger : {false, true}) {
        QGate gate(c.kind, targets, c.parameters);
        gate.set_dagger(dagger);
        const std::string label = std::to_string(int(c.kind)) + " on " + std::to_string(targets[0]) + "," +
                                  std::to_string(targets[1]) + (dagger ? " dagger" : "");
        expect_same_entries(internal::two_qubit_gate_matrix(gate), gate.matrix(true), label);
      }
  // A control and a target, and a two-qubit oracle, take the gate's own road.
  QGate controlled = QGate(RX, Qubits{1}, {0.9}).control(Qubits{4});
  controlled.set_dagger(true);
  expect_same_entries(internal::two_qubit_gate_matrix(controlled), controlled.matrix(true), "controlled RX");
  // The descending targets {7, 3} make the oracle's index bits change places in the expanded
  // matrix.
  const QGate oracle(QGate(RZX, Qubits{0, 1}, {0.4}).matrix(true), Qubits{7, 3});
  expect_same_entries(internal::two_qubit_gate_matrix(oracle), oracle.matrix(true), "oracle");
}

TEST(SmallGateMatrix, OraclesAndSurplusParametersTakeTheGateRoad) {
  Eigen::MatrixXcd u(2, 2);
  // The rows have unit length and are orthogonal, since cos² + sin² = 1 and the phases 0.3 and
  // -0.3 are opposite, so u is unitary. Its complex diagonal makes a missed conjugation visible.
  u << std::polar(1.0, 0.3) * std::cos(0.7), -std::sin(0.7), std::sin(0.7), std::polar(1.0, -0.3) * std::cos(0.7);
  QGate oracle(u, Qubits{5});
  oracle.set_dagger(true);
  expect_same_entries(internal::one_qubit_gate_matrix(oracle), oracle.matrix(true), "oracle");
  // RZ reads one angle, so the two further values must have no effect.
  const QGate extra(RZ, Qubits{0}, {0.5, 9.0, 9.0});
  expect_same_entries(internal::one_qubit_gate_matrix(extra), extra.matrix(true), "surplus parameters");
}

TEST(SmallGateMatrix, RefusalsReadAsTheGateMatrixRefusals) {
  const std::vector<QGate> refused = {QGate(RX, Qubits{0}, {}), QGate(U3, Qubits{0}, {0.1, 0.2}),
                                      QGate(ECHO, Qubits{0}, {}), QGate(GATE_UNDEFINED, Qubits{0}, {})};
  for (const QGate& gate : refused) {
    const std::string expected = message_of([&] { gate.matrix(true); });
    // Makes sure the gate road really refuses; otherwise the comparison below could pass with
    // neither road throwing.
    ASSERT_NE(expected, "no exception");
    EXPECT_EQ(message_of([&] { internal::one_qubit_gate_matrix(gate); }), expected);
  }
  const QGate short_pair(RZZ, Qubits{0, 1}, {});
  EXPECT_EQ(message_of([&] { internal::two_qubit_gate_matrix(short_pair); }),
            message_of([&] { short_pair.matrix(true); }));
  // The kind function has no gate to ask, so its refusal is matched with that of
  // get_unitary_matrix for the same single parameter.
  const std::string expected = message_of([] { get_unitary_matrix(U4, {1.0}); });
  const double one = 1.0;
  EXPECT_EQ(message_of([&] { internal::one_qubit_kind_matrix(U4, &one, 1); }), expected);
}
