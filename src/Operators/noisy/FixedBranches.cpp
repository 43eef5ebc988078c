// Trajectories where every error's branches are fixed: each shot's branches
// are drawn first; equal draws of one term make one group, simulated once
// from the last saved state of the reference path (the likeliest branch
// everywhere) before its first other branch, and the group's shots are one
// binomial draw from its final state. Every draw is made on the calling
// thread, so the counts do not depend on the team.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>

#include "Core/Cancellation.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/BinomialDraw.h"
#include "NoisyRoads.h"
#include "RoadSteps.h"
#include "Trajectories.h"

namespace Korvo3::noisy::trajectories {
namespace {

// Saved states of the reference path: with k of them a group's run starts on
// average 1/(2k) of the circuit before its first other branch, so a few
// dozen are as good as more; fewer where the memory is short.
constexpr size_t kEnoughSaved = 33;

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

class ReferencePath {
 public:
  // `spare`: what keeping a state leaves of the memory (road_spare).
  ReferencePath(const NoisyPlan& plan, size_t spare) : m_plan(plan) {
    const StepList& c = plan.circuit;
    for (size_t i = 0; i < c.steps.size(); ++i)
      if (!c.steps[i].gate) m_site_step.push_back(i);
    // As many as 64 MB hold, and up to kEnoughSaved where the memory allows.
    const size_t bytes = state_bytes(std::min<size_t>(plan.qubits, 40));
    const size_t most = std::max(kEnoughSaved, (size_t{64} << 20) / bytes);
    const size_t room = plan.qubits >= 40 ? 0 : std::min(most, road_room(bytes * kEnoughSaved) / bytes);
    // Below two states' room every group runs from the start.
    if (room < 2) return;
    m_stride = std::max<size_t>(1, (m_site_step.size() + room - 2) / (room - 1));
    // Past the room that is always there, a state is kept only where it
    // still fits when it is: runs started together each see what the others
    // took. Once one does not, neither do those after it.
    size_t held = 0;
    bool keeping = true;
    HeldAsk granted;  // the last state's, until it is written
    auto may_keep = [&] {
      ++held;
      keeping = keeping && keep_fits(bytes, held, spare, granted);
      return keeping;
    };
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
      if (next_site % m_stride == 0 && may_keep()) m_saved.push_back(state.current_state());
      ++next_site;
      const ErrorSite& site = c.sites[step.index];
      apply_branch(state, site, site.likeliest);
    }
    if (may_keep()) m_final = state.current_state();
  }

  size_t circuit_sites() const { return m_site_step.size(); }

