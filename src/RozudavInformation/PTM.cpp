/*
 * Builds a channel's matrix in the Pauli basis from any of five representations and applies it to
 * states. Conversions other than the plain copy pass through the superoperator, which to_pauli
 * rotates, and evolve rotates back. The constructor takes the dimensions first because the
 * conversions read them.
 */
#include "RozudavInformation/PTM.h"

#include "ChannelMath.h"

namespace Korvo3::RozudavInformation {

using namespace channel_math;

PTM::PTM(const RozudavChannel& other) : RozudavChannel(PTM_REPRESENTATION) {
  take_dimensions_of(other);
  switch (other.representation()) {
    case KRAUS: from_kraus(other); break;
    case CHOI: from_choi(other); break;
    case SUPEROP: from_superop(other); break;
    case CHI: from_chi(other); break;
    case PTM_REPRESENTATION: copy_matrix_of(other); break;
    default: refuse_representation("\t<Code Pos> PTM PTM::PTM\n");
  }
  require_finite_conversion_from(other);
}

void PTM::from_kraus(const RozudavChannel& other) {
  // to_pauli throws unless the superoperator is 4^n x 4^n, n being the input qubits: 4 x 4 for one
  // qubit.
  const CMatrix superop(superop_from_kraus(left_of(other), right_of(other), m_input_dim, m_output_dim), UNCLASSIFIED);
  *static_cast<CMatrix*>(this) = to_pauli(input_qubits(), superop);
}

void PTM::from_choi(const RozudavChannel& other) {
  const CMatrix superop(superop_from_choi(other.dense(), m_input_dim, m_output_dim), UNCLASSIFIED);
  *static_cast<CMatrix*>(this) = to_pauli(input_qubits(), superop);
}

void PTM::from_superop(const RozudavChannel& other) { *static_cast<CMatrix*>(this) = to_pauli(input_qubits(), other); }

void PTM::from_chi(const RozudavChannel& other) {
  const size_t n = input_qubits();
  // Chi is rotated back to Choi first, since superop_from_choi reads elements outside the Pauli
  // basis.
  const CMatrix choi = from_pauli(n, other);
  const CMatrix superop(superop_from_choi(choi.dense(), m_input_dim, m_output_dim), UNCLASSIFIED);
  *static_cast<CMatrix*>(this) = to_pauli(n, superop);
}

DensityMatrix PTM::evolve(const State& state) const {
  const InputDensity rho(state, m_input_dim,
                                  "\nError: \t<Code Pos> PTM PTM::evolve\n\t<Requestment>The count of state's qbits "
                                  "should be same with PTM's input dim.\n\t<Problem> Here, they are different..\n");
  // Undoes to_pauli: the two rotations together multiply by 4^n, and each function scales by
  // 1/2^n. Recomputed on every call.
  const CMatrix superop = from_pauli(input_qubits(), *this);
  return apply_superop(superop.dense(), rho.elements(), m_output_dim, "PTM::evolve");
}

}  // namespace Korvo3::RozudavInformation
