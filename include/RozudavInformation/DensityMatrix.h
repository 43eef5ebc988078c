#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"
#include "RozudavInformation/State.h"

namespace Korvo3 {
class QCircuit;
}

namespace Korvo3::RozudavInformation {

// The density matrix of the listed qubits (first = most significant bit).
class DensityMatrix : public SquareMatrix<std::complex<double>>, public State {
 public:
  using Complex = std::complex<double>;
  using CMatrix = Matrix<Complex>;
  using ElementMap = std::map<size_t, std::map<size_t, Complex>>;
  using Rows = std::vector<std::vector<Complex>>;

  // |0><0| of one qubit.
  DensityMatrix();
  // |0...0><0...0| of the listed qubits; not validated.
  DensityMatrix(std::vector<size_t> qubits, SystemType system_type);
  // From a density matrix or a state vector; a unitary is refused.
  DensityMatrix(const State& state);
  // The validated constructors raise when is_valid() is false.
  DensityMatrix(std::vector<size_t> qubits, const ElementMap& elements, SystemType system_type);
  DensityMatrix(std::vector<size_t> qubits, const Rows& rows, SystemType system_type);
  // The qubit count is the smallest that covers the shape; padded with zeros.
  DensityMatrix(const Rows& rows);
  DensityMatrix(Eigen::MatrixXcd matrix);
  // |0...0><0...0| of qubits qbit_total-1 .. 0; not validated.
  explicit DensityMatrix(size_t qbit_total);

  void repair_dim() override;
  bool is_equal_with(const DensityMatrix& other) const;
  // Tr(rho^2), complex as computed.
  Complex purity() const;
  // U rho U^dagger as a new matrix, one matrix more than this one.
  DensityMatrix evolve(const QCircuit& circuit) const;
  // rho -> U rho U^dagger, through one matrix more; a failure leaves rho as
  // it was.
  DensityMatrix& update_by_evolve(const QCircuit& circuit);
  DensityMatrix tensor_product_on_left(const DensityMatrix& other) const;
  // Hermitian and of trace 1 within 1e-4, no eigenvalue below -1e-4. A
  // matrix found valid is not decomposed again while its elements and kind
  // stay as they were (the constructor's check, then a caller's).
  bool is_valid() const;
  // The state vector of a pure state; empty when the state is not pure.
  std::vector<Complex> to_statevector() const;

  CMatrix get_state_data() const override;
  CMatrix get_density_matrix() const override;
  int get_state_type() const override { return 0; }

 private:
  // The fingerprint (every bit of the elements, the shape and the kind) of
  // the matrix as last found valid; 0 for none. Whatever changes the
  // elements, by whichever member or base, changes the fingerprint.
  class ValidFingerprint {
   public:
    ValidFingerprint() = default;
    ValidFingerprint(const ValidFingerprint& other) : m_value(other.load()) {}
    ValidFingerprint& operator=(const ValidFingerprint& other) {
      m_value.store(other.load(), std::memory_order_relaxed);
      return *this;
    }
    uint64_t load() const { return m_value.load(std::memory_order_relaxed); }
    void store(uint64_t value) const { m_value.store(value, std::memory_order_relaxed); }

   private:
    mutable std::atomic<uint64_t> m_value{0};
  };

  // `elements` taken over, with the qubits and system of `like`: no zero
  // state made first to be overwritten.
  DensityMatrix(Eigen::MatrixXcd elements, const State& like);
  void validate();
  // Refuses a matrix that is not square, or a circuit that does not span it.
  void require_evolvable(const QCircuit& circuit, const char* caller) const;
  void assign_padded(Eigen::MatrixXcd elements);
  uint64_t fingerprint() const;

  ValidFingerprint m_valid_fingerprint;
};

}  // namespace Korvo3::RozudavInformation
