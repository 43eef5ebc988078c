#pragma once
// A mutex that knows which thread holds it and that a forked child can
// always take. fork() copies only the thread that calls it: a plain mutex
// that another thread held at that moment stays locked in the child for
// good, and the child hangs on its first use. Every ForkSafeMutex is listed
// in one process-wide registry whose fork handler, in the child, makes anew
// each one the forking thread does not hold itself (what the lost thread was
// changing under it is left as that thread left it). A mutex held by a
// parked thread (ParkedThreads.h) is refused with HeldByParkedThread, also
// to a thread that was waiting for it when its holder parked.

#include <atomic>
#include <mutex>
#include <thread>

namespace Korvo3 {

class ForkSafeMutex {
 public:
  // How lock() waits for another thread inside a cancellable call
  // (Cancellation.h). A lock held a moment is waited for to the end: its
  // lock() may be reached where no exception may leave (a destructor, a
  // team's loop). The lock of an object that another thread's call may hold
  // for hours is waited for in slices, with a checkpoint between two, so
  // that the wait ends with Cancelled when the call is to end.
  enum class Wait { to_the_end, cancellable };

  explicit ForkSafeMutex(Wait wait = Wait::to_the_end);
  ~ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  // Throws std::system_error (resource_deadlock_would_occur) when the
  // calling thread holds the mutex already, and HeldByParkedThread when a
  // parked thread does: waiting would never end. A cancellable wait throws
  // Cancelled, holding nothing.
  void lock();
  bool try_lock();
  void unlock();

  bool held_by_this_thread() const { return m_owner.load(std::memory_order_acquire) == std::this_thread::get_id(); }

 private:
  friend class ForkSafeRegistry;

  bool left_by_parked_thread();

  std::timed_mutex m_mutex;
  const Wait m_wait;
  std::atomic<std::thread::id> m_owner{};
  // The registry's list, guarded by the registry's own lock.
  ForkSafeMutex* m_previous = nullptr;
  ForkSafeMutex* m_next = nullptr;
};

}  // namespace Korvo3
