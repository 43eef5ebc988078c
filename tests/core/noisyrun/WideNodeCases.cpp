/*
 * Supplies wide-node noise cases in two forms: a program to run and the density matrix that
 * program should reach. Both are built from the same gate lists and the same operators, so a
 * change to a list moves program and reference together. The lists are applied in order: gates
 * before, the node, gates after. Measurements are added separately, since the reference reads its
 * distribution from the unmeasured state.
 */
#include "WideNodeCases.h"

#include <algorithm>
#include <cmath>

namespace noisy_test {
namespace {

// Two operators K_i = (<i| (x) 1) V (|0> (x) 1) of a random unitary V on one
// more qubit: a complete set whose operators are no multiples of unitaries.
std::vector<Matrix> isometry_channel(size_t k, uint64_t seed) {
  const Eigen::Index d = Eigen::Index(1) << k;
  const Matrix v = reference::random_unitary(2 * d, seed);
  // Stacked, these blocks are V's first d columns, which are orthonormal, so the K_i^dagger K_i
  // add up to the identity. For k = 3, d is 8 and V is 16 by 16.
  return {v.block(0, 0, d, d), v.block(d, 0, d, d)};
}

std::vector<Matrix> flip_all(size_t k) {
  Matrix x = reference::pauli('X');
  for (size_t i = 1; i < k; ++i) x = reference::kron(x, reference::pauli('X'));
  const Matrix identity = Matrix::Identity(x.rows(), x.cols());
  return {std::sqrt(0.5) * identity, std::sqrt(0.5) * x};
}

std::vector<QGate> gates_before(size_t n) {
  std::vector<QGate> gates;
  for (size_t q = 0; q < n; ++q) {
    // The angles differ from qubit to qubit (0.4, 0.77, 1.14, ...), so operators applied to the
    // wrong qubits change the result.
    gates.emplace_back(RY, std::vector<size_t>{q}, std::vector<double>{0.4 + 0.37 * double(q)});
    gates.emplace_back(RZ, std::vector<size_t>{q}, std::vector<double>{1.1 - 0.29 * double(q)});
  }
  for (size_t q = 0; q + 1 < n; ++q) gates.emplace_back(CNOT, std::vector<size_t>{q, q + 1}, std::vector<double>{});
  return gates;
}

// Needs n of at least 2: the RX acts on qubit 1, and the CNOT from n - 1 to 0 needs two different
// qubits.
std::vector<QGate> gates_after(size_t n) {
  std::vector<QGate> gates;
  for (size_t q = 0; q < n; ++q) gates.emplace_back(H, std::vector<size_t>{q}, std::vector<double>{});
  gates.emplace_back(CNOT, std::vector<size_t>{n - 1, 0}, std::vector<double>{});
  gates.emplace_back(RX, std::vector<size_t>{1}, std::vector<double>{0.8});
  return gates;
}

void apply(Density& d, const QGate& gate) {
  std::vector<size_t> qubits = gate.qubits();
  // The CNOT from n - 1 to 0 lists its qubits in descending order; the reference gets them
  // ascending, next to matrix(true).
  std::sort(qubits.begin(), qubits.end());
  d.gate(gate.matrix(true), qubits);
}

}  // namespace

std::vector<WideNodeCase> wide_node_cases() {
  return {
      {"3 qubits, I and X on all", 4, {3, 0, 2}, flip_all(3)},
      {"3 qubits, an isometry", 4, {2, 3, 0}, isometry_channel(3, 31)},
      {"4 qubits, an isometry", 5, {4, 1, 3, 0}, isometry_channel(4, 41)},
      {"5 qubits, I and X on all", 5, {1, 4, 0, 3, 2}, flip_all(5)},
      {"5 qubits, an isometry", 6, {5, 0, 3, 1, 4}, isometry_channel(5, 51)},
  };
}

QProg wide_node_program(const WideNodeCase& c) {
  QProg p(c.qubits);
  for (const QGate& g : gates_before(c.qubits)) p << g;
  p << Karus(c.node_qubits, flatten(c.karus));
  for (const QGate& g : gates_after(c.qubits)) p << g;
  return p;
}

Density wide_node_density(const WideNodeCase& c) {
  Density d(c.qubits);
  for (const QGate& g : gates_before(c.qubits)) apply(d, g);
  // Passed unsorted, unlike a gate's qubits: bit k of the operators belongs to node_qubits[k], so
  // sorting would permute the channel.
  d.channel(c.karus, c.node_qubits);
  for (const QGate& g : gates_after(c.qubits)) apply(d, g);
  return d;
}

QProg measured_whole(QProg prog, size_t qubits) {
  for (size_t q = 0; q < qubits; ++q) prog << QMeasure(Qubit(q), CBit(q));
  return prog;
}

}  // namespace noisy_test
