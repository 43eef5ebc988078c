// Bad arguments are refused with a clear error before any amplitude changes,
// and the caller's lists are never rewritten.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "EngineTestSupport.h"

using namespace engine_test;
using Korvo3::GateType;
using Korvo3::QStateCPU;

namespace {

// One row of the refusal table: a label for failure output, the call to make on a fresh state, the
// exception family it must throw and the exact text of what().
struct BadCall {
  const char* what;
  std::function<void(QStateCPU<double>&)> call;
  // range stands for std::out_of_range, argument for std::invalid_argument and runtime for
  // std::runtime_error.
  enum { range, argument, runtime } kind;
  std::string message;  // empty: any text
};

// Row-major identity for k qubits, with 4^k entries: 4 for one qubit, 64 for three.
std::vector<cd> identity(size_t k) { return row_major(Matrix::Identity(Eigen::Index(1) << k, Eigen::Index(1) << k)); }

TEST(ArgumentChecks, RefusedCallsLeaveTheStateAlone) {
  // The number in each name is the matrix dimension, so u32 holds 1024 entries and fits five
  // targets.
  const std::vector<cd> u2 = identity(1), u4 = identity(2), u8 = identity(3), u32 = identity(5);
  // The state has 4 qubits, so 4 is the first number past the end. Matrices often fit the target
  // list so that another rule must cause the refusal: five targets come with u32, and an empty
  // list comes with one entry, which is 2^0 squared. A no-op kind such as BARRIER still has its
  // qubit checked, and the four-qubit kernel counts its targets even when the matrix suits the
  // three it was given.
  const std::vector<BadCall> calls = {
      {"measure kind", [&](auto& s) { s.apply_single_gate(0, u2, false, GateType::Measure); }, BadCall::runtime,
       "Error: gate type: 54"},
      {"NOP kind", [&](auto& s) { s.apply_single_gate(0, u2, false, GateType::GATE_NOP); }, BadCall::runtime,
       "Error: gate type: -2"},
      {"unnamed kind 12", [&](auto& s) { s.apply_single_gate(0, u2, false, static_cast<GateType>(12)); },
       BadCall::runtime, "Error: gate type: 12"},
      {"TOFFOLI on two", [&](auto& s) { s.apply_double_gate(0, 1, u4, false, GateType::TOFFOLI); },
       BadCall::runtime, "Error: gate type: 37"},
      {"X on two", [&](auto& s) { s.apply_double_gate(0, 1, u4, false, GateType::X); }, BadCall::runtime,
       "Error: gate type: 3"},
      {"CNOT on one", [&](auto& s) { s.apply_single_gate(0, u2, false, GateType::CNOT); }, BadCall::runtime,
       "Error: gate type: 24"},
      {"qubit past the end", [&](auto& s) { s.apply_single_gate(4, u2, false, GateType::X); }, BadCall::range,
       "qubit 4 is out of range for a state of 4 qubits"},
      {"no-op kind past the end", [&](auto& s) { s.apply_single_gate(9, u2, false, GateType::BARRIER); },
       BadCall::range, ""},
      {"control past the end",
       [&](auto& s) { s.apply_single_gate_with_control(0, {7}, u2, false, GateType::H); }, BadCall::range, ""},
      {"control on the target",
       [&](auto& s) { s.apply_single_gate_with_control(1, {1}, u2, false, GateType::X); }, BadCall::argument,
       "control qubit 1 is also a target qubit"},
      {"same two qubits", [&](auto& s) { s.apply_double_gate(2, 2, u4, false, GateType::CNOT); },
       BadCall::argument, "target qubit 2 is listed twice"},
      {"short matrix", [&](auto& s) { s.apply_single_gate(0, {1, 0}, false, GateType::U3); }, BadCall::argument,
       "the matrix has 2 entries; a gate on 1 qubits needs 4"},
      {"2x2 for CP", [&](auto& s) { s.apply_double_gate(0, 1, u2, false, GateType::CP); }, BadCall::argument, ""},
      {"repeated dense target", [&](auto& s) { s.apply_gate({0, 1, 0}, u8, false); }, BadCall::argument, ""},
      {"dense target past the end", [&](auto& s) { s.apply_gate({0, 1, 64}, u8, false); }, BadCall::range, ""},
      {"no targets", [&](auto& s) { s.apply_gate({}, {1}, false); }, BadCall::argument, ""},
      {"more targets than qubits", [&](auto& s) { s.apply_gate({0, 1, 2, 3, 4}, u32, false); }, BadCall::range, ""},
      {"dense matrix size", [&](auto& s) { s.apply_gate({0, 1, 2}, u4, false); }, BadCall::argument, ""},
      {"controlled dense overlap", [&](auto& s) { s.apply_control_gate({0, 1, 2}, {2}, u8, false); },
       BadCall::argument, ""},
      {"portable kernel count", [&](auto& s) { s._four_qubit_gate({0, 1, 2}, u8, false, {}); }, BadCall::argument,
       "this kernel takes 4 target qubits, got 3"},
      {"fusion qubit", [&](auto& s) { s.single_qubit_gate_fusion(5, u2); }, BadCall::range, ""},
      {"fusion pair", [&](auto& s) { s.triple_qubit_gate_fusion(1, 1, u4); }, BadCall::argument, ""},
      {"measure past the end", [&](auto& s) { s.apply_measure(4); }, BadCall::range, ""},
      {"measure list past the end", [&](auto& s) { s.apply_measure(std::vector<size_t>{0, 8}); }, BadCall::range,
       ""},
      {"weight of a repeated pair", [&](auto& s) { s.get_expectation_value({1, 1}, u4); }, BadCall::argument, ""},
      {"weight matrix size", [&](auto& s) { s.get_expectation_value({1}, u4); }, BadCall::argument, ""},
  };
  for (const BadCall& bad : calls) {
    // A new state for each row keeps a call that did change amplitudes from affecting the next
    // row.
    QStateCPU<double> state;
    const Vector psi = load(state, reference::random_state(4, 1));
    try {
      bad.call(state);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << bad.what << ": no exception";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(bad.kind, BadCall::range) << bad.what << ": " << error.what();
      if (!bad.message.empty()) {
        EXPECT_EQ(error.what(), bad.message) << bad.what;
      }
    } catch (const std::invalid_argument& error) {
      // std::out_of_range and std::invalid_argument are siblings under std::logic_error, and
      // std::runtime_error is separate, so no handler hides another. Any other exception type
      // leaves the loop and fails the whole test.
      EXPECT_EQ(bad.kind, BadCall::argument) << bad.what << ": " << error.what();
      if (!bad.message.empty()) {
        // One side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(error.what(), bad.message) << bad.what;
      }
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(bad.kind, BadCall::runtime) << bad.what << ": " << error.what();
      if (!bad.message.empty()) {
        EXPECT_EQ(error.what(), bad.message) << bad.what;
      }
    }
    // Reached after a caught exception and also when nothing was thrown. The comparison has no
    // tolerance: a refused call must leave the amplitudes exactly as loaded.
    EXPECT_EQ(to_vector(state.get_state_vector()), psi) << bad.what;
  }
}

TEST(ArgumentChecks, AZeroStateCannotBeMeasured) {
  QStateCPU<double> state;
  state.init_state(2, {});
  // init_state with an empty list starts with its only nonzero amplitude at index 0. Clearing it
  // leaves a norm of zero, so neither outcome has any probability and there is nothing to rescale
  // the state by.
  state.current_state()[0] = 0;
  EXPECT_THROW(state.apply_measure(1), std::runtime_error);
}

TEST(ArgumentChecks, ProbabilitiesOfARepeatedQubitAreRefused) {
  QStateCPU<float> state;
  state.init_state(3, {});
  std::vector<double> probabilities;
  // Three listed qubits would ask for 8 probabilities, but with 0 repeated only 4 combinations can
  // occur. In the next call 3 is the first number past the end of a 3-qubit state.
  EXPECT_THROW(state.pmeasure({0, 2, 0}, probabilities), std::invalid_argument);
  EXPECT_THROW(state.pmeasure({3}, probabilities), std::out_of_range);
}

TEST(ArgumentChecks, CallerListsStayAsGiven) {
  QStateCPU<double> state;
  load(state, reference::random_state(6, 2));
  const Matrix u = reference::random_unitary(8, 3);
  // Out of order on purpose: sorting in place would turn this into {0, 3, 5} and fail the
  // comparison below. The lists are not const, so the compiler would not stop a callee from
  // changing them.
  std::vector<size_t> targets = {5, 0, 3};
  std::vector<cd> matrix = row_major(u);
  const std::vector<size_t> targets_before = targets;
  const std::vector<cd> matrix_before = matrix;
  state.apply_gate(targets, matrix, true);
  // Control 1 is not among the targets 5, 0 and 3, so the call is accepted and really runs.
  state.apply_control_gate(targets, {1}, matrix, true);
  std::vector<cd> small = row_major(reference::random_unitary(2, 4));
  const std::vector<cd> small_before = small;
  // The kernel is called directly as well as through apply_single_gate, since either path could
  // alter the matrix. The resulting amplitudes are not checked here, only the caller's lists.
  state._single_qubit_normal_unitary(2, small, true);
  state.apply_single_gate(2, small, true, GateType::U1);
  EXPECT_EQ(targets, targets_before);
  EXPECT_EQ(matrix, matrix_before);
  EXPECT_EQ(small, small_before);
}

}  // namespace
