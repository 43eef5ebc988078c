#pragma once
// Shared pieces of the matrix-product-state tests: chains built the way a
// program that links the core builds them, dense views of a chain, and runs
// of one program on the chain and on the CPU state vector side by side.

#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "reference/DenseReference.h"

namespace mps_test {

using namespace Korvo3;
using reference::cd;
using reference::Matrix;
using reference::Vector;
using List = std::vector<cd>;

inline QStateMPS zero_chain(size_t n) {
  QStateMPS s;
  s.init_state(0, 0, n);
  return s;
}

inline QStateMPS chain_of(const Vector& amplitudes, size_t n) {
  QStateMPS s;
  s.init_state(n, List(amplitudes.data(), amplitudes.data() + amplitudes.size()));
  s.init_state(0, 0, n);
  return s;
}

inline Vector dense(const QStateMPS& s) {
  const List v = s.get_state_vector();
  return Eigen::Map<const Vector>(v.data(), static_cast<Eigen::Index>(v.size()));
}

inline List list_of(const Matrix& m) {
  List l;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) l.push_back(m(r, c));
  return l;
}

inline MPSMatrix mps_matrix(const Matrix& m) { return m; }

// The same program walked on a fresh chain and on a fresh CPU state of n qubits.
struct SideBySide {
  RozudavState<QStateMPS> mps;
  RozudavState<QStateCPU<double>> cpu;

  SideBySide(size_t n) {
    mps.state().init_state(0, 0, n);
    cpu.state().set_qubits_num(n);
    cpu.state().init_state();
  }
  void run(const QProg& prog) {
    mps.process_operations(prog.m_nodes, false);
    cpu.process_operations(prog.m_nodes, false);
  }
  Vector mps_vector() const { return dense(mps.state()); }
  Vector cpu_vector() const {
    const auto v = cpu.state().get_state_vector();
    return Eigen::Map<const Vector>(v.data(), static_cast<Eigen::Index>(v.size()));
  }
};

// Reduced density matrix of `qubits` from a dense state; the first listed
// qubit is the high bit of the index.
inline Matrix partial_trace(const Vector& psi, const std::vector<size_t>& qubits) {
  const size_t k = qubits.size();
  const Eigen::Index side = Eigen::Index(1) << k;
  Matrix rho = Matrix::Zero(side, side);
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  auto sub = [&](uint64_t index) {
    uint64_t s = 0;
    for (size_t j = 0; j < k; ++j) s |= ((index >> qubits[j]) & 1u) << (k - 1 - j);
    return s;
  };
  for (uint64_t i = 0; i < uint64_t(psi.size()); ++i)
    for (uint64_t j = 0; j < uint64_t(psi.size()); ++j)
      if ((i & ~mask) == (j & ~mask)) rho(sub(i), sub(j)) += psi(i) * std::conj(psi(j));
  return rho;
}

// Outcome probabilities of `qubits` from a dense state; the first listed is bit 0.
inline std::vector<double> marginals(const Vector& psi, const std::vector<size_t>& qubits) {
  std::vector<double> p(size_t{1} << qubits.size(), 0.0);
  for (uint64_t i = 0; i < uint64_t(psi.size()); ++i) {
    uint64_t j = 0;
    for (size_t b = 0; b < qubits.size(); ++b) j |= ((i >> qubits[b]) & 1u) << b;
    p[j] += std::norm(psi(i));
  }
  return p;
}

}  // namespace mps_test
