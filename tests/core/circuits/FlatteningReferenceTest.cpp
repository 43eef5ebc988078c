/*
 * Checks that flattening, expansion, daggering, controlling and text round trips give the operator
 * a circuit stands for, by comparing dense matrices. The random tests take a nested circuit
 * together with the operator tracked while it was built, turn the circuit into a gate list by one
 * of several routes, and multiply that list out for comparison. Seeds are fixed and traced, so a
 * failing round can be run again alone. The hand-built cases cover composition order and the
 * control rules of single gates.
 */
#include <gtest/gtest.h>

#include "CircuitTestSupport.h"
#include "Core/RozudavCircuit/OperationHandler.h"

using namespace circuit_test;

namespace {

// Matrices are 32 by 32. The random builder needs at least three qubits, since a gate may take two
// targets and a control.
constexpr size_t kQubits = 5;
// Bounds the norm over the whole matrix, not the error of a single entry.
constexpr double kTolerance = 1e-9;

}  // namespace

TEST(FlatteningReference, WorkedOperators) {
  // dagger(H(0) then S(0) then CZ(0,1)) = CZ * S^dagger * H.
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(S, {0}, {}) << QGate(CZ, {0, 1}, {});
  // dagger() and control() return new circuits, so c keeps matching op through the rest of the
  // test.
  const Matrix op = operator_of(c.gate_operations(), 2);
  EXPECT_LT(distance(operator_of(c.dagger().gate_operations(), 2), op.adjoint()), kTolerance);
  EXPECT_LT(distance(operator_of(c.control({2}).gate_operations(), 3),
                     controlled(reference::embed(op, {0, 1}, 3), {2})),
            kTolerance);
  // Nested: an outer control over an inner daggered circuit.
  QCircuit outer;
  outer << QGate(X, {0}, {}) << c.dagger();
  outer.control_in_place({3});
  // X is applied first and is therefore the right-hand factor; the product is formed on two
  // qubits, then widened to four.
  Matrix inner_then_x = reference::embed(op.adjoint() * reference::embed(reference::pauli('X'), {0}, 2), {0, 1}, 4);
  EXPECT_LT(distance(operator_of(outer.gate_operations(), 4), controlled(inner_then_x, {3})), kTolerance);
}

TEST(FlatteningReference, RandomNestedCircuits) {
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    RandomCircuitBuilder builder(kQubits, seed);
    Built b = builder.build(2, 6);
    // Checks the tracked operator itself before anything is compared with it.
    ASSERT_TRUE(reference::is_unitary(b.op));
    const auto gates = b.circuit.gate_operations();
    EXPECT_LT(distance(operator_of(gates, kQubits), b.op), kTolerance);
    // Compares the gates' own matrices too, which operator_of does not use.
    EXPECT_LT(distance(operator_from_expanded(gates, kQubits), b.op), kTolerance);

    // dagger of a circuit = adjoint; control of a circuit = controlled operator.
    EXPECT_LT(distance(operator_of(b.circuit.dagger().gate_operations(), kQubits), b.op.adjoint()), kTolerance);
    const auto used = b.circuit.qubits();
    // Controls the first unused qubit only; when the circuit touches all five, this check is
    // skipped for the seed.
    for (size_t c = 0; c < kQubits; ++c) {
      if (std::find(used.begin(), used.end(), c) != used.end()) continue;
      EXPECT_LT(distance(operator_of(b.circuit.control({c}).gate_operations(), kQubits), controlled(b.op, {c})),
                kTolerance);
      break;
    }
  }
}

