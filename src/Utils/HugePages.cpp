/*
 * Asks the kernel to back the whole pages inside a large buffer with huge pages, where the
 * platform offers that advice.
 */
#include "Utils/internal/HugePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace Utils {

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || bytes < kHugePageBuffer) return;
  static const std::uintptr_t kPage = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // madvise needs a page-aligned start; rounding inward also spares pages shared with neighbouring
  // data. With 4096-byte pages, a start of 5000 becomes 8192.
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1), end = (begin + bytes) & ~(kPage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace Utils
