// Trajectories that share their work. Where every error's branches are
// fixed, each shot's branches are drawn first; equal draws of one term make
// one group, simulated once from the last saved state of the reference path
// (the likeliest branch everywhere) before its first other branch, and the
// group's shots are one binomial draw from its final state. Where some
// error's branches depend on the state, every shot is a trajectory of its
// own from the state before the first error, drawn from a seed of its own, so
// the counts do not depend on the team.

#include <omp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>

#include "Core/Cancellation.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "NoisyRoads.h"
#include "RoadSteps.h"

namespace Korvo3::noisy {
namespace {

using State = QStateCPU<double>;

// Saved states of the reference path, and the states of a team's threads
// beyond the first, take at most this much memory: above it a state is
// large enough for the kernels' own teams, and the road holds one state.
constexpr size_t kCheckpointBytes = size_t{64} << 20;

size_t state_bytes(size_t qubits) { return size_t{16} << qubits; }
// A team is opened from this many amplitude passes in all.
constexpr double kTeamWork = double(1 << 18);

// A branch other than the reference one: site number (circuit sites first,
// then the term's) and branch.
using Deviation = uint64_t;
constexpr unsigned kBranchBits = 20;
Deviation deviation(size_t site, uint32_t branch) { return (uint64_t(site) << kBranchBits) | branch; }
size_t site_of(Deviation d) { return static_cast<size_t>(d >> kBranchBits); }
uint32_t branch_of(Deviation d) { return static_cast<uint32_t>(d & ((1u << kBranchBits) - 1)); }

struct DeviationHash {
  size_t operator()(const std::vector<Deviation>& key) const noexcept {
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
    for (Deviation d : key) h = (h ^ d) * 0xff51afd7ed558ccdULL, h ^= h >> 29;
    return static_cast<size_t>(h);
  }
};

uint32_t draw_branch(const ErrorSite& site, double u) {
  const auto& c = site.cumulative;
  for (uint32_t i = 0; i < c.size(); ++i)
    if (c[i] > u) return i;
  return static_cast<uint32_t>(c.size() - 1);
}

void apply_branch(State& state, const ErrorSite& site, uint32_t branch) {
  if (!site.identity[branch]) apply_matrix(state, site.qubits, {}, site.unitaries[branch]);
}

// A small generator per shot (SplitMix64), seeded from the calling thread's engine.
struct ShotDraws {
  uint64_t s;
  double unit() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
  }
};

// The shot-by-shot run's draw for a list whose weights depend on the state:
// K_i with probability |K_i psi|^2, applied renormalised.
void apply_weighed(State& state, const ErrorSite& site, double u, Matrix& scratch) {
  const auto& ops = site.karus;
  size_t chosen = ops.size() - 1;
  double weight = 0.0;
  double sum = 0.0;
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    const double p = state.get_expectation_value(site.qubits, ops[i]);
    sum += p;
    if (sum > u) {
      chosen = i;
      weight = p;
      break;
    }
  }
  if (chosen == ops.size() - 1) weight = state.get_expectation_value(site.qubits, ops.back());
  if (!(weight > 0.0)) return;  // a branch of no weight is never reached by a trace-keeping list
  scratch = ops[chosen];
  const double scale = 1.0 / std::sqrt(weight);
  for (cd& v : scratch) v *= scale;
  apply_matrix(state, site.qubits, {}, scratch);
}

double passes(const StepList& list) { return double(list.steps.size()); }

int team_for(double work, size_t items, size_t qubits) {
  const int wanted = std::max(1, omp_get_max_threads());
  if (wanted == 1 || work < kTeamWork || items < 2 * size_t(wanted)) return 1;
  if (qubits >= 40 || state_bytes(qubits) * size_t(wanted) > kCheckpointBytes) return 1;
  return wanted;
}

// Per-thread states, made where they are first used.
class Workers {
 public:
  Workers(int threads, size_t qubits) : m_states(size_t(std::max(threads, 1))), m_qubits(qubits) {}
  State& at(int slot) {
    std::optional<State>& s = m_states[size_t(slot)];
    if (!s) {
      s.emplace();
      s->set_qubits_num(m_qubits);
      s->init_state();
    }
    return *s;
  }

 private:
  std::vector<std::optional<State>> m_states;
  size_t m_qubits;
};

void load(State& state, const std::vector<cd>& amplitudes) {
  std::copy(amplitudes.begin(), amplitudes.end(), state.current_state().begin());
}

// ---- fixed branches everywhere ----

