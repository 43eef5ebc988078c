/*
 * Checks three other entries of the translation pass: the one that rewrites a DAGQCircuit, the one
 * that writes a QProg, and the merge of one-qubit runs. For the first two, expected_translation
 * applies the pass's own equivalence chains gate by gate on one thread, so those tests show that
 * the paths agree, not that the chains are right. Where oracles occur, the shared random generator
 * is reseeded before both the run and the reference. Refused input is followed by a check that the
 * graph or program still holds what it held before.
 */
#include <gtest/gtest.h>

#include <variant>

#include "BasisTestSupport.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"

using namespace Korvo3;
using namespace basis_test;

namespace {

// Fixes the other transpiler settings, so the basis is the one thing that varies between tests.
TranspilationParameter parameter(std::vector<GateType> basic) {
  return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", 1, basic);
}

std::vector<QGate> mixed_gates(size_t count, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<QGate> gates;
  const GateType kinds[] = {H, X, RZ, CNOT, CZ, SWAP, RXX, ISWAP, T, U3};
  for (size_t i = 0; i < count; ++i) {
    const GateType kind = kinds[engine() % std::size(kinds)];
    // The offset from a is 1 to 3 modulo 4, so b never equals a: a = 3 with a draw of 2 gives (3 +
    // 1 + 2) % 4 = 2.
    const size_t a = engine() % 4, b = (a + 1 + engine() % 3) % 4;
    // Tells two-qubit from one-qubit kinds by enum value, so it depends on the order of GateType:
    // among the kinds listed above, those on two qubits must be the ones at 24 or higher.
    QGate g = static_cast<int>(kind) >= 24 ? QGate(kind, {a, b}, {0.3}) : QGate(kind, {a}, {0.1, 0.2, 0.3});
    if (engine() % 3 == 0) g.set_dagger(true);
    gates.push_back(g);
  }
  return gates;
}

// The reference result. Gates are translated in list order, which also fixes the order of random
// draws for oracles. With multi_only set, one-qubit gates are copied unchanged, as the program
// form does. Controls must have been handled by the caller.
std::vector<QGate> expected_translation(const BasicTranslationPass& pass, const std::vector<QGate>& gates,
                                        std::vector<GateType> basic, bool multi_only = false) {
  // Measurements and barriers have no translation; counting them as basic makes the search leave
  // them alone.
  basic.push_back(Measure);
  basic.push_back(BARRIER);
  std::unordered_set<GateType> kinds;
  for (const auto& g : gates) kinds.insert(g.gate_type());
  const auto table = pass.m_equivalence_library.basic_search(kinds, basic);
  std::vector<QGate> out;
  for (const auto& g : gates) {
    if (multi_only && g.qubits_num() == 1) {
      out.push_back(g);
      continue;
    }
    for (const auto& h : apply_chain(table, g)) out.push_back(h);
  }
  return out;
}

// Parameters are compared as exact doubles. The ASSERT on the sizes must come first, because it
// keeps the loop from reading past the end of a shorter list.
void expect_same_gates(const std::vector<QGate>& a, const std::vector<QGate>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].gate_type(), b[i].gate_type()) << i;
    EXPECT_EQ(a[i].qubits(), b[i].qubits()) << i;
    EXPECT_EQ(a[i].m_parameters, b[i].m_parameters) << i;
    EXPECT_EQ(a[i].is_dagger(), b[i].is_dagger()) << i;
  }
}

}  // namespace

TEST(GraphForm, ChunkedAndSingleThreadResultsAgree) {
  const BasicTranslationPass pass("default", 1);
  // Sizes at and just above 2000, where a mistake in dividing the list into chunks could lose,
  // repeat or reorder gates. The size doubles as the seed.
  for (size_t count : {2000u, 2001u, 2010u}) {
    const auto gates = mixed_gates(count, count);
    DAGQCircuit graph;
    for (const auto& g : gates) graph.append(g);
    pass.operate(graph, parameter({CNOT, U3}));
    expect_same_gates(graph.gate_list(), expected_translation(pass, gates, {CNOT, U3}));
    // After the translation, nodes are numbered from 0 in list order without gaps, carry no edges,
    // and the graph's next number equals the node count.
    uint64_t index = 0;
    for (const DAGNode& node : graph.m_node_list) {
      EXPECT_EQ(node.index, index++);
      EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
    }
    EXPECT_EQ(graph.m_next_index, index);
  }
}

