#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/RozudavCircuit/BlockedGates.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {
class QCircuit;
}  // namespace Korvo3

namespace Korvo3::RozudavInformation {

// The circuit's operator on qubits 0..qubit_count-1 (bit q = qubit q); [1]
// for no qubits.
Eigen::MatrixXcd circuit_operator(const QCircuit& circuit, size_t qubit_count);
// Applies the circuit to every column of `columns`, whose row count 2^n
// covers the circuit's qubits and whose column count is a power of two.
void apply_circuit_to_columns(const QCircuit& circuit, Eigen::MatrixXcd& columns);

// The same, prepared once for matrices of one shape and applied to any
// number of them: the engine's plan (the circuit fused when it is long) is
// made here. Each apply makes the fused gates a piece at a time, and the
// workers share each piece: a long circuit's fused gates are never all held
// at once. An apply that fails may leave `columns` partly changed, except
// where they are one block (one column, or at most 2^14 elements): that is
// evolved in an engine's copy and written back once every gate is applied.
class CircuitOnColumns {
 public:
  CircuitOnColumns(const QCircuit& circuit, size_t rows, size_t cols);
  void apply(Eigen::MatrixXcd& columns) const;

 private:
  void apply_piece(const std::vector<QGate>& gates, Eigen::MatrixXcd& columns) const;

  size_t m_rows, m_cols, m_block_cols = 1;
  BlockedGates m_plan{std::vector<QGate>{}};
};
// One more than the largest qubit the circuit uses, 0 for none.
size_t circuit_qubit_count(const QCircuit& circuit);
// Refuses, by std::runtime_error, a circuit whose span differs from the qubit
// count of a state of dimension `state_dim`: a circuit spans qubit 0 up to its
// highest qubit. The text starts with `caller` and names both widths.
void require_circuit_spans_state(const QCircuit& circuit, size_t state_dim, const char* caller,
                                 const char* state_name);

}  // namespace Korvo3::RozudavInformation
