/*
 * Counts forks along a process's ancestry: the handler, registered at static initialisation, adds
 * one in the child and leaves the parent's count alone.
 */
#include "Core/Threads/internal/ForkGeneration.h"

#include <pthread.h>

namespace Korvo3::parallel {
namespace fork_count {

std::atomic<uint64_t> g_generation{0};

namespace {
void count_fork_in_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }
[[maybe_unused]] const int g_counted_at_fork = pthread_atfork(nullptr, nullptr, &count_fork_in_child);
}  // namespace

}  // namespace fork_count
}  // namespace Korvo3::parallel
