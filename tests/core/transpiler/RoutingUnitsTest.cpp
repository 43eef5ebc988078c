// The routing utilities, the search's deterministic cases and the pass's
// paths, checks and error texts.

#include <thread>

#include <gtest/gtest.h>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Transpiler.h"
#include "core/transpiler/RoutingTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;
using QubitPairs = std::vector<std::pair<size_t, size_t>>;

// One const pass serves all the tests, including the one that calls it from four threads at once.
const RoutingPass kPass("default", 1);

// Gives each gate's first two qubits in order; a one-qubit gate repeats its qubit, so H on 1 reads
// {1, 1}. A gate without qubits makes at() throw.
QubitPairs qubits_of(const std::vector<QGate>& gates) {
  QubitPairs pairs;
  for (const QGate& gate : gates) {
    const auto q = gate.qubits();
    pairs.emplace_back(q.at(0), q.size() > 1 ? q[1] : q[0]);
  }
  return pairs;
}

std::vector<GateType> kinds_of(const std::vector<QGate>& gates) {
  std::vector<GateType> kinds;
  for (const QGate& gate : gates) kinds.push_back(gate.gate_type());
  return kinds;
}

// One direct search run with the inputs the pass would build.
struct DirectRun {
  std::vector<QGate> gates;
  GateQubits gate_qubits;
  TwoQubitGateList two_qubit_gates;
  std::set<uint64_t> singles;
  std::vector<uint64_t> used, free;

  // Sorts the gates into the lists the search takes. Indices refer to the full gate list, so
  // one-qubit and two-qubit gates share one numbering. Nodes that no gate touches become the free
  // qubits, and used comes out in ascending order because it is copied from a set.
  DirectRun(std::vector<QGate> g, const std::vector<uint64_t>& nodes) : gates(std::move(g)) {
    std::set<uint64_t> seen;
    for (uint64_t i = 0; i < gates.size(); ++i) {
      auto q = gates[i].qubits();
      gate_qubits.emplace_back(q.begin(), q.end());
      if (q.size() == 2) two_qubit_gates.push_back({q[0], q[1], i});
      if (q.size() == 1) singles.insert(i);
      seen.insert(q.begin(), q.end());
    }
    used.assign(seen.begin(), seen.end());
    for (uint64_t n : nodes)
      if (!seen.count(n)) free.push_back(n);
  }

  // Layout is both input and output: it holds the starting placement and is left with the final
  // one. The generator is made anew from the seed on each call, so equal inputs and seeds give
  // equal runs, and stop_now raises the flag before the search begins.
  DAGQCircuit run(const TranspilationParameter& param, Layout& layout, const std::string& method,
                  bool layout_only = false, bool stop_now = false, uint32_t seed = 1) {
    std::atomic<bool> stop{stop_now};
    std::mt19937 generator(seed);
    DAG coupling = param.chip_topology;
    return kPass.sabre_mapping(gates, gate_qubits, used, free, kPass.get_q2_gates_layers_list(two_qubit_gates),
                               singles, coupling, layout, stop, method, layout_only, generator);
  }
};

TEST(RoutingUtilities, GateQueues) {
  TwoQubitGateList list = {{0, 2, 0}, {2, 1, 3}};
  // Entry i is the queue of qubit i, holding pairs of gate index and partner qubit. Gate 3 on
  // qubits 2 and 1 therefore appears as {3, 2} for qubit 1 and as {3, 1} for qubit 2, behind gate
  // 0.
  const GateQueues expected = {{{0, 2}}, {{3, 2}}, {{0, 0}, {3, 1}}};
  EXPECT_EQ(kPass.get_q2_gates_layers_list(list), expected);
  TwoQubitGateList empty;
  EXPECT_TRUE(kPass.get_q2_gates_layers_list(empty).empty());
}

