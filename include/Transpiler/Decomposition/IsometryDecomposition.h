#pragma once
// Circuits for isometries: V with 2^n rows and 2^m orthonormal columns (m <= n)
// on the qubits q[0..n-1] (q[0] the low bit of the row index). On input
// |k> on q[0..m-1] (higher qubits 0) the circuit gives column k of V, with
// one global phase for all columns. CCD reduces V column by column with
// multi-controlled and uniformly controlled one-qubit gates; KNILL completes
// V to a unitary and hands it to the quantum Shannon decomposition. Columns
// orthonormal within 1e-6 are realised at the closest isometry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3 {

enum IsoScheme : int32_t { CCD = 0, KNILL = 1 };

class IsometryDecomposition {
 public:
  QCircuit decompose(const Eigen::MatrixXcd& V, const std::vector<size_t>& q, IsoScheme scheme);

  // The steps of the two schemes; W is the remaining isometry of one run.
  // Called alone, each asks the memory account for its peak before it makes
  // anything, as decompose does for the whole run (refused, W is as it was).
  QCircuit _ccd(const Eigen::MatrixXcd& W, const std::vector<size_t>& q, uint64_t n, uint64_t m);
  QCircuit _knill(const Eigen::MatrixXcd& V, const std::vector<size_t>& q, uint64_t R, uint64_t C);
  QCircuit _decompose_column(const std::vector<size_t>& r, uint64_t n, uint64_t k, Eigen::MatrixXcd& W);
  Eigen::Matrix2cd _mc_unitary(const Eigen::MatrixXcd& W, uint64_t k, uint64_t s);
  QCircuit _mc_gate(const Eigen::Matrix2cd& G, const std::vector<size_t>& r, const std::vector<uint64_t>& positions,
                    const uint64_t& target, const std::string& bits);
  std::vector<Eigen::MatrixXcd> _uc_unitaries(const Eigen::MatrixXcd& W, uint64_t n, uint64_t k, uint64_t s);
  // The 2x2 unitary that carries the pair to its norm times basis vector b.
  Eigen::Matrix2cd _unitary(const Eigen::Vector2cd& pair, int basis);
  // W <- U(circuit) W, bit j of W's row index on qubits[j].
  void _update_isometry(const QCircuit& circuit, const std::vector<size_t>& qubits, Eigen::MatrixXcd& W);
  // A unitary whose first C columns are V's.
  Eigen::MatrixXcd _extend_to_unitary(const Eigen::MatrixXcd& V, uint64_t R, uint64_t C);

 private:
  // The steps within a room already granted.
  QCircuit ccd_in_room(Eigen::MatrixXcd W, const std::vector<size_t>& q, uint64_t n, uint64_t m);
  QCircuit column_in_room(const std::vector<size_t>& r, uint64_t n, uint64_t k, Eigen::MatrixXcd& W);
  Eigen::MatrixXcd extended_in_room(const Eigen::MatrixXcd& V, uint64_t R, uint64_t C);
};

QCircuit isometry_decomposition(const Eigen::MatrixXcd& V, const std::vector<size_t>& q, IsoScheme scheme);

}  // namespace Korvo3
