#include "Transpiler/internal/Routing/SabreRun.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {

namespace {

constexpr double kScoreTolerance = 1e-15;
// What a SWAP that joins the run of gates on its own pair is worth, in the
// units of the decay cost (mean front distance): 0.3 of a step of one waiting
// gate. Resynthesis makes a SWAP beside a gate on its pair in three CNOTs
// with the gate, where the two apart take five. Spread over the front like
// the distances, it weighs less than bringing one waiting gate a step
// closer, so it decides between SWAPs of about equal cost (0.2 to 0.5
// measured alike on QFT, random layered and ring circuits).
constexpr double kRunBonus = 0.3;

// Start-up steps 2 and 3: a random placement when none is given, then every
// empty vertex gets a free qubit (one the layout does not map already).
void complete_layout(std::unordered_map<int, int>& layout, const std::vector<uint64_t>& used_qubits,
                     const std::vector<uint64_t>& free_qubits, const DAG& coupling, std::mt19937& generator) {
  if (layout.empty()) {
    std::vector<size_t> nodes = coupling.m_largest_component;
    if (used_qubits.size() > nodes.size())
      throw std::invalid_argument(fmt::format("sabre_mapping: {} qubits do not fit the {} nodes of the component",
                                              used_qubits.size(), nodes.size()));
    std::shuffle(nodes.begin(), nodes.end(), generator);
    for (size_t k = 0; k < used_qubits.size(); ++k)
      layout[static_cast<int>(used_qubits[k])] = static_cast<int>(nodes[k]);
  }
  // Physical qubits below the graph's adjacency size are looked up in a
  // table; any beyond it, which no edge reaches, in a set.
  std::vector<uint8_t> taken(coupling.m_adjacency.size(), 0);
  std::set<int> taken_beyond;
  for (const auto& [logical, physical] : layout) {
    if (physical >= 0 && static_cast<size_t>(physical) < taken.size()) taken[physical] = 1;
    else taken_beyond.insert(physical);
  }
  auto next_free = free_qubits.begin();
  for (int node : coupling.m_nodes) {
    if (node >= 0 && static_cast<size_t>(node) < taken.size() ? taken[node] : taken_beyond.count(node)) continue;
    while (next_free != free_qubits.end() && layout.count(static_cast<int>(*next_free))) ++next_free;
    if (next_free == free_qubits.end())
      throw std::invalid_argument(fmt::format("sabre_mapping: no free qubit left for node {}", node));
    layout[static_cast<int>(*next_free++)] = node;
  }
}

// The two ways a run emits: into a graph, or into a record of it.
void emit_swap(DAGQCircuit& out, int x, int y) {
  out.append(swap_gate(static_cast<uint64_t>(x), static_cast<uint64_t>(y)));
}
void emit_gate(DAGQCircuit& out, const QGate& gate, uint64_t, const std::vector<int>& table) {
  out.append(remap_qgate(gate, table));
}
void emit_swap(RoutedRecord& out, int x, int y) {
  out.push_back({RoutedGate::kSwap, {static_cast<uint64_t>(x), static_cast<uint64_t>(y)}});
}
// The qubits as remap_qgate places them.
void emit_gate(RoutedRecord& out, const QGate& gate, uint64_t index, const std::vector<int>& table) {
  RoutedGate entry{index, {0, 0}};
  size_t k = 0;
  for (const auto* list : {&gate.m_target_qubits, &gate.m_control_qubits})
    for (uint64_t q : *list) {
      if (k == entry.qubits.size()) throw std::logic_error("sabre_record: a routed gate on more than two qubits");
      entry.qubits[k++] = q < table.size() ? static_cast<uint64_t>(table[q]) : q;
    }
  out.push_back(entry);
}
void emit_remove_back(DAGQCircuit& out) { out.remove_back(); }
void emit_remove_back(RoutedRecord& out) {
  if (!out.empty()) out.pop_back();
}

}  // namespace

size_t translated_cnots(GateType kind) {
  switch (kind) {
    case CNOT: case CZ: return 1;
    case SWAP: case ORACLE: return 3;
    default: return 2;
  }
}

