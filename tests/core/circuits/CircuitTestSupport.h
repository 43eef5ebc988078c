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
Matrix independent_matrix(const QGate& gate);

// Product of the gates in application order on n qubits, each gate from its
// independent matrix, its controls and its dagger flag.
Matrix operator_of(const std::vector<QGate>& gates, size_t n);

// The same product from each gate's own expanded matrix (ascending qubits).
Matrix operator_from_expanded(const std::vector<QGate>& gates, size_t n);

// `op` applied only where every control qubit is 1.
Matrix controlled(const Matrix& op, const std::vector<size_t>& controls);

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
std::vector<QGate> read_back_gates(const std::string& text);

void collect_circuit_names(const QCircuit& circuit, std::map<std::string, int>& options, int value);

double distance(const Matrix& a, const Matrix& b);

}  // namespace circuit_test
