// Work handed to a thread of a known stack: the caller's thread starts, waits
// for and joins it from a stack of its own, and what the work does, throws or
// is asked to end comes back to the caller as if it had run there; the caller
// may have little stack left.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "Core/Cancellation.h"
#include "Utils/internal/DeepStack.h"

namespace {

// Runs `body` on a thread of `stack` bytes and waits for it.
void on_thread_of(size_t stack, const std::function<void()>& body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
}

enum class Outcome { Returned, Threw, Cancelled };

// What one handover gave the caller, and on which thread its work ran.
struct Handed {
  Outcome outcome = Outcome::Returned;
  bool ran_elsewhere = false;
  int value = 0;
};

std::atomic<bool> g_end_asked{false};
bool end_asked() { return g_end_asked.load(); }

Handed hand_over(const std::function<void()>& work) {
  Handed handed;
  const std::thread::id caller = std::this_thread::get_id();
  struct Context {
    const std::function<void()>* work;
    std::thread::id caller;
    Handed* handed;
  } context{&work, caller, &handed};
  try {
    Utils::run_on_known_stack(
        [](void* argument) {
          auto& c = *static_cast<Context*>(argument);
          c.handed->ran_elsewhere = std::this_thread::get_id() != c.caller;
          (*c.work)();
        },
        &context);
  } catch (const Korvo3::cancellation::Cancelled&) {
    handed.outcome = Outcome::Cancelled;
  } catch (const std::runtime_error&) {
    handed.outcome = Outcome::Threw;
  }
  return handed;
}

struct Case {
  const char* name;
  bool cancellable;  // a scope whose poll asks for the end is open
  std::function<void(Handed&)> work;
  Outcome expected;
  int expected_value;
};

}  // namespace

TEST(KnownStack, WorkRunsElsewhereAndItsOutcomeReachesTheCaller) {
  Handed* current = nullptr;
  const Case cases[] = {
      {"returns", false, [](Handed& h) { h.value = 42; }, Outcome::Returned, 42},
      {"throws", false, [](Handed&) { throw std::runtime_error("deep"); }, Outcome::Threw, 0},
      {"is ended by the caller's call",
       true,
       [](Handed& h) {
         // Checkpoints on the worker end with the call once the caller's poll,
         // made from its wait, asked for the end.
         for (int i = 0; i < 2000; ++i) {
           Korvo3::cancellation::checkpoint();
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
         h.value = 1;
       },
       Outcome::Cancelled, 0},
  };
  for (size_t stack : {size_t{0}, size_t{64} << 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (stack ? " from a 64 KiB thread" : " from the test's thread"));
      Handed handed;
      const auto body = [&] {
        g_end_asked = c.cancellable;
        if (c.cancellable) {
          const Korvo3::cancellation::Scope scope(&end_asked, 1);
          handed = hand_over([&] { c.work(*current); });
        } else {
          handed = hand_over([&] { c.work(*current); });
        }
        g_end_asked = false;
      };
      Handed worker_side;
      current = &worker_side;
      if (stack == 0)
        body();
      else
        on_thread_of(stack, body);
      EXPECT_TRUE(handed.ran_elsewhere);
      EXPECT_EQ(handed.outcome, c.expected);
      EXPECT_EQ(worker_side.value, c.expected_value);
    }
  }
}
