#pragma once

#include <complex>
#include <cstddef>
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

// One product of Pauli letters on numbered qubits times a coefficient.
// Letters are kept twice, in a map for walking and in a key for merging;
// push_back is the one place where they change, so both stay in step.
class PauliTerm {
 public:
  PauliTerm();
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

  const std::map<size_t, BasePauli>& get_paulis() const { return m_paulis; }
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
  void check_span(size_t max_qbit_idx, const char* code_pos) const;

  std::map<size_t, BasePauli> m_paulis;
  KeyType m_key;
  std::complex<double> m_coef{1.0, 0.0};
  size_t m_max_qbit_idx = 0;
};

}  // namespace Korvo3::HamiltonianPauli
