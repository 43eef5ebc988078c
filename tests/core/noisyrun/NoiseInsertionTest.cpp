// The noise-insertion walker on its own: what it writes for each node kind.

#include <gtest/gtest.h>

#include <thread>

#include "Core/Noise/StandardChannels.h"
#include "NoisyRunSupport.h"

using namespace noisy_test;

namespace {

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// A flip that always happens: its circuit is one X gate, whatever the draw.
RozudavError sure_flip() { return pauli_x_error(1.0); }

// A bad index or another node kind throws, so a wrong layout fails the test instead of reading the
// wrong node. The reference points into p, which must outlive it.
const QGate& gate_at(const QProg& p, size_t i) { return std::get<QGate>(p.m_nodes.at(i)); }

// The Pauli gates an error circuit holds, as (kind, qubit).
std::vector<std::pair<GateType, size_t>> pauli_gates(const QProgNode& node) {
  std::vector<std::pair<GateType, size_t>> out;
  // Only the first target is taken, which is enough for the one-qubit gates of an error circuit.
  for (const auto& g : std::get<QCircuit>(node).gate_operations(false)) out.emplace_back(g.gate_type(), g.target_qubits().at(0));
  return out;
}

using Pairs = std::vector<std::pair<GateType, size_t>>;

}  // namespace

// The two errors differ in kind so that their order shows: a Pauli map is written as a circuit
// node, a Kraus error as a Karus node carrying the matrices unchanged.
TEST(NoiseInsertion, ErrorsFollowTheirGateInListOrder) {
  const RozudavError damping = amplitude_damping_error(0.3);
  NoiseModel model;
  model.add_rozudav_error(sure_flip(), X, {3});
  model.add_rozudav_error(damping, X, {3});
  QProg p;
  p << QGate(X, {3}, {});
  const QProg out = insert_noise(p, model);
  ASSERT_EQ(out.m_nodes.size(), 3u);
  EXPECT_EQ(gate_at(out, 0).gate_type(), X);
  EXPECT_EQ(gate_at(out, 0).target_qubits(), std::vector<size_t>{3});
  EXPECT_EQ(pauli_gates(out.m_nodes[1]), (Pairs{{X, 3}}));
  const Karus& node = std::get<Karus>(out.m_nodes[2]);
  EXPECT_EQ(node.qubits(), std::vector<size_t>{3});
  EXPECT_EQ(node.karus_matrices(), damping.one_qubit_karus_matrices());
}

// The error for qubit 2 is added first and still comes second, so scope decides before insertion
// order. The copy reads H on 2, flip, damping, H on 0, flip; the second H gets only the flip, as
// it has no entry of its own.
TEST(NoiseInsertion, ErrorsForEveryQubitComeBeforeThoseForOne) {
  NoiseModel model;
  model.add_rozudav_error(amplitude_damping_error(0.5), H, {2});
  model.add_all_qubit_rozudav_error(sure_flip(), H);
  QProg p;
  p << QGate(H, {2}, {}) << QGate(H, {0}, {});
  const QProg out = insert_noise(p, model);
  ASSERT_EQ(out.m_nodes.size(), 5u);
  EXPECT_EQ(pauli_gates(out.m_nodes[1]), (Pairs{{X, 2}}));
  EXPECT_TRUE(std::holds_alternative<Karus>(out.m_nodes[2]));
  EXPECT_EQ(gate_at(out, 3).target_qubits(), std::vector<size_t>{0});
  EXPECT_EQ(pauli_gates(out.m_nodes[4]), (Pairs{{X, 0}}));
}

// Each gate misses the model in one way: Y has the wrong type, X the wrong qubit, CZ the wrong
// pair, CNOT the right pair but the wrong type, and TOFFOLI has no entry. One output node per
// input gate proves that nothing was added.
TEST(NoiseInsertion, GatesOutsideTheModelStayAlone) {
  NoiseModel model;
  model.add_rozudav_error(sure_flip(), X, {1});
  model.add_rozudav_error(sure_flip(), CZ, {0, 1});
  QProg p;
  p << QGate(Y, {1}, {}) << QGate(X, {0}, {}) << QGate(CZ, {1, 2}, {}) << QGate(CNOT, {0, 1}, {})
    << QGate(TOFFOLI, {0, 1, 2}, {});
  const QProg out = insert_noise(p, model);
  ASSERT_EQ(out.m_nodes.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<QGate>(out.m_nodes[i])) << i;
  EXPECT_EQ(gate_at(out, 4).gate_type(), TOFFOLI);
}

