// Every entry point refuses qubits, positions, lists and sizes it cannot
// serve with a clear error of the documented type, and changes nothing.

#include <climits>
#include <functional>
#include <limits>
#include <new>
#include <numeric>

#include "MpsTestSupport.h"
#include "reference/ErrorAssertions.h"

namespace mps_test {
namespace {

// Makes invalid calls on a matrix product state chain and checks the exception's type, a piece of
// its message and that the chain is unchanged. The bulk is one table of cases; a loop builds a
// starting chain for each, runs the call on a copy through expect_thrown and compares the copy
// with the start. The separate tests after it hold what does not fit that pattern: empty lists
// that are legal, a result too large to allocate, messages that must agree between methods, a
// caller's list that must survive, and a chain without qubits.
enum class Kind { OutOfRange, InvalidArgument, Runtime, Length };

// One row of the table. The call gets the chain by reference, so the loop can inspect the very
// object that refused it.
struct Case {
  const char* name;
  Kind kind;
  std::function<void(QStateMPS&)> call;
  const char* fragment = "";
  // The state the call starts from, when not the scrambled chain.
  std::function<QStateMPS()> start = nullptr;
};

QStateMPS scrambled() {
  QStateMPS s = chain_of(reference::random_state(5, 7), 5);
  // Acts on the two ends of the chain, so the starting state has already been through a gate on
  // distant qubits.
  s.execute_two_qubit_gate(0, 4, mps_matrix(reference::random_unitary(4, 8)));
  return s;
}

QStateMPS scrambled_holding(const List& amplitudes) {
  QStateMPS s = scrambled();
  // Hands over an amplitude list on top of the scrambled chain; a refused call must keep both.
  // With four amplitudes held, a build of three qubits, which needs eight, is refused.
  s.init_state(0, amplitudes);
  return s;
}

// A gate that takes the state to zero is refused; a one-position chain built
// from a zero matrix is the one chain without weight.
QStateMPS zero_norm_chain() {
  QStateMPS s;
  // One row by two columns fits a single qubit: one amplitude for each of its two basis states,
  // both zero.
  s.init_matrix_state(1, MPSMatrix::Zero(1, 2));
  return s;
}

// Runs the call and checks which standard exception type it throws. The four types caught do not
// derive from one another, so the order of the handlers does not matter, and a class derived from
// one of them counts as that type. Anything else, such as bad_alloc, passes through and fails the
// test as an uncaught exception.
void expect_thrown(Kind kind, const std::function<void()>& call, const char* fragment) {
  const auto check = [&](const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
  };
  try {
    call();
    // Reached only when the call returned normally.
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(kind, Kind::OutOfRange) << e.what();
    check(e);
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(kind, Kind::InvalidArgument) << e.what();
    check(e);
  } catch (const std::length_error& e) {
    EXPECT_EQ(kind, Kind::Length) << e.what();
    check(e);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(kind, Kind::Runtime) << e.what();
    check(e);
  }
}

TEST(MpsBadInput, RefusedAndNothingChanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const List x{0, 1, 1, 0};
  // Sixteen entries, row by row: rows 0 and 1 keep their place, while rows 2 and 3 have their ones
  // in columns 3 and 2.
  const List cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  const MPSMatrix i2 = MPSMatrix::Identity(2, 2), i4 = MPSMatrix::Identity(4, 4);
  MPSMatrix i4_nan = i4, i4_inf = i4;
  i4_nan(3, 3) = nan;
  // An off-diagonal entry, where the identity has a zero, so a check that looked only at the
  // diagonal would miss it.
  i4_inf(1, 2) = inf;
  List cnot_nan = cnot, identity8_nan(64, 0);
  // Entry 5 is row 1, column 1 (4 * 1 + 1), one of the four ones of the matrix.
  cnot_nan[5] = nan;
  // In a flat 8x8 list the diagonal entry of row i is at 8 * i + i, so the ones go to 0, 9, 18 and
  // on to 63.
  for (size_t i = 0; i < 8; ++i) identity8_nan[9 * i] = 1;
  identity8_nan[0] = nan;
  using K = Kind;
  // The scrambled chain has qubits 0 to 4, so 5 is the first index beyond it. An index past the
  // end is OutOfRange; a repeated qubit, a list that may not be empty or a matrix of the wrong
  // size is InvalidArgument. Index texts follow the same split: five qubits have 32 basis states,
  // so "31" is the last valid one and "32" is OutOfRange. So is 2^128 - 1, which can still be read
  // as a number, while 2^128 is refused as not being an index at all.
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
         // The target 0 is the second control, so comparing it with the first control alone would
         // not find the clash.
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
         // Only the second target, 1, is also a control; both targets have to be compared with the
         // list.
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
         // The working list has the right length, one entry for each of the five qubits, which
         // leaves position 9 as the only fault.
         std::vector<size_t> a, w{0, 1, 2, 3, 4};
         s.move_qubits_to_right_end({0, 9}, a, w);
       }},
      {"working list of the wrong length", K::InvalidArgument,
       [&](QStateMPS& s) {
         // The reverse of the case above: both positions exist, but the working list has two
         // entries for five qubits.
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
      {"measurement of a repeated qubit", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_measure(std::vector<size_t>{1, 1}); }, "qubit 1 is listed more than once"},
      {"measurement list repeating a qubit later", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_measure(std::vector<size_t>{3, 0, 2, 0}); }, "qubit 0 is listed more than once"},
      {"sampling a repeated qubit", K::InvalidArgument, [&](QStateMPS& s) { s.measure_all_noncollapsing({0, 0}, 10); },
       "qubit 0 is listed more than once"},
      {"build of no qubit", K::InvalidArgument, [&](QStateMPS& s) { s.init_state(0, 0, 0); }},
      {"held amplitudes of the wrong length", K::InvalidArgument, [&](QStateMPS& s) { s.init_state(0, 0, 3); }, "",
       [] { return scrambled_holding({0.5, 0.5, 0.5, 0.5}); }},
      {"matrix that does not split", K::InvalidArgument,
       [&](QStateMPS& s) { s.init_matrix_state(2, MPSMatrix::Ones(1, 6)); }},
      {"Schmidt vector shorter than the matrix", K::InvalidArgument,
       [&](QStateMPS&) { QStateMPS::mul_v_by_s(MPSMatrix::Ones(1, 3), SchmidtVector::Constant(2, 0.5)); }},

