// Preparation, holding and read-back of the state, the index helpers and the
// thread rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <set>
#include <stdexcept>

#include "Core/Threads/internal/ParallelLoop.h"
#include "EngineTestSupport.h"
#include "reference/ErrorAssertions.h"

using namespace engine_test;
using Korvo3::GateType;
using Korvo3::QStateCPU;

namespace {

// Checks that a state vector is prepared, put back and read out exactly, in double and single
// precision, and that bad sizes are refused without disturbing what is there. The typed tests load
// a list through init_state, disturb it with gates, and call init_state with no arguments to see
// whether the held list or the zero state returns. The count set by set_qubits_num and the
// amplitudes can disagree, and several tests provoke that on purpose. The untyped tests cover the
// bit arithmetic behind gate indices, the choice of thread count, and the parallel loop's
// exceptions and reductions.
template <class T>
class Storage : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Storage, Precisions);

TYPED_TEST(Storage, EmptyListGivesTheZeroStateAndStopsHolding) {
  QStateCPU<TypeParam> state;
  state.init_state(2, {0.5, 0.5, 0.5, 0.5});
  // The empty list must also drop the four 0.5s held from the line above; if they were kept, the
  // last init_state() would bring them back at two qubits.
  state.init_state(3, {});
  EXPECT_EQ(state.qubits_num(), 3u);
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{1, 0, 0, 0, 0, 0, 0, 0}));
  state.apply_single_gate(0, {}, false, GateType::X);
  state.init_state();
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{1, 0, 0, 0, 0, 0, 0, 0}));
}

// Large buffers are faulted in ahead of the zero fill: fresh, reused and
// regrown buffers must all hold exactly the zero state.
TYPED_TEST(Storage, LargeStatesStartAtZeroWhateverTheBufferHeld) {
  // The ASSERT leaves only this lambda, so after a size mismatch the caller's loop still goes on
  // to the next size.
  auto expect_zero_state = [](const QStateCPU<TypeParam>& state) {
    const auto& amplitudes = state.current_state();
    ASSERT_EQ(amplitudes.size(), size_t{1} << state.qubits_num());
    EXPECT_EQ(amplitudes[0], std::complex<TypeParam>(1, 0));
    EXPECT_TRUE(std::all_of(amplitudes.begin() + 1, amplitudes.end(),
                            [](const auto& a) { return a == std::complex<TypeParam>(0, 0); }));
  };
  QStateCPU<TypeParam> state;
  // The order matters: a fresh buffer, the same size reused, growth to 22 qubits, a shrink to 3,
  // then growth again.
  for (size_t n : {21u, 21u, 22u, 3u, 21u}) {
    SCOPED_TRACE(n);
    state.init_state(n, {});
    expect_zero_state(state);
    // A Hadamard on each qubit of the zero state makes every amplitude nonzero, so any element the
    // next preparation fails to clear shows up.
    for (size_t q = 0; q < n; ++q) state.apply_single_gate(q, {}, false, GateType::H);
  }
  state.init_state();
  expect_zero_state(state);
}

TYPED_TEST(Storage, HeldAmplitudesComeBackAfterGates) {
  using T = TypeParam;
  // The squared magnitudes sum to 0.96, not 1, so the exact comparison below also shows that the
  // list is not normalised on the way in.
  const std::vector<cd> given = {cd(0.1, 0.2), cd(-0.3, 0.4), cd(0.5, -0.1), cd(0.2, 0.6)};
  QStateCPU<T> state;
  state.init_state(2, given);
  state.apply_single_gate(1, {}, false, GateType::H);
  state.apply_double_gate(0, 1, {}, false, GateType::CNOT);
  state.init_state();
  const std::vector<cd> restored = state.get_state_vector();
  // Expected values are rounded to T first, since 0.1 in single precision widens to a different
  // double than 0.1 itself.
  for (size_t i = 0; i < given.size(); ++i)
    EXPECT_EQ(restored[i], cd(rounded_to<T>(given[i].real()), rounded_to<T>(given[i].imag()))) << i;
}

// Fresh vectors are grown by the calling thread while the team copies what
// already exists; the copy must come out whole for any team and any buffer the
// caller hands in (empty, shorter with old contents, longer).
TYPED_TEST(Storage, ReadBackIsExactIntoAnyBuffer) {
  const size_t n = 20;
  std::vector<cd> given(size_t{1} << n);
  // Each element has its own real part, so a block copied to the wrong place is noticed. The
  // values stay below 2^20, which a float holds exactly, so plain equality works in both
  // precisions.
  for (size_t i = 0; i < given.size(); ++i) given[i] = cd(static_cast<double>(i), -static_cast<double>(i % 977));
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    ThreadCount team(threads);
    QStateCPU<TypeParam> state;
    state.init_state(n, given);
    EXPECT_EQ(state.get_state_vector(), given);
    std::vector<cd> shorter(1000, cd(7, 7));
    state.get_state_vector(shorter);
    EXPECT_EQ(shorter, given);
    // The buffer starts with 2097157 elements and must end with 1048576, as vector equality
    // compares lengths too.
    std::vector<cd> longer(given.size() * 2 + 5, cd(7, 7));
    state.get_state_vector(longer);
    EXPECT_EQ(longer, given);
  }
}