TEST(GraphForm, OracleGatesMatchTheSingleThreadRun) {
  const BasicTranslationPass pass("default", 1);
  auto gates = mixed_gates(2001, 3);
  // Puts 21 pairs of special gates across the list, so that draws happen in many places; the last
  // i is 1940, which keeps i + 1 in range.
  for (size_t i = 0; i < 2001; i += 97) {
    QGate crphi(RPHI, {i % 4}, {(i + 1) % 4}, {0.4, 0.9});
    // Done here so that the graph and the reference start from the same gate, since
    // expected_translation does not handle controls.
    pass.handle_control(crphi);
    gates[i] = crphi;
    gates[i + 1] = QOracle({(i + 2) % 4, (i + 3) % 4}, reference::random_unitary(4, i));
  }
  // The shared decomposer draws numbers when it is first built: build it first.
  TwoQubitBasisDecomposer::getInstance();
  DAGQCircuit graph;
  for (const auto& g : gates) graph.append(g);
  internal::reseed_random_generator(5);
  pass.operate(graph, parameter({CNOT, U3}));
  // The pass has used up draws, so the generator goes back to the same seed before the reference
  // makes its own.
  internal::reseed_random_generator(5);
  expect_same_gates(graph.gate_list(), expected_translation(pass, gates, {CNOT, U3}));
}

// A translated gate's node takes the first gate of its translation: whatever
// the node held before (controls, an oracle's matrix, another name, the
// dagger flag), each node afterwards holds, field by field, the gate the
// chains make, in every basis.
TEST(GraphForm, NodesTakenOverHoldEveryFieldAsTheChainsMake) {
  const BasicTranslationPass pass("default", 1);
  std::mt19937_64 engine(41);
  std::vector<QGate> gates = mixed_gates(300, 41);
  // Replaces every seventh gate with a controlled gate or an oracle, which fill fields that a
  // plain basis gate leaves empty.
  for (size_t i = 0; i < gates.size(); i += 7) {
    const size_t a = engine() % 4, b = (a + 1 + engine() % 3) % 4;
    switch (engine() % 5) {
      case 0: gates[i] = QGate(X, {a}, {b}, {}); break;
      case 1: gates[i] = QGate(RX, {a}, {b}, {0.7}); break;
      case 2: gates[i] = QGate(H, {a}, {b}, {}).dagger(); break;
      case 3: gates[i] = QGate(I, {a}, {b}, {}); break;
      default: gates[i] = QOracle({a, b}, reference::random_unitary(4, engine())); break;
    }
  }
  TwoQubitBasisDecomposer::getInstance();
  for (const std::vector<GateType>& basic : {std::vector<GateType>{CNOT, U3}, std::vector<GateType>{CZ, RX, RZ}}) {
    // The graph receives the raw gates and the pass has to prepare them itself. The reference
    // needs the same preparation done by hand: oracles first, then controls.
    std::vector<QGate> prepared = gates;
    admit_oracles(prepared);
    for (QGate& gate : prepared) pass.handle_control(gate);
    DAGQCircuit graph;
    for (const auto& g : gates) graph.append(g);
    // Gives the nodes edges beforehand, so the last check shows that the pass removed them.
    graph.build();
    internal::reseed_random_generator(8);
    pass.operate(graph, parameter(basic));
    internal::reseed_random_generator(8);
    const std::vector<QGate> expected = expected_translation(pass, prepared, basic);
    const std::vector<QGate> got = graph.gate_list();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Fields are read directly, so a leftover name, matrix or control list is noticed even when
      // the gate kind is correct.
      EXPECT_EQ(got[i].m_name, expected[i].m_name);
      EXPECT_EQ(got[i].m_operation_type, expected[i].m_operation_type);
      EXPECT_EQ(got[i].gate_type(), expected[i].gate_type());
      EXPECT_EQ(got[i].m_target_qubits, expected[i].m_target_qubits);
      EXPECT_EQ(got[i].m_control_qubits, expected[i].m_control_qubits);
      EXPECT_EQ(got[i].m_reserved_qubits, expected[i].m_reserved_qubits);
      EXPECT_EQ(got[i].m_parameters, expected[i].m_parameters);
      EXPECT_EQ(got[i].is_dagger(), expected[i].is_dagger());
      EXPECT_EQ(got[i].m_matrix, expected[i].m_matrix);
    }
    for (const DAGNode& node : graph.m_node_list) EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
  }
}

