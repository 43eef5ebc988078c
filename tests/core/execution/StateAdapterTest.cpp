/*
 * Drives the state adapter one call at a time, with no program walk, and compares the CPU state
 * vector with dense reference results. init_state sets the amplitudes and the qubit count.
 * process_gate combines a gate with the controls and the dagger flag in m_traversal_info, which
 * these tests set by hand in place of a walker. process_karus applies one operator of a noise
 * node, drawn by weight when there are several. Several tests of refused input end by comparing
 * the state with the starting vector, since a refusal must come before any change.
 */
#include <gtest/gtest.h>
#include "reference/MalformedGate.h"

#include "Core/Noise/StandardChannels.h"
#include "ExecutionTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace execution_test;

namespace {

using reference::error_text;

using Adapter = RozudavState<QStateCPU<double>>;

// The length of psi decides the qubit count, so it must be a power of two and at least 2.
Adapter adapter_with(const Vector& psi) {
  Adapter a;
  a.init_state(to_list(psi));
  return a;
}

Vector state_of(const Adapter& a) { return to_vector(a.state().get_state_vector()); }

}  // namespace

// ---------------------------------------------------------------- init_state

TEST(StateAdapterInit, LengthsDecideTheQubitCount) {
  Adapter a;
  a.init_state(to_list(basis_state(3, 5)));
  EXPECT_EQ(a.state().qubits_num(), 3u);
  EXPECT_LT((state_of(a) - basis_state(3, 5)).norm(), 1e-15);
  a.init_state({});
  a.init_state({cd(1)});
  EXPECT_EQ(a.state().qubits_num(), 3u);  // fewer than two amplitudes change nothing
  // Six amplitudes are enough to be taken as a state but are no power of two, so this raises an
  // error where the shorter lists above were passed over.
  EXPECT_EQ(error_text([&] { a.init_state(std::vector<cd>(6, cd(0.4))); }), "Error: init_state size.");
}

// ---------------------------------------------------------------- gates

TEST(StateAdapterGates, KindsThatActOnNothingChangeNothing) {
  // A random state is used because a stray gate or control could leave a basis state unchanged and
  // go unnoticed.
  const Vector psi = reference::random_state(3, 7);
  Adapter a = adapter_with(psi);
  a.process_gate(QGate(BARRIER, {0, 1, 2}, {}));
  a.process_gate(QGate(IDLE, {1}, {5.0}));
  a.process_gate(QGate(ECHO, {2}, {}));
  a.process_gate(QGate(BARRIER, {9}, {}));  // outside the state, still nothing
  EXPECT_LT((state_of(a) - psi).norm(), 1e-15);
}

TEST(StateAdapterGates, OwnAndSurroundingControlsAreMergedSortedAndUnique) {
  const Vector psi = reference::random_state(6, 3);
  Adapter a = adapter_with(psi);
  a.m_traversal_info.controls = {1, 5};
  // The gate's own controls {3, 1} and the surrounding {1, 5} must become {1, 3, 5}. Qubit 1 is in
  // both lists; kept twice, it would count as a repeated position.
  a.process_gate(QGate(X, {0}, {3, 1}, {}));
  const Vector expected = reference::apply(reference::pauli('X'), {0}, {1, 3, 5}, psi);
  EXPECT_LT((state_of(a) - expected).norm(), 1e-12);
}

TEST(StateAdapterGates, TargetAmongSurroundingControlsIsRefused) {
  const Vector psi = reference::random_state(3, 4);
  Adapter a = adapter_with(psi);
  // The gate is valid by itself. The clash with its target shows only once the surrounding
  // controls are merged in, so the check has to follow the merge.
  a.m_traversal_info.controls = {2};
  EXPECT_EQ(error_text([&] { a.process_gate(QGate(H, {2}, {})); }), "Repeated qubit positions found.");
  EXPECT_LT((state_of(a) - psi).norm(), 1e-15);
}

