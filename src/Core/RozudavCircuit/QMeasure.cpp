/*
 * Builds the node that measures one qubit into one classical bit, checking both indices and
 * starting from identity read-out probabilities.
 */
#include "Core/RozudavCircuit/QMeasure.h"

#include "Core/RozudavCircuit/InputLimits.h"

namespace Korvo3 {

QMeasure::QMeasure(Qubit qubit, CBit cbit)
    : m_qubit(qubit), m_cbit(cbit), m_read_out_probs{{1.0, 0.0}, {0.0, 1.0}} {
  check_register_index(qubit.m_index, "qubit", "QMeasure");
  check_register_index(cbit.m_index, "classical bit", "QMeasure");
  m_operation_type = 1;
}

}  // namespace Korvo3