class ReferencePath {
 public:
  explicit ReferencePath(const NoisyPlan& plan) : m_plan(plan) {
    const StepList& c = plan.circuit;
    for (size_t i = 0; i < c.steps.size(); ++i)
      if (!c.steps[i].gate) m_site_step.push_back(i);
    const size_t room = plan.qubits >= 40 ? 0 : kCheckpointBytes / state_bytes(plan.qubits);
    // Below two states' room every group runs from the start.
    m_keep = room >= 2;
    if (!m_keep) return;
    m_stride = std::max<size_t>(1, (m_site_step.size() + room - 2) / (room - 1));
    State state;
    state.set_qubits_num(plan.qubits);
    state.init_state();
    size_t next_site = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      cancellation::checkpoint();
      const Step& step = c.steps[i];
      if (step.gate) {
        apply_gate_step(state, c.gates[step.index]);
        continue;
      }
      if (next_site % m_stride == 0) m_saved.push_back(state.current_state());
      ++next_site;
      const ErrorSite& site = c.sites[step.index];
      apply_branch(state, site, site.likeliest);
    }
    m_final = state.current_state();
  }

  size_t circuit_sites() const { return m_site_step.size(); }

  // The state of a group whose first other branch sits at `deviations`'
  // first entry (none: the reference's end), run through the circuit.
  void circuit(State& state, const std::vector<Deviation>& deviations) const {
    if (!m_keep) {
      state.init_state();
      run(state, m_plan.circuit, 0, 0, deviations);
      return;
    }
    if (deviations.empty() || site_of(deviations.front()) >= m_site_step.size()) {
      load(state, m_final);
      return;
    }
    const size_t first = site_of(deviations.front());
    const size_t saved = first / m_stride;
    load(state, m_saved[saved]);
    run(state, m_plan.circuit, m_site_step[saved * m_stride], saved * m_stride, deviations);
  }

  // `list` from step `from`, whose site numbers start at `site`.
  static void run(State& state, const StepList& list, size_t from, size_t site, const std::vector<Deviation>& deviations) {
    auto next = std::lower_bound(deviations.begin(), deviations.end(), deviation(site, 0));
    for (size_t i = from; i < list.steps.size(); ++i) {
      const Step& step = list.steps[i];
      if (step.gate) {
        apply_gate_step(state, list.gates[step.index]);
        continue;
      }
      const ErrorSite& s = list.sites[step.index];
      uint32_t branch = s.likeliest;
      if (next != deviations.end() && site_of(*next) == site) branch = branch_of(*next++);
      apply_branch(state, s, branch);
      ++site;
    }
  }

 private:
  const NoisyPlan& m_plan;
  std::vector<size_t> m_site_step;
  bool m_keep = true;
  size_t m_stride = 1;
  std::vector<std::vector<cd>> m_saved;
  std::vector<cd> m_final;
};

// The shots of one term that drew the same branches in its change of basis.
struct TermShots {
  size_t term;
  std::vector<Deviation> tail;
  uint64_t shots;
};

// Shots of every term that drew the same branches in the circuit: the
// circuit's state is made once for all of them.
struct Group {
  std::vector<Deviation> circuit;
  std::vector<TermShots> terms;
};

