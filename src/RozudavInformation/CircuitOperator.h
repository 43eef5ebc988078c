#pragma once

#include <cstddef>

#include <Eigen/Core>

namespace Korvo3 {
class QCircuit;
}

namespace Korvo3::RozudavInformation {

// The circuit's operator on qubits 0..qubit_count-1 (bit q = qubit q); [1]
// for no qubits.
Eigen::MatrixXcd circuit_operator(const QCircuit& circuit, size_t qubit_count);
// Applies the circuit to every column of `columns`, whose row count 2^n
// covers the circuit's qubits and whose column count is a power of two.
void apply_circuit_to_columns(const QCircuit& circuit, Eigen::MatrixXcd& columns);
// One more than the largest qubit the circuit uses, 0 for none.
size_t circuit_qubit_count(const QCircuit& circuit);

}  // namespace Korvo3::RozudavInformation
