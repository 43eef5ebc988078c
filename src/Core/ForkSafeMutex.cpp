#include "Core/ForkSafeMutex.h"

#include <pthread.h>

#include <chrono>
#include <new>
#include <system_error>

#include "Core/Cancellation.h"
#include "Core/ParkedThreads.h"

namespace Korvo3 {

// Every live ForkSafeMutex of the process. Its lock is held across fork()
// (taken in the prepare handler), so the list is whole in the child.
class ForkSafeRegistry {
 public:
  static ForkSafeRegistry& process() {
    // Never destroyed: mutexes with static storage leave it at exit in any
    // order, and threads may still be running then.
    static ForkSafeRegistry* const registry = new ForkSafeRegistry;
    return *registry;
  }

  void add(ForkSafeMutex& mutex) {
    const std::lock_guard guard(m_lock);
    mutex.m_next = m_first;
    if (m_first != nullptr) m_first->m_previous = &mutex;
    m_first = &mutex;
  }

  void remove(ForkSafeMutex& mutex) {
    const std::lock_guard guard(m_lock);
    if (mutex.m_previous != nullptr) mutex.m_previous->m_next = mutex.m_next;
    else m_first = mutex.m_next;
    if (mutex.m_next != nullptr) mutex.m_next->m_previous = mutex.m_previous;
  }

 private:
  ForkSafeRegistry() {
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    parked_threads::add_waker(&let_waiters_through);
  }

  // On a thread being parked: its mutexes are unlocked with their owner
  // left in place, which the next thread to lock one finds and refuses.
  static void let_waiters_through() {
    ForkSafeRegistry& registry = process();
    const std::lock_guard guard(registry.m_lock);
    const std::thread::id self = std::this_thread::get_id();
    for (ForkSafeMutex* mutex = registry.m_first; mutex != nullptr; mutex = mutex->m_next)
      if (mutex->m_owner.load(std::memory_order_relaxed) == self) mutex->m_mutex.unlock();
  }

  static void before_fork() { process().m_lock.lock(); }
  static void after_fork_in_parent() { process().m_lock.unlock(); }

  // Only the forking thread lives on: what it holds it will release; any
  // other holder is gone, and so is a thread that had locked a mutex but
  // not yet noted itself as owner, so all the rest are made anew.
  static void after_fork_in_child() {
    ForkSafeRegistry& registry = process();
    new (&registry.m_lock) std::mutex;
    const std::thread::id self = std::this_thread::get_id();
    for (ForkSafeMutex* mutex = registry.m_first; mutex != nullptr; mutex = mutex->m_next) {
      if (mutex->m_owner.load(std::memory_order_relaxed) == self) continue;
      new (&mutex->m_mutex) std::timed_mutex;
      mutex->m_owner.store(std::thread::id(), std::memory_order_relaxed);
    }
  }

  std::mutex m_lock;
  ForkSafeMutex* m_first = nullptr;
};

ForkSafeMutex::ForkSafeMutex(Wait wait) : m_wait(wait) { ForkSafeRegistry::process().add(*this); }

ForkSafeMutex::~ForkSafeMutex() { ForkSafeRegistry::process().remove(*this); }

void ForkSafeMutex::lock() {
  if (held_by_this_thread())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "ForkSafeMutex: the calling thread holds it already");
  if (m_wait == Wait::to_the_end || cancellation::current() == nullptr)
    m_mutex.lock();
  else
    while (!m_mutex.try_lock_for(std::chrono::milliseconds(cancellation::kPollIntervalMs))) cancellation::checkpoint();
  if (left_by_parked_thread()) throw HeldByParkedThread("the object of this lock");
  m_owner.store(std::this_thread::get_id(), std::memory_order_release);
}

bool ForkSafeMutex::try_lock() {
  if (held_by_this_thread() || !m_mutex.try_lock() || left_by_parked_thread()) return false;
  m_owner.store(std::this_thread::get_id(), std::memory_order_release);
  return true;
}

// Called holding m_mutex: an owner noted then is a parked thread's (every
// other holder clears it before unlocking), and m_mutex is let go again.
bool ForkSafeMutex::left_by_parked_thread() {
  if (m_owner.load(std::memory_order_acquire) == std::thread::id()) return false;
  m_mutex.unlock();
  return true;
}

void ForkSafeMutex::unlock() {
  m_owner.store(std::thread::id(), std::memory_order_release);
  m_mutex.unlock();
}

}  // namespace Korvo3
