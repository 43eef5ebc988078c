/*
 * Lets a long call stop early: a thread's outermost Scope installs a context, and checkpoint()
 * throws Cancelled once that context's poll has returned true. Join lends the context to other
 * threads, which see the request but do not poll; Detached hides it for its lifetime.
 */
#include "Core/Cancellation.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Korvo3::cancellation {

struct Context {
  bool (*poll)();
  std::chrono::milliseconds interval;
  std::thread::id owner;
  std::chrono::steady_clock::time_point next_poll;
  std::atomic<bool> requested{false};
};

namespace {

thread_local Context* t_context = nullptr;

}  // namespace

Scope::Scope(bool (*poll)(), int interval_ms) {
  // Inside an outer Scope, this one's poll and interval are ignored.
  if (t_context != nullptr) return;
  const std::chrono::milliseconds interval(interval_ms);
  m_context = new Context{poll, interval, std::this_thread::get_id(), std::chrono::steady_clock::now() + interval};
  t_context = m_context;
}

Scope::~Scope() {
  if (m_context == nullptr) return;
  t_context = nullptr;
  // Threads that joined this context must have left it by now, as they hold a plain pointer to it.
  delete m_context;
}

void checkpoint() {
  Context* context = t_context;
  if (context == nullptr) return;
  if (!context->requested.load(std::memory_order_relaxed) && context->owner == std::this_thread::get_id()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= context->next_poll) {
      // Moved on before the poll, so that a checkpoint reached from within poll() does not at once
      // poll again.
      context->next_poll = now + context->interval;
      if (context->poll()) context->requested.store(true, std::memory_order_relaxed);
    }
  }
  // The request is never cleared, so each later checkpoint in this context throws again.
  if (context->requested.load(std::memory_order_relaxed)) throw Cancelled();
}

Context* current() { return t_context; }

Detached::Detached() : m_outer(t_context) { t_context = nullptr; }

Detached::~Detached() { t_context = m_outer; }

Join::Join(Context* context) : m_outer(t_context) {
  if (context != nullptr) t_context = context;
}

Join::~Join() { t_context = m_outer; }

}  // namespace Korvo3::cancellation
