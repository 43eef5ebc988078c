// Building, editing, copying and converting the gate dependency graph.

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/internal/Graph/NumberAndBuild.h"
#include "Transpiler/internal/Graph/ReplaceNodes.h"
#include "core/transpiler/TranspilerTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;
using Edges = std::vector<std::pair<int, int>>;

// Reduces a gate list to its types in order, so that tests can compare sequences at a glance;
// qubits and parameters are lost and need checks of their own.
std::vector<GateType> kinds_of(const std::vector<QGate>& gates) {
  std::vector<GateType> kinds;
  for (const auto& g : gates) kinds.push_back(g.gate_type());
  return kinds;
}

TEST(GraphBuild, EdgesFollowTheLastGateOnEachQubit) {
  struct Case {
    const char* name;
    std::vector<QGate> gates;
    Edges edges;
  };
  // Edges are pairs of node indices, earlier gate first, and nodes are numbered from 0 in list
  // order. In the one-qubit barrier case the H on qubit 1 depends on the CNOT and not on the
  // barrier, which gives (0, 1) and (0, 2). Sharing two qubits still gives a single edge, as
  // between the CZ and the wide barrier.
  const std::vector<Case> cases = {
      {"one edge between gates sharing both qubits", {gate1(H, 0), gate2(CNOT, 0, 1), gate2(CNOT, 0, 1)}, {{0, 1}, {1, 2}}},
      {"measurement orders both sides", {gate1(H, 1), measure_node(1, 0), gate1(X, 1)}, {{0, 1}, {1, 2}}},
      {"barrier on one qubit", {gate2(CNOT, 0, 1), QGate(BARRIER, {0}, {}), gate1(H, 1)}, {{0, 1}, {0, 2}}},
      {"barrier over two qubits joins each once", {gate2(CZ, 0, 1), QGate(BARRIER, {0, 1}, {}), gate1(H, 1), gate1(X, 0)},
       {{0, 1}, {1, 2}, {1, 3}}},
      {"high qubit chained normally", {gate1(H, 150), gate1(X, 150)}, {{0, 1}}},
      {"empty graph", {}, {}},
  };
  for (const auto& c : cases) {
    auto graph = graph_of(c.gates);
    EXPECT_EQ(graph.edges(), c.edges) << c.name;
  }
}

TEST(GraphBuild, RefusesWideGatesAndBadIndices) {
  // The false leaves the graph unbuilt, so that the wide gate is accepted into the list and the
  // refusal comes from the build() call below.
  auto graph = graph_of({gate1(H, 0), QGate(TOFFOLI, {0, 1, 2}, {})}, false);
  reference::expect_error<std::runtime_error>([&] { graph.build(); },
                                              "DAGQCircuit::build:  Only supports single and double gate");
  auto small = graph_of({gate1(H, 0), gate1(X, 0)});
  small.remove_vertex(uint64_t{0});
  // Index 0 did exist and was removed, index 7 was never given out; both must be refused in the
  // same way.
  for (uint64_t index : {uint64_t{0}, uint64_t{7}}) {
    EXPECT_THROW(small.in_neighbors(index), std::out_of_range);
    EXPECT_THROW(small.remove_vertex(index), std::out_of_range);
    EXPECT_THROW(small.add_edge(index, 1), std::out_of_range);
  }
  // The refused calls must not have touched the remaining gate.
  EXPECT_EQ(small.get_num_gates(), 1u);
}

