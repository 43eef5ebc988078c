#pragma once
// Objects that one module changes and another module's long calls read in
// place, without the interpreter lock (a noise model, which is too large to
// copy per call). Each module holds its own copy of the core's tables, so the
// marks live in one table per process, shared through pybind11's registry: any
// number of calls may read an object at once, and a change waits until none
// does (a read waits for a change the same way). The order is phase-fair:
// reads and changes take turns, so that neither a stream of changes nor a
// stream of reads holds the other back. A read that comes while a change is
// under way or waits goes after one change, the next to end, together with
// every read held back by it, and before any other change; a change waits
// for the reads in flight and for those held back by the change before it. A
// thread that reads the object already, or waits to change it (a signal
// handler run inside its call), reads past any change but the one under way,
// since the change waits for that thread. A thread that would wait for itself
// raises InUseOnThisThread instead. A call that needs another mark beside its
// read (a result's busy claim) never waits holding either: it waits for one
// holding nothing and only tries the other, since a signal handler inside a
// read that a change waits for may be waiting for that mark. Waits run without the interpreter lock and, inside a cancellable call,
// reach a checkpoint now and then. Reading and changing leave the object whole
// at every checkpoint, so a thread parked there at exit gives its mark back,
// and so does a change parked while it waits. A forked child keeps only the
// marks of the thread that forked.

#include <pybind11/pybind11.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/BusyObjects.h"
#include "Core/Cancellation.h"
#include "common/ReleasedInterpreter.h"

