// Every kernel against the dense reference: each named kind, the general one-
// and two-qubit matrices, and dense matrices on one to six targets, on random
// states, with and without controls and dagger, in both precisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

#include "EngineTestSupport.h"

using namespace engine_test;
using Korvo3::GateType;
using Korvo3::QStateCPU;

namespace {

const cd i1(0, 1);

// One row of the tables below. The matrix serves twice: as the list given to the engine and as the
// operator the reference applies.
struct Kind {
  const char* name;
  GateType type;
  Matrix matrix;
  // Named two-qubit kinds read their first qubit as the high index bit.
  bool first_is_high = false;
};

// For the kinds with a fixed meaning the matrix is that meaning, so a kernel that ignores the list
// it is given is still checked. The kinds from RPHI on get random unitaries, which show that the
// given matrix is used.
std::vector<Kind> one_qubit_kinds() {
  const double pi = std::numbers::pi;
  const Matrix x = reference::pauli('X'), y = reference::pauli('Y');
  return {
      {"I", GateType::I, Matrix::Identity(2, 2)},
      {"BARRIER", GateType::BARRIER, Matrix::Identity(2, 2)},
      {"ECHO", GateType::ECHO, Matrix::Identity(2, 2)},
      {"X", GateType::X, x},
      {"Y", GateType::Y, y},
      {"Z", GateType::Z, reference::pauli('Z')},
      {"H", GateType::H, mat2(1, 1, 1, -1) / std::sqrt(2.0)},
      {"S", GateType::S, diag({1, i1})},
      {"T", GateType::T, diag({1, phase(pi / 4)})},
      {"U1", GateType::U1, diag({1, phase(0.37)})},
      {"P", GateType::P, diag({1, phase(-1.2)})},
      {"RZ", GateType::RZ, reference::rotation(reference::pauli('Z'), 0.7)},
      {"Z1", GateType::Z1, reference::rotation(reference::pauli('Z'), pi / 2)},
      {"X1", GateType::X1, reference::rotation(x, pi / 2)},
      {"Y1", GateType::Y1, reference::rotation(y, pi / 2)},
      {"RX", GateType::RX, reference::rotation(x, 0.9)},
      {"RY", GateType::RY, reference::rotation(y, -1.3)},
      {"P0", GateType::P0, projector(0)},
      {"P1", GateType::P1, projector(1)},
      {"RPHI", GateType::RPHI, reference::random_unitary(2, 101)},
      {"U2", GateType::U2, reference::random_unitary(2, 102)},
      {"U3", GateType::U3, reference::random_unitary(2, 103)},
      {"U4", GateType::U4, reference::random_unitary(2, 104)},
      {"ORACLE", GateType::ORACLE, reference::random_unitary(2, 105)},
  };
}

// Exchanges index 1 (binary 01) with index 2 (binary 10). The matrix is symmetric, so its
// row-major and column-major lists are the same.
Matrix row_major_swap() {
  Matrix swap = Matrix::Zero(4, 4);
  swap(0, 0) = swap(1, 2) = swap(2, 1) = swap(3, 3) = 1;
  return swap;
}

// Index bits count from the low end, and the left factor of kron is the high bit. RZX = kron(x, z)
// without first_is_high therefore puts Z on the first qubit and X on the second, while CNOT with
// the flag has its first qubit as control.
std::vector<Kind> two_qubit_kinds() {
  const Matrix x = reference::pauli('X'), y = reference::pauli('Y'), z = reference::pauli('Z');
  Matrix swap = Matrix::Zero(4, 4);
  swap(0, 0) = swap(1, 2) = swap(2, 1) = swap(3, 3) = 1;
  // Starts from the swap and replaces only the two exchanging entries by i, leaving indices 0 and
  // 3 untouched.
  Matrix iswap = swap;
  iswap(1, 2) = iswap(2, 1) = i1;
  Matrix sqiswap = Matrix::Identity(4, 4);
  // The middle block is (1, i; i, 1) / sqrt(2). Its square is (0, i; i, 0), the middle block of
  // iswap, which confirms the signs.
  sqiswap(1, 1) = sqiswap(2, 2) = 1 / std::sqrt(2.0);
  sqiswap(1, 2) = sqiswap(2, 1) = i1 / std::sqrt(2.0);
  return {
      {"CNOT", GateType::CNOT, high_controlled(x), true},
      {"CZ", GateType::CZ, high_controlled(z), true},
      {"CP", GateType::CP, high_controlled(diag({1, phase(0.8)})), true},
      {"CU", GateType::CU, high_controlled(reference::random_unitary(2, 201)), true},
      {"SWAP", GateType::SWAP, swap, true},
      {"ISWAP", GateType::ISWAP, iswap, true},
      {"SQISWAP", GateType::SQISWAP, sqiswap, true},
      {"RXX", GateType::RXX, reference::rotation(reference::kron(x, x), 0.6)},
      {"RYY", GateType::RYY, reference::rotation(reference::kron(y, y), -0.4)},
      {"RZZ", GateType::RZZ, reference::rotation(reference::kron(z, z), 1.1)},
      {"RZX", GateType::RZX, reference::rotation(reference::kron(x, z), 0.3)},
      {"MS", GateType::MS, reference::random_unitary(4, 202)},
      {"P00", GateType::P00, diag({1, 0, 0, 0})},
      {"P11", GateType::P11, diag({0, 0, 0, 1})},
      {"ORACLE", GateType::ORACLE, reference::random_unitary(4, 203)},
  };
}

template <class T>
class KernelTable : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(KernelTable, Precisions);

// Runs the 24 kinds on a low, a middle and the highest qubit, with and without controls and
// dagger: 288 cases, each with a seed of its own. The messages name the case, so a failure can be
// found without counting seeds.
template <class T>
void check_one_qubit_kinds(bool portable) {
  const size_t n = 5;
  uint64_t seed = 1;
  for (const Kind& kind : one_qubit_kinds())
    for (size_t q : {size_t{0}, size_t{2}, size_t{4}})
      for (bool controlled : {false, true})
        for (bool dagger : {false, true}) {
          // The offsets 1 and 3 modulo 5 never meet the target or each other. Target 4 gets
          // controls 0 and 2, so controls lie below a target as well as above it.
          const std::vector<size_t> controls =
              controlled ? std::vector<size_t>{(q + 1) % n, (q + 3) % n} : std::vector<size_t>{};
          QStateCPU<T> state;
          // The expected state is computed from what load returns, the amplitudes after rounding
          // to T, so the rounding of the input does not count as a kernel error.
          const Vector psi = load(state, reference::random_state(n, seed++));
          const std::vector<cd> matrix = row_major(kind.matrix);
          // Made only when portable is asked for; a null pointer changes nothing. The guard lasts
          // to the end of this iteration, and its destructor lifts the setting even if a gate
          // throws.
          std::unique_ptr<PortableKernels> force(portable ? new PortableKernels : nullptr);
          if (controlled)
            state.apply_single_gate_with_control(q, controls, matrix, dagger, kind.type);
          else
            state.apply_single_gate(q, matrix, dagger, kind.type);
          // adjoint() yields an expression of another type than Matrix, so it is converted to give
          // both branches one type. The engine gets the matrix undaggered together with the flag.
          const Matrix op = dagger ? Matrix(kind.matrix.adjoint()) : kind.matrix;
          const Vector expected = reference::apply(op, {q}, controls, psi);
          EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>())
              << kind.name << " q=" << q << " controlled=" << controlled << " dagger=" << dagger
              << " portable=" << portable;
        }
}

