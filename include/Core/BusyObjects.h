#pragma once
// Objects that one call at a time may change, marked busy for the length of
// that call. A call on an object that another thread has marked waits for it;
// objects never wait for one another. A call on an object that its own
// thread has marked (a signal handler run from inside the first call, say)
// would wait for itself, and throws InUseOnThisThread instead; one marked by
// a parked thread (ParkedThreads.h) throws HeldByParkedThread. Inside a
// cancellable call (Cancellation.h) a wait reaches a checkpoint now and then,
// and ends with Cancelled when the call is to end. A forked
// child keeps only the marks of the thread that forked: the others' threads
// are gone, and their objects free.

#include <mutex>
#include <stdexcept>
#include <string>

namespace Korvo3 {

// Raised where a thread would wait for an object it holds itself; `what`
// names the object.
class InUseOnThisThread : public std::runtime_error {
 public:
  explicit InUseOnThisThread(const std::string& what)
      : std::runtime_error(what + " is in use by a call on this thread; a signal handler cannot use it until the "
                                  "call it interrupted returns") {}
};

namespace busy_objects {

// Marks `object` busy until destroyed. `what` names the object in the
// text of InUseOnThisThread, which is built only when raised: a claim costs
// no text on the way of every call.
class Claim {
 public:
  Claim(const void* object, const char* what);
  // Never waits: marks `object` only where no thread has (owns() says
  // whether it did). Raises InUseOnThisThread as the other form does.
  Claim(const void* object, const char* what, std::try_to_lock_t);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool owns() const { return m_object != nullptr; }

 private:
  const void* m_object;
};

}  // namespace busy_objects

}  // namespace Korvo3
