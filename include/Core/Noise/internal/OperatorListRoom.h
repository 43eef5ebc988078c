#pragma once
// Lists of Kraus operators grow as 4^n elements per operator: a list made
// from a Pauli map, a composition or a tensor product of lists is asked of
// the process's memory account as a whole before any operator is made.

#include <cstddef>

#include "Core/Noise/NoiseUtils.h"
#include "Utils/internal/AllocationRefused.h"

namespace Korvo3::NoiseUtils {

// The grant for `count` operators of `entries` elements each, and `scratch`
// elements beside them while they are made, published while the caller
// holds it (ask_held); refused, AllocationRefused names "<caller>: <count>
// Kraus operators of <entries> elements". The text is built only for a
// refusal.
HeldAsk operator_list_room(const char* caller, size_t count, size_t entries, size_t scratch = 0);

// tensor(a, b) made within a room the caller holds: it asks nothing itself.
KarusMatrix tensor_in_room(const KarusMatrix& a, const KarusMatrix& b);

}  // namespace Korvo3::NoiseUtils
