/*
 * Runs random circuits and small handwritten gate lists through the merging translation of
 * BasicTranslationPass and checks what comes out. random_circuit gives two lists: the pass takes
 * the control-handled one, while the expected operator is built from the gates as written, so a
 * mistake in control handling shows up too. Operators are compared segment by segment between
 * barriers, up to a global phase, and pairs of runs are compared node by node. The decomposer
 * draws from a shared random generator, so tests that compare two runs either leave out the gates
 * that draw from it or reseed before each run.
 */
#include <gtest/gtest.h>

#include <variant>

#include "BasisTestSupport.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"

using namespace Korvo3;
using namespace basis_test;

namespace {

struct Circuit {
  std::vector<QGate> original;  // as written, controls included
  std::vector<QGate> handled;   // after handle_control, what the merge takes
  // Collected from `handled`, not `original`, so a kind that handle_control rewrites is listed
  // under its new kind.
  std::unordered_set<GateType> kinds;
  // Highest qubit index of the register, n - 1, whether or not a gate lands on that qubit.
  uint64_t max_qubit = 0;
};

// `deterministic` leaves out controlled RPHI: its oracle goes through the
// two-qubit decomposer, whose diagonalisation draws random numbers.
Circuit random_circuit(size_t n, size_t count, uint64_t seed, bool with_breaks = true, bool deterministic = false) {
  const BasicTranslationPass pass("default", 1);
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  const GateType one[] = {X, Y, Z, X1, Y1, Z1, H, T, S, P, RX, RY, RZ, RPHI, U1, U2, U3, U4};
  const GateType two[] = {CNOT, CZ, CU, CP, RXX, RYY, RZZ, RZX, ISWAP, SQISWAP, SWAP};
  // Takes raw engine output modulo the bound, so the picks for a seed do not depend on the
  // standard library; the angles do, since the algorithm of uniform_real_distribution is not
  // fixed. The bound must not be zero.
  auto pick = [&](size_t bound) { return static_cast<size_t>(engine() % bound); };
  auto params = [&](size_t k) {
    std::vector<double> p;
    for (size_t i = 0; i < k; ++i) p.push_back(angle(engine));
    return p;
  };
  Circuit c;
  c.max_qubit = n - 1;
  size_t cbit = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t a = pick(n);
    // Draws from n - 1 values and steps over a, so b differs from a. With n = 3 and a = 1 the
    // draws 0 and 1 give qubits 0 and 2. This needs n >= 2.
    size_t b = pick(n - 1);
    if (b >= a) ++b;
    // Out of 20: 0 is a barrier, 1 a measurement, the rest below 10 a one-qubit kind, and 10 up a
    // two-qubit kind. Without breaks, rolls 0 and 1 fall into the one-qubit branch and, being
    // below 4, ask for a control.
    const size_t roll = pick(20);
    QGate gate;
    if (with_breaks && roll == 0) {
      // The barrier covers the whole register, so it cuts the circuit into segments whose
      // operators can be compared one by one.
      std::vector<size_t> all;
      for (size_t q = 0; q < n; ++q) all.push_back(q);
      gate = QGate(BARRIER, all, {});
    } else if (with_breaks && roll == 1) {
      // A fresh classical bit for each measurement makes a lost, doubled or reordered one visible.
      // The bit number travels as the gate's one parameter, a double.
      gate = QGate(Measure, {a}, {static_cast<double>(cbit++)});
    } else if (roll < 10) {
      const GateType kind = one[pick(std::size(one))];
      gate = QGate(kind, {a}, params(4));
      // Replaces the plain gate with one controlled by b. Its four angles are drawn anew, after
      // those of the discarded gate, so the extra draws are part of what a seed stands for.
      if (roll < 4 && !(deterministic && kind == RPHI)) gate = QGate(kind, {a}, {b}, params(4));
    } else {
      gate = QGate(two[pick(std::size(two))], {a, b}, params(4));
    }
    // About a third of the gates are daggered. Barriers and measurements stop the && early, so
    // they do not consume a draw either.
    if (gate.gate_type() != BARRIER && gate.gate_type() != Measure && pick(3) == 0) gate.set_dagger(true);
    // The copy must be taken before handle_control, which rewrites the gate in place; otherwise
    // the expected operator would be built from the pass's own rewriting.
    c.original.push_back(gate);
    pass.handle_control(gate);
    c.kinds.insert(gate.gate_type());
    c.handled.push_back(gate);
  }
  return c;
}

