#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/RoutingPass.h"

namespace Korvo3 {

namespace {

constexpr double kScoreTolerance = 1e-15;
constexpr int kExtendedSetLimit = 19;
// What a SWAP that joins the run of gates on its own pair is worth, in the
// units of the decay cost (mean front distance): 0.3 of a step of one waiting
// gate. Resynthesis makes a SWAP beside a gate on its pair in three CNOTs
// with the gate, where the two apart take five. Spread over the front like
// the distances, it weighs less than bringing one waiting gate a step
// closer, so it decides between SWAPs of about equal cost (0.2 to 0.5
// measured alike on QFT, random layered and ring circuits).
constexpr double kRunBonus = 0.3;

// The logical <-> physical mapping of one run.
struct Placement {
  std::vector<int> table;                  // logical -> physical, -1 when unplaced
  std::vector<int> inverse;                // physical -> logical, -1 when empty

  void exchange(int x, int y) {
    const int lx = inverse.at(x), ly = inverse.at(y);
    std::swap(table.at(lx), table.at(ly));
    std::swap(inverse[x], inverse[y]);
  }
};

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
  std::set<int> taken;
  for (const auto& [logical, physical] : layout) taken.insert(physical);
  auto next_free = free_qubits.begin();
  for (int node : coupling.m_nodes) {
    if (taken.count(node)) continue;
    while (next_free != free_qubits.end() && layout.count(static_cast<int>(*next_free))) ++next_free;
    if (next_free == free_qubits.end())
      throw std::invalid_argument(fmt::format("sabre_mapping: no free qubit left for node {}", node));
    layout[static_cast<int>(*next_free++)] = node;
  }
}

Placement placement_of(const std::unordered_map<int, int>& layout) {
  Placement placement;
  placement.table.assign(layout.size(), -1);
  for (const auto& [logical, physical] : layout) {
    if (logical < 0 || physical < 0)
      throw std::invalid_argument(fmt::format("sabre_mapping: mapping {} -> {} is negative", logical, physical));
    if (static_cast<size_t>(logical) >= placement.table.size()) placement.table.resize(logical + 1, -1);
    placement.table[logical] = physical;
    if (static_cast<size_t>(physical) >= placement.inverse.size()) placement.inverse.resize(physical + 1, -1);
    placement.inverse[physical] = logical;
  }
  return placement;
}

}  // namespace

void RoutingPass::get_gate_swap_candidate_list(const std::vector<int>& partner,
                                               const std::vector<std::vector<int>>& adjacency,
                                               std::vector<ScoredSWAP>& candidates) const {
  for (size_t i = 0; i < partner.size(); ++i) {
    const int p = partner[i];
    if (p == -1 || static_cast<size_t>(p) >= adjacency.size()) continue;
    for (int x : adjacency[p]) candidates.push_back({p, x, static_cast<double>(kUnreachable)});
  }
}

namespace {

// Distances of the front-gate pairs that x and y take part in, before and
// after exchanging them.
std::pair<int, int> front_distances(int x, int y, const std::vector<std::vector<int>>& distance,
                                    const std::vector<int>& partner) {
  const int px = partner[x], py = partner[y];
  int before = 0, after = 0;
  if (px != -1) {
    before += distance[x][px];
    after += distance[y][px];
  }
  if (py != -1) {
    before += distance[y][py];
    after += distance[x][py];
  }
  return {before, after};
}

}  // namespace

double RoutingPass::basic_cost_function(int a, int b, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& partner, const std::vector<double>& decay) const {
  const auto [before, after] = front_distances(a, b, distance, partner);
  return std::max(decay[a], decay[b]) * static_cast<double>(after - before);
}