      // Numbers that are not finite: a NaN entry is not an identity to skip.
      {"one-qubit gate with NaN", K::InvalidArgument, [&](QStateMPS& s) { s.apply_single_gate(0, {nan, 0, 0, 1}, false, U4); },
       "not finite"},
      {"one-qubit gate with Inf", K::InvalidArgument, [&](QStateMPS& s) { s.apply_single_gate(2, {inf, 0, 0, 1}, true, U4); },
       "not finite"},
      {"two-qubit gate with NaN on distant qubits", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_double_gate(0, 4, cnot_nan, false, CNOT); }, "not finite"},
      {"controlled gate with Inf", K::InvalidArgument,
       [&](QStateMPS& s) {
         // Control and target are valid and distinct, so the refusal can come only from the
         // infinite entry.
         std::vector<size_t> controls{3};
         s.apply_single_gate_with_control(0, controls, {0, inf, 1, 0}, false, X);
       },
       "not finite"},
      {"controlled two-qubit gate with NaN", K::InvalidArgument,
       [&](QStateMPS& s) {
         // The control lies between the two targets, and all three are valid, so again only the
         // NaN is at fault.
         std::vector<size_t> controls{2};
         s.apply_double_gate_with_control(0, 4, controls, cnot_nan, false, CNOT);
       },
       "not finite"},
      {"three-qubit gate with NaN", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_gate({0, 2, 4}, identity8_nan, false); }, "not finite"},
      {"controlled gate list with NaN", K::InvalidArgument,
       [&](QStateMPS& s) { s.apply_control_gate({1}, {4}, {nan, 0, 0, 1}, true); }, "not finite"},
      {"one-qubit executor with Inf", K::InvalidArgument,
       [&](QStateMPS& s) { s.execute_one_qubit_gate(3, MPSMatrix::Constant(2, 2, inf)); }, "not finite"},
      {"two-qubit executor with NaN on distant qubits", K::InvalidArgument,
       [&](QStateMPS& s) { s.execute_two_qubit_gate(0, 4, i4_nan); }, "not finite"},
      {"many-qubit executor with Inf", K::InvalidArgument,
       [&](QStateMPS& s) { s.execute_multi_qubit_gate({1, 4}, i4_inf); }, "not finite"},
      {"expectation with NaN", K::InvalidArgument,
       [&](QStateMPS& s) { s.get_expectation_value({0}, List{nan, 0, 0, 1}); }, "not finite"},
      {"two-qubit expectation with Inf", K::InvalidArgument,
       [&](QStateMPS& s) { s.get_expectation_value({0, 3}, i4_inf); }, "not finite"},
      {"held amplitude NaN", K::InvalidArgument, [&](QStateMPS& s) { s.init_state(1, {nan, 1}); },
       "amplitude 0 is not a finite number", [] { return scrambled_holding({0.6, 0.8}); }},
      {"held amplitude Inf", K::InvalidArgument, [&](QStateMPS& s) { s.init_state(1, {0, cd(0, inf)}); },
       "amplitude 1 is not a finite number", [] { return scrambled_holding({0.6, 0.8}); }},
      {"matrix state with NaN", K::InvalidArgument,
       [&](QStateMPS& s) { s.init_matrix_state(1, MPSMatrix::Constant(1, 2, nan)); }, "not finite"},

      // Measurements of a state whose norm is zero, as on the CPU engine.
      {"measurement of a zero state", K::Runtime, [&](QStateMPS& s) { s.apply_measure(0); }, "norm is zero",
       zero_norm_chain},
      {"list measurement reaching a zero state", K::Runtime,
       [&](QStateMPS& s) { s.apply_measure(std::vector<size_t>{0}); }, "norm is zero", zero_norm_chain},
      {"sampling a zero state", K::Runtime, [&](QStateMPS& s) { s.measure_all_noncollapsing({0}, 4); },
       "norm is zero", zero_norm_chain},

      // Decimal index texts name a basis state of the chain or are refused.
      {"decimal index 2^n", K::OutOfRange, [&](QStateMPS& s) { s.pmeasure_dec_index("32"); }, "index 32 is out of range"},
      {"decimal index 99", K::OutOfRange, [&](QStateMPS& s) { s.pmeasure_dec_index("99"); }, "index 99 is out of range"},
      {"hexadecimal index beyond the chain", K::OutOfRange, [&](QStateMPS& s) { s.pmeasure_dec_index("0x20"); },
       "out of range for a chain of 5 qubits"},
      {"index 2^128 - 1", K::OutOfRange,
       [&](QStateMPS& s) { s.pmeasure_dec_index("340282366920938463463374607431768211455"); }, "out of range"},
      {"index 2^128", K::InvalidArgument,
       [&](QStateMPS& s) { s.pmeasure_dec_index("340282366920938463463374607431768211456"); }, "is not an index"},
      {"hexadecimal index of 33 digits", K::InvalidArgument,
       [&](QStateMPS& s) { s.pmeasure_dec_index("0x100000000000000000000000000000000"); }, "is not an index"},
      {"negative index", K::InvalidArgument, [&](QStateMPS& s) { s.pmeasure_dec_index("-1"); }, "'-1' is not an index"},
      {"letters", K::InvalidArgument, [&](QStateMPS& s) { s.pmeasure_dec_index("abc"); }, "'abc' is not an index"},
      {"digits then a letter", K::InvalidArgument, [&](QStateMPS& s) { s.pmeasure_dec_index("12a"); }, "is not an index"},
      {"index text with a zero character", K::InvalidArgument,
       [&](QStateMPS& s) { s.pmeasure_dec_index(std::string("1\0", 2)); }, "zero character"},
      {"subset with one index beyond the chain", K::OutOfRange,
       [&](QStateMPS& s) { s.pmeasure_dec_subset({"1", "31", "99"}); }, "index 99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no case depends on what an earlier one did to its chain.
    const QStateMPS start = c.start ? c.start() : scrambled();
    const Vector psi = dense(start);
    QStateMPS s = start;
    expect_thrown(c.kind, [&] { c.call(s); }, c.fragment);
    // Compared exactly, without a tolerance: a call that changed the chain and then undid its work
    // with rounding errors would fail here.
    EXPECT_EQ(dense(s), psi);
    // Different chains can describe the same state vector, so the order of the qubits and the
    // Schmidt values are compared as well.
    EXPECT_EQ(s.qubit_at_position(), start.qubit_at_position());
    EXPECT_EQ(s.lambdas(), start.lambdas());
    // Held amplitudes are kept beside the chain, so the comparisons above would not notice their
    // loss.
    EXPECT_EQ(s.held_amplitudes(), start.held_amplitudes());
  }
}