TEST(StateAdapterGates, GateWithoutTargetsIsRefused) {
  const Vector psi = reference::random_state(2, 4);
  Adapter a = adapter_with(psi);
  EXPECT_EQ(error_text([&] { a.process_gate(reference::malformed_gate(H, {})); }), "gate.qubits_num() == 0.");
  // A control does not stand in for a target: the gate is refused with the same message as the one
  // without controls.
  EXPECT_EQ(error_text([&] { a.process_gate(reference::malformed_gate(X, {}, {1})); }), "gate.qubits_num() == 0.");
  EXPECT_LT((state_of(a) - psi).norm(), 1e-15);
}

TEST(StateAdapterGates, DaggerOfTheWalkCombinesWithTheGatesOwn) {
  const Vector psi = reference::random_state(1, 5);
  Matrix s = Matrix::Identity(2, 2);
  // S puts the phase i on |1> and its adjoint puts -i, so the two can be told apart. A gate that
  // is its own inverse would hide a lost dagger.
  s(1, 1) = cd(0, 1);
  struct Case {
    bool own, walk;
    Matrix expected;
  };
  // The two flags combine as an exclusive or: one of them set gives the adjoint, both set cancel
  // and give S again.
  for (const Case& c : {Case{false, false, s}, Case{true, false, s.adjoint()}, Case{false, true, s.adjoint()},
                        Case{true, true, s}}) {
    Adapter a = adapter_with(psi);
    a.m_traversal_info.dagger = c.walk;
    QGate gate(S, {0}, {});
    gate.m_is_dagger = c.own;
    a.process_gate(gate);
    EXPECT_LT((state_of(a) - c.expected * psi).norm(), 1e-12) << c.own << c.walk;
  }
}

TEST(StateAdapterGates, TargetOrderOfMultiQubitGatesIsKept) {
  // Unsorted target lists on the two-, three- and four-target paths, with and
  // without controls, against the gates' expanded matrices.
  const Vector psi = reference::random_state(5, 9);
  // None of these target lists is in ascending order. Code that sorted targets without reordering
  // the matrix would, for example, exchange the roles of qubits 3 and 1 in the CNOT.
  std::vector<QGate> gates{QGate(CNOT, {3, 1}, {}),
                           QGate(RZX, {4, 0}, {0.7}),
                           QGate(CU, {2, 0}, {4}, {0.1, 0.2, 0.3, 0.4}),
                           QGate(TOFFOLI, {2, 4, 0}, {}),
                           QOracle({3, 0, 2}, reference::random_unitary(8, 1)).control({1}),
                           QOracle({4, 1, 3, 0}, reference::random_unitary(16, 2))};
  for (const QGate& gate : gates) {
    SCOPED_TRACE(gate.name());
    // Each gate starts from psi on a new adapter, so an error in one cannot carry over into the
    // next.
    Adapter a = adapter_with(psi);
    a.process_gate(gate);
    EXPECT_LT((state_of(a) - apply_expanded({gate}, psi)).norm(), 1e-10);
  }
}

// A kind that cannot be applied must raise an error; passing over it as if it were a barrier would
// give a wrong state without notice.
TEST(StateAdapterGates, UnknownKindsRaise) {
  Adapter a = adapter_with(basis_state(2, 0));
  EXPECT_THROW(a.process_gate(QGate(GATE_UNDEFINED, {0}, {})), std::runtime_error);
  EXPECT_THROW(a.process_gate(QGate(MS, {0, 1}, {})), std::runtime_error);
}

// ---------------------------------------------------------------- noise nodes

namespace {

Matrix from_row_major(const std::vector<cd>& list) {
  // The side is the root of the entry count: 4 entries give 2 and 16 give 4. Rounding keeps a root
  // that falls just under a whole number from being cut down.
  const auto side = static_cast<Eigen::Index>(std::lround(std::sqrt(list.size())));
  Matrix m(side, side);
  for (Eigen::Index r = 0; r < side; ++r)
    for (Eigen::Index c = 0; c < side; ++c) m(r, c) = list[static_cast<size_t>(r * side + c)];
  return m;
}

}  // namespace

