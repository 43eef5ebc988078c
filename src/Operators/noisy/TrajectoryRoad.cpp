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
#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>

#include "Core/Cancellation.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "NoisyRoads.h"
#include "PendingSteps.h"
#include "RoadSteps.h"

namespace Korvo3::noisy {
namespace {

using State = QStateCPU<double>;

// The states of a team's threads beyond the first take at most this much
// memory: above it a state is large enough for the kernels' own teams.
constexpr size_t kTeamStateBytes = size_t{64} << 20;
// Saved states of the reference path: with k of them a group's run starts on
// average 1/(2k) of the circuit before its first other branch, so a few
// dozen are as good as more; fewer where the memory is short.
constexpr size_t kEnoughSaved = 33;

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
  if (qubits >= 40 || state_bytes(qubits) * size_t(wanted) > kTeamStateBytes) return 1;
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
    // As many as 64 MB hold, and up to kEnoughSaved where the memory allows.
    const size_t bytes = state_bytes(std::min<size_t>(plan.qubits, 40));
    const size_t most = std::max(kEnoughSaved, (size_t{64} << 20) / bytes);
    const size_t room = plan.qubits >= 40 ? 0 : std::min(most, road_room(bytes * kEnoughSaved) / bytes);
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
uint64_t run_groups(const NoisyPlan& plan, const ReferencePath& reference, const std::vector<Group>& groups,
                    std::vector<uint64_t>& counts) {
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
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t e = 0; e < groups[g].terms.size(); ++e) {
      const TermShots& entry = groups[g].terms[e];
      counts[entry.term] += std::binomial_distribution<uint64_t>(entry.shots, odd[first_entry[g] + e])(engine);
    }
  return first_entry.back();
}

// Every shot's branches are drawn on the calling thread, term by term; equal
// draws make one group.
std::vector<uint64_t> fixed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  const ReferencePath reference(plan);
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
        made += run_groups(plan, reference, groups_of(drawn), counts);
        held = 0;
      }
    }
    merge(term_draws, t, drawn);
  }
  made += run_groups(plan, reference, groups_of(drawn), counts);
  if (paths) *paths = made;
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

// States the walks may hold at once, beyond the one each works on: taken by
// a walk that keeps a state and given back when it lets it go, shared by the
// walks of a team. Whether a state is kept changes the time only: a state
// not kept is made again, by the same kernels, from the nearest one kept.
class StateRoom {
 public:
  explicit StateRoom(size_t states) : m_left(int64_t(std::min<size_t>(states, INT64_MAX))) {}
  bool take() {
    int64_t left = m_left.load(std::memory_order_relaxed);
    while (left > 0)
      if (m_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    return false;
  }
  void give() { m_left.fetch_add(1, std::memory_order_relaxed); }

  // The buffers of kept states let go, for the next kept state: a fresh
  // buffer of a large state costs the system a fault and a zeroed page per
  // 4 KB, where one used again costs the copy alone. They are never more
  // than the states the room gave at once: every state taken from the room
  // takes its buffer here.
  std::vector<cd> buffer() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.empty()) return {};
    std::vector<cd> b = std::move(m_free.back());
    m_free.pop_back();
    return b;
  }
  void recycle(std::vector<cd>&& b) noexcept {
    try {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_free.push_back(std::move(b));
    } catch (...) {
      // Where the list cannot grow, the buffer is freed instead.
    }
  }

 private:
  std::atomic<int64_t> m_left;
  std::mutex m_mutex;
  std::vector<std::vector<cd>> m_free;
};

// A state kept for a branch left to walk later, given back to the room with
// the last branch that starts from it.
class KeptState {
 public:
  KeptState(const std::vector<cd>& amplitudes, StateRoom& room) : m_amplitudes(room.buffer()), m_room(room) {
    m_amplitudes.assign(amplitudes.begin(), amplitudes.end());
  }
  ~KeptState() {
    m_room.recycle(std::move(m_amplitudes));
    m_room.give();
  }
  KeptState(const KeptState&) = delete;
  KeptState& operator=(const KeptState&) = delete;
  const std::vector<cd>& amplitudes() const { return m_amplitudes; }

 private:
  std::vector<cd> m_amplitudes;
  StateRoom& m_room;
};

