#pragma once
// What the core would write to standard error reaches a Python user through
// Python instead. A warning goes through the `warnings` module in the
// library's own category (KorvoWarning, a UserWarning): a filter can hide it
// or turn it into an error, and by default it shows once per line of the
// caller. The line the core writes before an error it raises is dropped: the
// exception carries the message.
//
// A warning belongs to the bound call that made it and is raised by that
// call, on its thread. The core reports from the calling thread without the
// interpreter lock and from the workers of its teams, so the hook never
// touches Python: it notes the text in the call's record, which every bound
// call opens on its thread (CallGuard.h) and the core hands on to the
// workers; the call raises what its record holds when it returns, holding
// the lock. A warning known before the work is raised before it
// (warn_before_work), so that an "error" filter ends the call before
// anything is computed.
//
// A warning shown while the interpreter ends could leave standard error's
// lock with a daemon thread stopped inside the write: the exit callback
// (ReleasedInterpreter.h) waits for the warnings being given, and a thread
// other than the finalizing one gives none once the end is marked.

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "Core/ForkSafeMutex.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "common/ReleasedInterpreter.h"

namespace korvo_python {
namespace python_messages {

// A call that warns many times over notes each text once; past this many
// different texts the rest are dropped.
constexpr size_t kMaxQueued = 64;

// What one call has to say, made on its first message.
struct Texts {
  Korvo3::ForkSafeMutex lock;
  std::vector<std::string> queued;  // to raise when the call returns
  std::vector<std::string> given;   // raised before the work: not again
};

// The record of one bound call, on its thread's stack; the core's message
// owner while the call runs.
class CallMessages {
 public:
  CallMessages() = default;
  ~CallMessages() { delete m_texts.load(); }
  CallMessages(const CallMessages&) = delete;
  CallMessages& operator=(const CallMessages&) = delete;

  Texts& texts() {
    Texts* made = m_texts.load(std::memory_order_acquire);
    if (made != nullptr) return *made;
    auto fresh = std::make_unique<Texts>();
    if (m_texts.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *made;
  }
  bool empty() const { return m_texts.load(std::memory_order_acquire) == nullptr; }

 private:
  std::atomic<Texts*> m_texts{nullptr};
};

// The library's warning category, one class for every module of the
// process (made on the first import, with the interpreter lock).
inline PyObject*& category() {
  static PyObject* made = nullptr;
  return made;
}

inline void make_category() {
  if (category() != nullptr) return;
  static constexpr const char* key = "korvo_warning_category";
  if (void* shared = pybind11::get_shared_data(key)) {
    category() = static_cast<PyObject*>(shared);
    return;
  }
  PyObject* const made = PyErr_NewExceptionWithDoc(
      "korvo.KorvoWarning",
      "What the library warns about: work it does anyway, in a way the caller may not expect.", PyExc_UserWarning,
      nullptr);
  if (made == nullptr) throw pybind11::error_already_set();
  category() = made;  // kept as long as the process
  pybind11::set_shared_data(key, made);
}

inline std::string without_trailing_space(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Gives one warning through `warnings`, attributed to the caller's line,
// holding the interpreter lock. Returns false with the exception set when a
// filter made it an error. Once the interpreter's end is marked, a thread
// other than the finalizing one gives nothing; the end waits for a warning
// being given, whose display may let the lock go inside a write.
inline bool warn(const std::string& text) {
  interpreter_exit::State* const s = interpreter_exit::state();
  if (s == nullptr) return PyErr_WarnEx(category(), without_trailing_space(text).c_str(), 1) == 0;
  s->warning.fetch_add(1);
  bool counted = true;
  const auto done = [&] {
    if (std::exchange(counted, false)) s->warning.fetch_sub(1);
  };
  // A thread parked inside (a display that calls the library) is not waited for.
  const LetGoBeforeParking parked(done);
  if (interpreter_exit::must_park(*s)) {
    done();
    return true;
  }
  const bool given = PyErr_WarnEx(category(), without_trailing_space(text).c_str(), 1) == 0;
  done();
  return given;
}

inline void write_to_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

inline bool listed(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

inline void hook(Korvo3::MessageKind kind, const std::string& text) noexcept {
  if (kind == Korvo3::MessageKind::error_line) return;
  try {
    auto* const call = static_cast<CallMessages*>(Korvo3::message_owner());
    if (call == nullptr) {
      // Work of no bound call (a thread of the core's own): as in C++, but
      // never while the interpreter ends.
      const interpreter_exit::State* const s = interpreter_exit::state();
      if (s == nullptr || !(s->ending.load() || _Py_IsFinalizing())) write_to_stderr(text);
      return;
    }
    Texts& texts = call->texts();
    const std::lock_guard<Korvo3::ForkSafeMutex> guard(texts.lock);
    if (texts.queued.size() < kMaxQueued && !listed(texts.queued, text) && !listed(texts.given, text))
      texts.queued.push_back(text);
  } catch (...) {
    // Out of memory, or the record's lock held by a parked thread: the
    // warning is lost, the work goes on.
  }
}

// The texts `call` noted, taken out of its record.
inline std::vector<std::string> take_queued(CallMessages& call) {
  std::vector<std::string> texts;
  if (call.empty()) return texts;
  try {
    Texts& record = call.texts();
    const std::lock_guard<Korvo3::ForkSafeMutex> guard(record.lock);
    texts.swap(record.queued);
  } catch (...) {
  }
  return texts;
}

// Gives the warnings `call` noted, holding the interpreter lock. Returns
// false with the exception set when a filter turned one into an error; an
// exception already set (the call failed) is kept, and the warnings are
// given beside it.
inline bool warn_queued(CallMessages& call) {
  const std::vector<std::string> texts = take_queued(call);
  if (texts.empty()) return true;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  bool raised = false;
  for (const std::string& text : texts) {
    if (!warn(text)) {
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

// Raises `text`, a warning the call about to start will give, now: on the
// calling thread, holding the interpreter lock, inside a bound call. A
// filter that makes it an error raises it as the call's exception before
// any work; otherwise the call gives it no second time.
inline void warn_before_work(const std::string& text) {
  if (!python_messages::warn(text)) throw pybind11::error_already_set();
  auto* const call = static_cast<python_messages::CallMessages*>(Korvo3::message_owner());
  if (call == nullptr) return;
  python_messages::Texts& texts = call->texts();
  const std::lock_guard<Korvo3::ForkSafeMutex> guard(texts.lock);
  if (!python_messages::listed(texts.given, text)) texts.given.push_back(text);
}

// Sends the core's messages of this module through Python from now on, in
// the library's category.
inline void route_messages_through_python() {
  python_messages::make_category();
  Korvo3::set_message_hook(&python_messages::hook);
}

}  // namespace korvo_python
