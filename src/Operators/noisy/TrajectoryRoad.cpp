// Trajectories that share their work. Where every error's branches are
// fixed, each shot's branches are drawn first; equal draws of one term make
// one group, simulated once from the last saved state of the reference path
// (the likeliest branch everywhere) before its first other branch, and the
// group's shots are one binomial draw from its final state. Where some
// error's branches depend on the state, the shots are split among the
// branches where they meet them (BranchWalk). Every draw is made on the
// calling thread, so the counts do not depend on the team.

#include <omp.h>

#include <algorithm>
#include <map>
#include <memory>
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

std::vector<uint64_t> fixed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  const ReferencePath reference(plan);
  const std::vector<Group> groups = draw_groups(plan, shots, reference.circuit_sites());
  std::vector<size_t> first_entry(groups.size() + 1, 0);
  for (size_t g = 0; g < groups.size(); ++g) first_entry[g + 1] = first_entry[g] + groups[g].terms.size();
  if (paths) *paths = first_entry.back();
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

// A small generator (SplitMix64) for the draws of one part of the walk,
// seeded on the calling thread, so that no draw depends on the team.
struct Draws {
  using result_type = uint64_t;
  uint64_t s;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// A branch left to walk later: the shots of a site's branch `branch`, from
// the state before the site (kept, or made again along `path`).
struct Branch {
  size_t list;
  size_t step;
  uint32_t branch;
  std::vector<uint64_t> shares;
  std::vector<uint32_t> path;
  std::shared_ptr<const std::vector<cd>> state;
  uint64_t seed;
};

// The shots that reach a site on one path share its state, so they are
// split there among its branches by the chances each shot's own draw would
// give them (a multinomial draw, one per term, since every term's shots are
// its own); every path that some shot takes is run once, depth first, from
// the state where it leaves its neighbours. What is drawn is the shot-by-shot
// run's distribution, and the work grows with the paths taken, not the
// shots. The first walk follows the path of the most shots and leaves the
// branches off it to walks of their own, which a team shares.
class BranchWalk {
 public:
  BranchWalk(const NoisyPlan& plan, size_t room) : m_plan(plan), m_counts(plan.terms.size(), 0), m_room(room) {}

  const std::vector<uint64_t>& counts() const { return m_counts; }
  uint64_t paths() const { return m_paths; }

  // From the start, leaving the branches off the path of the most shots in
  // `left` (each with a kept state while `room` lasts).
  void first(State& state, size_t shots, uint64_t seed, std::vector<Branch>& left, size_t& room) {
    std::vector<uint64_t> shares(m_plan.terms.size(), 0);
    for (size_t t = 0; t < shares.size(); ++t)
      if (!m_plan.terms[t].identity) shares[t] = shots;
    if (shots == 0 || std::all_of(shares.begin(), shares.end(), [](uint64_t s) { return s == 0; })) return;
    m_draws.s = seed;
    m_left = &left;
    m_left_room = room;
    state.init_state();
    walk(state, kCircuit, 0, std::move(shares));
    room = m_left_room;
    m_left = nullptr;
  }

  // Walks branch `b` as `first` walks the start.
  void expand(State& state, const Branch& b, std::vector<Branch>& left, size_t& room) {
    m_left = &left;
    m_left_room = room;
    branch(state, b);
    room = m_left_room;
    m_left = nullptr;
  }

  void branch(State& state, const Branch& b) {
    m_draws.s = b.seed;
    m_path = b.path;
    if (b.state) load(state, *b.state);
    else replay(state, b.list, b.step);
    go_on(state, b.list, b.step, b.branch, b.shares);
    m_path.clear();
  }

 private:
  // Which list a walk is in: the circuit, or the tail of term `list - 1`.
  static constexpr size_t kCircuit = 0;
  const StepList& list_of(size_t list) const { return list == kCircuit ? m_plan.circuit : m_plan.terms[list - 1].tail; }

  // The chance that one shot's draw takes each branch at `site`: for weighed
  // lists, operator i while the running sum of |K_j psi|^2 first passes the
  // shot's uniform number, the last one for what is left.
  void chances(const State& state, const ErrorSite& site, std::vector<double>& out) const {
    out.clear();
    double before = 0.0;
    const size_t branches = site.fixed ? site.cumulative.size() : site.karus.size();
    for (size_t i = 0; i < branches; ++i) {
      double upto = 1.0;
      if (i + 1 < branches)
        upto = site.fixed ? site.cumulative[i]
                          : std::min(1.0, before + state.get_expectation_value(site.qubits, site.karus[i]));
      upto = std::max(upto, before);
      out.push_back(upto - before);
      before = upto;
    }
  }

  void apply(State& state, const ErrorSite& site, uint32_t branch) {
    if (site.fixed) {
      apply_branch(state, site, branch);
      return;
    }
    const Matrix& k = site.karus[branch];
    const double weight = state.get_expectation_value(site.qubits, k);
    if (!(weight > 0.0)) return;  // a branch of no weight is never reached by a trace-keeping list
    m_scratch = k;
    const double scale = 1.0 / std::sqrt(weight);
    for (cd& v : m_scratch) v *= scale;
    apply_matrix(state, site.qubits, {}, m_scratch);
  }

