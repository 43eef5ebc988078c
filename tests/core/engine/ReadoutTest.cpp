// Measurement, outcome probabilities, operator weights and the random draw.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "EngineTestSupport.h"

using namespace engine_test;
using Korvo3::QStateCPU;
using Korvo3::internal::reseed_random_generator;

namespace {

// Checks how the state-vector engine is read out, against values computed directly from a dense
// copy of the state. Each typed test runs in double and in float: it loads a random or
// hand-written state, calls the engine, and compares the result with sums over the same amplitudes
// or with the dense reference operators. Measurements collapse the state and depend on the random
// generator, so tests reset the state between trials and reseed where outcomes must repeat.
// Probability and weight queries must leave the state exactly as it was.
template <class T>
class Readout : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Readout, Precisions);

// Sums squared magnitudes over the indices whose bit q is set: for q = 1 on three qubits, indices
// 2, 3, 6 and 7. The sum is not divided by the state's norm, so a caller wanting a true
// probability must do that.
double weight_of_one(const Vector& psi, size_t q) {
  double p = 0;
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    if (i >> q & 1) p += std::norm(psi(i));
  return p;
}

// Marginal of the listed qubits; the first listed is bit 0 of the outcome.
std::vector<double> marginal(const Vector& psi, const std::vector<size_t>& qubits) {
  std::vector<double> result(size_t{1} << qubits.size(), 0.0);
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    size_t o = 0;
    // Gathers the listed bits of the index into an outcome: with qubits {1, 0}, index 1 has only
    // qubit 0 set, which is listed second, so it adds to outcome 2. An empty list leaves o at 0
    // and yields one entry, the total weight.
    for (size_t t = 0; t < qubits.size(); ++t) o |= ((static_cast<size_t>(i) >> qubits[t]) & 1) << t;
    result[o] += std::norm(psi(i));
  }
  return result;
}

TYPED_TEST(Readout, OutcomesFollowTheBornRule) {
  const size_t n = 3, trials = 20000;
  QStateCPU<TypeParam> state;
  const Vector psi = load(state, reference::random_state(n, 77));
  for (size_t q = 0; q < n; ++q) {
    reseed_random_generator(1234 + q);
    size_t ones = 0;
    for (size_t t = 0; t < trials; ++t) {
      // A measurement collapses the state, so every trial has to begin from the loaded one again;
      // otherwise all trials after the first would repeat its outcome.
      state.init_state();
      ones += state.apply_measure(q) ? 1 : 0;
    }
    const double p = weight_of_one(psi, q) / psi.squaredNorm();
    // The standard error of a frequency over 20000 trials: at p = 0.5 it is about 0.0035, so the
    // check allows about 0.018 either way.
    const double sigma = std::sqrt(p * (1 - p) / trials);
    EXPECT_NEAR(static_cast<double>(ones) / trials, p, 5 * sigma) << "qubit " << q;
  }
}

TYPED_TEST(Readout, CollapseLeavesTheNormalisedProjection) {
  using T = TypeParam;
  const size_t n = 4;
  // Seeded once, outside the loops, so that successive cases use successive draws instead of all
  // starting from the same one.
  reseed_random_generator(99);
  for (uint64_t seed = 0; seed < 12; ++seed)
    for (size_t q = 0; q < n; ++q) {
      QStateCPU<T> state;
      const Vector psi = load(state, reference::random_state(n, 500 + seed));
      const bool one = state.apply_measure(q);
      Vector expected = psi;
      // Drops the amplitudes whose bit q disagrees with the outcome. For q = 2 and outcome 0,
      // indices 0 to 3 and 8 to 11 survive.
      for (Eigen::Index i = 0; i < psi.size(); ++i)
        if (((i >> q) & 1) != (one ? 1 : 0)) expected(i) = 0;
      expected /= expected.norm();
      EXPECT_LT(max_difference(to_vector(state.get_state_vector()), expected), 10 * tolerance<T>());
      EXPECT_EQ(state.apply_measure(q), one) << "a repeated measurement agrees";
    }
}

TYPED_TEST(Readout, BasisStatesGiveCertainOutcomes) {
  QStateCPU<TypeParam> state;
  for (size_t q = 0; q < 3; ++q) {
    state.init_state(3, {});
    EXPECT_FALSE(state.apply_measure(q));
    // Exact equality, in float too: collapsing onto an outcome of weight 1 must not disturb the
    // amplitude by rounding.
    EXPECT_EQ(state.get_state_vector()[0], cd(1));
    std::vector<cd> basis(8, 0);
    basis[size_t{1} << q] = 1;
    state.init_state(3, basis);
    EXPECT_TRUE(state.apply_measure(q));
    EXPECT_EQ(state.get_state_vector(), basis);
  }
}

