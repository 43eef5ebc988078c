#pragma once
// Ending long calls early. A host that can be interrupted (the Python
// modules, on Ctrl-C) opens a Scope around a long call; the engines' loops
// reach checkpoint() at safe points (between gates, between operators,
// between terms), which throws Cancelled once the scope's poll has asked for
// the end. The exception unwinds like any other failure, so what the call
// was changing is left as a failure leaves it (unchanged wherever the work
// is done on copies). A wait for a busy object or an object's lock (a
// cancellable ForkSafeMutex) that another thread's call holds reaches
// checkpoints too. Without a scope a checkpoint does nothing, so code that
// never opens one is unaffected.

#include <exception>

namespace Korvo3::cancellation {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the call was cancelled"; }
};

struct Context;

// Time between two polls of one call by default.
inline constexpr int kPollIntervalMs = 50;

// Opens a cancellable call on the calling thread. `poll` is asked on this
// thread only, at a checkpoint and at most every `interval_ms`, whether the
// call is to end. A poll may wait for a lock of the host (the interpreter
// lock), so no thread of the host may hold that lock while it waits for
// something the call holds. A scope opened inside another one joins the
// outer call.
class Scope {
 public:
  explicit Scope(bool (*poll)(), int interval_ms = kPollIntervalMs);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Context* m_context = nullptr;
};

// Throws Cancelled once the call in progress on this thread (or the call this
// worker works for) was asked to end.
void checkpoint();

// The call in progress on this thread, or null. A parallel loop hands it to
// its workers with a Join, so their checkpoints end with the call.
Context* current();

// Work run apart from the call in progress on this thread, if any, for the
// guard's life: its checkpoints do nothing. A short call made inside a long
// one (by a host's handler run from a checkpoint) neither polls nor ends
// with it.
class Detached {
 public:
  Detached();
  ~Detached();
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  Context* m_outer;
};

class Join {
 public:
  explicit Join(Context* context);
  ~Join();
  Join(const Join&) = delete;
  Join& operator=(const Join&) = delete;

 private:
  Context* m_outer;
};

}  // namespace Korvo3::cancellation
