/*
 * Entry points for routing a circuit onto a coupling graph, with the scoring arithmetic written
 * over plain nested vectors. Both entry points hand the whole run to run_to_end and differ only in
 * what it emits into: a finished graph, or a compact record that append_routed later replays onto
 * a graph. The scoring functions take physical qubits, and partner maps each one to the physical
 * qubit its waiting gate needs, or -1. SabreRun::choose_swap repeats the look-ahead arithmetic
 * over flat arrays, so the two must change together.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/internal/Routing/SabreRun.h"

namespace Korvo3 {

// Appends without clearing. An edge whose two ends both wait is listed twice, once from each end,
// and the score is a placeholder until a cost function replaces it.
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
  // SabreRun::advance emits pairs at distance 1 before any SWAP is scored, so during a run x and y
  // are not each other's partner here.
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

// Scores only the change in distance, so a helpful SWAP is negative. SabreRun lowers decay for
// this method: a gain of one step scores -1 on fresh qubits but -0.999 once both have moved, and
// the fresh pair wins.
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
  // Adjusts the total instead of summing the front again: two gates with sum 6, where the SWAP
  // turns 3 into 2, give 5 / 2 = 2.5.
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
  // The look-ahead mean counts a tenth of the front mean: 2.5 and 1.8 give 2.68. The fused form
  // rounds once, as in choose_swap; a separate multiply and add could break ties differently.
  return std::fma(extended, 0.1, front);
}

// The look-ahead cost is a distance, not a change, so here decay above 1 makes recently moved
// qubits dearer: 2.5 at 1.002 becomes 2.505.
double RoutingPass::decay_cost_function(int a, int b, int front_count, int extended_count, int front_sum,
                                        int extended_sum, const std::vector<std::vector<int>>& distance,
                                        const std::vector<int>& partner,
                                        const std::vector<std::vector<int>>& extended_set,
                                        const std::vector<double>& decay) const {
  return std::max(decay[a], decay[b]) * lookahead_cost_function(a, b, front_count, extended_count, front_sum,
                                                                extended_sum, distance, partner, extended_set);
}

void RoutingPass::reset_qubit_decay(std::vector<double>& decay) const { std::fill(decay.begin(), decay.end(), 1.0); }

// Walks the queues of the front's qubits in rounds, one gate per queue, and appends each pair to
// both qubits' lists. The caller must pass extended_set already emptied and with a list for every
// physical qubit in table.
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
    // partner is indexed by physical qubit, hence the lookup through table; qubits without a
    // waiting gate are not walked.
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
    // Tested only after a full round, so no queue is favoured and count may end above the limit.
    if (count > kExtendedSetLimit || !added) break;
  }
  // A gate met from both its queues added its distance twice, which the halving undoes; count is
  // returned unhalved.
  return {static_cast<int>(static_cast<double>(sum) * 0.5), count};
}

void append_routed(DAGQCircuit& graph, const RoutedRecord& record, std::vector<QGate>& gates) {
  for (const RoutedGate& entry : record) {
    if (entry.gate == RoutedGate::kSwap) {
      graph.append(swap_gate(entry.qubits[0], entry.qubits[1]));
      continue;
    }
    // Moves the gate out of gates, so a record may name each index once and the vector cannot be
    // replayed again.
    QGate mapped = std::move(gates.at(entry.gate));
    size_t k = 0;
    // Targets first, then controls: the order in which emit_gate filled entry.qubits.
    for (auto* list : {&mapped.m_target_qubits, &mapped.m_control_qubits})
      for (uint64_t& q : *list) q = entry.qubits[k++];
    graph.append(std::move(mapped));
  }
}

// If stop ends the run early, the graph holds only what was emitted so far and layout keeps the
// completed starting placement, not the final one. With layout_only the graph stays empty and
// layout is the result.
DAGQCircuit RoutingPass::sabre_mapping(const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                                       const std::vector<uint64_t>& used_qubits,
                                       const std::vector<uint64_t>& free_qubits, const GateQueues& queues,
                                       const std::set<uint64_t>& single_gates, DAG& coupling,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& method, bool layout_only,
                                       std::mt19937& generator, bool mirror) const {
  DAGQCircuit routed;
  run_to_end(*this, routed, gates, gate_qubits, used_qubits, free_qubits, queues, single_gates, coupling, layout,
             stop, method, layout_only, generator, mirror, nullptr);
  return routed;
}

// Gates are recorded by index, so the input stays intact until append_routed consumes it. An early
// stop leaves a partial record, as in sabre_mapping.
RoutedRecord RoutingPass::sabre_record(const std::vector<QGate>& gates, const GateQubits& gate_qubits,
                                       const std::vector<uint64_t>& used_qubits,
                                       const std::vector<uint64_t>& free_qubits, const GateQueues& queues,
                                       const std::set<uint64_t>& single_gates, DAG& coupling,
                                       std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                                       const std::string& method, std::mt19937& generator, bool mirror) const {
  RoutedRecord record;
  run_to_end(*this, record, gates, gate_qubits, used_qubits, free_qubits, queues, single_gates, coupling, layout,
             stop, method, false, generator, mirror, nullptr);
  return record;
}

}  // namespace Korvo3
