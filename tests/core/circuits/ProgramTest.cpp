#include <gtest/gtest.h>

#include "CircuitTestSupport.h"
#include "Core/RozudavCircuit/QProg.h"

using namespace Korvo3;

TEST(Program, NewPrograms) {
  QProg empty;
  EXPECT_GE(empty.m_nodes.capacity(), 2000u);
  EXPECT_TRUE(empty.m_spare);
  EXPECT_FALSE(empty.m_is_dynamic);
  EXPECT_EQ(empty.m_schedule_time, 0);
  EXPECT_TRUE(std::holds_alternative<QIfChecker>(empty.m_checker));
  EXPECT_EQ(std::get<QIfChecker>(empty.m_checker).m_remaining, 1);
  EXPECT_EQ(empty.qubits_num(), 0u);
  EXPECT_EQ(empty.cbits_num(), 0u);

  QProg sized(5);
  EXPECT_EQ(sized.qubits(), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_LT(sized.m_nodes.capacity(), 2000u);
  EXPECT_THROW(QProg(size_t{1} << 40), std::invalid_argument);

  QCircuit circuit;
  circuit << QGate(H, {3}, {});
  QProg from_circuit(circuit);
  ASSERT_EQ(from_circuit.m_nodes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<QCircuit>(from_circuit.m_nodes[0]));
  EXPECT_EQ(from_circuit.qubits(), (std::vector<size_t>{3}));
  EXPECT_NE(from_circuit.m_name, empty.m_name);
}

TEST(Program, QubitCache) {
  QProg p;
  p << QGate(H, {2}, {}) << QGate(CNOT, {0, 1}, {});
  EXPECT_EQ(p.qubits(), (std::vector<size_t>{2, 0, 1}));
  EXPECT_EQ(p.qubits_num(), 3u);
  EXPECT_EQ(p.m_register.m_cached_node_count, 2u);
  p << Karus({6}, {}) << QMeasure(Qubit(4), CBit(0));
  EXPECT_EQ(p.qubits(), (std::vector<size_t>{2, 0, 1, 6, 4}));
  EXPECT_EQ(p.qubits_num(), 7u);

  QProg sized(5);
  sized << QGate(X, {7}, {});
  EXPECT_EQ(sized.qubits(), (std::vector<size_t>{0, 1, 2, 3, 4, 7}));
  EXPECT_EQ(sized.qubits_num(), 8u);
}

TEST(Program, ClassicalBits) {
  QProg nested;
  nested << QMeasure(Qubit(1), CBit(9)) << QMeasure(Qubit(1), CBit(0));
  QProg p;
  p << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(3), CBit(5)) << nested << QMeasure(Qubit(2), CBit(5));
  EXPECT_EQ(p.cbits(), (std::vector<size_t>{0, 5, 9}));
  EXPECT_EQ(p.cbits_num(), 3u);
  EXPECT_EQ(p.measure_cbits(), (std::vector<size_t>{0, 5}));
  EXPECT_EQ(p.measure_qubits(), (std::vector<size_t>{0, 2, 3}));
  const auto measures = p.get_measure_nodes();
  ASSERT_EQ(measures.size(), 3u);
  EXPECT_EQ(std::get<QMeasure>(measures[1]).get_qubit(), 3u);
}

TEST(Program, DepthAndCountOps) {
  QProg empty;
  EXPECT_EQ(empty.depth(), 0u);
  QProg p;
  p << QGate(H, {0}, {}) << QGate(H, {1}, {}) << QGate(CNOT, {0, 1}, {});
  EXPECT_EQ(p.depth(false), 2u);
  EXPECT_EQ(p.depth(true), 1u);
  QProg q;
  q << QGate(X, {0}, {}) << QGate(X, {1}, {}) << QGate(X, {2}, {0, 1}, {});
  EXPECT_EQ(q.count_ops(false), (std::unordered_map<std::string, int>{{"X", 2}, {"CCX", 1}}));
}

