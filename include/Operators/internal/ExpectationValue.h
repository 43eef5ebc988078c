#pragma once

#include <cstddef>
#include <string>

#include "Operators/ExpectationValue.h"

namespace Korvo3 {

namespace internal {
// C++-only hook for tests: the measured evaluation of expval_pauli_operator
// whatever the model, so that it can be checked without noise (an empty model
// samples the noiseless program). Every measured term's run reads the model
// itself, which must not change during the call.
double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots, const NoiseModel& model,
                                     const std::string& backend);
// The same reading the model through a lookup made once for several calls.
double expval_pauli_operator_sampled(const QProg& prog, const PauliOperator& op, size_t shots,
                                     const NoiseLookup& noise, const std::string& backend);
}  // namespace internal

}  // namespace Korvo3
