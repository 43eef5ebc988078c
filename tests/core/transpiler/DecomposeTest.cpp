// Device-free decomposition and pre-handling: outputs in the requested kinds
// and equal to the input operator (controlled gates exactly), error texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Transpiler/Decompose.h"
#include "Transpiler/PreHandle.h"
#include "core/transpiler/TranspilerTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace {

using namespace transpiler_test;
using reference::embed;
using reference::kron;
using reference::pauli;

// The operator of gates from each gate's own matrix over its sorted qubits.
Matrix operator_by_matrix(const std::vector<QGate>& gates, size_t n) {
  // Starts from the identity on n qubits, a matrix of 2^n rows, so an empty list of gates gives
  // the identity.
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const QGate& gate : gates) {
    auto qubits = gate.qubits();
    // The matrix asked for below is laid out over ascending qubits, while qubits() may list them
    // in the gate's own order, so the positions handed to embed must be sorted to match.
    std::sort(qubits.begin(), qubits.end());
    // Multiplies from the left because the first gate in the list acts first: for A then B the
    // result is B * A.
    op = embed(gate.matrix(true), qubits, n) * op;
  }
  return op;
}

// Independent matrices of the two-qubit kinds used as input.
Matrix reference_matrix(const QGate& gate) {
  const auto& p = gate.m_parameters;
  // The SWAP and ISWAP cases fill in only their nonzero entries and rely on this zero start; the
  // rotation cases replace the whole matrix.
  Matrix m = Matrix::Zero(4, 4);
  switch (gate.gate_type()) {
    case SWAP: m(0, 0) = m(3, 3) = m(1, 2) = m(2, 1) = 1; break;
    case ISWAP: m(0, 0) = m(3, 3) = 1; m(1, 2) = m(2, 1) = cd(0, 1); break;
    case RXX: m = reference::rotation(kron(pauli('X'), pauli('X')), p.at(0)); break;
    case RYY: m = reference::rotation(kron(pauli('Y'), pauli('Y')), p.at(0)); break;
    case RZZ: m = reference::rotation(kron(pauli('Z'), pauli('Z')), p.at(0)); break;
    // An unlisted kind stops the test here instead of being compared with a zero matrix.
    default: throw std::logic_error("no reference matrix for " + gate.name());
  }
  // The eval() is needed: Eigen would otherwise read m while writing the transposed result into
  // it.
  if (gate.is_dagger()) m = m.adjoint().eval();
  return m;
}

// Kinds without an independent matrix here take the bare gate's own matrix,
// so the check still covers the controls and the phase of the rewriting.
Matrix reference_operator(const QGate& gate, size_t n) {
  if (gate.gate_type() == RPHI || gate.gate_type() == SQISWAP || gate.gate_type() == RZX) {
    QGate bare = gate;
    // The controls come off first, so that the matrix covers the targets alone; embed then gets
    // the original gate's controls separately and applies them once.
    bare.clear_control();
    auto targets = bare.target_qubits();
    std::sort(targets.begin(), targets.end());
    return embed(bare.matrix(true), targets, gate.control_qubits(), n);
  }
  // The targets need no sorting here: the kinds in reference_matrix act the same when their two
  // qubits are exchanged.
  return embed(reference_matrix(gate), gate.target_qubits(), gate.control_qubits(), n);
}

// Largest deviation of `actual` from `expected` after removing one global phase.
double distance_up_to_phase(const Matrix& actual, const Matrix& expected) {
  // If actual equals e^(ia) times a unitary expected, the product is e^(ia) times the identity and
  // its trace is e^(ia) times the dimension; dividing by the modulus leaves the phase.
  const cd overlap = (expected.adjoint() * actual).trace();
  // A zero overlap has no phase to take, so 1 stands in, which avoids dividing by zero and leaves
  // the difference to show in the result.
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (actual - phase * expected).cwiseAbs().maxCoeff();
}

// True for an empty list as well, so the callers also compare operators, which is what notices
// lost gates.
bool all_of_kinds(const std::vector<QGate>& gates, const std::set<GateType>& kinds) {
  return std::all_of(gates.begin(), gates.end(), [&](const QGate& g) { return kinds.count(g.gate_type()) > 0; });
}