// Segments between barriers (which span all qubits), measurements left out.
std::vector<std::vector<QGate>> segments_of_gates(const std::vector<QGate>& gates) {
  // Starts with one open segment, so k barriers give k + 1 segments. Some may be empty, for
  // example when the first gate is a barrier; their product is the identity.
  std::vector<std::vector<QGate>> segments(1);
  for (const QGate& g : gates) {
    if (g.gate_type() == BARRIER)
      segments.emplace_back();
    else if (g.gate_type() != Measure)
      segments.back().push_back(g);
  }
  return segments;
}

// Reads top-level nodes only: gates are returned, measurements are appended to `measures` as
// (qubit, classical bit) pairs in program order, and other nodes are passed over. A null
// `measures` drops the pairs.
std::vector<QGate> program_gates(const QProg& prog, std::vector<std::pair<uint64_t, uint64_t>>* measures = nullptr) {
  std::vector<QGate> gates;
  for (const QProgNode& node : prog.m_nodes) {
    if (const auto* g = std::get_if<QGate>(&node)) gates.push_back(*g);
    if (const auto* m = std::get_if<QMeasure>(&node)) {
      if (measures) measures->emplace_back(m->get_qubit(), m->get_cbit().m_index);
    }
  }
  return gates;
}

// Exact comparison: parameters must be equal as doubles, with no tolerance. For nodes that are not
// gates only the variant alternative is compared. A failed ASSERT leaves this helper, not the
// calling test.
void expect_same_program(const QProg& a, const QProg& b) {
  ASSERT_EQ(a.m_nodes.size(), b.m_nodes.size());
  for (size_t i = 0; i < a.m_nodes.size(); ++i) {
    ASSERT_EQ(a.m_nodes[i].index(), b.m_nodes[i].index()) << i;
    if (const auto* g = std::get_if<QGate>(&a.m_nodes[i])) {
      const auto& h = std::get<QGate>(b.m_nodes[i]);
      EXPECT_EQ(g->gate_type(), h.gate_type()) << i;
      EXPECT_EQ(g->qubits(), h.qubits()) << i;
      EXPECT_EQ(g->m_parameters, h.m_parameters) << i;
      EXPECT_EQ(g->is_dagger(), h.is_dagger()) << i;
    }
  }
}

// Each basis has one entangling kind, CNOT or CZ, and enough one-qubit kinds to reach any
// one-qubit operator up to phase, from a single general gate (U3, U4) to RZ combined with X1 or
// RPHI.
const std::vector<std::vector<GateType>> kBases = {{CNOT, U3}, {CNOT, U1, U3}, {CZ, RZ, X1}, {CZ, RPHI, RZ}, {CZ, U4}};

}  // namespace

TEST(MergeAndTranslation, RandomCircuitsKeepTheirOperatorInEveryBasis) {
  const BasicTranslationPass pass("default", 1);
  uint64_t seed = 1;
  for (const auto& basis : kBases) {
    for (int level : {0, 1}) {
      // The seed also picks the width: seed 1 gives 4 qubits, seed 2 gives 5, seed 3 gives 3.
      // Operators thus stay at 32 x 32 or smaller.
      const size_t n = 3 + seed % 3;
      Circuit c = random_circuit(n, 200, seed++);
      QProg prog;
      auto kinds = c.kinds;
      pass.merage_and_translation(c.handled, prog, kinds, c.max_qubit, 0, level, basis);
      std::vector<std::pair<uint64_t, uint64_t>> measures, expected_measures;
      const std::vector<QGate> out = program_gates(prog, &measures);
      for (const QGate& g : out) {
        // Barriers are allowed although no basis lists them. Measurements should come out as
        // QMeasure nodes, so one left as a gate would fail here.
        const bool allowed = std::find(basis.begin(), basis.end(), g.gate_type()) != basis.end() ||
                             g.gate_type() == BARRIER;
        EXPECT_TRUE(allowed) << g.name();
      }
      for (const QGate& g : c.original)
        if (g.gate_type() == Measure) expected_measures.emplace_back(g.qubits()[0], uint64_t(g.m_parameters[0]));
      // The order of the pairs counts, so measurements must leave the pass in the order they
      // entered it.
      EXPECT_EQ(measures, expected_measures);
      const auto in_segments = segments_of_gates(c.original);
      const auto out_segments = segments_of_gates(out);
      ASSERT_EQ(in_segments.size(), out_segments.size());
      for (size_t s = 0; s < in_segments.size(); ++s) {
        reference::Matrix expected = reference::Matrix::Identity(size_t{1} << n, size_t{1} << n);
        // Later gates multiply from the left because the first gate acts first on the state.
        for (const QGate& g : in_segments[s]) expected = input_operator(g, n) * expected;
        EXPECT_LE(phase_distance(product(out_segments[s], n), expected), 1e-8) << "segment " << s << " level " << level;
      }
    }
  }
}

