#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace Korvo3 {

// A noise node of a program: Kraus operators acting on `qubits`. Each matrix
// is a flattened square matrix of dimension 2^qubits.size(), row-major, with
// bit k of its index on qubits[k]; the node acts as rho -> sum K rho K^dagger
// with the matrices read exactly so.
class Karus {
 public:
  Karus() = default;
  // Refuses a qubit index beyond the register limit with std::out_of_range.
  Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices);
  // The operators taken over, not copied.
  Karus(const std::vector<size_t>& qubits, std::vector<std::vector<std::complex<double>>>&& matrices);

  std::vector<size_t> qubits() const { return m_qubits; }
  const std::vector<std::vector<std::complex<double>>>& karus_matrices() const { return m_karus_matrices; }

  std::vector<size_t> m_qubits;
  std::vector<std::vector<std::complex<double>>> m_karus_matrices;
};

}  // namespace Korvo3
