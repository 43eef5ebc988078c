// The library's locks across threads and fork(): a ForkSafeMutex and a busy
// object that another thread holds when the process forks are free in the
// child; what the forking thread holds stays its own; a thread that asks
// again for what it holds is refused instead of waiting for itself.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Core/BusyObjects.h"
#include "Core/ForkSafeMutex.h"

using Korvo3::ForkSafeMutex;
using Korvo3::InUseOnThisThread;
using Korvo3::busy_objects::Claim;

namespace {

// Runs `check` in a forked child that an alarm ends if it hangs; the child's
// exit status (0 when `check` returned true), or -1 when a signal ended it.
int status_in_child(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds what `take` takes on a thread of its own until the test ends, and
// returns once it is held.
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

}  // namespace

TEST(ForkSafeMutex, ChildTakesWhatAnotherThreadHeldAtTheFork) {
  ForkSafeMutex mutex;
  const OtherHolder holder([&](std::latch& held, std::latch& done) {
    const std::lock_guard guard(mutex);
    held.count_down();
    done.wait();
  });
  EXPECT_EQ(status_in_child([&] {
              const std::lock_guard guard(mutex);
              return mutex.held_by_this_thread();
            }),
            0);
}

TEST(ForkSafeMutex, ForkingThreadKeepsWhatItHolds) {
  ForkSafeMutex mutex;
  const std::lock_guard guard(mutex);
  EXPECT_EQ(status_in_child([&] {
              if (!mutex.held_by_this_thread() || mutex.try_lock()) return false;
              mutex.unlock();
              const std::lock_guard again(mutex);
              return true;
            }),
            0);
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
  std::atomic<int> inside{0};
  int count = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const std::lock_guard guard(mutex);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++count;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(count, 8000);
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
  std::atomic<int> inside{0};
  int count = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const Claim claim(&object, "object");
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++count;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(count, 8000);
}

TEST(BusyObjects, OtherObjectsDoNotWaitForAHeldOne) {
  int held = 0, free = 0;
  const OtherHolder holder([&](std::latch& marked, std::latch& done) {
    const Claim claim(&held, "held");
    marked.count_down();
    done.wait();
  });
  // In a child, so that a wait would end in the alarm rather than hang.
  EXPECT_EQ(status_in_child([&] {
              const Claim claim(&free, "free");
              return true;
            }),
            0);
}

TEST(BusyObjects, ChildTakesWhatAnotherThreadHeldAndKeepsItsOwn) {
  int theirs = 0, mine = 0;
  const OtherHolder holder([&](std::latch& marked, std::latch& done) {
    const Claim claim(&theirs, "theirs");
    marked.count_down();
    done.wait();
  });
  const Claim claim(&mine, "mine");
  EXPECT_EQ(status_in_child([&] {
              { const Claim again(&theirs, "theirs"); }
              try {
                const Claim again(&mine, "mine");
                return false;
              } catch (const InUseOnThisThread&) {
                return true;
              }
            }),
            0);
}