TEST(GraphBuild, InsertAndBatchInsert) {
  auto graph = graph_of({gate1(H, 0), gate1(X, 0), gate1(Z, 0)}, false);
  graph.insert(0, {gate1(S, 0), gate1(T, 0)});
  EXPECT_EQ(kinds_of(graph.gate_list()), (std::vector<GateType>{H, S, T, X, Z}));
  // New nodes take fresh indices, 3 and 4, but stand right behind their anchor in the list. From
  // here on the index of a node no longer tells its position.
  EXPECT_EQ(graph.nodes(), (std::vector<int>{0, 3, 4, 1, 2}));
  // Node 2 is the last in the list, and insert() refuses it as an anchor, unlike batch_insert()
  // below, which appends behind it.
  reference::expect_error<std::runtime_error>([&] { graph.insert(2, {gate1(S, 0)}); },
                                              "DAGQCircuit::insert: index out of range");
  EXPECT_EQ(graph.get_num_gates(), 5u);

  // Keys met in decreasing list order need a second walk; the last node appends.
  std::map<uint64_t, std::vector<QGate>> inserts{{0, {gate1(Y, 0)}}, {2, {gate1(RZ, 0, {0.5})}}, {3, {gate1(X, 1)}}};
  // Cleared by hand so that the check further down proves that batch_insert() itself marks the
  // cached circuit as stale.
  graph.m_circuit_stale = false;
  graph.batch_insert(inserts);
  // The list was H, S, T, X, Z with indices 0, 3, 4, 1, 2. Y goes behind node 0, X behind node 3
  // and RZ behind node 2 at the end.
  EXPECT_EQ(kinds_of(graph.gate_list()), (std::vector<GateType>{H, Y, S, X, T, X, Z, RZ}));
  EXPECT_TRUE(graph.m_circuit_stale);
  // Key 1 is a valid anchor and comes before 99 in the map, so inserting while checking would
  // leave a stray gate behind; the keys must be checked first.
  std::map<uint64_t, std::vector<QGate>> missing{{1, {gate1(Y, 0)}}, {99, {gate1(Y, 0)}}};
  reference::expect_error<std::runtime_error>([&] { graph.batch_insert(missing); },
                                              "DAGQCircuit::insert: index out of range");
  EXPECT_EQ(graph.get_num_gates(), 8u);  // nothing inserted before the refusal
  DAGQCircuit empty;
  reference::expect_error<std::runtime_error>([&] { empty.batch_insert(missing); },
                                              "DAGQCircuit::insert: index out of range");
}

TEST(GraphBuild, RemovalsRelinkOrLeaveEdgesStale) {
  auto chain = graph_of({gate1(X, 0), gate1(H, 0), gate1(Z, 0)});
  // The neighbours X and Z both act on qubit 0, so taking out the node between them joins them
  // directly.
  chain.remove_vertex(uint64_t{1});
  EXPECT_EQ(chain.edges(), (Edges{{0, 2}}));

  auto split = graph_of({gate1(H, 0), gate2(CNOT, 0, 1), gate1(X, 1)});
  // Here the neighbours act on different qubits, H on 0 and X on 1. Only the CNOT linked them, so
  // no edge takes its place.
  split.remove_vertex(uint64_t{1});
  EXPECT_EQ(split.edges(), Edges{});

  auto graph = graph_of({gate1(H, 0), gate1(X, 0), gate1(Z, 0)});
  // Index 0 is valid and 5 is not; the whole list is refused and node 0 stays.
  reference::expect_error<std::runtime_error>([&] { graph.remove_vertexs_need_build({0, 5}); },
                                              "DAGQCircuit::remove_vertexs_need_build: vertex not found.");
  EXPECT_EQ(graph.get_num_gates(), 3u);
  // The order of the list does not matter and a repeated index is accepted here. The surviving
  // node keeps index 1 until reallocate_index() renumbers it to 0.
  graph.remove_vertexs_need_build({2, 0, 2});
  EXPECT_EQ(graph.nodes(), (std::vector<int>{1}));
  graph.reallocate_index();
  graph.build();
  EXPECT_EQ(graph.nodes(), (std::vector<int>{0}));
  EXPECT_EQ(graph.m_next_index, 1u);
  graph.remove_back();
  // The first call took the last gate, so this one runs on an empty graph and must do nothing.
  graph.remove_back();
  EXPECT_EQ(graph.get_num_gates(), 0u);
}

TEST(GraphBuild, CopyAndMoveKeepWhatTheyShould) {
  QProg prog;
  prog << gate1(H, 0) << gate2(CNOT, 0, 1) << QMeasure(Qubit(1), CBit(2));
  DAGQCircuit source;
  source.from_qprog(prog, false, false);
  source.build();
  // The mapping and the layout flag are set by hand to give the copy something to keep and
  // something to drop; the recorded measurement comes from from_qprog().
  source.m_mapping = {{0, 3}, {1, 4}};
  source.m_layout_found = true;
  ASSERT_EQ(source.m_measure_gates.size(), 1u);

  DAGQCircuit copy(source);
  // A copy carries the mapping and the edges but starts without the recorded measurements and with
  // the layout flag unset.
  EXPECT_TRUE(copy.m_measure_gates.empty());
  EXPECT_FALSE(copy.m_layout_found);
  EXPECT_EQ(copy.m_mapping, source.m_mapping);
  EXPECT_EQ(copy.edges(), source.edges());
  // Nodes refer to their neighbours by pointer, so a copy has to redirect them to its own nodes.
  // Pointers left as they were would lead into the source and dangle once it is gone.
  for (const auto& node : copy.m_node_list)
    for (const DAGNode* pre : node.pre_nodes) EXPECT_EQ(pre, copy.node_at(pre->index));

  DAGQCircuit target;
  // The copy's flag is false, so a true value after the move shows that move assignment leaves the
  // target's own flag alone.
  target.m_layout_found = true;
  target = std::move(copy);
  EXPECT_TRUE(target.m_layout_found);
  EXPECT_TRUE(target.m_measure_gates.empty());
  EXPECT_EQ(target.m_mapping, source.m_mapping);
  // The graph moved from ends up empty, nodes and mapping alike, and can still be queried.
  EXPECT_TRUE(copy.m_mapping.empty());
  EXPECT_EQ(copy.get_num_gates(), 0u);
  EXPECT_EQ(target.edges(), source.edges());
}

