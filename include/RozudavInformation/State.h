#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "RozudavInformation/MatrixInterface.h"

namespace Korvo3::RozudavInformation {

// Common face of state vectors, density matrices and unitaries. The qubit
// list runs from the most significant index bit to the least significant.
class State {
 public:
  // Scoped over 32 unsigned bits, so that it never passes for a plain number.
  enum class SystemType : uint32_t { Q2Q1Q0 = 1 };
  static constexpr SystemType Q2Q1Q0 = SystemType::Q2Q1Q0;

  State() = default;
  State(std::vector<size_t> qubits, SystemType type) : m_qubits(std::move(qubits)), m_system_type(type) {}

  virtual void repair_dim() = 0;
  virtual Matrix<std::complex<double>> get_state_data() const = 0;
  virtual Matrix<std::complex<double>> get_density_matrix() const = 0;
  // 0 density matrix, 1 state vector, 2 unitary.
  virtual int get_state_type() const = 0;

  const std::vector<size_t>& qubits() const { return m_qubits; }
  SystemType system_type() const { return m_system_type; }

 protected:
  ~State() = default;
  State(const State&) = default;
  State& operator=(const State&) = default;

  std::vector<size_t> m_qubits;
  SystemType m_system_type = Q2Q1Q0;
};

}  // namespace Korvo3::RozudavInformation