TEST(MergeAndTranslation, MergingExamples) {
  const BasicTranslationPass pass("default", 1);
  // Works out the kinds and the highest qubit from the list, as the pass needs them.
  // handle_control is not called, so the examples use gates without separate controls.
  auto run = [&](std::vector<QGate> gates, std::vector<GateType> basis = {CNOT, U3}, int level = 1) {
    QProg prog;
    std::unordered_set<GateType> kinds;
    uint64_t max_qubit = 0;
    for (const auto& g : gates) {
      kinds.insert(g.gate_type());
      for (size_t q : g.qubits()) max_qubit = std::max<uint64_t>(max_qubit, q);
    }
    pass.merage_and_translation(gates, prog, kinds, max_qubit, 0, level, basis);
    return program_gates(prog);
  };
  // H·H is the identity, so the run disappears instead of becoming a U3.
  EXPECT_TRUE(run({QGate(H, {0}, {}), QGate(H, {0}, {})}).empty());
  // Z·Y·X is -i times the identity; a run that is the identity up to phase is dropped as well.
  EXPECT_TRUE(run({QGate(X, {0}, {}), QGate(Y, {0}, {}), QGate(Z, {0}, {})}).empty());
  const auto tt = run({QGate(T, {0}, {}), QGate(T, {0}, {})}, {CNOT, U4});
  ASSERT_EQ(tt.size(), 1u);
  EXPECT_EQ(tt[0].gate_type(), U4);
  // T·T is diag(1, i), which is S. The plain norm is used instead of phase_distance, so the U4
  // must carry the global phase too.
  EXPECT_LE((gate_operator(tt[0], 1) - kind_matrix(S, {})).norm(), 1e-12);
  // H on 2 continues across CNOT(0, 1); the open run on 2 comes last.
  const auto across = run({QGate(H, {2}, {}), QGate(X, {0}, {}), QGate(CNOT, {0, 1}, {}), QGate(H, {2}, {}),
                           QGate(Z, {2}, {})});
  // X sits on the control of the CNOT and has to come out before it. H, H and Z on qubit 2 reduce
  // to Z and fill one gate, so five gates become three.
  ASSERT_EQ(across.size(), 3u);
  EXPECT_EQ(across[0].gate_type(), U3);
  EXPECT_EQ(across[0].qubits(), (std::vector<size_t>{0}));
  EXPECT_EQ(across[1].gate_type(), CNOT);
  EXPECT_EQ(across[2].qubits(), (std::vector<size_t>{2}));
  // Daggered CNOT-chain: gates reversed and toggled.
  const auto dagger = run({QGate(CZ, {0, 1}, {}).dagger()}, {CNOT, H}, 0);
  // The textbook chain H, CNOT, H reads the same backwards and its gates are their own inverses,
  // so the dagger flags are what shows the inversion.
  ASSERT_EQ(dagger.size(), 3u);
  for (const auto& g : dagger) EXPECT_TRUE(g.is_dagger());
}