template <class T>
void check_two_qubit_kinds(bool portable) {
  const size_t n = 5;
  // The pairs cover both orders, neighbours and distant qubits, since a kernel may treat the lower
  // and the higher position differently.
  const std::vector<std::pair<size_t, size_t>> pairs = {{0, 1}, {1, 0}, {0, 4}, {4, 2}, {3, 1}};
  uint64_t seed = 1000;
  for (const Kind& kind : two_qubit_kinds())
    for (auto [q0, q1] : pairs)
      for (bool controlled : {false, true})
        for (bool dagger : {false, true}) {
          std::vector<size_t> controls;
          // Takes the two lowest qubits outside the pair: 2 and 3 for the pair (0, 1), 1 and 2 for
          // (0, 4), 0 and 1 for (4, 2). Five qubits leave three free, so there are always two to
          // find.
          if (controlled)
            for (size_t c = 0; c < n && controls.size() < 2; ++c)
              if (c != q0 && c != q1) controls.push_back(c);
          QStateCPU<T> state;
          const Vector psi = load(state, reference::random_state(n, seed++));
          const std::vector<cd> matrix = row_major(kind.matrix);
          std::unique_ptr<PortableKernels> force(portable ? new PortableKernels : nullptr);
          if (controlled)
            state.apply_double_gate_with_control(q0, q1, controls, matrix, dagger, kind.type);
          else
            state.apply_double_gate(q0, q1, matrix, dagger, kind.type);
          const Matrix op = dagger ? Matrix(kind.matrix.adjoint()) : kind.matrix;
          // The reference lists the low bit first. For CNOT with q0 = 0 and q1 = 4 the list is {4,
          // 0}, which makes qubit 0 the high bit and so the control; without the flag the order
          // stays as given.
          const std::vector<size_t> bits =
              kind.first_is_high ? std::vector<size_t>{q1, q0} : std::vector<size_t>{q0, q1};
          const Vector expected = reference::apply(op, bits, controls, psi);
          EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>())
              << kind.name << " q0=" << q0 << " q1=" << q1 << " controlled=" << controlled << " dagger=" << dagger
              << " portable=" << portable;
        }
}