  // `shares[t]` shots of term t (one entry: the term's tail) split among
  // branches of `chance`: split[b * terms + t].
  void split(const std::vector<uint64_t>& shares, const std::vector<double>& chance, std::vector<uint64_t>& out) {
    const size_t terms = shares.size();
    out.assign(chance.size() * terms, 0);
    for (size_t t = 0; t < terms; ++t) {
      uint64_t left = shares[t];
      double rest = 1.0;
      for (size_t b = 0; b < chance.size() && left > 0; ++b) {
        uint64_t here = left;
        if (b + 1 < chance.size()) {
          const double p = rest > 0.0 ? std::clamp(chance[b] / rest, 0.0, 1.0) : 1.0;
          here = std::binomial_distribution<uint64_t>(left, p)(m_draws);
        }
        out[b * terms + t] = here;
        left -= here;
        rest -= chance[b];
      }
    }
  }

  // The state at step `from` of `list` on the path walked so far, made again
  // from the start where there was no room to keep it.
  void replay(State& state, size_t list, size_t from) {
    state.init_state();
    size_t taken = 0;
    auto run_list = [&](const StepList& l, size_t upto) {
      for (size_t i = 0; i < upto; ++i) {
        const Step& step = l.steps[i];
        if (step.gate) apply_gate_step(state, l.gates[step.index]);
        else apply(state, l.sites[step.index], m_path[taken++]);
      }
    };
    if (list == kCircuit) {
      run_list(m_plan.circuit, from);
      return;
    }
    run_list(m_plan.circuit, m_plan.circuit.steps.size());
    run_list(list_of(list), from);
  }

  // Branch `b` of the site at `step`, then the rest of the list.
  void go_on(State& state, size_t list, size_t step, uint32_t b, std::vector<uint64_t> shares) {
    const size_t path_length = m_path.size();
    m_path.push_back(b);
    apply(state, list_of(list).sites[list_of(list).steps[step].index], b);
    walk(state, list, step + 1, std::move(shares));
    m_path.resize(path_length);
  }

  void walk(State& state, size_t list, size_t from, std::vector<uint64_t> shares) {
    const StepList& steps = list_of(list);
    const size_t path_length = m_path.size();
    std::vector<double> chance;
    std::vector<uint64_t> parts;
    std::vector<uint32_t> taken;
    for (size_t i = from; i < steps.steps.size(); ++i) {
      const Step& step = steps.steps[i];
      if (step.gate) {
        apply_gate_step(state, steps.gates[step.index]);
        continue;
      }
      cancellation::checkpoint();
      const ErrorSite& site = steps.sites[step.index];
      chances(state, site, chance);
      split(shares, chance, parts);
      const size_t terms = shares.size();
      auto sum_of = [&](uint32_t b) {
        uint64_t sum = 0;
        for (size_t t = 0; t < terms; ++t) sum += parts[b * terms + t];
        return sum;
      };
      taken.clear();
      for (uint32_t b = 0; b < chance.size(); ++b)
        if (sum_of(b) > 0) taken.push_back(b);
      // The branch with the most shots goes on in this call: every other one
      // holds at most half of them, so the calls nest at most log2(shots) deep.
      std::iter_swap(std::max_element(taken.begin(), taken.end(),
                                      [&](uint32_t x, uint32_t y) { return sum_of(x) < sum_of(y); }),
                     taken.end() - 1);
      auto part = [&](uint32_t b) {
        return std::vector<uint64_t>(parts.begin() + b * terms, parts.begin() + (b + 1) * terms);
      };
      if (m_left) {
        std::shared_ptr<const std::vector<cd>> kept;
        if (taken.size() > 1 && m_left_room > 0) {
          kept = std::make_shared<const std::vector<cd>>(state.current_state());
          --m_left_room;
        }
        for (size_t j = 0; j + 1 < taken.size(); ++j)
          m_left->push_back({list, i, taken[j], part(taken[j]), m_path, kept, m_draws()});
      } else {
        // Every branch but the last starts from a copy of the state here.
        const bool keep = taken.size() > 1 && m_saved.size() < m_room;
        if (keep) m_saved.push_back(state.current_state());
        for (size_t j = 0; j + 1 < taken.size(); ++j) {
          if (j > 0) {
            if (keep) load(state, m_saved.back());
            else replay(state, list, i);
          }
          go_on(state, list, i, taken[j], part(taken[j]));
        }
        if (taken.size() > 1) {
          if (keep) load(state, m_saved.back());
          else replay(state, list, i);
        }
        if (keep) m_saved.pop_back();
      }
      const uint32_t last = taken.back();
      m_path.push_back(last);
      apply(state, site, last);
      shares = part(last);
    }
    if (list == kCircuit) finish_circuit(state, shares);
    else finish_term(state, list - 1, shares[0]);
    m_path.resize(path_length);
  }

