#pragma once

#include <cstdint>

#include "Core/Noise/RozudavError.h"

namespace Korvo3 {
namespace internal {
// Tests only: restarts the calling thread's engine of error_circuit.
void reseed_error_circuit_engine(uint64_t seed);
}  // namespace internal
}  // namespace Korvo3