TYPED_TEST(KernelTable, OneQubitKinds) { check_one_qubit_kinds<TypeParam>(false); }
TYPED_TEST(KernelTable, OneQubitKindsPortable) { check_one_qubit_kinds<TypeParam>(true); }
TYPED_TEST(KernelTable, TwoQubitKinds) { check_two_qubit_kinds<TypeParam>(false); }
TYPED_TEST(KernelTable, TwoQubitKindsPortable) { check_two_qubit_kinds<TypeParam>(true); }

// States of one to three qubits, smaller than a vector register holds.
TYPED_TEST(KernelTable, TinyStates) {
  using T = TypeParam;
  uint64_t seed = 77;
  struct Case {
    size_t n;
    std::vector<size_t> targets, controls;
  };
  // Several cases use every qubit of the state as a target or control, which leaves a single group
  // of amplitudes to work on.
  const std::vector<Case> cases = {{1, {0}, {}},    {2, {1}, {0}},    {2, {0}, {1}},       {2, {1, 0}, {}},
                                   {2, {0, 1}, {}}, {3, {2, 0}, {1}}, {3, {0, 2, 1}, {}}, {3, {1}, {0, 2}}};
  for (bool portable : {false, true})
    for (const Case& c : cases) {
      // The matrix has 2 to the number of targets rows: 8 for the targets {0, 2, 1}. The seed
      // moves on twice per case, so matrix and state come from different seeds and the portable
      // round gets fresh ones.
      const Matrix u = reference::random_unitary(Eigen::Index(1) << c.targets.size(), seed++);
      QStateCPU<T> state;
      const Vector psi = load(state, reference::random_state(c.n, seed++));
      std::unique_ptr<PortableKernels> force(portable ? new PortableKernels : nullptr);
      // The controlled entry point is used for all cases, those with an empty control list
      // included.
      state.apply_control_gate(c.targets, c.controls, row_major(u), false);
      const Vector expected = reference::apply(u, c.targets, c.controls, psi);
      EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>())
          << "n=" << c.n << " portable=" << portable;
    }
}

