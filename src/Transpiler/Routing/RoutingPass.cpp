// The routing pass: places the used qubits, routes the gates onto the
// coupling graph with SWAPs and keeps the cheapest of several trials. Here
// the trials are set up, run on a team of threads and chosen between; a
// run's steps are in SabreRun*.cpp, a trial's score in RoutingTrialScore.cpp.
#include "Transpiler/RoutingPass.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/internal/Graph/FreedPages.h"
#include "RoutingTrials.h"
#include "RoutingInputs.h"
#include "Transpiler/internal/Routing/SabreRun.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"

namespace Korvo3 {

using namespace routing;

RoutingPass::RoutingPass(const std::string& name, int option) : TranspilationPass(name, option) {}

DAGQCircuit RoutingPass::operate(const QCircuit&, const TranspilationParameter&) const {
  throw std::runtime_error(
      "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is "
      "deprecated");
}

namespace {

// The routing of a graph on the call's coupling graph. Apart from operate():
// its frame holds some 8 KiB of the trials' state, which a run without a
// coupling graph (every machine's run of 18 qubits and more transpiles so)
// must not take from a caller's region thread of a small stack.
[[gnu::noinline]] void route(const RoutingPass& pass, DAGQCircuit& graph, const TranspilationParameter& param) {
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
  std::vector<Piece> pieces = split_into_pieces(pass, gates);
  const bool one_piece = pieces.size() == 1 && !pieces.front().barrier;
  const std::vector<QGate>& sequence = one_piece ? pieces.front().inputs.gates : gates;
  RoutingInputs backward = layout_inputs_of(pass, sequence, true, sequence.size());
  std::optional<RoutingInputs> own_forward =
      one_piece ? std::nullopt
                : std::optional<RoutingInputs>(layout_inputs_of(pass, sequence, false, sequence.size()));
  const RoutingInputs& forward = one_piece ? pieces.front().inputs : *own_forward;
  const std::string& method = param.routing_method;
  const int level = param.optimization_level;
  const bool large = forward.gate_qubits.size() >= freed_pages::kLargeGraph;
  const size_t trial_count = layout.empty() ? trials_for_level(level, method, large) : 0;
  // The opening gates that refine some trials' layouts, when they are fewer
  // than all.
  std::optional<RoutingInputs> opening_forward, opening_backward;
  for (size_t i = 0; i < trial_count && !opening_forward; ++i) {
    if (!plan_of_trial(level, i, method).opening) continue;
    const size_t length = opening_length(sequence, kOpeningGatesPerQubit * used_qubits.size());
    if (length == sequence.size()) break;
    opening_forward = layout_inputs_of(pass, sequence, false, length);
    opening_backward = layout_inputs_of(pass, sequence, true, length);
  }
  std::vector<QGate>().swap(gates);

  // What every run reads alike, built once: the distances and neighbours in
  // one block, and per piece the one-qubit gates before each two-qubit gate.
  const SabreShared layout_shared(coupling, nullptr);
  std::vector<SabreShared> piece_shared;
  piece_shared.reserve(pieces.size());
  for (const Piece& piece : pieces) piece_shared.emplace_back(coupling, &piece.inputs.gate_qubits, &layout_shared);

  // The emitting run: piece after piece, each from the mapping the previous
  // one ended with, each barrier relabelled through the mapping at its place.
  // It records what it emits; the graph is built once, from the record that
  // is kept.
  auto route_pieces = [&](std::unordered_map<int, int>& mapping, std::atomic<bool>& stop, std::mt19937& generator,
                          bool mirror) {
    PieceRecords routed;
    for (size_t p = 0; p < pieces.size(); ++p) {
      const RoutingInputs& in = pieces[p].inputs;
      RoutedRecord part;
      run_to_end(pass, part, in.gates, in.gate_qubits, used_qubits, free_qubits, in.queues, in.single_gates,
                 coupling, mapping, stop, method, false, generator, mirror, &piece_shared[p]);
      if (stop.load()) break;
      std::optional<QGate> barrier;
      if (pieces[p].barrier) barrier = remap_qgate(*pieces[p].barrier, table_of(mapping));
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
    opening_forward.reset();
    opening_backward.reset();
    std::vector<SabreShared>().swap(piece_shared);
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
  const uint64_t seed = input_seed(forward.two_qubit_gates, coupling, method);
  std::vector<std::unordered_map<int, int>> layouts(trial_count);
  const auto& component = coupling.m_largest_component;
  for (size_t i = 0; i < trial_count; ++i) {
    // From the component in order or reversed, or from a random placement
    // of the trial's own.
    std::vector<size_t> nodes(component.begin(), component.end());
    const TrialPlan plan = plan_of_trial(level, i, method);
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
  const bool merged_runs = level >= 1;
  auto score_of = [&](const PieceRecords& records, size_t trial) {
    return score_of_records(records, pieces, coupling, merged_runs, trial);
  };
  const size_t reroutes = reroutes_for(level, method);
  std::vector<std::exception_ptr> errors(trial_count + reroutes);
  std::mutex best_lock;
  std::optional<TrialScore> best_score;
  PieceRecords best_records;
  std::unordered_map<int, int> best_layout, best_start;
  bool best_mirror = false;
  std::atomic<bool> abandon{false};
  // The kept trial's CNOTs: a staged run gives up once its own exceed them.
  std::atomic<size_t> best_cnots{std::numeric_limits<size_t>::max()};
  auto keep_if_best = [&](const TrialScore& score, PieceRecords& routed, std::unordered_map<int, int>& mapping,
                          const std::unordered_map<int, int>* start, bool mirror) {
    std::lock_guard<std::mutex> hold(best_lock);
    if (best_score && !(score < *best_score)) return;
    best_score = score;
    best_cnots.store(score.cnots, std::memory_order_relaxed);
    best_records = std::move(routed);
    best_layout = std::move(mapping);
    if (start) {
      best_start = *start;
      best_mirror = mirror;
    }
  };

  // Level 2's trials route their final runs in stages (routes_in_stages); a
  // trial's run, between stages, is held here. Only a circuit of one piece
  // below the large size does, so that no more than a few records of modest
  // length are held at once.
  const bool staged = one_piece && !large && routes_in_stages(level, method);
  struct StagedTrial {
    std::unordered_map<int, int> start, layout;
    bool mirror = false;
    bool carried = false;
    bool reroute = false;
    size_t index = 0;  // among all trials and reroutes, which breaks ties between equal scores
    std::mt19937 generator;
    std::unique_ptr<SabreRun> run;
    SabreState state;
    RoutedRecord record;
    std::vector<uint8_t> emitted;
  };
  std::vector<StagedTrial> staged_trials(staged ? trial_count : 0);
  // Takes a held trial's final run through `stage` (of kRouteStages, the
  // first starting it), finishing it after the last.
  auto advance_stage = [&](StagedTrial& held, size_t stage) {
    const RoutingInputs& in = pieces.front().inputs;
    if (stage == 1) {
      held.layout = held.start;
      held.run = std::make_unique<SabreRun>(pass, in.gates, in.gate_qubits, used_qubits, free_qubits, in.queues,
                                            in.single_gates, coupling, held.layout, method, false, held.generator,
                                            held.mirror, &piece_shared.front());
      held.state = held.run->start();
      held.emitted.assign(in.gate_qubits.size(), 0);
    }
    const std::atomic<bool> never{false};
    const bool last = stage == kRouteStages;
    const size_t limit = last ? SabreRun::kNoLimit : in.two_qubit_gates.size() * stage / kRouteStages;
    // A run past the kept trial's CNOTs in its last stage cannot be kept.
    if (last) held.run->give_up_above(&best_cnots);
    if (!held.run->advance(held.state, held.record, held.generator, never, limit, &held.emitted) || !last) return;
    held.run->finish(held.state, held.record, held.emitted, held.layout);
    PieceRecords routed;
    routed.emplace_back(std::move(held.record), std::nullopt);
    keep_if_best(score_of(routed, held.index), routed, held.layout, held.reroute ? nullptr : &held.start,
                 held.mirror);
  };

  auto trial = [&](size_t i) {
    try {
      std::atomic<bool> stop{false};
      const bool reroute = i >= trial_count;
      const TrialPlan plan = plan_of_trial(level, reroute ? 0 : i, method);
      const bool mirror = reroute ? best_mirror : plan.mirror;
      std::mt19937 generator(static_cast<uint32_t>(trial_seed(seed, reroute ? i : plan.draws)));
      std::unordered_map<int, int> start;
      if (!reroute) {
        auto refine = [&](const RoutingInputs& in) {
          RoutedRecord none;
          run_to_end(pass, none, in.gates, in.gate_qubits, used_qubits, free_qubits, in.queues, in.single_gates,
                     coupling, layouts[i], stop, method, true, generator, mirror, &layout_shared);
        };
        const bool opening = plan.opening && opening_forward;
        refine(opening ? *opening_forward : forward);
        if (abandon.load()) return;
        refine(opening ? *opening_backward : backward);
        if (abandon.load()) return;
        if (staged) {
          // The final run's first stage, here on the trial's thread.
          StagedTrial& held = staged_trials[i];
          held.start = std::move(layouts[i]);
          held.mirror = mirror;
          held.carried = plan.carried;
          held.generator = generator;
          held.index = i;
          advance_stage(held, 1);
          return;
        }
        start = layouts[i];
      } else {
        start = best_start;  // a reroute: the kept trial's start, read once every trial has ended
      }
      std::unordered_map<int, int> mapping = start;
      PieceRecords routed = route_pieces(mapping, stop, generator, mirror);
      keep_if_best(score_of(routed, i), routed, mapping, reroute ? nullptr : &start, mirror);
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
  if (large) thread_count = std::min<size_t>(thread_count, 2);
  // Runs work(k) for k in [0, count) on the team; the first error, by k,
  // is thrown once all have ended.
  auto on_team = [&](size_t count, auto&& work) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<size_t> next{0};
    auto loop = [&] {
      for (size_t k = next++; k < count && !abandon.load(); k = next++) {
        try {
          work(k);
        } catch (...) {
          failures[k] = std::current_exception();
        }
      }
    };
    std::vector<std::thread> threads;
    try {
      for (size_t t = 1; t < std::min(thread_count, count); ++t) threads.emplace_back(loop);
    } catch (...) {
      abandon.store(true);
      for (auto& thread : threads) thread.join();
      throw;
    }
    loop();
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures)
      if (failure) std::rethrow_exception(failure);
  };
  // Trials first; the reroutes start where the kept trial started, so they
  // begin once every trial has ended, on the same number of threads.
  auto run_phase = [&](size_t begin, size_t end) {
    on_team(end - begin, [&](size_t k) { trial(begin + k); });
    for (size_t i = begin; i < end; ++i)
      if (errors[i]) std::rethrow_exception(errors[i]);
  };
  run_phase(0, trial_count);

  if (staged) {
    // Stages 2 and on: the carried trials go on; of the others, the better
    // half by the CNOTs so far and the steps still ahead, ties by index.
    std::vector<size_t> going(trial_count);
    for (size_t i = 0; i < trial_count; ++i) going[i] = i;
    for (size_t stage = 2; stage <= kRouteStages; ++stage) {
      std::vector<std::pair<double, size_t>> ranked;
      std::vector<size_t> next;
      for (size_t i : going) {
        const StagedTrial& held = staged_trials[i];
        if (held.carried) {
          next.push_back(i);
          continue;
        }
        ranked.emplace_back(double(held.state.cnots) + kAheadWeight * double(held.run->steps_ahead(held.state)), i);
      }
      std::sort(ranked.begin(), ranked.end());
      ranked.resize((ranked.size() + 1) / 2);
      for (const auto& entry : ranked) next.push_back(entry.second);
      std::sort(next.begin(), next.end());
      for (size_t i : going)
        if (!std::binary_search(next.begin(), next.end(), i)) staged_trials[i] = StagedTrial();
      going = std::move(next);
      cancellation::checkpoint();
      on_team(going.size(), [&](size_t k) { advance_stage(staged_trials[going[k]], stage); });
    }
    std::vector<StagedTrial>().swap(staged_trials);
  }
  if (!best_score) throw std::runtime_error("RoutingPass: no routing trial finished");
  if (reroutes > 0) {
    cancellation::checkpoint();
    if (staged) {
      // Whole runs from the kept start, each giving up once past the kept
      // CNOTs.
      std::vector<StagedTrial> again(reroutes);
      on_team(reroutes, [&](size_t r) {
        StagedTrial& held = again[r];
        held.start = best_start;
        held.mirror = best_mirror;
        held.reroute = true;
        held.index = trial_count + r;
        held.generator.seed(static_cast<uint32_t>(trial_seed(seed, held.index)));
        for (size_t stage = 1; stage <= kRouteStages; ++stage) advance_stage(held, stage);
      });
    } else {
      run_phase(trial_count, trial_count + reroutes);
    }
  }
  replace_graph(best_records, std::move(best_layout));
}

}  // namespace

void RoutingPass::operate(DAGQCircuit& graph, const TranspilationParameter& param) const {
  // Whether to route is decided by this call's coupling graph alone.
  if (param.chip_topology.m_nodes.empty()) return;
  route(*this, graph, param);
}

}  // namespace Korvo3
