#pragma once
// Shared pieces of the execution tests: conversions to the dense reference,
// deterministic seeding of every engine a run draws from, binomial bounds for
// counts, and gate lists of every kind the machines apply.

#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/RozudavState.h"
#include "Utils/NumberText.h"
#include "core/circuits/CircuitTestSupport.h"
#include "reference/DenseReference.h"

namespace execution_test {

using namespace Korvo3;
using reference::cd;
using reference::Matrix;
using reference::Vector;

// Seeds the calling thread's collapse/sampling/Kraus engine and its read-out engine.
inline void seed_engines(uint64_t seed) {
  internal::reseed_random_generator(seed);
  internal::reseed_read_out_engine(seed ^ 0x5555555555555555ull);
}

template <class T>
Vector to_vector(const std::vector<std::complex<T>>& list) {
  Vector v(static_cast<Eigen::Index>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) v(static_cast<Eigen::Index>(i)) = cd(list[i].real(), list[i].imag());
  return v;
}

inline std::vector<cd> to_list(const Vector& v) { return std::vector<cd>(v.data(), v.data() + v.size()); }

inline Vector basis_state(size_t n, uint64_t index) {
  Vector v = Vector::Zero(Eigen::Index(1) << n);
  v(static_cast<Eigen::Index>(index)) = 1;
  return v;
}

// Applies the gates in order to `psi`, each through its own expanded matrix
// (controls and dagger built in, over its qubits in ascending order).
inline Vector apply_expanded(const std::vector<QGate>& gates, Vector psi) {
  for (const auto& gate : gates) {
    auto qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    psi = reference::apply(gate.matrix(true), qubits, {}, psi);
  }
  return psi;
}

// |count - shots p| within five standard deviations (and a small floor for p
// near 0 or 1): a wrong distribution fails, a right one essentially never.
inline bool within_binomial(size_t count, size_t shots, double p) {
  const double mean = shots * p;
  const double sigma = std::sqrt(shots * p * (1.0 - p));
  return std::abs(static_cast<double>(count) - mean) <= 5.0 * sigma + 1.0;
}

inline size_t count_of(const QResult& result, const std::string& key) {
  auto found = result.m_counts.find(key);
  return found == result.m_counts.end() ? 0 : found->second;
}

inline size_t total_counts(const QResult& result) {
  size_t total = 0;
  for (const auto& entry : result.m_counts) total += entry.second;
  return total;
}

// A gate of a kind picked at random from every kind the adapter dispatches
// (one, two and three targets, oracles), sometimes controlled and daggered.
class RandomGates {
 public:
  RandomGates(size_t n, uint64_t seed) : n_(n), engine_(seed) {}

  QGate next() {
    static const GateType one[] = {H, X, Y, Z, S, T, P, RX, RY, RZ, RPHI, U1, U2, U3, U4, X1, Y1, Z1, I};
    static const GateType two[] = {CNOT, CZ, CU, CP, RXX, RYY, RZZ, RZX, ISWAP, SQISWAP, SWAP};
    std::vector<size_t> qubits(n_);
    for (size_t q = 0; q < n_; ++q) qubits[q] = q;
    std::shuffle(qubits.begin(), qubits.end(), engine_);
    const size_t shape = pick(10);
    QGate gate;
    if (shape < 5) {
      gate = QGate(one[pick(std::size(one))], {qubits[0]}, angles(4));
    } else if (shape < 8) {
      gate = QGate(two[pick(std::size(two))], {qubits[0], qubits[1]}, angles(4));
    } else if (shape < 9) {
      gate = QGate(TOFFOLI, {qubits[0], qubits[1], qubits[2]}, {});
    } else {
      const size_t k = 1 + pick(std::min<size_t>(4, n_ - 1));
      gate = QOracle(std::vector<size_t>(qubits.begin(), qubits.begin() + k),
                     reference::random_unitary(Eigen::Index(1) << k, engine_()));
    }
    const size_t used = gate.target_qubits().size();
    if (used < n_ && pick(3) == 0) gate.add_control_in_place(qubits[used]);
    if (used + 1 < n_ && pick(4) == 0) gate.add_control_in_place(qubits[used + 1]);
    if (pick(3) == 0) gate.dagger_in_place();
    return gate;
  }

 private:
  size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(engine_); }
  std::vector<double> angles(size_t count) {
    std::vector<double> result(count);
    for (auto& a : result) a = std::uniform_real_distribution<double>(-M_PI, M_PI)(engine_);
    return result;
  }

  size_t n_;
  std::mt19937_64 engine_;
};

}  // namespace execution_test
