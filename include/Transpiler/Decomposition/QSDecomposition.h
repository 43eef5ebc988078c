#pragma once
// Synthesis of any unitary on n qubits by recursive cosine-sine splits: the
// quantum Shannon decomposition (mode QSD) demultiplexes block pairs by an
// eigen-decomposition down to two-qubit blocks for the CZ basis decomposer;
// mode CSD keeps splitting down to uniformly controlled one-qubit gates.
// Bit j of the matrix index belongs to the j-th listed qubit (after the
// list is reversed when `lowest_bit_first` is false). The circuit is a tree
// of nested circuits and records no global phase.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/EigenConfig.h"
#include <Eigen/Core>

#include "Core/RozudavCircuit/QCircuit.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

namespace Korvo3 {

enum DecompositionMode : int32_t { QSD = 2, CSD = 3 };

class QSDecomposition {
 public:
  DecompositionMode m_mode = QSD;
  bool m_lowest_bit_first = false;
  const TwoQubitBasisDecomposer& m_decomposer;

  QSDecomposition();  // on the shared basis decomposer
  explicit QSDecomposition(const TwoQubitBasisDecomposer& decomposer);

  // Input errors are std::runtime_error with the system's texts.
  QCircuit synthesize_qcircuit(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                               DecompositionMode mode, bool lowest_bit_first);

  QCircuit _decompose(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits);
  // The block-diagonal matrix of `blocks`, block j applied when the qubits
  // above the blocks hold j.
  QCircuit _demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
  QCircuit _qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
  QCircuit _cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
  // U = (L0 ⊕ L1) [[C, -S], [S, C]] (R0 ⊕ R1) with C = diag(cos θ), S = diag(sin θ),
  // θ in [0, pi/2]; the angles are appended to `theta`.
  void _cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0, Eigen::MatrixXcd& L1,
                                  std::vector<double>& theta, Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1);
};

}  // namespace Korvo3

namespace Utils {
// Same shape, every entry finite and within `tolerance` in modulus.
bool is_approx(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B, double tolerance);
}  // namespace Utils