TEST(RoutingUtilities, PredecessorMap) {
  using Map = std::vector<std::vector<uint64_t>>;
  // A one-qubit gate is listed only under the next two-qubit gate on its qubit. Gate 2 on qubits 3
  // and 1 takes gates 0 and 1; gate 4 on the same pair takes only gate 3, since the earlier two
  // are already claimed.
  EXPECT_EQ(get_precessor_single_gates_map({{3}, {1}, {3, 1}, {3}, {1, 3}}), (Map{{}, {}, {0, 1}, {}, {3}}));
  // With no two-qubit gate to wait for them, one-qubit gates are listed nowhere.
  EXPECT_EQ(get_precessor_single_gates_map({{0}, {0}, {0}}), (Map{{}, {}, {}}));
  // An entry without qubits keeps its place in the numbering and is nobody's predecessor.
  EXPECT_EQ(get_precessor_single_gates_map({{1}, {}, {0, 1}}), (Map{{}, {}, {0}}));
}

TEST(RoutingUtilities, RemapGate) {
  const QGate cnot(CNOT, {0, 2}, {});
  // The table is indexed by the old qubit, so 0 becomes 5 and 2 becomes 7; the -1 belongs to qubit
  // 1, which this gate does not use.
  EXPECT_EQ(remap_qgate(cnot, {5, -1, 7}).target_qubits(), (std::vector<size_t>{5, 7}));
  // Qubit 2 lies past the end of this one-entry table and keeps its number.
  EXPECT_EQ(remap_qgate(cnot, {5}).target_qubits(), (std::vector<size_t>{5, 2}));
  // Control, parameter and dagger flag are all set, so that losing any of them in the remapping
  // shows up.
  QGate controlled = QGate(RX, {1}, {0.5}).control(std::vector<size_t>{0});
  controlled.set_dagger(true);
  const QGate mapped = remap_qgate(controlled, {4, 3});
  EXPECT_EQ(mapped.target_qubits(), (std::vector<size_t>{3}));
  EXPECT_EQ(mapped.control_qubits(), (std::vector<size_t>{4}));
  EXPECT_EQ(mapped.parameters(), controlled.parameters());
  EXPECT_TRUE(mapped.is_dagger());
  EXPECT_EQ(mapped.gate_type(), RX);
}