SabreShared::SabreShared(const DAG& coupling, const GateQubits* gate_qubits, const SabreShared* distances_of) {
  if (distances_of) {
    flat_distance = distances_of->flat_distance;
  } else {
    const size_t n = coupling.m_nodes.empty() ? 0 : static_cast<size_t>(*coupling.m_nodes.rbegin()) + 1;
    if (coupling.m_distance.size() < n)
      throw std::invalid_argument("sabre_mapping: the coupling graph has no distances or adjacency lists");
    auto flat = std::make_shared<std::vector<int>>(n * n);
    for (size_t u = 0; u < n; ++u)
      for (size_t v = 0; v < n; ++v) (*flat)[u * n + v] = coupling.m_distance[u][v];
    flat_distance = std::move(flat);
  }
  if (distances_of) {
    adjacency_begin = distances_of->adjacency_begin;
    adjacency = distances_of->adjacency;
    reverse = distances_of->reverse;
  } else {
    auto begin = std::make_shared<std::vector<int>>(1, 0);
    auto items = std::make_shared<std::vector<int>>();
    for (const auto& list : coupling.m_adjacency) {
      items->insert(items->end(), list.begin(), list.end());
      begin->push_back(static_cast<int>(items->size()));
    }
    auto back = std::make_shared<std::vector<int>>(items->size(), -1);
    for (size_t p = 0; p + 1 < begin->size(); ++p)
      for (int k = (*begin)[p]; k < (*begin)[p + 1]; ++k) {
        const int x = (*items)[k];
        if (x < 0 || static_cast<size_t>(x) + 1 >= begin->size()) continue;
        for (int j = (*begin)[x]; j < (*begin)[x + 1]; ++j)
          if ((*items)[j] == static_cast<int>(p)) {
            (*back)[k] = j;
            break;
          }
      }
    adjacency_begin = std::move(begin);
    adjacency = std::move(items);
    reverse = std::move(back);
  }
  if (gate_qubits) predecessors = get_precessor_single_gates_map(*gate_qubits);
}

SabreRun::SabreRun(const RoutingPass& pass, const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                   const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
                   const GateQueues& queues, const std::set<uint64_t>& single_gates, const DAG& coupling,
                   std::unordered_map<int, int>& layout, const std::string& method, bool layout_only,
                   std::mt19937& generator, bool mirror, const SabreShared* shared)
    : pass_(pass),
      gates_(gates),
      gate_qubits_(gate_qubits),
      queues_(queues),
      single_gates_(single_gates),
      distance_(coupling.m_distance),
      adjacency_(coupling.m_adjacency),
      physical_count_(coupling.m_nodes.empty() ? 0 : static_cast<size_t>(*coupling.m_nodes.rbegin()) + 1),
      layout_(layout),
      layout_only_(layout_only),
      shared_(shared) {
  if (coupling.m_nodes.empty()) throw std::invalid_argument("sabre_mapping: the coupling graph has no node");
  if (distance_.size() < physical_count_ || adjacency_.size() < physical_count_)
    throw std::invalid_argument("sabre_mapping: the coupling graph has no distances or adjacency lists");
  complete_layout(layout, used_qubits, free_qubits, coupling, generator);
  // One-qubit gates go out with the two-qubit gate they precede; the ones
  // left at the end, in order.
  if (!shared_) shared_ = &own_shared_.emplace(coupling, layout_only ? nullptr : &gate_qubits);
  // The method is read once: comparing its text for every scored candidate
  // cost several percent of a run.
  cost_ = method == "lookahead" ? Cost::Lookahead : method == "decay" ? Cost::Decay : Cost::Basic;
  lookahead_ = cost_ != Cost::Basic;
  decay_step_ = lookahead_ ? 0.001 : -0.001;
  // A SWAP on a pair whose last gates were on that same pair joins their
  // run, which resynthesis then makes in three CNOTs at most.
  favour_runs_ = cost_ == Cost::Decay;
  mirror_gates_ = mirror && cost_ == Cost::Decay;
  swap_bound_ = used_qubits.size();
  partner_.assign(physical_count_, -1);
  entry_score_.resize(shared_->adjacency->size());
  entry_stamp_.assign(shared_->adjacency->size(), 0);
  // Room for the largest choice up front, rather than growing in steps.
  candidates_.reserve(shared_->adjacency->size());
  candidate_entries_.reserve(shared_->adjacency->size());
  best_.reserve(shared_->adjacency->size());
}

