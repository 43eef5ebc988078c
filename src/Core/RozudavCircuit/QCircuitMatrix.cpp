// Kept apart from the circuit model so that only this file needs the
// quantum-information library.
#include "Core/RozudavCircuit/QCircuit.h"
#include "RozudavInformation/Unitary.h"

namespace Korvo3 {

Eigen::MatrixXcd QCircuit::matrix() {
  return RozudavInformation::Unitary(*this, RozudavInformation::State::Q2Q1Q0).to_eigen();
}

}  // namespace Korvo3
