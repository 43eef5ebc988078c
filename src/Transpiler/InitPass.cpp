#include "Transpiler/InitPass.h"

#include <algorithm>
#include <list>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Transpiler/MultiControlChoice.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "Transpiler/internal/Decomposition/UnitaryOracles.h"
#include "Transpiler/internal/Graph/NumberAndBuild.h"
#include "Transpiler/internal/Graph/ReadAhead.h"
#include "Transpiler/internal/Transpiler.h"

namespace Korvo3 {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

using Gates = std::vector<QGate>;

void append(Gates& to, const Gates& gates) { to.insert(to.end(), gates.begin(), gates.end()); }

constexpr const char* kCaller = "unroll_rozudav_circuit";

// Room for `more` gates at the end of `list`, made as the list's own growth
// makes it (room for its size and at least as many again), and asked for
// first: a list grown by a few gates makes a buffer twice its size beside
// the old one.
[[gnu::noinline]] void grow(Gates& list, size_t more) {
  const size_t room = list.size() + std::max(list.size(), more);
  const auto subject = [&] {
    return fmt::format("{}: the list of {} gates grown for {} more", kCaller, list.size(), more);
  };
  if (room > list.max_size()) throw refused(subject(), "more than 2^63 bytes", kMoreThanCanBeAllocated);
  measured(subject, room * sizeof(QGate), [&] { list.reserve(room); });
}

// Called before each gate is put in: one comparison where there is room.
inline void grow_for(Gates& list, size_t more) {
  if (list.capacity() - list.size() < more) grow(list, more);
}

Gates inverse(Gates gates) {
  for (auto& gate : gates) gate.dagger_in_place();
  std::reverse(gates.begin(), gates.end());
  return gates;
}

std::vector<size_t> with(std::vector<size_t> list, size_t q) {
  list.push_back(q);
  return list;
}

std::vector<size_t> sorted(std::vector<size_t> list) {
  std::sort(list.begin(), list.end());
  return list;
}

Gates shannon(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits) {
  QSDecomposition decomposition(TwoQubitBasisDecomposer::getInstance());
  const QCircuit circuit = decomposition.synthesize_qcircuit(matrix, qubits, QSD, true);
  return synthesis::within_gate_room(kCaller, "the list", synthesis::gate_count(circuit), synthesis::kGateCopyBytes,
                                     [&] { return circuit.gate_operations(false); });
}

Gates controlled_rotation(const QGate& rotation, const std::vector<size_t>& C, size_t q) {
  return mcsu2_real_diagonal(rotation.control(C), static_cast<int>(C.size()), C, q);
}

// A rotation that may come daggered out of a decomposition: the real-diagonal
// construction ignores the flag, so the undaggered result is inverted.
Gates controlled_one_qubit(const QGate& h, const std::vector<size_t>& C, size_t q) {
  const GateType kind = h.gate_type();
  if (kind != RX && kind != RY && kind != RZ) return single_unitary_syn(h.control(C), C, q);
  if (!h.is_dagger()) return controlled_rotation(h, C, q);
  return inverse(controlled_rotation(QGate(h).set_dagger(false), C, q));
}

Gates controlled_x(const std::vector<size_t>& controls, size_t target) { return mcx_fewest_cnots(controls, target); }

Gates controlled_phase(const std::vector<size_t>& controls, size_t target, double angle) {
  return mcphase_fewest_cnots(controls, target, angle);
}

// The most gates one gate of an oracle's synthesis becomes under the
// controls C: a one-qubit gate of four angles, or a CNOT or CZ, controlled.
size_t most_controlled(const std::vector<size_t>& C, const std::vector<size_t>& T) {
  const QGate general = QGateImplementation::getInstance().implement(U4, {T[0]}, {}, {0.1, 0.2, 0.3, 0.4});
  return std::max(single_unitary_syn(general.control(C), C, T[0]).size(),
                  controlled_phase(with(C, T[0]), T[1], kPi).size());
}

Gates unroll_oracle(const QGate& g, const std::vector<size_t>& C, const std::vector<size_t>& T) {
  if (C.empty()) return shannon(g.matrix(true), sorted(g.qubits()));
  if (T.size() == 1) return single_unitary_syn(g, C, T[0]);
  const Gates parts = shannon(g.matrix_expanded(), sorted(T));
  const size_t most = parts.size() * most_controlled(C, T);
  return synthesis::within_gate_room(kCaller, "the controlled gates", most, synthesis::kGateCopyBytes, [&] {
    Gates R;
    for (const QGate& h : parts) {
      const auto targets = h.target_qubits();
      if (h.qubits_num() == 1) {
        append(R, controlled_one_qubit(h, C, targets[0]));
      } else if (h.gate_type() == CZ) {
        append(R, controlled_phase(with(C, targets[0]), targets[1], kPi));
      } else if (h.gate_type() == CNOT && h.control_qubits().empty()) {
        append(R, controlled_x(with(C, targets[0]), targets[1]));
      } else {
        throw std::runtime_error(
            fmt::format("unroll_rozudav_circuit: unexpected {} in an oracle's synthesis", h.name()));
      }
    }
    return g.is_dagger() ? inverse(std::move(R)) : R;
  });
}

Gates unroll_general(const QGate& g, const std::vector<size_t>& C, const std::vector<size_t>& T) {
  if (T.size() == 1) return single_unitary_syn(g, C, T[0]);
  Gates R;
  const QCircuit circuit = TwoQubitBasisDecomposer::getInstance().decompose(g.matrix_expanded(), sorted(T));
  for (const QGate& h : circuit.gate_operations(false)) {
    const auto qubits = h.qubits();
    if (qubits.size() == 1) {
      append(R, single_unitary_syn(h.control(C), C, qubits[0]));
    } else {
      append(R, controlled_phase(with(C, qubits[0]), qubits[1], kPi));
    }
  }
  return g.is_dagger() ? inverse(std::move(R)) : R;
}

// The replacement of one gate on more than two qubits; false when the gate
// stays as it is.
bool unroll_gate(const QGate& g, Gates& R) {
  const std::vector<size_t> C = g.control_qubits();
  const std::vector<size_t> T = g.target_qubits();
  const GateType kind = g.gate_type();
  // Measurements, barriers, ECHO and IDLE have no operator to synthesise and
  // must keep ordering every qubit they name.
  if (is_ordering_only_kind(kind)) return false;
  const auto t1 = [&] { return T.at(1); };
  const auto post_dagger = [&](Gates gates) { return g.is_dagger() ? inverse(std::move(gates)) : gates; };
  const int n = static_cast<int>(C.size());
  const auto A = [&] { return controlled_x(with(C, T[0]), t1()); };
  const auto B = [&] { return controlled_rotation(rz_gate(t1(), g.m_parameters.at(0)), C, t1()); };
  const auto Hq = [&](size_t q) { return single_unitary_syn(h_gate(q).control(C), C, q); };
  const auto Rxq = [&](size_t q, double angle) { return controlled_rotation(rx_gate(q, angle), C, q); };
  switch (kind) {
    case X: R = controlled_x(C, T[0]); return true;
    case Z: R = controlled_phase(C, T[0], kPi); return true;
    case P: R = controlled_phase(C, T[0], g.is_dagger() ? -g.m_parameters.at(0) : g.m_parameters.at(0)); return true;
    case RX:
    case RY:
    case RZ: R = post_dagger(mcsu2_real_diagonal(g, n, C, T[0])); return true;
    case CNOT: R = A(); return true;
    case CZ: R = controlled_phase(with(C, T[0]), t1(), kPi); return true;
    case CU: {
      const auto& p = g.m_parameters;
      const QGate u4 = QGateImplementation::getInstance().implement(U4, {t1()}, {}, {p.at(0), p.at(1), p.at(2), p.at(3)});
      R = post_dagger(single_unitary_syn(u4.control(with(C, T[0])), with(C, T[0]), t1()));
      return true;
    }
    case CP: R = post_dagger(controlled_phase(with(C, T[0]), t1(), g.m_parameters.at(0))); return true;
    case RZZ: append(R, A()); append(R, B()); append(R, A()); R = post_dagger(R); return true;
    case RZX:
      for (const auto& part : {Hq(t1()), A(), B(), A(), Hq(t1())}) append(R, part);
      R = post_dagger(R);
      return true;
    case RXX:
      for (const auto& part : {Hq(T[0]), Hq(t1()), A(), B(), A(), Hq(T[0]), Hq(t1())}) append(R, part);
      R = post_dagger(R);
      return true;
    case RYY:
      for (const auto& part : {Rxq(T[0], kHalfPi), Rxq(t1(), kHalfPi), A(), B(), A(), Rxq(T[0], -kHalfPi),
                               Rxq(t1(), -kHalfPi)})
        append(R, part);
      R = post_dagger(R);
      return true;
    case SWAP: {
      const Gates a = A();
      append(R, a);
      append(R, controlled_x(with(C, t1()), T[0]));
      append(R, a);
      return true;
    }
    case ORACLE: R = unroll_oracle(g, C, T); return true;
    case TOFFOLI:
      // Its three qubits are targets; the first two control the third.
      R = controlled_x(with(with(C, T.at(0)), T.at(1)), T.at(2));
      return true;
    default: R = unroll_general(g, C, T); return true;
  }
}

}  // namespace