TEST(GraphBuild, CircuitIsCachedUntilAnEdit) {
  auto graph = graph_of({gate1(H, 0), gate1(X, 0)});
  // The name serves as the circuit's identity: the same name on a second call means the cached
  // circuit was returned, and a new name after the edit means it was made again.
  const std::string first = graph.circuit().m_name;
  EXPECT_EQ(graph.circuit().m_name, first);
  graph.remove_vertex(uint64_t{0});
  EXPECT_NE(graph.circuit().m_name, first);
  EXPECT_EQ(graph.circuit().gate_operations(false).size(), 1u);
}

TEST(GraphBuild, ProgramRoundTripKeepsMeasurementsInPlace) {
  QProg prog;
  prog << gate1(H, 0) << QMeasure(Qubit(0), CBit(3)) << gate1(X, 0);
  DAGQCircuit graph;
  graph.from_qprog(prog, false, false);
  ASSERT_EQ(graph.get_num_gates(), 3u);
  const QGate measure = graph.gate_list()[1];
  EXPECT_EQ(measure.gate_type(), Measure);
  // The graph has no field for a classical bit; a measure node carries it as its one parameter, so
  // bit 3 becomes 3.0 and is turned back into an index by to_qprog().
  EXPECT_EQ(measure.parameters(), std::vector<double>{3.0});
  const QProg back = graph.to_qprog();
  // The measurement must come back between H and X. Moved to the end, it would read qubit 0 after
  // the X and give another outcome.
  ASSERT_EQ(back.m_nodes.size(), 3u);
  const auto& m = std::get<QMeasure>(back.m_nodes[1]);
  EXPECT_EQ(m.get_qubit(), 0u);
  EXPECT_EQ(m.get_cbit().m_index, 3u);
}

// The program taken out of a graph is the one to_qprog reads, and the graph
// is left empty, also when a measure node without a bit is refused midway.
TEST(GraphBuild, TakingTheProgramGivesWhatReadingItGives) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const QProg prog = random_program(4, 60, seed, 8);
    DAGQCircuit graph;
    graph.from_qprog(prog, false, false);
    // Reading leaves the graph as it is, so it has to come before the taking, which empties it.
    const QProg read = graph.to_qprog();
    const QProg taken = graph.take_qprog();
    ASSERT_EQ(read.m_nodes.size(), prog.m_nodes.size());
    EXPECT_EQ(program_text(taken), program_text(read));
    EXPECT_EQ(graph.get_num_gates(), 0u);
    EXPECT_TRUE(graph.to_qprog().m_nodes.empty());
  }
  DAGQCircuit bad;
  // A measure node with no parameter has no bit to measure into. It follows a good gate, so the
  // refusal comes after the work has begun.
  bad.add_vertexs({gate1(H, 0), QGate(Measure, {0}, {}), gate1(X, 0)});
  EXPECT_THROW(bad.take_qprog(), std::invalid_argument);
  EXPECT_EQ(bad.get_num_gates(), 0u);
}

