// The road by its cost in passes over 2^n amplitudes, counted as the kernels
// make them: the density matrix holds 4^n entries and each gate passes over
// them twice (rows, then columns), each error once; a trajectory passes over
// 2^n amplitudes per step. Groups of equal draws are about one per shot that
// meets an error other than its likeliest branch, plus one per term.

#include <cmath>

#include "NoisyRoads.h"

namespace Korvo3::noisy {
namespace {

// The density matrix and a term's turned copy stay within this (n <= 11).
constexpr double kDensityBytes = double(size_t{64} << 20);

double density_passes(const StepList& list) { return 2.0 * double(list.gates.size()) + double(list.sites.size()); }

// The probability that a shot takes the reference branch everywhere.
double reference_probability(const StepList& list) {
  double p = 1.0;
  for (const ErrorSite& site : list.sites) {
    if (!site.fixed) return 0.0;
    const double before = site.likeliest == 0 ? 0.0 : site.cumulative[site.likeliest - 1];
    p *= site.cumulative[site.likeliest] - before;
  }
  return p;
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
  for (const TermPlan& term : plan.terms) {
    if (term.identity) continue;
    const double steps = double(term.tail.steps.size()) + 2.0;
    if (plan.all_fixed) {
      const double others = 1.0 - reference_probability(plan.circuit) * reference_probability(term.tail);
      passes += (1.0 + double(shots) * others) * (circuit / 2 + steps);
    } else {
      passes += double(shots) * (circuit + steps);
    }
  }
  return amplitudes * (passes + circuit);
}

}  // namespace

bool density_fits(size_t qubits) { return qubits < 32 && 16.0 * std::ldexp(1.0, int(2 * qubits)) <= kDensityBytes; }

Road choose_road(const NoisyPlan& plan, size_t shots) {
  if (!plan.trace_preserving || !plan.read_out_plain) return Road::shot_by_shot;
  if (density_fits(plan.qubits) && density_cost(plan) <= trajectory_cost(plan, shots)) return Road::density_matrix;
  return Road::trajectories;
}

}  // namespace Korvo3::noisy
