#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Operators/PauliOperator.h"

namespace Korvo3 {

// A Pauli product reduced to bit masks: (P psi)[y] =
// (-i)^y_count * (-1)^popcount(y & z_mask) * psi[y ^ x_mask].
struct PauliMasks {
  uint64_t max_flip_qubit = 0;
  uint64_t y_count = 0;
  uint64_t z_mask = 0;
  uint64_t x_mask = 0;
};

// Refuses terms with a letter on qubit 64 or above, which no mask can hold.
PauliMasks pauli_masks_and_phase(const HamiltonianPauli::PauliTerm& term);

// c *= (-i)^(k mod 4).
void add_y_phase(size_t k, std::complex<double>& c);

// out += factor * coef * P in. The input length must be a power of two that
// covers every qubit carrying a letter, and out must be at least as long.
void evolve_state(const std::vector<std::complex<double>>& in, const HamiltonianPauli::PauliTerm& term,
                  std::vector<std::complex<double>>& out, size_t threads, std::complex<double> factor);

// out is resized to the input's length, then out += H in.
void evolve_state_by_pauli_operator(const std::vector<std::complex<double>>& in, const PauliOperator& op,
                                    std::vector<std::complex<double>>& out);

// H in through the dense matrix of H, printing the operands to standard output.
std::vector<std::complex<double>> evolve_state_by_pauli_operator_v1(const std::vector<std::complex<double>>& in,
                                                                    const PauliOperator& op);

}  // namespace Korvo3

// A single X, Y or Z on qubit q of an n-qubit state, in place.
void X_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q);
void Y_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q);
void Z_evolove(std::vector<std::complex<double>>& state, const size_t& n, size_t q);
