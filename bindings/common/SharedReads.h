#pragma once
// Objects that one module changes and another module's long calls read in
// place, without the interpreter lock (a noise model, which is too large to
// copy per call). Each module holds its own copy of the core's tables, so the
// marks live in one table per process, shared through pybind11's registry:
// any number of calls may read an object at once, and a change waits until
// none does (a read waits for a change the same way). A thread that would
// wait for itself (a signal handler run inside a call) raises
// InUseOnThisThread instead. Waits run without the interpreter lock and,
// inside a cancellable call, reach a checkpoint now and then. Reading and
// changing leave the object whole at every checkpoint, so a thread parked
// there at exit gives its mark back. A forked child keeps only the marks of
// the thread that forked.

#include <pybind11/pybind11.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core/BusyObjects.h"
#include "Core/Cancellation.h"

namespace korvo_python {
namespace shared_reads {

struct Table {
  struct Marks {
    std::vector<std::thread::id> readers;
    bool changing = false;
    std::thread::id changer;
  };
  std::mutex lock;
  std::condition_variable released;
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
                     new (&t.released) std::condition_variable;
                     const std::thread::id self = std::this_thread::get_id();
                     for (auto entry = t.marks.begin(); entry != t.marks.end();) {
                       auto& m = entry->second;
                       std::erase_if(m.readers, [&](std::thread::id id) { return id != self; });
                       if (m.changing && m.changer != self) m.changing = false;
                       entry = m.readers.empty() && !m.changing ? t.marks.erase(entry) : std::next(entry);
                     }
                   });
  }
  return *shared;
}

// Waits (under `lock`) until `free(marks)`; raises InUseOnThisThread when
// `own(marks)`, and ends with Cancelled inside a cancelled call.
template <class Own, class Free>
Table::Marks& wait_for(Table& t, std::unique_lock<std::mutex>& lock, const void* object, const char* what, Own&& own,
                       Free&& free) {
  const bool cancellable = Korvo3::cancellation::current() != nullptr;
  for (;;) {
    Table::Marks& marks = t.marks[object];
    if (own(marks)) {
      if (marks.readers.empty() && !marks.changing) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    if (free(marks)) return marks;
    if (!cancellable) {
      t.released.wait(lock);
      continue;
    }
    t.released.wait_for(lock, std::chrono::milliseconds(Korvo3::cancellation::kPollIntervalMs));
    lock.unlock();
    Korvo3::cancellation::checkpoint();
    lock.lock();
  }
}

inline void drop(Table& t, const void* object, bool reader) {
  {
    const std::lock_guard guard(t.lock);
    const auto entry = t.marks.find(object);
    if (entry == t.marks.end()) return;
    auto& m = entry->second;
    if (reader) {
      const auto mine = std::find(m.readers.begin(), m.readers.end(), std::this_thread::get_id());
      if (mine != m.readers.end()) m.readers.erase(mine);
    } else {
      m.changing = false;
    }
    if (m.readers.empty() && !m.changing) t.marks.erase(entry);
  }
  t.released.notify_all();
}

}  // namespace shared_reads

// Marks `object` read by this thread for the guard's life. A thread may read
// an object it reads already; not one it is changing.
class SharedRead {
 public:
  SharedRead(const void* object, const char* what) : m_object(object) {
    shared_reads::Table& t = shared_reads::table();
    std::unique_lock lock(t.lock);
    const std::thread::id self = std::this_thread::get_id();
    auto& marks = shared_reads::wait_for(
        t, lock, object, what, [&](const auto& m) { return m.changing && m.changer == self; },
        [](const auto& m) { return !m.changing; });
    marks.readers.push_back(self);
  }
  ~SharedRead() { release(); }
  void release() {
    if (m_object != nullptr) shared_reads::drop(shared_reads::table(), m_object, true);
    m_object = nullptr;
  }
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
// thread reads or changes it. The try form never waits (owns() says whether
// it marked).
class SharedChange {
 public:
  SharedChange(const void* object, const char* what) : m_object(object) {
    shared_reads::Table& t = shared_reads::table();
    std::unique_lock lock(t.lock);
    mark(shared_reads::wait_for(t, lock, object, what, held_here, [](const auto& m) {
      return !m.changing && m.readers.empty();
    }));
  }
  SharedChange(const void* object, const char* what, std::try_to_lock_t) : m_object(nullptr) {
    shared_reads::Table& t = shared_reads::table();
    const std::lock_guard lock(t.lock);
    auto& marks = t.marks[object];
    if (held_here(marks)) {
      if (marks.readers.empty() && !marks.changing) t.marks.erase(object);
      throw Korvo3::InUseOnThisThread(what);
    }
    if (marks.changing || !marks.readers.empty()) return;
    m_object = object;
    mark(marks);
  }
  ~SharedChange() { release(); }
  void release() {
    if (m_object != nullptr) shared_reads::drop(shared_reads::table(), m_object, false);
    m_object = nullptr;
  }
  bool owns() const { return m_object != nullptr; }
  SharedChange(const SharedChange&) = delete;
  SharedChange& operator=(const SharedChange&) = delete;

 private:
  static void mark(shared_reads::Table::Marks& marks) {
    marks.changing = true;
    marks.changer = std::this_thread::get_id();
  }

  const void* m_object;
};

}  // namespace korvo_python