TYPED_TEST(Storage, WrongLengthLeavesEverythingAsItWas) {
  QStateCPU<TypeParam> state;
  state.init_state(1, {0, 1});
  // Two qubits need four amplitudes and three are given. The check has to come before any change,
  // or the count would already read 2 below.
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { state.init_state(2, {1, 0, 0}); }), "Error: init_state size.");
  EXPECT_EQ(state.qubits_num(), 1u);
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{0, 1}));
  // X turns the state into {1, 0}, so getting {0, 1} back can only come from the held list and not
  // from an untouched state.
  state.apply_single_gate(0, {}, false, GateType::X);
  state.init_state();  // still holding the first list
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{0, 1}));
}

TYPED_TEST(Storage, HeldStateMustCoverTheQubitCount) {
  QStateCPU<TypeParam> state;
  std::vector<cd> eight(8, 0);
  eight[5] = 1;
  state.init_state(3, eight);
  // Only the count changes here; the eight amplitudes and the held list stay. Sixteen would be
  // needed for four qubits, so restoring is refused.
  state.set_qubits_num(4);
  EXPECT_EQ(reference::error_text_of<std::runtime_error>([&] { state.init_state(); }), "init_state qubits num error.");
  EXPECT_EQ(state.get_state_vector(), eight);
  // A count smaller than the held list is accepted, and restoring sets it back to 3 to match the
  // eight amplitudes.
  state.set_qubits_num(2);
  state.init_state();
  EXPECT_EQ(state.qubits_num(), 3u);
  EXPECT_EQ(state.get_state_vector(), eight);
}

TYPED_TEST(Storage, MatrixStateIsAnIdentity) {
  QStateCPU<TypeParam> state;
  state.init_matrix_state(4, {});
  const std::vector<cd> amps = state.get_state_vector();
  ASSERT_EQ(amps.size(), 16u);
  // Four qubits hold a 4 by 4 matrix, whose diagonal sits at 0, 5, 10 and 15, the multiples of 5.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(amps[i], cd(i % 5 == 0 ? 1 : 0)) << i;
  EXPECT_THROW(state.init_matrix_state(2, {1, 0, 0, 1}), std::invalid_argument);
  // Three qubits give eight amplitudes, which form no square matrix.
  EXPECT_THROW(state.init_matrix_state(3, {}), std::invalid_argument);
  EXPECT_EQ(state.get_state_vector(), amps);
}

TYPED_TEST(Storage, SinglePrecisionWidensExactly) {
  using T = TypeParam;
  QStateCPU<T> state;
  const std::vector<cd> given = {cd(1.0 / 3, -2.0 / 7), cd(0.1, 0.7)};
  state.init_state(1, given);
  const std::vector<std::complex<T>>& held = state.current_state();
  const std::vector<cd> widened = state.get_state_vector();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(widened[i].real(), static_cast<double>(held[i].real()));
    EXPECT_EQ(widened[i].imag(), static_cast<double>(held[i].imag()));
  }
  // convert must round just as init_state does, so its result equals the stored amplitudes bit for
  // bit.
  const std::vector<std::complex<T>> converted = state.convert(given);
  EXPECT_EQ(converted, held);
}

TYPED_TEST(Storage, UninitialisedOrResizedStatesAreRefused) {
  QStateCPU<TypeParam> state;
  EXPECT_THROW(state.apply_single_gate(0, {}, false, GateType::X), std::runtime_error);
  state.init_state(2, {});
  state.set_qubits_num(5);  // count changed, amplitudes not yet
  // Qubit 4 is valid for a count of five, but only four amplitudes exist; going by the count alone
  // would index past them.
  EXPECT_THROW(state.apply_single_gate(4, {}, false, GateType::X), std::runtime_error);
  EXPECT_THROW(state.init_state(63, {}), std::length_error);
}

