// A reset measures the qubit and flips it to |0> when it reads 1: the chain
// holds, normalised, P0 psi or X P1 psi, each as often as its outcome's
// probability, held against dense state vectors built outside the chain.

#include <cmath>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "MpsTestSupport.h"

namespace mps_test {
namespace {

Matrix pauli_x() {
  Matrix x(2, 2);
  x << 0, 1, 1, 0;
  return x;
}

// The two states a reset of `qubit` can leave, normalised, and the
// probability of the second (the qubit read 1 and was flipped).
struct ResetBranches {
  Vector read_zero, read_one;
  double p_one;
};

ResetBranches branches_of(const Vector& psi, size_t qubit) {
  Vector zero = psi, one = Vector::Zero(psi.size());
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    if ((size_t(i) >> qubit) & 1) {
      zero(i) = 0;
      one(i) = psi(i);
    }
  const double p_one = one.squaredNorm() / psi.squaredNorm();
  const Vector flipped = reference::apply(pauli_x(), {qubit}, {}, one);
  return {zero.norm() > 0 ? Vector(zero / zero.norm()) : zero, one.norm() > 0 ? Vector(flipped / flipped.norm()) : one,
          p_one};
}

// Resets `qubit` of copies of `chain` `walks` times: every result is one of
// the two branches, the qubit reads 0, and the flipped branch comes as often
// as the qubit read 1.
void expect_reset_of(const QStateMPS& chain, const Vector& psi, size_t qubit, int walks, const char* label) {
  const ResetBranches b = branches_of(psi, qubit);
  int flipped = 0;
  for (int walk = 0; walk < walks; ++walk) {
    QStateMPS s = chain;
    s.reset(qubit);
    const Vector out = dense(s);
    EXPECT_NEAR(out.norm(), 1.0, 1e-10) << label;
    EXPECT_NEAR(marginals(out, {qubit})[1], 0.0, 1e-12) << label << ", qubit " << qubit;
    const bool zero = b.p_one < 1 && (out - b.read_zero).norm() < 1e-9;
    const bool one = b.p_one > 0 && (out - b.read_one).norm() < 1e-9;
    ASSERT_TRUE(zero || one) << label << ", qubit " << qubit << ": neither branch";
    flipped += one && !zero ? 1 : 0;
  }
  EXPECT_TRUE(within_four_sigma(flipped, walks, b.p_one)) << label << ", qubit " << qubit << ": " << flipped;
}

TEST(MpsReset, FromOneTheQubitEndsInZero) {
  internal::reseed_random_generator(3);
  for (size_t qubit = 0; qubit < 4; ++qubit) {
    QStateMPS s = zero_chain(4);
    s.apply_single_gate(qubit, {0, 1, 1, 0}, false, X);
    s.reset(qubit);
    EXPECT_LT((dense(s) - dense(zero_chain(4))).norm(), 1e-12) << qubit;
    // A qubit already in |0> stays as it is.
    s.reset(qubit);
    EXPECT_LT((dense(s) - dense(zero_chain(4))).norm(), 1e-12) << qubit;
  }
}

// A qubit in superposition beside others in a product state: whatever it
// reads, the others' state is untouched and the qubit ends in |0> (with the
// phase of its |1> amplitude when it read 1).
TEST(MpsReset, FromASuperpositionTheOthersKeepTheirState) {
  internal::reseed_random_generator(4);
  const Vector qubit_state = reference::random_state(1, 5);
  const Vector others = reference::random_state(3, 6);
  // Qubit 2 is the third bit: psi = others' bits 0, 1 and 3 around it.
  Vector psi(16);
  for (Eigen::Index i = 0; i < 16; ++i) {
    const Eigen::Index rest = (i & 3) | ((i >> 1) & 4);
    psi(i) = qubit_state((i >> 2) & 1) * others(rest);
  }
  const QStateMPS chain = chain_of(psi, 4);
  expect_reset_of(chain, psi, 2, 1000, "product state");
  const std::vector<double> before = marginals(psi, {0, 1, 3});
  for (int walk = 0; walk < 20; ++walk) {
    QStateMPS s = chain;
    s.reset(2);
    const std::vector<double> after = marginals(dense(s), {0, 1, 3});
    for (size_t k = 0; k < before.size(); ++k) EXPECT_NEAR(after[k], before[k], 1e-12) << k;
  }
}

// An entangled chain whose qubits two-qubit gates moved out of natural
// order; the reference applies the same gates to a dense vector. The mean of
// the other qubits' marginals over many resets is theirs before the reset, as
// after a measurement.
TEST(MpsReset, OnAnEntangledChainEachBranchAsOftenAsItsOutcome) {
  internal::reseed_random_generator(7);
  for (uint64_t seed : {11u, 12u}) {
    Vector psi = reference::random_state(5, seed);
    QStateMPS chain = chain_of(psi, 5);
    const Matrix u1 = reference::random_unitary(4, seed + 100), u2 = reference::random_unitary(4, seed + 200);
    // The executors take the first listed qubit as the high bit.
    chain.execute_two_qubit_gate(0, 4, mps_matrix(u1));
    psi = reference::apply(u1, {4, 0}, {}, psi);
    chain.execute_two_qubit_gate(3, 1, mps_matrix(u2));
    psi = reference::apply(u2, {1, 3}, {}, psi);
    ASSERT_LT((dense(chain) - psi).norm(), 1e-10);
    for (size_t qubit = 0; qubit < 5; ++qubit) {
      expect_reset_of(chain, psi, qubit, 600, "entangled chain");
      std::vector<size_t> others;
      for (size_t q = 0; q < 5; ++q)
        if (q != qubit) others.push_back(q);
      const std::vector<double> before = marginals(psi, others);
      std::vector<double> mean(before.size(), 0.0);
      const int walks = 1500;
      for (int walk = 0; walk < walks; ++walk) {
        QStateMPS s = chain;
        s.reset(qubit);
        const std::vector<double> after = marginals(dense(s), others);
        for (size_t k = 0; k < mean.size(); ++k) mean[k] += after[k] / walks;
      }
      // Each entry a mean of numbers in [0, 1]: five standard deviations.
      for (size_t k = 0; k < mean.size(); ++k)
        EXPECT_NEAR(mean[k], before[k], 2.5 / std::sqrt(double(walks))) << "qubit " << qubit << ", outcome " << k;
    }
  }
}

TEST(MpsReset, RefusesAQubitPastTheChain) {
  QStateMPS s = zero_chain(3);
  EXPECT_THROW(s.reset(3), std::out_of_range);
}

}  // namespace
}  // namespace mps_test
