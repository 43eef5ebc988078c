#pragma once
// The per-thread engines behind random_generator19937, for the library's
// other draws and for deterministic tests.

#include <cstdint>
#include <random>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/Threads/internal/ForkGeneration.h"

namespace Korvo3 {

namespace internal {
// A thread's engine. One seeded from the clock draws a fresh seed in a
// forked child before its first draw there: otherwise every child forked
// from the thread would draw the numbers the parent draws next, and work
// spread over forked workers would repeat itself. One seeded explicitly
// (the reseed hooks below) keeps its stream in a child, continuing from
// where the parent was at the fork: the run it was seeded for stays
// reproducible.
class ThreadEngine {
 public:
  ThreadEngine();

  std::mt19937_64& engine() {
    if (m_generation != parallel::fork_generation()) [[unlikely]]
      renew_after_fork();
    return m_engine;
  }

  void seed(uint64_t seed);

 private:
  void renew_after_fork();

  std::mt19937_64 m_engine;
  uint64_t m_generation;
  bool m_seeded = false;
};

// C++-only hook for deterministic tests: reseeds the calling thread's engine.
void reseed_random_generator(uint64_t seed);

// A seed for a new per-thread engine: the clock mixed with a process-wide
// serial number and the process id, so threads started in the same clock
// tick still differ, and so do children forked from one process.
uint64_t fresh_engine_seed();

// The calling thread's engine behind random_generator19937, for draws from
// other distributions that must follow the same seeding.
std::mt19937_64& thread_engine();

// One 64-bit output of `engine` scaled into [0, 1).
double unit_draw(std::mt19937_64& engine);
}  // namespace internal

}  // namespace Korvo3
