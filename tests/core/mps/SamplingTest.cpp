// Shots drawn without collapse: their distribution against the exact
// marginals (chi-square), the table's layout, the chain left untouched,
// tables independent of the team, and Ctrl-C between shots.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "Core/Cancellation.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "MpsTestSupport.h"
#include "reference/OpenMpThreads.h"
#include "reference/Sanitizers.h"

namespace mps_test {
namespace {

// Chain positions shuffled by gates on distant qubits.
QStateMPS scrambled(size_t n, uint64_t seed) {
  QStateMPS s = chain_of(reference::random_state(n, seed), n);
  s.execute_two_qubit_gate(0, n - 1, mps_matrix(reference::random_unitary(4, seed + 1)));
  s.execute_two_qubit_gate(n - 2, 1, mps_matrix(reference::random_unitary(4, seed + 2)));
  return s;
}

// Entangled by nearest-neighbour layers of random two-qubit gates: bonds
// grow to 2^(layers) in the middle, well above those of a scrambled state's
// ends.
QStateMPS brickwork(size_t n, int layers, uint64_t seed) {
  QStateMPS s = zero_chain(n);
  for (int l = 0; l < layers; ++l)
    for (size_t q = l % 2; q + 1 < n; q += 2)
      s.execute_two_qubit_gate(q, q + 1, mps_matrix(reference::random_unitary(4, seed + 97 * l + q)));
  return s;
}

// A non-unitary matrix with no zero singular value.
Matrix stretch(Eigen::Index side, uint64_t seed) {
  Eigen::VectorXd values(side);
  for (Eigen::Index i = 0; i < side; ++i) values(i) = 0.3 + 0.5 * double(i);
  return reference::with_singular_values(values, seed);
}

struct Case {
  std::string name;
  std::function<QStateMPS()> chain;
  std::vector<size_t> qubits;
};

// Every case's table follows pmeasure's marginal, which itself matches the
// dense state's; the chain is left bit for bit as it was.
TEST(MpsSampling, ShotsFollowTheExactMarginal) {
  const std::vector<Case> cases{
      {"one qubit in the middle", [] { return scrambled(7, 3); }, {3}},
      {"listed out of order, unlisted between", [] { return scrambled(7, 5); }, {5, 1, 3}},
      {"the chain's two ends, reversed", [] { return scrambled(7, 7); }, {6, 0}},
      {"every qubit, reversed", [] { return scrambled(6, 9); }, {5, 4, 3, 2, 1, 0}},
      {"neighbours on the chain", [] { return scrambled(7, 11); }, {2, 3}},
      {"brickwork of bond 16", [] { return brickwork(10, 8, 13); }, {8, 2, 5, 0}},
      {"after a non-unitary one-qubit matrix",
       [] {
         QStateMPS s = scrambled(7, 15);
         s.apply_gate({4}, list_of(stretch(2, 16)), false);
         return s;
       },
       {4, 0, 6}},
      {"after non-unitary two- and three-qubit matrices",
       [] {
         QStateMPS s = scrambled(7, 17);
         s.apply_gate({1, 5}, list_of(stretch(4, 18)), false);
         s.apply_gate({6, 2, 3}, list_of(stretch(8, 19)), false);
         return s;
       },
       {3, 6, 1, 0}},
      {"after a measurement",
       [] {
         QStateMPS s = scrambled(7, 21);
         s.apply_measure(2);
         return s;
       },
       {1, 2, 4}},
  };
  internal::reseed_random_generator(41);
  const int shots = 6000;
  for (const Case& c : cases) {
    QStateMPS s = c.chain();
    const Vector psi = dense(s);
    std::vector<double> p;
    s.pmeasure(c.qubits, p);
    const std::vector<double> exact = marginals(psi, c.qubits);
    for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], exact[i], 1e-10) << c.name;

    const QStateMPS before = s;
    const auto table = s.measure_all_noncollapsing(c.qubits, shots);
    ASSERT_EQ(table.size(), size_t(shots)) << c.name;
    for (const auto& row : table) ASSERT_EQ(row.size(), c.qubits.size()) << c.name;
    EXPECT_TRUE(chi_square_fits(outcome_counts(table, c.qubits.size()), p, shots)) << c.name;

    EXPECT_EQ(s.qubit_at_position(), before.qubit_at_position()) << c.name;
    EXPECT_EQ(s.lambdas(), before.lambdas()) << c.name;
    for (size_t q = 0; q < s.qubits_num(); ++q) EXPECT_EQ(s.gammas()[q].m_data, before.gammas()[q].m_data) << c.name;
  }
}

// On a basis state every shot is the state's own bits, row[j] the j-th
// listed qubit's.
TEST(MpsSampling, RowsFollowTheListedOrder) {
  const List x{0, 1, 1, 0};
  QStateMPS s = zero_chain(6);
  for (size_t q : {1, 4, 5}) s.apply_single_gate(q, x, false, X);
  s.execute_two_qubit_gate(0, 5, mps_matrix(Matrix::Identity(4, 4)));  // moves qubit 5 next to 0
  ASSERT_NE(s.position_of_qubit()[5], 5u);
  const std::vector<size_t> qubits{5, 0, 3, 1, 4};
  for (const auto& row : s.measure_all_noncollapsing(qubits, 50)) EXPECT_EQ(row, (std::vector<size_t>{1, 0, 0, 1, 1}));
  EXPECT_EQ(s.measure_all_noncollapsing({}, 3), std::vector<std::vector<size_t>>(3));
}

// The same seed gives the same table on every team; the teams are those
// asked for, whatever the test machine's load.
TEST(MpsSampling, TablesDoNotDependOnTheTeam) {
  const parallel::TeamRules saved = parallel::team_rules();
  parallel::set_team_rules({true, false});
  QStateMPS s = brickwork(12, 6, 31);
  const std::vector<size_t> qubits{10, 1, 6};
  const int shots = reference::kUnderSanitizers ? 3000 : 30000;
  std::vector<std::vector<size_t>> first;
  for (int threads : {1, 2, 4}) {
    reference::OpenMpThreads team(threads);
    internal::reseed_random_generator(77);
    const auto table = s.measure_all_noncollapsing(qubits, shots);
    if (first.empty())
      first = table;
    else
      EXPECT_EQ(table, first) << threads << " threads";
  }
  parallel::set_team_rules(saved);
}

bool asked_to_end() { return true; }

// A call asked to end stops between shots and leaves the chain as it was.
TEST(MpsSampling, CtrlCEndsTheShots) {
  QStateMPS s = brickwork(10, 6, 33);
  const QStateMPS before = s;
  for (int threads : {1, 4}) {
    reference::OpenMpThreads team(threads);
    const cancellation::Scope scope(&asked_to_end, 0);
    EXPECT_THROW(s.measure_all_noncollapsing({0, 9}, 100000), cancellation::Cancelled) << threads;
  }
  EXPECT_EQ(s.lambdas(), before.lambdas());
  for (size_t q = 0; q < s.qubits_num(); ++q) EXPECT_EQ(s.gammas()[q].m_data, before.gammas()[q].m_data);
}

}  // namespace
}  // namespace mps_test
