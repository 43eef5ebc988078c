#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "FreedPages.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"

namespace Korvo3 {

namespace {

// What every run over one gate sequence reads.
struct RoutingInputs {
  std::vector<QGate> gates;
  GateQubits gate_qubits;
  TwoQubitGateList two_qubit_gates;
  GateQueues queues;
  std::set<uint64_t> single_gates;

  // Everything but the gates: what only the runs read.
  void release_run_data() {
    GateQubits().swap(gate_qubits);
    TwoQubitGateList().swap(two_qubit_gates);
    GateQueues().swap(queues);
    single_gates.clear();
  }
};

// A stretch of gates routed by one run, and the barrier that closes it.
struct Piece {
  RoutingInputs inputs;
  std::optional<QGate> barrier;
};

// What the runs read about the gates gate_at(0) .. gate_at(count - 1).
template <class GateAt>
void fill_run_data(const RoutingPass& pass, RoutingInputs& inputs, size_t count, GateAt gate_at,
                   bool with_single_gates) {
  inputs.gate_qubits.resize(count);
  for (uint64_t i = 0; i < count; ++i) {
    const QGate& gate = gate_at(i);
    if (gate.gate_type() == BARRIER) continue;
    auto qubits = gate.qubits();
    if (qubits.size() == 2) {
      if (qubits[0] == qubits[1])
        throw std::invalid_argument(fmt::format("RoutingPass: a two-qubit gate acts twice on qubit {}", qubits[0]));
      inputs.two_qubit_gates.push_back({qubits[0], qubits[1], i});
    } else if (qubits.size() == 1) {
      if (with_single_gates) inputs.single_gates.insert(i);
    } else {
      throw std::runtime_error("You must send single/double quantum gates into this pass");
    }
    inputs.gate_qubits[i] = std::vector<uint64_t>(qubits.begin(), qubits.end());
  }
  inputs.queues = pass.get_q2_gates_layers_list(inputs.two_qubit_gates);
}

RoutingInputs inputs_of(const RoutingPass& pass, std::vector<QGate> gates, bool with_single_gates) {
  RoutingInputs inputs;
  inputs.gates = std::move(gates);
  fill_run_data(pass, inputs, inputs.gates.size(), [&](uint64_t i) -> const QGate& { return inputs.gates[i]; },
                with_single_gates);
  return inputs;
}

// The sequence, forwards (with its one-qubit gates) or backwards, for a run
// that only refines a layout: it reads the gates' qubits, so the gates
// themselves are neither copied nor kept.
RoutingInputs layout_inputs_of(const RoutingPass& pass, const std::vector<QGate>& gates, bool backwards) {
  RoutingInputs inputs;
  const size_t count = gates.size();
  fill_run_data(
      pass, inputs, count, [&](uint64_t i) -> const QGate& { return gates[backwards ? count - 1 - i : i]; },
      !backwards);
  return inputs;
}

// Whether the gates route as one piece: no barrier, and no classical bit
// measured into twice (the rules split_into_pieces cuts by).
bool is_one_piece(const std::vector<QGate>& gates) {
  std::set<double> written_bits;
  for (const QGate& gate : gates) {
    if (gate.gate_type() == BARRIER) return false;
    if (gate.gate_type() == Measure && !gate.m_parameters.empty() && !written_bits.insert(gate.m_parameters[0]).second)
      return false;
  }
  return true;
}

// Barriers close a piece; so does a measurement into a classical bit that an
// earlier measurement of the same piece wrote, since within a piece one-qubit
// gates on different qubits may change order. A sequence of one piece moves
// into it, leaving `gates` empty; otherwise the pieces hold copies.
std::vector<Piece> split_into_pieces(const RoutingPass& pass, std::vector<QGate>& gates) {
  std::vector<Piece> pieces;
  if (is_one_piece(gates)) {
    pieces.push_back({inputs_of(pass, std::move(gates), true), std::nullopt});
    gates.clear();
    return pieces;
  }
  std::vector<QGate> current;
  std::set<double> written_bits;
  auto close = [&](std::optional<QGate> barrier) {
    pieces.push_back({inputs_of(pass, std::move(current), true), std::move(barrier)});
    current.clear();
    written_bits.clear();
  };
  for (const QGate& gate : gates) {
    if (gate.gate_type() == BARRIER) {
      close(gate);
      continue;
    }
    if (gate.gate_type() == Measure && !gate.m_parameters.empty()) {
      if (written_bits.count(gate.m_parameters[0])) close(std::nullopt);
      written_bits.insert(gate.m_parameters[0]);
    }
    current.push_back(gate);
  }
  close(std::nullopt);
  return pieces;
}

std::vector<int> table_of(const std::unordered_map<int, int>& layout) {
  std::vector<int> table(layout.size(), -1);
  for (const auto& [logical, physical] : layout) {
    if (static_cast<size_t>(logical) >= table.size()) table.resize(static_cast<size_t>(logical) + 1, -1);
    table[logical] = physical;
  }
  return table;
}

// Distinct physical qubits, each a coupling vertex, and a place for every
// used qubit.
void check_mapping(const std::unordered_map<int, int>& layout, const std::vector<uint64_t>& used_qubits,
                   const DAG& coupling) {
  std::vector<std::pair<int, int>> entries(layout.begin(), layout.end());
  std::sort(entries.begin(), entries.end());
  std::unordered_map<int, int> holder;
  for (const auto& [logical, physical] : entries) {
    if (logical < 0)
      throw std::invalid_argument(fmt::format("RoutingPass: the initial mapping names logical qubit {}", logical));
    if (!coupling.m_nodes.count(physical))
      throw std::invalid_argument(fmt::format(
          "RoutingPass: the initial mapping places logical qubit {} on {}, which is not a coupling-graph vertex",
          logical, physical));
    const auto [it, inserted] = holder.emplace(physical, logical);
    if (!inserted)
      throw std::invalid_argument(
          fmt::format("RoutingPass: the initial mapping places logical qubits {} and {} on the same physical qubit {}",
                      it->second, logical, physical));
  }
  for (uint64_t qubit : used_qubits)
    if (!layout.count(static_cast<int>(qubit)))
      throw std::invalid_argument(
          fmt::format("RoutingPass: the initial mapping gives no physical qubit to logical qubit {}", qubit));
}

// Two qubits of one gate in different components can never meet.
void check_components(const std::unordered_map<int, int>& layout, const TwoQubitGateList& two_qubit_gates,
                      const DAG& coupling) {
  std::vector<int> component(coupling.m_adjacency.size(), -1);
  int count = 0;
  for (size_t start = 0; start < component.size(); ++start) {
    if (component[start] != -1) continue;
    std::vector<size_t> stack{start};
    component[start] = count;
    while (!stack.empty()) {
      const size_t node = stack.back();
      stack.pop_back();
      for (int next : coupling.m_adjacency[node])
        if (component[next] == -1) {
          component[next] = count;
          stack.push_back(static_cast<size_t>(next));
        }
    }
    ++count;
  }
  for (const auto& entry : two_qubit_gates) {
    const int a = static_cast<int>(entry[0]), b = static_cast<int>(entry[1]);
    if (component.at(layout.at(a)) != component.at(layout.at(b)))
      throw std::runtime_error(fmt::format(
          "RoutingPass: qubits {} and {} of a two-qubit gate are placed in different components of the coupling graph",
          a, b));
  }
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// A splitmix64 step: neighbouring inputs give unrelated outputs.
uint64_t scramble(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The searches draw from engines seeded by what they route (the pairs of the
// two-qubit gates in order, the coupling graph, the method): the same input
// is routed the same way on every call, and one-qubit gates, which the
// searches never look at, leave the routing as it is.
uint64_t input_seed(const TwoQubitGateList& two_qubit_gates, const DAG& coupling, const std::string& method) {
  uint64_t h = scramble(two_qubit_gates.size());
  for (const auto& entry : two_qubit_gates) h = mix(mix(h, entry[0]), entry[1]);
  for (size_t node = 0; node < coupling.m_adjacency.size(); ++node)
    for (int next : coupling.m_adjacency[node]) h = mix(h, (uint64_t(node) << 32) | uint32_t(next));
  for (char c : method) h = mix(h, static_cast<unsigned char>(c));
  return scramble(h);
}

uint64_t trial_seed(uint64_t seed, size_t trial) { return scramble(seed ^ scramble(trial + 1)); }

// Two trials up to level 1, from the component's vertices in order and
// reversed. Level 2 adds six, on threads of their own where cores are free:
// from the same two starts with runs that trade a gate's qubits after it
// where that helps (RoutingPass::sabre_mapping's `mirror`), from two random
// placements without, and from two with. Level 1's two stay as they are, so
// that level 2 keeps the better of theirs and its own.
size_t trials_for_level(int level) { return level >= 2 ? 8 : 2; }

struct TrialPlan {
  size_t start;  // 0 for the vertices in order, 1 reversed, else a random placement
  bool mirror;
  size_t draws;  // the index the trial's placement and search draw from
};

// Without the decay search runs trade no qubits: level 2's six extra trials
// all start from random placements.
TrialPlan plan_of_trial(int level, size_t trial, const std::string& method) {
  if (level < 2 || method != "decay") return {std::min<size_t>(trial, 2), false, trial};
  static const TrialPlan plans[] = {{0, false, 0}, {1, false, 1}, {0, true, 2}, {1, true, 3},
                                    {2, false, 2}, {2, false, 3}, {2, true, 6}, {2, true, 7}};
  return trial < std::size(plans) ? plans[trial] : TrialPlan{2, true, trial};
}

// Level 2 routes the kept trial's start again this many times with the
// decay search (the device entry's from level 1), each run drawing its own
// choices between SWAPs of equal cost.
size_t reroutes_for(int level, const std::string& method) { return level >= 2 && method == "decay" ? 8 : 0; }

// What decides between trials: the CNOTs the routed circuit is expected to
// translate into, then SWAPs, then depth, then the trial's index.
struct TrialScore {
  size_t cnots;
  size_t swaps;
  size_t depth;
  size_t trial;
  bool operator<(const TrialScore& other) const {
    return std::tie(cnots, swaps, depth, trial) < std::tie(other.cnots, other.swaps, other.depth, other.trial);
  }
};

// CNOTs a gate translates into: one for CNOT and CZ, three for a SWAP and at
// most three for an oracle, two for the other two-qubit kinds (controlled
// rotations, interactions).
size_t translated_cnots(GateType kind) {
  switch (kind) {
    case CNOT: case CZ: return 1;
    case SWAP: case ORACLE: return 3;
    default: return 2;
  }
}

}  // namespace

RoutingPass::RoutingPass(const std::string& name, int option) : TranspilationPass(name, option) {}

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(
      "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is "
      "deprecated");
}

void RoutingPass::operate(DAGQCircuit& graph, const TranspilationParameter& param) const {
  // Whether to route is decided by this call's coupling graph alone.
  if (param.chip_topology.m_nodes.empty()) return;
  std::unordered_map<int, int> layout = graph.m_mapping;
  DAG coupling = param.chip_topology;
  std::vector<QGate> gates = graph.gate_list();

  std::vector<uint64_t> used_qubits;
  {
    std::set<uint64_t> seen;
    for (const QGate& gate : gates)
      for (size_t qubit : gate.qubits()) {
        if (qubit > kMaxRoutedLogicalQubit)
          throw std::invalid_argument(fmt::format(
              "RoutingPass: qubit {} is beyond {}, the largest logical qubit routing accepts", qubit,
              kMaxRoutedLogicalQubit));
        if (seen.insert(qubit).second) used_qubits.push_back(qubit);
      }
  }

  if (graph.m_layout_found && !layout.empty()) {
    check_mapping(layout, used_qubits, coupling);
    const auto table = table_of(layout);
    DAGQCircuit relabelled;
    for (const QGate& gate : gates) relabelled.append(remap_qgate(gate, table));
    // Placing and swapping qubits leave the operator's phase as it was: the
    // phase the passes before took out stays with the graph.
    relabelled.m_global_phase = graph.m_global_phase;
    graph = std::move(relabelled);
    graph.m_mapping = std::move(layout);
    return;
  }

  std::vector<uint64_t> free_qubits;
  for (int node : coupling.m_nodes)
    if (std::find(used_qubits.begin(), used_qubits.end(), static_cast<uint64_t>(node)) == used_qubits.end())
      free_qubits.push_back(static_cast<uint64_t>(node));
  if (used_qubits.size() > coupling.m_largest_component.size()) {
    std::string text = fmt::format("Your circuit contains {} qubits that exceed the topology's range {}",
                                   used_qubits.size(), coupling.m_largest_component.size());
    // Routing stays inside one connected part: on a disconnected map the
    // vertex count alone would hide why the program does not fit.
    if (coupling.m_nodes.size() > coupling.m_largest_component.size())
      text += fmt::format(": the coupling graph is not connected, its largest connected part holds {} qubits of its {}",
                          coupling.m_largest_component.size(), coupling.m_nodes.size());
    throw std::runtime_error(text);
  }

  std::sort(used_qubits.begin(), used_qubits.end());
  // A circuit of one piece (no barrier) takes the list over and routes its
  // piece as the forward sequence itself; otherwise the pieces hold the
  // gates, the forward sequence only their qubits, and the list is let go
  // before the trials.
  std::vector<Piece> pieces = split_into_pieces(*this, gates);
  const bool one_piece = pieces.size() == 1 && !pieces.front().barrier;
  RoutingInputs backward = layout_inputs_of(*this, one_piece ? pieces.front().inputs.gates : gates, true);
  std::optional<RoutingInputs> own_forward =
      one_piece ? std::nullopt : std::optional<RoutingInputs>(layout_inputs_of(*this, gates, false));
  const RoutingInputs& forward = one_piece ? pieces.front().inputs : *own_forward;
  std::vector<QGate>().swap(gates);
  const std::string& method = param.routing_method;

  // The emitting run: piece after piece, each from the mapping the previous
  // one ended with, each barrier relabelled through the mapping at its place.
  // It records what it emits; the graph is built once, from the record that
  // is kept.
  using PieceRecords = std::vector<std::pair<RoutedRecord, std::optional<QGate>>>;
  auto route_pieces = [&](std::unordered_map<int, int>& mapping, std::atomic<bool>& stop, std::mt19937& generator,
                          bool mirror) {
    PieceRecords routed;
    for (const Piece& piece : pieces) {
      const RoutingInputs& in = piece.inputs;
      RoutedRecord part = sabre_record(in.gates, in.gate_qubits, used_qubits, free_qubits, in.queues,
                                       in.single_gates, coupling, mapping, stop, method, generator, mirror);
      if (stop.load()) break;
      std::optional<QGate> barrier;
      if (piece.barrier) barrier = remap_qgate(*piece.barrier, table_of(mapping));
      routed.emplace_back(std::move(part), std::move(barrier));
    }
    return routed;
  };
  // Once the runs are over, the pieces' gates move over (a record names each
  // gate once), so that they are not held twice while the routed graph is
  // built. What the runs alone read is let go first, so that the routed
  // graph is built in its place. The graph's old nodes stay until the routed
  // one is whole: short of memory midway, the graph is left as it was (letting
  // them go first saved 2-5% of the peak).
  auto replace_graph = [&](const PieceRecords& records, std::unordered_map<int, int> mapping) {
    for (Piece& piece : pieces) piece.inputs.release_run_data();
    backward.release_run_data();
    own_forward.reset();
    DAGQCircuit routed;
    for (size_t i = 0; i < records.size(); ++i) {
      append_routed(routed, records[i].first, pieces[i].inputs.gates);
      std::vector<QGate>().swap(pieces[i].inputs.gates);
      if (records[i].second) routed.append(*records[i].second);
    }
    routed.m_global_phase = graph.m_global_phase;
    graph = std::move(routed);
    graph.m_mapping = std::move(mapping);
  };

  if (!layout.empty()) {
    check_mapping(layout, used_qubits, coupling);
    check_components(layout, forward.two_qubit_gates, coupling);
    std::atomic<bool> stop{false};
    std::mt19937 generator(static_cast<uint32_t>(trial_seed(input_seed(forward.two_qubit_gates, coupling, method), 0)));
    const PieceRecords records = route_pieces(layout, stop, generator, false);
    replace_graph(records, std::move(layout));
    return;
  }

  // Every trial runs to its end and the cheapest is kept (TrialScore): a
  // total order, so which thread finishes first never matters, nor how many
  // threads there are.
  const size_t trial_count = trials_for_level(param.optimization_level);
  const uint64_t seed = input_seed(forward.two_qubit_gates, coupling, method);
  std::vector<std::unordered_map<int, int>> layouts(trial_count);
  const auto& component = coupling.m_largest_component;
  for (size_t i = 0; i < trial_count; ++i) {
    // From the component in order or reversed, or from a random placement
    // of the trial's own.
    std::vector<size_t> nodes(component.begin(), component.end());
    const TrialPlan plan = plan_of_trial(param.optimization_level, i, method);
    if (plan.start == 1) std::reverse(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(used_qubits.size()));
    if (plan.start >= 2) {
      std::mt19937_64 shuffler(trial_seed(seed, plan.draws) ^ 0xa0761d6478bd642fULL);
      std::shuffle(nodes.begin(), nodes.end(), shuffler);
    }
    for (size_t k = 0; k < used_qubits.size(); ++k)
      layouts[i][static_cast<int>(used_qubits[k])] = static_cast<int>(nodes[k]);
  }
  // From level 1 on, runs of gates on one pair are resynthesised, three
  // CNOTs at most: a SWAP that lands beside a gate on its own pair costs
  // about one CNOT there, elsewhere three. Level 0 pays three for each.
  const bool merged_runs = param.optimization_level >= 1;
  auto score_of = [&](const PieceRecords& records, size_t trial) {
    TrialScore score{0, 0, 0, trial};
    std::vector<size_t> depth(coupling.m_adjacency.size(), 0);
    // Per physical qubit, the run of gates on one pair it is in: its other
    // qubit and the run's CNOTs so far; -1 when the last gate on it was not
    // a two-qubit one.
    std::vector<int> run_partner(coupling.m_adjacency.size(), -1);
    std::vector<size_t> run_cnots(coupling.m_adjacency.size(), 0);
    // Whether a one-qubit gate came on the qubit since its last two-qubit
    // gate: a CNOT or CZ right before a SWAP on its pair makes two CNOTs
    // with it, one between them three.
    std::vector<uint8_t> single_since(coupling.m_adjacency.size(), 0);
    auto close_run = [&](size_t q) {
      const int other = run_partner[q];
      if (other < 0) return;
      score.cnots += merged_runs ? std::min<size_t>(3, run_cnots[q]) : run_cnots[q];
      run_partner[q] = run_partner[static_cast<size_t>(other)] = -1;
    };
    for (size_t p = 0; p < records.size(); ++p) {
      for (const RoutedGate& entry : records[p].first) {
        const bool swap = entry.gate == RoutedGate::kSwap;
        const size_t arity = swap ? 2 : pieces[p].inputs.gate_qubits[entry.gate].size();
        if (swap) ++score.swaps;
        size_t level = 0;
        for (size_t k = 0; k < arity; ++k) level = std::max(level, depth.at(entry.qubits[k]) + 1);
        for (size_t k = 0; k < arity; ++k) depth[entry.qubits[k]] = level;
        score.depth = std::max(score.depth, level);
        if (arity != 2) {
          for (size_t k = 0; k < arity; ++k) single_since[entry.qubits[k]] = 1;
          continue;
        }
        const size_t a = entry.qubits[0], b = entry.qubits[1];
        const size_t cnots = swap ? 3 : translated_cnots(pieces[p].inputs.gates[entry.gate].gate_type());
        if (run_partner[a] != static_cast<int>(b)) {
          close_run(a);
          close_run(b);
          run_partner[a] = static_cast<int>(b);
          run_partner[b] = static_cast<int>(a);
          run_cnots[a] = 0;
        }
        const bool swap_after_one = swap && run_cnots[a] == 1 && !single_since[a] && !single_since[b];
        run_cnots[a] = merged_runs && swap_after_one ? 2 : run_cnots[a] + cnots;
        run_cnots[b] = run_cnots[a];
        single_since[a] = single_since[b] = 0;
      }
      // A barrier or measurement ends every run it touches; all of them,
      // for simplicity, at the end of a piece.
      for (size_t q = 0; q < run_partner.size(); ++q) close_run(q);
    }
    return score;
  };
  std::vector<std::exception_ptr> errors(trial_count + reroutes_for(param.optimization_level, method));
  std::mutex best_lock;
  std::optional<TrialScore> best_score;
  PieceRecords best_records;
  std::unordered_map<int, int> best_layout, best_start;
  bool best_mirror = false;
  std::atomic<bool> abandon{false};

  auto trial = [&](size_t i) {
    try {
      std::atomic<bool> stop{false};
      const TrialPlan plan = plan_of_trial(param.optimization_level, i, method);
      const bool mirror = i < trial_count ? plan.mirror : best_mirror;
      std::mt19937 generator(static_cast<uint32_t>(trial_seed(seed, i < trial_count ? plan.draws : i)));
      std::unordered_map<int, int> start;
      if (i < trial_count) {
        auto refine = [&](const RoutingInputs& in) {
          sabre_mapping(in.gates, in.gate_qubits, used_qubits, free_qubits, in.queues, in.single_gates, coupling,
                        layouts[i], stop, method, true, generator, mirror);
        };
        refine(forward);
        if (abandon.load()) return;
        refine(backward);
        if (abandon.load()) return;
        start = layouts[i];
      } else {
        start = best_start;  // a reroute: the kept trial's start, read once every trial has ended
      }
      std::unordered_map<int, int> mapping = start;
      PieceRecords routed = route_pieces(mapping, stop, generator, mirror);
      const TrialScore score = score_of(routed, i);
      std::lock_guard<std::mutex> hold(best_lock);
      if (best_score && !(score < *best_score)) return;
      best_score = score;
      best_records = std::move(routed);
      best_layout = std::move(mapping);
      if (i < trial_count) {
        best_start = std::move(start);
        best_mirror = mirror;
      }
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };

  // Trials are handed out one at a time to at most as many threads as the
  // cores this process may use and other work leaves free (a pinned or
  // capped job gets no more threads than its cores; inside a caller's
  // parallel region, none); the calling thread takes part. The kept trial
  // does not depend on the count. Each running trial holds a
  // few hundred bytes a gate (its copies of the queues, its record), so a
  // long circuit runs two at a time, as many as it always has: its peak
  // stays where it was, the trials taking longer instead.
  size_t thread_count = size_t(std::max(1, parallel::machine_team(int(trial_count))));
  if (forward.gate_qubits.size() >= freed_pages::kLargeGraph) thread_count = std::min<size_t>(thread_count, 2);
  // Trials first; the reroutes start where the kept trial started, so they
  // begin once every trial has ended, on the same number of threads.
  auto run_phase = [&](size_t begin, size_t end) {
    std::atomic<size_t> next{begin};
    auto work = [&] {
      for (size_t i = next++; i < end && !abandon.load(); i = next++) trial(i);
    };
    std::vector<std::thread> threads;
    try {
      for (size_t t = 1; t < std::min(thread_count, end - begin); ++t) threads.emplace_back(work);
    } catch (...) {
      abandon.store(true);
      for (auto& thread : threads) thread.join();
      throw;
    }
    work();
    for (auto& thread : threads) thread.join();
    for (size_t i = begin; i < end; ++i)
      if (errors[i]) std::rethrow_exception(errors[i]);
  };
  run_phase(0, trial_count);
  if (!best_score) throw std::runtime_error("RoutingPass: no routing trial finished");
  if (errors.size() > trial_count) {
    cancellation::checkpoint();
    run_phase(trial_count, errors.size());
  }
  replace_graph(best_records, std::move(best_layout));
}

}  // namespace Korvo3
