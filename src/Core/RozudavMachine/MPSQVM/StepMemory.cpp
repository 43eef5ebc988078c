#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Korvo3::internal {
namespace {

constexpr size_t kMax = std::numeric_limits<size_t>::max();

size_t times(size_t a, size_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }
size_t plus(size_t a, size_t b) { return b > kMax - a ? kMax : a + b; }

// What a site holds beside its elements, in entries of 16 bytes: on a chain
// of bond 1 some 390 bytes a site (its list of two matrices, each matrix's
// block aligned to 64 bytes, its Schmidt vector's, its places in the two
// maps), 375 MB for a million sites.
constexpr size_t kSiteEntries = 24;

}  // namespace

size_t split_entries(size_t dl, size_t m, size_t dr) {
  // k: the new bond at most. The block road holds the sites' copies
  // (2 dl m + 2 m dr), the two-site block with its matrix applied and its
  // side-by-side form (4 dl dr each), the decomposition's copy and reduced
  // form (4 dl dr each), its real work (under 3 k^2 doubles) and factors
  // (2 dl k and 2 dr k) taken out once, and the new sites with V's adjoint
  // (2 dl k + 4 dr k). The factored road's two factors and their QRs
  // (2 (2 dl + 2 dr) inner, inner <= 3 k / 4) and its small decomposition
  // stay within the same sum.
  const size_t k = std::min(times(2, dl), times(2, dr));
  size_t entries = times(times(2, m), plus(dl, dr));
  entries = plus(entries, times(16, times(dl, dr)));
  entries = plus(entries, times(6, times(k, k)));
  entries = plus(entries, times(times(10, k), plus(dl, dr)));
  return entries;
}

size_t block_entries(size_t count, size_t rows, size_t cols, size_t copies) {
  return times(times(count, copies), times(rows, cols));
}

size_t sites_entries(size_t sites, size_t elements) { return times(sites, plus(elements, kSiteEntries)); }

size_t entry_bytes(size_t entries) { return times(entries, 16); }

}  // namespace Korvo3::internal
