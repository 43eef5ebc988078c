// Every entry point refuses qubits, positions, lists and sizes it cannot
// serve with a clear error of the documented type, and changes nothing.

#include <functional>

#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace mps_test {
namespace {

enum class Kind { OutOfRange, InvalidArgument };

struct Case {
  const char* name;
  Kind kind;
  std::function<void(QStateMPS&)> call;
};

QStateMPS scrambled() {
  QStateMPS s = chain_of(reference::random_state(5, 7), 5);
  s.execute_two_qubit_gate(0, 4, mps_matrix(reference::random_unitary(4, 8)));
  return s;
}

TEST(MpsBadInput, RefusedAndNothingChanged) {
  const List x{0, 1, 1, 0};
  const List cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  const MPSMatrix i2 = MPSMatrix::Identity(2, 2), i4 = MPSMatrix::Identity(4, 4);
  using K = Kind;
  const std::vector<Case> cases = {
      {"one-qubit gate on qubit n", K::OutOfRange, [&](QStateMPS& s) { s.apply_single_gate(5, x, false, X); }},
      {"one-qubit gate with 3 entries", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_single_gate(0, {1, 0, 0}, false, X); }},
      {"two-qubit gate on a repeated qubit", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_double_gate(1, 1, cnot, false, CNOT); }},
      {"two-qubit gate beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) { s.apply_double_gate(0, 7, cnot, false, CNOT); }},
      {"two-qubit gate with a 2x2 matrix", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_double_gate(0, 1, x, false, CNOT); }},
      {"target among the controls", K::InvalidArgument,
       [&](QStateMPS& s) {
         std::vector<size_t> controls{2, 0};
         s.apply_single_gate_with_control(0, controls, x, false, X);
       }},
      {"control beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) {
         std::vector<size_t> controls{9};
         s.apply_single_gate_with_control(0, controls, x, false, X);
       }},
      {"two targets, one also a control", K::InvalidArgument,
       [&](QStateMPS& s) {
         std::vector<size_t> controls{1};
         s.apply_double_gate_with_control(0, 1, controls, cnot, false, CNOT);
       }},
      {"gate on no qubit", K::InvalidArgument, [&](QStateMPS& s) { s.apply_gate({}, {1}, false); }},
      {"two-qubit gate with 4 entries", K::InvalidArgument, [&](QStateMPS& s) { s.apply_gate({0, 2}, x, false); }},
      {"controlled gate with a repeated qubit", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_control_gate({0}, {0}, x, false); }},
      {"one-qubit executor with 4x4", K::InvalidArgument, [&](QStateMPS& s) { s.execute_one_qubit_gate(0, i4); }},
      {"two-qubit executor on one qubit twice", K::InvalidArgument,
       [&](QStateMPS& s) { s.execute_two_qubit_gate(3, 3, i4); }},
      {"many-qubit executor with 2x2", K::InvalidArgument,
       [&](QStateMPS& s) { s.execute_multi_qubit_gate({0, 1}, i2); }},
      {"exchange of a position with itself", K::InvalidArgument,
       [&](QStateMPS& s) { s.swap_qubits_location(2, 2); }},
      {"exchange beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.swap_qubits_location(0, 5); }},
      {"move beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.change_qubits_location(0, 5); }},
      {"gather no position", K::InvalidArgument,
       [&](QStateMPS& s) {
         std::vector<size_t> a, b;
         s.centralize_and_sort_qubits({}, a, b);
       }},
      {"gather a repeated position", K::InvalidArgument,
       [&](QStateMPS& s) {
         std::vector<size_t> a, b;
         s.centralize_and_sort_qubits({1, 1}, a, b);
       }},
      {"gather beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) {
         std::vector<size_t> a, w{0, 1, 2, 3, 4};
         s.move_qubits_to_right_end({0, 9}, a, w);
       }},
      {"working list of the wrong length", K::InvalidArgument,
       [&](QStateMPS& s) {
         std::vector<size_t> a, w{0, 1};
         s.move_qubits_to_right_end({0, 3}, a, w);
       }},
      {"block running backwards", K::InvalidArgument, [&](QStateMPS& s) { s.convert_qstate_to_mps_form(3, 1); }},
      {"block beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.convert_qstate_to_mps_form(0, 5); }},
      {"probabilities of a repeated qubit", K::InvalidArgument,
       [&](QStateMPS& s) {
         std::vector<double> p;
         s.pmeasure({0, 0}, p);
       }},
      {"probabilities beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) {
         std::vector<double> p;
         s.pmeasure({5}, p);
       }},
      {"density matrix of no qubit", K::InvalidArgument, [&](QStateMPS& s) { s.density_matrix({}); }},
      {"density matrix of a repeated qubit", K::InvalidArgument, [&](QStateMPS& s) { s.density_matrix({2, 2}); }},
      {"density matrix beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.density_matrix({1, 6}); }},
      {"expectation beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) { s.get_expectation_value({5}, List{1, 0, 0, 1}); }},
      {"expectation with 3 entries", K::InvalidArgument,
       [&](QStateMPS& s) { s.get_expectation_value({0}, List{1, 0, 0}); }},
      {"one-qubit expectation with 4x4", K::InvalidArgument,
       [&](QStateMPS& s) { s.get_expectation_value({0}, cnot); }},
      {"two-qubit expectation with 2x2", K::InvalidArgument,
       [&](QStateMPS& s) { s.get_expectation_value({0, 1}, x); }},
      {"Pauli expectation of two qubits", K::InvalidArgument,
       [&](QStateMPS& s) { s.expectation_value_pauli({0, 1}); }},
      {"Pauli expectation of no qubit", K::InvalidArgument, [&](QStateMPS& s) { s.expectation_value_pauli({}); }},
      {"Pauli expectation beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.expectation_value_pauli({6}); }},
      {"Pauli contraction with a gap", K::InvalidArgument,
       [&](QStateMPS& s) { s.expectation_value_pauli_internal({0, 2}, {Z, Z}, 0, 2, 0); }},
      {"measurement beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.apply_measure(5); }},
      {"list measurement beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) { s.apply_measure(std::vector<size_t>{0, 7}); }},
      {"negative shot count", K::InvalidArgument, [&](QStateMPS& s) { s.measure_all_noncollapsing({0}, -1); }},
      {"sampling beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.measure_all_noncollapsing({8}, 3); }},
      {"build of no qubit", K::InvalidArgument, [&](QStateMPS& s) { s.init_state(0, 0, 0); }},
      {"held amplitudes of the wrong length", K::InvalidArgument,
       [&](QStateMPS& s) {
         s.init_state(2, {0.5, 0.5, 0.5, 0.5});
         s.init_state(0, 0, 3);
       }},
      {"matrix that does not split", K::InvalidArgument,
       [&](QStateMPS& s) { s.init_matrix_state(2, MPSMatrix::Ones(1, 6)); }},
      {"Schmidt vector shorter than the matrix", K::InvalidArgument,
       [&](QStateMPS&) { QStateMPS::mul_v_by_s(MPSMatrix::Ones(1, 3), SchmidtVector::Constant(2, 0.5)); }},
  };
  const QStateMPS start = scrambled();
  const Vector psi = dense(start);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStateMPS s;
    s.init_state(start);
    if (c.kind == Kind::OutOfRange)
      EXPECT_THROW(c.call(s), std::out_of_range);
    else
      EXPECT_THROW(c.call(s), std::invalid_argument);
    EXPECT_EQ(dense(s), psi);
    EXPECT_EQ(s.qubit_at_position(), start.qubit_at_position());
    EXPECT_EQ(s.lambdas(), start.lambdas());
  }
}

// No qubit listed is no error: the one entry is the chain's squared norm, as
// on the CPU engine, which the walker's Kraus draws scale by.
TEST(MpsBadInput, ProbabilitiesOfNoQubitAreTheNorm) {
  QStateMPS s;
  s.init_state(0, 0, 3);
  std::vector<double> p;
  s.pmeasure({}, p);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NEAR(p[0], 1.0, 1e-12);
}

TEST(MpsBadInput, ControlListKeptOnRefusal) {
  QStateMPS s = zero_chain(3);
  std::vector<size_t> controls{1, 0};
  EXPECT_THROW(s.apply_single_gate_with_control(0, controls, {0, 1, 1, 0}, false, X), std::invalid_argument);
  EXPECT_EQ(controls, (std::vector<size_t>{1, 0}));
}

TEST(MpsBadInput, EmptyChain) {
  QStateMPS s;
  EXPECT_THROW(s.get_state_vector(), std::invalid_argument);
  EXPECT_THROW(s.pmeasure_bin_index(""), std::invalid_argument);
  EXPECT_THROW(s.apply_measure(0), std::invalid_argument);
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, 2);
  EXPECT_THROW(walker.process_gate(QGate(H, {2}, {})), std::out_of_range);
}

}  // namespace
}  // namespace mps_test
