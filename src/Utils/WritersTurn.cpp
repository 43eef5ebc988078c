#include "Utils/internal/WritersTurn.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "Core/Threads/internal/ForkGeneration.h"
#include "Core/Threads/internal/LimitedLevels.h"

namespace Korvo3 {

namespace {

// This process's turn and the files of its limited levels, outermost first.
// Made anew in a forked child (it holds neither the parent's lock nor its
// POSIX locks), never destroyed, nor its files closed: a thread may take a
// turn while the process exits, and closing any descriptor of a file lets go
// of every lock the process holds on it, another thread's turn included.
struct Turns {
  uint64_t generation;
  std::mutex threads;
  std::vector<int> files;
};

std::atomic<Turns*> g_turns{nullptr};

Turns* make_turns(uint64_t generation) {
  return new Turns{generation, {}, parallel::limited_level_files("turns")};
}

Turns& turns() {
  const uint64_t generation = parallel::fork_generation();
  Turns* current = g_turns.load(std::memory_order_acquire);
  while (current == nullptr || current->generation != generation) {
    Turns* const made = make_turns(generation);
    if (g_turns.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
    // Another thread's, made at once, is as good (or older: looked at again).
    // This one's files stay open (see Turns): that thread may hold its turn.
    delete made;
  }
  return *current;
}

void lock_file(int fd, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &whole) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool WritersTurn::limited() { return !turns().files.empty(); }

WritersTurn::WritersTurn() {
  Turns& all = turns();
  if (all.files.empty()) return;
  m_lock = std::unique_lock<std::mutex>(all.threads);
  m_files = &all;
  for (const int fd : all.files) lock_file(fd, F_WRLCK);
}

WritersTurn::~WritersTurn() {
  if (!m_lock.owns_lock()) return;
  const auto& files = static_cast<const Turns*>(m_files)->files;
  for (auto fd = files.rbegin(); fd != files.rend(); ++fd) lock_file(*fd, F_UNLCK);
}

}  // namespace Korvo3
