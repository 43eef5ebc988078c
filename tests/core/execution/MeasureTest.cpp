/*
 * Sends measurements through the CPU state adapter on its two paths. On a fresh adapter
 * process_measure collapses the state and writes the classical bit at once. After
 * reset_traversal_for_run it only records which qubit goes into which bit, and
 * measure_noncollapsing later draws all shots from the state vector stored in the result. The
 * sampler helper carries out the steps of the second path in the order it needs. Tests that count
 * outcomes seed the engines first, so their counts repeat from run to run.
 */
#include <gtest/gtest.h>

#include "ExecutionTestSupport.h"

using namespace execution_test;

namespace {

using Adapter = RozudavState<QStateCPU<double>>;

QMeasure measure(size_t q, size_t c) { return QMeasure(Qubit(q), CBit(c)); }

// Row r of read_out holds the probabilities of reading 0 and 1 when the qubit collapsed to r. With
// {{0.9, 0.1}, {0.2, 0.8}} a true 0 is read as 1 one time in ten, and a true 1 is read as 0 one
// time in five.
QMeasure measure_with(size_t q, size_t c, std::vector<std::vector<double>> read_out) {
  QMeasure m{Qubit(q), CBit(c)};
  m.set_read_out_error(read_out);
  return m;
}

Vector bell() {
  Vector v = Vector::Zero(4);
  v(0) = v(3) = 1.0 / std::sqrt(2.0);
  return v;
}

// An adapter on the sampling path: records as the walk leaves them, the
// final state stored in the result.
Adapter sampler(const Vector& psi, const std::vector<QMeasure>& measures) {
  Adapter a;
  a.init_state(to_list(psi));
  // This must come before the measurements: it raises the flag that makes process_measure record.
  // Without it the loop below would collapse psi.
  a.reset_traversal_for_run();
  for (const auto& m : measures) a.process_measure(m);
  // measure_noncollapsing draws from this vector and not from the adapter's own state, so it has
  // to be filled before any shots are asked for.
  a.m_result.m_state_vector = a.state().get_state_vector();
  return a;
}

}  // namespace

// ---------------------------------------------------------------- collapsing path

TEST(CollapsingMeasure, WritesTheCollapsedOutcome) {
  // The outcome is random, so each seed is checked against whichever value was drawn.
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    seed_engines(seed);
    Adapter a;
    a.init_state(to_list(bell()));
    // The bit numbers differ from the qubit numbers, so mixing up the two indices would show.
    a.process_measure(measure(0, 4));
    a.process_measure(measure(1, 2));
    const bool first = a.m_result.m_cbits.at(4);
    EXPECT_EQ(a.m_result.m_cbits.at(2), first);  // the pair collapsed together
    // Index 3 is |11> and index 0 is |00>. The surviving amplitude must also have grown from
    // 1/sqrt(2) to 1, so this checks the renormalisation too.
    EXPECT_LT((to_vector(a.state().get_state_vector()) - basis_state(2, first ? 3 : 0)).norm(), 1e-12);
  }
}

TEST(CollapsingMeasure, ReadOutMatrixCanNegateTheOutcome) {
  Adapter a;
  // Index 2 is |10>. Both outcomes are certain and the swapped rows hold only 0 and 1, so no seed
  // is needed.
  a.init_state(to_list(basis_state(2, 2)));
  a.process_measure(measure_with(1, 0, {{0, 1}, {1, 0}}));
  a.process_measure(measure_with(0, 1, {{0, 1}, {1, 0}}));
  EXPECT_FALSE(a.m_result.m_cbits.at(0));  // qubit 1 is 1, read as 0
  EXPECT_TRUE(a.m_result.m_cbits.at(1));   // qubit 0 is 0, read as 1
}

