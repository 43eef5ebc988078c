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
void seed_engines(uint64_t seed);

template <class T>
Vector to_vector(const std::vector<std::complex<T>>& list) {
  Vector v(static_cast<Eigen::Index>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) v(static_cast<Eigen::Index>(i)) = cd(list[i].real(), list[i].imag());
  return v;
}

std::vector<cd> to_list(const Vector& v);

Vector basis_state(size_t n, uint64_t index);

// Applies the gates in order to `psi`, each through its own expanded matrix
// (controls and dagger built in, over its qubits in ascending order).
Vector apply_expanded(const std::vector<QGate>& gates, Vector psi);

// |count - shots p| within five standard deviations (and a small floor for p
// near 0 or 1): a wrong distribution fails, a right one essentially never.
bool within_binomial(size_t count, size_t shots, double p);

size_t count_of(const QResult& result, const std::string& key);

size_t total_counts(const QResult& result);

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