// No qubit listed is no error: the one entry is the chain's squared norm, as
// on the CPU engine, which the walker's Kraus draws scale by.
TEST(MpsBadInput, ProbabilitiesOfNoQubitAreTheNorm) {
  QStateMPS s;
  s.init_state(0, 0, 3);
  std::vector<double> p;
  s.pmeasure({}, p);
  // A list of k qubits has 2^k outcomes, which for k = 0 leaves one entry.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NEAR(p[0], 1.0, 1e-12);
}

// A qubit may be listed once per shot, so a table too large for memory takes
// a long chain; a product chain of 200 qubits costs nothing to hold.
TEST(MpsBadInput, ShotTableBeyondTheMachinesMemory) {
  QStateMPS s = zero_chain(200);
  std::vector<size_t> all(200);
  std::iota(all.begin(), all.end(), size_t{0});
  // A state vector of 200 qubits would have 2^200 entries, so the test compares the Schmidt values
  // and the qubit order instead of the dense form.
  const auto lambdas = s.lambdas();
  try {
    // INT_MAX shots of 200 results at 8 bytes each come to about 3.4 TB, before counting the
    // vectors that hold the rows.
    s.measure_all_noncollapsing(all, INT_MAX);
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_alloc& e) {
    // The allocator's plain bad_alloc carries no such text, so a match shows that the request was
    // measured against the room left and refused.
    EXPECT_NE(std::string(e.what()).find("this process may still allocate"), std::string::npos) << e.what();
  }
  EXPECT_EQ(s.lambdas(), lambdas);
  EXPECT_EQ(s.qubit_at_position(), zero_chain(200).qubit_at_position());
}

