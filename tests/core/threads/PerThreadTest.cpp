// The library's per-thread objects, kept on the heap so that they take
// nothing from the stacks of threads that never use them: made once per
// thread at its first use and freed when it ends, and the random engines
// among them drawing exactly the stream of their seed, one stream per
// thread; a forked child draws a stream of its own unless the engine was
// seeded explicitly, which it then continues.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/RozudavError.h"
#include "Core/Noise/internal/RozudavError.h"
#include "Core/RozudavMachine/CPUQVM.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/RozudavMachine/internal/RozudavState.h"
#include "Core/Threads/internal/PerThread.h"
#include "core/engine/ChildProcess.h"

namespace {

using namespace Korvo3;

std::atomic<int> g_made{0};
std::atomic<int> g_freed{0};

struct Counted {
  Counted() { g_made.fetch_add(1); }
  ~Counted() { g_freed.fetch_add(1); }
};

Counted& thread_counted() {
  return parallel::first_use([] { return new Counted(); });
}

TEST(PerThread, MadeAtFirstUseOncePerThreadAndFreedWhenTheThreadEnds) {
  const int made = g_made.load(), freed = g_freed.load();
  constexpr int kThreads = 4;
  std::vector<const Counted*> first(kThreads), again(kThreads);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      first[t] = &thread_counted();
      again[t] = &thread_counted();
      // Every thread holds its object until all have made theirs, so no
      // address is reused within the check.
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(g_made.load() - made, kThreads);
  EXPECT_EQ(g_freed.load() - freed, kThreads);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(first[t], again[t]) << "thread " << t;
  EXPECT_EQ(std::set<const Counted*>(first.begin(), first.end()).size(), size_t(kThreads));
  // A thread that never asks makes none.
  std::thread([] {}).join();
  EXPECT_EQ(g_made.load() - made, kThreads);
}

// One engine of the library: its reseeding hook, and a draw that reveals
// whether the engine's next output lies in the upper half of its range.
struct Engine {
  const char* name;
  void (*reseed)(uint64_t);
  bool (*upper_half)();
};

bool generator_upper_half() { return random_generator19937(0.0, 1.0) >= 0.5; }

// Two equally likely entries: the first in the map's visiting order is taken
// for a draw below one half.
bool error_circuit_upper_half() {
  static const RozudavError error(PauliMap{{"X", 0.5}, {"I", 0.5}});
  const std::string second = std::next(error.pauli_map().begin())->first;
  return (error.error_circuit({0}).gate_operations().empty() ? "I" : "X") == second;
}

// A read-out that turns either outcome into 0 or 1 with equal weights: a draw
// below one half reads 0. A gate after the measurement keeps the run shot by
// shot, where each report is drawn as it is made.
bool read_out_upper_half() {
  NoiseModel model;
  model.add_read_out_error({{0.5, 0.5}, {0.5, 0.5}}, 0);
  QProg program;
  program << QMeasure(Qubit(0), CBit(0)) << QGate(X, {0}, {});
  CPUQVM<double> machine;
  machine.run(program, 1, model);
  return machine.result().m_counts.count("1") == 1;
}

const Engine kEngines[] = {
    {"measurements and sampling", internal::reseed_random_generator, generator_upper_half},
    {"Pauli errors", internal::reseed_error_circuit_engine, error_circuit_upper_half},
    {"read-out errors", internal::reseed_read_out_engine, read_out_upper_half},
};

// The top bits of the first `n` outputs of the standard engine of `seed`.
std::vector<bool> reference_bits(uint64_t seed, int n) {
  std::mt19937_64 reference(seed);
  std::vector<bool> bits;
  for (int i = 0; i < n; ++i) bits.push_back((reference() >> 63) != 0);
  return bits;
}

std::vector<bool> drawn_bits(const Engine& engine, int n) {
  std::vector<bool> bits;
  for (int i = 0; i < n; ++i) bits.push_back(engine.upper_half());
  return bits;
}

TEST(PerThread, EnginesDrawTheStreamOfTheirSeed) {
  for (const Engine& engine : kEngines) {
    engine.reseed(20240611);
    EXPECT_EQ(drawn_bits(engine, 128), reference_bits(20240611, 128)) << engine.name;
  }
  // The whole output, not just its top bit.
  internal::reseed_random_generator(77);
  std::mt19937_64 reference(77);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(random_generator19937(0.0, 1.0), static_cast<double>(reference()) * 0x1p-64) << i;
}

TEST(PerThread, EveryThreadDrawsItsOwnStream) {
  for (const Engine& engine : kEngines) {
    engine.reseed(5);
    std::vector<bool> other;
    std::thread([&] {
      engine.reseed(5);
      other = drawn_bits(engine, 64);
    }).join();
    EXPECT_EQ(other, reference_bits(5, 64)) << engine.name;
    // The other thread's draws left this thread's engine where it was.
    EXPECT_EQ(drawn_bits(engine, 64), reference_bits(5, 64)) << engine.name;
    // An engine never reseeded starts from a seed of its own.
    std::vector<bool> fresh_a, fresh_b;
    std::thread([&] { fresh_a = drawn_bits(engine, 64); }).join();
    std::thread([&] { fresh_b = drawn_bits(engine, 64); }).join();
    EXPECT_NE(fresh_a, fresh_b) << engine.name;
  }
}

// `n` draws of `engine` made in a forked child; empty where the child failed.
std::vector<bool> drawn_in_child(const Engine& engine, int n) {
  void* page = mmap(nullptr, static_cast<size_t>(n), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return {};
  auto* shared = static_cast<unsigned char*>(page);
  std::vector<bool> bits;
  const std::string ended = engine_test::run_in_child(
      [&] {
        for (int i = 0; i < n; ++i) shared[i] = engine.upper_half() ? 1 : 0;
        return true;
      },
      60);
  if (ended == "passed") bits.assign(shared, shared + n);
  munmap(page, static_cast<size_t>(n));
  return bits;
}

TEST(PerThread, AForkedChildDrawsAStreamOfItsOwnUnlessTheEngineWasSeeded) {
  for (const Engine& engine : kEngines) {
    // A thread of its own: its engines were never seeded explicitly.
    std::thread([&] {
      drawn_bits(engine, 8);  // the parent has drawn before it forks
      const std::vector<bool> first_child = drawn_in_child(engine, 64);
      const std::vector<bool> second_child = drawn_in_child(engine, 64);
      const std::vector<bool> parent = drawn_bits(engine, 64);
      ASSERT_EQ(first_child.size(), 64u) << engine.name;
      ASSERT_EQ(second_child.size(), 64u) << engine.name;
      EXPECT_NE(first_child, parent) << engine.name;
      EXPECT_NE(second_child, parent) << engine.name;
      EXPECT_NE(first_child, second_child) << engine.name;

      // Seeded explicitly, the child continues the stream where the parent was.
      engine.reseed(9);
      const std::vector<bool> expected = reference_bits(9, 96);
      EXPECT_EQ(drawn_bits(engine, 32), std::vector<bool>(expected.begin(), expected.begin() + 32)) << engine.name;
      EXPECT_EQ(drawn_in_child(engine, 64), std::vector<bool>(expected.begin() + 32, expected.end())) << engine.name;
      // And so does the parent.
      EXPECT_EQ(drawn_bits(engine, 64), std::vector<bool>(expected.begin() + 32, expected.end())) << engine.name;
    }).join();
  }
}

}  // namespace
