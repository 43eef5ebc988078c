/*
 * Checks the functions that apply Pauli terms and whole operators to a state vector, mostly
 * against dense matrix products built by the reference helpers. evolve_state adds factor times
 * coefficient times the Pauli product of the input to its output, and
 * evolve_state_by_pauli_operator does so for a sum of terms after fitting the output's length to
 * the input's. The X, Y and Z _evolove functions instead replace the state they are given. Bit q
 * of an amplitude's index is the value of qubit q, which the small worked examples rely on.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <stdexcept>

#include "OperatorTestSupport.h"
#include "Operators/PauliEvolution.h"
#include "reference/OpenMpThreads.h"
#include "reference/ErrorAssertions.h"

using Korvo3::add_y_phase;
using Korvo3::evolve_state;
using Korvo3::evolve_state_by_pauli_operator;
using Korvo3::evolve_state_by_pauli_operator_v1;
using Korvo3::pauli_masks_and_phase;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;
using namespace operator_test;
using reference::OpenMpThreads;

namespace {

using State = std::vector<cd>;

State to_state(const reference::Vector& v) { return State(v.data(), v.data() + v.size()); }

// The Map is a view of s, and converting it to the return type copies the amplitudes, so the
// result does not depend on s staying alive.
reference::Vector to_vector(const State& s) {
  return Eigen::Map<const reference::Vector>(s.data(), Eigen::Index(s.size()));
}

// Takes the Euclidean norm of the whole difference, so one bound covers all amplitudes together.
// Both states need the same length.
double distance(const State& a, const reference::Vector& b) { return (to_vector(a) - b).norm(); }

PauliTerm term_of(const std::string& letters, cd coef) {
  PauliTerm term(coef);
  for (size_t q = 0; q < letters.size(); ++q) term.push_back(letters[q], q);
  return term;
}

}  // namespace

TEST(PauliEvolution, YPhaseCyclesWithPeriodFour) {
  const cd c(2, 3);
  // Each further Y multiplies by -i: (2+3i)(-i) = 3-2i, and after four steps the value is back at
  // c.
  const cd expected[4] = {c, cd(3, -2), cd(-2, -3), cd(-3, 2)};
  for (size_t k = 0; k < 9; ++k) {
    cd v = c;
    add_y_phase(k, v);
    // Swapping and negating the two parts involves no rounding, so exact equality holds here,
    // while the std::pow form below needs a tolerance.
    EXPECT_EQ(v, expected[k % 4]) << k;
    EXPECT_LT(std::abs(v - c * std::pow(cd(0, -1), double(k))), 1e-12) << k;
  }
}

TEST(PauliEvolution, MasksOfATerm) {
  // X sets a bit in x_mask, Z one in z_mask and Y one in both, so qubits 3 and 63 show up in each
  // mask. Qubit 63 is the last that a 64-bit mask can hold.
  const auto masks = pauli_masks_and_phase(PauliTerm("Z0 X1 Y3 Y63", 1));
  EXPECT_EQ(masks.x_mask, (1ull << 1) | (1ull << 3) | (1ull << 63));
  EXPECT_EQ(masks.z_mask, 1ull | (1ull << 3) | (1ull << 63));
  EXPECT_EQ(masks.y_count, 2u);
  EXPECT_EQ(masks.max_flip_qubit, 63u);
  // Without X or Y the highest flipped qubit is reported as 0, the same as for a flip on qubit 0,
  // so x_mask has to be consulted to tell them apart.
  const auto none = pauli_masks_and_phase(PauliTerm("Z2 I9", 1));
  EXPECT_EQ(none.x_mask, 0u);
  EXPECT_EQ(none.max_flip_qubit, 0u);
  EXPECT_THROW(pauli_masks_and_phase(PauliTerm("X64", 1)), std::out_of_range);
  EXPECT_THROW(pauli_masks_and_phase(PauliTerm("Z0 Z4000", 1)), std::out_of_range);
  // An identity letter sets no mask bit, so its qubit number may exceed 63.
  EXPECT_NO_THROW(pauli_masks_and_phase(PauliTerm("I4000", 1)));
}

TEST(PauliEvolution, SingleLetterExamples) {
  struct Case {
    std::string text;
    State in, added;
  };
  // The output starts at zero, so added is exactly the term's contribution. Y0 takes amplitude 1
  // at index 0 to i at index 1, and the empty text acts as the identity.
  const Case cases[] = {
      {"Y0", {1, 0}, {0, cd(0, 1)}},
      {"X0", {1, 0}, {0, 1}},
      {"Z0", {1, 0}, {1, 0}},
      {"Z0", {0, 1}, {0, -1}},
      {"", {2, 3}, {2, 3}},
  };
  for (const Case& k : cases) {
    State out(k.in.size(), cd(0, 0));
    evolve_state(k.in, PauliTerm(k.text, 1), out, 1, 1);
    EXPECT_EQ(out, k.added) << k.text;
  }
  State out(4, cd(0, 0));
  // Both letters flip their qubit, so index 0 goes to index 3 with the value 2 * 1 * i = 2i.
  evolve_state({1, 0, 0, 0}, PauliTerm("X0 Y1", 2), out, 1, 1);
  EXPECT_EQ(out, State({0, 0, 0, cd(0, 2)}));
}

TEST(PauliEvolution, TermsMatchDenseProducts) {
  OpenMpThreads threads(4);
  for (size_t n : {1, 3, 5, 10}) {
    const auto chosen = random_terms(n, 8, 70 + n);
    for (size_t t = 0; t < chosen.size(); ++t) {
      const reference::Vector in = reference::random_state(n, 200 + t);
      // A nonzero starting output makes the comparison fail if the term overwrote the output
      // instead of adding to it.
      const reference::Vector before = reference::random_state(n, 300 + t);
      const cd factor(0.3, -0.8);
      const reference::Vector expected = before + factor * chosen[t].coef * (string_matrix(chosen[t].letters) * in);
      for (size_t thread_count : {1, 4}) {
        State out = to_state(before);
        evolve_state(to_state(in), term_of(chosen[t].letters, chosen[t].coef), out, thread_count, factor);
        EXPECT_LT(distance(out, expected), 1e-12) << chosen[t].letters << " threads " << thread_count;
      }
    }
  }
}

TEST(PauliEvolution, LongerOutputsKeepTheirTail) {
  State out(8, cd(1, 1));
  // X1 carries the amplitude at index 0 to index 2, giving (1+i) + 1 = 2+i. Indices 4 to 7 lie
  // beyond the input and keep their values.
  evolve_state({1, 0, 0, 0}, PauliTerm("X1", 1), out, 1, 1);
  EXPECT_EQ(out, State({cd(1, 1), cd(1, 1), cd(2, 1), cd(1, 1), cd(1, 1), cd(1, 1), cd(1, 1), cd(1, 1)}));
}

TEST(PauliEvolution, InPlaceEvolutionReadsTheOldState) {
  const reference::Vector psi = reference::random_state(3, 9);
  State state = to_state(psi);
  // Input and output are one vector. The term pairs index k with k xor 5, so updating one partner
  // before the other has read it would mix new values into the sum.
  evolve_state(state, PauliTerm("Y0 X2", 1), state, 1, 1);
  EXPECT_LT(distance(state, psi + string_matrix("YIX") * psi), 1e-12);
}

TEST(PauliEvolution, BadStatesAndQubitsOutsideTheStateAreRefused) {
  State out(8);
  const std::string expected = std::string("\nError:\n") + "\t<Code Pos>Korvo3::evolve_state\n" +
                               "\t<Requirement>every qubit of the pauli term must lie in the state.\n" +
                               "\t<Problem>Here,the term acts on qubit 3 but the state has 3 qubits.\n";
  EXPECT_EQ(reference::error_text_of<std::out_of_range>([&] { evolve_state(State(8), PauliTerm("X0 Z3", 1), out, 1, 1); }),
            expected);
  EXPECT_THROW(evolve_state(State(8), PauliTerm("Z70", 1), out, 1, 1), std::out_of_range);
  // A length of 6 is not a power of two, so it matches no number of qubits; the empty state below
  // is refused too.
  EXPECT_THROW(evolve_state(State(6), PauliTerm("X0", 1), out, 1, 1), std::invalid_argument);
  EXPECT_THROW(evolve_state(State(), PauliTerm("", 1), out, 1, 1), std::invalid_argument);
  State short_out(4);
  EXPECT_THROW(evolve_state(State(8), PauliTerm("X0", 1), short_out, 1, 1), std::invalid_argument);
  // The refusal has to come before the first write, so the short output still holds its zeros.
  EXPECT_EQ(short_out, State(4));
  // Identity letters beyond the state act as nothing.
  State fine(8, cd(0, 0));
  evolve_state({0, 1, 0, 0, 0, 0, 0, 0}, PauliTerm("X0 I9", 1), fine, 1, 1);
  EXPECT_EQ(fine[0], cd(1, 0));
}

TEST(PauliEvolution, OperatorsMatchDenseProducts) {
  OpenMpThreads threads(4);
  for (size_t n : {2, 4, 10}) {
    const auto chosen = random_terms(n, 6, 500 + n);
    const PauliOperator op = letters_operator(chosen);
    const reference::Vector in = reference::random_state(n, 600 + n);
    const reference::Vector expected = letters_matrix(chosen, n) * in;
    State out;
    evolve_state_by_pauli_operator(to_state(in), op, out);
    EXPECT_LT(distance(out, expected), 1e-10) << n;
    // An output that already has the input's length is added to, hence in + expected rather than
    // expected alone.
    State previous = to_state(in);
    evolve_state_by_pauli_operator(to_state(in), op, previous);
    EXPECT_LT(distance(previous, in + expected), 1e-10) << n;
    State aliased = to_state(in);
    evolve_state_by_pauli_operator(aliased, op, aliased);
    EXPECT_LT(distance(aliased, in + expected), 1e-10) << n;
  }
}

TEST(PauliEvolution, OperatorOutputIsResizedToTheInput) {
  const PauliOperator op(std::vector<std::string>{"Z0"}, std::vector<cd>{2});
  State longer(6, cd(1, 0));
  // Cutting the six ones to two leaves {1, 1}, and adding 2 * Z0 on {1, 1} gives {1+2, 1-2} = {3,
  // -1}.
  evolve_state_by_pauli_operator({1, 1}, op, longer);
  EXPECT_EQ(longer, State({3, -1}));
  State untouched(2, cd(5, 0));
  evolve_state_by_pauli_operator({1, 1}, PauliOperator(), untouched);
  EXPECT_EQ(untouched, State({5, 5}));
  State grown;
  // Even with no terms to apply, the output is brought to the input's length and filled with
  // zeros.
  evolve_state_by_pauli_operator({1, 0, 0, 0}, PauliOperator(), grown);
  EXPECT_EQ(grown, State(4));
  State out;
  EXPECT_THROW(evolve_state_by_pauli_operator({1, 0}, PauliOperator(std::vector<std::string>{"X1"}, {1}), out),
               std::out_of_range);
}

TEST(PauliEvolution, DenseVersionAgreesAndPrintsItsOperands) {
  const auto chosen = random_terms(3, 5, 77);
  const PauliOperator op = letters_operator(chosen);
  const reference::Vector in = reference::random_state(3, 78);
  State direct;
  evolve_state_by_pauli_operator(to_state(in), op, direct);
  // The dense version writes its operands to stdout, so the call has to sit between starting and
  // ending the capture.
  testing::internal::CaptureStdout();
  const State dense = evolve_state_by_pauli_operator_v1(to_state(in), op);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_LT((to_vector(dense) - to_vector(direct)).norm(), 1e-12);
  // rfind with position 0 can match just at the start, which makes this a prefix test.
  EXPECT_EQ(printed.rfind("pauli_operator:\n" + op.to_string_without_I(false) + "\nstate:\n(", 0), 0u);
  for (const char* part : {"\nmat:\n", "\nmat.T:\n", "\nvec:"}) EXPECT_NE(printed.find(part), std::string::npos);
  EXPECT_THROW(evolve_state_by_pauli_operator_v1({1, 0}, op), std::invalid_argument);
}

TEST(PauliEvolution, SingleQubitFunctionsMatchEmbeddedMatrices) {
  OpenMpThreads threads(3);
  using Fn = void (*)(std::vector<cd>&, const size_t&, size_t);
  const std::pair<char, Fn> functions[] = {{'X', &X_evolove}, {'Y', &Y_evolove}, {'Z', &Z_evolove}};
  for (const auto& [letter, fn] : functions) {
    for (size_t n : {1, 2, 4, 8}) {
      // For n = 8 the step of 3 visits qubits 0, 3 and 6, keeping the larger size cheap.
      for (size_t q = 0; q < n; q += (n > 4 ? 3 : 1)) {
        const reference::Vector psi = reference::random_state(n, n * 10 + q);
        State state = to_state(psi);
        fn(state, n, q);
        const reference::Vector expected = reference::embed(reference::pauli(letter), {q}, n) * psi;
        EXPECT_LT(distance(state, expected), 1e-12) << letter << " n=" << n << " q=" << q;
      }
    }
  }
}

TEST(PauliEvolution, SingleQubitExamplesAndRefusals) {
  State two = {1, 2};
  X_evolove(two, 1, 0);
  EXPECT_EQ(two, State({2, 1}));
  State four = {1, 2, 3, 4};
  // Indices 2 and 3 have bit 1 set, so just those two amplitudes change sign.
  Z_evolove(four, 2, 1);
  EXPECT_EQ(four, State({1, 2, -3, -4}));
  EXPECT_THROW(X_evolove(four, 2, 2), std::out_of_range);
  EXPECT_THROW(Y_evolove(four, 0, 0), std::invalid_argument);
  EXPECT_THROW(Z_evolove(four, 3, 0), std::invalid_argument);
  // Shifting a 64-bit one by 64 places is undefined in C++, so this count cannot be checked by
  // computing its length.
  EXPECT_THROW(Z_evolove(four, 64, 0), std::invalid_argument);
  EXPECT_EQ(four, State({1, 2, -3, -4}));
}