// A branch left to walk later: the shots of a site's branch `branch`, from
// the state before the site (kept, or made again along `path`).
struct Branch {
  size_t list;
  size_t step;
  uint32_t branch;
  std::vector<uint64_t> shares;
  std::vector<uint32_t> path;
  std::shared_ptr<const KeptState> state;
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
//
// Where a path leaves others, and where the circuit's final state goes on
// through each term's change of basis, the state there is kept while the
// room lasts, so that a path costs its own steps and each term its change of
// basis. A state not kept is made again from the nearest state kept before it
// on the path (or the walk's start), not from the start of the circuit.
class BranchWalk {
 public:
  BranchWalk(const NoisyPlan& plan, StateRoom& room) : m_plan(plan), m_counts(plan.terms.size(), 0), m_room(room) {}

  const std::vector<uint64_t>& counts() const { return m_counts; }
  uint64_t paths() const { return m_paths; }

  // From the start, leaving the branches off the path of the most shots in
  // `left` (each with a kept state while the room lasts).
  void first(State& state, size_t shots, uint64_t seed, std::vector<Branch>& left) {
    std::vector<uint64_t> shares(m_plan.terms.size(), 0);
    for (size_t t = 0; t < shares.size(); ++t)
      if (!m_plan.terms[t].identity) shares[t] = shots;
    if (shots == 0 || std::all_of(shares.begin(), shares.end(), [](uint64_t s) { return s == 0; })) return;
    m_draws.s = seed;
    m_left = &left;
    m_start = nullptr;
    m_steps.flush(state);
    state.init_state();
    walk(state, kCircuit, 0, std::move(shares));
    m_left = nullptr;
  }

  // Walks branch `b` as `first` walks the start.
  void expand(State& state, const Branch& b, std::vector<Branch>& left) {
    m_left = &left;
    branch(state, b);
    m_left = nullptr;
  }

  void branch(State& state, const Branch& b) {
    m_draws.s = b.seed;
    m_path = b.path;
    m_start = nullptr;
    bool own_start = false;
    m_steps.flush(state);
    if (b.state) {
      load(state, b.state->amplitudes());
      m_start = &b;
    } else {
      replay(state, b.list, b.step);
      own_start = save(state, b.list, b.step);
    }
    go_on(state, b.list, b.step, b.branch, b.shares);
    if (own_start) --m_depth;
    m_path.clear();
    m_start = nullptr;
  }

  // Gives back the room of the states this walk holds for its own use.
  void let_go() {
    for (Saved& saved : m_saved) {
      m_room.recycle(std::move(saved.amplitudes));
      m_room.give();
    }
    m_saved.clear();
  }

 private:
  // Which list a walk is in: the circuit, or the tail of term `list - 1`.
  static constexpr size_t kCircuit = 0;
  const StepList& list_of(size_t list) const { return list == kCircuit ? m_plan.circuit : m_plan.terms[list - 1].tail; }

  // The state before step `step` of `list`, after `taken` sites of the path.
  struct Saved {
    std::vector<cd> amplitudes;
    size_t list = kCircuit;
    size_t step = 0;
    size_t taken = 0;
  };

  // The chance that one shot's draw takes each branch at `site`: for weighed
  // lists, operator i while the running sum of |K_j psi|^2 first passes the
  // shot's uniform number, the last one for what is left. `weights` gets
  // the |K_i psi|^2 read on the way, for apply to use again.
  void chances(State& state, const ErrorSite& site, std::vector<double>& out, std::vector<double>& weights) {
    out.clear();
    weights.clear();
    double before = 0.0;
    const size_t branches = site.fixed ? site.cumulative.size() : site.karus.size();
    for (size_t i = 0; i < branches; ++i) {
      double upto = 1.0;
      if (i + 1 < branches && site.fixed) upto = site.cumulative[i];
      if (i + 1 < branches && !site.fixed) {
        weights.push_back(m_steps.weight(state, site.qubits, site.karus[i]));
        upto = std::min(1.0, before + weights.back());
      }
      upto = std::max(upto, before);
      out.push_back(upto - before);
      before = upto;
    }
  }

