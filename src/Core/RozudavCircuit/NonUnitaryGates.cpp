/*
 * Tells whether a gate is non-unitary: by kind alone for four, for ORACLE by testing its held
 * matrix.
 */
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"

#include "FusedGates.h"

namespace Korvo3::internal {

bool is_non_unitary_gate(const QGate& gate) {
  switch (gate.gate_type()) {
    case P0: case P1: case P00: case P11: return true;
    case ORACLE: return !detail::is_unitary_block(gate.m_matrix);
    default: return false;
  }
}

}  // namespace Korvo3::internal
