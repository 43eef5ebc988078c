// The default transpiler and its device entry points end to end: gate kinds
// in the basis, two-qubit gates on coupling edges, measured distributions
// unchanged, and the entry points' checks.

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/internal/Transpiler.h"
#include "core/transpiler/RoutingTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;

// Gates of a program, measurements as Measure gates carrying their bit.
std::vector<QGate> gates_of(const QProg& prog) {
  // Nodes that are neither gates nor measurements, such as noise, are left out of the list.
  std::vector<QGate> gates;
  for (const QProgNode& node : prog.operations()) {
    if (const auto* gate = std::get_if<QGate>(&node)) gates.push_back(*gate);
    if (const auto* m = std::get_if<QMeasure>(&node)) gates.push_back(measure_node(m->get_qubit(), m->get_cbit().m_index));
  }
  return gates;
}

// A gate's operator from its own matrix over its sorted qubits.
void apply_by_matrix(const QGate& gate, Matrix& state, size_t n) {
  // Ascending order makes bit i of a local index belong to qubits[i], which the offsets below rely
  // on.
  auto qubits = gate.qubits();
  std::sort(qubits.begin(), qubits.end());
  const Matrix local = gate.matrix(true);
  const uint64_t sub = uint64_t{1} << qubits.size();
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  std::vector<uint64_t> offsets(sub, 0);
  // offsets[s] spreads the bits of the local index s over the gate's qubits. For qubits {1, 3} the
  // offsets are 0, 2, 8 and 10, and the mask is 10.
  for (uint64_t s = 0; s < sub; ++s)
    for (size_t i = 0; i < qubits.size(); ++i)
      if ((s >> i) & 1u) offsets[s] |= uint64_t{1} << qubits[i];
  Vector in(sub);
  for (uint64_t base = 0; base < (uint64_t{1} << n); ++base) {
    // Only a base with zeros on the gate's qubits starts a group, so no amplitude is updated
    // twice. With mask 10 on four qubits the bases are 0, 1, 4 and 5.
    if (base & mask) continue;
    // The group is copied out before anything is written back, because each new amplitude depends
    // on all the old ones in the group.
    for (uint64_t s = 0; s < sub; ++s) in(s) = state(base | offsets[s], 0);
    const Vector out = local * in;
    for (uint64_t s = 0; s < sub; ++s) state(base | offsets[s], 0) = out(s);
  }
}

// Runs the gates on the all-zero state and returns the probability of each classical result.
// Measurements are only noted on the way and read from the final state, so a gate after a
// measurement counts as if it came before; sample_program therefore measures last.
std::map<uint64_t, double> measured(const std::vector<QGate>& gates, size_t n) {
  Matrix state = Matrix::Zero(Eigen::Index(1) << n, 1);
  state(0, 0) = 1;
  std::map<uint64_t, double> distribution;
  std::vector<std::pair<size_t, size_t>> measures;
  for (const QGate& gate : gates) {
    if (gate.gate_type() == Measure)
      measures.emplace_back(gate.m_target_qubits[0], size_t(gate.m_parameters[0]));
    else if (gate.gate_type() == TOFFOLI)  // X on the third qubit, the first two its controls
      apply_by_matrix(QGate(X, {gate.m_target_qubits[2]}, {gate.m_target_qubits[0], gate.m_target_qubits[1]}, {}),
                      state, n);
    else if (gate.gate_type() != BARRIER)
      apply_by_matrix(gate, state, n);
  }
  for (Eigen::Index x = 0; x < state.rows(); ++x) {
    uint64_t bits = 0;
    // The key is built from classical bits, not qubits, so results stay comparable after routing
    // has moved a qubit. With qubit 2 measured into bit 0, basis state 4 gives key 1.
    for (const auto& [q, c] : measures) bits |= ((uint64_t(x) >> q) & 1u) << c;
    // Basis states that agree on the measured bits are added together; with no measurement
    // everything falls under key 0.
    distribution[bits] += std::norm(state(x, 0));
  }
  return distribution;
}

QProg sample_program(uint64_t seed) {
  QProg prog;
  for (const QGate& gate : random_gates(5, 30, seed)) prog << gate;
  // A gate on three qubits in the middle, which must be broken up since the tests accept at most
  // two qubits per gate on output.
  prog << QGate(TOFFOLI, {0, 2, 4}, {});
  for (const QGate& gate : random_gates(5, 10, seed + 1)) prog << gate;
  for (size_t q = 0; q < 5; ++q) prog << QMeasure(Qubit(q), CBit(q));
  return prog;
}

