#include "Core/BusyObjects.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "Core/Cancellation.h"
#include "Core/ParkedThreads.h"

namespace Korvo3::busy_objects {

namespace {

// The process's busy objects and the thread that marked each. The lock is
// held across fork() (taken in the prepare handler), so the table is whole
// in the child.
class Table {
 public:
  static Table& process() {
    // Never destroyed: threads may still wait on it while the process exits.
    static Table* const table = new Table;
    return *table;
  }

  // Inside a cancellable call the wait reaches a checkpoint every poll
  // interval, without the table's lock: the poll may wait for the host's
  // lock, which a thread may hold while it tries a mark, and may run code
  // that marks objects itself.
  void mark(const void* object, const char* what) {
    const std::thread::id self = std::this_thread::get_id();
    const bool cancellable = cancellation::current() != nullptr;
    std::unique_lock lock(m_lock);
    for (;;) {
      const auto found = m_owners.find(object);
      if (found == m_owners.end()) break;
      if (found->second == self)
        throw InUseOnThisThread(what);
      if (parked_threads::is_parked(found->second)) throw HeldByParkedThread(what);
      if (!cancellable) {
        m_released.wait(lock);
        continue;
      }
      m_released.wait_for(lock, std::chrono::milliseconds(cancellation::kPollIntervalMs));
      lock.unlock();
      cancellation::checkpoint();
      lock.lock();
    }
    m_owners.emplace(object, self);
  }

  bool try_mark(const void* object, const char* what) {
    const std::thread::id self = std::this_thread::get_id();
    const std::lock_guard lock(m_lock);
    const auto [found, marked] = m_owners.try_emplace(object, self);
    if (!marked && found->second == self) throw InUseOnThisThread(what);
    return marked;
  }

  void unmark(const void* object) {
    {
      const std::lock_guard lock(m_lock);
      m_owners.erase(object);
    }
    m_released.notify_all();
  }

 private:
  Table() {
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    parked_threads::add_waker(&wake_waiters);
  }

  // Through the lock, so that no waiter is between its look at the holder
  // and its wait.
  static void wake_waiters() {
    { const std::lock_guard lock(process().m_lock); }
    process().m_released.notify_all();
  }

  static void before_fork() { process().m_lock.lock(); }
  static void after_fork_in_parent() { process().m_lock.unlock(); }

  // The lock and the condition are made anew (their waiters did not come
  // along); the marks of the threads that did not come along are dropped.
  static void after_fork_in_child() {
    Table& table = process();
    new (&table.m_lock) std::mutex;
    new (&table.m_released) std::condition_variable;
    const std::thread::id self = std::this_thread::get_id();
    std::erase_if(table.m_owners, [self](const auto& entry) { return entry.second != self; });
  }

  std::mutex m_lock;
  std::condition_variable m_released;
  std::unordered_map<const void*, std::thread::id> m_owners;
};

}  // namespace

Claim::Claim(const void* object, const char* what) : m_object(object) { Table::process().mark(object, what); }

Claim::Claim(const void* object, const char* what, std::try_to_lock_t)
    : m_object(Table::process().try_mark(object, what) ? object : nullptr) {}

Claim::~Claim() {
  if (m_object != nullptr) Table::process().unmark(m_object);
}

}  // namespace Korvo3::busy_objects