TEST(MergeAndTranslation, ParallelPathEqualsSequentialPath) {
  const BasicTranslationPass pass("default", 1);
  for (int level : {0, 1}) {
    for (size_t count : {2100u, 20001u}) {
      // The generator is not reseeded between the two runs, so the circuit must be a deterministic
      // one; a controlled RPHI would get different random numbers in the second run.
      Circuit c = random_circuit(5, count, 40 + count, true, true);
      QProg sequential, parallel;
      auto k1 = c.kinds, k2 = c.kinds;
      pass.merage_and_translation(c.handled, sequential, k1, c.max_qubit, 0, level, {CNOT, U3});
      // Over 2000 heavy gates (or over 20000 gates) the work is split into chunks.
      pass.merage_and_translation(c.handled, parallel, k2, c.max_qubit, count > 20000 ? 0 : 2001, level,
                                  {CNOT, U3});
      expect_same_program(sequential, parallel);
      if (count > 20000) break;  // one large case is enough
    }
  }
}

TEST(MergeAndTranslation, RepeatedRunsAgree) {
  const BasicTranslationPass pass("default", 1);
  // Same width, size, seed and flags as the 2100-gate circuit of the test above, here run twice
  // with identical arguments.
  Circuit c = random_circuit(5, 2100, 2140, true, true);
  QProg a, b;
  auto k1 = c.kinds, k2 = c.kinds;
  pass.merage_and_translation(c.handled, a, k1, c.max_qubit, 0, 0, {CNOT, U3});
  pass.merage_and_translation(c.handled, b, k2, c.max_qubit, 0, 0, {CNOT, U3});
  expect_same_program(a, b);
}

TEST(MergeAndTranslation, DecomposerDrawsComeFromTheCallingThreadOnBothPaths) {
  const BasicTranslationPass pass("default", 1);
  // Controlled RPHI is allowed here, since this test is about the random draws and reseeds before
  // each run.
  Circuit c = random_circuit(4, 2100, 77);
  for (int i = 0; i < 20; ++i) {
    // Random two-qubit unitaries on neighbours of a ring, such as (3, 0) for i = 3. They go
    // straight into `handled`, so ORACLE has to be added to `kinds` by hand.
    c.handled.push_back(QOracle({size_t(i % 4), size_t((i + 1) % 4)}, reference::random_unitary(4, 500 + i)));
    c.kinds.insert(ORACLE);
  }
  // The shared decomposer draws numbers when it is first built: build it first.
  TwoQubitBasisDecomposer::getInstance();
  for (int level : {0, 1}) {
    QProg sequential, parallel;
    auto k1 = c.kinds, k2 = c.kinds;
    internal::reseed_random_generator(99);
    pass.merage_and_translation(c.handled, sequential, k1, c.max_qubit, 0, level, {CZ, U4});
    // The first run has moved the generator on. With the same starting seed, equal parameters mean
    // that both paths use the same numbers in the same order.
    internal::reseed_random_generator(99);
    pass.merage_and_translation(c.handled, parallel, k2, c.max_qubit, 2001, level, {CZ, U4});
    expect_same_program(sequential, parallel);
  }
}

TEST(MergeAndTranslation, EmptyBasisAndEmptyList) {
  const BasicTranslationPass pass("default", 1);
  std::vector<QGate> gates = {QGate(H, {0}, {}), QGate(Measure, {0}, {1.0})};
  std::unordered_set<GateType> kinds = {H, Measure};
  QProg prog;
  pass.merage_and_translation(gates, prog, kinds, 0, 0, 1, {});
  ASSERT_EQ(prog.m_nodes.size(), 2u);
  // With an empty basis the list is passed through as it is, so the measurement is still a gate
  // and not a QMeasure node.
  EXPECT_EQ(std::get<QGate>(prog.m_nodes[1]).gate_type(), Measure);
  QProg chip;
  pass.merage_and_translation(gates, chip, kinds, 0, 0, 1, {}, {}, false);
  // The chip form, chosen by the final false, writes nothing at all for an empty basis.
  EXPECT_TRUE(chip.m_nodes.empty());
  std::vector<QGate> none;
  QProg empty;
  pass.merage_and_translation(none, empty, kinds, 0, 0, 1, {CNOT, U3});
  EXPECT_TRUE(empty.m_nodes.empty());
}

