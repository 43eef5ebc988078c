// What a split of the chain asks the memory account for against what it
// holds at once, counted here by every allocation of the process: the ask
// must not fall short of it (a memory cgroup kills a process that takes more
// than its limit), at every bond, on each road of the split.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/RozudavStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"
#include "Utils/MeasuredMember.h"
#include "Utils/internal/Lapack.h"
#include "core/engine/ChildProcess.h"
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

// The brickwork walked gate by gate, each split's held bytes against its
// ask: true where none holds more than it asked for.
bool asks_cover_what_splits_hold(size_t n, size_t layers) {
  bool covered = true;
  RozudavState<QStateMPS> walker;
  walker.state().init_state(0, 0, n);
  for (size_t layer = 0; layer < layers; ++layer)
    for (const QGate& gate : mps_test::brickwork_layer(n, layer)) {
      const std::vector<size_t> qubits = gate.qubits();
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
      if (qubits.size() != 2) continue;
      // The splits the account is asked about, and any that falls short.
      if (asked >= kMeasuredAllocation || held > (long long)asked)
        std::fprintf(stderr, "layer %2zu, bonds %4zu %4zu %4zu: asked %10zu, held %10lld (%.3f)\n", layer, dl, m, dr,
                     asked, held, double(asked) / double(held));
      covered = covered && held <= (long long)asked;
    }
  return covered;
}

// Each road in a child of its own: a process that found LAPACK missing
// decomposes on Eigen alone from then on.
TEST(SplitHeld, AskedCoversWhatTheSplitHoldsOnEachRoad) {
  if (!KORVO_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer runtime owns the allocator";
  struct Case {
    const char* road;
    bool lapack;
    size_t layers;
  };
  // 20 qubits reach bonds of some 350 by layer 19, at every shape of split
  // a brickwork makes on the way; Eigen's decompositions take longer.
  for (const Case& c : {Case{"the system's LAPACK", true, 20}, Case{"Eigen alone", false, 18}}) {
    const std::string ended = engine_test::run_in_child(
        [&] {
          if (!c.lapack) Utils::lapack::load_from_for_tests("/nonexistent/libopenblas.so.0");
          return asks_cover_what_splits_hold(20, c.layers);
        },
        110);
    EXPECT_EQ(ended, "passed") << c.road;
  }
}

}  // namespace