  // The state of a group whose first other branch sits at `deviations`'
  // first entry (none: the reference's end), run through the circuit from
  // the last state kept before it (none: from the start). The states are the
  // same to the bit whichever was kept: each was made by the same steps.
  void circuit(State& state, const std::vector<Deviation>& deviations) const {
    const size_t sites = m_site_step.size();
    const size_t first = deviations.empty() ? sites : std::min(site_of(deviations.front()), sites);
    if (first == sites && m_final) {
      load(state, *m_final);
      return;
    }
    if (m_saved.empty()) {
      state.init_state();
      run(state, m_plan.circuit, 0, 0, deviations);
      return;
    }
    const size_t saved = std::min(first / m_stride, m_saved.size() - 1);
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
  size_t m_stride = 1;
  std::vector<std::vector<cd>> m_saved;  // before sites 0, m_stride, 2 m_stride, ...
  std::optional<std::vector<cd>> m_final;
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

// The draws of one batch take at most about this much: past it, the batch's
// groups are run and their shots drawn before further shots are, so that
// the memory stays bounded whatever the shots. Where few sequences of
// branches are drawn, every shot fits in one batch.
constexpr size_t kBatchBytes = size_t{32} << 20;
// What an entry of the draws takes beside its branches: its key's vector and
// the nodes of the maps it sits in, once while a term is drawn and once in
// the batch's groups.
constexpr size_t kEntryBytes = 2 * 96;
// Shots drawn between two checkpoints.
constexpr size_t kShotsPerCheckpoint = 64;

// Shots grouped by their branches in the circuit, then by term and branches
// in its change of basis, in the order of their branches (an order that does
// not depend on hashing).
using Drawn = std::map<std::vector<Deviation>, std::map<std::pair<size_t, std::vector<Deviation>>, uint64_t>>;
using TermDraws = std::unordered_map<std::vector<Deviation>,
                                     std::unordered_map<std::vector<Deviation>, uint64_t, DeviationHash>, DeviationHash>;

void merge(TermDraws& term_draws, size_t t, Drawn& drawn) {
  for (auto& [circuit_key, tails] : term_draws)
    for (auto& [tail_key, count] : tails) drawn[circuit_key][{t, tail_key}] += count;
  term_draws.clear();
}

std::vector<Group> groups_of(Drawn& drawn) {
  std::vector<Group> groups;
  groups.reserve(drawn.size());
  for (auto& [circuit_key, entries] : drawn) {
    Group group{circuit_key, {}};
    for (auto& [key, count] : entries) group.terms.push_back({key.first, key.second, count});
    groups.push_back(std::move(group));
  }
  drawn.clear();
  return groups;
}

// Runs each group once and draws its shots' outcomes into `counts`, on the
// calling thread in the groups' order; returns the final states made.
// `states` and `turned` hold team_bound's slots.
uint64_t run_groups(const NoisyPlan& plan, const ReferencePath& reference, const std::vector<Group>& groups,
                    Workers& states, Workers& turned, std::vector<uint64_t>& counts) {
  std::vector<size_t> first_entry(groups.size() + 1, 0);
  for (size_t g = 0; g < groups.size(); ++g) first_entry[g + 1] = first_entry[g] + groups[g].terms.size();
  std::vector<double> odd(first_entry.back(), 0.0);
  const double work = double(groups.size()) * (passes(plan.circuit) / 2 + 2) * double(size_t{1} << plan.qubits);
  const int team = team_for(work, groups.size(), plan.qubits);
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
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t e = 0; e < groups[g].terms.size(); ++e) {
      const TermShots& entry = groups[g].terms[e];
      counts[entry.term] += internal::binomial_draw(engine, entry.shots, odd[first_entry[g] + e]);
    }
  return first_entry.back();
}

}  // namespace

// Every shot's branches are drawn on the calling thread, term by term; equal
// draws make one group.
std::vector<uint64_t> fixed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  // The team's states, which the road cannot do without, are made before the
  // saved states it can, where those pass the room that is always there.
  const int bound = team_bound(plan.qubits);
  const size_t bytes = state_bytes(std::min<size_t>(plan.qubits, 40));
  Workers states(bound, plan.qubits);
  Workers turned(bound, plan.qubits);
  if (plan.qubits < 40 && bytes * kEnoughSaved > kAlwaysRoom) {
    states.make_all();
    if (std::any_of(plan.terms.begin(), plan.terms.end(), [](const TermPlan& t) { return !t.tail.steps.empty(); }))
      turned.make_all();
  }
  const ReferencePath reference(plan, road_spare(bytes, bound));
  std::mt19937_64& engine = internal::thread_engine();
  std::vector<uint64_t> counts(plan.terms.size(), 0);
  uint64_t made = 0;
  Drawn drawn;
  size_t held = 0;
  std::vector<Deviation> circuit;
  std::vector<Deviation> tail;
  for (size_t t = 0; t < plan.terms.size(); ++t) {
    const TermPlan& term = plan.terms[t];
    if (term.identity) continue;
    TermDraws term_draws;
    // Without an error the shots take one path: their count is the group's.
    if (plan.circuit.sites.empty() && term.tail.sites.empty()) {
      term_draws[std::vector<Deviation>{}][std::vector<Deviation>{}] = shots;
      merge(term_draws, t, drawn);
      continue;
    }
    for (size_t shot = 0; shot < shots; ++shot) {
      if (shot % kShotsPerCheckpoint == 0) cancellation::checkpoint();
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
      auto [tails, new_circuit] = term_draws.try_emplace(circuit);
      if (new_circuit) held += kEntryBytes + 2 * sizeof(Deviation) * circuit.size();
      auto [entry, new_tail] = tails->second.try_emplace(tail, 0);
      if (new_tail) held += kEntryBytes + 2 * sizeof(Deviation) * tail.size();
      ++entry->second;
      if (held >= kBatchBytes) {
        merge(term_draws, t, drawn);
        made += run_groups(plan, reference, groups_of(drawn), states, turned, counts);
        held = 0;
      }
    }
    merge(term_draws, t, drawn);
  }
  made += run_groups(plan, reference, groups_of(drawn), states, turned, counts);
  if (paths) *paths = made;
  return counts;
}

}  // namespace Korvo3::noisy::trajectories
