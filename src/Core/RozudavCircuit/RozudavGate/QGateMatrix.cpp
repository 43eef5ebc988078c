/*
 * Produces the matrix of a gate at two levels. The bare form depends only on kind, parameters or
 * stored oracle entries, while the expanded form goes on to apply controls and then the dagger
 * flag. Named kinds are computed from their parameters and oracles are copied; a kind in neither
 * group is refused with an error.
 */
#include <string>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "Utils/internal/MeasuredVector.h"

namespace Korvo3 {
namespace {

// These ranges depend on the declaration order of GateType: a kind inserted between two bounds
// falls into that group without any change here.
bool kind_without_parameters(GateType type) {
  return (type >= P0 && type <= S) || (type >= P00 && type <= CZ) || (type >= ISWAP && type <= SWAP) ||
         type == TOFFOLI;
}

bool kind_with_parameters(GateType type) { return (type >= P && type <= U4) || (type >= CU && type <= RZX); }

}  // namespace

// Controls and the dagger flag are left out, so a caller that needs them must apply them itself.
Eigen::MatrixXcd QGate::matrix_not_expanded() const {
  if (kind_without_parameters(m_gate_type)) return get_unitary_matrix(m_gate_type, {});
  if (kind_with_parameters(m_gate_type)) return get_unitary_matrix(m_gate_type, m_parameters);
  if (m_gate_type == ORACLE)
    return measured_copy(m_matrix, [&] {
      return "QGate::matrix: a copy of an oracle on " + std::to_string(m_target_qubits.size()) + " qubits";
    });
  KORVO_THROW("QGate::matrix() error gate identifier : " + std::to_string(int(m_gate_type)));
}

// Gives the same bare matrix as matrix_not_expanded, flattened into out row by row.
void gate_matrix_row_major(const QGate& gate, std::vector<std::complex<double>>& out) {
  const GateType type = gate.gate_type();
  if (kind_without_parameters(type)) return kind_matrix_row_major(type, {}, out);
  if (kind_with_parameters(type)) return kind_matrix_row_major(type, gate.m_parameters, out);
  if (type != ORACLE) KORVO_THROW("QGate::matrix() error gate identifier : " + std::to_string(int(type)));
  const Eigen::MatrixXcd& m = gate.m_matrix;
  // Element (r, c) lands at r * cols + c, so (1, 2) of a 4 x 4 matrix goes to index 6.
  const size_t entries = size_t(m.rows() * m.cols());
  const auto subject = [&] { return "QGate::matrix: the " + std::to_string(entries) + " elements of an oracle"; };
  measured_resize(out, entries, {}, subject);
  out.resize(entries);
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) out[size_t(r * m.cols() + c)] = m(r, c);
}

Eigen::MatrixXcd QGate::matrix_expanded() const {
  if (kind_without_parameters(m_gate_type) || kind_with_parameters(m_gate_type) || m_gate_type == ORACLE)
    return get_unitary_matrix_order(*this, m_parameters);
  KORVO_THROW("QGate::matrix() error gate identifier.");
}

Eigen::MatrixXcd QGate::matrix(bool expanded) const {
  if (!expanded) return matrix_not_expanded();
  // Without controls the ordered matrix is already the full operator: placing
  // it into an identity would copy every entry unchanged.
  Eigen::MatrixXcd full = m_control_qubits.empty() ? matrix_expanded()
                                                   : GateUnitaryMatrixUtils::get_multi_controlled_unitary(
                                                         matrix_expanded(), control_qubits(), target_qubits());
  // Taking the adjoint after adding controls is correct, because the adjoint of a controlled U is
  // the controlled adjoint of U.
  if (m_is_dagger) full.adjointInPlace();
  return full;
}

}  // namespace Korvo3
