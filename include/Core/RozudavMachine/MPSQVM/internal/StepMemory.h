#pragma once
// The memory a step on the chain makes (new sites, the two-site block, the
// decomposition's work and factors), asked of the process's memory account
// before the step makes any of it: a memory cgroup ends a process that takes
// more than its limit instead of refusing it the memory. Every step makes
// its sites beside the chain and swaps them in at its end, so a refused step
// leaves the chain as it was.

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Core/RozudavMachine/MPSQVM/MPSTensor.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredStep.h"

namespace Korvo3::internal {

// Complex entries a split of the sites of bonds dl | m | dr (the left site
// dl x m, the right m x dr) holds at once at most, on any of its roads: the
// most of any phase, as the split makes and frees its buffers (the sites'
// copies, the two-site block, the decomposition's operands, work and
// factors, the new sites), not the sum of every buffer it ever makes.
size_t split_entries(size_t dl, size_t m, size_t dr);

// Complex entries a step on `count` matrices of rows x cols each (a site's or
// a block's) holds at once at most, `copies` of them at a time.
size_t block_entries(size_t count, size_t rows, size_t cols, size_t copies);

// Complex entries standing for `sites` sites of `elements` elements each,
// with what each holds beside its elements: the heap blocks of its two
// matrices and of their list, of the Schmidt vector beside it, and its
// places in the chain's maps (some 390 bytes on a chain of bond 1, where
// the elements take 32).
size_t sites_entries(size_t sites, size_t elements);

// Bytes of `entries` complex entries, SIZE_MAX where they would overflow.
size_t entry_bytes(size_t entries);

// step() run after `entries` complex entries were asked of the process's
// memory account, the grant held until it returns. Refused there, or by the
// allocator during the step, it throws AllocationRefused "<subject()> needs
// <bytes>, <reason>"; subject() is called only then. The LAPACK operands the
// step makes on this thread draw on its grant (MeasuredStep.h).
template <class Subject, class Step>
decltype(auto) sized_step(size_t entries, Subject&& subject, Step&& step) {
  return measured_step(subject, entry_bytes(entries), std::forward<Step>(step));
}

// sized_step for a step on the site at `position` that holds `copies` of it
// at once.
template <class Step>
decltype(auto) site_step(const MPS_Tensor& site, size_t position, size_t copies, Step&& step) {
  const size_t rows = size_t(site.m_data[0].rows()), cols = size_t(site.m_data[0].cols());
  return sized_step(
      block_entries(site.m_data.size(), rows, cols, copies),
      [&] { return fmt::format("a gate on position {} of the chain (bonds {} and {})", position, rows, cols); },
      std::forward<Step>(step));
}

}  // namespace Korvo3::internal
