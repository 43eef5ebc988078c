// Pass interface, small free functions, the driver, the layout pass and the
// pre-layout.

#include <sstream>

#include <gtest/gtest.h>

#include "Transpiler/LayoutPass.h"
#include "Transpiler/SabrePreLayout.h"
#include "Transpiler/Transpiler.h"
#include "Utils/TensorProduct.h"
#include "core/transpiler/TranspilerTestSupport.h"
#include "reference/ErrorAssertions.h"
#include "Transpiler/internal/Graph/CouplingGraph.h"

namespace {

using namespace transpiler_test;
using EdgeList = std::vector<std::vector<int>>;

// Redirects std::cerr into a string for the lifetime of the object, so a test can check what a
// call printed. Keep it in a narrow scope: messages written meanwhile do not reach the terminal.
class StderrCapture {
 public:
  StderrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cerr has its old buffer
  // back before buffer_ goes away.
  ~StderrCapture() { std::cerr.rdbuf(previous_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Must stay declared before previous_, whose initialiser already hands this buffer to std::cerr;
  // members are constructed in declaration order.
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

TEST(Topology, Tables) {
  struct Case {
    int n;
    const char* shape;
    EdgeList edges;
  };
  // For "linear" and "all-to-all" n counts the qubits, but for "square" the grid is larger than n:
  // 2 gives 2 x 2 with 4 edges and 4 gives 3 x 3 with 12. Sizes with nothing to connect, negative
  // ones included, give an empty list.
  const std::vector<Case> cases = {
      {3, "all-to-all", {{0, 1}, {0, 2}, {1, 2}}},
      {1, "all-to-all", {}},
      {0, "all-to-all", {}},
      {4, "square", {{0, 1}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 8}, {6, 7}, {7, 8}}},
      {2, "square", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
      {0, "square", {}},
      {-3, "square", {}},
      {3, "linear", {{0, 1}, {1, 2}}},
      {1, "linear", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(generate_topology(c.n, c.shape), c.edges) << c.n << " " << c.shape;
  // Here the grid is 4 x 4: 12 horizontal and 12 vertical edges make 24, and the last one joins 14
  // and 15.
  const auto nine = generate_topology(9, "square");
  EXPECT_EQ(nine.size(), 24u);
  EXPECT_EQ(nine.back(), (std::vector<int>{14, 15}));
  // Names are matched with their case, so "Square" is as unknown as "ring". A fresh capture for
  // each name keeps the first message out of the second comparison.
  for (const char* unknown : {"Square", "ring"}) {
    StderrCapture capture;
    EXPECT_TRUE(generate_topology(5, unknown).empty());
    EXPECT_EQ(capture.text(), std::string("Unknown topology type: ") + unknown + "\n");
  }
}

// The ranges are written as numbers on purpose to the enum's order: inserting a gate type in the
// middle shifts later values and fails here. The values 12, 22 and 23 lie in the gaps and belong
// to neither class.
TEST(GateClasses, SingleAndDouble) {
  for (int v = -2; v <= 56; ++v) {
    const auto type = static_cast<GateType>(v);
    EXPECT_EQ(is_single_gate(type), (v >= 2 && v <= 11) || (v >= 13 && v <= 21)) << v;
    EXPECT_EQ(is_double_gate(type), v >= 24 && v <= 35) << v;
  }
  EXPECT_FALSE(is_single_gate(P00));
  EXPECT_TRUE(is_single_gate(U4));
  EXPECT_FALSE(is_double_gate(ORACLE));
  EXPECT_TRUE(is_double_gate(SWAP));
}

// The first factor acts on the high bit of the index and the second on the low bit: X in front
// swaps 0 with 2 and 1 with 3, X behind swaps 0 with 1 and 2 with 3.
TEST(TensorProduct, MatchesKroneckerIndexing) {
  Eigen::Matrix2cd x;
  x << 0, 1, 1, 0;
  const Eigen::Matrix4cd xi = Utils::tensor_product(x, Eigen::Matrix2cd::Identity());
  const Eigen::Matrix4cd ix = Utils::tensor_product(Eigen::Matrix2cd::Identity(), x);
  Eigen::Matrix4cd expected_xi = Eigen::Matrix4cd::Zero(), expected_ix = Eigen::Matrix4cd::Zero();
  expected_xi(0, 2) = expected_xi(1, 3) = expected_xi(2, 0) = expected_xi(3, 1) = 1;
  expected_ix(0, 1) = expected_ix(1, 0) = expected_ix(2, 3) = expected_ix(3, 2) = 1;
  EXPECT_EQ(xi, expected_xi);
  EXPECT_EQ(ix, expected_ix);
  const Eigen::Matrix2cd a = reference::random_unitary(2, 3), b = reference::random_unitary(2, 4);
  const Eigen::Matrix4cd ab = Utils::tensor_product(a, b);
  // Row and column split into a high and a low bit. For i = 1, j = 0, k = 0, l = 1 the entry ab(2,
  // 1) must be a(1, 0) * b(0, 1).
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) EXPECT_EQ(ab(2 * i + k, 2 * j + l), a(i, j) * b(k, l));
}

// The result keeps the order and the duplicates of the input, and both spellings "RPhi" and "RPHI"
// give the same type. Other changes of case are refused, with the offending name in the message,
// even after a valid name.
TEST(BasicGateNames, ResolvedExactly) {
  EXPECT_EQ(resolve_basic_gates({"RPhi", "RPHI", "CNOT", "CNOT", "Measure"}),
            (std::vector<GateType>{RPHI, RPHI, CNOT, CNOT, Measure}));
  reference::expect_error<std::runtime_error>([] { resolve_basic_gates({"CNOT", "cnot"}); },
                                              "cnot not supported by the basic_gates");
  reference::expect_error<std::runtime_error>([] { resolve_basic_gates({"rphi"}); },
                                              "rphi not supported by the basic_gates");
}

TEST(SchedulingPassTest, LeavesTheGraphAlone) {
  SchedulingPass pass("default", 1);
  const TranspilationParameter param({{0, 1}}, "", "", "", "", "", "", 0, {});
  // The graph holds a measurement besides the gates and gets a mapping by hand, so a pass that
  // reordered nodes, dropped one or touched the layout would be noticed.
  auto graph = graph_of({gate1(H, 0), gate2(CNOT, 0, 1), measure_node(1, 0)});
  graph.m_mapping = {{0, 1}};
  const auto edges = graph.edges();
  pass.operate(graph, param);
  EXPECT_EQ(graph.get_num_gates(), 3u);
  EXPECT_EQ(graph.edges(), edges);
  EXPECT_EQ(graph.m_mapping, (std::unordered_map<int, int>{{0, 1}}));
  EXPECT_FALSE(graph.m_layout_found);

  // A daggered subcircuit lists its gates in reverse with the dagger set. The graph made from the
  // circuit has to agree with the circuit's own flattened list in type, qubits and dagger.
  QCircuit inner;
  inner << gate1(X, 1) << gate2(CZ, 1, 2);
  QCircuit circuit;
  circuit << gate1(H, 0) << inner.dagger();
  const DAGQCircuit from_circuit = pass.operate(circuit, param);
  const auto expected = circuit.gate_operations(false);
  const auto listed = from_circuit.gate_list();
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].gate_type(), expected[i].gate_type());
    EXPECT_EQ(listed[i].qubits(), expected[i].qubits());
    EXPECT_EQ(listed[i].is_dagger(), expected[i].is_dagger());
  }
}

// Records the order of calls and, optionally, edits the graph.
class RecordingPass : public TranspilationPass {
 public:
  RecordingPass(const std::string& name, std::vector<std::string>& log) : TranspilationPass(name, 1), log_(log) {}
  // The method is const but may still append, because log_ is a reference; the log therefore has
  // to outlive the pass. An entry reads name:gates:routing method, such as "first:3:decay".
  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override {
    log_.push_back(m_name + ":" + std::to_string(graph.get_num_gates()) + ":" + param.routing_method);
    if (m_name == "map") graph.m_mapping = {{0, 7}};
    if (m_name == "drop-first" && graph.get_num_gates() > 0) {
      // Removes the first node in the graph's order, then renumbers the rest, so that a later step
      // does not work with indices that have a hole.
      graph.remove_vertexs_need_build({static_cast<uint64_t>(graph.nodes().front())});
      graph.reallocate_index();
    }
  }
  // Throwing here makes a test fail if the driver hands a pass the circuit instead of the graph.
  DAGQCircuit operate(const QCircuit&, const TranspilationParameter&) const override {
    throw std::runtime_error("not used");
  }