// Target lists for k targets on 7 qubits: ascending from 0, ascending at the
// top, descending, and a scattered unsorted list.
std::vector<std::vector<size_t>> target_lists(size_t k) {
  // A permutation of the seven qubits, so any prefix of it is a list without duplicates.
  const std::vector<size_t> scattered = {6, 0, 3, 5, 1, 4, 2};
  std::vector<std::vector<size_t>> lists(4);
  // For k = 3 the lists become {0, 1, 2}, {4, 5, 6}, {2, 1, 0} and {6, 0, 3}. k must not exceed 7,
  // or 7 - k would wrap around and scattered would be read past its end.
  for (size_t b = 0; b < k; ++b) {
    lists[0].push_back(b);
    lists[1].push_back(7 - k + b);
    lists[2].push_back(k - 1 - b);
    lists[3].push_back(scattered[b]);
  }
  return lists;
}

// Compares dense random unitaries on one to six targets with the reference. The order of a target
// list decides which index bit each qubit gets, so unsorted lists check that the engine keeps the
// caller's order.
template <class T>
void check_dense_gates(bool portable) {
  const size_t n = 7;
  uint64_t seed = 5000;
  for (size_t k = 1; k <= 6; ++k)
    for (const std::vector<size_t>& targets : target_lists(k))
      for (bool controlled : {false, true})
        for (bool dagger : {false, true}) {
          std::vector<size_t> controls;
          // Counts down from the highest qubit; c is tested before it is decremented, so qubit 0
          // is still tried and the unsigned counter does not run on past it. Six targets leave one
          // qubit, hence the smaller limit there. Targets {4, 5, 6} get controls 3 and 2.
          if (controlled)
            for (size_t c = n; c-- > 0 && controls.size() < std::min<size_t>(2, n - k);)
              if (std::find(targets.begin(), targets.end(), c) == targets.end()) controls.push_back(c);
          const Matrix u = reference::random_unitary(Eigen::Index(1) << k, seed++);
          QStateCPU<T> state;
          const Vector psi = load(state, reference::random_state(n, seed++));
          {
            // The inner block ends the guard right after the gate, so the setting is lifted before
            // the state is read and compared.
            std::unique_ptr<PortableKernels> force(portable ? new PortableKernels : nullptr);
            if (controlled)
              state.apply_control_gate(targets, controls, row_major(u), dagger);
            else
              state.apply_gate(targets, row_major(u), dagger);
          }
          const Vector expected = reference::apply(dagger ? Matrix(u.adjoint()) : u, targets, controls, psi);
          std::string list;
          for (size_t t : targets) list += std::to_string(t) + " ";
          EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>())
              << "k=" << k << " targets=" << list << "controls=" << controls.size() << " dagger=" << dagger;
        }
}

TYPED_TEST(KernelTable, DenseGatesOnListedTargets) { check_dense_gates<TypeParam>(false); }

TYPED_TEST(KernelTable, DenseGatesOnListedTargetsPortable) { check_dense_gates<TypeParam>(true); }