TEST(Program, OperationsAndFlattening) {
  QCircuit circuit;
  circuit << QGate(H, {0}, {}) << QGate(S, {1}, {});
  circuit.dagger_in_place();
  QProg dynamic;
  dynamic << QGate(X, {2}, {}) << circuit;
  dynamic.m_is_dynamic = true;
  QProg plain;
  plain << QGate(Z, {3}, {}) << QMeasure(Qubit(3), CBit(1));
  QProg p;
  p << circuit << dynamic << plain << Karus({0}, {});

  const auto operations = p.operations();
  ASSERT_EQ(operations.size(), 6u);
  EXPECT_TRUE(std::get<QGate>(operations[0]).is_dagger());
  EXPECT_EQ(std::get<QGate>(operations[0]).name(), "S");
  EXPECT_TRUE(std::holds_alternative<QProg>(operations[2]));
  EXPECT_TRUE(std::holds_alternative<QMeasure>(operations[4]));
  EXPECT_TRUE(std::holds_alternative<Karus>(operations[5]));

  const auto flat = p.flatten_operations();
  ASSERT_EQ(flat.size(), 8u);
  for (const auto& node : flat) EXPECT_FALSE(std::holds_alternative<QProg>(node) || std::holds_alternative<QCircuit>(node));
  QProg flattened = p.flatten();
  EXPECT_NE(flattened.m_name, p.m_name);
  EXPECT_EQ(flattened.m_nodes.size(), 8u);

  try {
    p.gate_operations();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Dynamic Circuit can not use gate_operations() ");
  }
  EXPECT_THROW(p.depth(), std::runtime_error);
  EXPECT_THROW(p.count_ops(), std::runtime_error);
  EXPECT_THROW(p.to_circuit(), std::runtime_error);
  try {
    dynamic.layers_of_operation({});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Dynamic Circuit can not use layers_of_operation() ");
  }
  EXPECT_EQ(flattened.gate_operations().size(), 6u);
}

TEST(Program, ToCircuitKeepsOnlyGates) {
  QCircuit circuit;
  circuit << QGate(H, {0}, {}) << QGate(CZ, {0, 1}, {});
  circuit.control_in_place({2});
  QProg p;
  p << QGate(X, {1}, {}) << circuit << QMeasure(Qubit(0), CBit(0)) << Karus({1}, {});
  const QCircuit c = p.to_circuit();
  ASSERT_EQ(c.m_nodes.size(), 3u);
  EXPECT_TRUE(c.m_control_segments.empty());
  EXPECT_EQ(std::get<QGate>(c.m_nodes[2]).control_qubits(), (std::vector<size_t>{2}));
}

TEST(Program, AppendingAnyNodeAndCollectorNodes) {
  QProg p;
  QProgNode node = QGate(H, {1}, {});
  p << node << p;
  ASSERT_EQ(p.m_nodes.size(), 2u);
  EXPECT_EQ(std::get<QProg>(p.m_nodes[1]).m_nodes.size(), 1u);

  QCircuit circuit;
  circuit << QGate(X, {4}, {});
  std::vector<CollectorNode> collected = {QGate(Y, {0}, {}), QMeasure(Qubit(0), CBit(2)), circuit};
  QProg q;
  q.from_qprog_nodes(collected);
  ASSERT_EQ(q.m_nodes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<QGate>(q.m_nodes[0]));
  EXPECT_TRUE(std::holds_alternative<QMeasure>(q.m_nodes[1]));
  EXPECT_TRUE(std::holds_alternative<QCircuit>(q.m_nodes[2]));
  EXPECT_EQ(q.qubits(), (std::vector<size_t>{0, 4}));
  EXPECT_EQ(q.cbits(), (std::vector<size_t>{2}));
}

TEST(Program, CopiesAreIndependent) {
  QProg p;
  p << QGate(H, {0}, {});
  p.m_is_dynamic = true;
  QForChecker loop;
  loop.m_loop_count = 4;
  p.m_checker = loop;
  QProg copy(p);
  copy << QGate(X, {1}, {});
  EXPECT_EQ(p.m_nodes.size(), 1u);
  EXPECT_EQ(copy.m_name, p.m_name);
  EXPECT_TRUE(copy.m_is_dynamic);
  EXPECT_EQ(std::get<QForChecker>(copy.m_checker).m_loop_count, 4);
}
