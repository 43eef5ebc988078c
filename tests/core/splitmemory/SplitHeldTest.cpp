// What a split of the chain asks the memory account for against what it
// holds at once, counted here by every allocation of the process: the ask
// must not fall short of it (a memory cgroup kills a process that takes more
// than its limit), at every bond, on each road of the split.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"
#include "Utils/MeasuredMember.h"
#include "core/mps/MpsTestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVO_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KORVO_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef KORVO_COUNTS_ALLOCATIONS
#define KORVO_COUNTS_ALLOCATIONS 1
#endif

namespace {

std::atomic<long long> g_live{0}, g_peak{0};

void count(long long bytes) {
  const long long now = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

#if KORVO_COUNTS_ALLOCATIONS
// glibc's allocator under the program's own names: every block the process
// takes, from the library, Eigen, OpenBLAS or the runtime, is counted by its
// usable size.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t bytes) {
  void* p = __libc_malloc(bytes);
  if (p) count((long long)malloc_usable_size(p));
  return p;
}
void* calloc(size_t n, size_t bytes) {
  void* p = __libc_calloc(n, bytes);
  if (p) count((long long)malloc_usable_size(p));
  return p;
}
void* realloc(void* old, size_t bytes) {
  const long long before = old ? (long long)malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, bytes);
  if (p) {
    count((long long)malloc_usable_size(p) - before);
  } else if (bytes == 0 && old) {
    count(-before);
  }
  return p;
}
void* memalign(size_t align, size_t bytes) {
  void* p = __libc_memalign(align, bytes);
  if (p) count((long long)malloc_usable_size(p));
  return p;
}
void* aligned_alloc(size_t align, size_t bytes) { return memalign(align, bytes); }
int posix_memalign(void** out, size_t align, size_t bytes) {
  void* p = memalign(align, bytes);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t bytes) { return memalign(4096, bytes); }
void free(void* p) {
  if (!p) return;
  count(-(long long)malloc_usable_size(p));
  __libc_free(p);
}
}
#endif

namespace {

using namespace Korvo3;

TEST(SplitHeld, AskedCoversWhatTheSplitHolds) {
  if (!KORVO_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer runtime owns the allocator";
  // 20 qubits reach bonds of some 350 by layer 19, at every shape of split
  // a brickwork makes on the way.
  constexpr size_t n = 20, layers = 20;
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, n);
  for (size_t layer = 0; layer < layers; ++layer)
    for (const QGate& gate : mps_test::brickwork_layer(n, layer)) {
      const auto qubits = gate.qubits();
      const QStateMPS& s = walker.state();
      size_t asked = 0, dl = 0, m = 0, dr = 0;
      if (qubits.size() == 2) {
        const size_t left = std::min(qubits[0], qubits[1]);
        dl = size_t(s.gammas()[left].m_data[0].rows());
        m = size_t(s.gammas()[left].m_data[0].cols());
        dr = size_t(s.gammas()[left + 1].m_data[0].cols());
        asked = internal::entry_bytes(internal::split_entries(dl, m, dr));
      }
      const long long before = g_live.load();
      g_peak.store(before);
      walker.process_gate(gate);
      const long long held = g_peak.load() - before;
      if (asked >= kMeasuredAllocation)
        std::fprintf(stderr, "layer %2zu bonds %4zu %4zu %4zu asked %10zu held %10lld ratio %.3f\n", layer, dl, m, dr,
                     asked, held, double(asked) / double(held));
      if (qubits.size() == 2) {
        EXPECT_LE(held, (long long)asked) << "bonds " << dl << ", " << m << " and " << dr;
      }
    }
}

}  // namespace
