#pragma once
// Pieces of the noisy-run tests: a density-matrix reference built from first
// principles (gates as U rho U^dagger, channels as sum K rho K^dagger, read-out
// as a classical matrix on the diagonal), textbook Kraus lists, seeding of
// every engine a noisy run draws from, and a statistical comparison of counts
// with an exact distribution.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/RozudavError.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/RozudavState.h"
#include "reference/DenseReference.h"
#include "reference/ErrorAssertions.h"

namespace noisy_test {

using reference::error_text;

using namespace Korvo3;
using reference::cd;
using reference::Matrix;

// Collapse/Kraus/sampling, read-out and Pauli-error engines of the calling thread.
void seed_engines(uint64_t seed);

Matrix hadamard();

Matrix mat2(cd a, cd b, cd c, cd d);

// Textbook Kraus lists.
std::vector<Matrix> bit_flip(double p);

// rho -> (1 - p) rho + p I/2.
std::vector<Matrix> depolarizing(double p);

// |1> decays to |0> with probability gamma.
std::vector<Matrix> amplitude_damping(double gamma);

// Row-major flattening, the layout of the library's Kraus lists.
KarusMatrices flatten(const std::vector<Matrix>& list);

using ReadOut = std::vector<std::vector<double>>;

// The density matrix of n qubits, bit q of an index on qubit q.
class Density {
 public:
  explicit Density(size_t n) : n_(n), rho_(Matrix::Zero(Eigen::Index(1) << n, Eigen::Index(1) << n)) { rho_(0, 0) = 1; }

  // Matrix bit k on targets[k].
  Density& gate(const Matrix& u, const std::vector<size_t>& targets, const std::vector<size_t>& controls = {}) {
    const Matrix full = reference::embed(u, targets, controls, n_);
    rho_ = full * rho_ * full.adjoint();
    return *this;
  }
  Density& channel(const std::vector<Matrix>& kraus, const std::vector<size_t>& qubits) {
    Matrix out = Matrix::Zero(rho_.rows(), rho_.cols());
    for (const auto& k : kraus) {
      const Matrix full = reference::embed(k, qubits, n_);
      out += full * rho_ * full.adjoint();
    }
    rho_ = out;
    return *this;
  }
  const Matrix& rho() const { return rho_; }

  // Probability of reading outcome j over `qubits` (bit i of j for qubits[i]),
  // each qubit read through its matrix: [r][c] = P(read c | true r).
  std::vector<double> distribution(const std::vector<size_t>& qubits, const std::vector<ReadOut>& read_outs = {}) const {
    const size_t k = qubits.size();
    std::vector<double> truth(size_t{1} << k, 0.0);
    for (Eigen::Index index = 0; index < rho_.rows(); ++index) {
      size_t j = 0;
      for (size_t i = 0; i < k; ++i) j |= ((static_cast<size_t>(index) >> qubits[i]) & 1u) << i;
      truth[j] += rho_(index, index).real();
    }
    if (read_outs.empty()) return truth;
    std::vector<double> read(truth.size(), 0.0);
    for (size_t t = 0; t < truth.size(); ++t)
      for (size_t r = 0; r < read.size(); ++r) {
        double weight = truth[t];
        for (size_t i = 0; i < k; ++i) weight *= read_outs[i][(t >> i) & 1u][(r >> i) & 1u];
        read[r] += weight;
      }
    return read;
  }

 private:
  size_t n_;
  Matrix rho_;
};

// A gate through its full operator over its qubits in ascending order.
void apply_gate(Density& d, const QGate& gate);

// Key of outcome j when measurement i writes classical bit i: bit k-1 leftmost.
std::string key_of(size_t j, size_t k);

// Every outcome within five binomial standard deviations of its exact
// probability (plus one count of slack); impossible outcomes never seen; every
// shot counted once.
::testing::AssertionResult matches(const QResult& result, const std::vector<double>& exact, size_t shots);

// The noisy copy the inserter writes for `prog` under `model`.
QProg insert_noise(const QProg& prog, const NoiseModel& model);

}  // namespace noisy_test
