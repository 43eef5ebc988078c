#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "Utils/MeasuredMember.h"

namespace Korvo3 {

// A noise node's operators, 4^n elements each, go wherever the node is
// copied: each copy asks the memory account first (MeasuredMember).
struct KarusOperatorCopies {
  using List = std::vector<std::vector<std::complex<double>>>;
  static size_t bytes(const List& list) {
    size_t elements = 0;
    for (const auto& matrix : list) elements += matrix.size();
    return elements * sizeof(std::complex<double>) + list.size() * sizeof(List::value_type);
  }
  // Refused, the text names the operators' count and size.
  static List copy(const List& list);
};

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

  Karus(const Karus&) = default;
  Karus(Karus&&) noexcept = default;
  // Copy then move: a copy refused midway leaves this node as it was.
  Karus& operator=(const Karus& other) {
    if (this != &other) *this = Karus(other);
    return *this;
  }
  Karus& operator=(Karus&&) noexcept = default;
  ~Karus() = default;

  std::vector<size_t> qubits() const { return m_qubits; }
  const std::vector<std::vector<std::complex<double>>>& karus_matrices() const { return m_karus_matrices; }

  std::vector<size_t> m_qubits;
  MeasuredMember<std::vector<std::vector<std::complex<double>>>, KarusOperatorCopies> m_karus_matrices;
};

}  // namespace Korvo3