// The measurements refuse a repeated qubit with the error pmeasure gives;
// an empty list stays no error.
TEST(MpsBadInput, RepeatedQubitRefusedAsPmeasureRefusesIt) {
  QStateMPS s = scrambled();
  // The repeats sit side by side at the start, apart from each other, and at the end of the list.
  for (const std::vector<size_t>& qubits : std::vector<std::vector<size_t>>{{1, 1}, {0, 4, 0}, {2, 3, 3}}) {
    std::vector<double> p;
    // Taken from pmeasure at run time, so the wording may change as long as the three methods
    // change together. The same chain serves every list, which works because each refusal leaves
    // it as it was.
    const std::string expected = reference::error_text([&] { s.pmeasure(qubits, p); });
    EXPECT_THROW(s.apply_measure(qubits), std::invalid_argument);
    EXPECT_EQ(reference::error_text([&] { s.apply_measure(qubits); }), expected);
    EXPECT_THROW(s.measure_all_noncollapsing(qubits, 10), std::invalid_argument);
    EXPECT_EQ(reference::error_text([&] { s.measure_all_noncollapsing(qubits, 10); }), expected);
  }
  EXPECT_TRUE(s.apply_measure(std::vector<size_t>{}).empty());
  // Three shots of no qubit still give three rows, each of them empty.
  EXPECT_EQ(s.measure_all_noncollapsing({}, 3), std::vector<std::vector<size_t>>(3));
}

TEST(MpsBadInput, ControlListKeptOnRefusal) {
  QStateMPS s = zero_chain(3);
  std::vector<size_t> controls{1, 0};
  // Target 0 is also the second control, which gets the call refused.
  EXPECT_THROW(s.apply_single_gate_with_control(0, controls, {0, 1, 1, 0}, false, X), std::invalid_argument);
  // The list was given out of order on purpose: sorting it in place before the refusal would leave
  // {0, 1}, and adding the target would make it longer.
  EXPECT_EQ(controls, (std::vector<size_t>{1, 0}));
}

TEST(MpsBadInput, EmptyChain) {
  // A default-constructed chain has no qubits. Measuring qubit 0 is then InvalidArgument, not the
  // OutOfRange that an index past the end of a real chain gives.
  QStateMPS s;
  EXPECT_THROW(s.get_state_vector(), std::invalid_argument);
  EXPECT_THROW(s.pmeasure_bin_index(""), std::invalid_argument);
  EXPECT_THROW(s.apply_measure(0), std::invalid_argument);
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, 2);
  // Qubit 2 is the first one past a chain of two. The gate arrives as a QGate through the walker,
  // so the index check must hold on that route as well.
  EXPECT_THROW(walker.process_gate(QGate(H, {2}, {})), std::out_of_range);
}

}  // namespace
}  // namespace mps_test
