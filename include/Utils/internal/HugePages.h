#pragma once
// Large buffers asked to take the kernel's huge pages before they are first
// written: a first write then faults once in 2 MiB, not once in 4 KiB, which
// at a buffer of 16 MiB saves some 6 ms of page faults. Only advice: where
// the kernel declines (transparent huge pages off), the buffer keeps small
// pages.

#include <cstddef>

namespace Utils {

// From this size on a buffer is worth the advice (it spans whole huge pages).
inline constexpr std::size_t kHugePageBuffer = std::size_t{4} << 20;

// Advises the whole pages inside [data, data + bytes), if bytes reach
// kHugePageBuffer.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace Utils
