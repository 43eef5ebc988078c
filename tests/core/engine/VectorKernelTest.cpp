// The AVX2/FMA kernels against the portable ones and the dense reference, on
// every lane layout (targets among the lowest index bits or not), on unsorted
// target lists, under controls, and across thread counts; the AVX-512 dense
// kernel against the AVX2 one, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "EngineTestSupport.h"

using namespace engine_test;
using Korvo3::QStateCPU;

namespace {

// Applies random unitaries to random states through the three-, four- and five-qubit vector
// kernels and compares the outcome with the portable kernels, with a dense reference, or with
// another run of the vector kernels. Comparisons with the reference or the portable code allow a
// tolerance, while those between vector runs demand identical bits. Scoped switches force a slower
// kernel set or a thread count for one block and give way at its end, so a gate must run inside
// the block meant for it. The typed tests are skipped without AVX2/FMA; the processor test runs
// anywhere.
template <class T>
class VectorKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Korvo3::internal::hardware_supports_avx2()) GTEST_SKIP() << "no AVX2/FMA on this machine";
  }
};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(VectorKernels, Precisions);

std::string describe(const std::vector<size_t>& targets) {
  std::string text;
  for (size_t t : targets) text += std::to_string(t) + " ";
  return text;
}

// Lists that put zero to three targets among the lowest index bits (the
// layouts a 4- or 8-lane register meets), each also in unsorted order.
std::vector<std::vector<size_t>> layout_lists() {
  // The largest target is 8, so a state needs at least nine qubits to take every list.
  return {{0, 1, 2},    {1, 2, 5},    {0, 3, 4},       {2, 3, 4},       {0, 2, 5},       {3, 4, 5},
          {2, 0, 1},    {5, 1, 2},    {4, 0, 3},       {6, 2, 4},       {0, 1, 2, 3},    {3, 1, 7, 0},
          {4, 5, 6, 7}, {7, 2, 5, 3}, {0, 1, 2, 3, 4}, {8, 0, 4, 2, 6}, {4, 5, 6, 7, 8}, {1, 8, 3, 2, 7}};
}

TYPED_TEST(VectorKernels, AgreeWithPortableKernelsAndReference) {
  using T = TypeParam;
  const size_t n = 9;
  uint64_t seed = 300;
  for (const std::vector<size_t>& targets : layout_lists())
    for (bool dagger : {false, true}) {
      // Matrix and state each take the next seed, so every case has its own inputs and the
      // sequence is the same on each run.
      const Matrix u = reference::random_unitary(Eigen::Index(1) << targets.size(), seed++);
      const Vector psi = reference::random_state(n, seed++);
      QStateCPU<T> vector_state, portable_state;
      // The reference below starts from the vector load returns rather than from psi.
      const Vector start = load(vector_state, psi);
      load(portable_state, psi);
      vector_state.apply_gate(targets, row_major(u), dagger);
      {
        PortableKernels force;
        // Confirms that the switch took hold; otherwise both states would run the same kernels and
        // their agreement would prove nothing.
        EXPECT_FALSE(Korvo3::is_supported_avx2());
        portable_state.apply_gate(targets, row_major(u), dagger);
      }
      const Vector vector_result = to_vector(vector_state.get_state_vector());
      const Vector portable_result = to_vector(portable_state.get_state_vector());
      // The reference has no dagger flag, so the adjoint is formed here and applied as an ordinary
      // matrix.
      const Vector expected = reference::apply(dagger ? Matrix(u.adjoint()) : u, targets, {}, start);
      EXPECT_LT(max_difference(vector_result, portable_result), tolerance<T>()) << describe(targets);
      EXPECT_LT(max_difference(vector_result, expected), tolerance<T>()) << describe(targets);
    }
}

