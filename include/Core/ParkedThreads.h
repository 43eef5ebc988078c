#pragma once
// Threads stopped for good. A host that ends the process may stop its late
// threads where they are (a Python interpreter's daemon threads at exit),
// holding what they hold; they never let it go. A wait for a busy object or
// a ForkSafeMutex that such a thread holds would never end: it throws
// HeldByParkedThread instead, also a wait that began before the holder
// stopped. A forked child has none of them: the thread that forked is not
// parked, and the others did not come along.

#include <stdexcept>
#include <string>
#include <thread>

namespace Korvo3 {

// Raised where a thread would wait for an object that a parked thread holds;
// `what` names the object.
class HeldByParkedThread : public std::runtime_error {
 public:
  explicit HeldByParkedThread(const std::string& what)
      : std::runtime_error(what + " was left in use by a thread stopped while the process ends; it cannot be used "
                                  "any more") {}
};

namespace parked_threads {

// Notes the calling thread as stopped for good and wakes every wait for what
// it holds. The thread must never go on, nor let go of what it holds.
void note_this_thread();

bool is_parked(std::thread::id thread);

// Called on a thread that is being noted, once it is noted: wakes the waits
// of one kind of lock (the busy table, the registry of ForkSafeMutex). A
// waker is added once per kind, when its table is made.
void add_waker(void (*wake)());

}  // namespace parked_threads

}  // namespace Korvo3
