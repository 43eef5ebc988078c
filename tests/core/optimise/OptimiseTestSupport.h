#pragma once
// Dense operators of gate lists for the synthesis and optimisation tests:
// every gate's own operator is placed on the register by the reference
// embedding, and multi-controlled inputs take their controls from the
// reference, not from the library.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"
#include "reference/DenseReference.h"

namespace optimise_test {

using namespace Korvo3;
using reference::cd;
using reference::Matrix;

inline std::vector<size_t> sorted(std::vector<size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The gate's bare operation (targets ascending, adjoint when daggered) under
// its controls, applied column by column.
// An oracle's stored matrix is placed on its targets in listed order; a
// TOFFOLI kind flips its third qubit when the first two are set.
inline void apply_gate(const QGate& gate, Matrix& op) {
  if (gate.gate_type() == TOFFOLI) {
    const auto t = gate.target_qubits();
    auto controls = gate.control_qubits();
    controls.insert(controls.end(), {t.at(0), t.at(1)});
    for (Eigen::Index col = 0; col < op.cols(); ++col)
      op.col(col) = reference::apply(reference::pauli('X'), {t.at(2)}, controls, op.col(col));
    return;
  }
  const bool oracle = gate.gate_type() == ORACLE;
  Matrix m = oracle ? gate.m_matrix : gate.matrix_expanded();
  if (gate.is_dagger()) m = m.adjoint().eval();
  const auto targets = oracle ? gate.target_qubits() : sorted(gate.target_qubits());
  const auto controls = gate.control_qubits();
  for (Eigen::Index col = 0; col < op.cols(); ++col) op.col(col) = reference::apply(m, targets, controls, op.col(col));
}

inline Matrix operator_of(const std::vector<QGate>& gates, size_t n) {
  Matrix op = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (const auto& gate : gates) apply_gate(gate, op);
  return op;
}

inline double distance_with_phase(const Matrix& a, const Matrix& b) { return (a - b).norm(); }

inline double distance_up_to_phase(const Matrix& V, const Matrix& U) {
  const cd overlap = (U.adjoint() * V).trace();
  const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1);
  return (V - phase * U).norm();
}

inline size_t qubit_count(const std::vector<QGate>& gates) {
  size_t n = 0;
  for (const auto& g : gates)
    for (size_t q : g.qubits()) n = std::max(n, q + 1);
  return n;
}

inline size_t two_qubit_count(const std::vector<QGate>& gates) {
  return static_cast<size_t>(std::count_if(gates.begin(), gates.end(), [](const QGate& g) {
    return g.qubits_num() == 2 && static_cast<int>(g.gate_type()) <= 52;
  }));
}

inline DAGQCircuit graph_of(const std::vector<QGate>& gates, bool build = true) {
  DAGQCircuit graph;
  graph.add_vertexs(gates);
  if (build) graph.build();
  return graph;
}

}  // namespace optimise_test
