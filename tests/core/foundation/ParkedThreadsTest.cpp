// What a parked thread holds is never let go: a busy mark or a ForkSafeMutex
// it holds is refused with HeldByParkedThread, to a thread that was waiting
// for it when its holder parked (also inside a cancellable call, where it
// waits in slices) and to every later one, while other objects
// stay usable; a forked child, which the parked thread does not come along
// to, finds the object free. Each case runs in a child of its own, since the
// parked thread never ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "Core/BusyObjects.h"
#include "Core/Cancellation.h"
#include "Core/ForkSafeMutex.h"
#include "Core/ParkedThreads.h"
#include "core/engine/ChildProcess.h"

using Korvo3::ForkSafeMutex;
using Korvo3::HeldByParkedThread;
using Korvo3::busy_objects::Claim;
using engine_test::run_in_child;

namespace {

// One kind of lock on one object: `hold` takes it and runs `then` holding
// it; `use` takes it and gives it back. `name` is what a refusal names.
struct Kind {
  const char* label;
  std::string name;
  std::function<void(const std::function<void()>& then)> hold;
  std::function<void()> use;
  std::function<void()> use_another;  // the same kind of lock on another object
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

Kind busy_mark() {
  static int object = 0, other = 0;
  return {"BusyMark", "this StateVector",
          [](const std::function<void()>& then) {
            const Claim claim(&object, "this StateVector");
            then();
          },
          [] { const Claim claim(&object, "this StateVector"); },
          [] { const Claim claim(&other, "another StateVector"); }};
}

Kind fork_safe_mutex(const char* label, ForkSafeMutex::Wait wait) {
  // Never destroyed: a parked thread holds one.
  ForkSafeMutex* const mutex = new ForkSafeMutex(wait);
  ForkSafeMutex* const other = new ForkSafeMutex(wait);
  return {label, "the object of this lock",
          [mutex](const std::function<void()>& then) {
            const std::lock_guard guard(*mutex);
            then();
          },
          [mutex] { const std::lock_guard guard(*mutex); }, [other] { const std::lock_guard guard(*other); }};
}

// The uses of `kind` made inside a cancellable call that never ends, where
// they wait in slices.
Kind in_a_call(Kind kind, const char* label) {
  const auto inside = [](std::function<void()> use) {
    return [use] {
      const Korvo3::cancellation::Scope scope([] { return false; });
      use();
    };
  };
  kind.label = label;
  kind.use = inside(kind.use);
  kind.use_another = inside(kind.use_another);
  return kind;
}

// Whether `use` is refused with a text that starts with `name`.
bool refused_naming(const std::function<void()>& use, const std::string& name) {
  try {
    use();
    return false;
  } catch (const HeldByParkedThread& refusal) {
    return std::string(refusal.what()).rfind(name + " was left in use by a thread stopped", 0) == 0;
  }
}

using engine_test::kHangSeconds;
// A case's child holds each of its waits and its own child.
constexpr int kCaseSeconds = 3 * kHangSeconds;

// Says why the check failed, in the test's output; false.
bool failed(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return false;
}

// A thread takes the lock of `kind` and parks once a waiter has begun to
// wait for it; the waiter and a later user are refused, another object is
// not, and a forked child uses the object.
bool parked_holder_refuses_waiters(const Kind& kind) {
  // The parked thread may still be leaving park.wait() when this returns.
  static std::latch held{1}, park{1};
  std::thread([&kind] {
    kind.hold([] {
      held.count_down();
      park.wait();
      Korvo3::parked_threads::note_this_thread();
      for (;;) pause();
    });
  }).detach();
  held.wait();
  std::future<bool> waiter = std::async(std::launch::async, [&] { return refused_naming(kind.use, kind.name); });
  // Long enough for the waiter to be waiting inside the lock on a quiet
  // machine; on a loaded one it may come later and is then refused as a
  // later user is.
  if (waiter.wait_for(std::chrono::milliseconds(200)) != std::future_status::timeout)
    return failed("the waiter ended before its holder parked");
  park.count_down();
  // Well past what a loaded machine takes: a waiter not refused by then
  // waits for ever.
  if (waiter.wait_for(std::chrono::seconds(kHangSeconds)) != std::future_status::ready)
    return failed("the waiter still waits " + std::to_string(kHangSeconds) + " s after its holder parked");
  if (!waiter.get()) return failed("the waiter was not refused naming " + kind.name);
  if (!refused_naming(kind.use, kind.name)) return failed("a later user was not refused naming " + kind.name);
  kind.use_another();
  const std::string child = run_in_child(
      [&] {
        kind.use();
        return true;
      },
      kHangSeconds);
  return child == "passed" || failed("a forked child's use " + child);
}

class ParkedHolder : public testing::TestWithParam<Kind> {};

TEST_P(ParkedHolder, RefusesEveryWaiterAndNoOtherObject) {
  EXPECT_EQ(run_in_child([] { return parked_holder_refuses_waiters(GetParam()); }, kCaseSeconds), "passed");
}

INSTANTIATE_TEST_SUITE_P(Locks, ParkedHolder,
                         testing::Values(busy_mark(), fork_safe_mutex("ForkSafeMutex", ForkSafeMutex::Wait::to_the_end),
                                         in_a_call(busy_mark(), "BusyMarkInACall"),
                                         in_a_call(fork_safe_mutex("ObjectLock", ForkSafeMutex::Wait::cancellable),
                                                   "ObjectLockInACall")),
                         [](const testing::TestParamInfo<Kind>& info) { return info.param.label; });

TEST(ParkedThreads, OnlyNotedThreadsAreParkedAndNoneInAForkedChild) {
  EXPECT_EQ(run_in_child(
                [] {
                  static std::thread::id parked;
                  static std::latch noted{1};
                  std::thread([] {
                    parked = std::this_thread::get_id();
                    Korvo3::parked_threads::note_this_thread();
                    noted.count_down();
                    for (;;) pause();
                  }).detach();
                  noted.wait();
                  if (!Korvo3::parked_threads::is_parked(parked)) return failed("the noted thread is not parked");
                  if (Korvo3::parked_threads::is_parked(std::this_thread::get_id()))
                    return failed("a thread not noted is parked");
                  const std::string child =
                      run_in_child([] { return !Korvo3::parked_threads::is_parked(parked); }, kHangSeconds);
                  return child == "passed" || failed("in a forked child, the check " + child);
                },
                kCaseSeconds),
            "passed");
}

}  // namespace