// A long graph hands its gates over as copies: every field of every gate
// (controls, dagger flag, parameters, an oracle's matrix) and every
// measurement must come out as reading the graph gives them.
TEST(GraphBuild, LongGraphTakenGivesEveryFieldOfEveryGate) {
  // A cyclic shift with a phase on each entry: unitary, no two entries alike.
  Eigen::MatrixXcd oracle = Eigen::MatrixXcd::Zero(4, 4);
  // Column 0 has its entry in row 1 with phase 0.3, and column 3 wraps round to row 0 with phase
  // 1.2. Rows and columns hold one entry of modulus 1 apiece, which makes the matrix unitary, and
  // a transposed or conjugated copy would show.
  for (int i = 0; i < 4; ++i) oracle((i + 1) % 4, i) = std::polar(1.0, 0.3 * (i + 1));
  std::vector<QGate> kinds = {gate1(H, 0),
                              QGate(RZ, {3}, {0.7}),
                              gate2(CNOT, 2, 5),
                              QGate(U3, {1}, {0.1, -0.2, 0.3}).dagger(),
                              QGate(X, {4}, {0, 6}, {}),
                              QOracle({1, 2}, oracle),
                              QGate(Measure, {7}, {5.0})};
  DAGQCircuit graph;
  const size_t count = 40000;  // past 2^15 gates, where graphs count as long
  for (size_t i = 0; i < count; ++i) {
    QGate gate = kinds[i % kinds.size()];
    // Makes the angles of the repeated RZ gates differ, 1.7 at i = 1 and 8.7 at i = 8, so that
    // gates swapped or copied from the wrong place are noticed.
    if (gate.gate_type() == RZ) gate.m_parameters[0] += double(i);
    graph.append(gate);
  }
  const QProg read = graph.to_qprog();
  const QProg taken = graph.take_qprog();
  EXPECT_EQ(graph.get_num_gates(), 0u);
  ASSERT_EQ(taken.m_nodes.size(), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // Must hold before the std::get calls below, which throw when the two nodes are of different
    // kinds.
    ASSERT_EQ(taken.m_nodes[i].index(), read.m_nodes[i].index());
    // Measure nodes come out as QMeasure, not as gates, so they are compared by qubit and bit and
    // skip the gate fields.
    if (const auto* m = std::get_if<QMeasure>(&taken.m_nodes[i])) {
      const auto& r = std::get<QMeasure>(read.m_nodes[i]);
      EXPECT_EQ(m->get_qubit(), r.get_qubit());
      EXPECT_EQ(m->get_cbit().m_index, r.get_cbit().m_index);
      continue;
    }
    const QGate& t = std::get<QGate>(taken.m_nodes[i]);
    const QGate& r = std::get<QGate>(read.m_nodes[i]);
    EXPECT_EQ(t.name(), r.name());
    EXPECT_EQ(t.gate_type(), r.gate_type());
    EXPECT_EQ(t.is_dagger(), r.is_dagger());
    EXPECT_EQ(t.m_target_qubits, r.m_target_qubits);
    EXPECT_EQ(t.m_control_qubits, r.m_control_qubits);
    EXPECT_EQ(t.m_parameters, r.m_parameters);
    EXPECT_EQ(t.m_matrix, r.m_matrix);
  }
}

TEST(GraphBuild, RefusesProgramContentItCannotCarry) {
  DAGQCircuit graph;
  // One gate is put in beforehand, so that the final count can tell an untouched graph from one
  // that was cleared or partly filled by a refused program.
  graph.add_vertexs({gate1(H, 0)});
  // A valid H stands before the noise node, so a conversion that added nodes as it went would
  // leave that H behind.
  QProg noisy;
  noisy << gate1(H, 0) << Karus({0}, {{1, 0, 0, 1}});
  EXPECT_THROW(graph.from_qprog(noisy, false, false), std::runtime_error);
  QProg dynamic;
  // The flag keeps the inner program whole when it is nested, and the graph has no node for a
  // program.
  dynamic.m_is_dynamic = true;
  dynamic << gate1(X, 0);
  QProg outer;
  outer << gate1(H, 1) << dynamic;
  EXPECT_THROW(graph.from_qprog(outer, false, false), std::runtime_error);
  QProg wide;
  // Six controls, one more than the limit of five named in the message.
  wide << QGate(X, {0}, {1, 2, 3, 4, 5, 6}, {});
  reference::expect_error<std::runtime_error>([&] { graph.from_qprog(wide, false, true); },
                                              "Your circuit contains control gates with more than 5 qubits.");
  EXPECT_EQ(graph.get_num_gates(), 1u);  // untouched by every refusal
  EXPECT_TRUE(graph.m_measure_gates.empty());
}

// Random editing against a plain list of the same edits.
TEST(GraphBuild, EditsMatchAPlainListAndLayersGoForward) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 engine(seed);
    auto gates = random_gates(4, 30, seed, 6);
    auto graph = graph_of(gates);
    std::vector<QGate> expected = gates;
    for (int step = 0; step < 10; ++step) {
      const size_t position = engine() % expected.size();
      // The graph and the plain list hold the same gates in the same order, so a position drawn
      // for one is turned into a node index for the other through nodes(). It is read again at
      // each step because edits and renumbering change the indices.
      const auto order = graph.nodes();
      // Removing only while more than two gates are left keeps the list from running empty, which
      // would make the modulo above divide by zero.
      if (engine() % 2 && expected.size() > 2) {
        graph.remove_vertex(static_cast<uint64_t>(order[position]));
        expected.erase(expected.begin() + long(position));
      } else if (position + 1 < expected.size()) {
        const QGate extra = gate1(T, engine() % 4);
        graph.insert(static_cast<uint64_t>(order[position]), {extra});
        expected.insert(expected.begin() + long(position) + 1, extra);
      }
      // Steps 0, 3, 6 and 9 renumber and rebuild, and the steps between work on a graph with gaps
      // and with new indices out of list order.
      if (step % 3 == 0) {
        graph.reallocate_index();
        graph.build();
      }
    }
    graph.build();
    const auto listed = graph.circuit().gate_operations(false);
    ASSERT_EQ(kinds_of(listed), kinds_of(expected)) << seed;
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].qubits(), expected[i].qubits());

    std::map<int, size_t> layer_of;
    const auto layers = graph.layers();
    for (size_t l = 0; l < layers.size(); ++l)
      for (int index : layers[l]) layer_of[index] = l;
    // The map has one entry per index, so equal sizes mean that no node is missing from the
    // layers.
    EXPECT_EQ(layer_of.size(), graph.get_num_gates());
    // Both ends of an edge must not share a layer, and the dependent node must come in the later
    // one.
    for (const auto& [from, to] : graph.edges()) EXPECT_LT(layer_of.at(from), layer_of.at(to)) << seed;
    EXPECT_EQ(graph.get_depth(), layers.size());
  }
}

