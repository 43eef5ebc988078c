#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/State.h"

namespace Korvo3 {
class QCircuit;
class QGate;
class QProg;
}  // namespace Korvo3

namespace Korvo3::RozudavInformation {

// The matrix of a circuit or of one gate. Element (i, j) is the amplitude of
// basis state i after the circuit ran from basis state j; bit q of an index
// is qubit q. The system type arguments are accepted and not used.
class Unitary : public SquareMatrix<std::complex<double>>, public State {
 public:
  using CMatrix = Matrix<std::complex<double>>;

  // 2^(m+1) square for the largest qubit m the circuit uses; [1] for none.
  explicit Unitary(const QCircuit& qcircuit, SystemType system_type = Q2Q1Q0);
  // The gate or circuit on the ordered qubit list (first = most significant bit).
  Unitary(std::vector<size_t> all_qbits_with_order, const QGate& qgate, SystemType system_type);
  Unitary(std::vector<size_t> all_qbits_with_order, const QCircuit& qcircuit, SystemType system_type);

  // Both honour dagger flags, controls and nested dagger/control records.
  CMatrix from_gate(std::vector<size_t>& all_qbits_with_order, const QGate& qgate, SystemType system_type);
  CMatrix from_circuit(std::vector<size_t>& all_qbits_with_order, const QCircuit& qcircuit, SystemType system_type);
  // The gate's bare matrix (no controls, no dagger).
  CMatrix matrix_from_gate(const QGate& qgate);
  CMatrix toffoli_matrix();
  size_t get_circuit_max_qbit_idx(const QCircuit& qcircuit);
  // One column: the program run once from `input` on a machine of its own.
  static void evolve_cols(QProg& prog, const std::vector<std::complex<double>>& input,
                          std::vector<std::complex<double>>& output);
  // A copy, asked of the memory account first; a Unitary about to end
  // hands over its own matrix.
  Eigen::MatrixXcd to_eigen() const&;
  Eigen::MatrixXcd to_eigen() &&;

  void repair_dim() override {}
  CMatrix get_state_data() const override;
  CMatrix get_density_matrix() const override;
  int get_state_type() const override { return 2; }
};

}  // namespace Korvo3::RozudavInformation