// Calls the three-, four- and five-qubit members directly instead of reaching them through
// apply_gate, with dagger set throughout.
TYPED_TEST(KernelTable, PortableKernelMembersMatchTheReference) {
  using T = TypeParam;
  const size_t n = 6;
  uint64_t seed = 9000;
  for (size_t k = 3; k <= 5; ++k)
    for (bool controlled : {false, true}) {
      const std::vector<size_t> unsorted = {5, 1, 3, 0, 4};
      // The first k entries of an unsorted list. Three targets {5, 1, 3} leave qubit 0 as the
      // lowest free control; with four or five targets it is qubit 2.
      const std::vector<size_t> targets(unsorted.begin(), unsorted.begin() + static_cast<long>(k));
      std::vector<size_t> controls;
      if (controlled && k < n)
        for (size_t c = 0; c < n && controls.empty(); ++c)
          if (std::find(targets.begin(), targets.end(), c) == targets.end()) controls.push_back(c);
      const Matrix u = reference::random_unitary(Eigen::Index(1) << k, seed++);
      QStateCPU<T> state;
      const Vector psi = load(state, reference::random_state(n, seed++));
      // A copy taken before the call. A kernel may need the targets sorted, but the order belongs
      // to the caller and must survive.
      const std::vector<size_t> kept = targets;
      if (k == 3) state._three_qubit_gate(targets, row_major(u), true, controls);
      if (k == 4) state._four_qubit_gate(targets, row_major(u), true, controls);
      if (k == 5) state._five_qubit_gate(targets, row_major(u), true, controls);
      EXPECT_EQ(targets, kept) << "the caller's list stays as given";
      // The members were called with dagger true and the plain matrix, so the reference applies
      // the adjoint.
      const Vector expected = reference::apply(u.adjoint(), targets, controls, psi);
      EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>()) << "k=" << k;
    }
}

// Enough groups for the loops to split over several threads.
TYPED_TEST(KernelTable, ThreadedKernelsMatchTheReference) {
  using T = TypeParam;
  // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before any kernel runs.
  ThreadCount eight(8);
  // 4096 amplitudes, which is 2048 pairs for a one-qubit gate and 64 groups for a six-qubit one.
  const size_t n = 12;
  const Matrix u2 = reference::random_unitary(2, 61), u4 = reference::random_unitary(4, 62),
               u16 = reference::random_unitary(16, 63), u64 = reference::random_unitary(64, 64);
  const Matrix cnot = high_controlled(reference::pauli('X'));
  // Describes a gate twice: apply is the engine call, while op, targets and controls say the same
  // in the reference's terms, with the low bit first. The two must be changed together.
  struct Step {
    const char* what;
    std::function<void(QStateCPU<T>&)> apply;
    Matrix op;
    std::vector<size_t> targets, controls;
  };
  // The lambdas hold the matrices by reference, so those must stay alive until the steps have run.
  // CNOT from 10 to 1 appears as targets {1, 10}, since the control is the high bit. The step
  // under control 3 passes u2 with dagger set and therefore lists its adjoint.
  const std::vector<Step> steps = {
      {"U4 on 0", [&](auto& s) { s.apply_single_gate(0, row_major(u2), false, GateType::U4); }, u2, {0}, {}},
      {"U4 on 11 under 3",
       [&](auto& s) { s.apply_single_gate_with_control(11, {3}, row_major(u2), true, GateType::U4); },
       u2.adjoint(), {11}, {3}},
      {"H on 5", [&](auto& s) { s.apply_single_gate(5, {}, false, GateType::H); },
       mat2(1, 1, 1, -1) / std::sqrt(2.0), {5}, {}},
      {"CNOT 10 -> 1", [&](auto& s) { s.apply_double_gate(10, 1, {}, false, GateType::CNOT); }, cnot, {1, 10}, {}},
      {"SWAP 0, 7", [&](auto& s) { s.apply_double_gate(0, 7, {}, false, GateType::SWAP); },
       row_major_swap(), {7, 0}, {}},
      {"ORACLE 1, 9", [&](auto& s) { s.apply_double_gate(1, 9, row_major(u4), false, GateType::ORACLE); }, u4,
       {1, 9}, {}},
      {"4 targets", [&](auto& s) { s.apply_gate({8, 0, 5, 2}, row_major(u16), false); }, u16, {8, 0, 5, 2}, {}},
      {"6 targets under 11", [&](auto& s) { s.apply_control_gate({4, 9, 1, 0, 6, 3}, {11}, row_major(u64), false); },
       u64, {4, 9, 1, 0, 6, 3}, {11}},
  };
  for (bool portable : {false, true})
    for (const Step& step : steps) {
      QStateCPU<T> state;
      // The same seed for every step, so each gate starts from the same state, and a failure in
      // one does not carry over to the next.
      const Vector psi = load(state, reference::random_state(n, 90));
      std::unique_ptr<PortableKernels> force(portable ? new PortableKernels : nullptr);
      step.apply(state);
      const Vector expected = reference::apply(step.op, step.targets, step.controls, psi);
      EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), tolerance<T>())
          << step.what << " portable=" << portable;
    }
}

