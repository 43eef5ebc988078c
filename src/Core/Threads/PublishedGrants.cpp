#include "Core/Threads/internal/PublishedGrants.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/Threads/internal/ForkGeneration.h"
#include "Core/Threads/internal/LimitedLevels.h"

namespace Korvo3::parallel {

namespace {

// Processes of one level that publish at once; past them, a process
// publishes nothing (as before grants were published).
constexpr size_t kSlots = 512;
constexpr size_t kTableBytes = kSlots * sizeof(uint64_t);
constexpr size_t kNoSlot = kSlots;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the slots are shared between processes");

struct Table {
  Table(int file, std::atomic<uint64_t>* shared) : fd(file), slots(shared) {}
  int fd;
  std::atomic<uint64_t>* slots;
  std::atomic<size_t> own{kNoSlot};
};

// This process's tables, one per limited level. Made anew in a forked child
// (it holds none of the parent's slot locks); never destroyed, nor their
// files closed: closing any descriptor of a file lets go of every lock the
// process holds on it.
struct Tables {
  uint64_t generation;
  std::mutex claim;
  std::vector<std::unique_ptr<Table>> levels;
};

std::atomic<Tables*> g_tables{nullptr};

Tables* make_tables(uint64_t generation) {
  auto* made = new Tables{generation, {}, {}};
  const std::vector<int> files = limited_level_files("grants");
  for (const int fd : files) {
    struct stat file {};
    if (fstat(fd, &file) != 0 || (size_t(file.st_size) < kTableBytes && ftruncate(fd, kTableBytes) != 0)) continue;
    void* map = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) continue;
    made->levels.push_back(std::make_unique<Table>(fd, static_cast<std::atomic<uint64_t>*>(map)));
  }
  return made;
}

Tables& tables() {
  const uint64_t generation = fork_generation();
  Tables* current = g_tables.load(std::memory_order_acquire);
  while (current == nullptr || current->generation != generation) {
    Tables* const made = make_tables(generation);
    if (g_tables.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
    // Another thread's, made at once, serves; this one's files stay open (see Tables).
  }
  return *current;
}

bool lock_byte(int fd, size_t slot, short type, int command) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = off_t(slot);
  byte.l_len = 1;
  int done;
  while ((done = fcntl(fd, command, &byte)) != 0 && errno == EINTR) {
  }
  return done == 0 && (command != F_GETLK || byte.l_type != F_UNLCK);
}

// A slot of the table that no living process holds, now this process's: its
// count starts at 0 (a killed holder's is left in it).
size_t claim_slot(Table& table) {
  for (size_t slot = 0; slot < kSlots; ++slot)
    if (lock_byte(table.fd, slot, F_WRLCK, F_SETLK)) {
      table.slots[slot].store(0, std::memory_order_relaxed);
      return slot;
    }
  return kNoSlot;
}

}  // namespace

PublishedBytes::PublishedBytes(size_t bytes) {
  Tables& all = tables();
  if (all.levels.empty() || bytes == 0) return;
  const std::lock_guard<std::mutex> lock(all.claim);
  for (const auto& level : all.levels) {
    Table& table = *level;
    size_t own = table.own.load(std::memory_order_relaxed);
    if (own == kNoSlot) table.own.store(own = claim_slot(table), std::memory_order_relaxed);
    if (own != kNoSlot) table.slots[own].fetch_add(bytes, std::memory_order_seq_cst);
  }
  m_bytes = bytes;
  m_tables = &all;
}

PublishedBytes::PublishedBytes(PublishedBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, 0)), m_tables(std::exchange(other.m_tables, nullptr)) {}

PublishedBytes& PublishedBytes::operator=(PublishedBytes&& other) noexcept {
  if (this != &other) {
    withdraw();
    m_bytes = std::exchange(other.m_bytes, 0);
    m_tables = std::exchange(other.m_tables, nullptr);
  }
  return *this;
}

void PublishedBytes::withdraw() noexcept {
  auto* const all = static_cast<Tables*>(m_tables);
  m_tables = nullptr;
  // A forked child shares its parent's tables' pages: it takes nothing back there.
  if (all == nullptr || all->generation != fork_generation()) return;
  for (const auto& table : all->levels)
    if (const size_t own = table->own.load(std::memory_order_relaxed); own != kNoSlot)
      table->slots[own].fetch_sub(m_bytes, std::memory_order_seq_cst);
}

size_t published_by_others() {
  Tables& all = tables();
  size_t largest = 0;
  for (const auto& level : all.levels) {
    const Table& table = *level;
    const size_t own = table.own.load(std::memory_order_relaxed);
    size_t sum = 0;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      if (slot == own) continue;
      const uint64_t bytes = table.slots[slot].load(std::memory_order_seq_cst);
      // A slot whose byte no process locks was left by one that ended.
      if (bytes != 0 && lock_byte(table.fd, slot, F_WRLCK, F_GETLK)) sum += std::min<uint64_t>(bytes, SIZE_MAX - sum);
    }
    largest = std::max(largest, sum);
  }
  return largest;
}

}  // namespace Korvo3::parallel