  // Branch `branch` of `site`; `weights`, where given, as chances read them
  // on this state.
  void apply(State& state, const ErrorSite& site, uint32_t branch, const std::vector<double>* weights = nullptr) {
    if (site.fixed) {
      if (!site.identity[branch]) m_steps.lasting_matrix(state, site.qubits, site.unitaries[branch]);
      return;
    }
    const Matrix& k = site.karus[branch];
    const double weight =
        weights && branch < weights->size() ? (*weights)[branch] : m_steps.weight(state, site.qubits, k);
    if (!(weight > 0.0)) return;  // a branch of no weight is never reached by a trace-keeping list
    m_scratch = k;
    const double scale = 1.0 / std::sqrt(weight);
    for (cd& v : m_scratch) v *= scale;
    m_steps.matrix(state, site.qubits, m_scratch);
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

  // Keeps the state before step `step` of `list` on top of the walk's saved
  // states, where the room allows (a buffer once taken is used again).
  bool save(State& state, size_t list, size_t step) {
    m_steps.flush(state);
    if (m_depth == m_saved.size()) {
      if (!m_room.take()) return false;
      m_saved.emplace_back();
      m_saved.back().amplitudes = m_room.buffer();
    }
    Saved& top = m_saved[m_depth++];
    top.amplitudes = state.current_state();
    top.list = list;
    top.step = step;
    top.taken = m_path.size();
    return true;
  }

  // The state at step `from` of `list` on the path walked so far, made again
  // from the nearest state kept on the way: the last one saved, else the
  // walk's start.
  void replay(State& state, size_t list, size_t from) {
    size_t start_list = kCircuit, start_step = 0, taken = 0;
    m_steps.flush(state);
    if (m_depth > 0) {
      const Saved& top = m_saved[m_depth - 1];
      load(state, top.amplitudes);
      start_list = top.list, start_step = top.step, taken = top.taken;
    } else if (m_start) {
      load(state, m_start->state->amplitudes());
      start_list = m_start->list, start_step = m_start->step, taken = m_start->path.size();
    } else {
      state.init_state();
    }
    auto run_list = [&](const StepList& l, size_t begin, size_t upto) {
      for (size_t i = begin; i < upto; ++i) {
        const Step& step = l.steps[i];
        if (step.gate) m_steps.gate(state, l.gates[step.index]);
        else apply(state, l.sites[step.index], m_path[taken++]);
      }
    };
    if (start_list == list) {
      run_list(list_of(list), start_step, from);
      return;
    }
    run_list(m_plan.circuit, start_step, m_plan.circuit.steps.size());
    run_list(list_of(list), 0, from);
  }

  // Back to the state before step `step` of `list`: the top saved one where
  // it was kept, handed over rather than copied where it is not needed again.
  void back_to(State& state, bool kept, size_t list, size_t step, bool last_use = false) {
    m_steps.flush(state);
    if (kept && last_use) std::swap(state.current_state(), m_saved[m_depth - 1].amplitudes);
    else if (kept) load(state, m_saved[m_depth - 1].amplitudes);
    else replay(state, list, step);
  }


  // Branch `b` of the site at `step`, then the rest of the list.
  void go_on(State& state, size_t list, size_t step, uint32_t b, std::vector<uint64_t> shares,
             const std::vector<double>* weights = nullptr) {
    const size_t path_length = m_path.size();
    m_path.push_back(b);
    apply(state, list_of(list).sites[list_of(list).steps[step].index], b, weights);
    walk(state, list, step + 1, std::move(shares));
    m_path.resize(path_length);
  }

  void walk(State& state, size_t list, size_t from, std::vector<uint64_t> shares) {
    const StepList& steps = list_of(list);
    const size_t path_length = m_path.size();
    std::vector<double> chance;
    std::vector<double> weights;
    std::vector<uint64_t> parts;
    std::vector<uint32_t> taken;
    for (size_t i = from; i < steps.steps.size(); ++i) {
      const Step& step = steps.steps[i];
      if (step.gate) {
        m_steps.gate(state, steps.gates[step.index]);
        continue;
      }
      cancellation::checkpoint();
      const ErrorSite& site = steps.sites[step.index];
      chances(state, site, chance, weights);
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
        std::shared_ptr<const KeptState> kept;
        if (taken.size() > 1 && m_room.take()) {
          m_steps.flush(state);
          kept = std::make_shared<const KeptState>(state.current_state(), m_room);
        }
        for (size_t j = 0; j + 1 < taken.size(); ++j)
          m_left->push_back({list, i, taken[j], part(taken[j]), m_path, kept, m_draws()});
      } else if (taken.size() > 1) {
        // Every branch but the last starts from the state here.
        const bool kept = save(state, list, i);
        for (size_t j = 0; j + 1 < taken.size(); ++j) {
          if (j > 0) back_to(state, kept, list, i);
          go_on(state, list, i, taken[j], part(taken[j]), &weights);
        }
        back_to(state, kept, list, i, true);
        if (kept) --m_depth;
      }
      const uint32_t last = taken.back();
      m_path.push_back(last);
      apply(state, site, last, &weights);
      shares = part(last);
    }
    if (list == kCircuit) finish_circuit(state, shares);
    else finish_term(state, list - 1, shares[0]);
    m_path.resize(path_length);
  }

