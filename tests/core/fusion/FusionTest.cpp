/*
 * Checks what fusion() does to programs and circuits in place. Most tests build a small gate list,
 * call fusion(), read the gates back and compare count, type, targets and matrix. Small cases use
 * hand-built matrices; the random ones multiply gates with the dense reference and also run them
 * on the CPU engine. Because fusion() overwrites its object, anything needed from the unfused
 * gates is read before the call. Two tests call the grouping helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/QCircuitFusion.h"
#include "FusionTestSupport.h"

using namespace fusion_test;

namespace {

constexpr double kTight = 1e-10;

std::vector<QGate> gates_of(const QProg& program) { return program.gate_operations(false); }

Matrix kind_matrix(GateType type) { return QGate(type, {0}, {}).matrix(false); }

// H(0), CNOT(0, 1), H(0) as a matrix with qubit 0 on bit 0.
Matrix h_cnot_h() {
  const Matrix h = kind_matrix(H);
  Matrix cnot = Matrix::Zero(4, 4);  // control qubit 0 (bit 0), target qubit 1
  // Columns are inputs and rows are outputs: column 1 is qubit 0 set and qubit 1 clear, and the
  // flip of qubit 1 sends it to row 3.
  cnot(0, 0) = cnot(2, 2) = cnot(3, 1) = cnot(1, 3) = 1;
  const Matrix h0 = reference::embed(h, {0}, 2);
  return h0 * cnot * h0;
}

}  // namespace

TEST(Fusion, EmptyProgramIsLeftAsItIs) {
  QProg program;
  const std::string name = program.m_name;
  const std::string register_name = program.m_register.m_name;
  program.fusion();
  EXPECT_EQ(program.m_name, name);
  EXPECT_EQ(program.m_register.m_name, register_name);
  EXPECT_TRUE(program.m_nodes.empty());
}

// Unlike an empty program, an empty circuit gets a new name, so the name cannot be used to
// recognise a circuit across a fusion() call.
TEST(Fusion, EmptyCircuitBecomesANewCircuit) {
  QCircuit circuit;
  const std::string name = circuit.m_name;
  circuit.fusion();
  EXPECT_NE(circuit.m_name, name);
  EXPECT_TRUE(circuit.m_nodes.empty());
}

TEST(Fusion, OneQubitRunBecomesU4) {
  struct Case {
    const char* name;
    QGate first;
    Matrix expected;
  };
  const Matrix s = kind_matrix(S);
  // The gate applied first is the rightmost factor, so S then H is H * S; swapping the factors
  // would test the opposite order.
  const std::vector<Case> cases = {
      {"S then H", QGate(S, {0}, {}), kind_matrix(H) * s},
      {"S dagger then H", QGate(S, {0}, {}).dagger(), kind_matrix(H) * s.adjoint()},
  };
  for (const Case& c : cases) {
    QProg program;
    program << c.first << QGate(H, {0}, {});
    program.fusion();
    const auto gates = gates_of(program);
    ASSERT_EQ(gates.size(), 1u) << c.name;
    EXPECT_EQ(gates[0].gate_type(), U4) << c.name;
    EXPECT_EQ(gates[0].target_qubits(), std::vector<size_t>{0}) << c.name;
    EXPECT_LT(distance(gates[0].matrix(true), c.expected), kTight) << c.name;
  }
}

TEST(Fusion, U4AnglesReproduceRandomUnitaries) {
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    const Matrix u = reference::random_unitary(2, seed);
    QProg program;
    // The two H gates cancel, so the three-gate run must come out as u itself. The comparison is
    // entry by entry, so a lost global phase fails too.
    program << QGate(u, {3}) << QGate(H, {3}, {}) << QGate(H, {3}, {});
    program.fusion();
    const auto gates = gates_of(program);
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0].gate_type(), U4);
    EXPECT_LT(distance(gates[0].matrix(false), u), kTight) << seed;
  }
  // Diagonal and anti-diagonal products, where one argument is undefined.
  for (GateType type : {Z, S, T, X, Y}) {
    QProg program;
    program << QGate(type, {0}, {}) << QGate(I, {0}, {});
    program.fusion();
    const auto gates = gates_of(program);
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_LT(distance(gates[0].matrix(false), kind_matrix(type)), kTight) << gate_type_name(type);
  }
}

TEST(Fusion, NeighbouringGatesBecomeOneOracle) {
  QProg pair;
  pair << QGate(H, {0}, {}) << QGate(X, {1}, {});
  pair.fusion();
  auto gates = gates_of(pair);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), ORACLE);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 1}));
  // Qubit 0 is the low bit, so the matrix of qubit 1 is the left factor: input 0 spreads over rows
  // 2 and 3.
  EXPECT_LT(distance(gates[0].matrix(false), reference::kron(kind_matrix(X), kind_matrix(H))), kTight);

  QProg reversed_cnot;
  // The control is qubit 1 here, yet the fused targets are still listed as 0, 1, so the CNOT
  // matrix has to be reindexed before it is multiplied.
  reversed_cnot << QGate(H, {0}, {}) << QGate(CNOT, {1, 0}, {});
  reversed_cnot.fusion();
  gates = gates_of(reversed_cnot);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 1}));
  Matrix cnot10 = Matrix::Zero(4, 4);  // control qubit 1 (bit 1), target qubit 0
  cnot10(0, 0) = cnot10(1, 1) = cnot10(3, 2) = cnot10(2, 3) = 1;
  EXPECT_LT(distance(gates[0].matrix(false), cnot10 * reference::embed(kind_matrix(H), {0}, 2)), kTight);

  QProg sandwich;
  sandwich << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(H, {0}, {});
  sandwich.fusion();
  gates = gates_of(sandwich);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), ORACLE);
  EXPECT_LT(distance(gates[0].matrix(false), h_cnot_h()), kTight);
}

TEST(Fusion, ControlledGateIsTakenWhole) {
  QProg program;
  program << QGate(RY, {1}, {0.7}).control(0) << QGate(H, {1}, {});
  const Matrix expected = reference_operator(gates_of(program), 2);
  program.fusion();
  const auto gates = gates_of(program);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), ORACLE);
  // matrix(false) leaves separate controls out, so a match with this 4 by 4 operator shows that
  // control qubit 0 has become an ordinary target of the oracle.
  EXPECT_LT(distance(gates[0].matrix(false), expected), kTight);
}

TEST(Fusion, LocalMergingRunsBelowEighteenQubits) {
  // X(0) ... X(0) around a five-qubit gate: only the merging pass can bring
  // the two X gates together; without it the grouping pairs X(0) with H.
  for (size_t far : {16u, 17u}) {
    // The H on qubit `far` sets the register size: 16 gives 17 qubits and 17 gives 18, one on each
    // side of the limit.
    QProg program;
    program << QGate(H, {far}, {}) << QGate(X, {0}, {})
            << QGate(reference::random_unitary(32, 7), {1, 2, 3, 4, 5}) << QGate(X, {0}, {});
    const Matrix before_five = gates_of(program)[2].matrix(true);
    program.fusion();
    const auto gates = gates_of(program);
    ASSERT_EQ(gates.size(), 3u) << far;
    if (far == 16) {  // 17 qubits: both passes ran
      EXPECT_EQ(gates[0].gate_type(), H);
      EXPECT_LT(distance(gates[1].matrix(true), before_five), kTight);
      // The merged X pair sits at the place of the second X. It is kept as a U4 equal to the
      // identity rather than dropped, which is why three gates remain.
      EXPECT_EQ(gates[2].gate_type(), U4);
      EXPECT_LT(distance(gates[2].matrix(true), Matrix::Identity(2, 2)), kTight);
    } else {  // 18 qubits: grouping only
      // Grouping joins H and the first X although their qubit indices are far apart. The
      // five-qubit gate then stands between them and the last X, which stays alone.
      EXPECT_EQ(gates[0].gate_type(), ORACLE);
      EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 17}));
      EXPECT_EQ(gates[2].gate_type(), X);
    }
  }
}

TEST(Fusion, NonUnitaryOneQubitRunIsKept) {
  QProg program;
  // P0 and P1 are projectors, so a product containing them cannot be written as a U4. The H
  // between them has no neighbour left to merge with and stays as well.
  program << QGate(P0, {0}, {}) << QGate(H, {0}, {}) << QGate(P1, {0}, {});
  program.fusion();
  const auto gates = gates_of(program);
  ASSERT_EQ(gates.size(), 3u);
  EXPECT_EQ(gates[0].gate_type(), P0);
  EXPECT_EQ(gates[1].gate_type(), H);
  EXPECT_EQ(gates[2].gate_type(), P1);

  // Wider groups leave the projector out too: it keeps its place between them.
  QProg wide;
  // H and CNOT form one group, X and CZ another, with P0 between them, hence three gates. The
  // operator check catches a projector moved across a gate it does not commute with.
  wide << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {}) << QGate(P0, {0}, {}) << QGate(X, {1}, {})
       << QGate(CZ, {0, 1}, {});
  const Matrix expected = reference_operator(gates_of(wide), 2);
  wide.fusion();
  const auto fused = gates_of(wide);
  ASSERT_EQ(fused.size(), 3u);
  EXPECT_EQ(fused[1].gate_type(), P0);
  EXPECT_LT(distance(reference_operator(fused, 2), expected), kTight);
}

TEST(Fusion, RandomCircuitsKeepTheirOperator) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // Gives 2 to 6 qubits. At 6, a block limited to five qubits cannot take in the whole register.
    const size_t n = 2 + seed % 5;
    GateSource source(seed, n, 3, seed % 4 == 0);
    QCircuit circuit;
    const auto original = source.gates(5 + seed * 2);
    for (const QGate& gate : original) circuit << gate;
    // Nested, daggered and controlled parts come out as the gates they stand for.
    if (seed % 3 == 0) {
      QCircuit inner;
      for (const QGate& gate : source.gates(4)) inner << gate;
      circuit << inner.dagger();
    }
    const std::vector<QGate> before = circuit.gate_operations();
    circuit.fusion();
    const std::vector<QGate> after = circuit.gate_operations();
    EXPECT_LE(after.size(), before.size()) << seed;
    for (const QGate& gate : after) EXPECT_LE(gate.qubits_num(), 5u) << seed;
    const Matrix expected = reference_operator(before, n);
    EXPECT_LT(distance(reference_operator(after, n), expected), 1e-9) << seed;
    EXPECT_LT(distance(engine_operator(after, n), expected), 1e-9) << seed;
    EXPECT_LT(distance(engine_operator(before, n), expected), 1e-9) << seed;
  }
}

TEST(Fusion, ProgramsKeepMeasurementsNoiseAndBarriersInPlace) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const size_t n = 3 + seed % 3;
    GateSource source(seed * 7919, n, 3);
    QProg dynamic;
    dynamic << QGate(X, {0}, {});
    dynamic.m_is_dynamic = true;
    QProg nested;
    for (const QGate& gate : source.gates(3)) nested << gate;
    nested << QMeasure(Qubit(source.qubit()), CBit(3));

    QProg program;
    for (int part = 0; part < 6; ++part) {
      for (const QGate& gate : source.gates(source.pick(0, 6))) program << gate;
      switch (source.pick(0, 6)) {
        case 0: program << QMeasure(Qubit(source.qubit()), CBit(part)); break;
        case 1: program << Karus({source.qubit()}, {{1, 0, 0, 1}}); break;
        case 2: program << QGate(BARRIER, source.distinct(2), {}); break;
        case 3: program << QGate(ECHO, {source.qubit()}, {}); break;
        case 4: program << QGate(IDLE, {source.qubit()}, {5}); break;
        case 5: program << dynamic; break;
        default: program << nested; break;
      }
    }
    const Split before = split(program);
    program.fusion();
    const Split after = split(program);
    ASSERT_EQ(after.kept, before.kept) << seed;
    ASSERT_EQ(after.runs.size(), before.runs.size()) << seed;
    for (size_t r = 0; r < before.runs.size(); ++r) {
      EXPECT_LE(after.runs[r].size(), before.runs[r].size()) << seed;
      // A run can be empty, as pick(0, 6) may yield no gates; both sides are then the identity.
      EXPECT_LT(distance(engine_operator(after.runs[r], n), reference_operator(before.runs[r], n)), 1e-9)
          << seed << " run " << r;
    }
  }
}

TEST(Fusion, DynamicProgramsStayWholeAndKeepTheirCondition) {
  QProg body;
  // Two H gates in a row would merge if fusion entered the body, so two remaining nodes prove that
  // it did not.
  body << QGate(H, {0}, {}) << QGate(H, {0}, {});
  body.m_is_dynamic = true;
  QProg program;
  program << QGate(X, {0}, {}) << body << QGate(X, {0}, {});
  program.m_is_dynamic = true;
  program.fusion();
  EXPECT_TRUE(program.m_is_dynamic);
  ASSERT_EQ(program.m_nodes.size(), 3u);
  const auto* kept = std::get_if<QProg>(&program.m_nodes[1]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->m_name, body.m_name);
  EXPECT_EQ(kept->m_nodes.size(), 2u);
}

TEST(Fusion, FailureLeavesTheProgramUnchanged) {
  QProg program;
  // MS makes fusion throw. It comes after a gate and a measurement, so an implementation that
  // rewrote nodes as it went would already have changed the front.
  program << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0)) << QGate(MS, {0, 1}, {}) << QGate(X, {1}, {});
  const QProg copy = program;
  EXPECT_THROW(program.fusion(), std::runtime_error);
  EXPECT_EQ(program.m_name, copy.m_name);
  ASSERT_EQ(program.m_nodes.size(), copy.m_nodes.size());
  for (size_t i = 0; i < copy.m_nodes.size(); ++i) {
    ASSERT_EQ(program.m_nodes[i].index(), copy.m_nodes[i].index()) << i;
    if (const auto* gate = std::get_if<QGate>(&copy.m_nodes[i])) {
      EXPECT_EQ(std::get<QGate>(program.m_nodes[i]).gate_type(), gate->gate_type()) << i;
      EXPECT_EQ(std::get<QGate>(program.m_nodes[i]).qubits(), gate->qubits()) << i;
    }
  }

  QCircuit circuit;
  circuit << QGate(MS, {0, 1}, {}) << QGate(X, {1}, {});
  const std::string name = circuit.m_name;
  EXPECT_THROW(circuit.fusion(), std::runtime_error);
  EXPECT_EQ(circuit.m_name, name);
  EXPECT_EQ(circuit.m_nodes.size(), 2u);
}

TEST(Fusion, CostModel) {
  OCircuitFusion fusion;
  std::vector<QGate> gates = {QGate(H, {0}, {}), QGate(CNOT, {0, 1}, {}), QGate(X, {1}, {2}, {}),
                              QGate(Y, {3}, {}), QGate(Z, {4}, {}),       QGate(S, {5}, {})};
  struct Case {
    int first, last;
    double cost;
  };
  // The cost follows the distinct qubits of gates first to last, controls included. One or two
  // qubits cost 1. Gate 2 brings in control qubit 2, making three qubits and 1.1; four cost 3.0,
  // five 1.8 cubed (5.832) and six 1.8 to the fourth (about 10.5).
  for (const Case& c : {Case{0, 0, 1.0}, Case{0, 1, 1.0}, Case{0, 2, 1.1}, Case{0, 3, 3.0},
                        Case{0, 4, 1.8 * 1.8 * 1.8}, Case{0, 5, std::pow(1.8, 4)}})
    EXPECT_DOUBLE_EQ(fusion.distance_cost(gates, c.first, c.last), c.cost) << c.last;
  fusion.m_cost_overrides[2] = 9.5;
  EXPECT_DOUBLE_EQ(fusion.distance_cost(gates, 0, 2), 9.5);
  EXPECT_THROW(fusion.distance_cost(gates, 2, 9), std::out_of_range);

  std::vector<QGate> single = {QGate(H, {0}, {})};
  std::vector<size_t> qubits{0};
  EXPECT_FALSE(OCircuitFusion().aggreate(single, qubits));
  // Two far-apart five-qubit gates: no block can hold both.
  std::vector<QGate> wide = {QGate(reference::random_unitary(32, 1), {0, 1, 2, 3, 4}),
                             QGate(reference::random_unitary(32, 2), {5, 6, 7, 8, 9})};
  EXPECT_FALSE(OCircuitFusion().aggreate(wide, qubits));
  std::vector<QGate> pair = {QGate(H, {0}, {}), QGate(H, {1}, {})};
  EXPECT_TRUE(OCircuitFusion().aggreate(pair, qubits));
  // Grouping keeps the slots: the oracle takes the place of the last gate and the earlier one
  // becomes GATE_NOP, so a caller has to skip such entries.
  EXPECT_EQ(pair[0].gate_type(), GATE_NOP);
  EXPECT_EQ(pair[1].gate_type(), ORACLE);
}

TEST(Fusion, ScanHelpers) {
  const OCircuitFusion fusion;
  std::vector<size_t> open{0, 1};
  EXPECT_FALSE(fusion.exclude_escaped_qubits(open, QGate(H, {1}, {})));
  EXPECT_EQ(open, (std::vector<size_t>{0, 1}));
  // A controlled gate whose qubits are all open returns true but removes nothing, so the result
  // does not mean that the list changed.
  EXPECT_TRUE(fusion.exclude_escaped_qubits(open, QGate(X, {0}, {1}, {})));
  EXPECT_EQ(open, (std::vector<size_t>{0, 1}));
  // Qubit 2 is not open, so the CNOT ties qubit 1 to the outside and 1 has to leave the list.
  EXPECT_TRUE(fusion.exclude_escaped_qubits(open, QGate(CNOT, {1, 2}, {})));
  EXPECT_EQ(open, (std::vector<size_t>{0}));
  std::vector<size_t> seen{3};
  fusion.add_optimize_qubits(seen, QGate(X, {1}, {2, 3}, {}));
  EXPECT_EQ(seen, (std::vector<size_t>{3, 2, 1}));

  QProg program;
  program << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0));
  EXPECT_EQ(gate_node_ref(program, 0).gate_type(), H);
  try {
    gate_node_ref(program, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "get gate node ref error.");
  }
  EXPECT_THROW(gate_node_ref(program, 5), std::runtime_error);
}

TEST(Fusion, OracleMatrixBitsFollowTheListedTargets) {
  // Bit k of an oracle's matrix belongs to its k-th listed target, whatever their order.
  const Matrix u = reference::random_unitary(8, 11);
  QProg program;
  // Bit 0 of u stands for qubit 2, so index 1 of u is register index 4. The fused oracle lists its
  // targets in ascending order, so u must be permuted on the way in.
  program << QGate(u, {2, 0, 1}) << QGate(H, {0}, {});
  const Matrix expected = reference::embed(QGate(H, {0}, {}).matrix(false), {0}, 3) * reference::embed(u, {2, 0, 1}, 3);
  program.fusion();
  const auto gates = gates_of(program);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 1, 2}));
  EXPECT_LT(distance(gates[0].matrix(false), expected), kTight);
  EXPECT_LT(distance(engine_operator(gates, 3), expected), kTight);
}
