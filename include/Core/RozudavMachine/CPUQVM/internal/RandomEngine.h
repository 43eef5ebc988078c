#pragma once
// The per-thread engines behind random_generator19937, for the library's
// other draws and for deterministic tests.

#include <cstdint>
#include <random>

#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"

namespace Korvo3 {

namespace internal {
// C++-only hook for deterministic tests: reseeds the calling thread's engine.
void reseed_random_generator(uint64_t seed);

// A seed for a new per-thread engine: the clock mixed with a process-wide
// serial number, so threads started in the same clock tick still differ.
uint64_t fresh_engine_seed();

// The calling thread's engine behind random_generator19937, for draws from
// other distributions that must follow the same seeding.
std::mt19937_64& thread_engine();

// One 64-bit output of `engine` scaled into [0, 1).
double unit_draw(std::mt19937_64& engine);
}  // namespace internal

}  // namespace Korvo3
