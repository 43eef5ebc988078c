/*
 * Checks that gates gathered into blocks act as the original circuit does, and that measurements,
 * noise, barriers and dynamic programs stay in place between them. Most tests fill a QProg, call
 * collect_nq_blocks and compare operators or states with a reference computed from the original
 * gates. Others call generate_operation_oracle and get_circuit_state directly, or BlockedGates,
 * which makes the same blocks a range at a time. Bit order matters throughout: the j-th target of
 * a gate is bit j of its matrix, and a merged block lists its qubits in ascending order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "Core/RozudavCircuit/BlockedGates.h"
#include "FusionTestSupport.h"

using namespace fusion_test;

namespace {

// For products of a few gates; the random circuits below allow 1e-9, as rounding adds up over
// longer products.
constexpr double kTight = 1e-10;

// Takes only gates that are direct nodes of the program. Other nodes are skipped silently, nested
// programs included.
std::vector<QGate> top_gates(const QProg& program) {
  std::vector<QGate> gates;
  for (const auto& node : program.m_nodes)
    if (const auto* gate = std::get_if<QGate>(&node)) gates.push_back(*gate);
  return gates;
}

// The operator of `gates` restricted to `qubits` (ascending; the j-th is bit j).
Matrix local_operator(const std::vector<QGate>& gates, const std::vector<size_t>& qubits) {
  std::vector<QGate> renumbered;
  for (QGate gate : gates) {
    // A qubit becomes its position in the list: with {3, 4, 5}, qubit 4 turns into 1. One that is
    // not listed would become qubits.size(), past the last valid bit, so callers must list each
    // qubit the gates touch. The loop works on copies, and the caller's gates keep their numbers.
    for (auto& q : gate.m_target_qubits) q = std::find(qubits.begin(), qubits.end(), q) - qubits.begin();
    for (auto& q : gate.m_control_qubits) q = std::find(qubits.begin(), qubits.end(), q) - qubits.begin();
    renumbered.push_back(gate);
  }
  return reference_operator(renumbered, qubits.size());
}

// Compares the whole message, trailing spaces included. An exception of another type is not caught
// here and fails the test by leaving it.
template <class Error>
void expect_error(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Both qubits are listed as targets and the control list stays empty; for a CNOT, a is the control
// and b the target.
QGate two(GateType type, size_t a, size_t b) { return QGate(type, {a, b}, {}); }

}  // namespace

TEST(Blocks, ProgramWithoutGatesKeepsItsMeasurements) {
  QProg program;
  program << QMeasure(Qubit(1), CBit(0)) << QMeasure(Qubit(0), CBit(1));
  const QProg blocks = program.collect_nq_blocks(4);
  ASSERT_EQ(blocks.m_nodes.size(), 2u);
  // Measurements keep program order, qubit 1 before qubit 0, and are not sorted.
  EXPECT_EQ(std::get<QMeasure>(blocks.m_nodes[0]).get_qubit(), 1u);
  EXPECT_EQ(std::get<QMeasure>(blocks.m_nodes[1]).get_qubit(), 0u);
  EXPECT_NE(blocks.m_name, program.m_name);
  EXPECT_TRUE(QProg().collect_nq_blocks(4).m_nodes.empty());
}

TEST(Blocks, TwoQubitBlockHasQubitZeroOnBitZero) {
  QProg program;
  program << QGate(H, {0}, {}) << two(CNOT, 0, 1) << QGate(H, {1}, {});
  const auto gates = top_gates(program.collect_nq_blocks(4));
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].gate_type(), ORACLE);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 1}));
  const Matrix h = QGate(H, {0}, {}).matrix(false);
  Matrix cnot = Matrix::Zero(4, 4);  // control qubit 0 (bit 0), target qubit 1
  // Columns are inputs and rows outputs: input 1, with only qubit 0 set, goes to row 3, where both
  // are set. In the product below the gate applied last stands leftmost.
  cnot(0, 0) = cnot(2, 2) = cnot(3, 1) = cnot(1, 3) = 1;
  const Matrix expected = reference::embed(h, {1}, 2) * cnot * reference::embed(h, {0}, 2);
  EXPECT_LT(distance(gates[0].matrix(false), expected), kTight);
}

TEST(Blocks, OneQubitBlockBecomesU4) {
  QProg program;
  program << QGate(X, {0}, {});
  const auto gates = top_gates(program.collect_nq_blocks(4));
  ASSERT_EQ(gates.size(), 1u);
  // A block on a single qubit comes out as U4 instead of ORACLE, even when it holds just one gate.
  EXPECT_EQ(gates[0].gate_type(), U4);
  EXPECT_LT(distance(gates[0].matrix(false), QGate(X, {0}, {}).matrix(false)), kTight);
}

// Each case fixes which gates share a block and the order in which the blocks come out. Gates need
// no common qubit to be joined: of five H gates on separate qubits, the first four fill a block of
// four and the fifth starts another. In the late pair case X on qubit 4 keeps a block of its own,
// although CZ(3, 4) after it would have had room for it.
TEST(Blocks, PartitionExamples) {
  struct Expected {
    std::vector<size_t> qubits;
    std::vector<size_t> members;  // positions in the input
  };
  struct Case {
    const char* name;
    int n;
    std::vector<QGate> gates;
    std::vector<Expected> blocks;  // in emission order
  };
  // With four qubits allowed, the first three CZ gates fill 0 to 3; CZ(3, 4) would bring a fifth
  // qubit, so it opens a new block, which CZ(4, 5) then joins. With two allowed, each CZ stands
  // alone.
  const std::vector<QGate> chain = {two(CZ, 0, 1), two(CZ, 1, 2), two(CZ, 2, 3), two(CZ, 3, 4), two(CZ, 4, 5)};
  const std::vector<Case> cases = {
      {"five one-qubit gates",
       4,
       {QGate(H, {0}, {}), QGate(H, {1}, {}), QGate(H, {2}, {}), QGate(H, {3}, {}), QGate(H, {4}, {})},
       {{{0, 1, 2, 3}, {0, 1, 2, 3}}, {{4}, {4}}}},
      {"chain of four", 4, chain, {{{0, 1, 2, 3}, {0, 1, 2}}, {{3, 4, 5}, {3, 4}}}},
      {"chain of two", 2, chain, {{{0, 1}, {0}}, {{1, 2}, {1}}, {{2, 3}, {2}}, {{3, 4}, {3}}, {{4, 5}, {4}}}},
      {"late pair",
       4,
       {two(CZ, 0, 1), two(CZ, 2, 3), two(CZ, 1, 2), QGate(X, {4}, {}), two(CZ, 3, 4)},
       {{{0, 1, 2, 3}, {0, 1, 2}}, {{4}, {3}}, {{3, 4}, {4}}}},
  };
  for (const Case& c : cases) {
    QProg program;
    for (const QGate& gate : c.gates) program << gate;
    const auto gates = top_gates(program.collect_nq_blocks(c.n));
    ASSERT_EQ(gates.size(), c.blocks.size()) << c.name;
    for (size_t b = 0; b < gates.size(); ++b) {
      const Expected& expected = c.blocks[b];
      EXPECT_EQ(ascending(gates[b].qubits()), expected.qubits) << c.name << " block " << b;
      std::vector<QGate> members;
      for (size_t position : expected.members) members.push_back(c.gates[position]);
      // Comparing matrices shows which gates went into the block, which the qubit list alone would
      // not. The block's matrix knows only its own qubits, so the members are renumbered to match.
      EXPECT_LT(distance(gates[b].matrix(false), local_operator(members, expected.qubits)), kTight)
          << c.name << " block " << b;
    }
  }
}

TEST(Blocks, KeptNodesSplitTheBlocks) {
  QProg program;
  // Width four would have room for all of these gates in one block, so only the kept nodes can
  // hold them apart. The four runs checked below are H, H, X and X, standing before the barrier,
  // the measurement, the noise and ECHO; no gate stands between ECHO and IDLE.
  program << QGate(H, {0}, {}) << QGate(BARRIER, {0, 1}, {}) << QGate(H, {1}, {}) << QMeasure(Qubit(1), CBit(0))
          << QGate(X, {1}, {}) << Karus({0}, {{1, 0, 0, 1}}) << QGate(X, {0}, {}) << QGate(ECHO, {2}, {})
          << QGate(IDLE, {2}, {3});
  const QProg blocks = program.collect_nq_blocks(4);
  const std::vector<std::string> kept = {"BARRIER 0 1", "measure 1 0", "karus 0 1", "ECHO 2", "IDLE 2"};
  EXPECT_EQ(split(blocks).kept, kept);
  const Split parts = split(blocks);
  for (size_t r = 0; r < 4; ++r) {
    ASSERT_EQ(parts.runs[r].size(), 1u) << r;
    EXPECT_EQ(parts.runs[r][0].gate_type(), U4) << r;
  }
}

TEST(Blocks, WideGatesAreRefusedBeforeAnyBlock) {
  QProg program;
  // The wide gate comes last, after a gate and a measurement that could be handled, and still the
  // whole program is refused.
  program << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0)) << QGate(X, {2}, {0, 1}, {});
  expect_error<std::runtime_error>([&] { program.collect_nq_blocks(4); },
                                   "QProg::collect_nq_blocks not support circuits with more than two qubits");
  QProg dynamic;
  // The flag alone is enough for the refusal: this program is empty, and an empty one without the
  // flag gives an empty result.
  dynamic.m_is_dynamic = true;
  expect_error<std::runtime_error>([&] { dynamic.collect_nq_blocks(4); },
                                   "Dynamic Circuit can not use gate_operations() ");
  EXPECT_THROW(QProg().collect_nq_blocks(0), std::invalid_argument);
}

TEST(Blocks, NonUnitaryBlocks) {
  QProg single;
  // A width of one does not stop the controlled H, which needs two qubits: it passes through as a
  // gate of its own instead of being refused.
  single << QGate(P0, {0}, {}) << QGate(H, {1}, {}).control(2);
  const auto kept = top_gates(single.collect_nq_blocks(1));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].gate_type(), P0);
  EXPECT_EQ(kept[0].target_qubits(), std::vector<size_t>{0});

  // A projector stays out of the blocks and keeps its place.
  QProg pair;
  pair << QGate(H, {0}, {}) << QGate(P0, {0}, {}) << two(CZ, 0, 1) << QGate(P1, {1}, {}) << QGate(X, {1}, {});
  const auto apart = top_gates(pair.collect_nq_blocks(4));
  // H, P0, CZ, P1 and X all remain separate, though they touch just two qubits. A projector's
  // matrix is not unitary, and generate_operation_oracle refuses a block that holds one.
  ASSERT_EQ(apart.size(), 5u);
  EXPECT_EQ(apart[1].gate_type(), P0);
  EXPECT_EQ(apart[3].gate_type(), P1);
  EXPECT_LT(distance(reference_operator(apart, 2), reference_operator(top_gates(pair), 2)), kTight);
}

TEST(Blocks, RandomCircuitsKeepTheirOperator) {
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    // The number of qubits runs from 2 to 6 and the width from 1 to 5. Both follow seed % 5, so
    // the width is always one less than the number of qubits.
    const size_t n = 2 + seed % 5;
    const int width = 1 + static_cast<int>(seed % 5);
    GateSource source(seed * 31, n, 2);
    QProg program;
    const auto original = source.gates(3 + seed % 40);
    for (const QGate& gate : original) program << gate;
    const QProg blocks = program.collect_nq_blocks(width);
    const auto gates = blocks.gate_operations();
    // A two-qubit gate cannot be made narrower, so with width one a result may still span two
    // qubits.
    for (const QGate& gate : gates) EXPECT_LE(gate.qubits_num(), std::max<size_t>(2, width)) << seed;
    const Matrix expected = reference_operator(original, n);
    EXPECT_LT(distance(reference_operator(gates, n), expected), 1e-9) << seed << " n=" << width;
    // The same blocks go through the engine too, which would show a block whose matrix is right
    // but whose qubit order the engine reads differently.
    EXPECT_LT(distance(engine_operator(gates, n), expected), 1e-9) << seed << " n=" << width;
  }
}

TEST(Blocks, ProgramsKeepMeasurementsNoiseAndBarriersInPlace) {
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    const size_t n = 3 + seed % 3;
    GateSource source(seed * 104729, n, 2);
    QProg dynamic;
    dynamic << QGate(X, {0}, {});
    // Marked dynamic so that collecting keeps it as one node: its X must neither be drawn into a
    // block nor end the outer program with an error.
    dynamic.m_is_dynamic = true;
    QProg program;
    for (int part = 0; part < 6; ++part) {
      for (const QGate& gate : source.gates(source.pick(0, 8))) program << gate;
      switch (source.pick(0, 4)) {
        case 0: program << QMeasure(Qubit(source.qubit()), CBit(part)); break;
        case 1: program << Karus({source.qubit()}, {{0, 1, 1, 0}}); break;
        case 2: program << QGate(BARRIER, source.distinct(2), {}); break;
        case 3: program << dynamic; break;
        default: program << QGate(IDLE, {source.qubit()}, {2}); break;
      }
    }
    const Split before = split(program);
    const Split after = split(program.collect_nq_blocks(3));
    ASSERT_EQ(after.kept, before.kept) << seed;
    ASSERT_EQ(after.runs.size(), before.runs.size()) << seed;
    // Runs are compared one by one. A gate moved across a barrier could leave the operator of the
    // whole circuit unchanged, but not that of the two runs it left and entered.
    for (size_t r = 0; r < before.runs.size(); ++r)
      EXPECT_LT(distance(engine_operator(after.runs[r], n), reference_operator(before.runs[r], n)), 1e-9)
          << seed << " run " << r;
  }
}

TEST(Blocks, OracleOfABlock) {
  const QProg program;
  std::vector<QGate> gates = {two(CNOT, 3, 1)};
  std::vector<size_t> qubits = {3, 1};
  const QGate oracle = program.generate_operation_oracle(gates, qubits);
  // The caller's list is sorted in place, and the oracle's targets follow the sorted order, not
  // the order {3, 1} that was passed.
  EXPECT_EQ(qubits, (std::vector<size_t>{1, 3}));
  EXPECT_EQ(oracle.target_qubits(), (std::vector<size_t>{1, 3}));
  Matrix cnot = Matrix::Zero(4, 4);  // control qubit 3 (bit 1), target qubit 1 (bit 0)
  // With the control on bit 1, inputs 2 and 3 change places while 0 and 1 stay.
  cnot(0, 0) = cnot(1, 1) = cnot(3, 2) = cnot(2, 3) = 1;
  EXPECT_LT(distance(oracle.matrix(false), cnot), kTight);
}

TEST(Blocks, OracleRefusals) {
  const QProg program;
  struct Case {
    const char* name;
    std::vector<QGate> gates;
    std::vector<size_t> qubits;
    std::string message;
  };
  // The checks cover the list itself, then gates that reach outside it, then the product: one
  // projector makes the block non-unitary even beside an H on the other qubit.
  const std::vector<Case> invalid = {
      {"empty list", {}, {}, "generate_operation_oracle: the qubit list is empty"},
      {"duplicates", {QGate(H, {1}, {})}, {1, 2, 1}, "the QOracle qubit_vector has duplicate members"},
      {"outside qubit", {QGate(H, {4}, {})}, {1, 2},
       "generate_operation_oracle: gate H acts on qubit 4 outside the block"},
      {"one-qubit projector", {QGate(P1, {0}, {})}, {0}, "Non-unitary matrix for QOracle-gate."},
      {"two-qubit projector", {QGate(P0, {0}, {}), QGate(H, {1}, {})}, {0, 1}, "Non-unitary matrix for QOracle-gate."},
  };
  // Each case is copied because the call takes lists it may change, as the sorting of the qubits
  // above shows.
  for (Case c : invalid)
    expect_error<std::invalid_argument>([&] { program.generate_operation_oracle(c.gates, c.qubits); }, c.message);

  std::vector<QGate> wide = {QGate(X, {2}, {0, 1}, {})};
  std::vector<size_t> three = {0, 1, 2};
  // The error type differs from the cases above, and the message names get_circuit_state although
  // the oracle was asked for.
  expect_error<std::runtime_error>([&] { program.generate_operation_oracle(wide, three); },
                                   "get_circuit_state not support circuits with more than two qubits");
  // A gate without a matrix: the error reaches the caller instead of ending
  // the process from inside the column loop.
  std::vector<QGate> no_matrix = {two(MS, 0, 1)};
  std::vector<size_t> pair = {0, 1};
  EXPECT_THROW(program.generate_operation_oracle(no_matrix, pair), std::runtime_error);
}

TEST(Blocks, CircuitState) {
  const QProg program;
  std::unordered_map<int, int> positions = {{5, 0}, {2, 1}};
  // Eight amplitudes stand for three qubits, but only two are listed, which calls for four.
  std::vector<cd> state(8, 0);
  state[0] = 1;
  expect_error<std::runtime_error>(
      [&] { program.get_circuit_state(state, {QGate(H, {5}, {})}, {5, 2}, positions); },
      "init_state.size() != std::pow(2, qubits.size())");

  // The positions decide the state bits, whatever the qubit numbers: qubit 5
  // on bit 0, qubit 2 on bit 1, and the CNOT's control is its first qubit.
  std::vector<cd> four(4, 0);
  four[1] = 1;  // qubit 5 set
  // Index 1 has the control, qubit 5, set, so bit 1 flips and the amplitude moves to index 3.
  program.get_circuit_state(four, {two(CNOT, 5, 2)}, {5, 2}, positions);
  EXPECT_EQ(four, (std::vector<cd>{0, 0, 0, 1}));
  // Continues from the state the previous call left, as the vector is updated in place. Now qubit
  // 2 controls and bit 0 flips, from index 3 to index 2.
  program.get_circuit_state(four, {two(CNOT, 2, 5)}, {5, 2}, positions);
  EXPECT_EQ(four, (std::vector<cd>{0, 0, 1, 0}));

  const std::vector<cd> saved = four;
  // The H on qubit 5 is valid and comes first, yet the state must be untouched after the throw, so
  // qubit 7 has to be found missing before any amplitude changes.
  EXPECT_THROW(program.get_circuit_state(four, {QGate(H, {5}, {}), QGate(H, {7}, {})}, {5, 2}, positions),
               std::out_of_range);
  EXPECT_EQ(four, saved);
  // A lookup that inserts missing keys would have added qubit 7 to the caller's map.
  EXPECT_EQ(positions.size(), 2u);
  // Qubit 7 has no position here either, but the width of the gate is what gets reported.
  expect_error<std::runtime_error>(
      [&] { program.get_circuit_state(four, {QGate(X, {2}, {5, 7}, {})}, {5, 2}, positions); },
      "get_circuit_state not support circuits with more than two qubits");
}

TEST(Blocks, WideRandomCircuitsKeepTheirState) {
  // Seed 1787 with blocks of five is a case where the joining rules alone
  // would make two blocks each wait for the other.
  std::vector<std::pair<uint64_t, int>> cases = {{1787, 5}};
  // Widths run from 2 to 5. The first case above, seed 1787, comes to 11 qubits and 157 gates.
  for (uint64_t seed = 1; seed <= 40; ++seed) cases.emplace_back(seed, 2 + static_cast<int>(seed % 4));
  for (const auto& [seed, width] : cases) {
    const size_t n = 6 + seed % 6;
    GateSource source(seed * 977, n, 2);
    QProg program;
    const auto original = source.gates(20 + seed % 150);
    for (const QGate& gate : original) program << gate;
    const auto blocked = program.collect_nq_blocks(width).gate_operations();
    // The plain width is the limit here, since from two upwards a two-qubit gate always fits.
    for (const QGate& gate : blocked) EXPECT_LE(gate.qubits_num(), static_cast<size_t>(width)) << seed;
    // At 11 qubits a full operator would have 2048 by 2048 entries, so a single random state of
    // 2048 amplitudes is followed instead.
    const Vector psi = reference::random_state(n, seed);
    const std::vector<cd> start(psi.data(), psi.data() + psi.size());
    QStateCPU<double> expected, actual;
    expected.init_state(n, start);
    actual.init_state(n, start);
    for (const QGate& gate : original) engine_apply(expected, gate);
    for (const QGate& gate : blocked) engine_apply(actual, gate);
    Vector reference_state = psi;
    for (const QGate& gate : original)
      reference_state = reference::apply(gate.matrix(true), ascending(gate.qubits()), {}, reference_state);
    const std::vector<cd> actual_amplitudes = actual.get_state_vector();
    const std::vector<cd> expected_amplitudes = expected.get_state_vector();
    for (size_t i = 0; i < start.size(); ++i) {
      // The engine's run of the original gates is checked as well: if only the blocked state is
      // off, the blocks are at fault, not the engine's handling of single gates.
      ASSERT_LT(std::abs(actual_amplitudes[i] - reference_state(static_cast<Eigen::Index>(i))), 1e-9) << seed;
      ASSERT_LT(std::abs(expected_amplitudes[i] - reference_state(static_cast<Eigen::Index>(i))), 1e-9) << seed;
    }
  }
}

TEST(Blocks, OracleMatrixBitsFollowTheListedTargets) {
  // A random matrix is not symmetric under a swap of its qubits, as a CZ is, so a mixed-up bit
  // order cannot go unnoticed.
  const Matrix u = reference::random_unitary(4, 12);
  QProg program;
  program << QGate(u, {3, 1}) << QGate(X, {1}, {});
  // The targets {3, 1} put qubit 3 on bit 0 of u, while the block has qubit 1 there, hence the
  // embedding at {1, 0}. X acts later, on qubit 1, and so stands on the left at bit 0.
  const Matrix expected = reference::embed(QGate(X, {0}, {}).matrix(false), {0}, 2) * reference::embed(u, {1, 0}, 2);
  const auto gates = top_gates(program.collect_nq_blocks(4));
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{1, 3}));
  EXPECT_LT(distance(gates[0].matrix(false), expected), kTight);
}

namespace {

// Stricter than comparing values: 0.0 and -0.0 count as different, so a block computed in another
// order of operations can fail even when it is numerically equal.
bool same_gate_bits(const QGate& a, const QGate& b) {
  const auto same_doubles = [](const auto* x, const auto* y, size_t count) {
    // memcmp takes no null pointer, even for no bytes (an empty vector's data() may be null).
    return count == 0 || std::memcmp(x, y, count * sizeof *x) == 0;
  };
  // The order of the terms matters: parameter counts and matrix shapes are compared before the
  // contents, so memcmp never reads past the shorter of two buffers.
  return a.gate_type() == b.gate_type() && a.is_dagger() == b.is_dagger() && a.target_qubits() == b.target_qubits() &&
         a.control_qubits() == b.control_qubits() && a.m_parameters.size() == b.m_parameters.size() &&
         same_doubles(a.m_parameters.data(), b.m_parameters.data(), a.m_parameters.size()) &&
         a.m_matrix.rows() == b.m_matrix.rows() && a.m_matrix.cols() == b.m_matrix.cols() &&
         same_doubles(a.m_matrix.data(), b.m_matrix.data(), size_t(a.m_matrix.size()));
}

}  // namespace

// The gates made a range at a time are those collect_nq_blocks makes at once,
// to the last bit, in the same order, whatever the ranges asked for.
TEST(Blocks, BlockedGatesMakeTheBlocksOfCollectNqBlocks) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    const size_t n = 3 + seed % 4;
    GateSource source(seed * 7919, n, 2, true);
    std::vector<QGate> gates;
    for (int part = 0; part < 5; ++part) {
      for (const QGate& gate : source.gates(source.pick(0, 30))) gates.push_back(gate);
      if (source.chance(0.5)) gates.push_back(QGate(BARRIER, source.distinct(2), {}));
    }
    QProg program;
    for (const QGate& gate : gates) program << gate;
    // The width follows the same seed % 4 as the number of qubits and is always two less, from 1
    // to 4.
    const size_t width = 1 + seed % 4;
    const std::vector<QGate> expected = program.collect_nq_blocks(int(width)).gate_operations(false);
    const BlockedGates blocked(gates, width);
    ASSERT_EQ(blocked.size(), expected.size()) << seed;
    std::vector<QGate> made;
    for (size_t first = 0; first < blocked.size();) {
      // Ranges are half-open and of varying length, cut off at the end. Each starts where the last
      // one stopped, so no block is made twice or left out.
      const size_t last = std::min(blocked.size(), first + source.pick(1, 7));
      for (QGate& gate : blocked.make(first, last)) made.push_back(std::move(gate));
      first = last;
    }
    ASSERT_EQ(made.size(), expected.size());
    for (size_t g = 0; g < made.size(); ++g) EXPECT_TRUE(same_gate_bits(made[g], expected[g])) << seed << " " << g;

    // Every operation at once: the blocks made, or the gates themselves.
    ASSERT_EQ(blocked.unblocked(), nullptr);
    // Called on a temporary copy, so blocked itself is unaffected by whatever all() hands over.
    const std::vector<QGate> all_blocks = BlockedGates(blocked).all();
    ASSERT_EQ(all_blocks.size(), expected.size());
    for (size_t g = 0; g < made.size(); ++g) EXPECT_TRUE(same_gate_bits(all_blocks[g], expected[g])) << seed << " " << g;

    // Without a width nothing is merged: the operations are the given gates, one for one, and
    // unblocked() points to them instead of being null.
    BlockedGates plain(gates);
    ASSERT_EQ(plain.size(), gates.size());
    const auto all = plain.make(0, plain.size());
    for (size_t g = 0; g < gates.size(); ++g) EXPECT_TRUE(same_gate_bits(all[g], gates[g]));
    ASSERT_NE(plain.unblocked(), nullptr);
    ASSERT_EQ(plain.unblocked()->size(), gates.size());
    for (size_t g = 0; g < gates.size(); ++g) EXPECT_TRUE(same_gate_bits((*plain.unblocked())[g], gates[g]));
    // This is the last use of plain, because all() may take the gates out of it.
    const std::vector<QGate> taken = std::move(plain).all();
    ASSERT_EQ(taken.size(), gates.size());
    for (size_t g = 0; g < gates.size(); ++g) EXPECT_TRUE(same_gate_bits(taken[g], gates[g]));
  }
  // One gate makes one block, so an end of 2 is out of range; it is refused, not cut down to the
  // size.
  EXPECT_THROW(BlockedGates({QGate(H, {0}, {})}, 4).make(0, 2), std::out_of_range);
  // The constructor already refuses the wide gate, before any range is asked for, with the same
  // message as collect_nq_blocks.
  expect_error<std::runtime_error>([] { BlockedGates({QGate(X, {2}, {0, 1}, {})}, 4); },
                                   "QProg::collect_nq_blocks not support circuits with more than two qubits");
  // Zero is refused even without gates, so it cannot be used to ask for no blocking; leaving the
  // width out does that.
  EXPECT_THROW(BlockedGates({}, 0), std::invalid_argument);
}
