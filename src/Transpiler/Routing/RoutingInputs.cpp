// How the routing pass reads a gate sequence: the qubits, two-qubit gates
// and per-qubit queues a run walks, built once and shared by every trial,
// and the cut into pieces at barriers and rewritten classical bits.
#include "RoutingInputs.h"

#include <stdexcept>

#include <fmt/format.h>

namespace Korvo3::routing {

namespace {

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

}  // namespace

RoutingInputs inputs_of(const RoutingPass& pass, std::vector<QGate> gates, bool with_single_gates) {
  RoutingInputs inputs;
  inputs.gates = std::move(gates);
  fill_run_data(pass, inputs, inputs.gates.size(), [&](uint64_t i) -> const QGate& { return inputs.gates[i]; },
                with_single_gates);
  return inputs;
}

RoutingInputs layout_inputs_of(const RoutingPass& pass, const std::vector<QGate>& gates, bool backwards,
                               size_t count) {
  RoutingInputs inputs;
  fill_run_data(
      pass, inputs, count, [&](uint64_t i) -> const QGate& { return gates[backwards ? count - 1 - i : i]; },
      !backwards);
  return inputs;
}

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

size_t opening_length(const std::vector<QGate>& gates, size_t wanted) {
  size_t seen = 0;
  for (size_t i = 0; i < gates.size(); ++i)
    if (gates[i].gate_type() != BARRIER && gates[i].qubits().size() == 2 && ++seen == wanted) return i + 1;
  return gates.size();
}

}  // namespace Korvo3::routing