TEST(GraphBuild, ProgramRoundTripGivesTheSameState) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    const QProg prog = random_program(4, 40, seed, 8);
    DAGQCircuit graph;
    graph.from_qprog(prog, false, false);
    const QProg back = graph.to_qprog();
    std::vector<std::vector<std::complex<double>>> states;
    std::vector<std::string> keys;
    for (const QProg* p : std::vector<const QProg*>{&prog, &back}) {
      CPUQVM<double> machine;
      // Measurements draw random outcomes. The same seed before both runs makes the two programs
      // see the same draws; without it they could collapse to different states though the programs
      // agree.
      internal::reseed_random_generator(seed);
      machine.run(*p, 1, NoiseModel());
      states.push_back(machine.current_state());
      keys.push_back(machine.result().outcome_key());
    }
    ASSERT_EQ(states[0].size(), states[1].size());
    // Amplitudes are compared directly, global phase included, since the round trip should not
    // change any gate.
    for (size_t i = 0; i < states[0].size(); ++i) EXPECT_NEAR(std::abs(states[0][i] - states[1][i]), 0.0, 1e-12);
    EXPECT_EQ(keys[0], keys[1]);
  }
}

}  // namespace

namespace {

using namespace transpiler_test;

// Pairs (a, b) such that b depends on a, directly or through other nodes.
std::set<std::pair<int, int>> dependencies(const DAGQCircuit& graph) {
  std::map<int, std::set<int>> after;
  const auto order = graph.nodes();
  // Walks the list backwards so that a successor's own set is complete before it is merged in.
  // This relies on the list placing a node before those that depend on it. For a chain 0, 1, 2 the
  // sets become {} for 2, {2} for 1 and {1, 2} for 0.
  for (auto node = order.rbegin(); node != order.rend(); ++node)
    for (uint64_t post : graph.out_neighbors(uint64_t(*node))) {
      after[*node].insert(int(post));
      after[*node].insert(after[int(post)].begin(), after[int(post)].end());
    }
  // Flattens the sets into pairs, so that two graphs can be compared with a single equality.
  std::set<std::pair<int, int>> pairs;
  for (const auto& [from, set] : after)
    for (int to : set) pairs.emplace(from, to);
  return pairs;
}

// On a built graph, removing a node and relinking its neighbours keeps the
// same dependencies as rebuilding without it (relinking may add an edge that
// a path already implies).
TEST(GraphBuild, RelinkingMatchesARebuild) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 engine(seed);
    auto graph = graph_of(random_gates(4, 25, seed, 7));
    // Stops while one gate is left, so the modulo below has a list to draw from.
    for (int step = 0; step < 8 && graph.get_num_gates() > 1; ++step) {
      const auto order = graph.nodes();
      graph.remove_vertex(static_cast<uint64_t>(order[engine() % order.size()]));
      // Must be read before build(), which replaces the relinked edges with fresh ones. The
      // rebuilt graph is then the starting point of the next step, so errors do not pile up.
      const auto relinked = dependencies(graph);
      graph.build();
      EXPECT_EQ(relinked, dependencies(graph)) << "seed " << seed << " step " << step;
    }
  }
}

