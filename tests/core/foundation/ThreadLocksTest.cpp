// The library's locks across threads and fork(): a ForkSafeMutex and a busy
// object that another thread holds when the process forks are free in the
// child; what the forking thread holds stays its own; a thread that asks
// again for what it holds is refused instead of waiting for itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Core/BusyObjects.h"
#include "Core/ForkSafeMutex.h"
#include "core/engine/ChildProcess.h"

using Korvo3::ForkSafeMutex;
using Korvo3::InUseOnThisThread;
using Korvo3::busy_objects::Claim;
using engine_test::kHangSeconds;
using engine_test::run_in_child;

namespace {

// Runs `hold` on a thread of its own, which holds what it takes until the
// test ends; returns once it holds it.
class OtherHolder {
 public:
  explicit OtherHolder(std::function<void(std::latch&, std::latch&)> hold)
      : m_thread([this, hold] { hold(m_held, m_done); }) {
    m_held.wait();
  }
  ~OtherHolder() {
    m_done.count_down();
    m_thread.join();
  }

 private:
  std::latch m_held{1};
  std::latch m_done{1};
  std::thread m_thread;
};

// Four threads enter 2000 times each under the guard `enter` returns: no
// two may be inside at once, and no entry may be lost.
template <class Enter>
void expect_one_at_a_time(Enter enter) {
  std::atomic<int> inside{0};
  int count = 0;
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const auto guard = enter();
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++count;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(count, 8000);
}

}  // namespace

TEST(ForkSafeMutex, ChildTakesWhatAnotherThreadHeldAtTheFork) {
  ForkSafeMutex mutex;
  const OtherHolder holder([&](std::latch& held, std::latch& done) {
    const std::lock_guard guard(mutex);
    held.count_down();
    done.wait();
  });
  EXPECT_EQ(run_in_child([&] {
              const std::lock_guard guard(mutex);
              return mutex.held_by_this_thread();
            }, kHangSeconds),
            "passed");
}

TEST(ForkSafeMutex, ForkingThreadKeepsWhatItHolds) {
  ForkSafeMutex mutex;
  const std::lock_guard guard(mutex);
  EXPECT_EQ(run_in_child([&] {
              if (!mutex.held_by_this_thread() || mutex.try_lock()) return false;
              mutex.unlock();
              const std::lock_guard again(mutex);
              return true;
            }, kHangSeconds),
            "passed");
}

TEST(ForkSafeMutex, SameThreadIsRefusedNotDeadlocked) {
  ForkSafeMutex mutex;
  EXPECT_FALSE(mutex.held_by_this_thread());
  const std::lock_guard guard(mutex);
  EXPECT_TRUE(mutex.held_by_this_thread());
  EXPECT_FALSE(mutex.try_lock());
  try {
    mutex.lock();
    FAIL() << "a second lock on the same thread returned";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_deadlock_would_occur);
  }
  bool elsewhere = true;
  std::thread([&] { elsewhere = mutex.held_by_this_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(ForkSafeMutex, ExcludesOtherThreads) {
  ForkSafeMutex mutex;
  expect_one_at_a_time([&] { return std::lock_guard(mutex); });
}

TEST(BusyObjects, SameThreadIsRefusedWithTheObjectsName) {
  int object = 0;
  const Claim claim(&object, "this StateVector");
  try {
    const Claim again(&object, "this StateVector");
    FAIL() << "a second claim on the same thread returned";
  } catch (const InUseOnThisThread& error) {
    EXPECT_EQ(std::string(error.what()),
              "this StateVector is in use by a call on this thread; a signal handler cannot use it until the call "
              "it interrupted returns");
  }
  int other = 0;
  const Claim unrelated(&other, "another");  // objects never wait for one another
}

TEST(BusyObjects, OneObjectOneThreadAtATime) {
  int object = 0;
  expect_one_at_a_time([&] { return Claim(&object, "object"); });
}

TEST(BusyObjects, OtherObjectsDoNotWaitForAHeldOne) {
  int held = 0, free = 0;
  // Made before the holder, so that it ends after the holder lets go.
  std::future<void> claimed;
  const OtherHolder holder([&](std::latch& marked, std::latch& done) {
    const Claim claim(&held, "held");
    marked.count_down();
    done.wait();
  });
  // On a thread of its own, so that a claim that waited for `held` fails
  // the test instead of hanging it.
  claimed = std::async(std::launch::async, [&] { const Claim claim(&free, "free"); });
  EXPECT_EQ(claimed.wait_for(std::chrono::seconds(kHangSeconds)), std::future_status::ready);
}

// The form that never waits: it marks a free object, leaves one that
// another thread holds to it (and holds nothing then), and refuses this
// thread's own as the waiting form does.
TEST(BusyObjects, TryingNeverWaits) {
  int held = 0, free = 0;
  std::future<void> tried;
  const OtherHolder holder([&](std::latch& marked, std::latch& done) {
    const Claim claim(&held, "held");
    marked.count_down();
    done.wait();
  });
  // On a thread of its own, so that a try that waited fails the test
  // instead of hanging it.
  tried = std::async(std::launch::async, [&] {
    const Claim busy(&held, "held", std::try_to_lock);
    EXPECT_FALSE(busy.owns());
    {
      const Claim taken(&free, "free", std::try_to_lock);
      EXPECT_TRUE(taken.owns());
      EXPECT_THROW(Claim(&free, "free", std::try_to_lock), InUseOnThisThread);
    }
    const Claim again(&free, "free", std::try_to_lock);  // let go when the first ended
    EXPECT_TRUE(again.owns());
  });
  ASSERT_EQ(tried.wait_for(std::chrono::seconds(kHangSeconds)), std::future_status::ready);
  tried.get();
}

TEST(BusyObjects, TryingExcludesOtherThreads) {
  int object = 0;
  // Each thread tries until it marks the object, then holds it as the
  // waiting form would.
  expect_one_at_a_time([&] {
    for (;;) {
      auto claim = std::make_unique<Claim>(&object, "object", std::try_to_lock);
      if (claim->owns()) return claim;
      std::this_thread::yield();
    }
  });
}

TEST(BusyObjects, ChildTakesWhatAnotherThreadHeldAndKeepsItsOwn) {
  int theirs = 0, mine = 0;
  const OtherHolder holder([&](std::latch& marked, std::latch& done) {
    const Claim claim(&theirs, "theirs");
    marked.count_down();
    done.wait();
  });
  const Claim claim(&mine, "mine");
  EXPECT_EQ(run_in_child([&] {
              { const Claim again(&theirs, "theirs"); }
              try {
                const Claim again(&mine, "mine");
                return false;
              } catch (const InUseOnThisThread&) {
                return true;
              }
            }, kHangSeconds),
            "passed");
}
