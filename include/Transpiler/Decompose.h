#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"

namespace Korvo3 {

// Rewrites into the named basic gates without any device (no layout, no
// routing). An empty name list unrolls (and, for a matrix, synthesises) only.
QProg decompose(const QProg& prog, std::vector<std::string> basic_gates);
QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates);
// The qubit list is sorted first: bit k of the matrix index belongs to the
// k-th smallest listed qubit (the order of QGate::matrix(true)). An empty
// list means qubits 0 .. log2(size) - 1.
QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates);

}  // namespace Korvo3
