#pragma once
// A member whose size grows with the qubits (an oracle gate's matrix, a noise
// node's Kraus operators) inside an object that is copied by value wherever
// it goes: gate lists, circuits, programs, the transpiler's graphs. Its
// copies ask the process's memory account before they are made and are
// refused with std::bad_alloc naming the bytes where they do not fit, so no
// caller that copies the object has to ask; its moves take the buffer over
// and ask nothing. It is the value type it wraps in every other respect.

#include <cstddef>
#include <utility>

namespace Korvo3 {

// Allocations from this many bytes are measured against what is left: a
// reading costs some microseconds (7 with a limited cgroup level), and is
// taken only now and then for requests far below the room
// (parallel::MemoryAccount); writing 4 MiB costs a few hundred. Smaller
// copies of a MeasuredMember are the plain ones.
inline constexpr size_t kMeasuredAllocation = size_t{4} << 20;

// Kind::bytes(value): what a copy of the value takes; Kind::copy(value): the
// copy asked of the memory account first (refused, it throws the sized
// text naming what is copied), called only from kMeasuredAllocation bytes.
template <class Value, class Kind>
class MeasuredMember : public Value {
 public:
  using Value::Value;
  using Value::operator=;

  MeasuredMember() = default;
  MeasuredMember(const MeasuredMember& other) : Value(copy_of(other)) {}
  MeasuredMember(MeasuredMember&&) noexcept = default;
  // Explicit: a plain value never turns into a member by itself.
  explicit MeasuredMember(const Value& value) : Value(copy_of(value)) {}
  explicit MeasuredMember(Value&& value) noexcept : Value(std::move(value)) {}
  ~MeasuredMember() = default;

  // A refused copy leaves this value as it was.
  MeasuredMember& operator=(const MeasuredMember& other) {
    copy_from(other);
    return *this;
  }
  MeasuredMember& operator=(MeasuredMember&&) noexcept = default;
  MeasuredMember& operator=(const Value& value) {
    copy_from(value);
    return *this;
  }
  MeasuredMember& operator=(Value&& value) noexcept {
    Value::operator=(std::move(value));
    return *this;
  }

 private:
  // Below the threshold the value's own copy, made in place.
  static Value copy_of(const Value& value) {
    if (Kind::bytes(value) < kMeasuredAllocation) return value;
    return Kind::copy(value);
  }

  void copy_from(const Value& value) {
    if (Kind::bytes(value) < kMeasuredAllocation)
      Value::operator=(value);
    else
      Value::operator=(Kind::copy(value));
  }
};

}  // namespace Korvo3