// Removing many nodes at once leaves the nodes, the neighbour lists and
// their order exactly as removing them one by one does.
TEST(GraphBuild, RemovingManyAtOnceMatchesOneByOne) {
  // Lists predecessors and then successors for the nodes in list order. The lists are not sorted,
  // so a different order of neighbours counts as a difference.
  const auto neighbours = [](const DAGQCircuit& graph) {
    std::vector<std::vector<uint64_t>> lists;
    for (int node : graph.nodes()) {
      lists.push_back(graph.in_neighbors(uint64_t(node)));
      lists.push_back(graph.out_neighbors(uint64_t(node)));
    }
    return lists;
  };
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 engine(seed);
    const auto gates = random_gates(5, 60, seed, 7);
    auto one_by_one = graph_of(gates);
    auto at_once = graph_of(gates);
    std::vector<uint64_t> doomed;
    for (int node : one_by_one.nodes())
      if (engine() % 3 == 0) doomed.push_back(uint64_t(node));
    // The indices are handed over out of list order; both ways of removing get the same shuffled
    // order.
    std::shuffle(doomed.begin(), doomed.end(), engine);
    for (uint64_t index : doomed) one_by_one.remove_vertex(index);
    at_once.remove_vertices(doomed);
    EXPECT_EQ(at_once.nodes(), one_by_one.nodes()) << seed;
    EXPECT_EQ(neighbours(at_once), neighbours(one_by_one)) << seed;
    EXPECT_EQ(at_once.edges(), one_by_one.edges()) << seed;
    // Removed indices must be forgotten and not lead to a node that is gone.
    for (uint64_t index : doomed) EXPECT_THROW(at_once.node_at(index), std::out_of_range);
  }
  // A bad list is refused whole.
  auto graph = graph_of({gate1(H, 0), gate2(CNOT, 0, 1), gate1(X, 1)});
  const auto edges = graph.edges();
  EXPECT_THROW(graph.remove_vertices({0, 7}), std::out_of_range);
  // A repeated index is an error here, unlike in remove_vertexs_need_build(), which accepts it. In
  // both bad lists a valid index comes first, so a removal begun before the checks would show in
  // the count or the edges.
  EXPECT_THROW(graph.remove_vertices({1, 0, 1}), std::invalid_argument);
  EXPECT_EQ(graph.get_num_gates(), 3u);
  EXPECT_EQ(graph.edges(), edges);
  graph.remove_vertices({});
  EXPECT_EQ(graph.edges(), edges);
}

