#pragma once
// The program walker bound to the matrix-product-state simulator. Build the
// chain with the state's build form of init_state before walking a program:
// the walker's own init_state only holds amplitudes for that build.

#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/RozudavState.h"

namespace Korvo3 {
extern template class RozudavState<QStateMPS>;
}  // namespace Korvo3