namespace {

// Every node's gate, number and edges (as neighbour numbers), in list order.
struct GraphState {
  std::vector<QGate> gates;
  std::vector<uint64_t> numbers;
  std::vector<std::vector<uint64_t>> pre, post;
  uint64_t next = 0;
};

// Edges are stored as neighbour numbers because node addresses differ between two separately built
// graphs.
GraphState state_of(const DAGQCircuit& graph) {
  GraphState state;
  for (const DAGNode& node : graph.m_node_list) {
    state.gates.push_back(node.gate);
    state.numbers.push_back(node.index);
    state.pre.emplace_back();
    for (const DAGNode* n : node.pre_nodes) state.pre.back().push_back(n->index);
    state.post.emplace_back();
    for (const DAGNode* n : node.post_nodes) state.post.back().push_back(n->index);
  }
  state.next = graph.m_next_index;
  return state;
}

// Numbers are compared as well as shape: two graphs with the same edges but different numbering do
// not pass.
void expect_same_state(const GraphState& a, const GraphState& b) {
  expect_same_gates(a.gates, b.gates);
  EXPECT_EQ(a.numbers, b.numbers);
  EXPECT_EQ(a.pre, b.pre);
  EXPECT_EQ(a.post, b.post);
  EXPECT_EQ(a.next, b.next);
}

}  // namespace

// One transpiler running the init pass and the translation leaves the graph
// as the two passes run in turn leave it, also when the translation refuses
// the graph, which then keeps the init pass's numbers and edges.
TEST(GraphForm, InitAndTranslationInOneTranspilerAsInTurn) {
  const InitPass init("default", 1);
  InitPass init_pass("default", 1);
  BasicTranslationPass translation_pass("default", 1);
  Transpiler both({init_pass, translation_pass});
  const auto param = parameter({CNOT, U3});
  for (bool refused : {false, true}) {
    std::vector<QGate> gates = mixed_gates(40, refused ? 11 : 7);
    // This gate and the doubly controlled X below are meant for the init pass: the translation
    // alone refuses an X with two controls, as EdgeCases shows. A good result therefore depends on
    // init running first.
    gates.insert(gates.begin() + 5, QGate(TOFFOLI, {0, 2, 3}, {}));
    gates.insert(gates.begin() + 20, QGate(X, {1}, {0, 3}, {}));
    // A projector cannot be translated into this basis. Placed after translatable gates, it shows
    // that nothing before it was rewritten when the pass gave up.
    if (refused) gates.insert(gates.begin() + 30, QGate(P0, {2}, {}));
    DAGQCircuit in_turn, together;
    for (DAGQCircuit* graph : {&in_turn, &together})
      for (const QGate& gate : gates) graph->append(gate);
    init.operate(in_turn, param);
    // In this case only init has run on `in_turn`, and that is the state `together` must have once
    // the translation has thrown.
    if (refused) {
      EXPECT_THROW(both.transpile(together, {}, "default", "default", "default", "default", "default", "default", 1,
                                  param.basic_gates),
                   std::runtime_error);
    } else {
      translation_pass.operate(in_turn, param);
      both.transpile(together, {}, "default", "default", "default", "default", "default", "default", 1,
                     param.basic_gates);
    }
    expect_same_state(state_of(together), state_of(in_turn));
    if (!refused) {
      for (const DAGNode& node : together.m_node_list) EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
    }
  }
}

