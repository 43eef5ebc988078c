/*
 * Supplies the random draws from 64-bit Mersenne Twister engines that are looked up per thread. A
 * draw fetches the calling thread's engine and scales one 64-bit output into the requested
 * interval. Engines start from a seed mixed out of clock, process id and a shared counter, until
 * an explicit reseed replaces it for the calling thread's engine.
 */
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/PerThread.h"

#include <unistd.h>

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

}  // namespace

namespace internal {

ThreadEngine::ThreadEngine() : m_engine(fresh_engine_seed()), m_generation(parallel::fork_generation()) {}

void ThreadEngine::seed(uint64_t seed) {
  m_engine.seed(seed);
  m_seeded = true;
}

// An explicitly seeded engine carries its sequence on across a fork; otherwise parent and child
// would repeat the same draws.
void ThreadEngine::renew_after_fork() {
  m_generation = parallel::fork_generation();
  if (!m_seeded) m_engine.seed(fresh_engine_seed());
}

namespace {
ThreadEngine& draws_engine() {
  return parallel::first_use([] { return new ThreadEngine(); });
}
}  // namespace

std::mt19937_64& thread_engine() { return draws_engine().engine(); }

}  // namespace internal

using internal::thread_engine;

double random_generator19937(double begin, double end) {
  return internal::unit_draw(thread_engine()) * (end - begin) + begin;
}

namespace internal {

void reseed_random_generator(uint64_t seed) { draws_engine().seed(seed); }

uint64_t fresh_engine_seed() {
  static std::atomic<uint64_t> engines_made{0};
  const uint64_t serial = engines_made.fetch_add(1, std::memory_order_relaxed);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const uint64_t process = static_cast<uint64_t>(getpid());
  // The serial separates engines made within the same clock tick, and the nested mixing keeps
  // neighbouring serials or process ids from cancelling out in the XOR.
  return splitmix64(ticks ^ splitmix64(serial ^ splitmix64(process)));
}

double unit_draw(std::mt19937_64& engine) {
  // Rounding can carry 2^64 - 1 up to 1.0; pull it back so the interval stays half-open.
  const double unit = static_cast<double>(engine()) * 0x1p-64;
  return unit < 1.0 ? unit : std::nextafter(1.0, 0.0);
}

}  // namespace internal

}  // namespace Korvo3
