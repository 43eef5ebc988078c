// The score that decides between routing trials: the CNOTs the routed
// circuit is expected to translate into (runs of gates on one pair capped at
// three from level 1 on, where they are resynthesised), then SWAPs, then
// depth, then the trial's index. Read from a trial's record alone.
#include "RoutingTrials.h"

#include <algorithm>

#include "Transpiler/internal/Routing/SabreRun.h"

namespace Korvo3::routing {

TrialScore score_of_records(const PieceRecords& records, const std::vector<Piece>& pieces, const DAG& coupling,
                            bool merged_runs, size_t trial) {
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
      size_t layer = 0;
      for (size_t k = 0; k < arity; ++k) layer = std::max(layer, depth.at(entry.qubits[k]) + 1);
      for (size_t k = 0; k < arity; ++k) depth[entry.qubits[k]] = layer;
      score.depth = std::max(score.depth, layer);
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
      const bool swap_after_gate = merged_runs && swap && !single_since[a] && !single_since[b];
      run_cnots[a] = joined_run_cnots(run_cnots[a], cnots, swap_after_gate);
      run_cnots[b] = run_cnots[a];
      single_since[a] = single_since[b] = 0;
    }
    // A barrier or measurement ends every run it touches; all of them,
    // for simplicity, at the end of a piece.
    for (size_t q = 0; q < run_partner.size(); ++q) close_run(q);
  }
  return score;
}

}  // namespace Korvo3::routing