namespace korvo_python {
namespace shared_reads {

struct Table {
  struct Marks {
    std::vector<std::thread::id> readers;
    bool changing = false;
    std::thread::id changer;
    std::vector<std::thread::id> waiting;  // changes waiting for the readers
    // Reads held back, each with the count of changes ended after which it
    // goes; changes counted as they end.
    std::vector<std::pair<std::thread::id, uint64_t>> held_back;
    uint64_t changes_started = 0;
    uint64_t changes_ended = 0;
    bool unused() const { return readers.empty() && !changing && waiting.empty() && held_back.empty(); }
  };
  std::mutex lock;
  // Waiting reads and waiting changes are woken apart: the end of a change
  // whose held-back reads go next wakes them alone, not every change that
  // would wake only to wait again.
  std::condition_variable reads_may_go;
  std::condition_variable changes_may_go;
  std::unordered_map<const void*, Marks> marks;
};

// The process's table (made once, with the interpreter lock held: every
// binding that marks an object asks for it before letting the lock go).
inline Table& table() {
  static Table* shared = nullptr;
  if (shared != nullptr) return *shared;
  static constexpr const char* key = "korvo_shared_reads";
  shared = static_cast<Table*>(pybind11::get_shared_data(key));
  if (shared == nullptr) {
    shared = new Table;  // lives as long as the process
    pybind11::set_shared_data(key, shared);
    pthread_atfork([] { table().lock.lock(); }, [] { table().lock.unlock(); },
                   [] {
                     Table& t = table();
                     new (&t.lock) std::mutex;
                     new (&t.reads_may_go) std::condition_variable;
                     new (&t.changes_may_go) std::condition_variable;
                     const std::thread::id self = std::this_thread::get_id();
                     for (auto entry = t.marks.begin(); entry != t.marks.end();) {
                       auto& m = entry->second;
                       std::erase_if(m.readers, [&](std::thread::id id) { return id != self; });
                       std::erase_if(m.waiting, [&](std::thread::id id) { return id != self; });
                       std::erase_if(m.held_back, [&](const auto& read) { return read.first != self; });
                       if (m.changing && m.changer != self) m.changing = false;
                       entry = m.unused() ? t.marks.erase(entry) : std::next(entry);
                     }
                   });
  }
  return *shared;
}

// Waits (under `lock`) until `free(marks)`; raises InUseOnThisThread when
// `own(marks)`, and ends with Cancelled inside a cancelled call.
template <class Own, class Free>
Table::Marks& wait_for(Table& t, std::condition_variable& woken, std::unique_lock<std::mutex>& lock,
                       const void* object, const char* what, Own&& own, Free&& free) {
  const bool cancellable = Korvo3::cancellation::current() != nullptr;
  for (;;) {
    Table::Marks& marks = t.marks[object];
    if (own(marks)) {
      if (marks.unused()) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    if (free(marks)) return marks;
    if (!cancellable) {
      woken.wait(lock);
      continue;
    }
    woken.wait_for(lock, std::chrono::milliseconds(Korvo3::cancellation::kPollIntervalMs));
    lock.unlock();
    Korvo3::cancellation::checkpoint();
    lock.lock();
  }
}

// Removes one of this thread's ids from `ids`.
inline void remove_one(std::vector<std::thread::id>& ids) {
  const auto mine = std::find(ids.begin(), ids.end(), std::this_thread::get_id());
  if (mine != ids.end()) ids.erase(mine);
}

inline bool listed(const std::vector<std::thread::id>& ids) {
  return std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end();
}

// Whether this thread changes the object of `marks`.
inline bool changing_here(const Table::Marks& marks) {
  return marks.changing && marks.changer == std::this_thread::get_id();
}

// Whether a read by this thread may start at once: no change is under way,
// and no change waits unless this thread reads the object already or waits
// to change it (the change waits for this thread anyway).
inline bool read_may_start(const Table::Marks& marks) {
  return !marks.changing && (marks.waiting.empty() || listed(marks.readers) || listed(marks.waiting));
}

// The count of ended changes after which a read held back now goes: the end
// of the change under way, or of the next one to start.
inline uint64_t turn_of_read(const Table::Marks& marks) {
  return marks.changing ? marks.changes_ended + 1 : marks.changes_started + 1;
}

// Whether a read held back until `turn` may start: its change has ended, or
// no change is under way and none waits (those it waited for gave up).
inline bool held_back_read_may_start(const Table::Marks& marks, uint64_t turn) {
  return !marks.changing && (marks.changes_ended >= turn || read_may_start(marks));
}

// Whether a change by this thread may start: nothing reads or changes the
// object, and no read of another thread waits whose turn has come.
inline bool change_may_start(const Table::Marks& marks) {
  if (marks.changing || !marks.readers.empty()) return false;
  const std::thread::id self = std::this_thread::get_id();
  return std::none_of(marks.held_back.begin(), marks.held_back.end(), [&](const auto& read) {
    return read.first != self && read.second <= marks.changes_ended;
  });
}

inline void remove_held_back(Table::Marks& marks, uint64_t turn) {
  const auto mine = std::find(marks.held_back.begin(), marks.held_back.end(),
                              std::make_pair(std::this_thread::get_id(), turn));
  if (mine != marks.held_back.end()) marks.held_back.erase(mine);
}

enum class Mark { read, change, wait };

// Whether a read held back on `marks` has its turn now.
inline bool read_turn_has_come(const Table::Marks& marks) {
  return std::any_of(marks.held_back.begin(), marks.held_back.end(),
                     [&](const auto& read) { return read.second <= marks.changes_ended; });
}

inline void drop(Table& t, const void* object, Mark mark) {
  bool wake_reads = false, wake_changes = false;
  {
    const std::lock_guard guard(t.lock);
    const auto entry = t.marks.find(object);
    if (entry == t.marks.end()) return;
    auto& m = entry->second;
    if (mark == Mark::read) {
      remove_one(m.readers);
      wake_changes = m.readers.empty();
    } else if (mark == Mark::wait) {
      remove_one(m.waiting);
      wake_reads = true;  // a held-back read may go when no change waits
    } else {
      m.changing = false;
      ++m.changes_ended;
      wake_reads = true;
      wake_changes = !read_turn_has_come(m);
    }
    if (m.unused()) t.marks.erase(entry);
  }
  if (wake_reads) t.reads_may_go.notify_all();
  if (wake_changes) t.changes_may_go.notify_all();
}

inline void drop_held_back(Table& t, const void* object, uint64_t turn) {
  {
    const std::lock_guard guard(t.lock);
    const auto entry = t.marks.find(object);
    if (entry == t.marks.end()) return;
    remove_held_back(entry->second, turn);
    if (entry->second.unused()) t.marks.erase(entry);
  }
  t.changes_may_go.notify_all();
}

}  // namespace shared_reads

// Marks `object` read by this thread for the guard's life. A thread may read
// an object it reads already; not one it is changing. The try form never
// waits (owns() says whether it marked).
class SharedRead {
 public:
  SharedRead(const void* object, const char* what) : m_object(object) {
    namespace sr = shared_reads;
    sr::Table& t = sr::table();
    std::unique_lock lock(t.lock);
    auto& marks = t.marks[object];
    if (sr::changing_here(marks)) {
      if (marks.unused()) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    if (sr::read_may_start(marks)) {
      marks.readers.push_back(std::this_thread::get_id());
      return;
    }
    // Held back: noted, so that the changes after its turn wait for it. The
    // note goes when the wait ends without a mark: cancelled, or the thread
    // parked at a checkpoint of the wait.
    const uint64_t turn = sr::turn_of_read(marks);
    marks.held_back.emplace_back(std::this_thread::get_id(), turn);
    bool held_back = true;
    const LetGoBeforeParking parked([&] {
      if (std::exchange(held_back, false)) sr::drop_held_back(t, object, turn);
    });
    try {
      auto& free = sr::wait_for(t, t.reads_may_go, lock, object, what, sr::changing_here,
                                [&](const auto& m) { return sr::held_back_read_may_start(m, turn); });
      sr::remove_held_back(free, turn);
      held_back = false;
      free.readers.push_back(std::this_thread::get_id());
    } catch (...) {
      if (lock.owns_lock()) lock.unlock();
      if (std::exchange(held_back, false)) sr::drop_held_back(t, object, turn);
      throw;
    }
  }
  SharedRead(const void* object, const char* what, std::try_to_lock_t) : m_object(nullptr) {
    shared_reads::Table& t = shared_reads::table();
    const std::lock_guard lock(t.lock);
    auto& marks = t.marks[object];
    if (shared_reads::changing_here(marks)) {
      if (marks.unused()) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    if (!shared_reads::read_may_start(marks)) return;  // marked by others, so kept
    marks.readers.push_back(std::this_thread::get_id());
    m_object = object;
  }
  ~SharedRead() { release(); }
  void release() {
    if (m_object != nullptr) shared_reads::drop(shared_reads::table(), m_object, shared_reads::Mark::read);
    m_object = nullptr;
  }
  bool owns() const { return m_object != nullptr; }
  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;

 private:
  const void* m_object;
};

// Whether this thread reads or changes the object of `marks`.
inline bool held_here(const shared_reads::Table::Marks& marks) {
  const std::thread::id self = std::this_thread::get_id();
  return (marks.changing && marks.changer == self) ||
         std::find(marks.readers.begin(), marks.readers.end(), self) != marks.readers.end();
}

// Marks `object` changed by this thread for the guard's life, once no
// thread reads or changes it; while it waits, reads that start later wait
// behind it. The try form never waits (owns() says whether it marked).
class SharedChange {
 public:
  SharedChange(const void* object, const char* what) : m_object(object) {
    shared_reads::Table& t = shared_reads::table();
    std::unique_lock lock(t.lock);
    auto& marks = t.marks[object];
    if (held_here(marks)) {
      if (marks.unused()) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    marks.waiting.push_back(std::this_thread::get_id());
    // Held back reads go on when the wait ends without a mark: cancelled,
    // or the thread parked at a checkpoint of the wait.
    bool waiting = true;
    const LetGoBeforeParking parked([&] {
      if (std::exchange(waiting, false)) shared_reads::drop(t, object, shared_reads::Mark::wait);
    });
    try {
      auto& free =
          shared_reads::wait_for(t, t.changes_may_go, lock, object, what, held_here, shared_reads::change_may_start);
      shared_reads::remove_one(free.waiting);
      waiting = false;
      mark(free);
    } catch (...) {
      if (lock.owns_lock()) lock.unlock();
      if (std::exchange(waiting, false)) shared_reads::drop(t, object, shared_reads::Mark::wait);
      throw;
    }
  }
  SharedChange(const void* object, const char* what, std::try_to_lock_t) : m_object(nullptr) {
    shared_reads::Table& t = shared_reads::table();
    const std::lock_guard lock(t.lock);
    auto& marks = t.marks[object];
    if (held_here(marks)) {
      if (marks.unused()) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    if (!shared_reads::change_may_start(marks)) return;
    m_object = object;
    mark(marks);
  }
  ~SharedChange() { release(); }
  void release() {
    if (m_object != nullptr) shared_reads::drop(shared_reads::table(), m_object, shared_reads::Mark::change);
    m_object = nullptr;
  }
  bool owns() const { return m_object != nullptr; }
  SharedChange(const SharedChange&) = delete;
  SharedChange& operator=(const SharedChange&) = delete;

 private:
  static void mark(shared_reads::Table::Marks& marks) {
    marks.changing = true;
    marks.changer = std::this_thread::get_id();
    ++marks.changes_started;
  }

  const void* m_object;
};

}  // namespace korvo_python
