// A run's steps and what it emits: gates whose qubits are adjacent go out
// (into a graph, or into a record of it), otherwise the chosen SWAP, and
// after too many SWAPs without a gate the fallback that walks each waiting
// pair together. The choice itself is in SabreRunScoring.cpp.
#include "Transpiler/internal/Routing/SabreRun.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3 {

namespace {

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

template <class Out>
bool SabreRun::advance(SabreState& state, Out& routed, std::mt19937& generator, const std::atomic<bool>& stop,
                       size_t limit, std::vector<uint8_t>* emitted) {
  const auto& distance = distance_;
  auto& table = state.table;
  auto& front = state.front;
  auto& decay = state.decay;
  auto& last_partner = state.last_partner;
  auto& history = state.history;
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

    const ScoredSWAP chosen = choose_swap(state, generator);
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