#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

namespace Korvo3 {
namespace {

uint64_t splitmix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Two threads that start in the same clock tick still get different seeds.
uint64_t fresh_seed() {
  static std::atomic<uint64_t> engines_made{0};
  const uint64_t serial = engines_made.fetch_add(1, std::memory_order_relaxed);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return splitmix64(ticks ^ splitmix64(serial));
}

struct ThreadEngine {
  std::mt19937_64 engine;
  bool seeded = false;
};

ThreadEngine& thread_engine() {
  thread_local ThreadEngine state;
  if (!state.seeded) {
    state.engine.seed(fresh_seed());
    state.seeded = true;
  }
  return state;
}

}  // namespace

double random_generator19937(double begin, double end) {
  // One 64-bit output scaled by 2^-64; the rounding up to 1 is pulled back
  // below 1 so the interval stays half-open.
  double unit = static_cast<double>(thread_engine().engine()) * 0x1p-64;
  if (unit >= 1.0) unit = std::nextafter(1.0, 0.0);
  return unit * (end - begin) + begin;
}

namespace internal {
void reseed_random_generator(uint64_t seed) {
  ThreadEngine& state = thread_engine();
  state.engine.seed(seed);
}
}  // namespace internal

}  // namespace Korvo3