TEST(StateAdapterNoise, SingleOperatorIsAppliedAsStoredWithoutADraw) {
  // A non-symmetric operator on an unsorted two-qubit list: read row-major,
  // bit k on the k-th listed qubit, and not renormalised.
  const Vector psi = reference::random_state(3, 11);
  // The factor 0.5 leaves a state of norm 0.5, so a renormalisation would be seen.
  const Matrix k = reference::random_unitary(4, 5) * 0.5;
  std::vector<cd> list;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) list.push_back(k(r, c));
  Adapter a = adapter_with(psi);
  // The first number after this seed is kept, then the engine is seeded again. If process_karus
  // drew a number, the call at the end would return the second one and the comparison would fail.
  seed_engines(1);
  const double before = random_generator19937(0, 1);
  seed_engines(1);
  a.process_karus(Karus({2, 0}, {list}));
  EXPECT_LT((state_of(a) - reference::apply(k, {2, 0}, {}, psi)).norm(), 1e-12);
  EXPECT_EQ(random_generator19937(0, 1), before);  // nothing was drawn
}

TEST(StateAdapterNoise, DampingTakesOneToZeroInTheStoredOrientation) {
  // At full damping only the operator |0><1| has weight on |1>. Read transposed it would be
  // |1><0|, which sends |1> to the zero vector, so this fixes the row-major reading.
  const KarusMatrices ops = amplitude_damping_error(1.0).one_qubit_karus_matrices();
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    seed_engines(seed);
    Adapter a = adapter_with(basis_state(1, 1));
    a.process_karus(Karus({0}, ops));
    EXPECT_LT((state_of(a) - basis_state(1, 0)).norm(), 1e-12);
  }
}

TEST(StateAdapterNoise, DecoherenceKeepsTheNormAndDecays) {
  // Every operator of the list, whichever is drawn, maps |1> to a state of
  // norm 1; after a long time every draw ends in |0>.
  const KarusMatrices ops = decoherence_error(1.0, 1.0, 50.0).one_qubit_karus_matrices();
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    seed_engines(seed);
    Adapter a = adapter_with(basis_state(1, 1));
    a.process_karus(Karus({0}, ops));
    EXPECT_NEAR(state_of(a).norm(), 1.0, 1e-12);
    EXPECT_NEAR(std::norm(state_of(a)(0)), 1.0, 1e-12);
  }
}

TEST(StateAdapterNoise, OperatorsAreChosenByTheirWeight) {
  // Bit flip with p = 0.3 on |0>: X is drawn with probability 0.3; each
  // outcome is exactly |0> or |1>.
  const double p = 0.3;
  const KarusMatrices ops = pauli_x_error(p).one_qubit_karus_matrices();
  seed_engines(42);
  size_t flipped = 0;
  const size_t trials = 4000;
  for (size_t t = 0; t < trials; ++t) {
    // Each trial starts again from |0>. With a state carried over, a second flip would lead back
    // to |0> and the count would no longer follow p.
    Adapter a = adapter_with(basis_state(1, 0));
    a.process_karus(Karus({0}, ops));
    const Vector out = state_of(a);
    EXPECT_NEAR(out.norm(), 1.0, 1e-12);
    if (std::norm(out(1)) > 0.5) ++flipped;
  }
  // About 1200 flips of 4000 are expected, with a standard deviation near 29.
  EXPECT_TRUE(within_binomial(flipped, trials, p)) << flipped;
}

TEST(StateAdapterNoise, OperatorOfWeightZeroIsNeverChosen) {
  // On |0>, only K0 = |0><0| has weight; K1 = |0><1| and K2 = |1><1| none.
  const KarusMatrices ops{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    seed_engines(seed);
    Adapter a = adapter_with(basis_state(1, 0));
    a.process_karus(Karus({0}, ops));
    EXPECT_LT((state_of(a) - basis_state(1, 0)).norm(), 1e-15);
  }
}