 private:
  std::vector<std::string>& log_;
};

// Qubit 1 is measured into classical bit 1, so a rebuilt program can be checked for the bit index
// as well as for the gates.
QProg sample_program() {
  QProg prog;
  prog << gate1(H, 0) << gate2(CNOT, 0, 1) << QMeasure(Qubit(1), CBit(1));
  return prog;
}

TEST(Driver, RunsPassesInOrderOnOneGraph) {
  std::vector<std::string> log;
  RecordingPass first("first", log), map("map", log);
  Transpiler transpiler({first, map, first});
  DAGQCircuit graph;
  graph.from_qprog(sample_program(), false, false);
  transpiler.transpile(graph, {}, "a", "b", "decay", "d", "e", "f", 2, {});
  // The count of 3 includes the measurement. "decay" is the third method name passed to transpile,
  // which shows that this position reaches the passes as routing_method.
  EXPECT_EQ(log, (std::vector<std::string>{"first:3:decay", "map:3:decay", "first:3:decay"}));
  EXPECT_EQ(graph.m_mapping, (std::unordered_map<int, int>{{0, 7}}));

  // The circuit overload has to convert to a graph before it runs the passes, since the circuit
  // form of RecordingPass throws.
  const DAGQCircuit from_circuit =
      transpiler.transpile(QCircuit() << gate1(H, 0), {}, "", "", "default", "", "", "", 0, {});
  EXPECT_EQ(from_circuit.get_num_gates(), 1u);
}

// With no passes the program only goes into a graph and back, so a difference in the result would
// come from that conversion.
TEST(Driver, EmptyListRebuildsTheProgram) {
  Transpiler transpiler(TranspilationPassList{});
  const QProg back = transpiler.transpile(sample_program(), {}, "", "", "", "", "", "", 0, {});
  ASSERT_EQ(back.m_nodes.size(), 3u);
  EXPECT_EQ(std::get<QGate>(back.m_nodes[1]).gate_type(), CNOT);
  EXPECT_EQ(std::get<QMeasure>(back.m_nodes[2]).get_cbit().m_index, 1u);
}

TEST(Driver, NoiseNodesAndDynamicProgramsKeepTheirPlace) {
  std::vector<std::string> log;
  RecordingPass drop("drop-first", log);
  Transpiler transpiler({drop});
  // The kept nodes cut the program into H X, then Z S, then T. Dropping the first gate of each
  // leaves X, S and nothing, which with two Karus nodes and the dynamic program makes five nodes.
  QProg dynamic;
  dynamic.m_is_dynamic = true;
  dynamic << gate1(Y, 2);
  QProg prog;
  prog << gate1(H, 0) << gate1(X, 0) << Karus({0}, {{1, 0, 0, 1}}) << Karus({1}, {{1, 0, 0, 1}}) << gate1(Z, 1)
       << gate1(S, 1) << dynamic << gate1(T, 2);
  const QProg out = transpiler.transpile(prog, {}, "", "", "", "", "", "", 0, {});
  // Each piece between the kept nodes lost its first gate.
  ASSERT_EQ(out.m_nodes.size(), 5u);
  EXPECT_EQ(std::get<QGate>(out.m_nodes[0]).gate_type(), X);
  EXPECT_EQ(std::get<Karus>(out.m_nodes[1]).qubits(), std::vector<size_t>{0});
  EXPECT_EQ(std::get<Karus>(out.m_nodes[2]).qubits(), std::vector<size_t>{1});
  EXPECT_EQ(std::get<QGate>(out.m_nodes[3]).gate_type(), S);
  EXPECT_TRUE(std::get<QProg>(out.m_nodes[4]).m_is_dynamic);
  // One entry for each non-empty piece: nothing runs between the two adjacent Karus nodes, nor on
  // the Y inside the dynamic program.
  EXPECT_EQ(log.size(), 3u);

  // With a chip given, the same program is refused, and the caller's program must still have its
  // eight nodes afterwards. A negative qubit in an edge is a different error,
  // std::invalid_argument.
  EXPECT_THROW(transpiler.transpile(prog, {{0, 1}, {1, 2}}, "", "", "", "", "", "", 0, {}), std::runtime_error);
  EXPECT_EQ(prog.m_nodes.size(), 8u);
  EXPECT_THROW(transpiler.transpile(sample_program(), {{0, -1}}, "", "", "", "", "", "", 0, {}),
               std::invalid_argument);
}

TEST(Driver, ParameterCompletesTheCouplingGraph) {
  const TranspilationParameter empty({}, "1", "2", "3", "4", "5", "6", 1, {CNOT});
  EXPECT_TRUE(empty.chip_topology.m_nodes.empty());
  EXPECT_TRUE(empty.chip_topology.m_distance.empty());
  EXPECT_TRUE(empty.chip_topology.m_adjacency.empty());
  EXPECT_EQ(empty.routing_method, "3");
  EXPECT_EQ(empty.sixth_method, "6");
  const TranspilationParameter line({{0, 1}, {1, 2}}, "", "", "", "", "", "", 0, {});
  // Qubits 0 and 2 share no edge and are joined through 1, hence distance 2. The distances, like
  // the largest component, are worked out from the edge list alone.
  EXPECT_EQ(line.chip_topology.m_distance[0][2], 2);
  EXPECT_EQ(line.chip_topology.m_largest_component, (std::vector<size_t>{0, 1, 2}));
}

// Lifts the default search budget while a test runs, so the layouts found do not depend on that
// limit. The budget is shared state, so the earlier value is put back afterwards.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = internal::set_default_vf2_budget(Vf2Budget::unlimited()); }
  void TearDown() override { internal::set_default_vf2_budget(previous_); }