// The lists get_extended_set fills, kept by logical qubit: the walk along
// the queues depends on the front alone, so it is made once a front, and the
// list of physical qubit x is that of the logical qubit on x, placed through
// the mapping. The sums are of integers, in any order the same.
std::pair<int, int> SabreRun::extended_set_now(const SabreState& state) {
  const auto& table = state.table;
  if (extended_stale_) {
    extended_stale_ = false;
    // The front's qubits in ascending order, each from its queue's head.
    active_.clear();
    for (const FrontEntry& entry : state.front)
      for (int q : {entry.a, entry.b})
        if (state.heads[q] < queues_[q].size()) active_.push_back(static_cast<size_t>(q));
    std::sort(active_.begin(), active_.end());
    cursor_.resize(active_.size());
    for (size_t k = 0; k < active_.size(); ++k) cursor_[k] = state.heads[active_[k]];
    extended_pairs_.clear();
    for (;;) {
      bool added = false;
      for (size_t k = 0; k < active_.size(); ++k) {
        const auto& queue = queues_[active_[k]];
        if (cursor_[k] >= queue.size()) continue;
        extended_pairs_.emplace_back(static_cast<int>(active_[k]), queue[cursor_[k]++].second);
        added = true;
      }
      if (extended_pairs_.size() > static_cast<size_t>(kExtendedSetLimit) || !added) break;
    }
    ext_begin_.assign(table.size() + 1, 0);
    for (const auto& [q, other] : extended_pairs_) {
      ++ext_begin_[q + 1];
      ++ext_begin_[other + 1];
    }
    for (size_t q = 0; q < table.size(); ++q) ext_begin_[q + 1] += ext_begin_[q];
    ext_items_.resize(2 * extended_pairs_.size());
    cursor_.assign(ext_begin_.begin(), ext_begin_.end() - 1);
    for (const auto& [q, other] : extended_pairs_) {
      ext_items_[cursor_[q]++] = other;
      ext_items_[cursor_[other]++] = q;
    }
  }
  long long sum = 0;
  const size_t n = physical_count_;
  const int* flat = shared_->flat_distance->data();
  const int* table_at = table.data();
  for (const auto& [q, other] : extended_pairs_)
    sum += flat[static_cast<size_t>(table_at[other]) * n + static_cast<size_t>(table_at[q])];
  return {static_cast<int>(static_cast<double>(sum) * 0.5), static_cast<int>(extended_pairs_.size())};
}

SabreState SabreRun::start() const {
  SabreState state;
  for (const auto& [logical, physical] : layout_) {
    if (logical < 0 || physical < 0)
      throw std::invalid_argument(fmt::format("sabre_mapping: mapping {} -> {} is negative", logical, physical));
    if (static_cast<size_t>(logical) >= state.table.size()) state.table.resize(logical + 1, -1);
    state.table[logical] = physical;
    if (static_cast<size_t>(physical) >= state.inverse.size()) state.inverse.resize(physical + 1, -1);
    state.inverse[physical] = logical;
  }
  for (const auto& qubits : gate_qubits_)
    for (uint64_t q : qubits)
      if (q >= state.table.size() || state.table[q] == -1)
        throw std::invalid_argument(fmt::format("sabre_mapping: qubit {} has no place in the mapping", q));
  state.heads.assign(queues_.size(), 0);
  state.arrived.assign(queues_.size(), 0);
  state.decay.assign(physical_count_, 1.0);
  state.last_partner.assign(physical_count_, -1);
  state.run_partner.assign(physical_count_, -1);
  state.run_cnots.assign(physical_count_, 0);
  for (size_t q = 0; q < queues_.size(); ++q) release(state, static_cast<int>(q));
  return state;
}

