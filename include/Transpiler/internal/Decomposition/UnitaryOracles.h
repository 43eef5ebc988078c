#pragma once
// Decomposition and transpilation rewrite an oracle through its matrix, and
// only a unitary matrix has such a rewriting: anything else would come out as
// some other gate without a word. An oracle is judged where it enters, as the
// user wrote it; from then on it stands for its closest unitary, so products,
// adjoints and controls made of it later are unitary to the last bits and no
// later check can refuse what was admitted. The simulators apply oracles as
// given.

#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

class DAGQCircuit;

// An ORACLE gate is admitted when its columns or its rows are orthonormal
// within 1e-6 (U^H U or U U^H within 1e-6 of the identity, entry by entry:
// the bound the oracles built from gate blocks meet, and one that an oracle
// and its adjoint meet alike). An admitted oracle's matrix becomes its
// closest unitary; any other raises std::invalid_argument naming the
// oracle's qubits. Other gates pass untouched.
void admit_oracles(std::vector<QGate>& gates);
void admit_oracles(DAGQCircuit& graph);

}  // namespace Korvo3
