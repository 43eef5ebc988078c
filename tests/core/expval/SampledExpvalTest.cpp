// The measured evaluation without noise: the change of basis, the reading of
// the classical bits, and the statistics of the estimate.

#include <gtest/gtest.h>

#include <stdexcept>

#include "ExpvalTestSupport.h"
#include "Operators/internal/ExpectationValue.h"

using namespace expval_test;
using Korvo3::PauliOperator;

namespace {

// The noise model is empty, so an estimate differs from the exact value by shot noise alone. No
// engine is seeded here: a test whose parities vary from shot to shot calls seed_engines first.
double sampled(const QProg& prog, const PauliOperator& op, size_t shots) {
  return Korvo3::internal::expval_pauli_operator_sampled(prog, op, shots, NoiseModel(), "CPU");
}

QProg bell() {
  QProg p;
  p << QGate(H, {0}, {}) << QGate(CNOT, {0, 1}, {});
  return p;
}

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// Measures qubit q into bits[q].
QProg with_measures(QProg prog, const std::vector<size_t>& bits) {
  // The program came by value, so a caller can measure one program under several layouts.
  for (size_t q = 0; q < bits.size(); ++q) prog << measure(q, bits[q]);
  return prog;
}

}  // namespace

TEST(SampledExpval, DeterministicParitiesAreExact) {
  // Eigenstates of the measured strings: every shot gives the same parity.
  testing::internal::CaptureStderr();
  struct Case {
    std::string text;
    double value;
  };
  // The Bell state is an eigenstate of each string, so with the coefficient 0.5 "Y0 Y1" must give
  // exactly -0.5, whatever bits are drawn.
  const Case cases[] = {{"Z0 Z1", 1.0}, {"X0 X1", 1.0}, {"Y0 Y1", -1.0}, {"", 1.0}};
  seed_engines(11);
  for (const auto& c : cases) EXPECT_EQ(sampled(bell(), single(c.text, 0.5), 64), 0.5 * c.value) << c.text;

  QProg plus_i;  // S H |0> = |+i>, the +1 eigenstate of Y
  plus_i << QGate(H, {0}, {}) << QGate(S, {0}, {}) << QGate(X, {1}, {}) << QGate(H, {2}, {});
  EXPECT_EQ(sampled(plus_i, single("Y0"), 50), 1.0);
  // The factors are +1 for Y on |+i>, -1 for Z on |1> and +1 for X on |+>, so each shot has parity
  // -1.
  EXPECT_EQ(sampled(plus_i, single("Y0 Z1 X2"), 50), -1.0);
  // These programs measure nothing, so the calls warn on stderr; the capture keeps that out of the
  // test's output and must end before another one starts.
  testing::internal::GetCapturedStderr();
}

TEST(SampledExpval, RandomProgramsWithinFiveSigma) {
  testing::internal::CaptureStderr();
  const size_t shots = 4000;
  for (size_t n : {3, 4}) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      seed_engines(1000 * n + seed);
      const QProg prog = random_program(n, 10 * n, 300 * n + seed);
      const auto terms = operator_test::random_terms(n, 8, 40 * n + seed);
      const double exact = reference_value(reference_state(prog, n), terms, n);
      const double estimate = sampled(prog, operator_test::letters_operator(terms), shots);
      // Five sigma leaves a sound estimate a chance below one in a million to fail, and the fixed
      // seeds make each result repeatable.
      EXPECT_NEAR(estimate, exact, 5.0 * sampling_sigma(terms, shots)) << n << " " << seed;
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(SampledExpval, TermsAreReadFromTheBitsTheirQubitsWentTo) {
  // A state whose single-qubit values differ: <Z_q> = cos(theta_q).
  const double angles[] = {0.3, 1.2, 2.0, 2.7};
  QProg prog;
  for (size_t q = 0; q < 4; ++q) prog << QGate(RY, {q}, {angles[q]});
  const Vector psi = reference_state(prog, 4);
  const std::vector<std::vector<size_t>> layouts = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {7, 2, 30, 5}, {1, 0, 9, 4}, {12, 11, 10, 13}};
  const size_t shots = 6000;
  for (const auto& bits : layouts) {
    const QProg measured = with_measures(prog, bits);
    for (const std::string letters : {"ZIII", "IZII", "IIZI", "IIIZ", "ZIIZ", "XIZI", "IXIX", "ZZZZ"}) {
      // Seeding before each estimate keeps it independent of the strings evaluated earlier.
      seed_engines(bits[0] * 31 + letters.size());
      const std::vector<LetterTerm> terms{{letters, 1.0}};
      const double exact = reference_value(psi, terms, 4);
      const double estimate = sampled(measured, operator_test::letters_operator(terms), shots);
      // A shot gives +1 or -1, whose variance is at most 1, so 1/sqrt(shots) bounds sigma for
      // every string.
      EXPECT_NEAR(estimate, exact, 5.0 / std::sqrt(double(shots))) << letters << " bits " << bits[0] << bits[1]
                                                                    << bits[2] << bits[3];
    }
  }
}

