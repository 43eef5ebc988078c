// Measurements on the chain: the outcome weights come from the qubit's own
// tensor with the Schmidt vectors on both sides, and identity re-splits
// outwards bring the Schmidt vectors back after the projection.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "ChainSampling.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"
#include "Utils/internal/AllocationRefused.h"

namespace Korvo3 {
namespace {

struct OutcomeWeights {
  double zero = 0.0;
  double one = 0.0;
  double total() const { return zero + one; }
};

// The squared norms of the two halves of the qubit's tensor. A chain whose
// norm is not 1 (after a non-unitary matrix) has weights that do not sum to
// 1; the draws divide by their sum, as the CPU engine's do.
OutcomeWeights weights_of(const QStateMPS& state, size_t qubit) {
  const size_t position = state.position_of_qubit()[qubit];
  const MPS_Tensor site = state.convert_qstate_to_mps_form(position, position);
  return {site.m_data[0].squaredNorm(), site.m_data[1].squaredNorm()};
}

// Also true for NaN weights.
void check_measurable(const QStateMPS& state, size_t qubit) {
  if (!(weights_of(state, qubit).total() > 0))
    KORVO_THROW("cannot measure a state whose norm is zero");
}

// The bytes a row of `listed` outcomes takes in the table: the vector's own,
// and the block glibc's allocator gives its elements (their bytes and a
// word of its own, rounded up to 16, at least 32).
long double row_bytes(size_t listed) {
  const long double elements = sizeof(size_t) * static_cast<long double>(listed);
  if (listed == 0) return sizeof(std::vector<size_t>);
  const long double block = std::max(32.0L, std::ceil((elements + 8.0L) / 16.0L) * 16.0L);
  return sizeof(std::vector<size_t>) + block;
}

// Shots whose table would not fit what the process may still allocate are
// refused before anything is allocated: past a memory cgroup's limit the
// process would be killed instead. The grant is the caller's to hold, and
// published, while the walks fill the table row by row.
HeldAsk table_room(uint64_t shots, size_t listed) {
  const long double needed = row_bytes(listed) * static_cast<long double>(shots);
  const size_t bytes = needed >= 0x1p63L ? SIZE_MAX : static_cast<size_t>(needed);
  HeldAsk held = ask_held(bytes);
  if (!held.answer)
    throw refused(fmt::format("measure_all_noncollapsing: a table of {} shots of {} outcomes", shots, listed),
                  byte_size(bytes), more_than_left(*held.answer.left_short));
  return held;
}

}  // namespace

bool QStateMPS::measure_natural(size_t qubit, double draw) {
  const OutcomeWeights w = weights_of(*this, qubit);
  if (!(w.total() > 0)) KORVO_THROW("cannot measure a state whose norm is zero");
  bool one = !(w.zero > draw * w.total());
  // Rounding can put the draw on an outcome of weight zero; take the other.
  if (one && !(w.one > 0)) one = false;
  if (!one && !(w.zero > 0)) one = true;
  MPSMatrix projector = MPSMatrix::Zero(2, 2);
  if (one)
    projector(1, 1) = 1.0 / std::sqrt(w.one);
  else
    projector(0, 0) = 1.0 / std::sqrt(w.zero);
  const size_t position = m_position_of_qubit[qubit];
  check_sweep_fits();
  internal::site_step(m_gammas[position], position, 1, [&] { m_gammas[position].apply_matrix(projector, false); });
  sweep_outwards(position, position);
  return one;
}

// The sweeps after a projection walk the chain by position from the measured
// qubit, which is the qubit's own place only in natural order.
bool QStateMPS::apply_measure(size_t qubit) {
  check_qubit(qubit);
  check_measurable(*this, qubit);
  if (!are_positions_contiguous(m_position_of_qubit)) move_all_qubits_to_sorted_ordering();
  return measure_natural(qubit, random_generator19937(0.0, 1.0));
}

void QStateMPS::reset(size_t qubit) {
  if (!apply_measure(qubit)) return;
  MPSMatrix flip = MPSMatrix::Zero(2, 2);
  flip(0, 1) = 1.0;
  flip(1, 0) = 1.0;
  execute_one_qubit_gate(qubit, flip);
}

bool QStateMPS::measure_one_collapsing(size_t qubit) { return apply_measure(qubit); }

bool QStateMPS::qubit_measure(size_t qubit) { return apply_measure(qubit); }

std::vector<size_t> QStateMPS::apply_measure(std::vector<size_t> qubits) {
  if (!qubits.empty()) check_qubits(qubits);
  for (size_t q : qubits) check_measurable(*this, q);
  std::vector<size_t> outcomes;
  outcomes.reserve(qubits.size());
  for (size_t q : qubits) outcomes.push_back(apply_measure(q) ? 1 : 0);
  return outcomes;
}

// The chain is read, not changed: the walks need no move of its qubits.
std::vector<std::vector<size_t>> QStateMPS::measure_all_noncollapsing(std::vector<size_t> qubits, int shots) {
  if (shots < 0) throw std::invalid_argument(fmt::format("the shot count must not be negative, got {}", shots));
  if (!qubits.empty()) check_qubits(qubits);
  for (size_t q : qubits) check_measurable(*this, q);
  const uint64_t count = static_cast<uint64_t>(shots);
  const HeldAsk room = table_room(count, qubits.size());
  return internal::sample_chain(*this, qubits, count);
}

}  // namespace Korvo3
