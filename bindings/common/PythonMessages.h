#pragma once
// What the core would write to standard error reaches a Python user through
// Python instead. A warning goes through the `warnings` module as a
// UserWarning: a filter can hide it or turn it into an error, and by default
// it shows once per line of the caller. The line the core writes before an
// error it raises is dropped: the exception carries the message.
//
// The core reports from any thread, the calling thread without the
// interpreter lock and its OpenMP team included, so the hook never touches
// Python: it queues the text, and the queue is emptied on the calling
// thread, holding the lock, when a bound call returns (CallGuard.h). Once
// the interpreter is ending, warnings go to standard error as in C++.

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/ForkSafeMutex.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "common/ReleasedInterpreter.h"

namespace korvo_python {
namespace python_messages {

// A call that warns many times over queues each text once; past this many
// different texts the rest are dropped.
constexpr size_t kMaxQueued = 64;

struct Queue {
  Korvo3::ForkSafeMutex lock;
  std::vector<std::string> texts;
  std::atomic<bool> pending{false};
};

// Never destroyed: a thread may still warn while the process exits.
inline Queue& queue() {
  static Queue* const made = new Queue;
  return *made;
}

inline bool interpreter_ending() {
  const interpreter_exit::State* const s = interpreter_exit::state();
  if (s != nullptr && s->ending.load()) return true;
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

inline void write_to_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

inline void hook(Korvo3::MessageKind kind, const std::string& text) noexcept {
  if (kind == Korvo3::MessageKind::error_line) return;
  try {
    if (interpreter_ending()) return write_to_stderr(text);
    Queue& q = queue();
    const std::lock_guard<Korvo3::ForkSafeMutex> guard(q.lock);
    if (q.texts.size() < kMaxQueued && std::find(q.texts.begin(), q.texts.end(), text) == q.texts.end())
      q.texts.push_back(text);
    q.pending.store(true);
  } catch (...) {
    // Out of memory, or the queue's lock held by a parked thread: the
    // warning is lost, the work goes on.
  }
}

// The texts queued so far, taken out of the queue.
inline std::vector<std::string> take_queued() {
  std::vector<std::string> texts;
  Queue& q = queue();
  if (!q.pending.load()) return texts;
  try {
    const std::lock_guard<Korvo3::ForkSafeMutex> guard(q.lock);
    texts.swap(q.texts);
    q.pending.store(false);
  } catch (...) {
  }
  return texts;
}

// Gives the queued warnings to Python, attributed to the caller's line. Holding the
// interpreter lock. Returns false with the exception set when a filter
// turned one into an error; an exception already set (the call failed) is
// kept, and the warnings are given beside it.
inline bool warn_queued() {
  const std::vector<std::string> texts = take_queued();
  if (texts.empty()) return true;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  bool raised = false;
  for (const std::string& text : texts) {
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) {
      raised = true;
      break;
    }
  }
  if (type != nullptr) {
    if (raised) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return true;
  }
  return !raised;
}

}  // namespace python_messages

// Sends the core's messages of this module through Python from now on.
inline void route_messages_through_python() { Korvo3::set_message_hook(&python_messages::hook); }

}  // namespace korvo_python