  static void expect_on_edges(const DAGQCircuit& graph, const TranspilationParameter& param) {
    for (const QGate& gate : graph.gate_list()) {
      if (gate.qubits_num() != 2) continue;
      const auto q = gate.qubits();
      // Translates the gate's logical qubits to physical ones; at() throws if the layout left one
      // of them out. Distance 1 then means that the two sit on an edge of the chip.
      const int a = graph.m_mapping.at(int(q[0])), b = graph.m_mapping.at(int(q[1]));
      EXPECT_EQ(param.chip_topology.m_distance[size_t(a)][size_t(b)], 1) << a << "-" << b;
    }
  }

  Vf2Budget previous_;
};

DAGQCircuit chain_graph(size_t n, bool ring) {
  std::vector<QGate> gates;
  // Writing q + 1 < n instead of q < n - 1 keeps the unsigned bound from wrapping when n is 0.
  for (size_t q = 0; q + 1 < n; ++q) gates.push_back(gate2(CNOT, q, q + 1));
  if (ring) gates.push_back(gate2(CZ, n - 1, 0));
  gates.push_back(gate1(H, 0));
  return graph_of(gates, false);
}

TEST_F(LayoutTest, EmbeddingsAreInstalled) {
  struct Case {
    const char* name;
    DAGQCircuit graph;
    EdgeList edges;
  };
  std::vector<Case> cases;
  // The chips named grid are the 4 x 4 one that size 9 yields, so the layout also has to choose
  // among spare qubits. A grid has only even cycles, which is why the ring placed on it has eight
  // qubits.
  cases.push_back({"chain on a grid", chain_graph(9, false), generate_topology(9, "square")});
  cases.push_back({"ring on a ring", chain_graph(6, true), {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}});
  cases.push_back({"ring on a grid", chain_graph(8, true), generate_topology(9, "square")});
  LayoutPass pass("default", 1);
  for (auto& c : cases) {
    const TranspilationParameter param(c.edges, "", "", "", "", "", "", 0, {});
    pass.operate(c.graph, param);
    EXPECT_TRUE(c.graph.m_layout_found) << c.name;
    expect_on_edges(c.graph, param);
  }
}

TEST_F(LayoutTest, LeavesGraphsAloneWhenItShould) {
  LayoutPass pass("default", 1);
  auto mapped = chain_graph(3, false);
  // A mapping that is already there wins: the pass keeps it and does not report a layout of its
  // own, although it could place this chain.
  mapped.m_mapping = {{0, 2}, {1, 1}, {2, 0}};
  pass.operate(mapped, TranspilationParameter({{0, 1}, {1, 2}}, "", "", "", "", "", "", 0, {}));
  EXPECT_EQ(mapped.m_mapping, (std::unordered_map<int, int>{{0, 2}, {1, 1}, {2, 0}}));
  EXPECT_FALSE(mapped.m_layout_found);

  auto unplaced = chain_graph(3, false);
  pass.operate(unplaced, TranspilationParameter({}, "", "", "", "", "", "", 0, {}));
  EXPECT_TRUE(unplaced.m_mapping.empty());
  EXPECT_FALSE(unplaced.m_layout_found);
  // Three logical qubits cannot fit on a chip of two, so the mapping stays empty and no error is
  // raised.
  pass.operate(unplaced, TranspilationParameter({{0, 1}}, "", "", "", "", "", "", 0, {}));
  EXPECT_TRUE(unplaced.m_mapping.empty());
  EXPECT_FALSE(unplaced.m_layout_found);

  // This CNOT would fit the chip, yet the circuit form only converts to a graph and installs no
  // mapping.
  const DAGQCircuit from_circuit =
      pass.operate(QCircuit() << gate2(CNOT, 0, 1), TranspilationParameter({{0, 1}}, "", "", "", "", "", "", 0, {}));
  EXPECT_TRUE(from_circuit.m_mapping.empty());
  EXPECT_EQ(from_circuit.get_num_gates(), 1u);
}

TEST_F(LayoutTest, DriverWithTheLayoutPass) {
  LayoutPass layout("default", 1);
  Transpiler transpiler({layout});
  auto graph = chain_graph(5, false);
  transpiler.transpile(graph, generate_topology(5, "linear"), "", "", "", "", "", "", 0, {});
  EXPECT_TRUE(graph.m_layout_found);
  // The reversed chain would satisfy the edges too; the test pins the identity, so a change in
  // search order shows up here.
  EXPECT_EQ(graph.m_mapping, (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST_F(LayoutTest, PreLayoutCases) {
  const TranspilationParameter line({{0, 1}, {1, 2}}, "", "", "", "", "", "", 0, {});
  auto two_cnots = graph_of({gate2(CNOT, 0, 1), gate2(CNOT, 1, 2)}, false);
  EXPECT_EQ(SabrePreLayout(line.chip_topology, 1, false).run(two_cnots),
            (QubitLayout{{0, 0}, {1, 1}, {2, 2}}));
  // Too few physical qubits and a distance of 0 both give an empty layout, which is how run
  // reports that it has none.
  const TranspilationParameter pair({{0, 1}}, "", "", "", "", "", "", 0, {});
  EXPECT_TRUE(SabrePreLayout(pair.chip_topology, 1, false).run(two_cnots).empty());
  EXPECT_TRUE(SabrePreLayout(line.chip_topology, 0, false).run(two_cnots).empty());

  // Without two-qubit gates nothing constrains the placement, and the layout is the identity. It
  // also covers qubit 1, which no gate uses.
  auto singles = graph_of({gate1(H, 0), gate1(X, 2)}, false);
  EXPECT_EQ(SabrePreLayout(line.chip_topology, 1, false).run(singles), (QubitLayout{{0, 0}, {1, 1}, {2, 2}}));
  DAGQCircuit empty;
  EXPECT_TRUE(SabrePreLayout(line.chip_topology, 1, false).run(empty).empty());
  // One gate on a huge index makes the circuit far wider than the chip, and the answer is again an
  // empty layout.
  auto wide = graph_of({gate1(H, 1'000'000'000)}, false);
  EXPECT_TRUE(SabrePreLayout(line.chip_topology, 1, false).run(wide).empty());

  const TranspilationParameter chain4({{0, 1}, {1, 2}, {2, 3}}, "", "", "", "", "", "", 0, {});
  // A chain has no cycle, so a triangle cannot be placed at distance 1. At distance 2 the pair 0-2
  // also counts as connected, and the triangle fits on 0, 1 and 2.
  auto triangle = graph_of({gate2(CNOT, 0, 1), gate2(CNOT, 1, 2), gate2(CNOT, 2, 0)}, false);
  EXPECT_TRUE(SabrePreLayout(chain4.chip_topology, 1, false).run(triangle).empty());
  SabrePreLayout enriched(chain4.chip_topology, 2, false);
  EXPECT_EQ(enriched.run(triangle), (QubitLayout{{0, 0}, {1, 1}, {2, 2}}));

  // Distance 1 adds nothing to the chain, so qubit 1 keeps neighbours 0 and 2; distance 2 also
  // brings in 3, two steps away.
  const DAG same = enriched.add_extra_edges(1);
  ASSERT_EQ(same.m_adjacency.size(), 4u);
  EXPECT_EQ(same.m_adjacency[1], (std::vector<int>{0, 2}));
  EXPECT_EQ(enriched.add_extra_edges(2).m_adjacency[1], (std::vector<int>{0, 2, 3}));
}

TEST_F(LayoutTest, ExtraEdgesAreReadThroughTheLayout) {
  // Chain 0-1-2-3; logical 0 and 1 interact but sit on 3 and 1.
  const TranspilationParameter chain4({{0, 1}, {1, 2}, {2, 3}}, "", "", "", "", "", "", 0, {});
  SabrePreLayout pre(chain4.chip_topology, 2, true);
  // Indexed by logical qubit, with each interaction entered on both sides.
  InteractionSets interactions(2);
  interactions[0] = {1};
  interactions[1] = {0};
  // Physical 3 and 1 are two steps apart, so the interaction needs an extra pair, stored with the
  // smaller qubit first. Moving logical 0 to 2 puts it on a real edge, and nothing extra is used.
  EXPECT_EQ(pre.get_extra_edges_used(interactions, {{0, 3}, {1, 1}}), (std::set<EdgePair>{{1, 3}}));
  EXPECT_TRUE(pre.get_extra_edges_used(interactions, {{0, 2}, {1, 1}}).empty());

  // The minimised layout relies on no extra pair when a plain embedding exists.
  const QubitLayout minimised = pre.minimize_extra_edges(interactions, {{0, 3}, {1, 1}});
  EXPECT_TRUE(pre.get_extra_edges_used(interactions, minimised).empty());
  // A triangle needs one extra pair on a chain, and keeps it.
  InteractionSets triangle(3);
  triangle[0] = {1, 2};
  triangle[1] = {0, 2};
  triangle[2] = {0, 1};
  const QubitLayout kept = pre.minimize_extra_edges(triangle, {{0, 0}, {1, 1}, {2, 2}});
  EXPECT_EQ(pre.get_extra_edges_used(triangle, kept).size(), 1u);
  // The chain's edges alone leave the triangle open; adding 0-2 as an extra pair closes it, so
  // only the first call finds a layout.
  EXPECT_TRUE(pre.find_layout(triangle, {{0, 1}, {1, 2}}, {{0, 2}}, {}));
  EXPECT_FALSE(pre.find_layout(triangle, {{0, 1}, {1, 2}}, {}, {}));
}

}  // namespace