TEST(FlatteningReference, ExpansionKeepsTheOperatorUnderEveryOption) {
  for (uint64_t seed = 200; seed < 260; ++seed) {
    SCOPED_TRACE(seed);
    RandomCircuitBuilder builder(kQubits, seed);
    Built b = builder.build(2, 6);
    QProg program;
    program << b.circuit;

    // std::get throws if an operation is not a gate, so a circuit left whole by the expansion
    // fails the test.
    auto gates_of = [](const std::vector<QProgOperation>& operations) {
      std::vector<QGate> gates;
      for (const auto& operation : operations) gates.push_back(std::get<QGate>(operation));
      return gates;
    };
    const auto all = OperationHandler::expand_circuit(program.m_nodes, {{"all", 1}});
    EXPECT_LT(distance(operator_of(gates_of(all), kQubits), b.op), kTolerance);

    // Value 2 opens one level at a time, so the options must name the nested circuits as well as
    // the outer one.
    for (int value : {1, 2}) {
      std::map<std::string, int> options;
      collect_circuit_names(b.circuit, options, value);
      const auto expanded = OperationHandler::expand_circuit(program.m_nodes, options);
      EXPECT_LT(distance(operator_of(gates_of(expanded), kQubits), b.op), kTolerance) << value;
    }
    EXPECT_LT(distance(operator_of(program.gate_operations(), kQubits), b.op), kTolerance);
    EXPECT_LT(distance(operator_of(program.to_circuit().gate_operations(), kQubits), b.op), kTolerance);
  }
}

TEST(FlatteningReference, OperatorSurvivesElvanIRRoundTrip) {
  for (uint64_t seed = 300; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    RandomCircuitBuilder builder(kQubits, seed);
    Built b = builder.build(2, 6);
    // Sixteen decimals keep the rounding of angles far below kTolerance. The circuit is written as
    // nested blocks and the program as resolved gates, so both texts are read back.
    const std::string circuit_text = b.circuit.elvanir(16);
    EXPECT_LT(distance(operator_of(read_back_gates(circuit_text), kQubits), b.op), kTolerance) << circuit_text;
    QProg program(b.circuit);
    const std::string program_text = program.elvanir(16);
    EXPECT_LT(distance(operator_of(read_back_gates(program_text), kQubits), b.op), kTolerance) << program_text;
  }
}

// A gate's control() gives the gate under the given controls alone, in place
// of those its kind is made with; add_control() and a circuit's control()
// add to them. CNOT's first qubit is part of its kind, not a control.
TEST(FlatteningReference, GateControlReplacesAndAddControlAdds) {
  const double t = 0.7;
  const Matrix rx0 = operator_of({QGate(RX, {0}, {t})}, 4);
  const Matrix x0 = operator_of({QGate(X, {0}, {})}, 4);
  const Matrix x1 = operator_of({QGate(X, {1}, {})}, 4);
  // The kind's controls come first in the qubit list: CRX has control 1 and target 0, TOFFOLI has
  // controls 1 and 2 and target 0.
  QGate crx = create_gate("CRX", {1, 0}, {t});
  QGate toffoli = create_gate("TOFFOLI", {1, 2, 0}, {});
  QGate cnot = create_gate("CNOT", {0, 1}, {});
  struct Case {
    std::string name;
    QGate gate;
    Matrix expected;
  };
  const std::vector<Case> cases{
      {"CRX control", crx.control({2}), controlled(rx0, {2})},
      {"CRX control(q)", crx.control(size_t{2}), controlled(rx0, {2})},
      {"CRX add_control", crx.add_control(2), controlled(rx0, {1, 2})},
      {"TOFFOLI control", toffoli.control({3}), controlled(x0, {3})},
      {"TOFFOLI add_control", toffoli.add_control(3), controlled(x0, {1, 2, 3})},
  };
  for (const Case& c : cases) {
    EXPECT_LT(distance(operator_of({c.gate}, 4), c.expected), kTolerance) << c.name;
    EXPECT_LT(distance(operator_from_expanded({c.gate}, 4), c.expected), kTolerance) << c.name;
  }
  // The reference has no matrix of CNOT's kind: the gate's own expanded one.
  EXPECT_LT(distance(operator_from_expanded({cnot.control({2})}, 4), controlled(x1, {0, 2})), kTolerance);
  // The same CRX inside a circuit keeps control 1 and gains 2, whereas calling control({2}) on the
  // gate leaves only 2.
  QCircuit holding;
  holding << crx;
  EXPECT_LT(distance(operator_of(holding.control({2}).gate_operations(), 4), controlled(rx0, {1, 2})), kTolerance);
}