TEST(ChipConversion, DecomposeToRPhiTable) {
  std::vector<double> phases = {0, 0, 0.25};
  // For a CZ on qubits 0 and 1: 0.1 belongs to qubit 0 and 0.2 to qubit 1.
  const CompensateMap map = {{{0, 1}, {0.1, 0.2}}};
  QGate x = decompose_to_RPhi(QGate(X, {2}, {}), phases, map, false);
  EXPECT_EQ(x.gate_type(), RPHI);
  // X is a half turn about an axis in the XY plane, and the phase stored for its qubit, 0.25,
  // becomes the axis angle.
  EXPECT_EQ(x.m_parameters, (std::vector<double>{kPi, 0.25}));
  EXPECT_EQ(decompose_to_RPhi(QGate(X1, {2}, {}), phases, map, false).m_parameters,
            (std::vector<double>{kPi / 2, 0.25}));
  // The dagger negates the turn and leaves the axis angle alone.
  EXPECT_EQ(decompose_to_RPhi(QGate(X1, {2}, {}).dagger(), phases, map, false).m_parameters,
            (std::vector<double>{-kPi / 2, 0.25}));
  EXPECT_DOUBLE_EQ(phases[2], 0.25);
  QGate i = decompose_to_RPhi(QGate(RZ, {0}, {0.3}), phases, map, false);
  EXPECT_EQ(i.gate_type(), I);
  // RZ yields no pulse: it turns into I, and its angle is subtracted from the stored phase, 0 -
  // 0.3. The daggered RZ below adds it back.
  EXPECT_DOUBLE_EQ(phases[0], -0.3);
  decompose_to_RPhi(QGate(RZ, {0}, {0.3}).dagger(), phases, map, false);
  EXPECT_DOUBLE_EQ(phases[0], 0.0);
  phases = {0, 0, 0};
  decompose_to_RPhi(QGate(CZ, {0, 1}, {}), phases, map, true);
  EXPECT_DOUBLE_EQ(phases[0], -0.1);
  EXPECT_DOUBLE_EQ(phases[1], -0.2);
  phases = {0, 0, 0};
  decompose_to_RPhi(QGate(CZ, {1, 0}, {}), phases, map, true);
  // The amounts follow the qubit, not its position in the gate, so CZ(1, 0) gives the same result
  // as CZ(0, 1).
  EXPECT_DOUBLE_EQ(phases[0], -0.1);
  EXPECT_DOUBLE_EQ(phases[1], -0.2);
  decompose_to_RPhi(QGate(CZ, {1, 0}, {}), phases, map, false);
  // With the last argument false no compensation is applied, so the phase stays at -0.1.
  EXPECT_DOUBLE_EQ(phases[0], -0.1);
  try {
    decompose_to_RPhi(QGate(H, {0}, {}), phases, map, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "decompose_to_RPhi: Not case H");
  }
  std::vector<double> before = phases;
  try {
    decompose_to_RPhi(QGate(CZ, {2, 1}, {}), phases, map, true);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invaild compensate qubit pair 2, 1");
  }
  // The pair has to be looked up before a phase is touched, so the failed call leaves the phases
  // as they were.
  EXPECT_EQ(phases, before);
}

TEST(ChipConversion, RPhiModeLeavesADiagonalFrame) {
  const BasicTranslationPass pass("default", 1);
  for (int level : {0, 1}) {
    for (bool parallel : {false, true}) {
      Circuit c = random_circuit(3, 120, 70 + level, false);
      QProg prog;
      auto kinds = c.kinds;
      // The heavy-gate count is passed in rather than counted, so 2001 sends even 120 gates down
      // the chunked path.
      pass.merage_and_translation(c.handled, prog, kinds, c.max_qubit, parallel ? 2001 : 0, level, {RPHI, CZ}, {},
                                  false);
      const auto out = program_gates(prog);
      for (const QGate& g : out) EXPECT_TRUE(g.gate_type() == RPHI || g.gate_type() == CZ) << g.name();
      reference::Matrix expected = reference::Matrix::Identity(8, 8);
      for (const QGate& g : c.original) expected = input_operator(g, 3) * expected;
      // Z turns are kept as phases and not emitted, so the output lacks a final diagonal D:
      // expected = D·out. Multiplying by the adjoint of the output isolates D; a pulse about a
      // wrong axis would leave entries off the diagonal.
      const reference::Matrix frame = expected * product(out, 3).adjoint();
      EXPECT_LE((frame - reference::Matrix(frame.diagonal().asDiagonal())).norm(), 1e-8);
    }
  }
}

