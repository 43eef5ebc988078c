// What the routing trials read about the gates, split into the pieces that
// barriers and rewritten classical bits cut, and the checks a given initial
// mapping must pass. Shared by the pass and the score of a trial's record.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/RoutingPass.h"

namespace Korvo3::routing {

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

// What a run emits over the pieces: each piece's record, and its closing
// barrier relabelled through the mapping at its place.
using PieceRecords = std::vector<std::pair<RoutedRecord, std::optional<QGate>>>;

// The gates as a run over them reads them, with their one-qubit gates or not.
RoutingInputs inputs_of(const RoutingPass& pass, std::vector<QGate> gates, bool with_single_gates);

// The first `count` gates of the sequence, forwards (with their one-qubit
// gates) or backwards, for a run that only refines a layout: it reads the
// gates' qubits, so the gates themselves are neither copied nor kept.
RoutingInputs layout_inputs_of(const RoutingPass& pass, const std::vector<QGate>& gates, bool backwards,
                               size_t count);

// Barriers close a piece; so does a measurement into a classical bit that an
// earlier measurement of the same piece wrote, since within a piece one-qubit
// gates on different qubits may change order. A sequence of one piece moves
// into it, leaving `gates` empty; otherwise the pieces hold copies.
std::vector<Piece> split_into_pieces(const RoutingPass& pass, std::vector<QGate>& gates);

// The mapping as a table, logical qubit -> physical qubit, -1 for none.
std::vector<int> table_of(const std::unordered_map<int, int>& layout);

// Distinct physical qubits, each a coupling vertex, and a place for every
// used qubit.
void check_mapping(const std::unordered_map<int, int>& layout, const std::vector<uint64_t>& used_qubits,
                   const DAG& coupling);

// Two qubits of one gate in different components can never meet.
void check_components(const std::unordered_map<int, int>& layout, const TwoQubitGateList& two_qubit_gates,
                      const DAG& coupling);

// How many gates open the sequence up to its `wanted`-th two-qubit gate.
size_t opening_length(const std::vector<QGate>& gates, size_t wanted);

}  // namespace Korvo3::routing
