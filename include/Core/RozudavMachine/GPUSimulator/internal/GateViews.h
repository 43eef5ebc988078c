#pragma once
// What a kernel receives of a gate functor: a plain, trivially copyable view
// of its binding (masks, target count, dagger flag, device pointers) with the
// non-virtual device operations of the functor's class. The functor classes
// (FunGates.h) keep a virtual host interface, which a kernel argument cannot
// carry. Index groups follow the CPU engine: bit k of a matrix index belongs
// to the k-th target, except where a class says otherwise.

#include <cstddef>
#include <cstdint>

#include "Core/RozudavMachine/GPUSimulator/internal/DeviceRecords.h"

namespace QCuda {

KORVO_HOST_DEVICE inline uint64_t insert_zero_bit(uint64_t index, uint64_t bit) {
  const uint64_t low = bit - 1;
  return ((index & ~low) << 1) | (index & low);
}

struct GateFunView {
  uint64_t control_mask = 0;
  uint64_t target_mask = 0;
  uint64_t target_mask2 = 0;
  bool is_dagger = false;
  uint64_t target_count = 0;
  device_data_ptr* data_ptrs = nullptr;
  amplitude* state = nullptr;
  amplitude* matrix = nullptr;
  size_t* qubits = nullptr;

  // One device's chunk when the functor was bound to a chunk, the chain when
  // it was bound to a chain.
  KORVO_HOST_DEVICE amplitude& operator[](uint64_t j) const { return data_ptrs ? (*data_ptrs)[j] : state[j]; }
  KORVO_HOST_DEVICE bool controls_set(uint64_t index) const { return (index & control_mask) == control_mask; }
};

// ---------------------------------------------------------------- one target

struct SingleGateView : GateFunView {
  KORVO_HOST_DEVICE uint64_t insert(uint64_t i) const { return insert_zero_bit(i, target_mask); }

  // The pair (bit 0, bit 1 of the target) of group i; false where a control is 0.
  KORVO_HOST_DEVICE bool pair(uint64_t i, amplitude*& a0, amplitude*& a1) const {
    const uint64_t base = insert(i);
    if (!controls_set(base)) return false;
    a0 = &(*this)[base];
    a1 = &(*this)[base | target_mask];
    return true;
  }

  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (!pair(i, a0, a1)) return 0;
    const amplitude x = *a0, y = *a1;
    *a0 = matrix[0] * x + matrix[1] * y;
    *a1 = matrix[2] * x + matrix[3] * y;
    return 0;
  }
};

struct XView : SingleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (!pair(i, a0, a1)) return 0;
    const amplitude x = *a0;
    *a0 = *a1;
    *a1 = x;
    return 0;
  }
};

struct YView : SingleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (!pair(i, a0, a1)) return 0;
    const amplitude x = *a0, y = *a1;
    *a0 = amplitude(y.imag(), -y.real());  // -i y
    *a1 = amplitude(-x.imag(), x.real());  // i x
    return 0;
  }
};

struct ZView : SingleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (pair(i, a0, a1)) *a1 = -*a1;
    return 0;
  }
};

struct SView : SingleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (!pair(i, a0, a1)) return 0;
    const amplitude y = *a1;
    *a1 = is_dagger ? amplitude(y.imag(), -y.real()) : amplitude(-y.imag(), y.real());
    return 0;
  }
};

struct HView : SingleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const;
};

struct PhaseView : SingleGateView {  // U1, P and T: entry 3 on the 1 amplitude
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (pair(i, a0, a1)) *a1 = matrix[3] * *a1;
    return 0;
  }
};

struct RZView : SingleGateView {  // RZ and Z1: the diagonal
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude *a0, *a1;
    if (!pair(i, a0, a1)) return 0;
    *a0 = matrix[0] * *a0;
    *a1 = matrix[3] * *a1;
    return 0;
  }
};

// The squared magnitudes of a qubit's outcomes 0 and 1, summed apart: a
// state whose norm is not 1 is measured against their total.
struct OutcomeWeights {
  double zero = 0;
  double one = 0;
  KORVO_HOST_DEVICE OutcomeWeights operator+(const OutcomeWeights& other) const {
    return {zero + other.zero, one + other.one};
  }
};

// The outcome weights of group i. The squares are summed as the CPU engine
// sums them, without thrust::norm's guard against overflow, which no
// amplitude of a state comes near and which would double the work.
struct MeasureView : SingleGateView {
  KORVO_HOST_DEVICE static double weight(const amplitude& a) {
    const double re = a.real(), im = a.imag();
    return re * re + im * im;
  }
  KORVO_HOST_DEVICE OutcomeWeights operator()(uint64_t i) const {
    const uint64_t zero = insert(i);
    return {weight((*this)[zero]), weight((*this)[zero | target_mask])};
  }
};

// Keeps the amplitude of the measured outcome, scaled by `factor`, and
// clears the other.
struct NormalizeView : SingleGateView {
  double factor = 1.0;
  bool outcome = false;