TEST(GraphBuild, SmallEdgeHelpers) {
  auto graph = graph_of({gate2(CNOT, 0, 1), gate2(CZ, 0, 1), gate1(H, 0)});
  std::set<int> used;
  // The order of the qubits does not matter: (0, 1) and (1, 0) are connected, and the shared
  // qubits are written into the set.
  EXPECT_TRUE(check_gate_connected(gate2(CNOT, 0, 1), gate2(CZ, 1, 0), used));
  EXPECT_EQ(used, (std::set<int>{0, 1}));
  // The set is passed on and already holds 0 and 1 from the first call; the answer is false
  // although both gates act on qubit 1.
  EXPECT_FALSE(check_gate_connected(gate2(CNOT, 0, 1), gate1(X, 1), used));

  // Node 2 already follows node 0 by way of node 1; an edge added by hand is stored even though a
  // path implies it.
  graph.add_edge(uint64_t{0}, uint64_t{2});
  EXPECT_EQ(graph.out_neighbors(0), (std::vector<uint64_t>{1, 2}));
  graph.node_at(2)->remove_pre_node(0);
  EXPECT_EQ(graph.in_neighbors(2), (std::vector<uint64_t>{1}));
  EXPECT_EQ(graph.out_neighbors(0), (std::vector<uint64_t>{1, 2}));  // only one side edited
  // Node 2 no longer lists node 0, so only one half of the edge is left. Removing it must cope
  // with that and clear the remaining half.
  graph.remove_edge(uint64_t{0}, uint64_t{2});
  EXPECT_EQ(graph.out_neighbors(0), (std::vector<uint64_t>{1}));
  // Takes node 1 out of its neighbours' lists without joining them to each other, so nodes 0 and 2
  // end up unconnected.
  graph.node_at(1)->remove_edges();
  EXPECT_TRUE(graph.out_neighbors(0).empty());
  EXPECT_TRUE(graph.in_neighbors(2).empty());
  EXPECT_EQ(graph.in_neighbors(1), (std::vector<uint64_t>{0}));  // its own lists stay

  graph.append(gate1(Z, 3));
  EXPECT_EQ(graph.nodes(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(graph.gates().back().gate_type(), Z);
  // The appended gate took index 3, the next free one, and the counter moved on to 4.
  EXPECT_EQ(graph.m_next_index, 4u);
}

// A refill reuses the nodes a graph has: with fewer, as many or more gates
// than nodes, a built graph ends as a cleared one that the gates were appended
// to, edges and stale indices gone.
TEST(GraphBuild, RefillMatchesClearAndAppend) {
  const std::vector<QGate> before = {gate1(H, 0), gate2(CNOT, 0, 1), gate1(X, 1), gate2(CZ, 1, 2)};
  for (size_t count : {size_t{0}, size_t{2}, size_t{4}, size_t{7}}) {
    std::vector<QGate> gates;
    // Gives the gates different angles, 0 to 1.5 for seven of them, over three qubits, so that a
    // gate left over or out of place is noticed.
    for (size_t k = 0; k < count; ++k) gates.push_back(gate1(RZ, k % 3, {0.25 * double(k)}));
    DAGQCircuit refilled, appended;
    for (DAGQCircuit* graph : {&refilled, &appended}) {
      for (const QGate& gate : before) graph->append(gate);
      graph->build();
      // Leaves a gap in the indices, 0, 2, 3, which a refill has to close.
      graph->remove_vertices({1});
    }
    // The refill gets a copy of its own, because the original gates are still needed for the
    // appended graph and for the comparisons below.
    std::vector<QGate> moved = gates;
    refilled.refill(moved);
    appended.clear();
    for (const QGate& gate : gates) appended.append(gate);
    SCOPED_TRACE(count);
    EXPECT_EQ(refilled.nodes(), appended.nodes());
    EXPECT_EQ(refilled.m_next_index, appended.m_next_index);
    EXPECT_EQ(refilled.edges(), appended.edges());
    // Neither way makes edges between the new gates, although several share a qubit; they appear
    // only with the next build().
    EXPECT_TRUE(refilled.edges().empty());
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(refilled.node_at(k)->index, k);
      EXPECT_EQ(refilled.node_at(k)->gate.m_target_qubits, gates[k].m_target_qubits);
      EXPECT_EQ(refilled.node_at(k)->gate.m_parameters, gates[k].m_parameters);
      EXPECT_TRUE(refilled.node_at(k)->pre_nodes.empty() && refilled.node_at(k)->post_nodes.empty());
    }
    // The index one past the end must be unknown, even where the graph had a node under it before
    // the refill.
    EXPECT_THROW(refilled.node_at(count), std::out_of_range);
  }
}


// Numbering and building in one walk leaves the numbering, the neighbour
// lists and their order exactly as renumbering and then building do, on a
// graph with stale indices and old edges; a node the build refuses is
// refused alike, with the same nodes numbered and the same edges left.
TEST(GraphBuild, NumberingAndBuildingInOneWalkMatchesTheTwoCalls) {
  // Writes a node as its index, its predecessors, a separator and its successors, all in stored
  // order. Node 1 between 0 and 2 becomes 1, 0, separator, 2. The separator is the largest 64-bit
  // value, which no index here reaches; without it a predecessor could pass for a successor.
  const auto state = [](const DAGQCircuit& graph) {
    std::vector<std::vector<uint64_t>> lists;
    for (const DAGNode& node : graph.m_node_list) {
      lists.push_back({node.index});
      for (const DAGNode* pre : node.pre_nodes) lists.back().push_back(pre->index);
      lists.back().push_back(uint64_t(-1));
      for (const DAGNode* post : node.post_nodes) lists.back().push_back(post->index);
    }
    return lists;
  };
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 engine(seed);
    auto gates = random_gates(5, 60, seed, 7);
    // Seeds 5, 10 and so on to 30 get a Toffoli at a random place, which a build refuses after it
    // has linked the gates before it.
    const bool refused = seed % 5 == 0;
    if (refused) gates.insert(gates.begin() + long(engine() % gates.size()), QGate(TOFFOLI, {0, 1, 2}, {}));
    auto two_calls = graph_of(gates, false);
    std::vector<uint64_t> doomed;
    for (int node : two_calls.nodes())
      if (engine() % 4 == 0 && two_calls.node_at(uint64_t(node))->gate.gate_type() != TOFFOLI)
        doomed.push_back(uint64_t(node));
    two_calls.remove_vertexs_need_build(doomed);
    // In the seeds to be refused this build would throw already here, so those graphs go on
    // without edges.
    if (!refused) two_calls.build();  // edges left over from before
    // Copied only now, so that both graphs start with the same gaps in their numbering and the
    // same old edges.
    auto one_walk = two_calls;
    SCOPED_TRACE(seed);
    if (refused) {
      // Renumbering finishes before the build fails, so all nodes have new numbers by then. The
      // single walk must reach the same state, numbering even the nodes behind the refused one.
      two_calls.reallocate_index();
      EXPECT_THROW(two_calls.build(), std::runtime_error);
      EXPECT_THROW(internal::number_and_build(one_walk), std::runtime_error);
    } else {
      two_calls.reallocate_index();
      two_calls.build();
      internal::number_and_build(one_walk);
    }
    // Compared after a refusal as well, so the edges made before the exception have to agree too.
    EXPECT_EQ(state(one_walk), state(two_calls));
    EXPECT_EQ(one_walk.nodes(), two_calls.nodes());
    EXPECT_EQ(one_walk.m_next_index, two_calls.m_next_index);
    // Looks the nodes up by their new index, which checks the lookup itself and not only the
    // number stored in the node.
    for (uint64_t k = 0; k < one_walk.m_next_index; ++k) EXPECT_EQ(one_walk.node_at(k)->index, k);
  }
}