// Logical qubit q reaches the gate at its queue's head; once the gate's other
// qubit has too, the gate is ready and both queues move past it.
void SabreRun::release(SabreState& state, int q) const {
  if (static_cast<size_t>(q) >= queues_.size() || state.heads[q] >= queues_[q].size()) return;
  const auto [gate, other] = queues_[q][state.heads[q]];
  const bool other_waits = state.arrived[other] && state.heads[other] < queues_[other].size() &&
                           queues_[other][state.heads[other]].first == gate;
  if (!other_waits) {
    state.arrived[q] = 1;
    return;
  }
  state.front.push_back({gate, q, other});
  state.arrived[q] = state.arrived[other] = 0;
  ++state.heads[other];
  ++state.heads[q];
}

// Keeps the expected CNOTs up to date as a gate or SWAP on physical x and y
// is emitted: it joins the run of its pair or starts one. A CNOT or CZ right
// before a SWAP on its pair makes two CNOTs with it.
void SabreRun::note_pair(SabreState& state, int x, int y, size_t cnots, bool swap) const {
  auto& partner = state.run_partner;
  auto& run = state.run_cnots;
  const bool same_run = partner[x] == y && partner[y] == x;
  const size_t before = same_run ? run[x] : 0;
  // A run's count is kept capped, so it fits its byte.
  const size_t now = std::min<size_t>(joined_run_cnots(before, cnots, swap), 3);
  if (!same_run) {
    for (int q : {x, y})
      if (partner[q] >= 0) partner[partner[q]] = -1;
    partner[x] = y;
    partner[y] = x;
  }
  run[x] = run[y] = static_cast<uint8_t>(now);
  state.cnots += now - before;
}

void SabreRun::apply_swap(SabreState& state, int x, int y) const {
  state.exchange(x, y);
  if (!layout_only_) note_pair(state, x, y, 3, true);
  state.last_partner[x] = y;
  state.last_partner[y] = x;
}

int SabreRun::next_partner(const SabreState& state, int q) const {
  return static_cast<size_t>(q) < queues_.size() && state.heads[q] < queues_[q].size()
             ? queues_[q][state.heads[q]].second
             : -1;
}

size_t SabreRun::steps_ahead(const SabreState& state) const {
  size_t steps = 0;
  for (const FrontEntry& entry : state.front) steps += distance_[state.table[entry.a]][state.table[entry.b]] - 1;
  return steps;
}