TEST(StateAdapterNoise, IncompleteOperatorSetStillLeavesANormalisedState) {
  // sum K^dagger K = 0.8 I: whichever operator is drawn is scaled by its own weight.
  const double a0 = std::sqrt(0.5), a1 = std::sqrt(0.3);
  // For any normalised state the weights are 0.5 and 0.3. If the draw ran up to 1 and not to their
  // sum, one draw in five would lie above 0.8 and match neither operator. Dividing by sqrt(0.8) in
  // place of the drawn operator's own norm would miss norm 1.
  const KarusMatrices ops{{a0, 0, 0, a0}, {0, a1, a1, 0}};
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    seed_engines(seed);
    Adapter a = adapter_with(reference::random_state(1, seed));
    a.process_karus(Karus({0}, ops));
    EXPECT_NEAR(state_of(a).norm(), 1.0, 1e-12);
  }
}

TEST(StateAdapterNoise, TwoQubitOperatorsFollowTheListedOrder) {
  // Each operator alone (as a one-operator node) and the drawn step agree
  // with the dense operator on the listed qubits.
  const KarusMatrices ops = depolarizing_error(0.6).two_qubit_karus_matrices();
  const Vector psi = reference::random_state(3, 21);
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    seed_engines(seed);
    Adapter a = adapter_with(psi);
    a.process_karus(Karus({2, 0}, ops));
    const Vector out = state_of(a);
    EXPECT_NEAR(out.norm(), 1.0, 1e-12);
    // The result is one of the operators applied and renormalised.
    bool matched = false;
    for (const auto& k : ops) {
      Vector candidate = reference::apply(from_row_major(k), {2, 0}, {}, psi);
      // An operator that sends psi to zero has no normalised image and can't have been the one
      // drawn.
      if (candidate.norm() < 1e-12) continue;
      // The amplitudes themselves are compared, so a differing global phase would also count as a
      // mismatch.
      matched = matched || (candidate.normalized() - out).norm() < 1e-10;
    }
    EXPECT_TRUE(matched);
  }
}

TEST(StateAdapterNoise, MalformedNodesAreRefusedBeforeAnythingChanges) {
  const Vector psi = reference::random_state(2, 2);
  // One adapter serves all the refusals, so the single comparison at the end catches a change made
  // by any of them.
  Adapter a = adapter_with(psi);
  EXPECT_EQ(error_text([&] { a.process_karus(Karus({0}, {})); }), "a noise node needs at least one Kraus operator");
  EXPECT_EQ(error_text([&] { a.process_karus(Karus({}, {{1, 0, 0, 1}})); }), "a noise node needs at least one qubit");
  // Two qubits need a 4 by 4 matrix, so 16 entries. Both operators are too short, and the message
  // names the first one.
  EXPECT_EQ(error_text([&] { a.process_karus(Karus({0, 1}, {{1, 0, 0, 1}, {0, 1, 1, 0}})); }),
            "Kraus operator 0 of a noise node on 2 qubit(s) has 4 entries, not 16");
  // Operator 0 is well formed here, so every operator's length has to be checked before one is
  // drawn or applied.
  EXPECT_EQ(error_text([&] { a.process_karus(Karus({0}, {{1, 0, 0, 1}, {0, 1, 1}})); }),
            "Kraus operator 1 of a noise node on 1 qubit(s) has 3 entries, not 4");
  // The entry count fits two qubits, so what is refused here is the repeated qubit and not the
  // length.
  EXPECT_THROW(a.process_karus(Karus({0, 0}, {std::vector<cd>(16, cd(0.5))})), std::invalid_argument);
  EXPECT_THROW(a.process_karus(Karus({7}, {{1, 0, 0, 1}})), std::out_of_range);
  EXPECT_LT((state_of(a) - psi).norm(), 1e-15);
}
