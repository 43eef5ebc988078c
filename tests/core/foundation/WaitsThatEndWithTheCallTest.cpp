// A wait for an object that another thread's call holds, made inside a
// cancellable call, ends with Cancelled once the call's poll asks for the
// end: the waiter holds nothing then, the holder keeps the object and lets
// it go as usual, and a later waiter takes it. A lock held only a moment is
// waited for to the end, without polls. Each case runs in a child of its
// own, where a wait that never ends meets the time limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "Core/BusyObjects.h"
#include "Core/Cancellation.h"
#include "Core/ForkSafeMutex.h"
#include "core/engine/ChildProcess.h"

using Korvo3::ForkSafeMutex;
using Korvo3::busy_objects::Claim;
using engine_test::run_in_child;
namespace cancellation = Korvo3::cancellation;

namespace {

// The poll counts its calls and asks for the end once `g_end` is set.
std::atomic<int> g_polls{0};
std::atomic<bool> g_end{false};

bool counting_poll() {
  ++g_polls;
  return g_end.load();
}

// One kind of wait: `hold` takes what the waiter waits for and runs `then`
// holding it; `wait` takes it and lets it go; `as_the_holder_left_it` says,
// from a third thread, that the holder holds it and the waiter nothing.
struct Kind {
  const char* label;
  std::function<void(const std::function<void()>& then)> hold;
  std::function<void()> wait;
  std::function<bool()> as_the_holder_left_it;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

bool try_lock_and_let_go(ForkSafeMutex& mutex) {
  if (!mutex.try_lock()) return false;
  mutex.unlock();
  return true;
}

Kind busy_mark() {
  static int object = 0;
  return {"BusyMark",
          [](const std::function<void()>& then) {
            const Claim claim(&object, "this StateVector");
            then();
          },
          [] { const Claim claim(&object, "this StateVector"); },
          [] { return !Claim(&object, "this StateVector", std::try_to_lock).owns(); }};
}

Kind object_lock() {
  static ForkSafeMutex* const mutex = new ForkSafeMutex(ForkSafeMutex::Wait::cancellable);
  return {"ObjectLock",
          [](const std::function<void()>& then) {
            const std::lock_guard guard(*mutex);
            then();
          },
          [] { const std::lock_guard guard(*mutex); }, [] { return !try_lock_and_let_go(*mutex); }};
}

// Both taken at once, as an append takes its two circuits: the free one
// must not stay taken when the wait for the other ends.
Kind two_object_locks() {
  static ForkSafeMutex* const free = new ForkSafeMutex(ForkSafeMutex::Wait::cancellable);
  static ForkSafeMutex* const held = new ForkSafeMutex(ForkSafeMutex::Wait::cancellable);
  return {"TwoObjectLocks",
          [](const std::function<void()>& then) {
            const std::lock_guard guard(*held);
            then();
          },
          [] {
            std::unique_lock first(*free, std::defer_lock);
            std::unique_lock second(*held, std::defer_lock);
            std::lock(first, second);
          },
          [] { return try_lock_and_let_go(*free) && !try_lock_and_let_go(*held); }};
}

// How long a step may take before its wait counts as one that never ends:
// within the child's limit, so that the step that hung is named.
constexpr int kChildSeconds = engine_test::kHangSeconds;
constexpr int kStepSeconds = kChildSeconds - 20;

// Waits until `done` or kStepSeconds have passed; whether `done`, naming
// `what` in the test's output where it never came.
bool soon(const std::function<bool()>& done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStepSeconds);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done()) return true;
  std::fprintf(stderr, "still not %s after %d s\n", what, kStepSeconds);
  return false;
}

// What a waiter's wait did: null while it waits, then "took it" or
// "cancelled".
using Outcome = std::shared_ptr<std::atomic<const char*>>;

// Runs `kind.wait` inside a cancellable call on a thread of its own, left to
// itself: a failed check returns without waiting for a wait that never ends.
Outcome start_waiter(const Kind& kind) {
  const Outcome outcome = std::make_shared<std::atomic<const char*>>(nullptr);
  std::thread([wait = kind.wait, outcome] {
    try {
      const cancellation::Scope scope(&counting_poll, 5);
      wait();
      *outcome = "took it";
    } catch (const cancellation::Cancelled&) {
      *outcome = "cancelled";
    }
  }).detach();
  return outcome;
}

bool ended_with(const Outcome& outcome, const std::string& how) {
  if (!soon([&] { return outcome->load() != nullptr; }, "ended: the waiter still waits")) return false;
  if (outcome->load() == how) return true;
  std::fprintf(stderr, "the waiter %s, where it should have %s\n", outcome->load(), how.c_str());
  return false;
}

// A waiter that polls while it waits is ended by its poll and leaves the
// object to the holder; a second one, whose poll never asks for the end,
// takes the object once the holder lets it go.
bool wait_ends_with_the_call(const Kind& kind) {
  const auto held = std::make_shared<std::latch>(1), let_go = std::make_shared<std::latch>(1);
  const auto holder_done = std::make_shared<std::atomic<bool>>(false);
  std::thread([hold = kind.hold, held, let_go, holder_done] {
    hold([&] {
      held->count_down();
      let_go->wait();
    });
    *holder_done = true;
  }).detach();
  held->wait();

  const Outcome first = start_waiter(kind);
  if (!soon([] { return g_polls.load() >= 3; }, "polled three times by the first waiter")) return false;
  g_end = true;
  if (!ended_with(first, "cancelled")) return false;
  if (!kind.as_the_holder_left_it()) {
    std::fprintf(stderr, "the cancelled waiter did not leave the object to its holder\n");
    return false;
  }

  g_end = false;
  g_polls = 0;
  const Outcome second = start_waiter(kind);
  if (!soon([] { return g_polls.load() >= 2; }, "polled twice by the second waiter")) return false;
  let_go->count_down();
  if (!ended_with(second, "took it") || !soon([&] { return holder_done->load(); }, "done: the holder")) return false;
  if (kind.as_the_holder_left_it()) {
    std::fprintf(stderr, "the object is still held after both let it go\n");
    return false;
  }
  return true;
}

class WaitInsideACall : public testing::TestWithParam<Kind> {};

TEST_P(WaitInsideACall, EndsWhenThePollSaysSoAndLeavesTheObjectToItsHolder) {
  EXPECT_EQ(run_in_child([] { return wait_ends_with_the_call(GetParam()); }, kChildSeconds), "passed");
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitInsideACall, testing::Values(busy_mark(), object_lock(), two_object_locks()),
                         [](const testing::TestParamInfo<Kind>& info) { return info.param.label; });

// A lock held a moment may be taken where no exception may leave: inside a
// call whose poll asks for the end at once, its wait neither polls nor ends.
TEST(WaitInsideACall, ALockHeldAMomentIsWaitedForToTheEnd) {
  EXPECT_EQ(run_in_child(
                [] {
                  static ForkSafeMutex mutex;
                  std::latch held{1}, let_go{1};
                  std::thread holder([&] {
                    const std::lock_guard guard(mutex);
                    held.count_down();
                    let_go.wait();
                  });
                  held.wait();
                  g_end = true;
                  std::atomic<bool> took{false};
                  std::thread waiting([&] {
                    const cancellation::Scope scope(&counting_poll, 5);
                    const std::lock_guard guard(mutex);
                    took = true;
                  });
                  // Long enough for a waiter that polls to have polled.
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  const bool waited = !took.load();
                  let_go.count_down();
                  holder.join();
                  waiting.join();
                  return waited && took.load() && g_polls.load() == 0;
                },
                kChildSeconds),
            "passed");
}

}  // namespace
