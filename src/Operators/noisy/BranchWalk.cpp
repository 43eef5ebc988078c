// Trajectories where some error's branches depend on the state: the shots
// are split among the branches where they meet them (BranchWalk). Every draw
// is made on the calling thread, or from a seed drawn there per branch, so
// the counts do not depend on the team.

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "Core/Cancellation.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/BinomialDraw.h"
#include "NoisyRoads.h"
#include "PendingSteps.h"
#include "Trajectories.h"

namespace Korvo3::noisy::trajectories {
namespace {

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
  // At most `states` of `state_bytes` each; a new buffer only where it
  // still fits, leaving `spare` (keep_fits, road_spare).
  StateRoom(size_t states, size_t state_bytes, size_t spare)
      : m_left(int64_t(std::min<size_t>(states, INT64_MAX))), m_bytes(state_bytes), m_spare(spare) {}

  // Room for one state more, and its buffer: one let go by an earlier state,
  // else an empty one to fill. The buffers of kept states let go serve the
  // next kept state: a fresh buffer of a large state costs the system a
  // fault and a zeroed page per 4 KB, where one used again costs the copy
  // alone, and it takes no memory more. They are never more than the states
  // the room gave at once.
  // `room` holds a new buffer's bytes until the caller has written them.
  bool take(std::vector<cd>& buffer, HeldAsk& room) {
    int64_t left = m_left.load(std::memory_order_relaxed);
    do {
      if (left <= 0) return false;
    } while (!m_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed));
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_free.empty()) {
        buffer = std::move(m_free.back());
        m_free.pop_back();
        return true;
      }
    }
    // The memory left is read as each new buffer is taken: other walks, and
    // other runs under the same limits, may have taken it since the start.
    const size_t fresh = m_fresh.fetch_add(1, std::memory_order_relaxed) + 1;
    if (keep_fits(m_bytes, fresh, m_spare, room)) return true;
    m_fresh.fetch_sub(1, std::memory_order_relaxed);
    give();
    return false;
  }
  void give() { m_left.fetch_add(1, std::memory_order_relaxed); }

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
  std::atomic<size_t> m_fresh{0};  // buffers made rather than used again
  size_t m_bytes;
  size_t m_spare;
  std::mutex m_mutex;
  std::vector<std::vector<cd>> m_free;
};

// A state kept for a branch left to walk later, given back to the room with
// the last branch that starts from it.
class KeptState {
 public:
  // `buffer`: as the room's take gave it.
  KeptState(const std::vector<cd>& amplitudes, std::vector<cd>&& buffer, StateRoom& room)
      : m_amplitudes(std::move(buffer)), m_room(room) {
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
          here = internal::binomial_draw(m_draws, left, p);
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
    HeldAsk room;  // a new buffer's, until the state is written
    if (m_depth == m_saved.size()) {
      std::vector<cd> buffer;
      if (!m_room.take(buffer, room)) return false;
      m_saved.emplace_back();
      m_saved.back().amplitudes = std::move(buffer);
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
        std::vector<cd> buffer;
        HeldAsk room;
        if (taken.size() > 1 && m_room.take(buffer, room)) {
          m_steps.flush(state);
          kept = std::make_shared<const KeptState>(state.current_state(), std::move(buffer), m_room);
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
    m_counts[t] += internal::binomial_draw(m_draws, shots, std::clamp(p, 0.0, 1.0));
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

}  // namespace

std::vector<uint64_t> weighed_branches(const NoisyPlan& plan, size_t shots, uint64_t* paths) {
  const int wanted = std::max(1, omp_get_max_threads());
  // Room for every walk's path and a kept state where the first path and
  // those of the large branches leave others, where the memory allows.
  const size_t bytes = state_bytes(std::min<size_t>(plan.qubits, 40));
  size_t sites = plan.circuit.sites.size();
  for (const TermPlan& term : plan.terms) sites += term.tail.sites.size();
  const size_t want = path_states(shots, plan.terms.size()) * size_t(wanted + 1) + 8 * sites;
  // The team's states, which the walks cannot do without, are made before
  // the kept states they can, where those pass the room that is always there.
  const int bound = team_bound(plan.qubits);
  Workers states(bound, plan.qubits);
  if (bound > 1 && bytes * want > kAlwaysRoom) states.make_all();
  StateRoom room(plan.qubits >= 40 ? 0 : road_room(bytes * want) / bytes, bytes, road_spare(bytes, bound));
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

}  // namespace Korvo3::noisy::trajectories