TEST(ChipConversion, JsonEntry) {
  const BasicTranslationPass pass("default", 1);
  Circuit c = random_circuit(3, 60, 90);
  for (std::vector<GateType> basis : {std::vector<GateType>{RPHI, CZ}, {RPHI, RZ}}) {
    QProg prog, chip_prog;
    auto kinds = c.kinds;
    // All three pairs of a three-qubit register are listed, since random gates can fall on any of
    // them.
    const CzDurationMap durations = {{{0, 1}, 30}, {{0, 2}, 30}, {{1, 2}, 30}};
    const std::string json = pass.merage_and_translation_to_json(c.handled, prog, chip_prog, kinds, c.max_qubit, 0, 1,
                                                                 basis, {}, false, 20, 40, 10, 0, durations);
    for (const QGate& g : program_gates(chip_prog))
      EXPECT_TRUE(g.gate_type() == RPHI || g.gate_type() == CZ || g.gate_type() == BARRIER) << g.name();
    ChipBackend chip;
    chip.m_cz_map = durations;
    chip.m_single_gate_duration = 20;
    chip.m_cz_duration = 40;
    chip.m_echo_duration = 10;
    // The text must be what the chip program itself prints for a backend with the same durations:
    // 20, 40 and 10 in the call match the three fields set above.
    EXPECT_EQ(json, chip_prog.to_instruction(chip, 1, true));
    EXPECT_FALSE(program_gates(prog).empty());
  }
  QProg prog, chip_prog;
  auto kinds = c.kinds;
  EXPECT_THROW(pass.merage_and_translation_to_json(c.handled, prog, chip_prog, kinds, c.max_qubit, 0, 1, {CNOT, U3},
                                                   {}, false, 1, 1, 1, 0, {}),
               std::runtime_error);
  // {CNOT, U3} is refused for the chip form before the ordinary program receives a node.
  EXPECT_TRUE(prog.m_nodes.empty());
  EXPECT_EQ(pass.merage_and_translation_to_json(c.handled, prog, chip_prog, kinds, c.max_qubit, 0, 1, {}, {}, false, 1,
                                                1, 1, 0, {}),
            "");
}

TEST(MergeAndTranslation, BadInputChangesNothing) {
  const BasicTranslationPass pass("default", 1);
  // The CNOT reaches qubit 5 while the calls below give 2 as the highest. The valid H comes first,
  // so a check made gate by gate while writing would leave a node behind.
  std::vector<QGate> gates = {QGate(H, {0}, {}), QGate(CNOT, {0, 5}, {})};
  std::unordered_set<GateType> kinds = {H, CNOT};
  QProg prog, chip_prog;
  EXPECT_THROW(pass.merage_and_translation(gates, prog, kinds, 2, 0, 1, {CNOT, U3}), std::out_of_range);
  EXPECT_THROW(pass.merage_and_translation(gates, prog, kinds, 2, 0, 1, {RPHI, CZ}, {}, false), std::out_of_range);
  EXPECT_THROW(pass.merage_and_translation_to_json(gates, prog, chip_prog, kinds, 2, 0, 1, {RPHI, CZ}, {}, false, 1, 1,
                                                   1, 0, {}),
               std::out_of_range);
  EXPECT_TRUE(prog.m_nodes.empty());
  std::vector<QGate> ms = {QGate(MS, {0, 1}, {})};
  std::unordered_set<GateType> ms_kinds = {MS};
  EXPECT_THROW(pass.merage_and_translation(ms, prog, ms_kinds, 1, 0, 1, {CNOT, U3}), std::runtime_error);
  EXPECT_TRUE(prog.m_nodes.empty());
  // A measurement without its classical bit parameter, reported with a different exception type
  // from an untranslatable kind.
  std::vector<QGate> broken_measure = {QGate(Measure, {0}, {})};
  std::unordered_set<GateType> measure_kinds = {Measure};
  EXPECT_THROW(pass.merage_and_translation(broken_measure, prog, measure_kinds, 0, 0, 1, {CNOT, U3}),
               std::invalid_argument);
}
