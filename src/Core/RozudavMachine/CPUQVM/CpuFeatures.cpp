#include <atomic>

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Korvo3 {
namespace {

std::atomic<bool> g_force_portable{false};

#if defined(__x86_64__) || defined(__i386__)
uint64_t read_xcr0() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

bool probe_avx2_fma() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 7) return false;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  const bool fma = ecx & (1u << 12);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  // The vector registers are usable only when the operating system saves
  // the SSE and AVX state (XCR0 bits 1 and 2); otherwise AVX code faults.
  if (!fma || !osxsave || !avx || (read_xcr0() & 0x6) != 0x6) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return ebx & (1u << 5);
}
#else
bool probe_avx2_fma() { return false; }
#endif

}  // namespace

namespace internal {
bool hardware_supports_avx2() {
  static const bool supported = probe_avx2_fma();
  return supported;
}

void force_portable_kernels(bool force) { g_force_portable.store(force, std::memory_order_relaxed); }
}  // namespace internal

bool is_supported_avx2() {
  return !g_force_portable.load(std::memory_order_relaxed) && internal::hardware_supports_avx2();
}

}  // namespace Korvo3
