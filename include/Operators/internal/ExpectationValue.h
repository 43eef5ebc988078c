#pragma once

#include <cstddef>
#include <string>

#include "Operators/ExpectationValue.h"

namespace Korvo3 {

namespace internal {
// C++-only hook for tests: the measured evaluation of expval_pauli_operator
// whatever the model, so that it can be checked without noise (an empty model
// samples the noiseless program). Each measured term runs with a copy of
// the model, the last with the model itself.
double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots, NoiseModel model,
                                     const std::string& backend);
}  // namespace internal

}  // namespace Korvo3
