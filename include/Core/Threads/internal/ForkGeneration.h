#pragma once
// How many forks separate this process from the one that started the
// program: 0 there, one more in each forked child. Per-thread state that a
// child must not share with its parent (a random engine's stream) keeps the
// generation it was made in and renews itself where it differs, at the cost
// of one relaxed load at each use; an at-fork handler could not reach the
// per-thread objects of the forking thread without a list of them.

#include <atomic>
#include <cstdint>

namespace Korvo3::parallel {

namespace fork_count {
extern std::atomic<uint64_t> g_generation;
}

inline uint64_t fork_generation() { return fork_count::g_generation.load(std::memory_order_relaxed); }

}  // namespace Korvo3::parallel
