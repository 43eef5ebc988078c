#pragma once
// A fixed table of results keyed by the exact bits of their inputs. A
// translation meets the same constant gates (the H and S of a rule, a run
// that is one of them) again and again; a value found here is the one the
// computation made the first time, bit for bit, so taking it changes no
// output. Direct-mapped: a clash replaces the older entry.

#include <array>
#include <cstdint>
#include <cstring>

namespace Korvo3 {

template <size_t Words, class Value, size_t Slots = 64>
class ExactMemo {
  static_assert((Slots & (Slots - 1)) == 0, "ExactMemo: Slots must be a power of two");

 public:
  using Key = std::array<uint64_t, Words>;

  // The value kept for `key`, or nullptr.
  const Value* find(const Key& key) const {
    const Entry& entry = m_entries[slot(key)];
    return entry.used && entry.key == key ? &entry.value : nullptr;
  }

  const Value& keep(const Key& key, const Value& value) {
    Entry& entry = m_entries[slot(key)];
    entry.key = key;
    entry.value = value;
    entry.used = true;
    return entry.value;
  }

  static uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  }

 private:
  // Nothing but the flag is set up front: a call on a few gates pays for
  // no more than the slots it fills.
  struct Entry {
    Key key;
    Value value;
    bool used = false;
  };

  static size_t slot(const Key& key) {
    uint64_t h = 0;
    for (const uint64_t word : key) h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h >> 40) & (Slots - 1);
  }

  std::array<Entry, Slots> m_entries;
};

}  // namespace Korvo3
