#pragma once

#include <cstdint>

#include "Core/RozudavMachine/RozudavState.h"

namespace Korvo3 {

namespace internal {
// C++-only hook for deterministic tests: reseeds the calling thread's engine
// of read-out errors.
void reseed_read_out_engine(uint64_t seed);
}  // namespace internal

}  // namespace Korvo3
