#include "Core/RozudavCircuit/QMeasure.h"

namespace Korvo3 {

QMeasure::QMeasure(Qubit qubit, CBit cbit)
    : m_qubit(qubit), m_cbit(cbit), m_read_out_probs{{1.0, 0.0}, {0.0, 1.0}} {
  m_operation_type = 1;
}

}  // namespace Korvo3
