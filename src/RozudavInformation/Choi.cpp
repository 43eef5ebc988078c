/*
 * Builds a channel's Choi matrix from any of the five representations and evolves states by
 * reshuffling it into a superoperator. Kraus and superoperator sources are checked for finite
 * elements while the result is written, and that answer is handed on to the constructor's closing
 * check.
 */
#include "RozudavInformation/Choi.h"

#include "ChannelMath.h"

namespace Korvo3::RozudavInformation {

using namespace channel_math;

Choi::Choi(const RozudavChannel& other) : RozudavChannel(CHOI) {
  take_dimensions_of(other);
  // Stays false for the Choi, chi and PTM cases, which report nothing about their elements.
  bool finite = false;
  switch (other.representation()) {
    case KRAUS: finite = take_kraus(other); break;
    case CHOI: copy_matrix_of(other); break;
    case SUPEROP: finite = take_superop(other); break;
    case CHI: from_chi(other); break;
    case PTM_REPRESENTATION: from_ptm(other); break;
    default: refuse_representation("\t<Code Pos> Choi Choi::Choi\n");
  }
  require_finite_conversion_from(other, finite);
}

void Choi::from_kraus(const RozudavChannel& other) { take_kraus(other); }

void Choi::from_superop(const RozudavChannel& other) { take_superop(other); }

bool Choi::take_kraus(const RozudavChannel& other) {
  bool finite = false;
  m_data = choi_from_kraus(left_of(other), right_of(other), m_input_dim, m_output_dim, &finite);
  // Writing m_data directly leaves the old kind in place, so it is reset here; from_chi assigns a
  // whole CMatrix instead.
  m_kind = UNCLASSIFIED;
  return finite;
}

bool Choi::take_superop(const RozudavChannel& other) {
  bool finite = false;
  m_data = choi_from_superop(other.dense(), m_input_dim, m_output_dim, &finite);
  m_kind = UNCLASSIFIED;
  return finite;
}

void Choi::from_chi(const RozudavChannel& other) {
  *static_cast<CMatrix*>(this) = RozudavInformation::from_pauli(input_qubits(), other);
}

void Choi::from_ptm(const RozudavChannel& other) {
  const CMatrix superop = RozudavInformation::from_pauli(input_qubits(), other);
  m_data = choi_from_superop(superop.dense(), m_input_dim, m_output_dim);
  m_kind = UNCLASSIFIED;
}

DensityMatrix Choi::evolve(const State& state) const {
  const InputDensity rho(state, m_input_dim,
                                  "\nError: \t<Code Pos> Choi Choi::evolve\n\t<Requestment>The count of state's qbits "
                                  "should be same with Choi's input dim.\n\t<Problem> Here, they are different..\n");
  // For the one-qubit identity channel, m_data has ones at (0,0), (0,3), (3,0) and (3,3);
  // reshuffled, it is the 4 x 4 identity, which leaves vec(rho) unchanged.
  return apply_superop(superop_from_choi(m_data, m_input_dim, m_output_dim), rho.elements(), m_output_dim, "Choi::evolve");
}

}  // namespace Korvo3::RozudavInformation