  // Each term's shots of this path go on through its change of basis, each
  // from the circuit's final state.
  void finish_circuit(State& state, const std::vector<uint64_t>& shares) {
    size_t last = shares.size();
    for (size_t t = 0; t < shares.size(); ++t) {
      if (shares[t] == 0) continue;
      if (m_plan.terms[t].tail.steps.empty()) finish_term(state, t, shares[t]);
      else last = t;
    }
    if (last == shares.size()) return;
    const size_t end = m_plan.circuit.steps.size();
    bool kept = false;
    for (size_t t = 0; t < last; ++t)
      if (shares[t] > 0 && !m_plan.terms[t].tail.steps.empty()) {
        kept = save(state, kCircuit, end);
        break;
      }
    bool turned = false;
    for (size_t t = 0; t <= last; ++t) {
      if (shares[t] == 0 || m_plan.terms[t].tail.steps.empty()) continue;
      if (turned) back_to(state, kept, kCircuit, end, t == last);
      walk(state, t + 1, 0, {shares[t]});
      turned = true;
    }
    if (kept) --m_depth;
  }

  void finish_term(State& state, size_t t, uint64_t shots) {
    m_steps.flush(state);
    ++m_paths;
    const auto& amplitudes = state.current_state();
    const double p = odd_probability(m_plan.terms[t], amplitudes.data(), amplitudes.size());
    m_counts[t] += std::binomial_distribution<uint64_t>(shots, std::clamp(p, 0.0, 1.0))(m_draws);
  }

  const NoisyPlan& m_plan;
  std::vector<uint64_t> m_counts;
  StateRoom& m_room;
  Draws m_draws{0};
  std::vector<Branch>* m_left = nullptr;
  const Branch* m_start = nullptr;  // the kept state this walk began from, if any
  std::vector<Saved> m_saved;       // buffers taken from the room; the first m_depth hold states on the path
  size_t m_depth = 0;
  std::vector<uint32_t> m_path;  // the branch taken at every site passed
  Matrix m_scratch;
  PendingSteps m_steps;
  uint64_t m_paths = 0;
};

// The states a walk keeps on its path at once: one where a path leaves
// others, at most log2 of the shots deep, and the circuit's final state.
size_t path_states(size_t shots, size_t terms) {
  return 3 + size_t(std::bit_width(uint64_t(shots) * std::max<size_t>(terms, 1)));
}

std::vector<uint64_t> weighed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  const int wanted = std::max(1, omp_get_max_threads());
  // Room for every walk's path and a kept state where the first path and
  // those of the large branches leave others, where the memory allows.
  const size_t bytes = state_bytes(std::min<size_t>(plan.qubits, 40));
  size_t sites = plan.circuit.sites.size();
  for (const TermPlan& term : plan.terms) sites += term.tail.sites.size();
  const size_t want = path_states(shots, plan.terms.size()) * size_t(wanted + 1) + 8 * sites;
  StateRoom room(plan.qubits >= 40 ? 0 : road_room(bytes * want) / bytes);
  State state;
  state.set_qubits_num(plan.qubits);
  std::vector<Branch> left;
  BranchWalk walk(plan, room);
  walk.first(state, shots, internal::thread_engine()(), left);
  walk.let_go();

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
    if (!mine) mine.emplace(plan, room);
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
    parallel::for_range(large.size(), team_for_walks(large.size()), [&](uint64_t begin, uint64_t end, int slot) {
      for (uint64_t i = begin; i < end; ++i) {
        walk_of(slot).expand(state_of(slot), large[i], produced[i]);
        large[i].state.reset();
      }
    });
    for (std::vector<Branch>& more : produced)
      for (Branch& b : more) left.push_back(std::move(b));
  }

  parallel::for_range(left.size(), team_for_walks(left.size()), [&](uint64_t begin, uint64_t end, int slot) {
    for (uint64_t i = begin; i < end; ++i) {
      walk_of(slot).branch(state_of(slot), left[i]);
      left[i].state.reset();
    }
  });
  std::vector<uint64_t> counts = walk.counts();
  uint64_t made = walk.paths();
  for (auto& w : walks) {
    if (!w) continue;
    for (size_t t = 0; t < counts.size(); ++t) counts[t] += w->counts()[t];
    made += w->paths();
    w->let_go();
  }
  if (paths) *paths = made;
  return counts;
}

}  // namespace

std::vector<uint64_t> odd_counts_by_trajectories(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  return plan.all_fixed ? fixed_branches(plan, shots, paths) : weighed_branches(plan, shots, paths);
}

}  // namespace Korvo3::noisy
