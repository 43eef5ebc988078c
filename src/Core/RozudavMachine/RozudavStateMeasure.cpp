// The measurement side of the state adapter: collapsing measurements with
// their read-out errors, and the sampling of many shots from one final state.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "Core/RozudavMachine/GPUSimulator/QStateGPU.h"
#include "Core/RozudavMachine/RozudavState.h"

namespace Korvo3 {
namespace {

// Read-out errors draw from an engine of their own, one per thread like every
// engine of the machines, so concurrent machines never race on it.
std::mt19937_64& read_out_engine() {
  thread_local std::mt19937_64 engine(internal::fresh_engine_seed());
  return engine;
}

double read_out_draw() { return internal::unit_draw(read_out_engine()); }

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
  const std::vector<double> probabilities =
      m_result.get_state_prob_list(std::vector<size_t>(qubits.begin(), qubits.end()));

  std::vector<double> draws(shots);
  for (auto& draw : draws) draw = random_generator19937(0.0, 1.0);
  std::sort(draws.begin(), draws.end());

  // One merge pass: a draw below the running sum at outcome j takes j. Draws
  // past the final sum (rounding) go to the last possible outcome, so every
  // shot is counted.
  std::vector<uint64_t> outcome_of(shots);
  uint64_t assigned = 0;
  double sum = 0.0;
  bool any_possible = false;
  uint64_t last_possible = 0;
  for (uint64_t j = 0; j < probabilities.size() && assigned < shots; ++j) {
    if (!(probabilities[j] > 0.0)) continue;
    sum += probabilities[j];
    any_possible = true;
    last_possible = j;
    while (assigned < shots && draws[assigned] < sum) outcome_of[assigned++] = j;
  }
  if (!any_possible) KORVO_THROW("cannot sample outcomes from a state of zero norm");
  while (assigned < shots) outcome_of[assigned++] = last_possible;

  // Outcomes come sorted, so each distinct one builds its key once.
  for (uint64_t first = 0; first < shots;) {
    const uint64_t j = outcome_of[first];
    uint64_t last = first;
    while (last < shots && outcome_of[last] == j) ++last;
    for (size_t i = 0; i < k; ++i) m_result.m_cbits[cbits[i]] = ((j >> i) & 1u) != 0;
    m_result.m_counts[m_result.outcome_key()] += last - first;
    m_result.m_shots += last - first;
    first = last;
  }
}

template void RozudavState<QStateCPU<double>>::process_measure(const QMeasure&);
template void RozudavState<QStateCPU<double>>::measure_noncollapsing(uint64_t);
template void RozudavState<QStateCPU<float>>::process_measure(const QMeasure&);
template void RozudavState<QStateCPU<float>>::measure_noncollapsing(uint64_t);
template void RozudavState<QStateGPU>::process_measure(const QMeasure&);
template void RozudavState<QStateGPU>::measure_noncollapsing(uint64_t);

namespace internal {
void reseed_read_out_engine(uint64_t seed) { read_out_engine().seed(seed); }
}  // namespace internal

}  // namespace Korvo3
