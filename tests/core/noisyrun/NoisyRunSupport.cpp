/*
 * Supplies the noisy-run tests with reference Kraus lists, repeatable seeding, a statistical check
 * on measured counts and a direct way to drive the noise inserter. The matrix helpers feed the
 * density-matrix reference, whose exact distribution is then compared with a run's counts.
 * Insertion goes through the walker shared by the calling thread, so it has to be set up afresh on
 * each call.
 */
#include "NoisyRunSupport.h"

#include <algorithm>

#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/RozudavMachine/internal/RozudavState.h"
#include "Core/Noise/internal/RozudavError.h"

namespace noisy_test {

void seed_engines(uint64_t seed) {
  // XOR with different constants gives the three engines different seeds, while one number still
  // fixes the whole run.
  internal::reseed_random_generator(seed);
  internal::reseed_read_out_engine(seed ^ 0x5555555555555555ull);
  internal::reseed_error_circuit_engine(seed ^ 0x0123456789abcdefull);
}

Matrix hadamard() { return (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0); }

Matrix mat2(cd a, cd b, cd c, cd d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

std::vector<Matrix> bit_flip(double p) {
  return {std::sqrt(1 - p) * Matrix::Identity(2, 2), std::sqrt(p) * reference::pauli('X')};
}

std::vector<Matrix> depolarizing(double p) {
  // The squared weights add up to one: p = 0.4 gives 0.7 for the identity and 0.1 for each Pauli.
  // The first root needs p at most 4/3.
  return {std::sqrt(1 - 0.75 * p) * Matrix::Identity(2, 2), std::sqrt(p / 4) * reference::pauli('X'),
          std::sqrt(p / 4) * reference::pauli('Y'), std::sqrt(p / 4) * reference::pauli('Z')};
}

std::vector<Matrix> amplitude_damping(double gamma) {
  // The second operator's entry in row 0, column 1 is what moves |1> to |0>.
  return {mat2(1, 0, 0, std::sqrt(1 - gamma)), mat2(0, std::sqrt(gamma), 0, 0)};
}

KarusMatrices flatten(const std::vector<Matrix>& list) {
  KarusMatrices out;
  for (const auto& m : list) {
    KarusMatrix flat;
    // Walking by row makes the order independent of how Eigen stores the matrix, so mat2(a, b, c,
    // d) flattens to a, b, c, d.
    for (Eigen::Index r = 0; r < m.rows(); ++r)
      for (Eigen::Index c = 0; c < m.cols(); ++c) flat.push_back(m(r, c));
    out.push_back(flat);
  }
  return out;
}

void apply_gate(Density& d, const QGate& gate) {
  std::vector<size_t> qubits = gate.qubits();
  // Sorting pairs matrix bit k with the k-th smallest qubit, the order the full operator uses.
  std::sort(qubits.begin(), qubits.end());
  d.gate(gate.matrix(true), qubits);
}

std::string key_of(size_t j, size_t k) {
  // For example, j = 6 with k = 3 gives "110", and j = 1 gives "001".
  std::string key(k, '0');
  for (size_t i = 0; i < k; ++i)
    if ((j >> i) & 1u) key[k - 1 - i] = '1';
  return key;
}

::testing::AssertionResult matches(const QResult& result, const std::vector<double>& exact, size_t shots) {
  // Eight outcomes give k = 3; a single outcome gives k = 0 and an empty key.
  size_t k = 0;
  while ((size_t{1} << k) < exact.size()) ++k;
  if (result.m_shots != shots)
    return ::testing::AssertionFailure() << "shot counter " << result.m_shots << ", expected " << shots;
  size_t total = 0;
  for (const auto& [key, count] : result.m_counts) {
    total += count;
    if (key.size() != k) return ::testing::AssertionFailure() << "key \"" << key << "\" is not " << k << " bits long";
  }
  if (total != shots) return ::testing::AssertionFailure() << "counts add up to " << total << ", not " << shots;
  for (size_t j = 0; j < exact.size(); ++j) {
    const std::string key = key_of(j, k);
    const auto found = result.m_counts.find(key);
    const double count = found == result.m_counts.end() ? 0.0 : static_cast<double>(found->second);
    const double p = exact[j];
    // With 1000 shots and p = 0.5 the bound is 5 * sqrt(250) + 1, about 80. Below 1e-12 an outcome
    // counts as impossible and gets no slack.
    const double bound = p < 1e-12 ? 0.0 : 5.0 * std::sqrt(shots * p * (1 - p)) + 1.0;
    if (std::abs(count - shots * p) > bound)
      return ::testing::AssertionFailure() << "outcome " << key << ": " << count << " counts, expected " << shots * p
                                           << " +- " << bound;
  }
  return ::testing::AssertionSuccess();
}

QProg insert_noise(const QProg& prog, const NoiseModel& model) {
  NoiseCircuit& inserter = NoiseCircuit::get_instance();
  inserter.m_model = model;
  // Nodes written by an earlier call are dropped first, or they would precede the new copy. The
  // model and the copy stay in the walker after the return.
  inserter.m_prog = QProg();
  inserter.reset_traversal_for_run();
  inserter.process_operations(prog.operations(), false);
  return inserter.m_prog;
}

}  // namespace noisy_test