TYPED_TEST(VectorKernels, EntryPointsHonourControls) {
  using T = TypeParam;
  using StateVector = std::vector<std::complex<T>>;
  const size_t n = 8;
  uint64_t seed = 400;
  // Targets come first, then controls. Controls sit both at the lowest bits and at the highest, so
  // they fall inside a register's lanes as well as outside them.
  const std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> cases = {
      {{0, 1, 2}, {7}}, {{5, 3, 4}, {0}}, {{2, 6, 1, 7}, {0, 4}}, {{7, 6, 5, 4, 3}, {1}}, {{4, 0, 6, 2, 3}, {7, 5}}};
  for (const auto& [targets, controls] : cases)
    for (bool dagger : {false, true}) {
      const Matrix u = reference::random_unitary(Eigen::Index(1) << targets.size(), seed++);
      QStateCPU<T> state;
      const Vector start = load(state, reference::random_state(n, seed++));
      Korvo3::CPUAvx2<StateVector, T> kernels;
      // A reference to the state's own storage: the kernels change it in place, and
      // get_state_vector below reads the result.
      StateVector& amps = state.current_state();
      const std::vector<cd> m = row_major(u);
      // The number of targets picks the kernel, so exactly one of the three calls runs for each
      // case.
      if (targets.size() == 3) kernels._three_qubit_gate_simd(amps, targets, m, dagger, n, controls);
      if (targets.size() == 4) kernels._four_qubit_gate_simd(amps, targets, m, dagger, n, controls);
      if (targets.size() == 5) kernels._five_qubit_gate_simd(amps, targets, m, dagger, n, controls);
      const Vector expected = reference::apply(dagger ? Matrix(u.adjoint()) : u, targets, controls, start);
      EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>()) << describe(targets);
    }
}

// Relabelling qubits moves groups between lanes and between the contiguous
// and gathered layouts, but every lane runs the same operations: the result
// must be bit for bit the relabelled one.
TYPED_TEST(VectorKernels, LaneLayoutDoesNotChangeTheArithmetic) {
  using T = TypeParam;
  const size_t n = 8;
  // Exchanges qubits 0,1,2 with 5,6,7 in an index.
  auto relabel = [](uint64_t index) {
    const uint64_t low = index & 0x7, high = (index >> 5) & 0x7;
    // The mask 0xE7 covers bits 0 to 2 and 5 to 7, leaving bits 3 and 4 alone. Index 9 (bits 0 and
    // 3) becomes 40 (bits 5 and 3), and relabelling 40 gives 9 again.
    return (index & ~uint64_t{0xE7}) | (low << 5) | high;
  };
  const Matrix u = reference::random_unitary(8, 17);
  const Vector psi = reference::random_state(n, 18);
  Vector moved(psi.size());
  for (Eigen::Index i = 0; i < psi.size(); ++i) moved(static_cast<Eigen::Index>(relabel(i))) = psi(i);

  QStateCPU<T> low_state, high_state;
  load(low_state, psi);
  load(high_state, moved);
  low_state.apply_gate({2, 0, 1}, row_major(u), false);
  // The targets are the relabelled ones in the same order, 2, 0, 1 becoming 7, 5, 6, so the matrix
  // needs no reordering.
  high_state.apply_gate({7, 5, 6}, row_major(u), false);
  const std::vector<std::complex<T>>& low = low_state.current_state();
  const std::vector<std::complex<T>>& high = high_state.current_state();
  // ASSERT stops at the first differing amplitude instead of reporting up to 256 of them.
  for (uint64_t i = 0; i < low.size(); ++i) ASSERT_EQ(low[i], high[relabel(i)]) << "index " << i;
}

// The 512-bit kernel runs the 256-bit one's operations on each amplitude:
// the same bits on every layout of 8 and 16 lanes, under controls, and on
// states too small for its lanes (which it leaves to the AVX2 kernel).
TYPED_TEST(VectorKernels, Avx512KernelGivesTheAvx2KernelsBits) {
  using T = TypeParam;
  // The fixture has only checked for AVX2, so this wider requirement needs its own skip.
  if (!Korvo3::internal::hardware_supports_avx512()) GTEST_SKIP() << "no AVX-512F on this machine";
  uint64_t seed = 700;
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> cases;
  for (const std::vector<size_t>& targets : layout_lists()) cases.push_back({targets, {}});
  cases.push_back({{0, 5, 2}, {9}});
  cases.push_back({{6, 4, 8, 7}, {1, 3}});
  cases.push_back({{9, 5, 6, 7, 8}, {4}});
  // Ten qubits fit every case. At six, a five-qubit gate has only two groups of amplitudes, too
  // few to fill the wide lanes.
  for (const size_t n : {10, 6})
    for (const auto& [targets, controls] : cases)
      for (bool dagger : {false, true}) {
        // Drops the cases that do not fit the smaller state, such as targets 4, 5, 6, 7 at six
        // qubits. The emptiness test must come before max_element on the controls, since
        // dereferencing the end of an empty list is undefined.
        if (targets.size() + controls.size() > n || *std::max_element(targets.begin(), targets.end()) >= n ||
            (!controls.empty() && *std::max_element(controls.begin(), controls.end()) >= n))
          continue;
        const Matrix u = reference::random_unitary(Eigen::Index(1) << targets.size(), seed++);
        const Vector psi = reference::random_state(n, seed++);
        QStateCPU<T> wide, narrow;
        const Vector start = load(wide, psi);
        load(narrow, psi);
        // The engine's entry points with controls (the state's apply_gate
        // has none).
        const auto apply = [&](QStateCPU<T>& state) {
          // The kernel object is made anew on each call, so nothing it holds can carry over from
          // the wide run to the narrow one.
          Korvo3::CPUAvx2<std::vector<std::complex<T>>, T> kernels;
          const std::vector<cd> m = row_major(u);
          auto& amps = state.current_state();
          if (targets.size() == 3) kernels._three_qubit_gate_simd(amps, targets, m, dagger, n, controls);
          if (targets.size() == 4) kernels._four_qubit_gate_simd(amps, targets, m, dagger, n, controls);
          if (targets.size() == 5) kernels._five_qubit_gate_simd(amps, targets, m, dagger, n, controls);
        };
        // Without this check and the pair inside the block below, both runs could use the same
        // kernel and match trivially.
        EXPECT_TRUE(Korvo3::is_supported_avx512());
        apply(wide);
        {
          Avx2Kernels force;
          EXPECT_FALSE(Korvo3::is_supported_avx512());
          EXPECT_TRUE(Korvo3::is_supported_avx2());
          apply(narrow);
        }
        const std::string what = describe(targets) + "| " + describe(controls) + "n=" + std::to_string(n);
        // Exact equality, not a tolerance: the kernel used on a given machine must not change a
        // result. The reference check after it catches an error that both kernels share.
        EXPECT_EQ(wide.current_state(), narrow.current_state()) << what;
        const Vector expected = reference::apply(dagger ? Matrix(u.adjoint()) : u, targets, controls, start);
        EXPECT_LT(max_difference(to_vector(wide.get_state_vector()), expected), tolerance<T>()) << what;
      }
}