// Every shot's branches, drawn on the calling thread term by term, grouped
// in the order of their branches (an order that does not depend on hashing).
std::vector<Group> draw_groups(const NoisyPlan& plan, size_t shots, size_t circuit_sites) {
  std::mt19937_64& engine = internal::thread_engine();
  std::map<std::vector<Deviation>, std::map<std::pair<size_t, std::vector<Deviation>>, uint64_t>> drawn_groups;
  std::vector<Deviation> circuit;
  std::vector<Deviation> tail;
  for (size_t t = 0; t < plan.terms.size(); ++t) {
    const TermPlan& term = plan.terms[t];
    if (term.identity) continue;
    std::unordered_map<std::vector<Deviation>, std::unordered_map<std::vector<Deviation>, uint64_t, DeviationHash>,
                       DeviationHash>
        counts;
    for (size_t shot = 0; shot < shots; ++shot) {
      circuit.clear();
      tail.clear();
      size_t site = 0;
      for (const ErrorSite& s : plan.circuit.sites) {
        const uint32_t branch = draw_branch(s, internal::unit_draw(engine));
        if (branch != s.likeliest) circuit.push_back(deviation(site, branch));
        ++site;
      }
      for (const ErrorSite& s : term.tail.sites) {
        const uint32_t branch = draw_branch(s, internal::unit_draw(engine));
        if (branch != s.likeliest) tail.push_back(deviation(site, branch));
        ++site;
      }
      ++counts[circuit][tail];
    }
    for (auto& [circuit_key, tails] : counts)
      for (auto& [tail_key, count] : tails) drawn_groups[circuit_key][{t, tail_key}] += count;
  }
  (void)circuit_sites;
  std::vector<Group> groups;
  groups.reserve(drawn_groups.size());
  for (auto& [circuit_key, entries] : drawn_groups) {
    Group group{circuit_key, {}};
    for (auto& [key, count] : entries) group.terms.push_back({key.first, key.second, count});
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<uint64_t> fixed_branches(const NoisyPlan& plan, size_t shots) {
  const ReferencePath reference(plan);
  const std::vector<Group> groups = draw_groups(plan, shots, reference.circuit_sites());
  std::vector<size_t> first_entry(groups.size() + 1, 0);
  for (size_t g = 0; g < groups.size(); ++g) first_entry[g + 1] = first_entry[g] + groups[g].terms.size();
  std::vector<double> odd(first_entry.back(), 0.0);
  const double work = double(groups.size()) * (passes(plan.circuit) / 2 + 2) * double(size_t{1} << plan.qubits);
  const int team = team_for(work, groups.size(), plan.qubits);
  Workers states(team, plan.qubits);
  Workers turned(team, plan.qubits);
  parallel::for_range(groups.size(), team, [&](uint64_t begin, uint64_t end, int slot) {
    State& state = states.at(slot);
    for (uint64_t g = begin; g < end; ++g) {
      cancellation::checkpoint();
      reference.circuit(state, groups[g].circuit);
      for (size_t e = 0; e < groups[g].terms.size(); ++e) {
        const TermShots& entry = groups[g].terms[e];
        const TermPlan& term = plan.terms[entry.term];
        State* final_state = &state;
        if (!term.tail.steps.empty()) {
          final_state = &turned.at(slot);
          load(*final_state, state.current_state());
          ReferencePath::run(*final_state, term.tail, 0, reference.circuit_sites(), entry.tail);
        }
        const auto& amplitudes = final_state->current_state();
        odd[first_entry[g] + e] = odd_probability(term, amplitudes.data(), amplitudes.size());
      }
    }
  });
  std::mt19937_64& engine = internal::thread_engine();
  std::vector<uint64_t> counts(plan.terms.size(), 0);
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t e = 0; e < groups[g].terms.size(); ++e) {
      const TermShots& entry = groups[g].terms[e];
      counts[entry.term] += std::binomial_distribution<uint64_t>(entry.shots, odd[first_entry[g] + e])(engine);
    }
  return counts;
}

// ---- branches weighed on the state ----

void run_drawn(State& state, const StepList& list, size_t from, ShotDraws& draws, Matrix& scratch) {
  for (size_t i = from; i < list.steps.size(); ++i) {
    const Step& step = list.steps[i];
    if (step.gate) {
      apply_gate_step(state, list.gates[step.index]);
      continue;
    }
    const ErrorSite& site = list.sites[step.index];
    if (site.fixed) apply_branch(state, site, draw_branch(site, draws.unit()));
    else apply_weighed(state, site, draws.unit(), scratch);
  }
}

std::vector<uint64_t> weighed_branches(const NoisyPlan& plan, size_t shots) {
  // Everything before the first error is the same for every shot.
  const StepList& c = plan.circuit;
  const bool share_prefix = plan.qubits < 40 && state_bytes(plan.qubits) <= kCheckpointBytes;
  size_t first = 0;
  State start;
  if (share_prefix) {
    start.set_qubits_num(plan.qubits);
    start.init_state();
    for (; first < c.steps.size() && c.steps[first].gate; ++first)
      apply_gate_step(start, c.gates[c.steps[first].index]);
  }

  std::mt19937_64& engine = internal::thread_engine();
  std::vector<uint64_t> counts(plan.terms.size(), 0);
  std::vector<uint64_t> seeds(shots);
  std::vector<uint8_t> odd(shots);
  const double work = double(shots) * double(c.steps.size() + 2) * double(size_t{1} << plan.qubits);
  const int team = team_for(work, shots, plan.qubits);
  Workers workers(team, plan.qubits);
  std::vector<Matrix> scratch(size_t(std::max(team, 1)));
  for (size_t t = 0; t < plan.terms.size(); ++t) {
    const TermPlan& term = plan.terms[t];
    if (term.identity) continue;
    for (uint64_t& seed : seeds) seed = engine();
    parallel::for_range(shots, team, [&](uint64_t begin, uint64_t end, int slot) {
      State& state = workers.at(slot);
      for (uint64_t shot = begin; shot < end; ++shot) {
        cancellation::checkpoint();
        ShotDraws draws{seeds[shot]};
        if (share_prefix) load(state, start.current_state());
        else state.init_state();
        run_drawn(state, c, first, draws, scratch[size_t(slot)]);
        run_drawn(state, term.tail, 0, draws, scratch[size_t(slot)]);
        const double p = odd_probability(term, state.current_state().data(), state.current_state().size());
        odd[shot] = draws.unit() < p ? 1 : 0;
      }
    });
    for (uint8_t o : odd) counts[t] += o;
  }
  return counts;
}

}  // namespace

std::vector<uint64_t> odd_counts_by_trajectories(const NoisyPlan& plan, size_t shots) {
  return plan.all_fixed ? fixed_branches(plan, shots) : weighed_branches(plan, shots);
}

}  // namespace Korvo3::noisy
