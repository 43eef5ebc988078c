/*
 * Builds a channel's chi matrix from any of the five representations and evolves states with it.
 * The conversions from Kraus, Choi, superoperator and PTM form meet at a Choi matrix, which
 * to_pauli turns into the stored elements; another Chi is copied as it is. Evolving runs the other
 * way, through from_pauli and a reshuffle to a superoperator.
 */
#include "RozudavInformation/Chi.h"

#include "ChannelMath.h"

namespace Korvo3::RozudavInformation {

using namespace channel_math;

Chi::Chi(const RozudavChannel& other) : RozudavChannel(CHI) {
  // Must come before the switch: the conversions size their matrices by m_input_dim and
  // m_output_dim.
  take_dimensions_of(other);
  switch (other.representation()) {
    case KRAUS: from_kraus(other); break;
    case CHOI: from_choi(other); break;
    case SUPEROP: from_superop(other); break;
    case CHI: copy_matrix_of(other); break;
    case PTM_REPRESENTATION: from_ptm(other); break;
    default: refuse_representation("\t<Code Pos> Chi Chi::Chi\n");
  }
  require_finite_conversion_from(other);
}

void Chi::from_kraus(const RozudavChannel& other) {
  const CMatrix choi(choi_from_kraus(left_of(other), right_of(other), m_input_dim, m_output_dim), UNCLASSIFIED);
  *static_cast<CMatrix*>(this) = to_pauli(input_qubits(), choi);
}

void Chi::from_choi(const RozudavChannel& other) { *static_cast<CMatrix*>(this) = to_pauli(input_qubits(), other); }

void Chi::from_superop(const RozudavChannel& other) {
  const CMatrix choi(choi_from_superop(other.dense(), m_input_dim, m_output_dim), UNCLASSIFIED);
  *static_cast<CMatrix*>(this) = to_pauli(input_qubits(), choi);
}

void Chi::from_ptm(const RozudavChannel& other) {
  const size_t n = input_qubits();
  // Undoing the Pauli basis of a PTM gives a superoperator, not a Choi matrix, so a reshuffle must
  // follow before to_pauli.
  const CMatrix superop = from_pauli(n, other);
  const CMatrix choi(choi_from_superop(superop.dense(), m_input_dim, m_output_dim), UNCLASSIFIED);
  *static_cast<CMatrix*>(this) = to_pauli(n, choi);
}

DensityMatrix Chi::evolve(const State& state) const {
  const InputDensity rho(state, m_input_dim,
                                  "\nError: \t<Code Pos> Chi Chi::evolve\n\t<Requestment>The count of state's qbits "
                                  "should be same with Chi's input dim.\n\t<Problem> Here, they are different..\n");
  // Made anew on each call, after InputDensity has refused a state of the wrong dimension.
  const CMatrix choi = from_pauli(input_qubits(), *this);
  return apply_superop(superop_from_choi(choi.dense(), m_input_dim, m_output_dim), rho.elements(), m_output_dim, "Chi::evolve");
}

}  // namespace Korvo3::RozudavInformation
