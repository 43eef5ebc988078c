#pragma once
// Multi-controlled gates lowered by whichever construction of the library
// takes the fewest CNOT gates for their number of controls. Every route that
// lowers such a gate (the initialisation pass in both forms, the linear-depth
// decomposition) comes here, so they agree. No ancilla is used; the results
// are the exact multi-controlled operators, global phase included, on gates
// of at most two qubits, in circuit order.

#include <cstddef>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// X on q[4] controlled by q[0..3] in 30 CNOT gates: a controlled square root
// of X from q[3], an X on q[3] controlled by q[0..2] up to a diagonal, the
// root's inverse, the same X undone, then the root controlled by q[0..2] (a
// phase on four qubits along the Gray code, between H gates). The diagonal
// commutes with the controlled roots and cancels.
QCircuit synth_c4x(const std::vector<size_t>& q);

// X on t controlled by c: 1, 6, 14 and 30 CNOT gates for 1 to 4 controls,
// the linear-depth cascade (4c^2 - 4c + 2) from 5.
std::vector<QGate> mcx_fewest_cnots(const std::vector<size_t>& c, size_t t);

// P(t, angle) controlled by c; for an angle of exactly pi or -pi the X above
// between H gates on t.
std::vector<QGate> mcphase_fewest_cnots(const std::vector<size_t>& c, size_t t, double angle);

}  // namespace Korvo3
