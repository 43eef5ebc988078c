// Pauli terms and operators as circuits, and the basis changes that the
// measured expectation value relies on.

#include <gtest/gtest.h>

#include "ExpvalTestSupport.h"

using namespace expval_test;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;

namespace {

struct GateEntry {
  GateType type;
  size_t target;
};

std::vector<GateEntry> entries_of(const QCircuit& circuit) {
  std::vector<GateEntry> entries;
  for (const QGate& gate : circuit.gate_operations(false)) {
    EXPECT_TRUE(gate.control_qubits().empty());
    EXPECT_TRUE(gate.parameters().empty());
    EXPECT_FALSE(gate.is_dagger());
    EXPECT_EQ(gate.target_qubits().size(), 1u);
    entries.push_back({gate.gate_type(), gate.target_qubits().at(0)});
  }
  return entries;
}

void expect_entries(const QCircuit& circuit, const std::vector<GateEntry>& expected) {
  const auto entries = entries_of(circuit);
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].type, expected[i].type) << i;
    EXPECT_EQ(entries[i].target, expected[i].target) << i;
  }
}

// The product of the circuit's gates on n qubits, each from the library's
// own matrix of its kind, so that the kinds chosen are checked by their action.
Matrix circuit_operator(const QCircuit& circuit, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const QGate& gate : circuit.gate_operations(false))
    op = reference::embed(gate.matrix(false), gate.target_qubits(), n) * op;
  return op;
}

Matrix gate_matrix(GateType type, const std::vector<double>& parameters) {
  return QGate(type, {0}, parameters).matrix(false);
}

}  // namespace

TEST(PauliCircuit, TermGivesOneGatePerQubitAndItsCoefficient) {
  const auto [circuit, coef] = PauliTerm("Z1", 0.5).to_qcircuit();
  expect_entries(circuit, {{I, 0}, {Z, 1}});
  EXPECT_EQ(coef, cd(0.5, 0));

  const auto [identity, one] = PauliTerm().to_qcircuit();
  expect_entries(identity, {{I, 0}});
  EXPECT_EQ(one, cd(1, 0));

  PauliTerm wide("Y3 X0", cd(0, -2));
  wide.set_max_qbit_idx(5);
  const auto [wide_circuit, wide_coef] = wide.to_qcircuit();
  expect_entries(wide_circuit, {{X, 0}, {I, 1}, {I, 2}, {Y, 3}, {I, 4}, {I, 5}});
  EXPECT_EQ(wide_coef, cd(0, -2));
}

TEST(PauliCircuit, CircuitOperatorIsTheTermsPauliString) {
  const auto terms = operator_test::random_terms(4, 12, 3);
  for (const auto& t : terms) {
    PauliTerm term(t.coef);
    for (size_t q = 0; q < t.letters.size(); ++q) term.push_back(t.letters[q], q);
    const auto [circuit, coef] = term.to_qcircuit();
    const Matrix op = circuit_operator(circuit, 4);
    EXPECT_LT((coef * op - t.coef * operator_test::string_matrix(t.letters)).norm(), 1e-12) << t.letters;
  }
}

TEST(PauliCircuit, OperatorGivesTheCircuitsOfItsTermsInIdOrder) {
  const PauliOperator op(std::vector<std::string>{"X0 Z2", "Y1", ""}, std::vector<cd>{2.0, cd(0, 1), -1.0});
  const auto circuits = op.to_qcircuits();
  ASSERT_EQ(circuits.size(), op.terms().size());
  size_t i = 0;
  for (const auto& [id, term] : op.terms()) {
    const auto [circuit, coef] = term.to_qcircuit();
    EXPECT_EQ(circuits[i].second, coef);
    const auto got = entries_of(circuits[i].first);
    const auto want = entries_of(circuit);
    ASSERT_EQ(got.size(), want.size());
    for (size_t g = 0; g < got.size(); ++g) {
      EXPECT_EQ(got[g].type, want[g].type);
      EXPECT_EQ(got[g].target, want[g].target);
    }
    ++i;
  }
  EXPECT_TRUE(PauliOperator().to_qcircuits().empty());
}

TEST(PauliCircuit, BasisChangesTurnZIntoXAndY) {
  // The measured expectation appends H for X and RX(pi/2) for Y before a Z
  // measurement: U^dagger Z U must be the measured letter.
  const Matrix z = reference::pauli('Z');
  const Matrix h = gate_matrix(H, {});
  const Matrix rx = gate_matrix(RX, {1.5707963267948966});
  EXPECT_LT((h.adjoint() * z * h - reference::pauli('X')).norm(), 1e-15);
  EXPECT_LT((rx.adjoint() * z * rx - reference::pauli('Y')).norm(), 1e-15);
  // The gate matrices are the independent ones, so the identity is not circular.
  EXPECT_LT((rx - reference::rotation(reference::pauli('X'), M_PI / 2)).norm(), 1e-15);
}