  // Each term's shots of this path go on through its change of basis.
  void finish_circuit(State& state, const std::vector<uint64_t>& shares) {
    size_t last = shares.size();
    for (size_t t = 0; t < shares.size(); ++t) {
      if (shares[t] == 0) continue;
      if (m_plan.terms[t].tail.steps.empty()) finish_term(state, t, shares[t]);
      else last = t;
    }
    if (last == shares.size()) return;
    const bool keep = m_saved.size() < m_room;
    if (keep) m_saved.push_back(state.current_state());
    for (size_t t = 0; t <= last; ++t) {
      if (shares[t] == 0 || m_plan.terms[t].tail.steps.empty()) continue;
      walk(state, t + 1, 0, {shares[t]});
      if (t == last) break;
      if (keep) load(state, m_saved.back());
      else replay(state, kCircuit, m_plan.circuit.steps.size());
    }
    if (keep) m_saved.pop_back();
  }

  void finish_term(const State& state, size_t t, uint64_t shots) {
    ++m_paths;
    const auto& amplitudes = state.current_state();
    const double p = odd_probability(m_plan.terms[t], amplitudes.data(), amplitudes.size());
    m_counts[t] += std::binomial_distribution<uint64_t>(shots, std::clamp(p, 0.0, 1.0))(m_draws);
  }

  const NoisyPlan& m_plan;
  std::vector<uint64_t> m_counts;
  size_t m_room = 0;
  Draws m_draws{0};
  std::vector<Branch>* m_left = nullptr;
  size_t m_left_room = 0;
  std::vector<std::vector<cd>> m_saved;
  std::vector<uint32_t> m_path;  // the branch taken at every site passed
  Matrix m_scratch;
  uint64_t m_paths = 0;
};

std::vector<uint64_t> weighed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  const size_t room = plan.qubits >= 40 ? 0 : kCheckpointBytes / state_bytes(plan.qubits);
  State state;
  state.set_qubits_num(plan.qubits);
  std::vector<Branch> left;
  BranchWalk walk(plan, room);
  size_t left_room = room;
  walk.first(state, shots, internal::thread_engine()(), left, left_room);

  auto shares_of = [](const Branch& b) {
    uint64_t sum = 0;
    for (uint64_t s : b.shares) sum += s;
    return sum;
  };
  uint64_t shares = 0;
  for (const Branch& b : left) shares += shares_of(b);
  const double work = double(shares) * (passes(plan.circuit) / 2 + 2) * double(size_t{1} << plan.qubits);
  const int team = team_for(work, std::max<size_t>(left.size(), 64), plan.qubits);
  std::vector<std::optional<BranchWalk>> walks(size_t(std::max(team, 1)));
  Workers states(team, plan.qubits);
  auto walk_of = [&](int slot) -> BranchWalk& {
    std::optional<BranchWalk>& mine = walks[size_t(slot)];
    if (!mine) mine.emplace(plan, left_room / size_t(std::max(team, 1)));
    return *mine;
  };
  auto state_of = [&](int slot) -> State& { return team <= 1 ? state : states.at(slot); };
  // Few walks leave the kernels their own teams.
  auto team_for_walks = [&](size_t walks_count) { return walks_count >= 2 * size_t(team) ? team : 1; };

  // A branch of more than 1/kSpread of the shots is walked first along its
  // own path of the most shots, leaving its other branches, until none is:
  // no walk then holds much of the work. Which branches are split so does
  // not depend on the team, nor do their draws.
  constexpr uint64_t kSpread = 64;
  for (;;) {
    std::vector<Branch> large, rest;
    for (Branch& b : left) (shares_of(b) * kSpread > shares ? large : rest).push_back(std::move(b));
    left = std::move(rest);
    if (large.empty()) break;
    std::vector<std::vector<Branch>> produced(large.size());
    const size_t each = left_room / large.size();
    parallel::for_range(large.size(), team_for_walks(large.size()), [&](uint64_t begin, uint64_t end, int slot) {
      for (uint64_t i = begin; i < end; ++i) {
        size_t kept = each;
        walk_of(slot).expand(state_of(slot), large[i], produced[i], kept);
      }
    });
    for (std::vector<Branch>& more : produced)
      for (Branch& b : more) left.push_back(std::move(b));
  }

  parallel::for_range(left.size(), team_for_walks(left.size()), [&](uint64_t begin, uint64_t end, int slot) {
    for (uint64_t i = begin; i < end; ++i) walk_of(slot).branch(state_of(slot), left[i]);
  });
  std::vector<uint64_t> counts = walk.counts();
  uint64_t made = walk.paths();
  for (const auto& w : walks) {
    if (!w) continue;
    for (size_t t = 0; t < counts.size(); ++t) counts[t] += w->counts()[t];
    made += w->paths();
  }
  if (paths) *paths = made;
  return counts;
}

}  // namespace

std::vector<uint64_t> odd_counts_by_trajectories(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  return plan.all_fixed ? fixed_branches(plan, shots, paths) : weighed_branches(plan, shots, paths);
}

}  // namespace Korvo3::noisy
