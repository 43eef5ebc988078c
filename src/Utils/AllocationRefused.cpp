/*
 * Asks the process's memory account for room and words byte sizes for refusal messages. Where
 * WritersTurn reports a limit, the ask and the publishing of its grant share one turn; otherwise
 * the account alone is asked and nothing is published. The text helpers touch no shared state.
 */
#include "Utils/internal/AllocationRefused.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

#include "Core/Threads/internal/MemoryLeft.h"
#include "Utils/internal/WritersTurn.h"

namespace Korvo3 {

namespace {

// "117.7 MiB (123456789 bytes)", "512 bytes".
std::string amount(size_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  double scaled = double(bytes);
  while (unit + 1 < std::size(kUnits) && scaled >= 1024.0) {
    scaled /= 1024.0;
    ++unit;
  }
  return unit == 0 ? fmt::format("{} bytes", bytes) : fmt::format("{:.1f} {} ({} bytes)", scaled, kUnits[unit], bytes);
}

}  // namespace

HeldAsk ask_and_publish(size_t bytes, size_t spare) {
  parallel::MemoryAccount& account = parallel::process_memory_account();
  if (!WritersTurn::limited()) return {account.ask(bytes, spare), {}};
  // In the turn, the reading sees every stretch written and every grant
  // published before it, and the grant is published before the next turn.
  const WritersTurn turn;
  account.left();
  HeldAsk held{account.ask(bytes, spare), {}};
  // A refused ask publishes nothing, so the caller gets the answer with an empty publication.
  if (held.answer) held.published = parallel::PublishedBytes(bytes);
  return held;
}

std::string byte_size(size_t bytes) {
  if (bytes >= 1024 && std::has_single_bit(bytes)) return power_of_two_bytes(size_t(std::countr_zero(bytes)));
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  // The highest set bit's position, rounded down to a multiple of 10, picks the unit: 123456789
  // has its top bit at 26, giving 20, so it is divided by 2^20 and reads 117.7 MiB.
  const size_t unit_bits = 10 * ((size_t(std::bit_width(bytes)) - 1) / 10);
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  return fmt::format("{} bytes ({:.1f} {})", bytes, std::ldexp(double(bytes), -int(unit_bits)), kUnits[unit_bits / 10]);
}

std::string more_than_left(size_t left) {
  return "more than the " + amount(left) +
         " this process may still allocate (its memory limits and the machine's available memory leave no more)";
}

}  // namespace Korvo3