// Replacing in one walk leaves the gates, the numbering and, once built, the
// edges exactly as inserting after each anchor, removing and renumbering in
// turn do; anchors removed or kept, insertions empty or not.
TEST(GraphBuild, ReplacingNodesMatchesInsertRemoveAndRenumber) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    std::mt19937_64 engine(seed);
    const auto gates = random_gates(5, 60, seed, 7);
    auto stepwise = graph_of(gates);
    auto at_once = graph_of(gates);
    // The same insertions are kept twice, as the map that batch_insert() takes and as the list
    // that replace_nodes() takes.
    std::map<uint64_t, std::vector<QGate>> by_anchor;
    std::vector<std::pair<uint64_t, std::vector<QGate>>> inserts;
    std::vector<uint64_t> removed;
    for (int node : stepwise.nodes()) {
      if (engine() % 4 == 0) {
        std::vector<QGate> made;
        // Makes none, one or two gates, so some anchors come with an empty insertion.
        for (uint64_t k = engine() % 3; k > 0; --k) made.push_back(gate1(RZ, engine() % 5, {0.1 * double(k)}));
        by_anchor[uint64_t(node)] = made;
        inserts.emplace_back(uint64_t(node), made);
      }
      // Drawn independently of the insertions, so a node can be an anchor and be removed as well;
      // its new gates then stand where it stood.
      if (engine() % 3 == 0) removed.push_back(uint64_t(node));
    }
    // The map is sorted by index, the list is not: replace_nodes() must give the same result
    // whatever the order of its anchors.
    std::shuffle(inserts.begin(), inserts.end(), engine);
    // The insertion has to come before the removal, because a removed anchor could no longer be
    // found and batch_insert() would refuse the whole map.
    stepwise.batch_insert(by_anchor);
    stepwise.remove_vertexs_need_build(removed);
    stepwise.build();
    stepwise.reallocate_index();
    internal::replace_nodes(at_once, inserts, removed);
    // The replacement already numbers the nodes but leaves the edges to this call, whereas the
    // stepwise graph is built first and renumbered after.
    at_once.build();
    SCOPED_TRACE(seed);
    EXPECT_EQ(at_once.nodes(), stepwise.nodes());
    EXPECT_EQ(at_once.m_next_index, stepwise.m_next_index);
    EXPECT_EQ(at_once.edges(), stepwise.edges());
    const auto left = stepwise.gates(), got = at_once.gates();
    ASSERT_EQ(got.size(), left.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].gate_type(), left[k].gate_type());
      EXPECT_EQ(got[k].qubits(), left[k].qubits());
      EXPECT_EQ(got[k].m_parameters, left[k].m_parameters);
      // Numbers follow list order without gaps, so the k-th gate is also found under index k.
      EXPECT_EQ(at_once.node_at(k)->index, k);
    }
  }
  // A bad index is refused before anything changes.
  auto graph = graph_of({gate1(H, 0), gate2(CNOT, 0, 1), gate1(X, 1)});
  const auto edges = graph.edges();
  std::vector<std::pair<uint64_t, std::vector<QGate>>> bad_anchor = {{7, {gate1(Z, 0)}}};
  // Two insertions behind the same anchor would leave their order open; the list form can express
  // this, unlike a map, so it is refused as an invalid argument.
  std::vector<std::pair<uint64_t, std::vector<QGate>>> twice = {{0, {gate1(Z, 0)}}, {0, {gate1(Z, 0)}}};
  std::vector<std::pair<uint64_t, std::vector<QGate>>> fine = {{0, {gate1(Z, 0)}}};
  EXPECT_THROW(internal::replace_nodes(graph, bad_anchor, {}), std::runtime_error);
  EXPECT_THROW(internal::replace_nodes(graph, twice, {}), std::invalid_argument);
  // The insertion is fine and so is removing node 1, but there is no node 9. The removals have to
  // be checked before the insertion is carried out, which the unchanged nodes and edges below
  // confirm.
  EXPECT_THROW(internal::replace_nodes(graph, fine, {1, 9}), std::runtime_error);
  EXPECT_EQ(graph.nodes(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(graph.edges(), edges);
}

}  // namespace
