#pragma once

#include <complex>
#include <cstdint>
#include <span>

namespace Korvo3::HamiltonianPauli {

// The coefficient of a product of two keys' strings, mine times theirs: coef
// with the phase of every letter of theirs landing on one of mine, as
// PauliTerm::update_by_multiply takes it. `mine` holds at least as many words
// as `theirs`.
std::complex<double> multiply_phases(std::complex<double> coef, std::span<const uint64_t> mine,
                                     std::span<const uint64_t> theirs);

}  // namespace Korvo3::HamiltonianPauli
