/*
 * Tests the exact, noiseless expectation value on the CPU, and the lower-level expval_pauli that
 * works on a bare state vector. Small programs are compared with hand-worked values or with the
 * dense reference, and a larger one checks that the thread count does not change the result. The
 * remaining tests fix the edges: empty operators, complex coefficients, idle or merely measured
 * qubits, operators that reach past the state, and programs that cannot be run.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/Noise/Karus.h"
#include "ExpvalTestSupport.h"

using namespace expval_test;
using Korvo3::expval_hamiltonian;
using Korvo3::expval_pauli;
using Korvo3::expval_pauli_operator;
using Korvo3::Hamiltonian;
using Korvo3::PauliOperator;
using Korvo3::HamiltonianPauli::PauliTerm;

namespace {

// Passes one shot and an empty noise model. A value sampled from one shot could only be +1 or -1
// per string, so the fractional values expected below also show that nothing is sampled.
double ideal(const QProg& prog, const PauliOperator& op, size_t threads = 1) {
  return expval_pauli_operator(prog, op, 1, NoiseModel(), threads, "CPU");
}

// Prepares (|00> + |11>) / sqrt(2).
QProg bell() {
  QProg p;
  p << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {});
  return p;
}

}  // namespace

TEST(IdealExpval, BellStateValues) {
  struct Case {
    std::string text;
    double value;
  };
  // Y0 Y1 is -1 because Y|0> = i|1>, so |00> goes to i * i |11> = -|11>. The empty text is the
  // identity, whose value is the norm, 1.
  const Case cases[] = {{"Z0 Z1", 1.0}, {"X0 X1", 1.0}, {"Y0 Y1", -1.0}, {"X0", 0.0}, {"Z1", 0.0},
                        {"Y0 X1", 0.0}, {"X0 Y1", 0.0}, {"", 1.0}};
  for (const auto& c : cases) EXPECT_NEAR(ideal(bell(), single(c.text)), c.value, 1e-14) << c.text;
}

TEST(IdealExpval, RandomProgramsAndHamiltoniansMatchDenseReference) {
  for (size_t n : {3, 4, 5, 6}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      // Program and terms get different seeds, and each pair of n and seed gets its own: n = 3,
      // seed = 1 uses 301 and 22.
      const QProg prog = random_program(n, 8 * n, 100 * n + seed);
      const auto terms = operator_test::random_terms(n, 12, 7 * n + seed);
      const double expected = reference_value(reference_state(prog, n), terms, n);
      EXPECT_NEAR(ideal(prog, operator_test::letters_operator(terms)), expected, 1e-10) << n << " " << seed;
    }
  }
}

TEST(IdealExpval, EveryYCountAndFlipPosition) {
  // Single strings cover each phase (-i)^m and every highest flipped qubit.
  const size_t n = 4;
  const QProg prog = random_program(n, 30, 99);
  const Vector psi = reference_state(prog, n);
  const char* strings[] = {"YIII", "IYII", "IIIY", "YYII", "YIYY", "YYYY", "XYZI", "ZZZX", "IXIY", "ZIZI", "XXXX"};
  for (const char* s : strings) {
    const std::vector<LetterTerm> terms{{s, 1.0}};
    EXPECT_NEAR(ideal(prog, operator_test::letters_operator(terms)), reference_value(psi, terms, n), 1e-12) << s;
  }
}

// Z0 Z1 has value 1 in the Bell state, so the result is the real part of the coefficient: 0 for i,
// 0.25 for 0.25 - 3i. The identity term follows the same rule.
TEST(IdealExpval, ImaginaryPartsOfCoefficientsAreDropped) {
  EXPECT_NEAR(ideal(bell(), single("Z0 Z1", cd(0, 1))), 0.0, 1e-15);
  EXPECT_NEAR(ideal(bell(), single("Z0 Z1", cd(0.25, -3))), 0.25, 1e-15);
  EXPECT_NEAR(ideal(bell(), single("", cd(2, 5))), 2.0, 1e-15);
}

TEST(IdealExpval, EmptyOperatorGivesZero) {
  // Equality is exact because a sum over no terms has nothing to round. The second case has no
  // qubits either.
  EXPECT_EQ(ideal(bell(), PauliOperator()), 0.0);
  EXPECT_EQ(ideal(QProg(), PauliOperator()), 0.0);
}

TEST(IdealExpval, HamiltonianGivesTheValueOfItsOperator) {
  const QProg prog = random_program(3, 20, 5);
  const auto terms = operator_test::random_terms(3, 9, 6);
  const PauliOperator op = operator_test::letters_operator(terms);
  // Compared to the bit, so the Hamiltonian call has to add the same terms in the same order as
  // the operator call.
  EXPECT_EQ(expval_hamiltonian(prog, Hamiltonian(op), 1, NoiseModel(), 1, "CPU"), ideal(prog, op));
}

TEST(IdealExpval, ThreadCountsGiveIdenticalSums) {
  // Large enough that the reduction runs in many chunks and the helper opens
  // a team; the ordered reduction makes every team size agree to the bit.
  OpenMpThreads guard(4);
  const size_t n = 15;
  const QProg prog = random_program(n, 60, 17);
  const auto terms = operator_test::random_terms(n, 10, 18);
  const PauliOperator op = operator_test::letters_operator(terms);
  const double serial = ideal(prog, op, 1);
  // Zero is accepted as a thread count, and 64 asks for far more than the maximum of 4 set above.
  for (size_t threads : {0, 2, 3, 4, 64}) EXPECT_EQ(ideal(prog, op, threads), serial) << threads;

  // A dense operator on 15 qubits would have 2^30 entries, so the strings are applied to the state
  // one letter at a time. The state comes from the simulator itself, which makes this a check of
  // the summation and not of the gates.
  CPUQVM<double> vm;
  vm.run(prog, 1, NoiseModel());
  const Vector psi = to_vector(vm.result().m_state_vector);
  double expected = 0.0;
  for (const auto& t : terms) {
    // dot conjugates its left operand, which gives <psi|P|psi>.
    expected += t.coef.real() * psi.dot(apply_string(t.letters, psi)).real();
  }
  EXPECT_NEAR(serial, expected, 1e-10);
}

TEST(IdealExpval, MeasurementsPlayNoPartNoiseNodesAct) {
  QProg with_extras;
  // A measurement acting here would collapse qubit 0 and leave |01> or |10> at the end, turning
  // the X0 X1 and Y0 Y1 values below into 0 instead of 1.
  with_extras << QGate(H, {0}, {}) << QMeasure(Qubit(0), CBit(0)) << QGate(CNOT, {0, 1}, {});
  with_extras << Karus({1}, {{0, 1, 1, 0}});  // a certain flip: (|01> + |10>) / sqrt(2)
  with_extras << QMeasure(Qubit(1), CBit(3));
  EXPECT_NEAR(ideal(with_extras, single("Z0 Z1")), -1.0, 1e-14);
  EXPECT_NEAR(ideal(with_extras, single("Y0 Y1")), 1.0, 1e-14);
  EXPECT_NEAR(ideal(with_extras, single("X0 X1")), 1.0, 1e-14);
}

// The register size counts even where no gate acts: qubit 3 stays in |0>, so Z0 Z3 is (-1)(+1) =
// -1, and X3 is 0.
TEST(IdealExpval, QubitsOfTheRegisterWithoutGatesAreInTheState) {
  QProg prog(4);
  prog << QGate(X, {0}, {});
  EXPECT_NEAR(ideal(prog, single("Z0 Z3")), -1.0, 1e-15);
  EXPECT_NEAR(ideal(prog, single("X3")), 0.0, 1e-15);
  // A qubit that is only measured belongs to the state too.
  QProg measured;
  measured << QGate(H, {0}, {}) << QMeasure(Qubit(2), CBit(0));
  EXPECT_NEAR(ideal(measured, single("X0 Z2")), 1.0, 1e-14);
}

TEST(IdealExpval, OperatorBeyondTheStateIsRefused) {
  const std::string text =
      "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>every qubit of the pauli operator must "
      "lie in the program's state.\n\t<Problem>Here,a term acts on qubit 2 but the state has 2 qubits.\n";
  // "Y0 Y2" starts on a valid qubit, yet the error must still name qubit 2.
  for (const char* term : {"X2", "Z2", "Y0 Y2"}) {
    reference::expect_error<std::out_of_range>([&] { ideal(bell(), single(term)); }, text);
  }
  // Identity letters beyond the state are no letters at all.
  EXPECT_NEAR(ideal(bell(), single("Z0 I7")), 0.0, 1e-15);
  // An empty program has a state of no qubits, so even Z0 is out of range, while an identity term
  // still gives its coefficient.
  EXPECT_THROW(ideal(QProg(), single("Z0")), std::out_of_range);
  EXPECT_NEAR(ideal(QProg(), single("", 3.0)), 3.0, 1e-15);
}

// The Bell program runs normally, so the flag alone causes the refusal. The text carries the
// public function's name and the program's own name.
TEST(IdealExpval, DynamicProgramFailureReachesTheCaller) {
  QProg prog = bell();
  prog.m_is_dynamic = true;
  reference::expect_error<std::invalid_argument>(
      [&] { ideal(prog, single("Z0")); },
      "Korvo3::expval_pauli_operator: the program " + prog.m_name +
          " is dynamic (it runs under a classical condition), and classical control flow is not executed: no "
          "machine evaluates a condition checker, so the program is not run");
}

TEST(ExpvalPauli, FactorAndPhaseAgainstDenseProduct) {
  const size_t n = 3;
  const Vector psi = reference::random_state(n, 77);
  const std::vector<cd> state = to_list(psi);
  const cd factors[] = {1.0, cd(0, 1), cd(0.3, -1.7), -2.0};
  for (const char* letters : {"XYZ", "YIY", "IZI", "YYY", "III", "ZXX"}) {
    PauliTerm term(cd(5.0, 5.0));  // the coefficient is not part of the value
    for (size_t q = 0; q < n; ++q) term.push_back(letters[q], q);
    const cd expectation = psi.dot(operator_test::string_matrix(letters) * psi);
    for (const cd& f : factors) {
      EXPECT_NEAR(expval_pauli(state, term, 1, f), (f * expectation).real(), 1e-12) << letters << " " << f;
    }
  }
}

TEST(ExpvalPauli, StateAndTermAreChecked) {
  const std::vector<cd> three(3, cd(0.5, 0));
  reference::expect_error<std::invalid_argument>(
      [&] { expval_pauli(three, PauliTerm("Z0", 1), 1, 1.0); },
      "\nError:\n\t<Code Pos>Korvo3::expval_pauli\n\t<Requirement>the state must hold 2^n amplitudes.\n"
      "\t<Problem>Here,the state holds 3 amplitudes.\n");
  // An empty state is refused like the one of three amplitudes, since zero is not a power of two.
  EXPECT_THROW(expval_pauli({}, PauliTerm("Z0", 1), 1, 1.0), std::invalid_argument);
  const std::vector<cd> two_qubits(4, cd(0.5, 0));
  EXPECT_THROW(expval_pauli(two_qubits, PauliTerm("X2", 1), 1, 1.0), std::out_of_range);
  // Four equal amplitudes of 0.5 are |+>|+>, on which X1 has value 1. The same state refuses X2,
  // as it holds only qubits 0 and 1.
  EXPECT_NEAR(expval_pauli(two_qubits, PauliTerm("X1", 1), 1, 1.0), 1.0, 1e-15);
}
