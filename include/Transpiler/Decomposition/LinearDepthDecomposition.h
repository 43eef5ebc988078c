#pragma once
// Multi-controlled gates as singly controlled U4 and RX gates: a controlled
// one-qubit unitary U becomes a cascade of controlled roots U^(1/2^j) framed
// by multi-controlled RX(pi) gates built the same way. In every qubit list
// the last qubit is the target and the first controls the middle gate. A
// gate on m qubits becomes about 2 m^2 singly controlled gates in depth
// about 8 m.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3 {

class LinearDepthDecomposition {
 public:
  // The gate's operator as gates on at most two qubits; kinds without a
  // cascade of their own go to the quantum Shannon decomposition.
  std::vector<QGate> decompose(const QGate& gate);

  QCircuit CnU(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool invert);
  QCircuit CnRx(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& unused);
  QCircuit PnU(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool invert);
  QCircuit PnRx(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& unused, bool invert);
  QCircuit Qn(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& unused, bool invert);
};

// U^(1/k) (principal roots of the eigenvalues) as a U4 gate on `target` controlled by `control`.
QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int32_t k);

}  // namespace Korvo3