TYPED_TEST(Readout, ListMeasurementSeesEarlierCollapse) {
  reseed_random_generator(5);
  QStateCPU<TypeParam> state;
  const double r = 1 / std::sqrt(2.0);
  for (int run = 0; run < 20; ++run) {
    state.init_state(3, {r, 0, 0, 0, 0, 0, 0, r});  // (|000> + |111>)/sqrt 2
    // The first draw settles all three qubits, so the repeated and the out-of-order entries must
    // match it. If each entry were drawn from the uncollapsed state, a run would still agree one
    // time in eight, hence the repeated runs.
    const std::vector<size_t> outcomes = state.apply_measure(std::vector<size_t>{0, 0, 2, 1});
    ASSERT_EQ(outcomes.size(), 4u);
    for (size_t o : outcomes) EXPECT_EQ(o, outcomes[0]);
  }
}

TEST(Readout, SeededRunsRepeat) {
  auto run = [] {
    // Reseeding inside the lambda starts both calls at the same point of the random sequence,
    // whichever is evaluated first.
    reseed_random_generator(2024);
    std::vector<bool> outcomes;
    QStateCPU<double> state;
    for (int t = 0; t < 64; ++t) {
      state.init_state(1, {std::sqrt(0.5), std::sqrt(0.5)});
      outcomes.push_back(state.apply_measure(0));
    }
    return outcomes;
  };
  EXPECT_EQ(run(), run());
}

TYPED_TEST(Readout, ProbabilitiesAreSquaredMagnitudes) {
  using T = TypeParam;
  const std::vector<std::pair<size_t, std::vector<size_t>>> cases = {
      {5, {}},        {5, {2}},          {5, {1, 0}},       {5, {0, 1}},
      {5, {4, 1, 3}}, {5, {0, 1, 2, 3, 4}}, {5, {3, 0, 4, 2, 1}}, {11, {10, 0, 9, 1, 8, 2, 7, 3, 6, 4}}};
  uint64_t seed = 60;
  for (const auto& [n, qubits] : cases) {
    QStateCPU<T> state;
    const Vector psi = load(state, reference::random_state(n, seed++));
    std::vector<double> probabilities;
    state.pmeasure(qubits, probabilities);
    const std::vector<double> expected = marginal(psi, qubits);
    ASSERT_EQ(probabilities.size(), expected.size());
    // The bound is 1e-12 for float as well: psi equals what the engine holds, so only the
    // summation can differ, and sums kept in single precision would generally miss it.
    for (size_t o = 0; o < expected.size(); ++o)
      EXPECT_NEAR(probabilities[o], expected[o], 1e-12) << "n=" << n << " outcome " << o;
    EXPECT_EQ(to_vector(state.get_state_vector()), psi) << "pmeasure leaves the state alone";
  }
}

TYPED_TEST(Readout, ProbabilitiesFollowTheListOrderAndAccumulate) {
  QStateCPU<TypeParam> state;
  state.init_state(2, {0, 1, 0, 0});  // qubit 0 is 1
  std::vector<double> probabilities;
  state.pmeasure({1, 0}, probabilities);
  EXPECT_EQ(probabilities, (std::vector<double>{0, 0, 1, 0}));
  // pmeasure adds to a vector that already has entries, so a caller reusing one must clear it to
  // get fresh probabilities. The last call here skips that, and the entry becomes 1 + 1 = 2.
  probabilities.clear();
  state.pmeasure({0, 1}, probabilities);
  EXPECT_EQ(probabilities, (std::vector<double>{0, 1, 0, 0}));
  state.pmeasure({0, 1}, probabilities);
  EXPECT_EQ(probabilities, (std::vector<double>{0, 2, 0, 0}));
}

TYPED_TEST(Readout, OperatorWeightsMatchTheReference) {
  using T = TypeParam;
  const size_t n = 4;
  uint64_t seed = 700;
  const std::vector<std::vector<size_t>> lists = {{0}, {3}, {0, 2}, {2, 0}, {3, 1}};
  for (const std::vector<size_t>& qubits : lists) {
    QStateCPU<T> state;
    const Vector psi = load(state, reference::random_state(n, seed++));
    // A general (non-unitary) operator, as a Kraus operator would be.
    const Eigen::Index dim = Eigen::Index(1) << qubits.size();
    // Drawn in its own statement so that the two seed increments happen in a fixed order.
    const Matrix first = reference::random_unitary(dim, seed++);
    // A unitary would give weight 1 on any normalised state, whichever qubits it acted on, and so
    // would hide a wrong qubit order.
    const Matrix m = 0.7 * first + 0.2 * reference::random_unitary(dim, seed++);
    // Despite the method's name, the number compared is the squared norm of M psi, not the inner
    // product of psi with M psi.
    const double weight = state.get_expectation_value(qubits, row_major(m));
    const double expected = reference::apply(m, qubits, {}, psi).squaredNorm();
    EXPECT_NEAR(weight, expected, tolerance<T>());
    EXPECT_EQ(to_vector(state.get_state_vector()), psi);
  }
  QStateCPU<T> state;
  const Vector psi = load(state, reference::random_state(n, 1));
  // The row-major matrix {1, 0, 0, 0} projects onto outcome 0, so its weight is one minus the
  // weight of outcome 1.
  EXPECT_NEAR(state.get_expectation_value({1}, {1, 0, 0, 0}), 1 - weight_of_one(psi, 1), 1e-6);
  try {
    // 64 entries are the right size for an 8 by 8 matrix, so the refusal is down to the number of
    // qubits alone.
    state.get_expectation_value({0, 1, 2}, std::vector<cd>(64, 0));
    FAIL() << "three qubits must be refused";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "get_expectation_value error");
  }
  EXPECT_EQ(to_vector(state.get_state_vector()), psi);
}

