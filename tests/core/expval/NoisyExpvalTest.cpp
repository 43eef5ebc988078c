// Expectation values under a noise model against a density-matrix reference:
// the noisy program's rho, then per term the change of basis (with the
// model's errors on it when it has some) and the read-out of the classical
// bits the term's qubits were measured into.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "Core/Noise/StandardChannels.h"
#include "ExpvalTestSupport.h"
#include "core/noisyrun/NoisyRunSupport.h"

using namespace expval_test;
using Korvo3::expval_hamiltonian;
using Korvo3::expval_pauli_operator;
using Korvo3::Hamiltonian;
using noisy_test::Density;
using noisy_test::ReadOut;

namespace {

// Angle of the X rotation that carries the Y basis onto Z. The reference uses it where a term
// holds a Y.
constexpr double kHalfPi = 1.5707963267948966;

const double kAngles[] = {0.7, 2.1, -1.3, 0.4, 2.6};

// Three qubits entangled by noiseless CNOTs between noisy rotations.
QProg noisy_program() {
  QProg p;
  for (size_t q = 0; q < 3; ++q) p << QGate(RY, {q}, {kAngles[q]});
  p << QGate(CNOT, {0, 1}, {}) << QGate(RZ, {2}, {kAngles[3]}) << QGate(CNOT, {1, 2}, {});
  // These rotations come after both CNOTs, so their errors act on qubits that are already
  // entangled and can't be reduced to single-qubit factors.
  p << QGate(RY, {0}, {kAngles[4]}) << QGate(RZ, {1}, {kAngles[0]});
  return p;
}

// Only RY and RZ carry errors, so the CNOTs and any H or RX of a basis change stay ideal under
// this model. The rates 0.15 and 0.25 are repeated by hand in reference_rho and must change in
// both places.
NoiseModel rotation_model() {
  NoiseModel model;
  model.add_all_qubit_rozudav_error(depolarizing_error(0.15), RY);
  model.add_all_qubit_rozudav_error(amplitude_damping_error(0.25), RZ);
  return model;
}

// The same program and errors on the reference, error after its gate.
Density reference_rho() {
  Density d(3);
  auto gate = [&](const QGate& g) {
    std::vector<size_t> qubits = g.qubits();
    std::sort(qubits.begin(), qubits.end());
    // The matrix goes with the gate's qubits in ascending order, while the error below goes on the
    // targets alone.
    d.gate(g.matrix(true), qubits);
    if (g.gate_type() == RY) d.channel(noisy_test::depolarizing(0.15), g.target_qubits());
    if (g.gate_type() == RZ) d.channel(noisy_test::amplitude_damping(0.25), g.target_qubits());
  };
  for (const QGate& g : noisy_program().gate_operations(false)) gate(g);
  return d;
}

// Tr(rho P) for the Pauli string letters[q] on qubit q.
double trace_value(const Density& d, const std::string& letters) {
  // Rho and the Pauli string are both Hermitian, so the trace is real and dropping the imaginary
  // part loses only rounding.
  return (d.rho() * operator_test::string_matrix(letters)).trace().real();
}

}  // namespace

TEST(NoisyExpval, HamiltonianMatchesTheDensityMatrixReference) {
  const size_t shots = 3000;
  const Density rho = reference_rho();
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    noisy_test::seed_engines(500 + seed);
    const auto terms = operator_test::random_terms(3, 8, 60 + seed);
    double exact = 0.0;
    for (const auto& t : terms) exact += t.coef.real() * trace_value(rho, t.letters);

    // The program has no measurements, which makes the call print a warning; capturing it keeps
    // the test output quiet.
    testing::internal::CaptureStderr();
    const double estimate = expval_hamiltonian(noisy_program(), Hamiltonian(operator_test::letters_operator(terms)),
                                               shots, rotation_model(), 1, "CPU");
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(estimate, exact, 5.0 * sampling_sigma(terms, shots)) << seed;
  }
  // The noise matters: the noiseless value lies outside that bound.
  const auto terms = operator_test::random_terms(3, 8, 61);
  // The terms are those of the loop's first pass (60 + 1), now evaluated with an empty noise
  // model.
  const double ideal =
      expval_pauli_operator(noisy_program(), operator_test::letters_operator(terms), 1, NoiseModel(), 1, "CPU");
  double noisy = 0.0;
  for (const auto& t : terms) noisy += t.coef.real() * trace_value(rho, t.letters);
  EXPECT_GT(std::abs(ideal - noisy), 5.0 * sampling_sigma(terms, shots));
}

