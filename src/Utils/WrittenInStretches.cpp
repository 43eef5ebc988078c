#include "Utils/internal/WrittenInStretches.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Core/Threads/internal/ParallelLoop.h"

namespace Korvo3 {

std::optional<size_t> write_pages_in_stretches(void* data, size_t bytes, parallel::MemoryGrant& grant, int team,
                                               const std::function<void()>& between) {
  constexpr size_t kPage = 4096;
  volatile char* const raw = static_cast<volatile char*>(data);
  for (size_t done = 0; done < bytes; done += kConfirmedStretch) {
    if (done > 0) {
      if (between) between();
      grant.release();
      parallel::MemoryAnswer answer =
          parallel::process_memory_account().ask(bytes - done, kConfirmedSpare, parallel::MemoryAccount::Reach::touch);
      if (!answer) return answer.left_short;
      grant = std::move(answer.grant);
    }
    const uint64_t first_page = done / kPage;
    const uint64_t pages = (std::min(bytes, done + kConfirmedStretch) - done + kPage - 1) / kPage;
    parallel::for_range(pages, team, [=](uint64_t first, uint64_t last, int) {
      for (uint64_t p = first; p < last; ++p) raw[(first_page + p) * kPage] = 0;
    });
  }
  return std::nullopt;
}

}  // namespace Korvo3