TEST(NoiseInsertion, BarriersEchoesAndIdlesAreDropped) {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(sure_flip(), X);
  QProg p;
  p << QGate(BARRIER, {0, 1}, {}) << QGate(X, {0}, {}) << QGate(ECHO, {1}, {}) << QGate(IDLE, {1}, {0.5});
  const QProg out = insert_noise(p, model);
  // Four gates go in; what remains is X and the flip that follows it.
  ASSERT_EQ(out.m_nodes.size(), 2u);
  EXPECT_EQ(gate_at(out, 0).gate_type(), X);
}

// Errors are looked up by gate type and target qubits. Controls take no part, so an entry on a
// control qubit, or on a pair that includes one, must not match.
TEST(NoiseInsertion, AControlledGateGetsTheErrorOfItsTarget) {
  struct Case {
    const char* name;
    QGate gate;
    std::vector<size_t> model_qubits;  // where X (or CNOT) is noisy
    Pairs expected;                    // the error's gates; empty: no error
  };
  const std::vector<Case> cases = {
      {"own control, error on the target", QGate(X, {1}, {0}, {}), {1}, {{X, 1}}},
      {"own control, error only on the control", QGate(X, {1}, {0}, {}), {0}, {}},
      {"two controls", QGate(X, {2}, {4, 0}, {}), {2}, {{X, 2}}},
      {"controlled pair gate, error on its targets", QGate(CNOT, {1, 2}, {0}, {}), {1, 2}, {{X, 1}, {X, 2}}},
      {"controlled pair gate, error on a pair with its control", QGate(CNOT, {1, 2}, {0}, {}), {0, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    model.add_rozudav_error(sure_flip(), c.gate.gate_type(), c.model_qubits);
    QProg p;
    p << c.gate;
    const QProg out = insert_noise(p, model);
    // A matched error adds exactly one node after the gate, even when it acts on two qubits.
    ASSERT_EQ(out.m_nodes.size(), c.expected.empty() ? 1u : 2u);
    // The copy lists its controls in ascending order whatever order the gate gave, so {4, 0} is
    // expected as {0, 4}.
    std::vector<size_t> controls = c.gate.control_qubits();
    std::sort(controls.begin(), controls.end());
    EXPECT_EQ(gate_at(out, 0).target_qubits(), c.gate.target_qubits());
    EXPECT_EQ(gate_at(out, 0).control_qubits(), controls);
    if (!c.expected.empty()) {
      EXPECT_EQ(pauli_gates(out.m_nodes[1]), c.expected);
    }
  }
}

// The gate's own control 1 and the circuit's control 5 both land on the copy, while the error is
// still found under target 3 alone.
TEST(NoiseInsertion, CircuitControlsAreFoldedIntoTheCopyButNotIntoTheLookUp) {
  NoiseModel model;
  model.add_rozudav_error(sure_flip(), X, {3});
  QCircuit inner;
  inner << QGate(X, {3}, {1}, {});
  QProg p;
  p << inner.control({5});
  const QProg out = insert_noise(p, model);
  ASSERT_EQ(out.m_nodes.size(), 2u);
  EXPECT_EQ(gate_at(out, 0).control_qubits(), (std::vector<size_t>{1, 5}));
  EXPECT_EQ(pauli_gates(out.m_nodes[1]), (Pairs{{X, 3}}));

  // Controls and a dagger set around the walk by its caller go into each copy.
  NoiseCircuit& inserter = NoiseCircuit::get_instance();
  // The walker is shared by the whole thread, so the model and output of an earlier test must be
  // replaced before it is driven by hand. Controls and dagger are set after the reset so that they
  // are in force when the gate is processed.
  inserter.m_model = NoiseModel();
  inserter.m_prog = QProg();
  inserter.reset_traversal_for_run();
  inserter.m_traversal_info.controls = {5, 1};
  inserter.m_traversal_info.dagger = true;
  inserter.process_gate(QGate(S, {0}, {4}, {}));
  const QGate& copy = gate_at(inserter.m_prog, 0);
  // The gate's control 4 is merged with {5, 1} from the walk, and the result is sorted.
  EXPECT_EQ(copy.control_qubits(), (std::vector<size_t>{1, 4, 5}));
  EXPECT_TRUE(copy.is_dagger());
  EXPECT_EQ(copy.target_qubits(), std::vector<size_t>{0});
}

// With an empty model only the walk itself is tested. The dagger of a sequence reverses it and
// daggers each member, so S, T, H becomes H, T, S, all daggered. The nested program's gate appears
// directly in the output, in its place and without a dagger.
TEST(NoiseInsertion, DaggeredCircuitsComeOutReversedAndFlat) {
  QCircuit inner;
  inner << QGate(S, {0}, {}) << QGate(T, {1}, {}) << QGate(H, {0}, {});
  QProg nested;
  nested << QGate(Y, {2}, {});
  QProg p;
  p << inner.dagger() << nested << QGate(Z, {1}, {});
  const QProg out = insert_noise(p, NoiseModel());
  // H carries the dagger flag too, although it is its own inverse: the walk does not simplify.
  const std::vector<std::tuple<GateType, size_t, bool>> expected = {
      {H, 0, true}, {T, 1, true}, {S, 0, true}, {Y, 2, false}, {Z, 1, false}};
  ASSERT_EQ(out.m_nodes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const QGate& g = gate_at(out, i);
    EXPECT_EQ(std::make_tuple(g.gate_type(), g.target_qubits().at(0), g.is_dagger()), expected[i]) << i;
  }
}

// The order of preference is the qubit's entry in the model, then the entry for every qubit, then
// the matrix already on the measurement, and finally the identity.
TEST(NoiseInsertion, MeasurementsTakeTheirQubitsReadOutMatrix) {
  const ReadOut specific = {{0.9, 0.1}, {0.2, 0.8}};
  const ReadOut every = {{0.7, 0.3}, {0.4, 0.6}};
  const ReadOut own = {{0.5, 0.5}, {0.5, 0.5}};
  const ReadOut identity = {{1.0, 0.0}, {0.0, 1.0}};
  struct Case {
    const char* name;
    bool with_specific, with_every, with_own;
    ReadOut expected;
  };
  const std::vector<Case> cases = {
      {"own entry wins over every qubit's", true, true, false, specific},
      {"every qubit's entry", false, true, false, every},
      {"no entry keeps the measurement's own matrix", false, false, true, own},
      {"no entry and no matrix of its own: identity", false, false, false, identity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    if (c.with_specific) model.add_read_out_error(specific, 2);
    if (c.with_every) model.add_all_qubit_read_out_error(every);
    // This matrix swaps the outcomes and equals none of the expected ones, so using it by mistake
    // would show.
    model.add_read_out_error({{0.0, 1.0}, {1.0, 0.0}}, 0);  // another qubit's entry: never used here
    QMeasure m = measure(2, 4);
    if (c.with_own) m.set_read_out_error(own);
    QProg p;
    p << m;
    const QProg out = insert_noise(p, model);
    ASSERT_EQ(out.m_nodes.size(), 1u);
    const QMeasure& copy = std::get<QMeasure>(out.m_nodes[0]);
    EXPECT_EQ(copy.get_qubit(), 2u);
    EXPECT_EQ(copy.get_cbit().m_index, 4u);
    EXPECT_EQ(copy.get_read_out_probs(), c.expected);
  }
}

// Index 2 is the program's own Karus node, because the flip for H takes index 1. The node is
// copied with its qubits and matrices unchanged and draws no error itself.
TEST(NoiseInsertion, NoiseNodesOfTheProgramPassThrough) {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(sure_flip(), H);
  const Karus node({1}, pauli_z_error(0.2).one_qubit_karus_matrices());
  QProg p;
  p << QGate(H, {0}, {}) << node << measure(0, 0);
  const QProg out = insert_noise(p, model);
  ASSERT_EQ(out.m_nodes.size(), 4u);
  const Karus& copy = std::get<Karus>(out.m_nodes[2]);
  EXPECT_EQ(copy.qubits(), node.qubits());
  EXPECT_EQ(copy.karus_matrices(), node.karus_matrices());
  EXPECT_TRUE(std::holds_alternative<QMeasure>(out.m_nodes[3]));
}

TEST(NoiseInsertion, PairErrorsActOnTheGatesQubitsInItsOrder) {
  // Added for the pair (0, 1); the gate lists 1 first, so the error's first
  // qubit is 1. A one-qubit error on a pair gate acts on each qubit.
  const RozudavError pair_error(flatten({reference::kron(Matrix::Identity(2, 2), mat2(0, 1, 1, 0))}));
  NoiseModel model;
  model.add_rozudav_error(pair_error, CNOT, {0, 1});
  model.add_rozudav_error(amplitude_damping_error(0.2), CNOT, {0, 1});
  QProg p;
  p << QGate(CNOT, {1, 0}, {});
  const QProg out = insert_noise(p, model);
  ASSERT_EQ(out.m_nodes.size(), 3u);
  const Karus& first = std::get<Karus>(out.m_nodes[1]);
  EXPECT_EQ(first.qubits(), (std::vector<size_t>{1, 0}));
  // The matrices are not permuted for the reversed gate; only the qubit list follows the gate's
  // order.
  EXPECT_EQ(first.karus_matrices(), pair_error.one_qubit_karus_matrices());
  const Karus& second = std::get<Karus>(out.m_nodes[2]);
  EXPECT_EQ(second.qubits(), (std::vector<size_t>{1, 0}));
  EXPECT_EQ(second.karus_matrices().size(), 4u);  // every product of the two operators
}

// A model entry alone writes nothing: nodes come only from walking the program.
TEST(NoiseInsertion, EmptyProgramGivesAnEmptyCopy) {
  NoiseModel model;
  model.add_all_qubit_read_out_error({{0.9, 0.1}, {0.1, 0.9}});
  EXPECT_TRUE(insert_noise(QProg(), model).m_nodes.empty());
}

TEST(NoiseInsertion, OneInstancePerThread) {
  NoiseCircuit* here = &NoiseCircuit::get_instance();
  EXPECT_EQ(here, &NoiseCircuit::get_instance());
  NoiseCircuit* there = nullptr;
  // The join makes the pointer ready to read. It is only compared, never dereferenced, since the
  // other thread has ended by then.
  std::thread([&] { there = &NoiseCircuit::get_instance(); }).join();
  EXPECT_NE(here, there);
}

// Only the insertion runs inside error_text, so the model has to accept the misfit when it is
// added, and the refusal has to come when the gate is walked.
TEST(NoiseInsertion, ErrorsThatDoNotFitTheirGateAreRefused) {
  struct Case {
    const char* name;
    RozudavError error;
    GateType type;
    QGate gate;
    const char* text;
  };
  const RozudavError pair_kraus(flatten({Matrix::Identity(4, 4)}));
  const RozudavError pair_map(PauliMap{{"XX", 0.5}, {"II", 0.5}});
  const std::vector<Case> cases = {
      {"two-qubit Kraus error on a one-qubit gate", pair_kraus, X, QGate(X, {0}, {}), "error_ops and qubits error."},
      {"two-qubit Pauli map on a one-qubit gate", pair_map, X, QGate(X, {0}, {}),
       "single gate quantum error qubits != 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseModel model;
    model.add_all_qubit_rozudav_error(c.error, c.type);
    QProg p;
    p << c.gate;
    EXPECT_EQ(error_text([&] { insert_noise(p, model); }), c.text);
  }
}
