#include "Core/ParkedThreads.h"

#include <pthread.h>

#include <array>
#include <atomic>

namespace Korvo3::parked_threads {

namespace {

// The parked threads as a list that only grows, without a lock: it is read
// under the locks of the tables that wait, which a lock of its own would
// have to be ordered with, also across fork().
struct Parked {
  std::thread::id thread;
  Parked* next;
};

class Record {
 public:
  static Record& process() {
    // Never destroyed: parked threads outlive every static object.
    static Record* const record = new Record;
    return *record;
  }

  void add(std::thread::id thread) {
    auto* const parked = new Parked{thread, m_first.load()};
    while (!m_first.compare_exchange_weak(parked->next, parked)) {
    }
  }

  bool has(std::thread::id thread) const {
    for (const Parked* parked = m_first.load(); parked != nullptr; parked = parked->next)
      if (parked->thread == thread) return true;
    return false;
  }

  void add_waker(void (*wake)()) { m_wakers.at(m_waker_count.fetch_add(1)).store(wake); }

  void wake_all() const {
    const int count = m_waker_count.load();
    for (int k = 0; k < count; ++k)
      if (void (*const wake)() = m_wakers[k].load()) wake();
  }

 private:
  Record() { pthread_atfork(nullptr, nullptr, &after_fork_in_child); }

  // The parked threads did not come along, and a thread made in the child
  // may get the id of one of them. (The list's nodes are left behind.)
  static void after_fork_in_child() { process().m_first.store(nullptr); }

  std::atomic<Parked*> m_first{nullptr};
  std::array<std::atomic<void (*)()>, 4> m_wakers{};
  std::atomic<int> m_waker_count{0};
};

}  // namespace

void note_this_thread() {
  Record& record = Record::process();
  record.add(std::this_thread::get_id());
  record.wake_all();
}

bool is_parked(std::thread::id thread) { return Record::process().has(thread); }

void add_waker(void (*wake)()) { Record::process().add_waker(wake); }

}  // namespace Korvo3::parked_threads