TEST(GraphForm, EdgeCases) {
  const BasicTranslationPass pass("default", 1);
  DAGQCircuit graph;
  graph.append(QGate(H, {0}, {}));
  graph.append(QGate(CNOT, {0, 1}, {}));
  graph.build();
  // Remembered because an empty basis must leave the graph entirely alone, edges included, whereas
  // a real translation clears them.
  const size_t edges = graph.m_node_list.back().pre_nodes.size();
  pass.operate(graph, parameter({}));
  EXPECT_EQ(graph.get_num_gates(), 2u);
  EXPECT_EQ(graph.m_node_list.back().pre_nodes.size(), edges);

  DAGQCircuit empty;
  pass.operate(empty, parameter({CNOT, U3}));
  EXPECT_EQ(empty.m_next_index, 0u);

  DAGQCircuit kept;
  kept.append(QGate(Measure, {0}, {0.0}));
  kept.append(QGate(BARRIER, {0, 1}, {}));
  kept.append(QGate(U3, {0}, {0.1, 0.2, 0.3}).dagger());
  kept.append(QGate(ECHO, {1}, {}));
  kept.append(QGate(IDLE, {0}, {4}));
  auto param = parameter({CNOT, U3});
  pass.operate(kept, param);  // what has no operator stays, in any basis
  std::vector<GateType> kinds;
  for (const QGate& gate : kept.gate_list()) kinds.push_back(gate.gate_type());
  EXPECT_EQ(kinds, (std::vector<GateType>{Measure, BARRIER, U3, ECHO, IDLE}));
  // The IDLE gate keeps its parameter along with its place.
  EXPECT_EQ(kept.gate_list().back().m_parameters, std::vector<double>{4});
  // The graph form does not add Measure and BARRIER to the caller's basis, unlike the program form
  // tested below.
  EXPECT_EQ(param.basic_gates.size(), 2u);

  DAGQCircuit refused;
  refused.append(QGate(H, {0}, {}));
  refused.append(QGate(P0, {1}, {}));
  EXPECT_THROW(pass.operate(refused, param), std::runtime_error);  // a projector is not basic here
  // H could have been translated, but one refused gate leaves the whole graph as it was.
  EXPECT_EQ(refused.get_num_gates(), 2u);

  DAGQCircuit too_wide;
  too_wide.append(QGate(X, {2}, {0, 1}, {}));
  EXPECT_THROW(pass.operate(too_wide, param), std::runtime_error);
  EXPECT_EQ(too_wide.get_num_gates(), 1u);

  DAGQCircuit daggered;
  daggered.append(QGate(CZ, {0, 1}, {}).dagger());
  daggered.append(QGate(U3, {0}, {0.1, 0.2, 0.3}).dagger());
  pass.operate(daggered, parameter({CNOT, H, U3}));
  const auto out = daggered.gate_list();
  // The daggered CZ gives three gates and the daggered U3 is already basic, so four remain, and
  // the flag must survive on both routes.
  ASSERT_EQ(out.size(), 4u);
  for (const auto& g : out) EXPECT_TRUE(g.is_dagger());

  // The overload that takes a QCircuit does not translate; it throws.
  EXPECT_THROW(pass.operate(QCircuit(), param), std::runtime_error);
}

TEST(ProgramForm, TranslatesMultiQubitGatesOnly) {
  const BasicTranslationPass pass("default", 1);
  for (size_t count : {100u, 2001u}) {
    auto gates = mixed_gates(count, 9);
    gates.push_back(QGate(Measure, {3}, {2.0}));
    DAGQCircuit graph;
    for (const auto& g : gates) graph.append(g);
    QProg prog;
    std::vector<GateType> basic = {CNOT, U3};
    pass.operate(graph, prog, basic);
    // The program form writes to the caller's vector: Measure and BARRIER are appended to it, in
    // this order.
    EXPECT_EQ(basic, (std::vector<GateType>{CNOT, U3, Measure, BARRIER}));
    std::vector<QGate> out;
    for (const auto& node : prog.m_nodes)
      if (const auto* g = std::get_if<QGate>(&node)) out.push_back(*g);
    // The measurement gate on qubit 3 with parameter 2.0 becomes a QMeasure node into classical
    // bit 2, so it is taken off `gates` before the gate lists are compared.
    ASSERT_TRUE(std::holds_alternative<QMeasure>(prog.m_nodes.back()));
    EXPECT_EQ(std::get<QMeasure>(prog.m_nodes.back()).get_qubit(), 3u);
    EXPECT_EQ(std::get<QMeasure>(prog.m_nodes.back()).get_cbit().m_index, 2u);
    gates.pop_back();
    expect_same_gates(out, expected_translation(pass, gates, {CNOT, U3}, true));
  }
  DAGQCircuit graph;
  graph.append(QGate(H, {0}, {}));
  QProg prog;
  std::vector<GateType> none;
  pass.operate(graph, prog, none);
  EXPECT_TRUE(none.empty());
  // With an empty basis nothing is written, not even the untranslated gate, and the basis is not
  // extended.
  EXPECT_TRUE(prog.m_nodes.empty());
}

namespace {

// Passes over measurement and noise nodes, so a position in the result is a gate's position, not a
// node's.
std::vector<QGate> gates_of(const QProg& prog) {
  std::vector<QGate> out;
  for (const auto& node : prog.m_nodes)
    if (const auto* g = std::get_if<QGate>(&node)) out.push_back(*g);
  return out;
}

}  // namespace