TEST(DefaultPasses, ListInRunningOrder) {
  DefaultTranspilationPasses defaults;
  const auto passes = defaults.get_transpilation_passes();
  ASSERT_EQ(passes.size(), 5u);
  // A cast to the wrong pass type gives null, so these checks fix both the kind of each pass and
  // its place in the order.
  EXPECT_NE(dynamic_cast<InitPass*>(&passes[0].get()), nullptr);
  // The passes at 1 and 4 are told apart by name: "pre" runs before layout and routing, "post"
  // after them.
  EXPECT_EQ(passes[1].get().m_name, "pre");
  EXPECT_NE(dynamic_cast<LayoutPass*>(&passes[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<RoutingPass*>(&passes[3].get()), nullptr);
  EXPECT_EQ(passes[4].get().m_name, "post");
  EXPECT_EQ(Transpiler().m_passes.size(), 5u);
}

TEST(DeviceEntry, EndToEnd) {
  // Fixes the library's random engine so that a failure can be repeated.
  internal::reseed_random_generator(77);
  const EdgeList line = line_edges(5);
  const auto allowed = edge_set(line);
  struct Basis {
    std::vector<std::string> names;
    std::set<GateType> kinds;
  };
  // The empty basis asks for no translation, so its empty set of kinds means that the kinds are
  // not checked.
  const std::vector<Basis> bases = {{{}, {}}, {{"CNOT", "U3"}, {CNOT, U3}}, {{"CZ", "RX", "RZ"}, {CZ, RX, RZ}}};
  uint64_t seed = 900;
  // Runs 18 combinations of coupling, level and basis, each on a program of its own, with seeds
  // 901 to 918.
  for (bool with_edges : {false, true})
    for (int level : {0, 1, 2})
      for (const auto& basis : bases) {
        const std::string label = std::string(with_edges ? "line " : "free ") + std::to_string(level) + " " +
                                  std::to_string(basis.names.size());
        const QProg prog = sample_program(++seed);
        Transpiler transpiler;
        const QProg out = transpiler.transpile(prog, with_edges ? line : EdgeList{}, {}, level, basis.names);
        const auto gates = gates_of(out);
        for (const QGate& gate : gates) {
          // Measurements and barriers are not translated into the basis, and a barrier may span
          // more than two qubits, so the checks below do not apply to them.
          if (gate.gate_type() == Measure || gate.gate_type() == BARRIER) continue;
          if (!basis.kinds.empty()) {
            EXPECT_TRUE(basis.kinds.count(gate.gate_type())) << label << " " << gate.name();
          }
          const auto q = gate.qubits();
          EXPECT_LE(q.size(), 2u) << label;
          // Without a coupling graph a pair of qubits is unrestricted; with one, the pair is
          // looked up in the gate's own qubit order.
          if (with_edges && q.size() == 2) {
            EXPECT_TRUE(allowed.count({int(q[0]), int(q[1])})) << label;
          }
        }
        const auto expected = measured(gates_of(prog), 5);
        const auto actual = measured(gates, 5);
        // Going through the expected results is enough: both distributions sum to one, so weight
        // on an unexpected result must be missing from an expected one. A result absent from the
        // output counts as 0.
        for (const auto& [bits, p] : expected) {
          const auto found = actual.find(bits);
          EXPECT_NEAR(found == actual.end() ? 0.0 : found->second, p, 1e-8) << label;
        }
      }
}

TEST(DeviceEntry, InitialMappingIsUsed) {
  QProg prog;
  prog << QGate(CNOT, {0, 1}, {}) << QMeasure(Qubit(0), CBit(0)) << QMeasure(Qubit(1), CBit(1));
  prog << QGate(X, {0}, {});
  Transpiler transpiler;
  // The mapping sends qubits 0 and 1 to 3 and 2, which are neighbours on the line, so the CNOT
  // needs no swap before it and must come first, on {3, 2} in that order.
  const QProg out = transpiler.transpile(prog, line_edges(4), {{0, 3}, {1, 2}}, 0, {});
  const auto gates = gates_of(out);
  ASSERT_FALSE(gates.empty());
  EXPECT_EQ(gates[0].qubits(), (std::vector<size_t>{3, 2}));
}

TEST(DeviceEntry, NoiseNodesStayWithoutEdges) {
  QProg prog;
  prog << QGate(H, {0}, {}) << QGate(H, {0}, {});
  // The single operator is the identity, so what matters is the node itself: it has to survive
  // optimisation and stay between the gates on either side.
  prog << Karus({0}, {{1, 0, 0, 1}});
  prog << QGate(X, {1}, {});
  Transpiler transpiler;
  const QProg out = transpiler.transpile(prog, {}, {}, 1, {"CNOT", "U3"});
  size_t noise_position = 0, position = 0;
  bool found = false;
  for (const QProgNode& node : out.operations()) {
    if (std::holds_alternative<Karus>(node)) {
      found = true;
      noise_position = position;
    }
    ++position;
  }
  ASSERT_TRUE(found);
  // After the loop position is the number of nodes, so the last one is at position - 1 and the
  // noise directly before it. Counting from the end leaves open how many gates the two H become.
  EXPECT_EQ(noise_position, position - 2);  // the X after it, translated to one U3
  // The same program is refused once there is a coupling graph; the text comes from the library's
  // constant, so the two cannot drift apart.
  reference::expect_error<std::runtime_error>(
      [&] { transpiler.transpile(prog, line_edges(2), {}, 1, {}); }, internal::kSeparatorsOnCouplingGraph);
}

TEST(DeviceEntry, Errors) {
  using reference::expect_error;
  QProg prog;
  prog << QGate(CNOT, {0, 1}, {});
  Transpiler transpiler;
  // The program uses two qubits and the mapping names one.
  expect_error<std::runtime_error>([&] { transpiler.transpile(prog, line_edges(3), {{0, 0}}, 0, {}); },
                                   "Error: init_mapping.size() != prog.qubits_num()");
  // Without edges there are no physical qubits to map to, so even a complete mapping is refused.
  expect_error<std::runtime_error>([&] { transpiler.transpile(prog, {}, {{0, 0}, {1, 1}}, 0, {}); },
                                   "The physical qubit 0 in init_mapping  are not in the chip_topology");
  // Two entries for two qubits pass the check on size, which leaves the unknown logical qubit 5 to
  // be reported.
  expect_error<std::runtime_error>([&] { transpiler.transpile(prog, line_edges(3), {{0, 0}, {5, 1}}, 0, {}); },
                                   "The logic qubit 5 in init_mapping are not in the prog");
  expect_error<std::invalid_argument>(
      [&] { transpiler.transpile(prog, line_edges(3), {{0, 1}, {1, 1}}, 0, {}); },
      "init_mapping sends logical qubits 0 and 1 to the same physical qubit 1");
  // Names are matched with their case, so "Cnot" is refused even beside the valid "CNOT".
  expect_error<std::runtime_error>([&] { transpiler.transpile(prog, {}, {}, 0, {"CNOT", "Cnot"}); },
                                   "Cnot not supported by the basic_gates");
  expect_error<std::runtime_error>([&] { transpiler.transpile(prog, {}, {}, 3, {}); },
                                   "optimization_level only supports 0,1,2");
  expect_error<std::invalid_argument>([&] { transpiler.transpile(prog, {{0, 1, 2}}, {}, 1, {}); },
                                      "coupling edge [0, 1, 2] needs exactly two vertices, it holds 3");
  expect_error<std::invalid_argument>([&] { transpiler.transpile(prog, {{0, 1}, {1, 1}}, {}, 1, {}); },
                                      "coupling edge [1, 1] joins vertex 1 to itself; an edge needs two distinct "
                                      "vertices");
  QProg wide;
  // The chain links four qubits, and the graph has four vertices but in two separate pairs. The
  // limit is therefore the largest connected part, 2, and not the vertex count.
  wide << QGate(CNOT, {0, 1}, {}) << QGate(CNOT, {1, 2}, {}) << QGate(CNOT, {2, 3}, {});
  const std::string wide_text = wide.elvanir();
  expect_error<std::runtime_error>([&] { transpiler.transpile(wide, {{0, 1}, {2, 3}}, {}, 1, {}); },
                                   "Your circuit contains 4 qubits that exceed the topology's range 2: the coupling "
                                   "graph is not connected, its largest connected part holds 2 qubits of its 4");
  // A refused call must leave its input as it was; the text taken beforehand shows it for this
  // program, and the gate count below for the one used in the other calls.
  EXPECT_EQ(wide.elvanir(), wide_text);
  EXPECT_EQ(prog.gate_operations().size(), 1u);
  ChipBackend chip;
  chip.m_coupling_edges = {{0, 1}, {1, 2}};
  chip.m_gate_names = {"CNOT", "U3"};
  // The chip form reports an unknown logical qubit with a more general text than the form taking
  // edges, so the two messages are checked separately.
  expect_error<std::runtime_error>([&] { transpiler.transpile(prog, chip, {{0, 0}, {7, 1}}, 0); },
                                   "The qubits in init_mapping  are not in the chip_topology");
}

TEST(DeviceEntry, ChipForm) {
  internal::reseed_random_generator(79);
  ChipBackend chip;
  chip.m_coupling_edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
  chip.m_gate_names = {"CNOT", "U3"};
  const QProg prog = sample_program(3);
  Transpiler transpiler;
  // Edges and basis both come from the chip here, so the output is held to the same demands as in
  // the end-to-end test.
  const QProg out = transpiler.transpile(prog, chip, {}, 2);
  const auto allowed = edge_set({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  const auto gates = gates_of(out);
  for (const QGate& gate : gates) {
    if (gate.gate_type() == Measure) continue;
    EXPECT_TRUE(gate.gate_type() == CNOT || gate.gate_type() == U3) << gate.name();
    const auto q = gate.qubits();
    if (q.size() == 2) {
      EXPECT_TRUE(allowed.count({int(q[0]), int(q[1])}));
    }
  }
  const auto expected = measured(gates_of(prog), 5);
  const auto actual = measured(gates, 5);
  // A result missing from the output is read as probability 0 instead of making at() throw.
  for (const auto& [bits, p] : expected) EXPECT_NEAR(actual.count(bits) ? actual.at(bits) : 0.0, p, 1e-8);
}

}  // namespace