TEST(NoisyExpval, NoisyBasisChangeAndReadOutOnPermutedBits) {
  // Errors on the basis-change gates and on read-out are part of the
  // measurement: the reference applies them too.
  NoiseModel model = rotation_model();
  // The program itself holds no H or RX, so these two errors act only on the gates added to turn X
  // and Y into Z.
  model.add_all_qubit_rozudav_error(depolarizing_error(0.2), H);
  model.add_all_qubit_rozudav_error(phase_damping_error(0.3), RX);
  // Each row sums to 1: a true 0 reads as 1 with chance 0.1, a true 1 reads as 0 with chance 0.2.
  // The asymmetry makes a swapped row or column show.
  const ReadOut read_out = {{0.9, 0.1}, {0.2, 0.8}};
  model.add_all_qubit_read_out_error(read_out);

  QProg prog = noisy_program();
  // No qubit keeps its own number: qubit 0 goes to bit 2, 1 to bit 0 and 2 to bit 1. Reading bit q
  // for qubit q would pick the wrong qubit.
  const size_t bit_of[] = {2, 0, 1};
  for (size_t q = 0; q < 3; ++q) prog << QMeasure(Qubit(q), CBit(bit_of[q]));

  const size_t shots = 4000;
  uint64_t seed = 900;
  for (const std::string letters : {"XII", "IYI", "IIZ", "XYZ", "YIY", "ZZI"}) {
    Density d = reference_rho();
    std::vector<size_t> qubits;
    for (size_t q = 0; q < 3; ++q) {
      // An identity letter leaves its qubit out of the read-out, so neither a basis change nor a
      // read-out error applies to it.
      if (letters[q] == 'I') continue;
      qubits.push_back(q);
      if (letters[q] == 'X') {
        d.gate(noisy_test::hadamard(), {q}).channel(noisy_test::depolarizing(0.2), {q});
      } else if (letters[q] == 'Y') {
        const double g = 0.3;
        // The two operators satisfy the completeness relation: their squares add up to diag(1, 0.7
        // + 0.3).
        const std::vector<Matrix> phase_damping = {noisy_test::mat2(1, 0, 0, std::sqrt(1 - g)),
                                                   noisy_test::mat2(0, 0, 0, std::sqrt(g))};
        d.gate(reference::rotation(reference::pauli('X'), kHalfPi), {q}).channel(phase_damping, {q});
      }
    }
    const std::vector<double> distribution = d.distribution(qubits, std::vector<ReadOut>(qubits.size(), read_out));
    double exact = 0.0;
    // Outcome j counts as +1 for an even number of ones and -1 for an odd one: j = 5 (101) adds
    // its probability, j = 2 (010) subtracts it.
    for (size_t j = 0; j < distribution.size(); ++j) exact += (std::popcount(j) % 2 ? -1.0 : 1.0) * distribution[j];

    noisy_test::seed_engines(++seed);
    const std::vector<LetterTerm> terms{{letters, cd(1.5, 0.5)}};
    const double estimate =
        expval_pauli_operator(prog, operator_test::letters_operator(terms), shots, model, 4, "CPU");
    // Only the real part 1.5 of the coefficient counts. A mean of 4000 values of +1 or -1 deviates
    // by at most 1/sqrt(4000), about 0.0158, so five deviations scaled by 1.5 allow about 0.119.
    EXPECT_NEAR(estimate, 1.5 * exact, 1.5 * 5.0 / std::sqrt(double(shots))) << letters;
  }
}

TEST(NoisyExpval, ProgramWithoutMeasurementsIsMeasuredOnceWithAWarning) {
  noisy_test::seed_engines(3);
  PauliOperator op(std::vector<std::string>{"Z0", "X1 Z2", ""}, std::vector<cd>{0.5, -1.0, 2.0});
  testing::internal::CaptureStderr();
  expval_pauli_operator(noisy_program(), op, 50, rotation_model(), 1, "CPU");
  const std::string err = testing::internal::GetCapturedStderr();
  // Comparing the whole captured text also pins the count: with three terms in the operator, a
  // warning per term would fail here.
  EXPECT_EQ(err,
            "Warning: There is no measure nodes for excuting expectation with noise model. Here, append all measure "
            "operations for all qubits\n");
}

TEST(NoisyExpval, IdentityTermsAndImaginaryCoefficients) {
  noisy_test::seed_engines(4);
  QProg prog = noisy_program();
  for (size_t q = 0; q < 3; ++q) prog << QMeasure(Qubit(q), CBit(q));
  // Exact equality holds even at 10 shots because an identity term has no bits to sample; it gives
  // the real part of its coefficient.
  EXPECT_EQ(expval_pauli_operator(prog, single("", cd(2.5, 1)), 10, rotation_model(), 1, "CPU"), 2.5);
  // Whatever the shots read, a purely imaginary coefficient leaves nothing in the real result.
  EXPECT_EQ(expval_pauli_operator(prog, single("Z0 X2", cd(0, 3)), 10, rotation_model(), 1, "CPU"), 0.0);
  EXPECT_EQ(expval_pauli_operator(prog, PauliOperator(), 10, rotation_model(), 1, "CPU"), 0.0);
}

TEST(NoisyExpval, ArgumentErrors) {
  QProg prog = noisy_program();
  for (size_t q = 0; q < 3; ++q) prog << QMeasure(Qubit(q), CBit(q));
  EXPECT_THROW(expval_pauli_operator(prog, single("Z0"), 0, rotation_model(), 1, "CPU"), std::invalid_argument);
  // The program has qubits 0 to 2, so qubit 3 is reported as out of range, a different exception
  // from the other two cases.
  EXPECT_THROW(expval_pauli_operator(prog, single("X3"), 10, rotation_model(), 1, "CPU"), std::out_of_range);
  QProg partly = noisy_program();
  // One measurement is enough to make the program count as measured, so the rest aren't appended
  // and qubit 1 has no classical bit for Z1 to read.
  partly << QMeasure(Qubit(0), CBit(0));
  EXPECT_THROW(expval_pauli_operator(partly, single("Z1"), 10, rotation_model(), 1, "CPU"), std::invalid_argument);
}