TYPED_TEST(VectorKernels, ResultDoesNotDependOnThreadCount) {
  using T = TypeParam;
  const size_t n = 13;
  const Matrix u = reference::random_unitary(32, 21);
  const Vector psi = reference::random_state(n, 22);
  // The list is unsorted and mixes the lowest qubits with the highest. Thirteen qubits and five
  // targets leave 256 groups to divide among the threads.
  const std::vector<size_t> targets = {12, 1, 7, 3, 0};
  QStateCPU<T> serial, threaded;
  load(serial, psi);
  load(threaded, psi);
  {
    ThreadCount one(1);
    serial.apply_gate(targets, row_major(u), false);
  }
  {
    ThreadCount eight(8);
    threaded.apply_gate(targets, row_major(u), false);
  }
  // Groups touch separate amplitudes, so splitting them differently must not alter a single bit.
  EXPECT_EQ(serial.current_state(), threaded.current_state());
}

TYPED_TEST(VectorKernels, StatesTooSmallToFillTheLanesStillWork) {
  using T = TypeParam;
  // With five targets, five qubits make one group of 32 amplitudes and six make two, so there is
  // less work than one full register of groups.
  for (size_t n : {5, 6}) {
    const Matrix u = reference::random_unitary(32, 30 + n);
    QStateCPU<T> state;
    const Vector start = load(state, reference::random_state(n, 40 + n));
    const std::vector<size_t> targets = {4, 2, 0, 3, 1};
    state.apply_gate(targets, row_major(u), true);
    const Vector expected = reference::apply(u.adjoint(), targets, {}, start);
    EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>()) << "n=" << n;
  }
}

TEST(ProcessorTest, PortableSwitchOverridesTheAnswer) {
  const bool hardware = Korvo3::internal::hardware_supports_avx2();
  // AVX-512 is reported only together with AVX2, so the expected answer combines both hardware
  // checks.
  const bool wide = hardware && Korvo3::internal::hardware_supports_avx512();
  EXPECT_EQ(Korvo3::is_supported_avx2(), hardware);
  EXPECT_EQ(Korvo3::is_supported_avx512(), wide);
  {
    PortableKernels force;
    EXPECT_FALSE(Korvo3::is_supported_avx2());
    EXPECT_FALSE(Korvo3::is_supported_avx512());
  }
  {
    Avx2Kernels force;
    // This switch rules out the wider kernels but cannot turn AVX2 on: on a machine without it the
    // answer stays false.
    EXPECT_EQ(Korvo3::is_supported_avx2(), hardware);
    EXPECT_FALSE(Korvo3::is_supported_avx512());
  }
  // Asked again after both blocks, to show that the switches leave nothing behind for later tests.
  EXPECT_EQ(Korvo3::is_supported_avx2(), hardware);
  EXPECT_EQ(Korvo3::is_supported_avx512(), wide);
}

}  // namespace