TEST(RoutingUtilities, ShortestPaths) {
  DAG cycle({{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  cycle.dijkstra();
  // Vertices 0 and 2 are joined by two equally short paths, through 1 and through 3. Both
  // directions are expected to go through 1, which pins how ties are broken.
  EXPECT_EQ(dijkstra(cycle.m_distance, 0, 2), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(dijkstra(cycle.m_distance, 2, 0), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(dijkstra(cycle.m_distance, 3, 3), (std::vector<int>{3}));
  DAG split({{0, 1}, {2, 3}});
  split.dijkstra();
  // Vertices in separate parts have no path, which is reported as an empty list, unlike the
  // one-vertex path from a vertex to itself.
  EXPECT_TRUE(dijkstra(split.m_distance, 0, 3).empty());
  // Path lengths agree with the breadth-first distances of a grid.
  DAG grid(grid_edges(3, 4));
  grid.dijkstra();
  // A path lists its vertices, both ends included, so it is one longer than its number of steps:
  // from 0 to 11 in this grid it takes 5 steps and 6 vertices.
  for (int s = 0; s < 12; ++s)
    for (int t = 0; t < 12; ++t) EXPECT_EQ(int(dijkstra(grid.m_distance, s, t).size()) - 1, grid.m_distance[s][t]);
}

TEST(RoutingUtilities, SwapGateAndAppend) {
  const QGate swap = swap_gate(4, 1);
  EXPECT_EQ(swap.gate_type(), SWAP);
  EXPECT_EQ(swap.target_qubits(), (std::vector<size_t>{4, 1}));
  EXPECT_TRUE(swap.control_qubits().empty());
  EXPECT_TRUE(swap.parameters().empty());
  DAGQCircuit graph;
  graph.append(swap);
  graph.append(gate1(H, 0));
  ASSERT_EQ(graph.get_num_gates(), 2u);
  // Indices follow the order of appending, starting at 0. The two gates share no qubit, so the
  // SWAP has no successor.
  EXPECT_EQ(graph.m_node_list.front().index, 0u);
  EXPECT_EQ(graph.m_node_list.back().index, 1u);
  EXPECT_TRUE(graph.m_node_list.front().post_nodes.empty());
}

TEST(SabreSearch, ThreeNodeLineEitherSwap) {
  const auto param = routing_param(line_edges(3), "default");
  for (const char* method : {"default", "lookahead", "decay"}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      DirectRun run({gate2(CNOT, 0, 2)}, {0, 1, 2});
      // Only the two used qubits are placed; the search puts the free qubit 1 on the vertex left
      // over, which is why the final layouts have three entries.
      Layout layout = {{0, 0}, {2, 2}};
      const auto gates = run.run(param, layout, method, false, false, seed).gate_list();
      ASSERT_EQ(gates.size(), 2u) << method;
      EXPECT_EQ(gates[0].gate_type(), SWAP);
      const auto swapped = qubits_of(gates)[0];
      // One SWAP at either end makes the pair adjacent, and the seed may pick either, so both
      // outcomes are accepted. Moving logical 2 to vertex 1 pushes logical 1 to vertex 2, and the
      // CNOT then acts on {0, 1}.
      if (swapped == std::pair<size_t, size_t>{2, 1}) {
        EXPECT_EQ(qubits_of(gates)[1], (std::pair<size_t, size_t>{0, 1}));
        EXPECT_EQ(layout, (Layout{{0, 0}, {1, 2}, {2, 1}}));
      } else {
        EXPECT_EQ(swapped, (std::pair<size_t, size_t>{0, 1}));
        EXPECT_EQ(qubits_of(gates)[1], (std::pair<size_t, size_t>{1, 2}));
        EXPECT_EQ(layout, (Layout{{0, 1}, {1, 0}, {2, 2}}));
      }
    }
  }
  // Both candidates tie: -1 by the basic score, 1 by the lookahead scores.
  const auto& D = param.chip_topology.m_distance;
  // Indexed by vertex: vertices 0 and 2 hold the ends of the waiting gate and name each other,
  // while -1 marks vertex 1 as having no front gate.
  const std::vector<int> partner = {2, -1, 0};
  std::vector<ScoredSWAP> candidates;
  kPass.get_gate_swap_candidate_list(partner, param.chip_topology.m_adjacency, candidates);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(std::make_pair(candidates[0].first, candidates[0].second), std::make_pair(2, 1));
  EXPECT_EQ(std::make_pair(candidates[1].first, candidates[1].second), std::make_pair(0, 1));
  const std::vector<double> decay(3, 1.0);
  const std::vector<std::vector<int>> extended(3);
  // Either SWAP cuts the distance from 2 to 1. The basic score is the change, 1 - 2 = -1; with
  // nothing in the extended set and every decay at 1, the other two come to the distance left, 1.
  for (const auto& c : candidates) {
    EXPECT_DOUBLE_EQ(kPass.basic_cost_function(c.first, c.second, D, partner, decay), -1.0);
    EXPECT_DOUBLE_EQ(kPass.lookahead_cost_function(c.first, c.second, 1, 0, 2, 0, D, partner, extended), 1.0);
    EXPECT_DOUBLE_EQ(kPass.decay_cost_function(c.first, c.second, 1, 0, 2, 0, D, partner, extended, decay), 1.0);
  }
}

TEST(SabreSearch, NeighboursNeedNoSwapAndOneQubitGatesTravel) {
  const auto param = routing_param(line_edges(2), "default");
  DirectRun run({gate1(H, 1), gate1(X, 0), gate2(CNOT, 0, 1), gate1(Z, 1), gate1(T, 0)}, {0, 1});
  // The starting placement is crossed, so every output qubit differs from its input and an
  // unplaced gate would be noticed.
  Layout layout = {{0, 1}, {1, 0}};
  const auto gates = run.run(param, layout, "default").gate_list();
  // X now precedes H although the input had them the other way round. They act on different
  // qubits, so the operator is the same; what must hold is that both come before the CNOT, and Z
  // and T after it.
  EXPECT_EQ(kinds_of(gates), (std::vector<GateType>{X, H, CNOT, Z, T}));
  EXPECT_EQ(qubits_of(gates), (QubitPairs{{1, 1}, {0, 0}, {1, 0}, {0, 0}, {1, 1}}));
  EXPECT_EQ(layout, (Layout{{0, 1}, {1, 0}}));
}

TEST(SabreSearch, FallbackWalksBothEnds) {
  // The expected SWAPs and gate are in physical qubits, while final_layout maps logical to
  // physical.
  struct Case {
    int nodes;
    QubitPairs swaps;
    std::pair<size_t, size_t> gate;
    Layout final_layout;
  };
  // Two used qubits allow two SWAPs in a row; then the shortest path from
  // the gate's second qubit (whose queue made it ready) decides.
  const std::vector<Case> cases = {
      {4, {{3, 2}, {2, 1}, {0, 1}}, {1, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
      {5, {{4, 3}, {3, 2}, {0, 1}}, {1, 2}, {{0, 1}, {1, 0}, {2, 3}, {3, 4}, {4, 2}}},
  };
  // In the five-node case logical 4 walks from vertex 4 to 3 and then to 2, logical 0 steps from 0
  // to 1, and the CNOT runs on {1, 2}. The qubits passed on the way shift by one, giving 1 at 0, 2
  // at 3 and 3 at 4. The path alone decides this, so every method and seed must give the same
  // result.
  for (const auto& c : cases)
    for (const char* method : {"default", "lookahead", "decay"})
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        const auto param = routing_param(line_edges(c.nodes), method);
        std::vector<uint64_t> nodes;
        for (int i = 0; i < c.nodes; ++i) nodes.push_back(uint64_t(i));
        const size_t last = size_t(c.nodes - 1);
        DirectRun run({gate2(CNOT, 0, last)}, nodes);
        Layout layout = {{0, 0}, {int(last), int(last)}};
        const auto gates = run.run(param, layout, method, false, false, seed).gate_list();
        QubitPairs expected = c.swaps;
        expected.push_back(c.gate);
        EXPECT_EQ(qubits_of(gates), expected) << c.nodes << " " << method;
        EXPECT_EQ(layout, c.final_layout) << c.nodes << " " << method;
      }
}

// A run that records what it emits, built into a graph afterwards, gives the
// gates the run that builds the graph directly gives, with the same seed:
// placed qubits, controls, parameters, SWAPs, and the SWAPs a fallback takes
// back.
TEST(SabreSearch, ARecordedRunBuildsTheSameGates) {
  const auto describe = [](const std::vector<QGate>& gates) {
    std::vector<std::string> out;
    for (const QGate& gate : gates) out.push_back(gate_text(gate));
    return out;
  };
  // A fixed seed gives the same mixed circuit on every run.
  std::mt19937_64 engine(5);
  std::vector<QGate> mixed;
  for (int i = 0; i < 300; ++i) {
    // The offset added to a runs from 1 to 6, so b never equals a: a = 5 with a draw of 3 gives (5
    // + 1 + 3) % 7 = 2.
    const size_t a = engine() % 7, b = (a + 1 + engine() % 6) % 7;
    switch (engine() % 5) {
      case 0: mixed.push_back(gate1(H, a)); break;
      case 1: mixed.push_back(QGate(RZ, {a}, {0.1 * double(i)}).dagger()); break;
      case 2: mixed.push_back(QGate(X, {a}, {b}, {})); break;  // a control
      default: mixed.push_back(gate2(CNOT, a, b));
    }
  }
  struct Case {
    const char* name;
    std::vector<QGate> gates;
    EdgeList edges;
    std::vector<uint64_t> nodes;
  };
  const std::vector<Case> cases = {
      {"random gates on a line", mixed, line_edges(7), {0, 1, 2, 3, 4, 5, 6}},
      {"random gates on a line with a spare qubit", mixed, line_edges(8), {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a fallback that takes SWAPs back", {gate2(CNOT, 0, 4)}, line_edges(5), {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases)
    for (const char* method : {"default", "lookahead", "decay"})
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(c.name) + ", " + method + ", seed " + std::to_string(seed));
        const auto param = routing_param(c.edges, method);
        DirectRun run(c.gates, c.nodes);
        Layout graph_layout;
        for (uint64_t q : run.used) graph_layout[int(q)] = int(q);
        // Copied before the first run, which overwrites graph_layout with its final placement.
        Layout record_layout = graph_layout;
        const std::vector<QGate> expected = run.run(param, graph_layout, method, false, false, seed).gate_list();

        std::atomic<bool> stop{false};
        // A fresh generator with the same seed, as in DirectRun::run; one already drawn from could
        // break ties differently and make the two runs differ.
        std::mt19937 generator(seed);
        DAG coupling = param.chip_topology;
        const RoutedRecord record =
            kPass.sabre_record(run.gates, run.gate_qubits, run.used, run.free,
                               kPass.get_q2_gates_layers_list(run.two_qubit_gates), run.singles, coupling,
                               record_layout, stop, method, generator);
        // The graph is built from a copy, so run.gates stays as it was.
        std::vector<QGate> gates = run.gates;
        DAGQCircuit built;
        append_routed(built, record, gates);
        EXPECT_EQ(describe(built.gate_list()), describe(expected));
        // Equal gates are not enough: both forms must also leave the qubits in the same final
        // places.
        EXPECT_EQ(record_layout, graph_layout);
      }
}

TEST(SabreSearch, StopFlagAndLayoutOnly) {
  const auto param = routing_param(line_edges(3), "default");
  DirectRun run({gate1(H, 0), gate2(CNOT, 0, 2)}, {0, 1, 2});
  Layout layout = {{0, 0}, {2, 2}};
  // With the flag already raised nothing is emitted, not even the H that needs no SWAP. The free
  // qubit has still been placed, so the layout is complete.
  EXPECT_EQ(run.run(param, layout, "default", false, true).get_num_gates(), 0u);
  EXPECT_EQ(layout, (Layout{{0, 0}, {1, 1}, {2, 2}}));
  // A layout-only run also emits no gates, but it does search: the SWAP it needs for the CNOT
  // moves the layout away from the identity.
  EXPECT_EQ(run.run(param, layout, "default", true).get_num_gates(), 0u);
  EXPECT_EQ(layout.size(), 3u);
  EXPECT_NE(layout, (Layout{{0, 0}, {1, 1}, {2, 2}}));

  // Without two-qubit gates there is nothing to search, so the raised flag does not hold the gates
  // back. Both are emitted at their placed qubits, and free qubit 1 gets the remaining vertex.
  DirectRun single({gate1(H, 0), gate1(X, 2)}, {0, 1, 2});
  Layout mapping = {{0, 2}, {2, 0}};
  const auto gates = single.run(param, mapping, "default", false, true).gate_list();
  EXPECT_EQ(qubits_of(gates), (QubitPairs{{2, 2}, {0, 0}}));
  EXPECT_EQ(mapping, (Layout{{0, 2}, {1, 1}, {2, 0}}));
}

TEST(SabreSearch, DecayReset) {
  // Values on both sides of 1 are used, since a reset must lower some entries and raise others
  // while keeping the length.
  std::vector<double> decay = {1.5, 0.2, 3.0};
  kPass.reset_qubit_decay(decay);
  EXPECT_EQ(decay, (std::vector<double>(3, 1.0)));
}

TEST(SabreSearch, ExtendedSetStopsAfterTwentyEntries) {
  // A long chain of gates on a line: the lookahead collects whole sweeps
  // until more than 19 entries are in, counting gates between two front
  // qubits from both sides.
  const auto param = routing_param(line_edges(4), "lookahead");
  // Thirty copies of one gate between qubits 0 and 3, more than the limit, so that the limit and
  // not the end of a queue stops the collection.
  GateQueues queues(4);
  for (int g = 0; g < 30; ++g) {
    queues[0].push_back({g, 3});
    queues[3].push_back({g, 0});
  }
  // Heads start at 1, past the first entry of each queue, which is the front gate already
  // described by partner.
  const std::vector<size_t> heads(4, 1);
  const std::vector<int> table = {0, 1, 2, 3};
  const std::vector<int> partner = {3, -1, -1, 0};
  std::vector<std::vector<int>> extended(4);
  const auto [sum, count] =
      kPass.get_extended_set(queues, heads, table, partner, param.chip_topology.m_distance, extended, 4);
  // Each sweep meets one gate from qubit 0 and again from qubit 3, adding two entries. After nine
  // sweeps there are 18, not yet more than 19, so a tenth brings them to 20.
  EXPECT_EQ(count, 20);
  EXPECT_EQ(sum, 30);  // 20 entries of distance 3, halved
  // Qubit 0 is an end of every gate collected, so all 20 entries show up in its list.
  EXPECT_EQ(extended[0].size(), 20u);
}

TEST(RoutingPassPaths, EmptyCouplingGraphLeavesTheGraph) {
  // Qubit 5 is used without any smaller neighbour, so a renumbering would show.
  const std::vector<QGate> gates = {gate2(CNOT, 0, 5), QGate(BARRIER, {0, 5}, {}), measure_node(5, 1)};
  DAGQCircuit graph = graph_of(gates, false);
  kPass.operate(graph, routing_param({}, "decay"));
  EXPECT_EQ(qubits_of(graph.gate_list()), qubits_of(gates));
  // With no coupling graph there is nothing to place qubits on, and the pass writes no mapping
  // either.
  EXPECT_TRUE(graph.m_mapping.empty());
}

TEST(RoutingPassPaths, RelabelOnlyKeepsEverything) {
  const std::vector<QGate> gates = {gate2(CNOT, 0, 1), QGate(BARRIER, {0, 1}, {}), measure_node(1, 3)};
  DAGQCircuit graph = graph_of(gates, false);
  graph.m_mapping = {{0, 2}, {1, 1}};
  // With a layout marked as found the pass only renames qubits through m_mapping and adds no SWAP.
  graph.m_layout_found = true;
  kPass.operate(graph, routing_param(line_edges(3), "default"));
  const auto out = graph.gate_list();
  EXPECT_EQ(kinds_of(out), kinds_of(gates));
  EXPECT_EQ(qubits_of(out), (QubitPairs{{2, 1}, {2, 1}, {1, 1}}));
  // The parameter of a measurement is its classical bit, which must stay 3 while the qubits are
  // renamed.
  EXPECT_EQ(out[2].parameters(), std::vector<double>{3});
  EXPECT_EQ(graph.m_mapping, (Layout{{0, 2}, {1, 1}}));
}

// Routing places and swaps qubits, which leaves the operator's phase alone:
// the phase earlier passes took out stays in the graph on every path.
TEST(RoutingPassPaths, TheGlobalPhaseStays) {
  // The racing trials draw random numbers, so the generator is seeded to make the test repeatable.
  internal::reseed_random_generator(17);
  struct Case {
    const char* name;
    Layout mapping;
    bool layout_found;
  };
  const Case cases[] = {{"relabelled through a found layout", {{0, 2}, {1, 1}, {2, 0}}, true},
                        {"routed from a given mapping", {{0, 0}, {1, 1}, {2, 2}}, false},
                        {"routed by racing trials", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DAGQCircuit graph = graph_of({gate1(H, 0), gate2(CNOT, 0, 2), gate2(CNOT, 1, 2)}, false);
    graph.m_global_phase = -0.35;
    graph.m_mapping = c.mapping;
    graph.m_layout_found = c.layout_found;
    kPass.operate(graph, routing_param(line_edges(3), "default"));
    // Compared exactly, not within a tolerance: routing has to carry the value over, not recompute
    // it.
    EXPECT_EQ(graph.m_global_phase, -0.35);
  }
  // Through the whole transpiler: a block that level 2 collapses to a phase
  // on one qubit, routed onto a line, reports the phase as it does unrouted.
  QCircuit circuit;
  // RZ on the control commutes with CNOT, so the two CNOTs cancel. RZ(0.7) followed by P(-0.7) is
  // the identity times exp(-0.35i), which is where the expected phase of -0.35 comes from.
  circuit << gate2(CNOT, 0, 1) << QGate(RZ, {0}, {0.7}) << gate2(CNOT, 0, 1) << QGate(P, {0}, {-0.7})
          << gate1(H, 2) << gate2(CNOT, 0, 2);
  std::vector<double> phases;
  // The empty edge list gives the unrouted reference, and the line forces routing.
  for (const EdgeList& edges : {EdgeList{}, line_edges(3)}) {
    DAGQCircuit graph;
    graph.from_circuit(circuit, false);
    Transpiler().transpile(graph, edges, "", "", "default", "", "", "", 2, {});
    phases.push_back(graph.m_global_phase);
  }
  // A tolerance is needed here because the phase is computed from the gate angles.
  EXPECT_NEAR(phases[0], -0.35, 1e-12);
  EXPECT_NEAR(phases[1], phases[0], 1e-12);
}

TEST(RoutingPassPaths, TrialsWithoutTwoQubitGatesAndWithoutGates) {
  internal::reseed_random_generator(31);
  DAGQCircuit graph = graph_of({gate1(H, 0), QGate(BARRIER, {0, 1}, {}), gate1(X, 1), gate1(T, 0)}, false);
  kPass.operate(graph, routing_param(line_edges(3), "default"));
  const auto out = graph.gate_list();
  // The barrier must stay between H and X even though no two-qubit gate orders them.
  EXPECT_EQ(kinds_of(out), (std::vector<GateType>{H, BARRIER, X, T}));
  const auto& layout = graph.m_mapping;
  // The mapping covers all three vertices, including the one no gate uses. Which vertex each qubit
  // gets is left to the trials, so the gates are checked against the mapping and not against fixed
  // numbers.
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(out[0].target_qubits()[0], size_t(layout.at(0)));
  EXPECT_EQ(out[2].target_qubits()[0], size_t(layout.at(1)));

  DAGQCircuit empty;
  kPass.operate(empty, routing_param(line_edges(4), "decay"));
  EXPECT_EQ(empty.get_num_gates(), 0u);
  // A graph without gates still gets a mapping, the identity over all four vertices.
  EXPECT_EQ(empty.m_mapping, (Layout{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST(RoutingPassPaths, SeededCallsRepeat) {
  const auto param = routing_param(grid_edges(2, 3), "decay");
  const auto gates = random_gates(6, 60, 5);
  // The generator is reseeded inside the lambda, so the second call starts from the same state as
  // the first. Both the gates and the final mapping are returned, as either could differ on its
  // own.
  auto route_once = [&](Layout layout) {
    internal::reseed_random_generator(123);
    DAGQCircuit graph = graph_of(gates, false);
    graph.m_mapping = layout;
    kPass.operate(graph, param);
    return std::make_pair(qubits_of(graph.gate_list()), graph.m_mapping);
  };
  const Layout identity = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  EXPECT_EQ(route_once(identity), route_once(identity));
}

TEST(RoutingPassPaths, ConcurrentCallsShareOnePass) {
  const EdgeList edges = grid_edges(3, 3);
  const auto param = routing_param(edges, "decay");
  const auto allowed = edge_set(edges);
  // Each thread counts its violations in its own slot, so no lock is needed, and the slots are
  // read only after every thread has been joined.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread seeds the generator for itself, with its own seed and its own circuit, so the
      // calls do different work on the shared pass.
      internal::reseed_random_generator(200 + uint64_t(t));
      DAGQCircuit graph = graph_of(random_gates(8, 80, 40 + t), false);
      kPass.operate(graph, param);
      for (const QGate& gate : graph.gate_list()) {
        const auto q = gate.qubits();
        // A routed two-qubit gate must lie on an edge; allowed holds both directions, so the order
        // of the qubits does not matter.
        if (q.size() == 2 && !allowed.count({int(q[0]), int(q[1])})) ++bad[t];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(RoutingPassErrors, Texts) {
  internal::reseed_random_generator(37);
  using reference::expect_error;
  // An empty layout asks the pass to choose the placement itself; a non-empty one is taken as the
  // starting placement and checked.
  auto run = [](std::vector<QGate> gates, const EdgeList& edges, Layout layout = {}) {
    DAGQCircuit graph = graph_of(gates, false);
    graph.m_mapping = layout;
    kPass.operate(graph, routing_param(edges, "default"));
  };
  expect_error<std::runtime_error>(
      [&] { run({gate2(CNOT, 0, 1), gate2(CNOT, 2, 3), gate1(H, 4)}, line_edges(4)); },
      "Your circuit contains 5 qubits that exceed the topology's range 4");
  // The graph has four vertices for four qubits, but the count is held against the largest
  // connected part, here 2.
  expect_error<std::runtime_error>(
      [&] { run({gate2(CNOT, 0, 1), gate2(CNOT, 2, 3)}, {{0, 1}, {2, 3}}); },
      "Your circuit contains 4 qubits that exceed the topology's range 2: the coupling graph is not connected, its "
      "largest connected part holds 2 qubits of its 4");
  // Vertex 3 is in no edge and is not counted: the parts {0, 1, 2} and {4, 5, 6, 7} make 7
  // vertices, the larger holding 4.
  expect_error<std::runtime_error>(
      [&] { run({gate2(CNOT, 0, 1), gate2(CNOT, 2, 3), gate1(H, 4)}, {{0, 1}, {1, 2}, {4, 5}, {5, 6}, {6, 7}}); },
      "Your circuit contains 5 qubits that exceed the topology's range 4: the coupling graph is not connected, its "
      "largest connected part holds 4 qubits of its 7");
  expect_error<std::runtime_error>([&] { run({QGate(TOFFOLI, {0, 1, 2}, {})}, line_edges(4)); },
                                   "You must send single/double quantum gates into this pass");
  expect_error<std::runtime_error>([&] { kPass.operate(QCircuit(), routing_param(line_edges(2), "default")); },
                                   "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& "
                                   "param): this function is deprecated");
  const std::vector<QGate> cnot = {gate2(CNOT, 0, 1)};
  // Two logical qubits may not share a vertex.
  expect_error<std::invalid_argument>(
      [&] { run(cnot, line_edges(3), {{0, 1}, {1, 1}}); },
      "RoutingPass: the initial mapping places logical qubits 0 and 1 on the same physical qubit 1");
  // A line of three has vertices 0 to 2, so 7 is refused.
  expect_error<std::invalid_argument>(
      [&] { run(cnot, line_edges(3), {{0, 0}, {1, 7}}); },
      "RoutingPass: the initial mapping places logical qubit 1 on 7, which is not a coupling-graph vertex");
  // A mapping that leaves out a qubit used by a gate is refused and not completed.
  expect_error<std::invalid_argument>(
      [&] { run(cnot, line_edges(3), {{0, 0}}); },
      "RoutingPass: the initial mapping gives no physical qubit to logical qubit 1");
  // Two qubits fit into a part of two, so the size check passes; it is the given placement, on
  // vertices 0 and 2, that puts the gate across two parts.
  expect_error<std::runtime_error>(
      [&] { run(cnot, {{0, 1}, {2, 3}}, {{0, 0}, {1, 2}}); },
      "RoutingPass: qubits 0 and 1 of a two-qubit gate are placed in different components of the coupling graph");
  // One used qubit would fit on the line, so this limit concerns the qubit's number and not how
  // many there are.
  expect_error<std::invalid_argument>(
      [&] { run({gate1(H, 70000)}, line_edges(3)); },
      "RoutingPass: qubit 70000 is beyond 65535, the largest logical qubit routing accepts");
  // A refused call leaves the graph as it was.
  DAGQCircuit split = graph_of({gate2(CNOT, 0, 1), gate2(CNOT, 2, 3)}, false);
  EXPECT_THROW(kPass.operate(split, routing_param({{0, 1}, {2, 3}}, "default")), std::runtime_error);
  EXPECT_EQ(split.get_num_gates(), 2u);
  EXPECT_TRUE(split.m_mapping.empty());
  DAGQCircuit graph = graph_of(cnot, false);
  // Logical 2 is used by no gate, yet its clash with logical 1 on vertex 1 is enough to refuse the
  // mapping. The graph must then keep its gate and all three mapping entries.
  graph.m_mapping = {{0, 0}, {1, 1}, {2, 1}};
  EXPECT_THROW(kPass.operate(graph, routing_param(line_edges(3), "default")), std::invalid_argument);
  EXPECT_EQ(graph.get_num_gates(), 1u);
  EXPECT_EQ(graph.m_mapping.size(), 3u);
}

TEST(RoutingPassErrors, TrialFailureReachesTheCaller) {
  internal::reseed_random_generator(41);
  // Distances removed by hand: both trials fail inside their threads.
  auto param = routing_param(line_edges(3), "default");
  // The edges are still there, so the failure comes from the search itself and not from the checks
  // before it.
  param.chip_topology.m_distance.clear();
  DAGQCircuit graph = graph_of({gate2(CNOT, 0, 2)}, false);
  // An exception that escapes a thread ends the program, so the trial's error has to be carried
  // over to the calling thread and thrown there with its text intact.
  EXPECT_EQ(reference::error_text([&] { kPass.operate(graph, param); }),
            "sabre_mapping: the coupling graph has no distances or adjacency lists");
  // The failed call must not have replaced the graph's gate.
  EXPECT_EQ(graph.get_num_gates(), 1u);
}

}  // namespace
