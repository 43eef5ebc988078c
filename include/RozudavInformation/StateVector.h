#pragma once

#include <complex>
#include <cstddef>
#include <map>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/State.h"

namespace Korvo3 {
class QCircuit;
}

namespace Korvo3::RozudavInformation {

// A pure state: a column of amplitudes; bit q of an index is the qubit listed
// at position n-1-q of the qubit list.
class StateVector : public Matrix<std::complex<double>>, public State {
 public:
  using Complex = std::complex<double>;
  using CMatrix = Matrix<Complex>;

  // One qubit in |0>.
  StateVector();
  // |0...0> on the qubits n-1..0.
  explicit StateVector(size_t qbit_total);
  // |0...0> on the listed qubits.
  StateVector(std::vector<size_t> qubits, SystemType system_type);
  // The amplitudes as given (not normalised); they must fit 2^|qubits| rows.
  StateVector(std::vector<size_t> qubits, std::vector<Complex> data, SystemType system_type);
  StateVector(std::vector<size_t> qubits, std::map<size_t, Complex> data, SystemType system_type);
  // Amplitudes alone: padded with zeros to a power of two and normalised.
  explicit StateVector(std::map<size_t, Complex> data);
  explicit StateVector(std::vector<Complex> data);
  explicit StateVector(Eigen::VectorXcd data);

  // (sum |a_i|^2)^2
  Complex purity() const;
  bool is_equal_with(const StateVector& other) const;
  // This state's qubits first (high index part), then other's.
  StateVector tensor_on_left(const StateVector& other) const;
  // U psi, through the engine's copy of the state: one state more than this
  // one; a failure leaves the amplitudes as they were.
  StateVector& update_by_evolve(const QCircuit& circuit);
  // U psi as a new state: two states more than this one at the peak.
  StateVector evolve(const QCircuit& circuit) const;
  bool is_valid() const;
  StateVector& update_by_normalize();
  StateVector normalize() const;

  void repair_dim() override;
  CMatrix get_state_data() const override;
  // |psi><psi|
  CMatrix get_density_matrix() const override;
  int get_state_type() const override { return 1; }

 private:
  // `amplitudes` taken over, with the qubits and system of `like`: no zero
  // state made first to be overwritten.
  StateVector(Eigen::MatrixXcd amplitudes, const State& like);
  // The amplitudes copied into a new column (the other constructors' road).
  explicit StateVector(const Eigen::Map<const Eigen::VectorXcd>& data);
  // A column of 2^n amplitudes taken over and normalised in place.
  void assign_amplitudes(Eigen::MatrixXcd column);
};

}  // namespace Korvo3::RozudavInformation
