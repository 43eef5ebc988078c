#pragma once
// Argument checks shared by the uniformly controlled gates: the system trusts
// its callers here, but a wrong list would otherwise be read past its end.

#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/QCircuit.h"

namespace Korvo3::uniformly_controlled {

// The Gray codes are 32-bit, so 2^30 entries is the largest list.
inline constexpr size_t kMaxControls = 30;

inline void check_controls(const char* function, const std::vector<size_t>& controls, size_t target) {
  const std::string prefix = std::string(function) + ": ";
  if (controls.size() > kMaxControls)
    throw std::invalid_argument(prefix + "more than 30 controls are not supported");
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i] == target) throw std::invalid_argument(prefix + "the target is among the controls");
    for (size_t j = 0; j < i; ++j)
      if (controls[i] == controls[j]) throw std::invalid_argument(prefix + "a control is listed twice");
  }
}

inline void check_list_length(const char* function, size_t length, size_t controls) {
  if (length != (size_t{1} << controls))
    throw std::invalid_argument(std::string(function) + ": expected 2^" + std::to_string(controls) + " entries, got " +
                                std::to_string(length));
}

// diagonal_decomposition's gates, its arguments checked and its room asked
// for by the caller.
QCircuit diagonal_gates(const std::vector<size_t>& qubits, const std::vector<std::complex<double>>& diagonal);

}  // namespace Korvo3::uniformly_controlled