TEST(SampledExpval, UnmeasuredTermQubitIsRefused) {
  QProg prog = bell();
  // Qubit 2 goes into bit 1, so a lookup that took the qubit's number for the bit's would find a
  // written bit for Z1 and not refuse it.
  prog << QGate(X, {2}, {}) << measure(0, 0) << measure(2, 1);
  const std::string text =
      "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>every qubit of a measured term must be "
      "measured by the program.\n\t<Problem>Here,qubit 1 is measured into no classical bit.\n";
  reference::expect_error<std::invalid_argument>([&] { sampled(prog, single("Z1"), 10); }, text);
  EXPECT_EQ(sampled(prog, single("Z2"), 10), -1.0);

  // A bit written twice holds the later measurement only.
  QProg overwritten;
  // Qubit 0 reads 0 and qubit 1 reads 1, so bit 4 ends as 1 and Z1 gives -1; the earlier result
  // would have given +1.
  overwritten << QGate(X, {1}, {}) << measure(0, 4) << measure(1, 4);
  EXPECT_EQ(sampled(overwritten, single("Z1"), 10), -1.0);
  EXPECT_THROW(sampled(overwritten, single("Z0"), 10), std::invalid_argument);
}

TEST(SampledExpval, MeasurementInTheMiddleIsMovedAfterTheChangeOfBasis) {
  QProg prog;
  prog << QGate(H, {0}, {}) << measure(0, 0) << QGate(H, {1}, {}) << measure(1, 1);
  // Both qubits are in |+>, so every parity is even. A change of basis left after the measurements
  // would give random bits, and 30 even parities in a row have a chance of 2^-30.
  EXPECT_EQ(sampled(prog, single("X0 X1"), 30), 1.0);
}

TEST(SampledExpval, ProgramWithoutMeasurementsGetsThemWithAWarning) {
  QProg prog(3);
  prog << QGate(X, {1}, {}) << QGate(H, {0}, {});
  testing::internal::CaptureStderr();
  // Qubit 2 is in the register only, and is read all the same.
  const double value = sampled(prog, single("X0 Z1 Z2"), 20);
  const std::string warning = testing::internal::GetCapturedStderr();
  // X0 gives +1 on |+>, Z1 gives -1 on |1>, and Z2 gives +1 on the untouched qubit.
  EXPECT_EQ(value, -1.0);
  EXPECT_EQ(warning,
            "Warning: There is no measure nodes for excuting expectation with noise model. Here, append all measure "
            "operations for all qubits\n");
  // The caller's program is not changed.
  EXPECT_TRUE(prog.get_measure_nodes().empty());
}

TEST(SampledExpval, ZeroShotsAreRefused) {
  QProg prog = with_measures(bell(), {0, 1});
  reference::expect_error<std::invalid_argument>(
      [&] { sampled(prog, single("Z0"), 0); },
      "\nError:\n\t<Code Pos>Korvo3::expval_pauli_operator\n\t<Requirement>a measured expectation value needs shots "
      "> 0.\n\t<Problem>Here,shots is 0.\n");
}

TEST(SampledExpval, OperatorBeyondTheStateIsRefused) {
  QProg prog = with_measures(bell(), {0, 1});
  // A qubit outside the state raises out_of_range, unlike one that exists but is unmeasured, which
  // raises invalid_argument.
  EXPECT_THROW(sampled(prog, single("Z5"), 10), std::out_of_range);
  EXPECT_EQ(sampled(prog, PauliOperator(), 10), 0.0);
  // The parity is +1 in every shot, so the sum is 2i, and the real result is 0.
  EXPECT_EQ(sampled(prog, single("Z0 Z1", cd(0, 2)), 10), 0.0);
}
