/*
 * Exercises the program container: building it from gates, circuits, measurements, noise nodes and
 * other programs, then querying, flattening, converting and copying it. Appended nodes land in
 * m_nodes, and the queries walk that list to collect qubits, classical bits, gates or depth. Some
 * walks descend into nested programs and others stay at the top level, and the tests fix which
 * does which. Programs marked dynamic stay whole in operations() and make the gate-only queries
 * throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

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

  // A program built with a size lists its qubits from the start, before a gate uses them, and
  // skips the large node reservation of the default constructor.
  QProg sized(5);
  EXPECT_EQ(sized.qubits(), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_LT(sized.m_nodes.capacity(), 2000u);
  EXPECT_THROW(QProg(size_t{1} << 40), std::invalid_argument);

  QCircuit circuit;
  // The circuit becomes one nested node rather than being unpacked, yet its qubit 3 is still found
  // through the nesting.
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
  // Qubits are listed in order of first use, while qubits_num() is the highest index plus one:
  // after 6 and 4 join the list it is 7, although five qubits are in use.
  EXPECT_EQ(p.qubits(), (std::vector<size_t>{2, 0, 1}));
  EXPECT_EQ(p.qubits_num(), 3u);
  // The cache notes how many nodes it has covered, so the nodes appended next must still be picked
  // up by the following query.
  EXPECT_EQ(p.m_register.m_cached_node_count, 2u);
  p << Karus({6}, {}) << QMeasure(Qubit(4), CBit(0));
  EXPECT_EQ(p.qubits(), (std::vector<size_t>{2, 0, 1, 6, 4}));
  EXPECT_EQ(p.qubits_num(), 7u);

  QProg sized(5);
  sized << QGate(X, {7}, {});
  // The declared qubits stay in front and 7 is added behind them. Qubits 5 and 6 are not listed,
  // but they count towards the 8.
  EXPECT_EQ(sized.qubits(), (std::vector<size_t>{0, 1, 2, 3, 4, 7}));
  EXPECT_EQ(sized.qubits_num(), 8u);
}

TEST(Program, ClassicalBits) {
  QProg nested;
  nested << QMeasure(Qubit(1), CBit(9)) << QMeasure(Qubit(1), CBit(0));
  QProg p;
  p << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(3), CBit(5)) << nested << QMeasure(Qubit(2), CBit(5));
  // cbits() enters the nested program and keeps the order of first use, so 9 comes last.
  // cbits_num() counts distinct bits, giving 3 and not 10.
  EXPECT_EQ(p.cbits(), (std::vector<size_t>{0, 5, 9}));
  EXPECT_EQ(p.cbits_num(), 3u);
  // The measure queries look at top-level nodes only, so the nested bit 9 and qubit 1 are absent.
  // The qubits come back sorted: they were measured in the order 0, 3, 2.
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
  // The two H gates share a layer and the CNOT needs a second one. With true, only two-qubit gates
  // count, which leaves a depth of 1.
  EXPECT_EQ(p.depth(false), 2u);
  EXPECT_EQ(p.depth(true), 1u);
  QProg q;
  q << QGate(X, {0}, {}) << QGate(X, {1}, {}) << QGate(X, {2}, {0, 1}, {});
  // Controls become part of the counted name, so X with two controls is tallied as CCX, apart from
  // the plain X gates.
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
  // The circuit gives 2 operations, the dynamic program stays whole as 1, the plain program gives
  // 2 and the noise node 1, which makes 6. The dagger reverses the circuit, so S comes before H.
  ASSERT_EQ(operations.size(), 6u);
  EXPECT_TRUE(std::get<QGate>(operations[0]).is_dagger());
  EXPECT_EQ(std::get<QGate>(operations[0]).name(), "S");
  EXPECT_TRUE(std::holds_alternative<QProg>(operations[2]));
  EXPECT_TRUE(std::holds_alternative<QMeasure>(operations[4]));
  EXPECT_TRUE(std::holds_alternative<Karus>(operations[5]));

  const auto flat = p.flatten_operations();
  // Flattening opens the dynamic program as well. Its X and the two circuit gates replace the
  // single node, so 6 becomes 8.
  ASSERT_EQ(flat.size(), 8u);
  for (const auto& node : flat) EXPECT_FALSE(std::holds_alternative<QProg>(node) || std::holds_alternative<QCircuit>(node));
  QProg flattened = p.flatten();
  EXPECT_NE(flattened.m_name, p.m_name);
  EXPECT_EQ(flattened.m_nodes.size(), 8u);

  // The program itself is not marked dynamic; the nested one is enough to make the gate-only
  // queries throw.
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
  // No program node is left after flattening, so the query works again: 8 nodes less the
  // measurement and the noise node leave 6 gates.
  EXPECT_EQ(flattened.gate_operations().size(), 6u);
}

TEST(Program, ToCircuitKeepsOnlyGates) {
  QCircuit circuit;
  circuit << QGate(H, {0}, {}) << QGate(CZ, {0, 1}, {});
  circuit.control_in_place({2});
  QProg p;
  p << QGate(X, {1}, {}) << circuit << QMeasure(Qubit(0), CBit(0)) << Karus({1}, {});
  const QCircuit c = p.to_circuit();
  // The circuit is unpacked into its gates, so its control moves from a segment record onto the
  // gates themselves. That is why the segment list is empty and the CZ carries qubit 2.
  ASSERT_EQ(c.m_nodes.size(), 3u);
  EXPECT_TRUE(c.m_control_segments.empty());
  EXPECT_EQ(std::get<QGate>(c.m_nodes[2]).control_qubits(), (std::vector<size_t>{2}));
}

TEST(Program, AppendingAnyNodeAndCollectorNodes) {
  QProg p;
  QProgNode node = QGate(H, {1}, {});
  // Appending a program to itself nests a copy of its state before the append, so the inner
  // program holds one node and does not contain itself.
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
  // Growing the copy must leave the source at one node. The name, the dynamic flag and the checker
  // with its loop count travel with the copy.
  copy << QGate(X, {1}, {});
  EXPECT_EQ(p.m_nodes.size(), 1u);
  EXPECT_EQ(copy.m_name, p.m_name);
  EXPECT_TRUE(copy.m_is_dynamic);
  EXPECT_EQ(std::get<QForChecker>(copy.m_checker).m_loop_count, 4);
}

namespace {

// Values that are not round numbers, so a copy that loses a bit shows.
Eigen::MatrixXcd awkward(Eigen::Index side, double seed) {
  Eigen::MatrixXcd m(side, side);
  for (Eigen::Index c = 0; c < side; ++c)
    for (Eigen::Index r = 0; r < side; ++r)
      m(r, c) = {std::sin(seed + 0.37 * double(r) + 1.1 * double(c)), std::cos(seed * double(r + 1) - 0.7 * double(c))};
  return m;
}

std::vector<std::vector<std::complex<double>>> awkward_operators(size_t count, Eigen::Index side) {
  std::vector<std::vector<std::complex<double>>> list;
  for (size_t k = 0; k < count; ++k) {
    // Eigen stores this matrix column by column, so each flat operator list is in column-major
    // order.
    const Eigen::MatrixXcd m = awkward(side, 0.5 + double(k));
    list.emplace_back(m.data(), m.data() + m.size());
  }
  return list;
}

bool same_bits(const std::complex<double>* a, const std::complex<double>* b, size_t count) {
  // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0. The count test keeps
  // memcmp away from the pointers of empty buffers, which may be null.
  return count == 0 || std::memcmp(a, b, count * sizeof(std::complex<double>)) == 0;
}

bool same_oracle(const QGate& gate, const Eigen::MatrixXcd& matrix) {
  // The shape is compared first, so memcmp reads the same number of entries from both buffers.
  return gate.gate_type() == ORACLE && gate.m_matrix.rows() == matrix.rows() && gate.m_matrix.cols() == matrix.cols() &&
         same_bits(gate.m_matrix.data(), matrix.data(), size_t(matrix.size()));
}

bool same_operators(const Karus& karus, const std::vector<std::vector<std::complex<double>>>& list) {
  if (karus.karus_matrices().size() != list.size()) return false;
  for (size_t k = 0; k < list.size(); ++k)
    if (karus.karus_matrices()[k].size() != list[k].size() ||
        !same_bits(karus.karus_matrices()[k].data(), list[k].data(), list[k].size()))
      return false;
  return true;
}

}  // namespace

// Oracles and noise nodes below and above the size from which their copies
// ask the memory account: every way a program, circuit or node is copied
// gives the bits it was made with, in a buffer of its own.
TEST(Program, CopiesOfOraclesAndNoiseNodesKeepEveryBit) {
  for (const size_t qubits : {size_t{2}, size_t{9}}) {
    SCOPED_TRACE(qubits);
    // The side is 2^qubits: 2 qubits give a 4 x 4 matrix of 256 bytes, 9 qubits a 512 x 512 matrix
    // of 4 MiB.
    const Eigen::Index side = Eigen::Index(1) << qubits;
    const Eigen::MatrixXcd matrix = awkward(side, 0.25);
    const auto operators = awkward_operators(2, side);
    std::vector<size_t> on(qubits);
    for (size_t q = 0; q < qubits; ++q) on[q] = q;
    QCircuit circuit;
    circuit << QGate(H, {0}, {}) << QOracle(on, matrix);
    QProg nested;
    nested << circuit << Karus(on, operators);
    QProg program;
    program << nested << circuit << Karus(on, operators);

    const QProg copied(program);
    QProg assigned;
    // The target already holds a gate, so the assignment has to replace its contents. Had it
    // appended, there would be 4 nodes and not 3.
    assigned << QGate(X, {1}, {});
    assigned = program;
    // The cast gives both list entries the type const QProg*; without it the loop's initializer
    // list would have no single type to deduce.
    for (const QProg* p : {&copied, static_cast<const QProg*>(&assigned)}) {
      ASSERT_EQ(p->m_nodes.size(), 3u);
      const QProg& inner = std::get<QProg>(p->m_nodes[0]);
      EXPECT_TRUE(same_oracle(std::get<QCircuit>(inner.m_nodes[0]).gate_operations(false).back(), matrix));
      EXPECT_TRUE(same_operators(std::get<Karus>(inner.m_nodes[1]), operators));
      EXPECT_TRUE(same_operators(std::get<Karus>(p->m_nodes[2]), operators));
      EXPECT_NE(std::get<Karus>(p->m_nodes[2]).karus_matrices()[0].data(),
                std::get<Karus>(program.m_nodes[2]).karus_matrices()[0].data());
    }
    const std::vector<QGate> gates = program.gate_operations(false);
    // The circuit occurs twice, once inside the nested program and once directly, each time as H
    // then the oracle. The oracles are therefore at 1 and 3, and must not share a buffer.
    ASSERT_EQ(gates.size(), 4u);
    EXPECT_TRUE(same_oracle(gates[1], matrix) && same_oracle(gates[3], matrix));
    EXPECT_NE(gates[1].m_matrix.data(), gates[3].m_matrix.data());
    const QCircuit circuit_copy = circuit;
    EXPECT_TRUE(same_oracle(circuit_copy.gate_operations(false).back(), matrix));
    QGate gate_assigned(H, {0}, {});
    gate_assigned = gates[1];
    EXPECT_TRUE(same_oracle(gate_assigned, matrix));
    // The target starts with four 2 x 2 operators, so assigning two larger ones has to change both
    // the number of operators and their sizes.
    Karus node_assigned({0}, awkward_operators(4, 2));
    node_assigned = std::get<Karus>(program.m_nodes[2]);
    EXPECT_TRUE(same_operators(node_assigned, operators));
    // Moves take the buffer over.
    const std::complex<double>* held = gate_assigned.m_matrix.data();
    const QGate moved(std::move(gate_assigned));
    EXPECT_EQ(moved.m_matrix.data(), held);
  }
}

// The gate list is the program's gates in the order its flattening gives,
// however deep the nesting and whichever gates are kept.
TEST(Program, GateListsFollowTheFlattenedGatesAtEveryDepth) {
  QCircuit inner;
  inner << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(RX, {2}, {0.3});
  inner.control_in_place({3});
  QCircuit outer;
  outer << QGate(CZ, {1, 2}, {}) << inner << QGate(SWAP, {0, 2}, {});
  // The dagger is applied after the controlled circuit was nested, so reversal, dagger flags and
  // controls must all combine inside the inner gates.
  outer.dagger_in_place();
  QProg level2;
  level2 << QGate(Y, {1}, {}) << outer << QMeasure(Qubit(1), CBit(0)) << Karus({0}, {});
  QProg level1;
  level1 << QGate(CNOT, {2, 0}, {}) << level2 << inner << QGate(T, {2}, {});
  QProg top;
  // Each round adds the 11 gates of level1 and one CNOT, 36 gates in total, with the same nested
  // parts recurring at several depths.
  for (int copies = 0; copies < 3; ++copies) top << level1 << QGate(CNOT, {1, 3}, {});

  // The expected list comes from the flattening, a second route to the same gates, and is filtered
  // here by hand.
  std::vector<QGate> flat_gates;
  for (const auto& node : top.flatten_operations())
    if (const auto* gate = std::get_if<QGate>(&node)) flat_gates.push_back(*gate);
  for (const bool only_two : {false, true}) {
    std::vector<QGate> expected;
    for (const QGate& gate : flat_gates)
      if (!only_two || gate.qubits_num() == 2) expected.push_back(gate);
    const std::vector<QGate> gates = top.gate_operations(only_two);
    // This must stop the test on a mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(gates.size(), expected.size()) << only_two;
    for (size_t i = 0; i < gates.size(); ++i) {
      EXPECT_EQ(gates[i].name(), expected[i].name()) << only_two << " " << i;
      EXPECT_EQ(gates[i].qubits(), expected[i].qubits()) << only_two << " " << i;
      EXPECT_EQ(gates[i].is_dagger(), expected[i].is_dagger()) << only_two << " " << i;
      EXPECT_EQ(gates[i].control_qubits(), expected[i].control_qubits()) << only_two << " " << i;
    }
  }
}
