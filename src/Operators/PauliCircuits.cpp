// Pauli terms and operators as circuits of single-qubit Pauli gates.

#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Operators/PauliOperator.h"
#include "Operators/PauliTerm.h"

namespace Korvo3 {
namespace HamiltonianPauli {

namespace {

GateType gate_of(const BasePauli& letter) {
  if (letter.is_X()) return X;
  if (letter.is_Y()) return Y;
  if (letter.is_Z()) return Z;
  return I;
}

}  // namespace

std::pair<QCircuit, std::complex<double>> PauliTerm::to_qcircuit() const {
  QGateImplementation& factory = QGateImplementation::getInstance();
  QCircuit circuit;
  for (size_t q = 0; q <= m_max_qbit_idx; ++q) {
    const GateType type = gate_of(letter_at(q));
    circuit << factory.implement(type, {q}, {}, {});
  }
  return {circuit, m_coef};
}

}  // namespace HamiltonianPauli

// Follows the table's id order, which need not be insertion order, since freed ids are reused.
std::vector<std::pair<QCircuit, std::complex<double>>> PauliOperator::to_qcircuits() const {
  std::vector<std::pair<QCircuit, std::complex<double>>> circuits;
  const TermTable& table = terms();
  circuits.reserve(table.size());
  for (const auto& [id, term] : table) circuits.push_back(term.to_qcircuit());
  return circuits;
}

}  // namespace Korvo3
