#pragma once
// A std::bad_alloc that says what was asked for; the library's own says
// nothing. Python's bindings turn it into MemoryError with this text.

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "Core/Threads/internal/MemoryLeft.h"
#include "Core/Threads/internal/PublishedGrants.h"
#include "Utils/MeasuredMember.h"  // kMeasuredAllocation
#include "Utils/internal/LazyText.h"

namespace Korvo3 {

class AllocationRefused : public std::bad_alloc {
 public:
  // `reason`: why, where the text ends with it (refused()).
  explicit AllocationRefused(std::string text, std::string reason = "")
      : m_text(std::move(text)), m_reason(std::move(reason)) {}
  const char* what() const noexcept override { return m_text.c_str(); }
  const std::string& reason() const noexcept { return m_reason; }

 private:
  std::string m_text;
  std::string m_reason;
};

// "2^45 bytes (32 TiB)": a size of 2^bits bytes, in the largest binary unit
// that leaves a whole number.
inline std::string power_of_two_bytes(size_t bits) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const size_t unit = bits / 10 < 6 ? bits / 10 : 6;
  const std::string power = "2^" + std::to_string(bits) + " bytes";
  if (unit == 0 || bits - 10 * unit >= 64) return power;
  return power + " (" + std::to_string(size_t{1} << (bits - 10 * unit)) + " " + kUnits[unit] + ")";
}

// "123456789 bytes (117.7 MiB)", "2^34 bytes (16 GiB)" for a power of two,
// "512 bytes" below a KiB: a size as every refusal names it.
std::string byte_size(size_t bytes);

// `bytes` more, beside `released` bytes the allocation frees first, asked of
// the process's memory account (its memory cgroups, its address-space limit
// and the machine's available memory, less what other threads were granted
// and have not written yet). Refused, the answer holds what was left;
// granted, it holds the grant, which the caller keeps until it has written
// the bytes. Below kMeasuredAllocation, or where nothing limits, always
// granted. A cgroup kills a process that takes more than its limit instead
// of refusing it the memory, so sizes the caller asks for are compared
// before they are allocated.
// Inline: most asks are small, and a call of a few microseconds makes several.
inline parallel::MemoryAnswer ask_memory(size_t bytes, size_t released = 0) {
  if (bytes < kMeasuredAllocation || bytes <= released) return {};
  return parallel::process_memory_account().ask(bytes - released);
}

// "more than the 1.9 GiB (2040109465 bytes) this process may still allocate
// (its memory limits and the machine's available memory leave no more)":
// the reason of a refusal where ask_memory gave `left`.
std::string more_than_left(size_t left);
inline constexpr const char* kMoreThanCanBeAllocated = "more than can be allocated";

// The one text of every refused allocation: "<subject> needs <size>,
// <reason>", the reason more_than_left's or kMoreThanCanBeAllocated.
inline AllocationRefused refused(const std::string& subject, const std::string& size, const std::string& reason) {
  return AllocationRefused(subject + " needs " + size + ", " + reason, reason);
}

// What Python's MemoryError says of a std::bad_alloc from an allocation that
// is not sized by the caller's request, which no refusal names.
inline constexpr const char* kUnsizedRefusal = "an allocation of this call needs more than can be allocated";

// What measured() holds while its make() runs: the grant and, under a
// limited memory cgroup, the same bytes published to the other processes
// there.
struct HeldAsk {
  parallel::MemoryAnswer answer;
  parallel::PublishedBytes published;
};

// ask_memory(bytes) past the threshold for bytes that the asker writes over
// a while, not a stretch at a time, leaving `spare` as MemoryAccount::ask
// does: under a memory cgroup with a limit, asked in a turn of the cgroup's
// writers (WritersTurn.h) and published (PublishedGrants.h), so that no
// other process is granted the same room while they are written; elsewhere
// the account's answer alone.
HeldAsk ask_and_publish(size_t bytes, size_t spare = 0);

// ask_memory(bytes, released) for a grant its holder keeps while it makes
// and writes the bytes over a while, not a stretch at a time: from the
// threshold on, asked and published as ask_and_publish does.
inline HeldAsk ask_held(size_t bytes, size_t released = 0) {
  if (bytes < kMeasuredAllocation || bytes <= released) return {};
  return ask_and_publish(bytes - released);
}

// make(), which allocates and writes `bytes` (subject: what they hold, with
// its caller; a text, or a callable that builds it only for a refusal),
// asked of the memory account first and published while it runs (the
// buffers it makes are not written a stretch at a time); refused there, or
// by the allocator, it throws the one text.
template <class Subject, class Make>
auto measured(const Subject& subject, size_t bytes, Make&& make) {
  const HeldAsk held = ask_held(bytes);
  if (!held.answer) throw refused(text_of(subject), byte_size(bytes), more_than_left(*held.answer.left_short));
  try {
    return make();
  } catch (const AllocationRefused&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw refused(text_of(subject), byte_size(bytes), kMoreThanCanBeAllocated);
  }
}

}  // namespace Korvo3
