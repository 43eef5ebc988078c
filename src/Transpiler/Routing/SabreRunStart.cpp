// A run's start: the layout completed with free qubits, the fixed inputs
// and scratch sized once, and the first gates made ready.
#include "Transpiler/internal/Routing/SabreRun.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace Korvo3 {

namespace {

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

}  // namespace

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

}  // namespace Korvo3