TEST(CollapsingMeasure, ReadOutErrorsFollowTheirRows) {
  const std::vector<std::vector<double>> read_out{{0.9, 0.1}, {0.2, 0.8}};
  // Seeded once, outside the loop: seeding in each trial would repeat the same draw 5000 times.
  seed_engines(5);
  const size_t trials = 5000;
  size_t zero_read_as_one = 0, one_read_as_zero = 0;
  for (size_t t = 0; t < trials; ++t) {
    Adapter a;
    a.init_state(to_list(basis_state(2, 2)));
    a.process_measure(measure_with(0, 0, read_out));
    a.process_measure(measure_with(1, 1, read_out));
    zero_read_as_one += a.m_result.m_cbits.at(0) ? 1 : 0;
    one_read_as_zero += a.m_result.m_cbits.at(1) ? 0 : 1;
  }
  EXPECT_TRUE(within_binomial(zero_read_as_one, trials, 0.1)) << zero_read_as_one;
  EXPECT_TRUE(within_binomial(one_read_as_zero, trials, 0.2)) << one_read_as_zero;
}

TEST(CollapsingMeasure, MalformedReadOutMatrixLeavesTheStateAlone) {
  const Vector psi = reference::random_state(1, 3);
  // In turn: no rows, one row, a negative entry, a row that sums to zero, and a NaN. In the last
  // case the row for outcome 0 is valid, yet the call must throw whichever outcome the qubit would
  // give, so the whole matrix has to be checked before the collapse.
  for (const auto& read_out : std::vector<std::vector<std::vector<double>>>{
           {}, {{1, 0}}, {{-0.5, 1.5}, {0, 1}}, {{0, 0}, {0, 1}}, {{1, 0}, {NAN, 1}}}) {
    Adapter a;
    a.init_state(to_list(psi));
    EXPECT_THROW(a.process_measure(measure_with(0, 0, read_out)), std::runtime_error);
    EXPECT_LT((to_vector(a.state().get_state_vector()) - psi).norm(), 1e-15);
    EXPECT_TRUE(a.m_result.m_cbits.empty());
  }
}

TEST(CollapsingMeasure, WhileTheFlagHoldsOnlyRecords) {
  const Vector psi = reference::random_state(2, 8);
  Adapter a;
  a.init_state(to_list(psi));
  a.reset_traversal_for_run();
  a.process_measure(measure(1, 3));
  a.process_measure(measure(0, 3));  // same bit: replaces the record
  // The two lists run in parallel: entry i of one belongs to entry i of the other. Replacing a
  // record must therefore change the qubit and leave one entry in each.
  EXPECT_EQ(a.m_traversal_info.measure_qubits, (std::vector<uint64_t>{0}));
  EXPECT_EQ(a.m_traversal_info.measure_cbits, (std::vector<uint64_t>{3}));
  EXPECT_TRUE(a.m_result.m_cbits.empty());
  EXPECT_LT((to_vector(a.state().get_state_vector()) - psi).norm(), 1e-15);
}

// ---------------------------------------------------------------- sampling path

TEST(Sampling, NothingRecordedOrNoShotsAddsNothing) {
  Adapter none = sampler(bell(), {});
  none.measure_noncollapsing(1000);
  EXPECT_EQ(none.m_result.m_shots, 0u);
  EXPECT_TRUE(none.m_result.m_counts.empty());

  Adapter zero = sampler(bell(), {measure(0, 0)});
  zero.measure_noncollapsing(0);
  EXPECT_EQ(zero.m_result.m_shots, 0u);
  EXPECT_TRUE(zero.m_result.m_counts.empty());
}

TEST(Sampling, BellPairGivesOnlyEqualBits) {
  seed_engines(3);
  Adapter a = sampler(bell(), {measure(0, 0), measure(1, 1)});
  a.measure_noncollapsing(1000);
  EXPECT_EQ(a.m_result.m_shots, 1000u);
  EXPECT_EQ(count_of(a.m_result, "00") + count_of(a.m_result, "11"), 1000u);
  // The sum above would also hold if all shots fell on one key, so both keys are required here.
  EXPECT_EQ(a.m_result.m_counts.size(), 2u);
  EXPECT_TRUE(within_binomial(count_of(a.m_result, "11"), 1000, 0.5));
}

