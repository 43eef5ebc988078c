#include <gtest/gtest.h>

#include "CircuitTestSupport.h"
#include "Core/RozudavCircuit/OperationHandler.h"

using namespace circuit_test;

namespace {

constexpr size_t kQubits = 5;
constexpr double kTolerance = 1e-9;

}  // namespace

TEST(FlatteningReference, WorkedOperators) {
  // dagger(H(0) then S(0) then CZ(0,1)) = CZ * S^dagger * H.
  QCircuit c;
  c << QGate(H, {0}, {}) << QGate(S, {0}, {}) << QGate(CZ, {0, 1}, {});
  const Matrix op = operator_of(c.gate_operations(), 2);
  EXPECT_LT(distance(operator_of(c.dagger().gate_operations(), 2), op.adjoint()), kTolerance);
  EXPECT_LT(distance(operator_of(c.control({2}).gate_operations(), 3),
                     controlled(reference::embed(op, {0, 1}, 3), {2})),
            kTolerance);
  // Nested: an outer control over an inner daggered circuit.
  QCircuit outer;
  outer << QGate(X, {0}, {}) << c.dagger();
  outer.control_in_place({3});
  Matrix inner_then_x = reference::embed(op.adjoint() * reference::embed(reference::pauli('X'), {0}, 2), {0, 1}, 4);
  EXPECT_LT(distance(operator_of(outer.gate_operations(), 4), controlled(inner_then_x, {3})), kTolerance);
}

TEST(FlatteningReference, RandomNestedCircuits) {
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    RandomCircuitBuilder builder(kQubits, seed);
    Built b = builder.build(2, 6);
    ASSERT_TRUE(reference::is_unitary(b.op));
    const auto gates = b.circuit.gate_operations();
    EXPECT_LT(distance(operator_of(gates, kQubits), b.op), kTolerance);
    EXPECT_LT(distance(operator_from_expanded(gates, kQubits), b.op), kTolerance);

    // dagger of a circuit = adjoint; control of a circuit = controlled operator.
    EXPECT_LT(distance(operator_of(b.circuit.dagger().gate_operations(), kQubits), b.op.adjoint()), kTolerance);
    const auto used = b.circuit.qubits();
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

    auto gates_of = [](const std::vector<QProgOperation>& operations) {
      std::vector<QGate> gates;
      for (const auto& operation : operations) gates.push_back(std::get<QGate>(operation));
      return gates;
    };
    const auto all = OperationHandler::expand_circuit(program.m_nodes, {{"all", 1}});
    EXPECT_LT(distance(operator_of(gates_of(all), kQubits), b.op), kTolerance);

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
    const std::string circuit_text = b.circuit.elvanir(16);
    EXPECT_LT(distance(operator_of(read_back_gates(circuit_text), kQubits), b.op), kTolerance) << circuit_text;
    QProg program(b.circuit);
    const std::string program_text = program.elvanir(16);
    EXPECT_LT(distance(operator_of(read_back_gates(program_text), kQubits), b.op), kTolerance) << program_text;
  }
}
