#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

#include "Variational/AmbrelTemplate.h"

namespace Korvo3 {

using DerivativeTerm = std::pair<std::complex<double>, AmbrelTemplate>;
using DerivativeTerms = std::vector<DerivativeTerm>;

// The derivative of a rotation gate G(e) = exp(-+ i e P/2) on target t under
// controls C, written as dG/de = sum_k weight_k * Z(z_qubits_k) * P_t * G:
// the projector on C being 1 is expanded into products of Z.
struct DerivativePauliTerm {
  std::complex<double> weight;
  std::vector<size_t> z_qubits;  // controls carrying a Z in this term
};
struct GateDerivative {
  char letter = 'X';  // the rotation's Pauli letter
  size_t target = 0;
  std::vector<DerivativePauliTerm> terms;
};

// Raises "Cannot implement gradient for GateType:<name>" (std::runtime_error)
// for kinds other than the rotations RX, RY, RZ and the codes 46-48.
GateDerivative gate_derivative(const VariationalRozudavGate& gate);

// The angle a parameterised gate is differentiated by: its first one. The
// kind is judged first, so a kind without a derivative raises the text above
// whatever its angles are; a first angle that is a fixed number raises
// std::bad_variant_access ("Unexpected index").
ParamExpression differentiated_angle(const VariationalRozudavGate& gate);

// Appends the derivative terms of one parameterised gate (nothing for a fixed one).
void gradient_lookup(VariationalRozudavGate& gate, DerivativeTerms& out);

// Appends the derivative terms of a template: every parameterised gate
// replaced by its derivative, all combinations multiplied out.
void derive_circuit(AmbrelTemplate& circuit, DerivativeTerms& out);

// Appends every combination extending `prefix` with one element of each of
// lists[n], lists[n + 1], ...; the last list varies fastest.
template <typename T>
void itertools_product_(const std::vector<std::vector<T>>& lists, size_t n, std::vector<std::vector<T>>& out,
                        std::vector<T>& prefix) {
  for (const T& element : lists.at(n)) {
    prefix.push_back(element);
    if (n + 1 == lists.size())
      out.push_back(prefix);
    else
      itertools_product_(lists, n + 1, out, prefix);
    prefix.pop_back();
  }
}

}  // namespace Korvo3
