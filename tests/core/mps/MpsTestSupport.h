#pragma once
// Shared pieces of the matrix-product-state tests: chains built the way a
// program that links the core builds them, dense views of a chain, and runs
// of one program on the chain and on the CPU state vector side by side.

#include <complex>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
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

QStateMPS zero_chain(size_t n);

QStateMPS chain_of(const Vector& amplitudes, size_t n);

Vector dense(const QStateMPS& s);

// The same shape and bits.
bool same_bits(const MPSMatrix& a, const MPSMatrix& b);

// The same sites, Schmidt vectors and qubit places, bit for bit.
bool same_chain(const QStateMPS& a, const QStateMPS& b);

List list_of(const Matrix& m);

MPSMatrix mps_matrix(const Matrix& m);

// Entries with independent standard normal real and imaginary parts, drawn
// in the matrix's storage order.
template <class M = Matrix>
M gaussian(Eigen::Index rows, Eigen::Index cols, std::mt19937_64& engine) {
  std::normal_distribution<double> normal;
  M m(rows, cols);
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = cd(normal(engine), normal(engine));
  return m;
}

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
Matrix partial_trace(const Vector& psi, const std::vector<size_t>& qubits);

// Outcome probabilities of `qubits` from a dense state; the first listed is bit 0.
std::vector<double> marginals(const Vector& psi, const std::vector<size_t>& qubits);

// The diagonal matrix of `values`.
Matrix diag(std::initializer_list<cd> values);

// |count - shots p| within four standard deviations (plus one for p near 0 or 1).
bool within_four_sigma(double count, double shots, double p);

// Pearson's statistic of the counts over the outcomes expected at least 5
// times (the rest pooled into one bin) within the 1 - 1e-6 quantile of its
// distribution (Wilson-Hilferty): a sampler that is right fails one case in
// a million.
::testing::AssertionResult chi_square_fits(const std::vector<int>& counts, const std::vector<double>& p, int shots);

// RY on every qubit, then CNOTs on alternate pairs, those of even left
// qubits in even layers: on n qubits the middle bond doubles every other
// layer up to 2^(n/2).
std::vector<QGate> brickwork_layer(size_t n, size_t layer);

// Counts of the table's rows read as outcomes, row[j] on bit j.
std::vector<int> outcome_counts(const std::vector<std::vector<size_t>>& table, size_t listed);

}  // namespace mps_test
