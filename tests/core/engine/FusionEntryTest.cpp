// The fusion entry points read matrices column-major, so on a state prepared
// by init_matrix_state they multiply the held matrix from the right.

#include <gtest/gtest.h>

#include "EngineTestSupport.h"

using namespace engine_test;
using Korvo3::GateType;
using Korvo3::QStateCPU;

namespace {

// The fixture is empty: each test builds its own states, and the type parameter only chooses their
// precision.
template <class T>
class FusionEntries : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(FusionEntries, Precisions);

TYPED_TEST(FusionEntries, SingleQubitReadsColumnMajor) {
  using T = TypeParam;
  const Matrix u = reference::random_unitary(2, 5);
  QStateCPU<T> fused, plain;
  const Vector psi = load(fused, reference::random_state(3, 6));
  // Loads the amplitudes the first state really holds, already rounded to T, so both start from
  // the same values.
  load(plain, psi);
  fused.single_qubit_gate_fusion(1, row_major(u));
  // A row-major list read column-major is the transpose, so the ordinary kernel needs u transposed
  // to match.
  plain._single_qubit_normal_unitary(1, row_major(u.transpose()), false);
  EXPECT_LT(max_difference(to_vector(fused.get_state_vector()), to_vector(plain.get_state_vector())),
            tolerance<T>());

  QStateCPU<T> basis;
  basis.init_state(1, {1, 0});
  // Read column-major, the single 1 stands in row 1, column 0, and sends index 0 to index 1. The
  // ordinary kernel below reads the same list with the 1 in row 0, column 1, and sends index 1 to
  // index 0.
  basis.single_qubit_gate_fusion(0, {0, 1, 0, 0});
  EXPECT_EQ(basis.get_state_vector(), (std::vector<cd>{0, 1}));
  basis.init_state(1, {0, 1});
  basis._single_qubit_normal_unitary(0, {0, 1, 0, 0}, false);
  EXPECT_EQ(basis.get_state_vector(), (std::vector<cd>{1, 0}));
}

TYPED_TEST(FusionEntries, TwoQubitOrderRules) {
  using T = TypeParam;
  const Matrix u = reference::random_unitary(4, 7);
  const Vector psi = reference::random_state(4, 8);
  // Gives every entry point a fresh state from the same psi, so the four results can be compared
  // with one another.
  auto run = [&](auto apply) {
    QStateCPU<T> state;
    load(state, psi);
    apply(state);
    return to_vector(state.get_state_vector());
  };
  const Vector double_01 = run([&](auto& s) { s.double_qubit_gate_fusion(0, 2, row_major(u)); });
  const Vector double_10 = run([&](auto& s) { s.double_qubit_gate_fusion(2, 0, row_major(u)); });
  const Vector triple_01 = run([&](auto& s) { s.triple_qubit_gate_fusion(0, 2, row_major(u)); });
  const Vector triple_10 = run([&](auto& s) { s.triple_qubit_gate_fusion(2, 0, row_major(u)); });
  QStateCPU<T> start;
  const Vector loaded = load(start, psi);
  // The reference takes its first target as the low index bit, so the double entry does too:
  // swapping the qubits swaps the target list.
  EXPECT_LT(max_difference(double_01, reference::apply(u.transpose(), {0, 2}, {}, loaded)), tolerance<T>());
  EXPECT_LT(max_difference(double_10, reference::apply(u.transpose(), {2, 0}, {}, loaded)), tolerance<T>());
  // Shows that the order matters for this matrix; otherwise the equalities below would say nothing
  // about it.
  EXPECT_GT(max_difference(double_01, double_10), 1e-3);
  // The triple entry gives the same bits for either order of its two qubits, namely the result of
  // the double entry with the lower qubit first.
  EXPECT_EQ(triple_01, triple_10);
  EXPECT_EQ(triple_01, double_01);
}

TYPED_TEST(FusionEntries, MatrixStateAccumulatesTheProduct) {
  using T = TypeParam;
  // Qubit 0 addresses the column index of a 2x2 matrix held row-major.
  const Matrix a = reference::random_unitary(2, 9), b = reference::random_unitary(2, 10);
  QStateCPU<T> state;
  state.init_matrix_state(2, {});
  state.single_qubit_gate_fusion(0, row_major(a));
  state.single_qubit_gate_fusion(0, row_major(b));
  // The first gate turns the held identity into a, the second into a * b: later gates are
  // multiplied on from the right.
  const Matrix product = a * b;
  const std::vector<cd> held = state.get_state_vector();
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(std::abs(held[r * 2 + c] - product(r, c)), 0, tolerance<T>()) << r << "," << c;

  // The ordinary kernels multiply by the transpose instead.
  state.init_matrix_state(2, {});
  // Acting on the column index with a row-major matrix leaves a(c, r) at row r, column c. So held
  // entry 1, row 0 and column 1, is a(1, 0).
  state.apply_single_gate(0, row_major(a), false, GateType::U4);
  const std::vector<cd> transposed = state.get_state_vector();
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c) EXPECT_NEAR(std::abs(transposed[r * 2 + c] - a(c, r)), 0, tolerance<T>());
}

}  // namespace
