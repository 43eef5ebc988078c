// The road by its cost in passes over 2^n amplitudes, counted as the kernels
// make them: the density matrix holds 4^n entries and each gate passes over
// them twice (rows, then columns), each error on one or two qubits once; a
// trajectory passes over 2^n amplitudes per step. Groups of equal draws are about one per shot that
// meets an error other than its likeliest branch, plus one per term, whether
// the branches are fixed or weighed on the state, and no more than the
// sequences of branches there are. A road runs only where its memory fits
// (road_room): the density matrix's 16 4^n bytes, the trajectories' kept
// states and their batches of draws, which hold a bounded amount whatever
// the shots. What a road may do without it takes only where it still fits
// when it takes it (RoomNow).

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "Core/Threads/internal/MemoryLeft.h"
#include "NoisyRoads.h"
#include "Utils/internal/AllocationRefused.h"

namespace Korvo3::noisy {
namespace {

constexpr double kDrawCost = 8.0;

// A channel on k qubits passes over rho once with a superoperator of 16^k
// entries: past two qubits, that counts as 4^(k - 2) passes of the kernels.
double density_passes(const StepList& list) {
  double passes = 2.0 * double(list.gates.size());
  for (const ErrorSite& site : list.sites)
    passes += std::max(1.0, std::ldexp(1.0, 2 * int(site.qubits.size()) - 4));
  return passes;
}

// At most the chance that a branch weighed on the state leaves operator
// K's: |K psi|^2 <= trace(K^dagger K).
double weight_bound(const Matrix& k) {
  double sum = 0.0;
  for (const cd& v : k) sum += std::norm(v);
  return sum;
}

// The probability that a shot takes the likeliest branch everywhere; for
// branches weighed on the state, a lower bound: one less what the other
// operators could take.
double reference_probability(const StepList& list) {
  double p = 1.0;
  for (const ErrorSite& site : list.sites) {
    if (site.fixed) {
      const double before = site.likeliest == 0 ? 0.0 : site.cumulative[site.likeliest - 1];
      p *= site.cumulative[site.likeliest] - before;
      continue;
    }
    std::vector<double> bounds;
    for (const Matrix& k : site.karus) bounds.push_back(weight_bound(k));
    double others = 0.0;
    const auto likeliest = std::max_element(bounds.begin(), bounds.end());
    for (auto b = bounds.begin(); b != bounds.end(); ++b)
      if (b != likeliest) others += *b;
    p *= std::max(0.0, 1.0 - others);
  }
  return p;
}

// How many distinct sequences of branches the list's errors allow.
double sequences(const StepList& list) {
  double count = 1.0;
  for (const ErrorSite& site : list.sites)
    count = std::min(1e300, count * double(site.fixed ? site.cumulative.size() : site.karus.size()));
  return count;
}

double density_cost(const NoisyPlan& plan) {
  const double entries = std::ldexp(1.0, int(2 * plan.qubits));
  double passes = density_passes(plan.circuit);
  for (const TermPlan& term : plan.terms)
    if (!term.tail.steps.empty()) passes += 1.0 + density_passes(term.tail);
  return entries * passes + std::ldexp(1.0, int(plan.qubits)) * double(plan.terms.size());
}

double trajectory_cost(const NoisyPlan& plan, size_t shots) {
  const double amplitudes = std::ldexp(1.0, int(plan.qubits));
  const double circuit = double(plan.circuit.steps.size());
  double passes = 0.0;
  const double circuit_reference = reference_probability(plan.circuit);
  const double circuit_sequences = sequences(plan.circuit);
  for (const TermPlan& term : plan.terms) {
    if (term.identity) continue;
    const double steps = double(term.tail.steps.size()) + 2.0;
    const double others = 1.0 - circuit_reference * reference_probability(term.tail);
    const double paths = std::min(1.0 + double(shots) * others, circuit_sequences * sequences(term.tail));
    passes += paths * (circuit / 2 + steps);
  }
  // Fixed branches are drawn shot by shot where an error sits, each draw
  // about the time of kDrawCost amplitudes' update; the walk of weighed ones
  // draws per path.
  double draws = 0.0;
  if (plan.all_fixed)
    for (const TermPlan& term : plan.terms)
      if (!term.identity) draws += double(shots) * double(plan.circuit.sites.size() + term.tail.sites.size());
  return amplitudes * (passes + circuit) + kDrawCost * draws;
}

}  // namespace

size_t road_room(size_t wanted) {
  if (wanted <= kAlwaysRoom) return kAlwaysRoom;
  const std::optional<size_t> left = parallel::process_memory_left();
  return left ? std::max(kAlwaysRoom, *left / 2) : kAlwaysRoom;
}

bool RoomNow::fits(size_t bytes, size_t spare, HeldAsk& held) {
  HeldAsk asked = ask_and_publish(bytes, spare);
  if (!asked.answer) return false;
  held = std::move(asked);
  return true;
}

bool keep_fits(size_t bytes, size_t count, size_t spare, HeldAsk& held) {
  const size_t group = std::max<size_t>(1, kMeasuredAllocation / std::max<size_t>(bytes, 1));
  if (group > 1 && count <= kUnaskedGroups * group) return true;
  if (count == 0 || (count - 1) % group != 0) return true;
  return RoomNow::fits(bytes * group, spare, held);
}

size_t road_spare(size_t state_bytes, int threads) {
  return kAlwaysRoom + 2 * state_bytes * size_t(std::max(threads, 1));
}

bool density_fits(size_t qubits) {
  // 16 * 4^30 bytes no longer fits a size_t.
  if (qubits >= 30) return false;
  const size_t bytes = size_t{16} << (2 * qubits);
  return bytes <= road_room(bytes);
}

namespace {

// Such a channel acts on copies of rho, which the density road's room does
// not count.
bool has_wide_site(const NoisyPlan& plan) {
  auto wide = [](const StepList& list) {
    return std::any_of(list.sites.begin(), list.sites.end(),
                       [](const ErrorSite& site) { return site.qubits.size() > kSuperoperatorQubits; });
  };
  if (wide(plan.circuit)) return true;
  return std::any_of(plan.terms.begin(), plan.terms.end(), [&](const TermPlan& t) { return wide(t.tail); });
}

}  // namespace

Road choose_road(const NoisyPlan& plan, size_t shots) {
  if (!plan.trace_preserving || !plan.read_out_plain) return Road::shot_by_shot;
  if (has_wide_site(plan)) return Road::trajectories;
  // The memory is read only where the density matrix would be the cheaper road.
  if (density_cost(plan) <= trajectory_cost(plan, shots) && density_fits(plan.qubits)) return Road::density_matrix;
  return Road::trajectories;
}

}  // namespace Korvo3::noisy