  KORVO_HOST_DEVICE void operator()(uint64_t i) const {
    const uint64_t zero = insert(i), one = zero | target_mask;
    (*this)[outcome ? one : zero] *= factor;
    (*this)[outcome ? zero : one] = amplitude(0, 0);
  }
};

// ---------------------------------------------------------------- two targets

struct DoubleGateView : GateFunView {
  KORVO_HOST_DEVICE uint64_t insert(uint64_t i) const {
    const bool first_lower = target_mask < target_mask2;
    const uint64_t low = first_lower ? target_mask : target_mask2;
    const uint64_t high = first_lower ? target_mask2 : target_mask;
    return insert_zero_bit(insert_zero_bit(i, low), high);
  }

  // a[b] with b's bit 0 the first target and bit 1 the second; false where a control is 0.
  KORVO_HOST_DEVICE bool quad(uint64_t i, amplitude* a[4]) const {
    const uint64_t base = insert(i);
    if (!controls_set(base)) return false;
    a[0] = &(*this)[base];
    a[1] = &(*this)[base | target_mask];
    a[2] = &(*this)[base | target_mask2];
    a[3] = &(*this)[base | target_mask | target_mask2];
    return true;
  }

  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude* a[4];
    if (!quad(i, a)) return 0;
    const amplitude x[4] = {*a[0], *a[1], *a[2], *a[3]};
    for (int r = 0; r < 4; ++r)
      *a[r] = matrix[4 * r] * x[0] + matrix[4 * r + 1] * x[1] + matrix[4 * r + 2] * x[2] + matrix[4 * r + 3] * x[3];
    return 0;
  }
};

// CNOT and CU read the first target as the control.
struct CNOTView : DoubleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude* a[4];
    if (!quad(i, a)) return 0;
    const amplitude x = *a[1];
    *a[1] = *a[3];
    *a[3] = x;
    return 0;
  }
};

struct CZView : DoubleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude* a[4];
    if (quad(i, a)) *a[3] = -*a[3];
    return 0;
  }
};

struct SWAPView : DoubleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude* a[4];
    if (!quad(i, a)) return 0;
    const amplitude x = *a[1];
    *a[1] = *a[2];
    *a[2] = x;
    return 0;
  }
};

struct CPView : DoubleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude* a[4];
    if (quad(i, a)) *a[3] = matrix[15] * *a[3];
    return 0;
  }
};

// The lower-right block of the matrix, whose rows and columns put the
// control in the high bit, on the pair where the first target is 1.
struct CUView : DoubleGateView {
  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    amplitude* a[4];
    if (!quad(i, a)) return 0;
    const amplitude x = *a[1], y = *a[3];
    *a[1] = matrix[10] * x + matrix[11] * y;
    *a[3] = matrix[14] * x + matrix[15] * y;
    return 0;
  }
};

// ---------------------------------------------------------------- k targets

// Matrices of up to Capacity rows are applied from a copy of the group held
// by the thread; the dispatch picks the smallest capacity that fits.
template <unsigned Capacity>
struct OracleView : GateFunView {
  KORVO_HOST_DEVICE uint64_t target_bits() const {
    uint64_t bits = 0;
    for (uint64_t t = 0; t < target_count; ++t) bits |= uint64_t{1} << qubits[t];
    return bits;
  }

  // Zeros inserted at the target positions in ascending order, whatever the
  // order of the list.
  KORVO_HOST_DEVICE uint64_t insert(uint64_t i) const {
    uint64_t bits = target_bits();
    while (bits) {
      const uint64_t lowest = bits & (~bits + 1);
      i = insert_zero_bit(i, lowest);
      bits ^= lowest;
    }
    return i;
  }

  // Member r of a group: bit t of r set on the t-th listed target.
  KORVO_HOST_DEVICE uint64_t member(uint64_t base, uint64_t r) const {
    for (uint64_t t = 0; t < target_count; ++t)
      if (r >> t & 1) base |= uint64_t{1} << qubits[t];
    return base;
  }

  KORVO_HOST_DEVICE double operator()(uint64_t i) const {
    const uint64_t base = insert(i);
    if (!controls_set(base)) return 0;
    const uint64_t side = uint64_t{1} << target_count;
    amplitude group[Capacity];
    for (uint64_t c = 0; c < side; ++c) group[c] = (*this)[member(base, c)];
    for (uint64_t r = 0; r < side; ++r) {
      amplitude sum(0, 0);
      const amplitude* row = matrix + r * side;
      for (uint64_t c = 0; c < side; ++c) sum += row[c] * group[c];
      (*this)[member(base, r)] = sum;
    }
    return 0;
  }
};

inline constexpr unsigned kSmallOracleSide = 64;    // up to 6 targets
inline constexpr unsigned kLargeOracleSide = 1024;  // up to 10 targets

}  // namespace QCuda
