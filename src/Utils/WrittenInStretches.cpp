#include "Utils/internal/WrittenInStretches.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/PagesLeftToWriters.h"
#include "Utils/internal/WritersTurn.h"

namespace Korvo3 {

namespace {

std::atomic<bool> g_leave_pages_to_writers{true};

// Whether a stretch with `bytes` still to write must be measured and written
// in a turn of the cgroup's writers: where the room is short.
bool needs_turn(parallel::MemoryAccount& account, size_t bytes) {
  const std::optional<size_t> room = account.left(parallel::MemoryAccount::Reach::touch);
  return !room || *room < kRoomWithoutTurns + bytes;
}

}  // namespace

void leave_pages_to_writers_for_tests(bool on) { g_leave_pages_to_writers.store(on); }

bool pages_left_to_writer(size_t bytes) {
  if (bytes > kConfirmedStretch || !g_leave_pages_to_writers.load(std::memory_order_relaxed)) return false;
  return !WritersTurn::limited() || !needs_turn(parallel::process_memory_account(), bytes);
}

std::optional<size_t> write_pages_in_stretches(void* data, size_t bytes, parallel::MemoryGrant& grant, int team,
                                               const std::function<void()>& between) {
  constexpr size_t kPage = 4096;
  volatile char* const raw = static_cast<volatile char*>(data);
  parallel::MemoryAccount& account = parallel::process_memory_account();
  const bool limited = WritersTurn::limited();
  for (size_t done = 0; done < bytes; done += kConfirmedStretch) {
    if (done > 0) {
      // A cancellable call in progress (Core/Cancellation.h) may end here, as
      // a refusal does: the buffer is the caller's to free.
      cancellation::checkpoint();
      if (between) between();
    }
    // Where the room is short, the stretch is measured and written in a turn
    // of the cgroup's writers: the reading then sees every stretch written
    // before it, in this process or another.
    std::optional<WritersTurn> turn;
    if (limited && needs_turn(account, bytes - done)) turn.emplace();
    if (done > 0 || turn) {
      grant.release();
      if (turn) account.left(parallel::MemoryAccount::Reach::touch);  // read in the turn: the ask below uses it
      // The first stretch asks no spare, as the buffer's own ask did.
      parallel::MemoryAnswer answer =
          account.ask(bytes - done, done > 0 ? kConfirmedSpare : 0, parallel::MemoryAccount::Reach::touch);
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
