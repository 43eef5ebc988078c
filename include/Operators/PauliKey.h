#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Korvo3::HamiltonianPauli {

// Qubit indices of Pauli letters stay below this bound: an index read from
// outside would otherwise decide how much memory a key or a text form takes.
inline constexpr size_t pauli_qubit_limit = 4096;

// One Pauli letter with the product rule of two letters.
class BasePauli {
 public:
  enum Type : int32_t { PAULI_I = 0, PAULI_X = 1, PAULI_Y = 2, PAULI_Z = 3 };

  static const std::array<std::string, 4>& name;
  // Indexed by left * 4 + right, the left factor first.
  static const std::array<std::complex<double>, 16> m_mul_coef_result_table;
  static const std::array<int32_t, 16> m_mul_type_result_table;

  BasePauli() = default;
  explicit BasePauli(int type);
  explicit BasePauli(const std::string& letter);

  bool is_I() const { return m_type == PAULI_I; }
  bool is_X() const { return m_type == PAULI_X; }
  bool is_Y() const { return m_type == PAULI_Y; }
  bool is_Z() const { return m_type == PAULI_Z; }

  // this * other; the product's phase is multiplied into `phase`.
  BasePauli multiply(const BasePauli& other, std::complex<double>& phase) const;
  void update_by_multiply(const BasePauli& other, std::complex<double>& phase);

  std::string to_string() const;

  Type m_type = PAULI_I;
};

// The identity of a Pauli string: 2 bits a qubit, 32 qubits a word.
class KeyType {
 public:
  void insert(size_t pos, int value);

  // Trailing zero words carry only identity letters, so they never make two
  // keys differ: the same string written with a higher identity qubit is the
  // same string.
  bool is_equal_with(const KeyType& other) const;
  std::span<const uint64_t> significant_words() const;

  std::vector<std::string> to_pauli_strs() const;

  std::vector<uint64_t> m_words;
  size_t m_word_count = 0;
  size_t m_max_idx = 0;
};

}  // namespace Korvo3::HamiltonianPauli
