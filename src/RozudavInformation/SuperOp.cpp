/*
 * Builds the superoperator matrix of a channel from whichever representation it is given, and
 * applies that matrix to a state. The constructor picks one conversion by the source's
 * representation, and each leaves its result in m_data. Chi and PTM sources go through from_pauli
 * and need a qubit-sized input dimension.
 */
#include "RozudavInformation/SuperOp.h"

#include "ChannelMath.h"

namespace Korvo3::RozudavInformation {

using namespace channel_math;

SuperOp::SuperOp(const RozudavChannel& other) : RozudavChannel(SUPEROP) {
  // Must come first: the conversions below read m_input_dim and m_output_dim.
  take_dimensions_of(other);
  bool finite = false;
  switch (other.representation()) {
    case KRAUS: from_kraus(other); break;
    case CHOI: finite = take_choi(other); break;
    case SUPEROP: copy_matrix_of(other); break;
    case CHI: from_chi(other); break;
    case PTM_REPRESENTATION: from_ptm(other); break;
    default: refuse_representation("\t<Code Pos> SuperOp SuperOp::SuperOp\n");
  }
  // Only the Choi path can report its result finite; after the others the flag stays false and the
  // matrix is checked here.
  require_finite_conversion_from(other, finite);
}

void SuperOp::from_kraus(const RozudavChannel& other) {
  m_data = superop_from_kraus(left_of(other), right_of(other), m_input_dim, m_output_dim);
  m_kind = UNCLASSIFIED;
}

void SuperOp::from_choi(const RozudavChannel& other) { take_choi(other); }

bool SuperOp::take_choi(const RozudavChannel& other) {
  bool finite = false;
  m_data = superop_from_choi(other.dense(), m_input_dim, m_output_dim, &finite);
  m_kind = UNCLASSIFIED;
  return finite;
}

void SuperOp::from_chi(const RozudavChannel& other) {
  // Undoing the Pauli basis of a Chi matrix gives a Choi matrix, so a second step is needed;
  // from_ptm gets its superoperator directly.
  const CMatrix choi = from_pauli(input_qubits(), other);
  m_data = superop_from_choi(choi.dense(), m_input_dim, m_output_dim);
  m_kind = UNCLASSIFIED;
}

// Assigns the matrix base alone, so the dimensions already taken over are kept.
void SuperOp::from_ptm(const RozudavChannel& other) { *static_cast<CMatrix*>(this) = from_pauli(input_qubits(), other); }

DensityMatrix SuperOp::evolve(const State& state) const {
  const InputDensity rho(state, m_input_dim,
                                  "\nError: \t<Code Pos> SuperOp SuperOp::evolve\n\t<Requestment>The count of state's "
                                  "qbits should be same with SuperOp's input dim.\n\t<Problem> Here, they are "
                                  "different..\n");
  return apply_superop(m_data, rho.elements(), m_output_dim, "SuperOp::evolve");
}

}  // namespace Korvo3::RozudavInformation