double RoutingPass::lookahead_cost_function(int a, int b, int front_count, int extended_count, int front_sum,
                                            int extended_sum, const std::vector<std::vector<int>>& distance,
                                            const std::vector<int>& partner,
                                            const std::vector<std::vector<int>>& extended_set) const {
  const auto [before, after] = front_distances(a, b, distance, partner);
  double front = static_cast<double>(front_sum - before + after);
  if (front_count > 0) front /= front_count;
  static const auto* const none = new std::vector<int>;  // never destroyed: threads may route at exit
  const auto& ea_list = static_cast<size_t>(a) < extended_set.size() ? extended_set[a] : *none;
  const auto& eb_list = static_cast<size_t>(b) < extended_set.size() ? extended_set[b] : *none;
  long long ext_before = 0, ext_after = 0;
  for (int p : ea_list) {
    ext_before += distance[a][p];
    ext_after += distance[b][p];
  }
  for (int p : eb_list) {
    ext_before += distance[b][p];
    ext_after += distance[a][p];
  }
  double extended = static_cast<double>(extended_sum - ext_before + ext_after);
  if (extended_count > 0) extended /= extended_count;
  return std::fma(extended, 0.1, front);
}

double RoutingPass::decay_cost_function(int a, int b, int front_count, int extended_count, int front_sum,
                                        int extended_sum, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& partner,
                                        const std::vector<std::vector<int>>& extended_set,
                                        const std::vector<double>& decay) const {
  return std::max(decay[a], decay[b]) * lookahead_cost_function(a, b, front_count, extended_count, front_sum,
                                                                extended_sum, distance, partner, extended_set);
}

void RoutingPass::reset_qubit_decay(std::vector<double>& decay) const { std::fill(decay.begin(), decay.end(), 1.0); }

std::pair<int, int> RoutingPass::get_extended_set(const GateQueues& queues, const std::vector<size_t>& heads,
                                                  const std::vector<int>& table, const std::vector<int>& partner,
                                                  const std::vector<std::vector<int>>& distance,
                                                  std::vector<std::vector<int>>& extended_set,
                                                  size_t qubit_count) const {
  // Called for every SWAP chosen: the scratch lists stay with the thread
  // rather than being allocated each time.
  thread_local std::vector<size_t> active, cursor;
  active.clear();
  cursor.assign(std::min(qubit_count, queues.size()), 0);
  for (size_t q = 0; q < cursor.size(); ++q) {
    if (heads[q] >= queues[q].size()) continue;
    cursor[q] = heads[q];
    if (partner[table[q]] != -1) active.push_back(q);
  }
  long long sum = 0;
  int count = 0;
  for (;;) {
    bool added = false;
    for (size_t q : active) {
      if (cursor[q] >= queues[q].size()) continue;
      const int other = queues[q][cursor[q]++].second;
      const int po = table[other], pq = table[q];
      extended_set[po].push_back(pq);
      extended_set[pq].push_back(po);
      ++count;
      sum += distance[po][pq];
      added = true;
    }
    if (count > kExtendedSetLimit || !added) break;
  }
  return {static_cast<int>(static_cast<double>(sum) * 0.5), count};
}