template <class Out>
bool SabreRun::advance(SabreState& state, Out& routed, std::mt19937& generator, const std::atomic<bool>& stop,
                       size_t limit, std::vector<uint8_t>* emitted) {
  const auto& distance = distance_;
  auto& table = state.table;
  auto& front = state.front;
  auto& decay = state.decay;
  auto& last_partner = state.last_partner;
  auto& history = state.history;
  auto& partner = partner_;
  const auto& inverse = state.inverse;
  const std::vector<int>& adjacency_begin = *shared_->adjacency_begin;
  const std::vector<int>& adjacency = *shared_->adjacency;
  const size_t n = physical_count_;
  const std::vector<int>& flat_distance = *shared_->flat_distance;
  const auto& predecessors = shared_->predecessors;
  // The front may have changed since this run's scratch last saw a state.
  extended_stale_ = true;

  auto swap_and_emit = [&](int x, int y) {
    apply_swap(state, x, y);
    if (!layout_only_) emit_swap(routed, x, y);
  };

  // A gate's qubits trade places after it when that brings them closer to
  // the partners of their next gates, by a step at least: the SWAP joins the
  // gate's run for one CNOT more (a CNOT and a SWAP make two), where a SWAP
  // that saves a step elsewhere costs three. Decided once the executed gates
  // have left the front, so no waiting gate comes within reach unseen.
  auto mirror_if_closer = [&](const FrontEntry& entry) {
    const int pa = table[entry.a], pb = table[entry.b];
    const int na = next_partner(state, entry.a), nb = next_partner(state, entry.b);
    int now = 0, mirrored = 0;
    if (na >= 0 && na != entry.b) {
      now += distance[pa][table[na]];
      mirrored += distance[pb][table[na]];
    }
    if (nb >= 0 && nb != entry.a) {
      now += distance[pb][table[nb]];
      mirrored += distance[pa][table[nb]];
    }
    if (mirrored < now) swap_and_emit(pa, pb);
  };

  while (!front.empty()) {
    if (state.executed >= limit) return true;
    executed_.clear();
    if (stop.load()) return false;
    if (bound_ && history.empty() && state.cnots > bound_->load(std::memory_order_relaxed)) return false;
    for (const FrontEntry& entry : front) {
      const int pa = table[entry.a], pb = table[entry.b];
      if (distance[pa][pb] != 1) continue;
      executed_.push_back(entry);
      if (!layout_only_) {
        note_pair(state, pa, pb, translated_cnots(gates_[entry.gate].gate_type()), false);
        for (uint64_t j : predecessors[entry.gate]) {
          emit_gate(routed, gates_[j], j, table);
          if (emitted) (*emitted)[j] = 1;
        }
        emit_gate(routed, gates_[entry.gate], static_cast<uint64_t>(entry.gate), table);
      }
      last_partner[pa] = pb;
      last_partner[pb] = pa;
      history.clear();
    }
    if (!executed_.empty()) {
      state.executed += executed_.size();
      std::erase_if(front, [&](const FrontEntry& entry) { return distance[table[entry.a]][table[entry.b]] == 1; });
      if (mirror_gates_)
        for (const FrontEntry& entry : executed_) mirror_if_closer(entry);
      released_.clear();
      for (const FrontEntry& entry : executed_) {
        released_.push_back(entry.a);
        released_.push_back(entry.b);
      }
      for (int q : released_) release(state, q);
      extended_stale_ = true;
      continue;
    }

    std::fill(partner.begin(), partner.end(), -1);
    int front_sum = 0;
    for (const FrontEntry& entry : front) {
      const int pa = table[entry.a], pb = table[entry.b];
      partner[pa] = pb;
      partner[pb] = pa;
      if (lookahead_) front_sum += distance[pa][pb];
    }
    // get_gate_swap_candidate_list's list, in its order, with the entry each
    // candidate comes from.
    candidates_.clear();
    candidate_entries_.clear();
    for (size_t i = 0; i < partner.size(); ++i) {
      const int p = partner[i];
      if (p == -1 || static_cast<size_t>(p) >= adjacency_.size()) continue;
      for (int k = adjacency_begin[p]; k < adjacency_begin[p + 1]; ++k) {
        candidates_.push_back({p, adjacency[k], static_cast<double>(kUnreachable)});
        candidate_entries_.push_back(k);
      }
    }
    if (candidates_.empty())
      throw std::runtime_error("sabre_mapping: no SWAP can bring the qubits of a waiting gate together");
    std::pair<int, int> extended{0, 0};
    if (lookahead_) extended = extended_set_now(state);
    const int front_count = static_cast<int>(front.size());
    if (++stamp_ == 0) {
      std::fill(entry_stamp_.begin(), entry_stamp_.end(), 0);
      stamp_ = 1;
    }
    // The scores, over raw arrays: the same sums in the same arithmetic as
    // the cost functions, so the same SWAPs are chosen.
    const int* partner_at = partner.data();
    const int* table_at = table.data();
    const int* inverse_at = inverse.data();
    const int* flat_at = flat_distance.data();
    const double* decay_at = decay.data();
    const int* last_at = last_partner.data();
    const int* begin_at = ext_begin_.data();
    const int* items_at = ext_items_.data();
    auto distance_of = [&](int u, int v) { return flat_at[static_cast<size_t>(u) * n + static_cast<size_t>(v)]; };
    auto score_of = [&](int x, int y) {
      double score;
      if (lookahead_) {
        const int px = partner_at[x], py = partner_at[y];
        int before = 0, after = 0;
        if (px != -1) {
          before += distance_of(x, px);
          after += distance_of(y, px);
        }
        if (py != -1) {
          before += distance_of(y, py);
          after += distance_of(x, py);
        }
        double front_part = static_cast<double>(front_sum - before + after);
        if (front_count > 0) front_part /= front_count;
        long long ext_before = 0, ext_after = 0;
        if (const int lx = inverse_at[x]; lx >= 0)
          for (int k = begin_at[lx]; k < begin_at[lx + 1]; ++k) {
            const int p = table_at[items_at[k]];
            ext_before += distance_of(x, p);
            ext_after += distance_of(y, p);
          }
        if (const int ly = inverse_at[y]; ly >= 0)
          for (int k = begin_at[ly]; k < begin_at[ly + 1]; ++k) {
            const int p = table_at[items_at[k]];
            ext_before += distance_of(y, p);
            ext_after += distance_of(x, p);
          }
        double extended_part = static_cast<double>(extended.first - ext_before + ext_after);
        if (extended.second > 0) extended_part /= extended.second;
        score = std::fma(extended_part, 0.1, front_part);
      } else {
        score = pass_.basic_cost_function(x, y, distance, partner, decay);
      }
      if (cost_ == Cost::Decay) score *= std::max(decay_at[x], decay_at[y]);
      if (favour_runs_ && last_at[x] == y && last_at[y] == x) score -= kRunBonus / front_count;
      return score;
    };
    // Every score is symmetric in the pair, so a SWAP listed from both of
    // its qubits is scored once, by the listing whose first qubit is the
    // smaller, and the other reads it.
    const int* reverse_at = shared_->reverse->data();
    const int* entry_at = candidate_entries_.data();
    double* entry_score_at = entry_score_.data();
    uint32_t* entry_stamp_at = entry_stamp_.data();
    ScoredSWAP* candidate_at = candidates_.data();
    const size_t candidate_count = candidates_.size();
    for (size_t c = 0; c < candidate_count; ++c) {
      const int x = candidate_at[c].first, y = candidate_at[c].second;
      if (partner_at[y] != -1 && y < x) continue;
      const double score = score_of(x, y);
      candidate_at[c].score = score;
      entry_score_at[entry_at[c]] = score;
      entry_stamp_at[entry_at[c]] = stamp_;
    }
    for (size_t c = 0; c < candidate_count; ++c) {
      const int x = candidate_at[c].first, y = candidate_at[c].second;
      if (!(partner_at[y] != -1 && y < x)) continue;
      const int twin = reverse_at[entry_at[c]];
      candidate_at[c].score = twin >= 0 && entry_stamp_at[twin] == stamp_ ? entry_score_at[twin] : score_of(x, y);
    }
    double lowest = candidates_.front().score;
    for (const ScoredSWAP& candidate : candidates_) lowest = std::min(lowest, candidate.score);
    best_.clear();
    for (const ScoredSWAP& candidate : candidates_)
      if (std::abs(lowest - candidate.score) < kScoreTolerance) best_.push_back(candidate);
    std::uniform_int_distribution<size_t> pick(0, best_.size() - 1);
    const ScoredSWAP chosen = best_[pick(generator)];
    const int x = chosen.first, y = chosen.second;
    if (history.empty() && !layout_only_) {
      state.saved_run_partner = state.run_partner;
      state.saved_run_cnots = state.run_cnots;
      state.saved_cnots = state.cnots;
    }
    swap_and_emit(x, y);
    if (state.decay_count > 4) {
      pass_.reset_qubit_decay(decay);
      state.decay_count = 0;
    } else {
      decay[x] += decay_step_;
      decay[y] += decay_step_;
    }
    history.emplace_back(x, y);
    if (history.size() < swap_bound_) {
      ++state.decay_count;
      continue;
    }

    // No gate executed for N SWAPs in a row: take the recorded SWAPs back
    // and walk each waiting pair together along a shortest path.
    if (!layout_only_) {
      for (auto undo = history.rbegin(); undo != history.rend(); ++undo) {
        state.exchange(undo->first, undo->second);
        emit_remove_back(routed);
      }
      state.run_partner.swap(state.saved_run_partner);
      state.run_cnots.swap(state.saved_run_cnots);
      state.cnots = state.saved_cnots;
    }
    history.clear();
    for (const FrontEntry& entry : front) {
      const auto path = dijkstra(distance, table[entry.a], table[entry.b]);
      if (path.size() < 2)
        throw std::runtime_error(fmt::format(
            "sabre_mapping: qubits {} and {} of a gate lie in different components of the coupling graph", entry.a,
            entry.b));
      const size_t length = path.size(), steps = length / 2;
      for (size_t i = 1; i <= steps; ++i) swap_and_emit(path[i - 1], path[i]);
      for (size_t r = 0; steps > 1 && r + 2 <= steps; ++r) {
        const size_t j = length - r - 2;
        swap_and_emit(path[j + 1], path[j]);
      }
    }
    pass_.reset_qubit_decay(decay);
    state.decay_count = 0;
  }
  return true;
}

