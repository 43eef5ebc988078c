#pragma once

#include <atomic>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "Operators/PauliKey.h"

namespace Korvo3 {
// Complete where circuits are used (Core/RozudavCircuit/QCircuit.h): terms are
// included far more widely than circuits, which bring in Eigen.
class QCircuit;
}  // namespace Korvo3

namespace Korvo3::HamiltonianPauli {

class PackedTerms;

// One product of Pauli letters on numbered qubits times a coefficient.
// The key holds the letters; the map of get_paulis() is built from it on
// first ask, so that copying and freeing a term costs one allocation, not
// one a letter.
class PauliTerm {
 public:
  PauliTerm();
  PauliTerm(const PauliTerm& other);
  PauliTerm(PauliTerm&& other) noexcept;
  PauliTerm& operator=(const PauliTerm& other);
  PauliTerm& operator=(PauliTerm&& other) noexcept;
  ~PauliTerm();
  explicit PauliTerm(std::complex<double> coef);
  PauliTerm(BasePauli::Type type, size_t qubit, std::complex<double> coef);
  // Exactly one of "I", "X", "Y", "Z", placed on qubit 0.
  explicit PauliTerm(const std::string& letter);
  // Letters with their qubit indices, such as "X0 Z1".
  PauliTerm(const std::string& text, std::complex<double> coef);

  void push_back(size_t qubit, const BasePauli& letter, std::complex<double> factor);
  // ' ' and ',' are ignored; 'I', 'X', 'Y', 'Z' are pushed with factor 1.
  void push_back(char letter, size_t qubit);

  size_t get_max_qbit_idx() const { return m_max_qbit_idx; }
  void set_max_qbit_idx(size_t max_qbit_idx);

  // The letters other than I by qubit. Built on first ask (several threads
  // may ask at once), then kept in step as the letters change.
  const std::map<size_t, BasePauli>& get_paulis() const;
  // visit(qubit, letter) for every letter other than I, in ascending qubit
  // order, straight from the key.
  template <typename Visit>
  void for_each_letter(Visit&& visit) const;
  // No letter other than I.
  bool is_identity() const;
  // The highest qubit holding a letter other than I; 0 for the identity.
  size_t highest_letter_qubit() const;
  BasePauli letter_at(size_t qubit) const;
  const KeyType& get_key() const { return m_key; }
  std::complex<double> get_coef() const { return m_coef; }
  void set_coef(std::complex<double> coef) { m_coef = coef; }

  PauliTerm& update_by_multiply(const std::complex<double>& scalar);
  PauliTerm& update_by_multiply(const PauliTerm& other);
  PauliTerm operator*(std::complex<double> scalar) const;
  PauliTerm operator*(const PauliTerm& other) const;

  // n repeated self-tensor products: 2^n copies side by side.
  PauliTerm& update_by_tensor(size_t n);
  PauliTerm operator^(size_t n) const;
  // this (x) other, other's qubits placed after this term's highest index.
  PauliTerm& update_by_tensor(const PauliTerm& other);
  PauliTerm operator^(const PauliTerm& other) const;

  bool is_equal_with(const PauliTerm& other) const;

  std::string coef_str(const std::string& prefix) const;
  std::string paulis_str(const std::string& prefix, bool with_I, bool reversed) const;
  std::string to_string_with_I(bool reversed) const;
  std::string to_string_without_I(bool reversed) const;

  // One gate per qubit from 0 to the highest index: X, Y or Z where the term
  // has that letter, I elsewhere; the coefficient is returned beside it.
  std::pair<QCircuit, std::complex<double>> to_qcircuit() const;

 private:
  // An operator's packed table hands its terms out as terms of their own.
  friend class PackedTerms;
  PauliTerm(KeyType&& key, std::complex<double> coef, size_t max_qbit_idx)
      : m_key(std::move(key)), m_coef(coef), m_max_qbit_idx(max_qbit_idx) {}

  void check_span(size_t max_qbit_idx, const char* code_pos) const;
  // Brings the map of get_paulis(), if built, in step with the key.
  void forget_letters();

  KeyType m_key;
  std::complex<double> m_coef{1.0, 0.0};
  size_t m_max_qbit_idx = 0;
  mutable std::atomic<const std::map<size_t, BasePauli>*> m_letters{nullptr};
};

template <typename Visit>
void PauliTerm::for_each_letter(Visit&& visit) const {
  const std::vector<uint64_t>& words = m_key.m_words;
  for (size_t w = 0; w < words.size(); ++w) {
    for (uint64_t word = words[w]; word != 0;) {
      const unsigned shift = unsigned(std::countr_zero(word)) & ~1u;
      BasePauli letter;
      letter.m_type = static_cast<BasePauli::Type>((word >> shift) & 3);
      visit(w * 32 + shift / 2, letter);
      word &= ~(uint64_t{3} << shift);
    }
  }
}

}  // namespace Korvo3::HamiltonianPauli