TEST(OneQubitMerge, Examples) {
  const BasicTranslationPass pass("default", 1);
  QProg a;
  a << QGate(H, {0}, {}) << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {});
  pass.optimization_q1_gate(a, {CNOT, U3});
  // H·H cancels, so nothing has to be written before the CNOT.
  ASSERT_EQ(a.m_nodes.size(), 1u);
  EXPECT_EQ(gates_of(a)[0].gate_type(), CNOT);

  QProg b;
  b << QGate(CNOT, {0, 1}, {}) << QGate(Z, {0}, {}) << QGate(Z, {0}, {}) << QGate(RZ, {1}, {2 * kPi});
  pass.optimization_q1_gate(b, {CNOT, U3});
  // Z·Z is the identity and RZ(2π) is -1 times it. Both runs vanish, because a global phase does
  // not count.
  EXPECT_EQ(b.m_nodes.size(), 1u);

  QProg c;
  c << QGate(H, {0}, {}) << QGate(X, {1}, {});
  pass.optimization_q1_gate(c, {CNOT, U4});
  auto out = gates_of(c);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].gate_type(), U4);
  // Neither run is closed by a later gate; at the end qubit 0 comes out before qubit 1.
  EXPECT_EQ(out[0].qubits(), (std::vector<size_t>{0}));
  EXPECT_EQ(out[1].qubits(), (std::vector<size_t>{1}));
  EXPECT_LE(phase_distance(gate_operator(out[0], 1), kind_matrix(H, {})), 1e-12);

  QProg d;
  d << QGate(H, {0}, {}) << QGate(X, {1}, {}) << QMeasure(Qubit(0), CBit(0)) << QGate(BARRIER, {1}, {})
    << QGate(T, {1}, {});
  pass.optimization_q1_gate(d, {CNOT, U3});
  // The measurement closes the run on qubit 0 only. X on qubit 1 stays open until the barrier on
  // that qubit, so it comes after the measurement, and T starts a new run behind the barrier.
  ASSERT_EQ(d.m_nodes.size(), 5u);
  EXPECT_EQ(std::get<QGate>(d.m_nodes[0]).qubits(), (std::vector<size_t>{0}));
  EXPECT_TRUE(std::holds_alternative<QMeasure>(d.m_nodes[1]));
  EXPECT_EQ(std::get<QGate>(d.m_nodes[2]).qubits(), (std::vector<size_t>{1}));
  EXPECT_EQ(std::get<QGate>(d.m_nodes[3]).gate_type(), BARRIER);
  EXPECT_EQ(std::get<QGate>(d.m_nodes[4]).gate_type(), U3);
}

TEST(OneQubitMerge, KeepsEveryKindOfContent) {
  const BasicTranslationPass pass("default", 1);
  QCircuit nested;
  nested << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {});
  QProg inner;
  inner << QGate(X, {1}, {});
  QProg p;
  // The nested circuit is opened up, so its H merges with the X before it. The nested program
  // stays one node, and its X is not merged with the Y in front of it.
  p << QGate(X, {0}, {}) << nested << Karus({1}, {{1, 0, 0, 1}}) << QGate(Y, {1}, {}) << inner;
  pass.optimization_q1_gate(p, {CNOT, U4});
  // X·H on 0 before the CNOT, the noise node in place, Y on 1 before the nested program.
  ASSERT_EQ(p.m_nodes.size(), 5u);
  EXPECT_EQ(std::get<QGate>(p.m_nodes[0]).gate_type(), U4);
  EXPECT_EQ(std::get<QGate>(p.m_nodes[1]).gate_type(), CNOT);
  EXPECT_TRUE(std::holds_alternative<Karus>(p.m_nodes[2]));
  EXPECT_EQ(std::get<QGate>(p.m_nodes[3]).gate_type(), U4);
  EXPECT_TRUE(std::holds_alternative<QProg>(p.m_nodes[4]));

  QProg no_matrix;
  no_matrix << QGate(H, {0}, {});
  QGate unnamed(H, {0}, {});
  // Overwrites the kind with a value the merge cannot handle. It follows a valid H, so the size
  // check below shows that the program is replaced only after the whole merge has succeeded.
  unnamed.m_gate_type = static_cast<GateType>(12);
  no_matrix << unnamed;
  EXPECT_ANY_THROW(pass.optimization_q1_gate(no_matrix, {CNOT, U3}));
  EXPECT_EQ(no_matrix.m_nodes.size(), 2u);

  QProg empty;
  EXPECT_NO_THROW(pass.optimization_q1_gate(empty, {CNOT, U3}));
  EXPECT_TRUE(empty.m_nodes.empty());

  QProg untouched;
  untouched << QGate(H, {0}, {});
  // RZ alone is diagonal and cannot express H, so the basis is refused and the program keeps its
  // gate.
  EXPECT_THROW(pass.optimization_q1_gate(untouched, {CNOT, RZ}), std::runtime_error);
  EXPECT_EQ(untouched.m_nodes.size(), 1u);
}
