/*
 * Helpers for checking matrix-product-state chains against dense references, in three groups that
 * keep no state between calls. One compares two chains byte for byte, the second reduces a dense
 * state vector to density matrices or outcome probabilities, and the third judges sampled counts
 * statistically. Bit order ties them together: marginals and outcome_counts both put the first
 * listed qubit on bit 0, so their results can go to chi_square_fits index for index, while
 * partial_trace puts it on the high bit.
 */
#include "MpsTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mps_test {

QStateMPS zero_chain(size_t n) {
  QStateMPS s;
  s.init_state(0, 0, n);
  return s;
}

QStateMPS chain_of(const Vector& amplitudes, size_t n) {
  QStateMPS s;
  s.init_state(n, List(amplitudes.data(), amplitudes.data() + amplitudes.size()));
  s.init_state(0, 0, n);
  return s;
}

bool same_bits(const MPSMatrix& a, const MPSMatrix& b) {
  // The shapes are compared first, so memcmp reads the same length from both. Comparing bytes is
  // stricter than ==: 0.0 and -0.0 differ here.
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(cd) * size_t(a.size())) == 0;
}

bool same_chain(const QStateMPS& a, const QStateMPS& b) {
  if (a.gammas().size() != b.gammas().size() || a.lambdas().size() != b.lambdas().size()) return false;
  for (size_t p = 0; p < a.gammas().size(); ++p) {
    // Sizes must match before the loop indexes b with a's bounds.
    if (a.gammas()[p].m_data.size() != b.gammas()[p].m_data.size()) return false;
    for (size_t k = 0; k < a.gammas()[p].m_data.size(); ++k)
      if (!same_bits(a.gammas()[p].m_data[k], b.gammas()[p].m_data[k])) return false;
  }
  for (size_t p = 0; p < a.lambdas().size(); ++p) {
    const auto& x = a.lambdas()[p];
    const auto& y = b.lambdas()[p];
    if (x.size() != y.size() || std::memcmp(x.data(), y.data(), sizeof(double) * size_t(x.size())) != 0) return false;
  }
  return a.qubit_at_position() == b.qubit_at_position();
}

Vector dense(const QStateMPS& s) {
  const List v = s.get_state_vector();
  // The Map only views v, so the entries have to be copied into the returned Vector before v goes
  // out of scope.
  return Eigen::Map<const Vector>(v.data(), static_cast<Eigen::Index>(v.size()));
}

List list_of(const Matrix& m) {
  List l;
  // Row by row through m(r, c), so the list is row-major whatever the matrix's storage order.
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) l.push_back(m(r, c));
  return l;
}

MPSMatrix mps_matrix(const Matrix& m) { return m; }

Matrix partial_trace(const Vector& psi, const std::vector<size_t>& qubits) {
  const size_t k = qubits.size();
  const Eigen::Index side = Eigen::Index(1) << k;
  Matrix rho = Matrix::Zero(side, side);
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  auto sub = [&](uint64_t index) {
    uint64_t s = 0;
    // For qubits {2, 0}, index 4 (binary 100) has qubit 2 set and gives 2, since the first listed
    // qubit lands on bit k - 1.
    for (size_t j = 0; j < k; ++j) s |= ((index >> qubits[j]) & 1u) << (k - 1 - j);
    return s;
  };
  for (uint64_t i = 0; i < uint64_t(psi.size()); ++i)
    for (uint64_t j = 0; j < uint64_t(psi.size()); ++j)
      if ((i & ~mask) == (j & ~mask)) rho(sub(i), sub(j)) += psi(i) * std::conj(psi(j));
  return rho;
}

std::vector<double> marginals(const Vector& psi, const std::vector<size_t>& qubits) {
  std::vector<double> p(size_t{1} << qubits.size(), 0.0);
  for (uint64_t i = 0; i < uint64_t(psi.size()); ++i) {
    uint64_t j = 0;
    // For qubits {2, 0}, index 4 goes to bin 1. An empty list leaves one bin holding the whole
    // squared norm.
    for (size_t b = 0; b < qubits.size(); ++b) j |= ((i >> qubits[b]) & 1u) << b;
    p[j] += std::norm(psi(i));
  }
  return p;
}

Matrix diag(std::initializer_list<cd> values) {
  Vector v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (cd x : values) v(i++) = x;
  return v.asDiagonal();
}

bool within_four_sigma(double count, double shots, double p) {
  // With 10000 shots and p = 0.5 the deviation is 50, so counts up to 201 away from 5000 pass.
  return std::abs(count - shots * p) <= 4.0 * std::sqrt(shots * p * (1.0 - p)) + 1.0;
}

::testing::AssertionResult chi_square_fits(const std::vector<int>& counts, const std::vector<double>& p, int shots) {
  double statistic = 0.0, pooled_expected = 0.0, pooled_count = 0.0;
  int bins = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const double expected = p[i] * shots;
    if (expected < 5.0) {
      pooled_expected += expected;
      pooled_count += counts[i];
      // An impossible outcome fails on its first draw, because pooling would hide it among the
      // rare ones.
      if (p[i] <= 0.0 && counts[i] > 0)
        return ::testing::AssertionFailure() << "outcome " << i << " of probability 0 drawn " << counts[i] << " times";
      continue;
    }
    statistic += (counts[i] - expected) * (counts[i] - expected) / expected;
    ++bins;
  }
  // Outcomes expected under 5 times in all: a Poisson count of mean 5
  // passes 20 about once in a million.
  if (pooled_expected < 5.0 && pooled_count > 20)
    return ::testing::AssertionFailure() << pooled_count << " draws of outcomes expected " << pooled_expected
                                         << " times";
  if (pooled_expected >= 5.0) {
    statistic += (pooled_count - pooled_expected) * (pooled_count - pooled_expected) / pooled_expected;
    ++bins;
  }
  // The counts sum to the number of shots, which takes one degree of freedom; the floor of 1 keeps
  // the division below defined when there is a single bin.
  const double df = std::max(1, bins - 1);
  const double z = 4.753;  // the normal's 1 - 1e-6 quantile
  const double a = 2.0 / (9.0 * df);
  // For 16 bins, df is 15 and the limit comes to about 57.4.
  const double limit = df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
  if (statistic <= limit) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "chi-square " << statistic << " above " << limit << " (" << df << " df)";
}

std::vector<int> outcome_counts(const std::vector<std::vector<size_t>>& table, size_t listed) {
  std::vector<int> counts(size_t{1} << listed, 0);
  for (const auto& row : table) {
    size_t outcome = 0;
    // Row {1, 0, 1} counts as outcome 5. Entries must be 0 or 1 and rows no longer than `listed`,
    // or the index runs past counts.
    for (size_t j = 0; j < row.size(); ++j) outcome |= row[j] << j;
    counts[outcome]++;
  }
  return counts;
}

std::vector<QGate> brickwork_layer(size_t n, size_t layer) {
  // Seeding from the layer number makes repeated calls return the same angles, and neighbouring
  // layers draw from different seeds.
  std::mt19937_64 engine(layer + 1);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<QGate> gates;
  for (size_t q = 0; q < n; ++q) gates.push_back(create_gate("RY", {q}, {angle(engine)}));
  // With n = 5, layer 0 pairs (0,1) and (2,3), layer 1 pairs (1,2) and (3,4). Testing q + 1 < n
  // avoids the unsigned wrap of n - 1 at n = 0.
  for (size_t q = layer % 2; q + 1 < n; q += 2) gates.push_back(create_gate("CNOT", {q, q + 1}, {}));
  return gates;
}

}  // namespace mps_test