template <class Out>
void SabreRun::finish(const SabreState& state, Out& out, const std::vector<uint8_t>& emitted,
                      std::unordered_map<int, int>& layout) const {
  if (!layout_only_)
    for (uint64_t j : single_gates_)
      if (!emitted[j]) emit_gate(out, gates_[j], j, state.table);
  layout.clear();
  for (size_t logical = 0; logical < state.table.size(); ++logical)
    if (state.table[logical] != -1) layout[static_cast<int>(logical)] = state.table[logical];
}

template <class Out>
void run_to_end(const RoutingPass& pass, Out& out, const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
                const GateQueues& queues, const std::set<uint64_t>& single_gates, const DAG& coupling,
                std::unordered_map<int, int>& layout, const std::atomic<bool>& stop, const std::string& method,
                bool layout_only, std::mt19937& generator, bool mirror, const SabreShared* shared) {
  SabreRun run(pass, gates, gate_qubits, used_qubits, free_qubits, queues, single_gates, coupling, layout, method,
               layout_only, generator, mirror, shared);
  SabreState state = run.start();
  std::vector<uint8_t> emitted(layout_only ? 0 : gate_qubits.size(), 0);
  if (run.advance(state, out, generator, stop, SabreRun::kNoLimit, &emitted)) run.finish(state, out, emitted, layout);
}

