#pragma once
// Letting the interpreter lock go around native work, and taking it back,
// in a way that survives the end of the process.
//
// At exit CPython 3.11 ends a daemon thread that asks for the lock once
// finalization has begun with pthread_exit, whose forced unwinding through
// C++ frames aborts the process (a noexcept destructor, a frame that
// catches it) before Python has flushed its files. A thread of ours that
// would take the lock back then, or start native work, parks instead: it
// stops where it is for good, and the process ends as the main thread
// decides.
//
// A late exit callback may still use what a parked thread held. So a thread
// parks before it takes an object's lock or mark, or gives back first what
// it holds but has not changed (LetGoBeforeParking). What it holds and may
// have changed midway stays held: the core notes the thread as parked, and a
// call that would wait for such an object, or is waiting, raises
// RuntimeError naming it instead.
//
// CPython marks finalization only after the atexit callbacks have run, and
// a thread already waiting for the lock at that moment is ended. So an
// atexit callback of ours marks the end first and then lets the threads
// that passed the check before the mark finish taking the lock; a thread
// counts itself while it checks and takes.
//
// Native work still running (or parked midway, its OpenMP team finishing
// the loop at hand) when Python is done would meet the library's static
// objects being destroyed by exit(). Then the process ends right after
// Python, with the same status and C's buffers flushed, but without
// running the static destructors.

#include <pybind11/pybind11.h>
#include <pythread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "Core/ParkedThreads.h"

namespace korvo_python {
namespace interpreter_exit {

// One per process, shared by the modules through pybind11's registry.
struct State {
  std::atomic<bool> ending{false};
  std::atomic<int> taking{0};               // threads between the check and holding the lock
  std::atomic<int> working{0};              // threads inside native work, parked there or not
  std::atomic<int> warning{0};              // threads giving a warning (PythonMessages.h)
  std::atomic<unsigned long> finalizer{0};  // the thread that finalizes (ran our callback)
  unsigned long main_thread = 0;
  // Each module's steps of parking a thread: each has its own copy of the
  // core's tables and its own LetGoBeforeParking scopes.
  struct Parking {
    std::atomic<void (*)()> let_go{nullptr};
    std::atomic<void (*)()> note{nullptr};
  };
  std::array<Parking, 8> modules{};
  std::atomic<size_t> module_count{0};
};

// This module's pointer to the shared state, set on import.
inline State*& state() {
  static State* shared = nullptr;
  return shared;
}

}  // namespace interpreter_exit

// While it lives, a thread that parks first runs `let_go`, which gives back
// something the thread holds and has left as it was: a late call of the
// ending interpreter finds it free. Innermost scopes let go first.
class LetGoBeforeParking {
 public:
  explicit LetGoBeforeParking(std::function<void()> let_go)
      : m_let_go(std::move(let_go)), m_outer(innermost()) {
    innermost() = this;
  }
  ~LetGoBeforeParking() { innermost() = m_outer; }
  LetGoBeforeParking(const LetGoBeforeParking&) = delete;
  LetGoBeforeParking& operator=(const LetGoBeforeParking&) = delete;

  // This module's scopes on the calling thread, which never returns to them.
  static void let_go_all() {
    for (LetGoBeforeParking* scope = innermost(); scope != nullptr; scope = scope->m_outer) scope->m_let_go();
    innermost() = nullptr;
  }

 private:
  static LetGoBeforeParking*& innermost() {
    static thread_local LetGoBeforeParking* scope = nullptr;
    return scope;
  }