// The weight of a noise node's operator on any number of qubits, listed in
// any order: |M psi|^2 of the dense reference, the state unchanged, and
// get_expectation_value's number where that serves.
TYPED_TEST(Readout, BranchWeightsOfAnyWidthMatchTheReference) {
  using T = TypeParam;
  const size_t n = 7;
  uint64_t seed = 900;
  const std::vector<std::vector<size_t>> lists = {{4}, {5, 1}, {0, 1, 2}, {5, 2, 6}, {3, 0, 6, 1}, {6, 4, 2, 0, 5}};
  for (const std::vector<size_t>& qubits : lists) {
    QStateCPU<T> state;
    const Vector psi = load(state, reference::random_state(n, seed++));
    const Eigen::Index dim = Eigen::Index(1) << qubits.size();
    const Matrix m = 0.6 * reference::random_unitary(dim, seed) + 0.3 * reference::random_unitary(dim, seed + 1);
    seed += 2;
    const double weight = state.branch_weight(qubits, row_major(m));
    EXPECT_NEAR(weight, reference::apply(m, qubits, {}, psi).squaredNorm(), tolerance<T>()) << qubits.size();
    // Where both methods apply they must agree to the last bit, not merely within the tolerance.
    if (qubits.size() <= 2) EXPECT_EQ(weight, state.get_expectation_value(qubits, row_major(m)));
    EXPECT_EQ(to_vector(state.get_state_vector()), psi);
  }
  QStateCPU<T> state;
  load(state, reference::random_state(n, 1));
  // Three separate refusals: a repeated qubit with a matrix of the right size, 16 entries where
  // three qubits need 64, and qubit 7 where the state has only 0 to 6. The last has its own
  // exception type.
  EXPECT_THROW(state.branch_weight({0, 1, 0}, std::vector<cd>(64, 0)), std::invalid_argument);
  EXPECT_THROW(state.branch_weight({0, 1, 2}, std::vector<cd>(16, 0)), std::invalid_argument);
  EXPECT_THROW(state.branch_weight({0, 1, 7}, std::vector<cd>(64, 0)), std::out_of_range);
}

TEST(Readout, SumsDoNotDependOnThreadCount) {
  const size_t n = 14;
  const Vector psi = reference::random_state(n, 3);
  const Matrix m = reference::random_unitary(4, 4);
  const Matrix wide = 0.5 * reference::random_unitary(16, 5);
  auto read = [&](int threads, std::vector<double>& probabilities, double& weight, double& wide_weight,
                  std::vector<cd>& after) {
    ThreadCount count(threads);
    QStateCPU<double> state;
    load(state, psi);
    state.pmeasure({1, 13}, probabilities);
    weight = state.get_expectation_value({5, 2}, row_major(m));
    wide_weight = state.branch_weight({9, 0, 12, 4}, row_major(wide));
    reseed_random_generator(11);
    state.apply_measure(6);
    after = state.get_state_vector();
  };
  std::vector<double> p1, p8;
  double w1, w8, wide1, wide8;
  std::vector<cd> s1, s8;
  read(1, p1, w1, wide1, s1);
  read(8, p8, w8, wide8, s8);
  // Floating-point addition depends on grouping, so exact equality requires the engine to split
  // its sums the same way for 1 and 8 threads.
  EXPECT_EQ(p1, p8);
  EXPECT_EQ(w1, w8);
  EXPECT_EQ(wide1, wide8);
  EXPECT_EQ(s1, s8);
}

TEST(RandomEngine, DrawsStayInTheHalfOpenInterval) {
  reseed_random_generator(8);
  for (int i = 0; i < 10000; ++i) {
    const double x = Korvo3::random_generator19937(2.0, 5.0);
    EXPECT_GE(x, 2.0);
    EXPECT_LT(x, 5.0);
  }
}

TEST(RandomEngine, ReseedRepeatsAndThreadsDiffer) {
  reseed_random_generator(42);
  const double first = Korvo3::random_generator19937(0, 1);
  reseed_random_generator(42);
  EXPECT_EQ(Korvo3::random_generator19937(0, 1), first);

  // Unseeded engines of two threads draw different sequences.
  std::vector<double> a, b;
  std::thread ta([&] {
    for (int i = 0; i < 4; ++i) a.push_back(Korvo3::random_generator19937(0, 1));
  });
  std::thread tb([&] {
    for (int i = 0; i < 4; ++i) b.push_back(Korvo3::random_generator19937(0, 1));
  });
  // Both joins must come before the comparison: they make the threads' writes to a and b visible
  // here, and destroying a thread that is still joinable ends the process.
  ta.join();
  tb.join();
  EXPECT_NE(a, b);
}

}  // namespace
