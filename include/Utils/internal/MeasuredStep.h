#pragma once
// A step that asks the memory account once for everything it holds at once
// (a split of a chain's sites, a synthesis), its LAPACK and BLAS operands
// among them.

#include <cstddef>

#include "Core/Threads/internal/StepCover.h"
#include "Utils/internal/AllocationRefused.h"

namespace Korvo3 {

// measured() for a step that counted every buffer it holds at once: asked
// of the account itself, beside any step it runs within, and the operands
// make() allocates on this thread draw on the step's grant while it runs
// (StepCover.h) rather than being counted again beside it. Refused by the
// account, or by the allocator during the step, it throws the one text.
template <class Subject, class Make>
auto measured_step(const Subject& subject, size_t bytes, Make&& make) {
  return measured(subject, bytes, [&] {
    const parallel::StepCover cover(bytes);
    return make();
  });
}

}  // namespace Korvo3