  std::function<void()> m_let_go;
  LetGoBeforeParking* m_outer;
};

namespace interpreter_exit {

// Stops the calling thread for good. Signals go to the other threads. What
// it may let go of is let go in every module before it is noted as parked in
// any, so that no waiter is refused something about to be free.
[[noreturn]] inline void park() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  if (const State* s = state()) {
    const size_t count = s->module_count.load();
    for (size_t k = 0; k < count; ++k) s->modules[k].let_go.load()();
    for (size_t k = 0; k < count; ++k) s->modules[k].note.load()();
  } else {
    LetGoBeforeParking::let_go_all();
    Korvo3::parked_threads::note_this_thread();
  }
  for (;;) pause();
}

inline bool must_park(const State& s) {
  const bool ending = s.ending.load() || _Py_IsFinalizing();
  if (!ending) return false;
  const unsigned long finalizer = s.finalizer.load();
  return PyThread_get_thread_ident() != (finalizer != 0 ? finalizer : s.main_thread);
}

// Runs `take`, which takes the interpreter lock, unless the interpreter is
// ending: then the thread parks.
template <class Take>
void take_unless_ending(Take&& take) {
  State* const s = state();
  if (s == nullptr) return take();
  s->taking.fetch_add(1);
  if (must_park(*s)) {
    s->taking.fetch_sub(1);
    park();
  }
  take();
  s->taking.fetch_sub(1);
}

// The atexit callback (with the interpreter lock held). A warning being
// shown may hold standard error's lock with the interpreter lock let go
// inside the write: it ends before Python's finalization would stop its
// thread there and then find standard error locked for good.
inline PyObject* mark_ending(PyObject*, PyObject*) {
  State& s = *state();
  s.finalizer.store(PyThread_get_thread_ident());
  s.ending.store(true);
  while (s.taking.load() != 0 || s.warning.load() != 0) {
    Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
  }
  Py_RETURN_NONE;
}

// Notes this module's steps of parking in the shared state (on import, with
// the interpreter lock).
inline void add_this_module() {
  State& s = *state();
  const size_t k = s.module_count.load();
  s.modules.at(k).let_go.store(&LetGoBeforeParking::let_go_all);
  s.modules[k].note.store(&Korvo3::parked_threads::note_this_thread);
  s.module_count.store(k + 1);
}

// Run by exit() before the destructors of the statics made so far.
inline void end_before_static_destructors(int status, void*) {
  if (state()->working.load() == 0) return;
  fflush(nullptr);
  _exit(status);
}

// Run when Python is done: the last registration runs first in exit().
inline void after_python() { on_exit(&end_before_static_destructors, nullptr); }

// A forked child has only the forking thread, which holds the lock and
// works on nothing.
inline void forget_other_threads_in_child() {
  state()->taking.store(0);
  state()->working.store(0);
  state()->warning.store(0);
}

}  // namespace interpreter_exit

// Makes the shared state once per process (with its exit callbacks) and
// notes it for this module. Called on import, with the interpreter lock.
inline void watch_interpreter_exit() {
  namespace ie = interpreter_exit;
  static constexpr const char* key = "korvo_interpreter_exit";
  if (void* shared = pybind11::get_shared_data(key)) {
    ie::state() = static_cast<ie::State*>(shared);
    ie::add_this_module();
    return;
  }
  auto* const made = new ie::State;  // lives as long as the process
  made->main_thread = pybind11::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  ie::state() = made;
  ie::add_this_module();
  static PyMethodDef callback{"korvo_mark_interpreter_ending", &ie::mark_ending, METH_NOARGS, nullptr};
  const pybind11::object function = pybind11::reinterpret_steal<pybind11::object>(PyCFunction_New(&callback, nullptr));
  if (!function) throw pybind11::error_already_set();
  pybind11::module_::import("atexit").attr("register")(function);
  Py_AtExit(&ie::after_python);
  pthread_atfork(nullptr, nullptr, &ie::forget_other_threads_in_child);
  pybind11::set_shared_data(key, made);
}

// Lets the interpreter lock go for the guard's life. A thread that lets it go
// while the interpreter is ending parks there, before it takes anything.
class ReleasedInterpreter {
 public:
  ReleasedInterpreter() : m_thread(PyEval_SaveThread()) {
    const interpreter_exit::State* const s = interpreter_exit::state();
    if (s != nullptr && interpreter_exit::must_park(*s)) interpreter_exit::park();
  }
  ~ReleasedInterpreter() {
    interpreter_exit::take_unless_ending([this] { PyEval_RestoreThread(m_thread); });
  }
  ReleasedInterpreter(const ReleasedInterpreter&) = delete;
  ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;

 private:
  PyThreadState* m_thread;
};

// Holds the interpreter lock for the guard's life, on a thread of Python's
// that let it go.
class HeldInterpreter {
 public:
  HeldInterpreter() {
    interpreter_exit::take_unless_ending([this] { m_state = PyGILState_Ensure(); });
  }
  ~HeldInterpreter() { PyGILState_Release(m_state); }
  HeldInterpreter(const HeldInterpreter&) = delete;
  HeldInterpreter& operator=(const HeldInterpreter&) = delete;

 private:
  PyGILState_STATE m_state{};
};

// Native work without the interpreter lock, from after its locks are taken
// to its end; it does not start once the interpreter is ending. `let_go`
// gives back the locks taken for it when the thread parks instead.
class NativeWork {
 public:
  NativeWork() : m_state(interpreter_exit::state()) { start(); }
  explicit NativeWork(std::function<void()> let_go) : m_state(interpreter_exit::state()) {
    const LetGoBeforeParking taken(std::move(let_go));
    start();
  }
  ~NativeWork() {
    if (m_state != nullptr) m_state->working.fetch_sub(1);
  }
  NativeWork(const NativeWork&) = delete;
  NativeWork& operator=(const NativeWork&) = delete;

 private:
  void start() {
    if (m_state == nullptr) return;
    m_state->working.fetch_add(1);
    if (interpreter_exit::must_park(*m_state)) {
      m_state->working.fetch_sub(1);
      interpreter_exit::park();
    }
  }

  interpreter_exit::State* m_state;
};

}  // namespace korvo_python