TEST(Sampling, KeysCoverOnlyTheRecordedBitsInBitOrder) {
  // |q2 q1 q0> = |1 0 1>; q0 into bit 2, q2 into bit 0, q1 into bit 7.
  seed_engines(1);
  Adapter a = sampler(basis_state(3, 5), {measure(0, 2), measure(2, 0), measure(1, 7)});
  a.measure_noncollapsing(10);
  // The recorded bits are 7, 2 and 0, written from the highest down: q1 = 0, q0 = 1, q2 = 1 gives
  // "011". Bits nobody recorded, such as 1 or 3, take no place in the key.
  EXPECT_EQ(a.m_result.m_counts, (std::unordered_map<std::string, size_t>{{"011", 10}}));

  Adapter one_bit = sampler(basis_state(1, 1), {measure(0, 2)});
  one_bit.measure_noncollapsing(5);
  EXPECT_EQ(one_bit.m_result.m_counts, (std::unordered_map<std::string, size_t>{{"1", 5}}));
}

TEST(Sampling, QubitMeasuredTwiceGivesBothBitsOneValue) {
  seed_engines(9);
  Vector plus = Vector::Constant(2, 1.0 / std::sqrt(2.0));
  // Both bits must come from one draw of qubit 0. Two separate draws would give "01" or "10" in
  // about half of the shots.
  Adapter a = sampler(plus, {measure(0, 0), measure(0, 1)});
  a.measure_noncollapsing(500);
  EXPECT_EQ(count_of(a.m_result, "00") + count_of(a.m_result, "11"), 500u);
}

TEST(Sampling, EveryShotIsCountedWhenProbabilitiesFallShort) {
  // The stored state has norm^2 0.9 (as rounding in single precision could
  // leave it): every shot is still counted.
  Vector psi = Vector::Zero(4);
  psi(0) = std::sqrt(0.4);
  psi(2) = std::sqrt(0.5);
  seed_engines(11);
  Adapter a = sampler(basis_state(2, 0), {measure(0, 0), measure(1, 1)});
  // The adapter itself stays in |00>; only the stored vector is replaced, so the "10" shots can
  // come from nowhere else. Index 2 means qubit 1 is 1.
  a.m_result.m_state_vector = to_list(psi);
  const size_t shots = 5000;
  a.measure_noncollapsing(shots);
  EXPECT_EQ(a.m_result.m_shots, shots);
  EXPECT_EQ(total_counts(a.m_result), shots);
  EXPECT_EQ(count_of(a.m_result, "00") + count_of(a.m_result, "10"), shots);
  // Weights are read over their total 0.9, whatever the norm.
  EXPECT_TRUE(within_binomial(count_of(a.m_result, "10"), shots, 0.5 / 0.9));
}

TEST(Sampling, DrawsFollowTheDistribution) {
  const size_t n = 3;
  const Vector psi = reference::random_state(n, 5);
  seed_engines(17);
  Adapter a = sampler(psi, {measure(0, 0), measure(1, 1), measure(2, 2)});
  const size_t shots = 20000;
  a.measure_noncollapsing(shots);
  // Qubit k went into bit k, so the binary form of j is also the key of amplitude j.
  for (uint64_t j = 0; j < 8; ++j)
    EXPECT_TRUE(within_binomial(count_of(a.m_result, Utils::convert_uinteger_to_binary(j, 3)), shots,
                                std::norm(psi(Eigen::Index(j)))))
        << j;
}

TEST(Sampling, RepeatedCallsDrawFromTheStateNotFromTheCounts) {
  seed_engines(2);
  Adapter a = sampler(bell(), {measure(0, 0), measure(1, 1)});
  a.measure_noncollapsing(1);
  // If this call drew from the counts, it would see just the one key left by the first call, and
  // the other key would stay at zero. The shots of both calls add up.
  a.measure_noncollapsing(999);
  EXPECT_EQ(a.m_result.m_shots, 1000u);
  EXPECT_EQ(count_of(a.m_result, "00") + count_of(a.m_result, "11"), 1000u);
  EXPECT_GT(count_of(a.m_result, "00"), 0u);
  EXPECT_GT(count_of(a.m_result, "11"), 0u);
}
