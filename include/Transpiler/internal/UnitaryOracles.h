#pragma once
// Decomposition and transpilation rewrite an oracle through its matrix, and
// only a unitary matrix has such a rewriting: anything else would come out as
// some other gate without a word. The simulators apply oracles as given.

#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

class DAGQCircuit;

// An ORACLE gate whose matrix is not unitary within 1e-6 (Eigen's isUnitary,
// the bound the oracles built from gate blocks meet) raises
// std::invalid_argument naming its qubits; other gates pass.
void require_unitary_oracle(const QGate& gate);
void require_unitary_oracles(const std::vector<QGate>& gates);
void require_unitary_oracles(const DAGQCircuit& graph);

}  // namespace Korvo3