TEST(IndexHelpers, InsertZeroBits) {
  using S = QStateCPU<double>;
  // 5 is 101 in binary; a zero inserted at position 1 keeps the low 1 and shifts the rest up,
  // giving 1001, which is 9.
  EXPECT_EQ(S::_insert(5, 1), 9);
  EXPECT_EQ(S::_insert(1, 3), 1);
  EXPECT_EQ(S::_insert(int64_t{1} << 40, 3), int64_t{1} << 41);
  for (int64_t g = 0; g < 64; ++g) {
    EXPECT_EQ(S::_insert(g, 2, 0), S::_insert(g, 0, 2));
    std::vector<size_t> list = {4, 1, 2};
    const int64_t from_list = S::_insert(g, list);
    // The list overload sorts its argument in place, so a caller that needs the original target
    // order must keep a copy.
    EXPECT_EQ(list, (std::vector<size_t>{1, 2, 4}));
    EXPECT_EQ(from_list, S::_insert(g, 1, 2, 4));
    EXPECT_EQ(S::_insert(g, 0, 2, 3, 6), S::_insert({0, 2, 3, 6}, 4, g));
    EXPECT_EQ(S::_insert(g, 0, 1, 5, 6, 9), S::_insert({0, 1, 5, 6, 9}, 5, g));
    const std::vector<size_t> one_position = {3};
    // With a count of zero the listed position is ignored and the index comes back unchanged.
    EXPECT_EQ(S::_insert(one_position, 0, g), g);
  }
  // Every base index has zeros at the positions, and the bases are distinct.
  std::set<int64_t> bases;
  for (int64_t g = 0; g < 32; ++g) {
    const int64_t base = S::_insert(g, 1, 3, 4);
    EXPECT_EQ(base & 0b11010, 0);
    bases.insert(base);
  }
  // Distinct bases mean that no two groups share a base amplitude, which a loop over groups relies
  // on when threads split it.
  EXPECT_EQ(bases.size(), 32u);
}

TEST(IndexHelpers, PositionsOutsideAnIndexAreRefused) {
  using S = QStateCPU<double>;
  EXPECT_THROW(S::_insert(1, 64), std::out_of_range);
  const std::vector<size_t> two = {1, 70};
  EXPECT_THROW(S::_insert(two, 2, 5), std::out_of_range);
  // Here the count of three also exceeds the two positions in the list.
  EXPECT_THROW(S::_insert(two, 3, 5), std::out_of_range);
  int64_t out[8];
  EXPECT_THROW(S::load_index(0, 3, out, 8, two), std::out_of_range);
}

TEST(IndexHelpers, LoadIndexFollowsListOrder) {
  int64_t out[4] = {-1, -1, -1, -1};
  QStateCPU<double>::load_index(0, 2, out, 4, {3, 1});
  // Bit 0 of the entry number selects qubit 3 (value 8) and bit 1 selects qubit 1 (value 2), so
  // the entries are 0, 8, 2 and 10. Sorting the list first would give 0, 2, 8, 10.
  EXPECT_EQ(std::vector<int64_t>(out, out + 4), (std::vector<int64_t>{0, 8, 2, 10}));
  int64_t untouched = -7;
  QStateCPU<float>::load_index(5, 0, &untouched, 0, {});
  EXPECT_EQ(untouched, -7);
}

TEST(ThreadRule, WholeTeamAboveTheThreshold) {
  {
    ThreadCount eight(8);
    EXPECT_EQ(QStateCPU<double>::_omp_thread_num(512), 1u);
    // The threshold is strict: 512 stays on one thread, and 513 takes the whole team rather than a
    // part of it.
    EXPECT_EQ(QStateCPU<double>::_omp_thread_num(513), 8u);
    EXPECT_EQ(Korvo3::parallel::full_team(513), 8);
  }
  {
    ThreadCount one(1);
    EXPECT_EQ(QStateCPU<float>::_omp_thread_num(1 << 20), 1u);
    EXPECT_EQ(Korvo3::parallel::full_team(1 << 20), 1);
  }
}

TEST(ParallelLoop, ExceptionsReachTheCaller) {
  ThreadCount four(4);
  const Korvo3::parallel::TeamRules saved = Korvo3::parallel::team_rules();
  Korvo3::parallel::set_team_rules({true, false});  // a team even on a busy test machine
  EXPECT_THROW(Korvo3::parallel::for_range(4096, 4,
                                           [](uint64_t first, uint64_t, int) {
                                             // Only a range that starts after 0 throws, so the
                                             // test also fails if the loop runs as one undivided
                                             // range.
                                             if (first > 0) throw std::runtime_error("inside");
                                           }),
               std::runtime_error);
  // The rules outlive this test, so they are put back for the tests that follow.
  Korvo3::parallel::set_team_rules(saved);
}

TEST(ParallelLoop, ReductionsIgnoreTheTeamSize) {
  auto sum_with = [](int threads) {
    // Floating-point sums depend on grouping, so equal results need the range cut and the parts
    // combined the same way for any team. The length divides evenly by neither 3 nor 8.
    return Korvo3::parallel::reduce<double>(1'000'003, threads, [](uint64_t first, uint64_t last) {
      double s = 0;
      for (uint64_t i = first; i < last; ++i) s += 1.0 / static_cast<double>(i + 1);
      return s;
    });
  };
  ThreadCount eight(8);
  EXPECT_EQ(sum_with(1), sum_with(3));
  EXPECT_EQ(sum_with(1), sum_with(8));
}

}  // namespace