bool internal::unroll_wide_gate(const QGate& gate, std::vector<QGate>& replacement) {
  replacement.clear();
  return unroll_gate(gate, replacement);
}

InitPass::InitPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void InitPass::operate(DAGQCircuit& graph, const TranspilationParameter&) const { unroll_rozudav_circuit(graph); }

DAGQCircuit InitPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
  const QCircuit unrolled = unroll_rozudav_circuit(circuit);
  const size_t given = synthesis::gate_count(circuit), made = synthesis::gate_count(unrolled);
  return synthesis::within_gate_room("InitPass::operate", "the graph", made > given ? made - given : 0,
                                     synthesis::kGateNodeBytes, [&] {
                                       DAGQCircuit graph;
                                       graph.from_circuit(unrolled, false);
                                       return graph;
                                     });
}

void unroll_rozudav_circuit(DAGQCircuit& graph) { internal::unroll_wide_gates(graph, true); }

void internal::unroll_wide_gates(DAGQCircuit& graph, bool edges) {
  std::list<DAGNode>& nodes = graph.m_node_list;
  // Few gates of a long circuit are wide: one walk finds them (and whether
  // there is an oracle to admit), and only they are visited again.
  std::vector<std::list<DAGNode>::iterator> wide;
  bool oracle = false;
  internal::ReadAhead ahead(nodes, graph.m_node_index);
  for (auto node = nodes.begin(); node != nodes.end(); ++node) {
    ahead.at(*node);
    oracle = oracle || node->gate.gate_type() == ORACLE;
    if (node->gate.qubits_num() > 2) wide.push_back(node);
  }
  if (oracle) admit_oracles(graph);
  std::vector<std::pair<std::list<DAGNode>::iterator, Gates>> replacements;
  for (auto node : wide) {
    Gates R;
    if (unroll_gate(node->gate, R)) replacements.emplace_back(node, std::move(R));
  }
  // Each replacement goes in its gate's place; then one walk numbers the
  // nodes in order and builds the edges, as renumbering and build() would.
  // Without edges the nodes keep the lists they had, for a pass that clears
  // them all.
  size_t made = 0;
  for (const auto& replacement : replacements) made += replacement.second.size();
  synthesis::within_gate_room(kCaller, "the graph's nodes", made, synthesis::kGateNodeBytes, [&] {
    std::vector<DAGNode*>& index = graph.m_node_index;
    for (auto& [node, gates] : replacements) {
      for (QGate& gate : gates) nodes.emplace(node)->gate = std::move(gate);
      if (node->index < index.size() && index[node->index] == &*node) index[node->index] = nullptr;
      nodes.erase(node);
    }
    graph.m_circuit_stale = true;
    if (edges)
      internal::number_and_build(graph);
    else
      internal::number_in_order(graph);
  });
}

