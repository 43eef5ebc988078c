#include <atomic>

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Korvo3 {
namespace {

std::atomic<bool> g_force_portable{false};
std::atomic<bool> g_force_avx2{false};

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

bool probe_avx512f() {
  if (!probe_avx2_fma()) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  // The 512-bit registers and the mask registers are usable only when the
  // operating system saves them too (XCR0 bits 5 to 7).
  return (ebx & (1u << 16)) && (read_xcr0() & 0xe6) == 0xe6;
}
#else
bool probe_avx2_fma() { return false; }
bool probe_avx512f() { return false; }
#endif

}  // namespace

namespace internal {
bool hardware_supports_avx2() {
  static const bool supported = probe_avx2_fma();
  return supported;
}

bool hardware_supports_avx512() {
  static const bool supported = probe_avx512f();
  return supported;
}

void force_portable_kernels(bool force) { g_force_portable.store(force, std::memory_order_relaxed); }
void force_avx2_kernels(bool force) { g_force_avx2.store(force, std::memory_order_relaxed); }
}  // namespace internal

bool is_supported_avx2() {
  return !g_force_portable.load(std::memory_order_relaxed) && internal::hardware_supports_avx2();
}

bool is_supported_avx512() {
  return is_supported_avx2() && !g_force_avx2.load(std::memory_order_relaxed) && internal::hardware_supports_avx512();
}

}  // namespace Korvo3
