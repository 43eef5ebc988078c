#pragma once
// Dense operators of gate lists and circuits built from independent
// matrices, a random builder of nested daggered and controlled circuits that
// tracks the operator each step intends, and the gates of written text read back.

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "reference/DenseReference.h"

namespace circuit_test {

using reference::cd;
using reference::Matrix;
using namespace Korvo3;

// The kind's matrix from first principles, for the kinds the tests use.
inline Matrix independent_matrix(const QGate& gate) {
  const auto& p = gate.m_parameters;
  Matrix m;
  switch (gate.gate_type()) {
    case H: m = (reference::pauli('X') + reference::pauli('Z')) / std::sqrt(2.0); break;
    case X: m = reference::pauli('X'); break;
    case Y: m = reference::pauli('Y'); break;
    case Z: m = reference::pauli('Z'); break;
    case S: m = Matrix::Identity(2, 2); m(1, 1) = cd(0, 1); break;
    case T: m = Matrix::Identity(2, 2); m(1, 1) = std::polar(1.0, M_PI / 4); break;
    case RX: m = reference::rotation(reference::pauli('X'), p.at(0)); break;
    case RY: m = reference::rotation(reference::pauli('Y'), p.at(0)); break;
    case RZ: m = reference::rotation(reference::pauli('Z'), p.at(0)); break;
    case CZ: m = Matrix::Identity(4, 4); m(3, 3) = -1; break;
    case SWAP: m = Matrix::Zero(4, 4); m(0, 0) = m(3, 3) = m(1, 2) = m(2, 1) = 1; break;
    default: throw std::logic_error("no independent matrix for " + gate.name());
  }
  return gate.is_dagger() ? Matrix(m.adjoint()) : m;
}

// Product of the gates in application order on n qubits, each gate from its
// independent matrix, its controls and its dagger flag.
inline Matrix operator_of(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : gates)
    op = reference::embed(independent_matrix(gate), gate.target_qubits(), gate.control_qubits(), n) * op;
  return op;
}

// The same product from each gate's own expanded matrix (ascending qubits).
inline Matrix operator_from_expanded(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : gates) {
    auto qubits = gate.qubits();
    std::sort(qubits.begin(), qubits.end());
    op = reference::embed(gate.matrix(true), qubits, n) * op;
  }
  return op;
}

// `op` applied only where every control qubit is 1.
inline Matrix controlled(const Matrix& op, const std::vector<size_t>& controls) {
  uint64_t mask = 0;
  for (size_t c : controls) mask |= uint64_t{1} << c;
  Matrix result = Matrix::Identity(op.rows(), op.cols());
  for (Eigen::Index col = 0; col < op.cols(); ++col) {
    if ((uint64_t(col) & mask) != mask) continue;
    for (Eigen::Index row = 0; row < op.rows(); ++row)
      if ((uint64_t(row) & mask) == mask) result(row, col) = op(row, col);
  }
  return result;
}

struct Built {
  QCircuit circuit;
  Matrix op;
};

// Builds a random circuit step by step: gates, nested circuits, daggers and
// controls, keeping alongside the operator each step means.
class RandomCircuitBuilder {
 public:
  RandomCircuitBuilder(size_t n, uint64_t seed) : n_(n), engine_(seed) {}

  Built build(int depth, int steps) {
    Built b{QCircuit(), Matrix::Identity(dim(), dim())};
    for (int s = 0; s < steps; ++s) {
      const int action = pick(depth > 0 ? 10 : 8);
      if (action < 4) {
        QGate gate = random_gate();
        b.op = reference::embed(independent_matrix(gate), gate.target_qubits(), gate.control_qubits(), n_) * b.op;
        b.circuit << gate;
      } else if (action < 6) {
        b.circuit.dagger_in_place();
        b.op = b.op.adjoint().eval();
      } else if (action < 8) {
        const auto used = b.circuit.qubits();
        std::vector<size_t> free;
        for (size_t q = 0; q < n_; ++q)
          if (std::find(used.begin(), used.end(), q) == used.end()) free.push_back(q);
        if (free.size() < 2) continue;  // keep room for the gates that follow
        const size_t c = free[pick(free.size())];
        b.circuit.control_in_place({c});
        b.op = controlled(b.op, {c});
      } else {
        Built inner = build(depth - 1, 1 + pick(4));
        b.op = inner.op * b.op;
        b.circuit << inner.circuit;
      }
    }
    return b;
  }

 private:
  Eigen::Index dim() const { return Eigen::Index(1) << n_; }
  size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(engine_); }

  QGate random_gate() {
    static const GateType one[] = {H, X, Y, Z, S, T, RX, RY, RZ};
    static const GateType two[] = {CZ, SWAP};
    std::vector<size_t> qubits(n_);
    for (size_t q = 0; q < n_; ++q) qubits[q] = q;
    std::shuffle(qubits.begin(), qubits.end(), engine_);
    const bool pair = pick(4) == 0;
    const GateType type = pair ? two[pick(2)] : one[pick(9)];
    std::vector<double> params;
    if (type == RX || type == RY || type == RZ)
      params.push_back(std::uniform_real_distribution<double>(-M_PI, M_PI)(engine_));
    const size_t targets = pair ? 2 : 1;
    QGate gate(type, std::vector<size_t>(qubits.begin(), qubits.begin() + targets), params);
    if (pick(3) == 0) gate.add_control_in_place(qubits[targets]);
    if (pick(3) == 0) gate.dagger_in_place();
    return gate;
  }

  size_t n_;
  std::mt19937_64 engine_;
};

// Every gate of a program read back, in application order.
inline std::vector<QGate> read_back_gates(const std::string& text) {
  return QProg(text, false).gate_operations(false);
}

inline void collect_circuit_names(const QCircuit& circuit, std::map<std::string, int>& options, int value) {
  options[circuit.m_name] = value;
  for (const auto& node : circuit.m_nodes)
    if (const auto* inner = std::get_if<QCircuit>(&node)) collect_circuit_names(*inner, options, value);
}

inline double distance(const Matrix& a, const Matrix& b) { return (a - b).norm(); }

}  // namespace circuit_test