namespace {

// The distances of the vertices a run uses in one block, read once per
// candidate SWAP and pair: a row lookup less than the coupling graph's lists.
struct FlatDistance {
  FlatDistance(const std::vector<std::vector<int>>& distance, size_t count) : n(count), d(count * count) {
    for (size_t u = 0; u < count; ++u)
      for (size_t v = 0; v < count; ++v) d[u * n + v] = distance[u][v];
  }
  int operator()(int u, int v) const { return d[static_cast<size_t>(u) * n + static_cast<size_t>(v)]; }
  size_t n;
  std::vector<int> d;
};

// lookahead_cost_function over the flat distances: the same sums in the same
// arithmetic, so the same SWAPs are chosen.
double flat_lookahead_cost(int a, int b, int front_count, int extended_count, int front_sum, int extended_sum,
                           const FlatDistance& distance, const std::vector<int>& partner,
                           const std::vector<std::vector<int>>& extended_set) {
  const int pa = partner[a], pb = partner[b];
  int before = 0, after = 0;
  if (pa != -1) {
    before += distance(a, pa);
    after += distance(b, pa);
  }
  if (pb != -1) {
    before += distance(b, pb);
    after += distance(a, pb);
  }
  double front = static_cast<double>(front_sum - before + after);
  if (front_count > 0) front /= front_count;
  long long ext_before = 0, ext_after = 0;
  for (int p : extended_set[a]) {
    ext_before += distance(a, p);
    ext_after += distance(b, p);
  }
  for (int p : extended_set[b]) {
    ext_before += distance(b, p);
    ext_after += distance(a, p);
  }
  double extended = static_cast<double>(extended_sum - ext_before + ext_after);
  if (extended_count > 0) extended /= extended_count;
  return std::fma(extended, 0.1, front);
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

void append_routed(DAGQCircuit& graph, const RoutedRecord& record, std::vector<QGate>& gates) {
  for (const RoutedGate& entry : record) {
    if (entry.gate == RoutedGate::kSwap) {
      graph.append(swap_gate(entry.qubits[0], entry.qubits[1]));
      continue;
    }
    QGate mapped = std::move(gates.at(entry.gate));
    size_t k = 0;
    for (auto* list : {&mapped.m_target_qubits, &mapped.m_control_qubits})
      for (uint64_t& q : *list) q = entry.qubits[k++];
    graph.append(std::move(mapped));
  }
}

DAGQCircuit RoutingPass::sabre_mapping(const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                                       const std::vector<uint64_t>& used_qubits,
                                       const std::vector<uint64_t>& free_qubits, const GateQueues& queues,
                                       const std::set<uint64_t>& single_gates, DAG& coupling,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& method, bool layout_only,
                                       std::mt19937& generator, bool mirror) const {
  DAGQCircuit routed;
  route_into(routed, gates, gate_qubits, used_qubits, free_qubits, queues, single_gates,
             coupling, layout, stop, method, layout_only, generator, mirror);
  return routed;
}

RoutedRecord RoutingPass::sabre_record(const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                                       const std::vector<uint64_t>& used_qubits,
                                       const std::vector<uint64_t>& free_qubits, const GateQueues& queues,
                                       const std::set<uint64_t>& single_gates, DAG& coupling,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& method, std::mt19937& generator, bool mirror) const {
  RoutedRecord record;
  route_into(record, gates, gate_qubits, used_qubits, free_qubits, queues, single_gates,
             coupling, layout, stop, method, false, generator, mirror);
  return record;
}

template <class Out>
void RoutingPass::route_into(Out& routed, const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                             const std::vector<uint64_t>& used_qubits, const std::vector<uint64_t>& free_qubits,
                             const GateQueues& queues, const std::set<uint64_t>& single_gates, DAG& coupling,
                             std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                             const std::string& method, bool layout_only, std::mt19937& generator,
                             bool mirror) const {
  if (coupling.m_nodes.empty()) throw std::invalid_argument("sabre_mapping: the coupling graph has no node");
  const auto& distance = coupling.m_distance;
  const auto& adjacency = coupling.m_adjacency;
  const size_t physical_count = static_cast<size_t>(*coupling.m_nodes.rbegin()) + 1;
  if (distance.size() < physical_count || adjacency.size() < physical_count)
    throw std::invalid_argument("sabre_mapping: the coupling graph has no distances or adjacency lists");

  complete_layout(layout, used_qubits, free_qubits, coupling, generator);
  const FlatDistance flat_distance(distance, physical_count);
  std::vector<std::vector<uint64_t>> predecessors;
  // One-qubit gates go out with the two-qubit gate they precede; the ones
  // left at the end, in order.
  std::vector<uint8_t> emitted;
  if (!layout_only) {
    predecessors = get_precessor_single_gates_map(gate_qubits);
    emitted.assign(gate_qubits.size(), 0);
  }
  std::vector<double> decay(physical_count, 1.0);

  // Queues are consumed from the front: heads[q] entries of queue q are gone.
  std::vector<size_t> heads(queues.size(), 0);
  std::vector<int> ready(gate_qubits.size(), 0);
  std::vector<FrontEntry> front;
  auto pop_heads_of = [&](int gate) {
    for (uint64_t q : gate_qubits[gate]) ++heads[q];
  };
  for (size_t q = 0; q < queues.size(); ++q) {
    if (heads[q] >= queues[q].size()) continue;
    const auto [gate, other] = queues[q][heads[q]];
    if (++ready[gate] == 2) {
      front.push_back({gate, static_cast<int>(q), other});
      pop_heads_of(gate);
    }
  }

  Placement placement = placement_of(layout);
  auto& table = placement.table;
  for (const auto& qubits : gate_qubits)
    for (uint64_t q : qubits)
      if (q >= table.size() || table[q] == -1)
        throw std::invalid_argument(fmt::format("sabre_mapping: qubit {} has no place in the mapping", q));
  // The method is read once: comparing its text for every scored candidate
  // cost several percent of a run.
  enum class Cost { Basic, Lookahead, Decay };
  const Cost cost = method == "lookahead" ? Cost::Lookahead : method == "decay" ? Cost::Decay : Cost::Basic;
  const bool lookahead = cost != Cost::Basic;
  const double decay_step = lookahead ? 0.001 : -0.001;
  uint64_t largest_used = 0;
  for (uint64_t q : used_qubits) largest_used = std::max(largest_used, q);
  std::vector<int> partner(physical_count, -1);
  std::vector<std::vector<int>> extended_set(std::max<size_t>(adjacency.size(), largest_used) + 1);
  std::vector<ScoredSWAP> candidates, best;
  std::vector<FrontEntry> executed;
  std::vector<int> released;
  std::vector<std::pair<int, int>> history;
  uint64_t decay_count = 0;
  const size_t swap_bound = used_qubits.size();

  // The other qubit of the last two-qubit gate or SWAP on each physical
  // qubit: a SWAP on a pair whose last gates were on that same pair joins
  // their run, which resynthesis then makes in three CNOTs at most.
  const bool favour_runs = cost == Cost::Decay;
  std::vector<int> last_partner(physical_count, -1);
  auto apply_swap = [&](int x, int y) {
    placement.exchange(x, y);
    last_partner[x] = y;
    last_partner[y] = x;
    if (!layout_only) emit_swap(routed, x, y);
  };

  // A gate's qubits trade places after it when that brings them closer to
  // the partners of their next gates, by a step at least: the SWAP joins the
  // gate's run for one CNOT more (a CNOT and a SWAP make two), where a SWAP
  // that saves a step elsewhere costs three. Decided once the executed gates
  // have left the front, so no waiting gate comes within reach unseen.
  const bool mirror_gates = mirror && cost == Cost::Decay;
  auto next_partner = [&](int q) -> int {
    return static_cast<size_t>(q) < queues.size() && heads[q] < queues[q].size() ? queues[q][heads[q]].second : -1;
  };
  auto mirror_if_closer = [&](const FrontEntry& entry) {
    const int pa = table[entry.a], pb = table[entry.b];
    const int na = next_partner(entry.a), nb = next_partner(entry.b);
    int now = 0, mirrored = 0;
    if (na >= 0 && na != entry.b) {
      now += distance[pa][table[na]];
      mirrored += distance[pb][table[na]];
    }
    if (nb >= 0 && nb != entry.a) {
      now += distance[pb][table[nb]];
      mirrored += distance[pa][table[nb]];
    }
    if (mirrored < now) apply_swap(pa, pb);
  };

  while (!front.empty()) {
    executed.clear();
    if (stop.load()) return;
    for (const FrontEntry& entry : front) {
      if (distance[table[entry.a]][table[entry.b]] != 1) continue;
      executed.push_back(entry);
      last_partner[table[entry.a]] = table[entry.b];
      last_partner[table[entry.b]] = table[entry.a];
      if (!layout_only) {
        for (uint64_t j : predecessors[entry.gate]) {
          emit_gate(routed, gates[j], j, table);
          emitted[j] = 1;
        }
        emit_gate(routed, gates[entry.gate], static_cast<uint64_t>(entry.gate), table);
      }
      history.clear();
    }
    if (!executed.empty()) {
      std::erase_if(front, [&](const FrontEntry& entry) { return distance[table[entry.a]][table[entry.b]] == 1; });
      if (mirror_gates)
        for (const FrontEntry& entry : executed) mirror_if_closer(entry);
      released.clear();
      for (const FrontEntry& entry : executed) {
        released.push_back(entry.a);
        released.push_back(entry.b);
      }
      for (int q : released) {
        if (static_cast<size_t>(q) >= queues.size() || heads[q] >= queues[q].size()) continue;
        const auto [gate, other] = queues[q][heads[q]];
        if (++ready[gate] == 2) {
          front.push_back({gate, q, other});
          ++heads[other];
          ++heads[q];
        }
      }
      continue;
    }

    std::fill(partner.begin(), partner.end(), -1);
    int front_sum = 0;
    for (const FrontEntry& entry : front) {
      const int pa = table[entry.a], pb = table[entry.b];
      partner[pa] = pb;
      partner[pb] = pa;
      if (lookahead) front_sum += distance[pa][pb];
    }
    for (auto& list : extended_set) list.clear();
    candidates.clear();
    get_gate_swap_candidate_list(partner, adjacency, candidates);
    if (candidates.empty())
      throw std::runtime_error("sabre_mapping: no SWAP can bring the qubits of a waiting gate together");
    std::pair<int, int> extended{0, 0};
    if (lookahead)
      extended = get_extended_set(queues, heads, table, partner, distance, extended_set, queues.size());
    const int front_count = static_cast<int>(front.size());
    for (ScoredSWAP& candidate : candidates) {
      const int x = candidate.first, y = candidate.second;
      if (lookahead)
        candidate.score = flat_lookahead_cost(x, y, front_count, extended.second, front_sum, extended.first,
                                              flat_distance, partner, extended_set);
      else
        candidate.score = basic_cost_function(x, y, distance, partner, decay);
      if (cost == Cost::Decay) candidate.score *= std::max(decay[x], decay[y]);
      if (favour_runs && last_partner[x] == y && last_partner[y] == x) candidate.score -= kRunBonus / front_count;
    }
    double lowest = candidates.front().score;
    for (const ScoredSWAP& candidate : candidates) lowest = std::min(lowest, candidate.score);
    best.clear();
    for (const ScoredSWAP& candidate : candidates)
      if (std::abs(lowest - candidate.score) < kScoreTolerance) best.push_back(candidate);
    std::uniform_int_distribution<size_t> pick(0, best.size() - 1);
    const ScoredSWAP chosen = best[pick(generator)];
    const int x = chosen.first, y = chosen.second;
    placement.exchange(x, y);
    last_partner[x] = y;
    last_partner[y] = x;
    if (decay_count > 4) {
      reset_qubit_decay(decay);
      decay_count = 0;
    } else {
      decay[x] += decay_step;
      decay[y] += decay_step;
    }
    if (!layout_only) emit_swap(routed, x, y);
    history.emplace_back(x, y);
    if (history.size() < swap_bound) {
      ++decay_count;
      continue;
    }

    // No gate executed for N SWAPs in a row: take the recorded SWAPs back
    // and walk each waiting pair together along a shortest path.
    if (!layout_only) {
      for (auto undo = history.rbegin(); undo != history.rend(); ++undo) {
        placement.exchange(undo->first, undo->second);
        emit_remove_back(routed);
      }
    }
    history.clear();
    for (const FrontEntry& entry : front) {
      const auto path = dijkstra(distance, table[entry.a], table[entry.b]);
      if (path.size() < 2)
        throw std::runtime_error(fmt::format(
            "sabre_mapping: qubits {} and {} of a gate lie in different components of the coupling graph", entry.a,
            entry.b));
      const size_t length = path.size(), steps = length / 2;
      for (size_t i = 1; i <= steps; ++i) apply_swap(path[i - 1], path[i]);
      for (size_t r = 0; steps > 1 && r + 2 <= steps; ++r) {
        const size_t j = length - r - 2;
        apply_swap(path[j + 1], path[j]);
      }
    }
    reset_qubit_decay(decay);
    decay_count = 0;
  }

  if (!layout_only)
    for (uint64_t j : single_gates)
      if (!emitted[j]) emit_gate(routed, gates[j], j, table);
  layout.clear();
  for (size_t logical = 0; logical < table.size(); ++logical)
    if (table[logical] != -1) layout[static_cast<int>(logical)] = table[logical];
}

}  // namespace Korvo3