TYPED_TEST(KernelTable, GeneralKernelsReadTheirFirstQubitAsLowBit) {
  using T = TypeParam;
  // [1,0,0,0, 0,1,0,0, 0,0,0,1, 0,0,1,0] flips bit 0 when bit 1 is set.
  const std::vector<cd> flip_low_if_high = row_major(high_controlled(reference::pauli('X')));
  QStateCPU<T> state;
  // Index 2 has only qubit 1 set. With qubits (0, 1) that is the high bit, so qubit 0 is flipped
  // and the amplitude moves to index 3.
  state.init_state(2, {0, 0, 1, 0});
  state._double_qubit_normal_unitary(0, 1, flip_low_if_high, false);
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{0, 0, 0, 1}));
  // Index 1 has only qubit 0 set. With the qubits given as (1, 0) it is now the high bit, so qubit
  // 1 is flipped, again giving index 3.
  state.init_state(2, {0, 1, 0, 0});
  state._double_qubit_normal_unitary(1, 0, flip_low_if_high, false);
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{0, 0, 0, 1}));
}

// The named kind reads its qubits the other way round from the general kernel above: its first
// qubit is the high bit.
TYPED_TEST(KernelTable, NamedCnotTakesTheFirstQubitAsControl) {
  using T = TypeParam;
  QStateCPU<T> state;
  // Qubit 1 is set and is the control, so qubit 0 flips and index 2 becomes index 3. In the second
  // half the control is qubit 0, which is clear, and the state stays as it was.
  state.init_state(2, {0, 0, 1, 0});
  state.apply_double_gate(1, 0, {}, false, GateType::CNOT);
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{0, 0, 0, 1}));
  state.init_state(2, {0, 0, 1, 0});
  state.apply_double_gate(0, 1, {}, false, GateType::CNOT);
  EXPECT_EQ(state.get_state_vector(), (std::vector<cd>{0, 0, 1, 0}));
}

TYPED_TEST(KernelTable, NoOpKindsIgnoreTheirMatrix) {
  using T = TypeParam;
  QStateCPU<T> state;
  const Vector psi = load(state, reference::random_state(3, 7));
  for (GateType type : {GateType::I, GateType::BARRIER, GateType::ECHO}) {
    // An empty list and, on the next line, one that is not unitary: reading either would fail or
    // change the amplitudes.
    state.apply_single_gate(1, {}, true, type);
    state.apply_single_gate(2, {5, 6, 7, 8}, false, type);
  }
  // Compared exactly, without a tolerance, because these kinds must not touch the amplitudes at
  // all.
  EXPECT_EQ(to_vector(state.get_state_vector()), psi);
}

// The gate is its own inverse, so this check needs no reference matrix. A tolerance remains, since
// 1 / sqrt(2) is rounded and two passes need not return the exact bits.
TYPED_TEST(KernelTable, HadamardTwiceRestoresTheState) {
  using T = TypeParam;
  QStateCPU<T> state;
  const Vector psi = load(state, reference::random_state(4, 8));
  state.apply_single_gate(2, {}, false, GateType::H);
  state.apply_single_gate(2, {}, false, GateType::H);
  EXPECT_LT(max_difference(to_vector(state.get_state_vector()), psi), tolerance<T>());
}

}  // namespace