template void run_to_end(const RoutingPass&, DAGQCircuit&, const std::vector<QGate>&, const GateQubits&,
                         const std::vector<uint64_t>&, const std::vector<uint64_t>&, const GateQueues&,
                         const std::set<uint64_t>&, const DAG&, std::unordered_map<int, int>&,
                         const std::atomic<bool>&, const std::string&, bool, std::mt19937&, bool, const SabreShared*);
template void run_to_end(const RoutingPass&, RoutedRecord&, const std::vector<QGate>&, const GateQubits&,
                         const std::vector<uint64_t>&, const std::vector<uint64_t>&, const GateQueues&,
                         const std::set<uint64_t>&, const DAG&, std::unordered_map<int, int>&,
                         const std::atomic<bool>&, const std::string&, bool, std::mt19937&, bool, const SabreShared*);

template bool SabreRun::advance(SabreState&, DAGQCircuit&, std::mt19937&, const std::atomic<bool>&, size_t,
                                std::vector<uint8_t>*);
template bool SabreRun::advance(SabreState&, RoutedRecord&, std::mt19937&, const std::atomic<bool>&, size_t,
                                std::vector<uint8_t>*);
template void SabreRun::finish(const SabreState&, DAGQCircuit&, const std::vector<uint8_t>&,
                               std::unordered_map<int, int>&) const;
template void SabreRun::finish(const SabreState&, RoutedRecord&, const std::vector<uint8_t>&,
                               std::unordered_map<int, int>&) const;

}  // namespace Korvo3
