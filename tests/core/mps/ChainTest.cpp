// Building the chain, copying and contracting it, and moving qubits along it.

#include <functional>

#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace mps_test {
namespace {

// Checks a chain's tensors, its Schmidt values and its two qubit-position maps on small registers,
// against hand-worked values or dense state-vector math. The edge cases are tables of named
// lambdas handed to one runner, and each lambda builds its own chain, so no case depends on the
// one before. Amplitudes are first held by one init_state overload and turned into a chain only by
// the later three-argument call. The move tests read both maps after a gate, since gates on
// distant qubits may leave the chain in a new order.
struct Case {
  const char* name;
  std::function<void()> check;
};

// The trace puts the case name on a failure inside the lambda. A failed ASSERT returns only from
// its own lambda, so the later cases still run.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

std::vector<size_t> identity_order(size_t n) {
  std::vector<size_t> v(n);
  std::iota(v.begin(), v.end(), size_t{0});
  return v;
}

TEST(MpsChain, BuildEdgeCases) {
  run_cases({
      {"n = 1 without held amplitudes", [] {
         // One position has no bond, so there is no Schmidt vector at all, rather than one holding
         // a single 1.
         const QStateMPS s = zero_chain(1);
         ASSERT_EQ(s.gammas().size(), 1u);
         EXPECT_EQ(s.gammas()[0].m_data[0](0, 0), cd(1));
         EXPECT_EQ(s.gammas()[0].m_data[1](0, 0), cd(0));
         EXPECT_TRUE(s.lambdas().empty());
         EXPECT_EQ(s.qubit_at_position(), std::vector<size_t>{0});
       }},
      {"held [1,0,0,0] on two qubits", [] {
         QStateMPS s;
         s.init_state(2, {1, 0, 0, 0});
         s.init_state(0, 0, 2);
         EXPECT_EQ(s.gammas().size(), 2u);
         ASSERT_EQ(s.lambdas().size(), 1u);
         ASSERT_EQ(s.lambdas()[0].size(), 1);
         EXPECT_NEAR(s.lambdas()[0](0), 1.0, 1e-15);
         // A chain built from held amplitudes runs from the high bit down: qubit 1 stands at
         // position 0. For two qubits the reversal is its own inverse, so both maps read {1, 0}.
         EXPECT_EQ(s.qubit_at_position(), (std::vector<size_t>{1, 0}));
         EXPECT_EQ(s.position_of_qubit(), (std::vector<size_t>{1, 0}));
       }},
      {"held [0,1] on one qubit", [] {
         QStateMPS s;
         s.init_state(1, {0, 1});
         s.init_state(0, 0, 1);
         EXPECT_EQ(s.gammas()[0].m_data[0](0, 0), cd(0));
         EXPECT_EQ(s.gammas()[0].m_data[1](0, 0), cd(1));
       }},
      {"norm 1 + 2e-6 refused, 1 + 5e-7 held", [] {
         QStateMPS s;
         // The tolerance is on the squared norm: this amplitude squares to 1 + 2e-6. The refusal
         // must come before anything is stored, hence the empty list below.
         reference::expect_error<std::runtime_error>([&] { s.init_state(1, {std::sqrt(1 + 2e-6), 0}); },
                                                     "state error");
         EXPECT_TRUE(s.held_amplitudes().empty());
         s.init_state(1, {std::sqrt(1 + 5e-7), 0});
         EXPECT_TRUE(s.has_init_state());
         EXPECT_EQ(s.held_amplitudes().size(), 2u);
       }},
      {"empty amplitudes drop the held ones", [] {
         QStateMPS s;
         s.init_state(1, {0, 1});
         s.init_state(1, {});
         // An empty list still counts as an initial state; the build that follows then starts from
         // |0> and not from the dropped {0, 1}.
         EXPECT_TRUE(s.has_init_state());
         s.init_state(0, 0, 1);
         EXPECT_EQ(s.gammas()[0].m_data[0](0, 0), cd(1));
       }},
      {"all-zero matrix fails, chain kept", [] {
         QStateMPS s = zero_chain(2);
         const Vector before = dense(s);
         reference::expect_error<std::runtime_error>(
             [&] { s.init_matrix_state(2, MPSMatrix::Zero(1, 4)); },
             "init_matrix_state: the 1 x 4 matrix is too small to split into 2 positions: at split 1 no singular "
             "value is above 1e-09 (the largest is 0)");
         // Exact equality, with no tolerance: the failed split must not have replaced any part of
         // the existing chain.
         EXPECT_EQ(dense(s), before);
       }},
      {"product [0.6, 0.8, 0, 0] keeps one value", [] {
         QStateMPS s;
         // Qubit 0 is the low bit, so this is (0.6|0> + 0.8|1>) on qubit 0 times |0> on qubit 1.
         // The split has rank one, and its zero singular value must be cut from the bond.
         s.init_state(2, {0.6, 0.8, 0, 0});
         s.init_state(0, 0, 2);
         EXPECT_EQ(s.lambdas()[0].size(), 1);
       }},
      {"self copy changes nothing, copies drop held amplitudes", [] {
         QStateMPS s;
         s.init_state(1, {0, 1});
         s.init_state(0, 0, 1);
         // Source and target are the same object, so a copy that cleared its target first would
         // lose the tensors it is about to read.
         s.init_state(s);
         EXPECT_EQ(s.gammas()[0].m_data[1](0, 0), cd(1));
         QStateMPS copy;
         copy.init_state(s);
         EXPECT_FALSE(copy.has_init_state());
         EXPECT_EQ(dense(copy), dense(s));
       }},
      {"one-position block is the scaled gamma", [] {
         const QStateMPS s = chain_of(reference::random_state(4, 3), 4);
         for (size_t p = 0; p < 4; ++p) {
           MPS_Tensor expected = s.gammas()[p];
           // Bond p - 1 lies left of position p and bond p right of it, so the two end positions
           // are scaled on one side only.
           if (p > 0) expected.handle_gamma_by_lambda(s.lambdas()[p - 1], false, true);
           if (p < 3) expected.handle_gamma_by_lambda(s.lambdas()[p], true, true);
           const MPS_Tensor block = s.convert_qstate_to_mps_form(p, p);
           for (int i = 0; i < 2; ++i) EXPECT_EQ(block.m_data[i], expected.m_data[i]);
         }
       }},
      {"mul_v_by_s with [2.0] and [1.0]", [] {
         MPSMatrix m(2, 1);
         m << cd(1, 2), cd(3, 4);
         EXPECT_EQ(QStateMPS::mul_v_by_s(m, SchmidtVector::Constant(1, 2.0)), MPSMatrix(2.0 * m));
         EXPECT_EQ(QStateMPS::mul_v_by_s(m, SchmidtVector::Constant(1, 1.0)), m);
       }},
  });
}

// Held amplitudes come back as the chain's state vector, and the whole chain
// as one block holds them in position order (leftmost = high bit).
TEST(MpsChain, BuildFromAmplitudes) {
  for (size_t n : {1, 2, 3, 6}) {
    const Vector psi = reference::random_state(n, 100 + n);
    const QStateMPS s = chain_of(psi, n);
    EXPECT_LT((dense(s) - psi).norm(), 1e-12) << n;
    const MPS_Tensor block = s.convert_qstate_to_mps_form(0, n - 1);
    // With every position in the block, both outer bonds have size 1 and each entry is a 1 x 1
    // matrix. Its index equals the amplitude index because the leftmost position holds the highest
    // qubit.
    for (Eigen::Index c = 0; c < psi.size(); ++c) EXPECT_NEAR(std::abs(block.m_data[c](0, 0) - psi(c)), 0.0, 1e-12);
  }
}

TEST(MpsChain, ZeroQubitsRefused) {
  QStateMPS s;
  EXPECT_THROW(s.init_state(0, 0, 0), std::invalid_argument);
  EXPECT_THROW(s.init_matrix_state(0, MPSMatrix::Ones(1, 1)), std::invalid_argument);
  EXPECT_EQ(s.qubits_num(), 0u);
}

TEST(MpsMoves, EdgeCases) {
  // Only the controlled case needs a real gate; the other two-qubit and multi-qubit cases apply
  // identities, because they check positions alone.
  const Matrix u = reference::random_unitary(2, 8);
  run_cases({
      {"controlled gate 0 -> 3 moves qubit 3 next to 0", [&] {
         QStateMPS s = zero_chain(4);
         std::vector<size_t> controls{0};
         s.apply_single_gate_with_control(3, controls, list_of(u), false, GATE_UNDEFINED);
         // The list is also an output: after a successful gate the target stands behind the
         // controls.
         EXPECT_EQ(controls, (std::vector<size_t>{0, 3}));
         EXPECT_EQ(s.qubit_at_position(), (std::vector<size_t>{0, 3, 1, 2}));
         // The inverse of the order above: qubit 1 is now at position 2, qubit 2 at 3 and qubit 3
         // at 1.
         EXPECT_EQ(s.position_of_qubit(), (std::vector<size_t>{0, 2, 3, 1}));
       }},
      {"qb left of qa moves to its left side", [&] {
         QStateMPS s = zero_chain(4);
         s.swap_qubits_location(0, 3);  // qubit 3 at 0, qubit 0 at 3
         // Qubit 0 stays at position 3 and qubit 3 travels right from position 0 to 2, so the pair
         // becomes neighbours without crossing.
         s.execute_two_qubit_gate(0, 3, MPSMatrix::Identity(4, 4));
         EXPECT_EQ(s.position_of_qubit()[0], 3u);
         EXPECT_EQ(s.position_of_qubit()[3], 2u);
       }},
      {"multi-qubit gate on positions [5, 2, 3]", [&] {
         QStateMPS s = zero_chain(6);
         // The qubits end side by side in listed order, not sorted: 5, 2, 3 at positions 3, 4, 5.
         // Qubit 4 has to give up position 4 for this.
         s.execute_multi_qubit_gate({5, 2, 3}, MPSMatrix::Identity(8, 8));
         EXPECT_EQ(s.position_of_qubit()[5], 3u);
         EXPECT_EQ(s.position_of_qubit()[2], 4u);
         EXPECT_EQ(s.position_of_qubit()[3], 5u);
       }},
      {"swap of positions 1 and 4 trades only those", [&] {
         QStateMPS s = zero_chain(6);
         s.swap_qubits_location(1, 4);
         // Qubits 2 and 3 lie between the two and must be back in place once the exchange is over.
         EXPECT_EQ(s.qubit_at_position(), (std::vector<size_t>{0, 4, 2, 3, 1, 5}));
       }},
      {"centralize [7, 1, 4]", [&] {
         QStateMPS s = zero_chain(9);
         std::vector<size_t> sorted, target;
         // Both vectors are outputs. The middle qubit, 4, keeps its position, while 1 comes in
         // from the left and 7 from the right.
         s.centralize_and_sort_qubits({7, 1, 4}, sorted, target);
         EXPECT_EQ(sorted, (std::vector<size_t>{1, 4, 7}));
         EXPECT_EQ(target, (std::vector<size_t>{3, 4, 5}));
         EXPECT_EQ(s.qubit_at_position()[3], 1u);
         EXPECT_EQ(s.qubit_at_position()[4], 4u);
         EXPECT_EQ(s.qubit_at_position()[5], 7u);
       }},
      {"contiguity", [&] {
         EXPECT_TRUE(QStateMPS::are_positions_contiguous({3, 4, 5}));
         EXPECT_TRUE(QStateMPS::are_positions_contiguous({2}));
         EXPECT_FALSE(QStateMPS::are_positions_contiguous({3, 5}));
         // Neighbouring positions listed downwards do not count: each entry must be one above the
         // entry before it.
         EXPECT_FALSE(QStateMPS::are_positions_contiguous({5, 4}));
       }},
      {"one-qubit Kraus matrix through apply_gate", [&] {
         QStateMPS s = zero_chain(3);
         const auto before = s.lambdas();
         // The list is row by row, so index 2 is row 1, column 0. On |0> this gives |1> with norm
         // 1, which is why the Schmidt values must stay exactly equal.
         s.apply_gate({1}, {0, 0, 1, 0}, false);  // |1><0|
         EXPECT_EQ(s.gammas()[1].m_data[1](0, 0), cd(1));
         EXPECT_EQ(s.lambdas(), before);
       }},
  });
}

// The matrix of a gate on three targets, daggered, through apply_gate and
// apply_control_gate (bit k on the k-th listed target).
TEST(MpsMoves, DaggeredAppliersAgainstDenseMath) {
  const size_t n = 5;
  const Vector psi = reference::random_state(n, 21);
  const Matrix u = reference::random_unitary(8, 22);
  QStateMPS a = chain_of(psi, n);
  a.apply_gate({4, 0, 2}, list_of(u), true);
  EXPECT_LT((dense(a) - reference::apply(u.adjoint(), {4, 0, 2}, {}, psi)).norm(), 1e-12);
  QStateMPS b = chain_of(psi, n);
  // The block acts only where qubits 4 and 0 are both 1; the remaining amplitudes keep their
  // values until the whole state is normalised.
  b.apply_control_gate({3, 1}, {4, 0}, list_of(u.topLeftCorner(4, 4)), true);
  const Matrix block = u.topLeftCorner(4, 4);  // not unitary: the chain holds the normalised result
  EXPECT_LT((dense(b) - reference::apply(block.adjoint(), {3, 1}, {4, 0}, psi).normalized()).norm(), 1e-12);
}

TEST(MpsMoves, AnyGatesThenSortedOrderingGivesIdentityMaps) {
  QStateMPS s = chain_of(reference::random_state(6, 5), 6);
  const Vector before = dense(s);
  s.swap_qubits_location(0, 5);
  s.change_qubits_location(1, 4);
  s.execute_two_qubit_gate(2, 0, mps_matrix(reference::random_unitary(4, 1)));
  // Taken after the gate and before the sorting, because sorting may change where qubits stand but
  // not the state read by qubit number.
  const Vector moved = dense(s);
  s.move_all_qubits_to_sorted_ordering();
  EXPECT_EQ(s.position_of_qubit(), identity_order(6));
  EXPECT_EQ(s.qubit_at_position(), identity_order(6));
  EXPECT_LT((dense(s) - moved).norm(), 1e-12);
  // Guards the comparison above: the random gate must really have changed the state, or an
  // untouched chain would pass too.
  EXPECT_GT((moved - before).norm(), 1e-3);
}

}  // namespace
}  // namespace mps_test
