// The measurement side of the state adapter: collapsing measurements with
// their read-out errors, and the sampling of many shots from one final state.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/GPUSimulator/QStateGPU.h"
#include "Core/RozudavMachine/RozudavState.h"
#include "Core/RozudavMachine/internal/RozudavState.h"
#include "Core/Threads/internal/PerThread.h"
#include "Utils/internal/BinomialDraw.h"

namespace Korvo3 {
namespace {

// Read-out errors draw from an engine of their own, one per thread like every
// engine of the machines, so concurrent machines never race on it.
internal::ThreadEngine& read_out_engine() {
  return parallel::first_use([] { return new internal::ThreadEngine(); });
}

double read_out_draw() { return internal::unit_draw(read_out_engine().engine()); }

using ReadOutMatrix = std::vector<std::vector<double>>;

// Both rows are checked before the qubit collapses, so a bad matrix leaves
// the state as it was.
void check_read_out(const ReadOutMatrix& matrix) {
  if (matrix.size() < 2) KORVO_THROW(fmt::format("a read-out matrix needs a row per outcome, got {} row(s)", matrix.size()));
  for (size_t r = 0; r < 2; ++r) {
    double sum = 0.0;
    for (double w : matrix[r]) {
      if (!std::isfinite(w) || w < 0.0) KORVO_THROW(fmt::format("read-out matrix row {} holds a weight {}", r, w));
      sum += w;
    }
    if (matrix[r].size() >= 2 && !(sum > 0.0)) KORVO_THROW(fmt::format("read-out matrix row {} has no positive weight", r));
  }
}

// The index read when the true outcome has row `weights`: the first whose
// cumulative weight exceeds the draw; a draw past the last sum (rounding)
// goes to the last index of positive weight.
size_t read_out_index(const std::vector<double>& weights) {
  if (weights.size() < 2) return 0;
  double total = 0.0;
  for (double w : weights) total += w;
  const double u = read_out_draw() * total;
  double sum = 0.0;
  size_t last_possible = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    if (weights[i] <= 0.0) continue;
    sum += weights[i];
    last_possible = i;
    if (sum > u) return i;
  }
  return last_possible;
}

// The distribution of the reports from that of the true outcomes: each
// record's bit is reported through its own matrix, independently of the
// others given the true outcome, so record i's 2 x 2 matrix acts on bit i of
// the index alone.
void apply_read_outs(const std::vector<std::array<double, 2>>& read_zero, std::vector<double>& probabilities) {
  for (size_t i = 0; i < read_zero.size(); ++i) {
    const auto [zero_of_zero, zero_of_one] = read_zero[i];
    if (zero_of_zero == 1.0 && zero_of_one == 0.0) continue;
    const size_t bit = size_t{1} << i;
    for (size_t j = 0; j < probabilities.size(); ++j) {
      if (j & bit) continue;
      const double p0 = probabilities[j];
      const double p1 = probabilities[j | bit];
      probabilities[j] = zero_of_zero * p0 + zero_of_one * p1;
      probabilities[j | bit] = (1.0 - zero_of_zero) * p0 + (1.0 - zero_of_one) * p1;
    }
  }
}

}  // namespace

template <typename S>
void RozudavState<S>::process_measure(const QMeasure& measure) {
  if (m_traversal_info.optimize_measure) {
    pre_process_measure(measure);
    return;
  }
  const ReadOutMatrix& read_out = measure.get_read_out_probs();
  check_read_out(read_out);
  const bool outcome = m_state.apply_measure(measure.get_qubit());
  const size_t read = read_out_index(read_out[outcome ? 1 : 0]);
  m_result.m_cbits[measure.get_cbit().m_index] = read != 0;
}

template <typename S>
void RozudavState<S>::measure_noncollapsing(uint64_t shots) {
  const auto& qubits = m_traversal_info.measure_qubits;
  const auto& cbits = m_traversal_info.measure_cbits;
  if (qubits.empty() || shots == 0) return;
  const size_t k = qubits.size();
  // From the state even when counts are present: the counts are what is
  // being added to, not the distribution to draw from.
  std::vector<double> probabilities =
      m_result.get_state_prob_list(std::vector<size_t>(qubits.begin(), qubits.end()));

  apply_read_outs(m_traversal_info.measure_read_zero, probabilities);

  // The counts of the outcomes are drawn as a multinomial, one binomial per
  // outcome given the shots and weight still left, so memory follows the
  // number of outcomes and not the number of shots. Weights are divided by
  // their total: a state of norm other than 1 samples its normalised
  // distribution. The last possible outcome takes whatever is left, so
  // every shot is counted.
  double remaining_weight = 0.0;
  uint64_t last_possible = probabilities.size();
  for (uint64_t j = 0; j < probabilities.size(); ++j)
    if (probabilities[j] > 0.0) {
      remaining_weight += probabilities[j];
      last_possible = j;
    }
  if (last_possible == probabilities.size() || !std::isfinite(remaining_weight))
    KORVO_THROW("cannot sample outcomes from a state of zero norm");

  std::mt19937_64& engine = internal::thread_engine();
  uint64_t remaining_shots = shots;
  for (uint64_t j = 0; j <= last_possible && remaining_shots > 0; ++j) {
    if (!(probabilities[j] > 0.0)) continue;
    uint64_t count = remaining_shots;
    if (j != last_possible) {
      const double share = std::clamp(probabilities[j] / remaining_weight, 0.0, 1.0);
      count = internal::binomial_draw(engine, remaining_shots, share);
      remaining_weight -= probabilities[j];
    }
    if (count == 0) continue;
    remaining_shots -= count;
    for (size_t i = 0; i < k; ++i) m_result.m_cbits[cbits[i]] = ((j >> i) & 1u) != 0;
    m_result.m_counts[m_result.outcome_key()] += count;
    m_result.m_shots += count;
  }
}

template void RozudavState<QStateCPU<double>>::process_measure(const QMeasure&);
template void RozudavState<QStateCPU<double>>::measure_noncollapsing(uint64_t);
template void RozudavState<QStateCPU<float>>::process_measure(const QMeasure&);
template void RozudavState<QStateCPU<float>>::measure_noncollapsing(uint64_t);
template void RozudavState<QStateMPS>::process_measure(const QMeasure&);
template void RozudavState<QStateMPS>::measure_noncollapsing(uint64_t);
template void RozudavState<QStateGPU>::process_measure(const QMeasure&);
template void RozudavState<QStateGPU>::measure_noncollapsing(uint64_t);

namespace internal {
void reseed_read_out_engine(uint64_t seed) { read_out_engine().seed(seed); }
}  // namespace internal

}  // namespace Korvo3
