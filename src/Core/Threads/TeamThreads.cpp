#include "Core/Threads/internal/TeamThreads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Core/ForkSafeMutex.h"
#include "Core/Threads/internal/ForkGeneration.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/PerThread.h"

namespace Korvo3::parallel {

struct TeamMember::Record {
  Record();
  ~Record();
  // Listed again in a forked child, where the thread has another id and the
  // parent's list names threads that the child does not have.
  void list_if_forked();

  int tid = 0;
  uint64_t generation = 0;
  std::atomic<int> depth{0};
  std::atomic<int64_t> left_ns{0};
};

namespace {

// Never destroyed: threads that end after the program's static objects are
// gone still take their records off the list.
struct Listing {
  ForkSafeMutex mutex;
  std::vector<TeamMember::Record*> records;
};
Listing& listing() {
  static Listing* const listing = new Listing();
  return *listing;
}

int own_tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

TeamMember::Record::Record() : tid(own_tid()), generation(fork_generation()) {
  Listing& list = listing();
  const std::lock_guard lock(list.mutex);
  list.records.push_back(this);
}

TeamMember::Record::~Record() {
  Listing& list = listing();
  const std::lock_guard lock(list.mutex);
  const auto found = std::find(list.records.begin(), list.records.end(), this);
  if (found != list.records.end()) list.records.erase(found);
}

void TeamMember::Record::list_if_forked() {
  const uint64_t now = fork_generation();
  if (generation == now) [[likely]]
    return;
  Listing& list = listing();
  const std::lock_guard lock(list.mutex);
  tid = own_tid();
  generation = now;
  list.records.push_back(this);
}

TeamMember::TeamMember() : m_record(&first_use([] { return new Record(); })) {
  m_record->list_if_forked();
  m_record->depth.fetch_add(1, std::memory_order_relaxed);
}

TeamMember::~TeamMember() {
  m_record->left_ns.store(steady_ns(), std::memory_order_relaxed);
  m_record->depth.fetch_sub(1, std::memory_order_relaxed);
}

std::vector<int> recent_team_threads(int64_t now, int64_t horizon_ns) {
  const uint64_t generation = fork_generation();
  std::vector<int> tids;
  Listing& list = listing();
  const std::lock_guard lock(list.mutex);
  // Records of the parent's other threads are dropped from a child's list
  // (not freed: their threads, which would free them, are not in the child).
  std::erase_if(list.records, [&](const TeamMember::Record* record) { return record->generation != generation; });
  for (const TeamMember::Record* record : list.records)
    if (record->depth.load(std::memory_order_relaxed) > 0 ||
        now - record->left_ns.load(std::memory_order_relaxed) <= horizon_ns)
      tids.push_back(record->tid);
  std::sort(tids.begin(), tids.end());
  return tids;
}

}  // namespace Korvo3::parallel
