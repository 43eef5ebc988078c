/*
 * Implements the seeding, state conversion and count checks shared by the execution tests. The
 * dense route applies each gate's full matrix in turn, independently of the machines' state code.
 */
#include "ExecutionTestSupport.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/RozudavMachine/internal/RozudavState.h"

namespace execution_test {

void seed_engines(uint64_t seed) {
  internal::reseed_random_generator(seed);
  // The XOR gives the read-out engine a different seed value from the first engine for every
  // input.
  internal::reseed_read_out_engine(seed ^ 0x5555555555555555ull);
}

std::vector<cd> to_list(const Vector& v) { return std::vector<cd>(v.data(), v.data() + v.size()); }

Vector basis_state(size_t n, uint64_t index) {
  Vector v = Vector::Zero(Eigen::Index(1) << n);
  v(static_cast<Eigen::Index>(index)) = 1;
  return v;
}

Vector apply_expanded(const std::vector<QGate>& gates, Vector psi) {
  for (const auto& gate : gates) {
    auto qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    psi = reference::apply(gate.matrix(true), qubits, {}, psi);
  }
  return psi;
}

bool within_binomial(size_t count, size_t shots, double p) {
  const double mean = shots * p;
  const double sigma = std::sqrt(shots * p * (1.0 - p));
  // For 400 shots at one half, sigma is 10 and counts from 149 to 251 pass; at p = 0 one stray
  // count is tolerated.
  return std::abs(static_cast<double>(count) - mean) <= 5.0 * sigma + 1.0;
}

size_t count_of(const QResult& result, const std::string& key) {
  auto found = result.m_counts.find(key);
  return found == result.m_counts.end() ? 0 : found->second;
}

size_t total_counts(const QResult& result) {
  size_t total = 0;
  for (const auto& entry : result.m_counts) total += entry.second;
  return total;
}

}  // namespace execution_test
