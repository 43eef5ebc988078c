#pragma once

#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"

namespace Korvo3 {

namespace internal {
// C++-only read-outs of the truncation since the last build: the summed
// squares of the dropped singular values, and the sum over splits of the
// square root of each split's dropped weight.
double mps_discarded_weight(const QStateMPS& state);
double mps_discarded_bound(const QStateMPS& state);
}  // namespace internal

}  // namespace Korvo3