// Kinds that pre_handle may leave in a graph. SWAP, ISWAP, SQISWAP, RPHI, RXX, RYY, RZZ and RZX
// are absent, so a test gate of one of these kinds that came through untouched would fail the
// check.
const std::set<GateType> kStandardKinds = {CU, CZ, CP, ORACLE, CNOT, TOFFOLI, H,  I, RX, RY, RZ,      U1,     U2,
                                           U3, U4, X,  X1, Y,    Y1,   Z,       Z1, S, P,  T,  Measure, BARRIER};

// Builds the gate through the library's own factory and sets the dagger flag afterwards, so kind,
// targets and parameters stay those of the plain gate.
QGate make(GateType kind, std::vector<size_t> targets, std::vector<size_t> controls, std::vector<double> params,
           bool dagger = false) {
  QGate gate = QGateImplementation::getInstance().implement(kind, targets, controls, params);
  gate.set_dagger(dagger);
  return gate;
}

// One input gate with the label that the trace prints when its case fails.
struct PreHandleCase {
  const char* name;
  QGate gate;
};

TEST(PreHandle, RewritesIntoStandardKindsKeepingTheOperator) {
  // Four qubits cover the highest index used in the cases, which is 3; a case on a higher qubit
  // needs a larger n.
  const size_t n = 4;
  const std::vector<PreHandleCase> cases = {
      {"swap", make(SWAP, {2, 0}, {}, {})},
      {"iswap daggered", make(ISWAP, {1, 3}, {}, {}, true)},
      {"rxx", make(RXX, {0, 2}, {}, {0.7})},
      {"ryy", make(RYY, {3, 1}, {}, {-1.1})},
      {"controlled swap", make(SWAP, {1, 3}, {0}, {})},
      {"controlled swap, control between", make(SWAP, {3, 0}, {2}, {})},
      {"controlled rzz", make(RZZ, {0, 1}, {3}, {0.9})},
      {"two controls on iswap", make(ISWAP, {2, 3}, {1, 0}, {})},
      {"controlled iswap daggered", make(ISWAP, {0, 3}, {2}, {}, true)},
      {"controlled ryy", make(RYY, {2, 1}, {3}, {2.3})},
      {"rphi", make(RPHI, {1}, {}, {0.6, 1.3})},
      {"controlled rphi", make(RPHI, {1}, {0}, {0.6, 1.3})},
      {"two controls on rphi daggered", make(RPHI, {2}, {3, 0}, {-0.4, 0.5}, true)},
      {"controlled sqiswap", make(SQISWAP, {3, 1}, {2}, {})},
      {"controlled rzx", make(RZX, {0, 2}, {1}, {1.7})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DAGQCircuit graph = graph_of({c.gate}, false);
    pre_handle(graph);
    const auto gates = graph.gate_list();
    EXPECT_TRUE(all_of_kinds(gates, kStandardKinds));
    // Computed from the input gate and not from the graph, so the expectation does not depend on
    // the rewriting under test.
    const Matrix expected = reference_operator(c.gate, n);
    const Matrix actual = operator_by_matrix(gates, n);
    // A global phase cannot be observed on a bare gate, but under a control it becomes relative.
    // RZ(t) is e^(-it/2) times diag(1, e^(it)): the two are interchangeable alone and differ once
    // controlled, hence the stricter comparison for gates with controls.
    if (c.gate.m_control_qubits.empty())
      EXPECT_LT(distance_up_to_phase(actual, expected), 1e-9);
    else  // the controlled operation itself, relative phase included
      EXPECT_LT((actual - expected).cwiseAbs().maxCoeff(), 1e-9);
  }
}

TEST(PreHandle, StandardGatesStayAndNodesAreRenumberedWithoutEdges) {
  const std::vector<QGate> gates = {make(CNOT, {0, 1}, {}, {}), gate1(H, 1), gate1(RZ, 2, {0.3}),
                                    measure_node(0, 0)};
  DAGQCircuit graph = graph_of(gates, true);
  // A mapping that is not the identity, so that the comparison at the end can tell a kept mapping
  // from one that was reset.
  graph.m_mapping = {{0, 2}, {1, 1}};
  pre_handle(graph);
  const auto out = graph.gate_list();
  ASSERT_EQ(out.size(), gates.size());
  for (size_t i = 0; i < gates.size(); ++i) {
    EXPECT_EQ(out[i].gate_type(), gates[i].gate_type());
    EXPECT_EQ(out[i].qubits(), gates[i].qubits());
    EXPECT_EQ(out[i].m_parameters, gates[i].m_parameters);
  }
  // The next free index equals the gate count, 4 here, as it must when the nodes are numbered
  // afresh from 0.
  EXPECT_EQ(graph.m_next_index, gates.size());
  for (const auto& node : graph.m_node_list) EXPECT_TRUE(node.pre_nodes.empty() && node.post_nodes.empty());
  EXPECT_EQ(graph.m_mapping, (std::unordered_map<int, int>{{0, 2}, {1, 1}}));

  // CNOT is already a standard kind, so an extra control on it is no reason to rewrite: one gate
  // must remain, with qubit 2 still its control.
  DAGQCircuit controlled = graph_of({make(CNOT, {0, 1}, {2}, {})}, false);
  pre_handle(controlled);
  ASSERT_EQ(controlled.get_num_gates(), 1u);
  EXPECT_EQ(controlled.gate_list()[0].control_qubits(), (std::vector<size_t>{2}));

  // An empty graph must pass through without an error and keep its next index at 0.
  DAGQCircuit empty;
  pre_handle(empty);
  EXPECT_EQ(empty.get_num_gates(), 0u);
  EXPECT_EQ(empty.m_next_index, 0u);
}

TEST(PreHandle, KindOutsideTheLibraryLeavesTheGraphUnchanged) {
  // The H ahead of the unsupported kind could be handled, so a rewriting that changed the graph as
  // it went would be caught halfway; both gates must still be there after the throw.
  DAGQCircuit graph = graph_of({gate1(H, 0), QGate(P00, {0, 1}, {})}, false);
  EXPECT_THROW(pre_handle(graph), std::runtime_error);
  EXPECT_EQ(graph.get_num_gates(), 2u);
}

TEST(PreHandle, ChunkedRunMatchesTheSerialRun) {
  std::vector<QGate> gates;
  // Cycles through an uncontrolled SWAP, a controlled RZZ and an H, so that neighbouring gates are
  // handled differently. For i = 4 this gives RZZ on qubits 0 and 2, controlled by 1, with angle
  // 0.04; the offsets 0, 1 and 2 modulo 4 keep the three qubits distinct.
  for (size_t i = 0; i < 2010; ++i)
    gates.push_back(i % 3 == 0 ? make(SWAP, {i % 4, (i + 1) % 4}, {}, {})
                               : i % 3 == 1 ? make(RZZ, {i % 4, (i + 2) % 4}, {(i + 1) % 4}, {0.01 * double(i)})
                                            : gate1(H, i % 4));
  DAGQCircuit whole = graph_of(gates, false);
  pre_handle(whole);
  std::vector<QGate> serial;
  // The same gates go through as two graphs of 1005. Appending the results in order must reproduce
  // the single run over all 2010, parameters compared exactly, since splitting the work may change
  // neither the order nor the values.
  for (size_t half = 0; half < 2; ++half) {
    DAGQCircuit part = graph_of(std::vector<QGate>(gates.begin() + half * 1005, gates.begin() + (half + 1) * 1005),
                                false);
    pre_handle(part);
    for (const QGate& g : part.gate_list()) serial.push_back(g);
  }
  const auto chunked = whole.gate_list();
  ASSERT_EQ(chunked.size(), serial.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(chunked[i].gate_type(), serial[i].gate_type());
    EXPECT_EQ(chunked[i].qubits(), serial[i].qubits());
    EXPECT_EQ(chunked[i].m_parameters, serial[i].m_parameters);
  }
}

// The names passed to decompose, paired with the gate kinds its output may then hold.
const std::vector<std::pair<std::vector<std::string>, std::set<GateType>>> kBases = {
    {{"CNOT", "U3"}, {CNOT, U3}}, {{"CZ", "RX", "RZ"}, {CZ, RX, RZ}}};

TEST(Decompose, MatrixOnSortedQubitsInTheBasis) {
  struct Case {
    Eigen::Index dim;
    std::vector<size_t> qubits;
    std::vector<size_t> placed;  // bit k of the matrix on placed[k]
  };
  // No qubits given means 0 and up. Otherwise the order given does not count: {5, 2} still puts
  // bit 0 of the matrix on qubit 2 and bit 1 on qubit 5.
  const std::vector<Case> cases = {{4, {}, {0, 1}}, {4, {5, 2}, {2, 5}}, {8, {3, 0, 1}, {0, 1, 3}}, {2, {1}, {1}}};
  uint64_t seed = 11;
  for (const auto& c : cases)
    for (const auto& [names, kinds] : kBases) {
      SCOPED_TRACE(testing::Message() << "dim " << c.dim << " basis " << names[0]);
      // The seed advances with each run, so the two bases of a case get different unitaries.
      const Matrix u = reference::random_unitary(c.dim, ++seed);
      const auto gates = decompose(u, c.qubits, names).gate_operations();
      EXPECT_TRUE(all_of_kinds(gates, kinds));
      // The comparison space has to reach the highest qubit used: for {2, 5} that is six qubits,
      // the unused ones carrying the identity.
      const size_t n = *std::max_element(c.placed.begin(), c.placed.end()) + 1;
      EXPECT_LT(distance_up_to_phase(operator_by_matrix(gates, n), embed(u, c.placed, n)), 1e-8);
    }
}

TEST(Decompose, MatrixErrors) {
  using reference::expect_error;
  const Matrix square = reference::random_unitary(4, 3);
  // Both arguments are wrong here, and the expected text is the one about the name: names are
  // checked before the shape of the matrix.
  expect_error<std::runtime_error>([] { decompose(Matrix::Zero(2, 4), {}, {"CNOT", "Foo"}); },
                                   "Foo not supported by the basic_gates");
  expect_error<std::runtime_error>([] { decompose(Matrix::Zero(2, 4), {}, {"CNOT"}); },
                                   "decompose: The matrix must be a square matrix.");
  // Both sizes are square, so they pass the earlier check; 0 shows that an empty matrix is refused
  // too.
  for (Eigen::Index dim : {0, 3})
    expect_error<std::runtime_error>([dim] { decompose(Matrix::Identity(dim, dim), {}, {"CNOT"}); },
                                     "decompose: Matrix dimension must be a positive power of 2.");
  // A 4 by 4 matrix acts on two qubits, so three are refused.
  expect_error<std::runtime_error>(
      [&] { decompose(square, {0, 1, 2}, {"CNOT"}); },
      "decompose: The number of qubits: 3,but the number corresponding to the matrix is 2");
}

// Four-qubit input that adds to the random gates a SWAP, an RZZ and gates with one and two
// controls, so that unrolling has work to do before the translation.
std::vector<QGate> sample_gates() {
  std::vector<QGate> gates = random_gates(4, 30, 7);
  gates.push_back(make(SWAP, {0, 3}, {}, {}));
  gates.push_back(make(RZZ, {1, 2}, {}, {0.4}));
  gates.push_back(make(X, {3}, {0, 1}, {}));  // unrolled from three qubits
  gates.push_back(make(RZ, {2}, {0}, {0.8}));
  return gates;
}

TEST(Decompose, CircuitAndProgramKeepTheOperatorInTheBasis) {
  const auto input = sample_gates();
  const Matrix expected = operator_by_matrix(input, 4);
  QCircuit circuit;
  QProg prog;
  // The circuit and the program receive the same gates, so one expected operator serves both
  // overloads.
  for (const QGate& g : input) {
    circuit << g;
    prog << g;
  }
  for (const auto& [names, kinds] : kBases) {
    SCOPED_TRACE(names[0]);
    const auto from_circuit = decompose(circuit, names).gate_operations();
    EXPECT_TRUE(all_of_kinds(from_circuit, kinds));
    EXPECT_LT(distance_up_to_phase(operator_by_matrix(from_circuit, 4), expected), 1e-8);
    const auto from_prog = decompose(prog, names).to_circuit().gate_operations();
    EXPECT_TRUE(all_of_kinds(from_prog, kinds));
    EXPECT_LT(distance_up_to_phase(operator_by_matrix(from_prog, 4), expected), 1e-8);
  }
  // No names: unrolled only, nothing on more than two qubits.
  const auto unrolled = decompose(prog, {}).to_circuit().gate_operations();
  // Without names there is no basis to check against, only the width of the gates and, below, the
  // operator.
  EXPECT_TRUE(std::all_of(unrolled.begin(), unrolled.end(), [](const QGate& g) { return g.qubits().size() <= 2; }));
  EXPECT_LT(distance_up_to_phase(operator_by_matrix(unrolled, 4), expected), 1e-8);
  reference::expect_error<std::runtime_error>([&] { decompose(circuit, {"Nope"}); },
                                              "Nope not supported by the basic_gates");
}

}  // namespace