QCircuit unroll_rozudav_circuit(const QCircuit& circuit) {
  QCircuit result(circuit);
  result.clear();
  Gates gates = circuit.gate_operations(false);
  admit_oracles(gates);
  Gates unrolled;
  unrolled.reserve(gates.size());
  LinearDepthDecomposition linear_depth;
  // A synthesis's gates are moved in, the list's growth asked for first.
  const auto take = [&unrolled](Gates made) {
    grow_for(unrolled, made.size());
    unrolled.insert(unrolled.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  };
  for (const QGate& g : gates) {
    if (g.qubits_num() <= 2 || is_ordering_only_kind(g.gate_type())) {
      grow_for(unrolled, 1);
      unrolled.push_back(g);
    } else if (g.gate_type() == TOFFOLI && g.control_qubits().empty()) {
      const auto q = g.qubits();
      const Gates toffoli = toffoli_gates(q[0], q[1], q[2]);
      grow_for(unrolled, toffoli.size());
      append(unrolled, toffoli);
    } else if (g.gate_type() == ORACLE) {
      take(shannon(g.matrix(true), sorted(g.qubits())));
    } else {
      take(linear_depth.decompose(g));
    }
  }
  const size_t made = unrolled.size() > gates.size() ? unrolled.size() - gates.size() : 0;
  synthesis::within_gate_room(kCaller, "the circuit", made, synthesis::kGateCircuitCopyBytes, [&] {
    for (auto& gate : unrolled) result << std::move(gate);
  });
  return result;
}

}  // namespace Korvo3
