#include "Transpiler/internal/Optimization/CnotCancellation.h"

#include <algorithm>
#include <complex>
#include <new>
#include <optional>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"

namespace Korvo3 {
namespace {

constexpr double kTolerance = 1e-12;

bool near(std::complex<double> a, std::complex<double> b) { return std::abs(a - b) < kTolerance; }

// Whether a gate commutes with Z and with X on each of its qubits.
struct WireCommutation {
  bool with_z = false;
  bool with_x = false;
};

// From the operator's entries (qubits ascending, the k-th on bit k): it
// commutes with Z on bit k when no entry joins rows and columns that differ in
// that bit, and with X on bit k when flipping the bit in both leaves it as it
// is.
WireCommutation wire_commutation(const Eigen::MatrixXcd& m, size_t bit) {
  WireCommutation result{true, true};
  const Eigen::Index mask = Eigen::Index(1) << bit;
  for (Eigen::Index i = 0; i < m.rows(); ++i)
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
      if (((i ^ j) & mask) && std::abs(m(i, j)) >= kTolerance) result.with_z = false;
      if (!near(m(i, j), m(i ^ mask, j ^ mask))) result.with_x = false;
    }
  return result;
}

// The common kinds without their operator: diagonal ones commute with Z on
// every qubit, X and RX with X. On the number: kind 12 has no name (see
// BasicTranslationPass.cpp), and is left to the operator.
std::optional<WireCommutation> by_kind(const QGate& gate) {
  if (!gate.m_control_qubits.empty()) return std::nullopt;
  switch (gate.gate_type()) {
    case Z: case S: case T: case P: case U1: case RZ: case CZ: case CP: case RZZ: return WireCommutation{true, false};
    case X: case RX: return WireCommutation{false, true};
    case H: case Y: case RY: return WireCommutation{false, false};
    default: return std::nullopt;
  }
}

bool is_plain(const QGate& gate, GateType kind) {
  return gate.gate_type() == kind && gate.m_control_qubits.empty() && gate.qubits_num() == 2;
}

QGate cnot(size_t control, size_t target) {
  return QGateImplementation::getInstance().implement(CNOT, {control, target}, {}, {});
}

// The CNOT on an ordered pair that a later one may still cancel with: where
// it stands in the output, and the runs of its control (gates commuting with
// Z) and of its target (gates commuting with X) it sits in.
struct Waiting {
  size_t index;
  uint64_t control_run;
  uint64_t target_run;
};

// An output entry: a gate of the input, or a CNOT of a SWAP's three.
struct Item {
  QGate* gate;  // null for a CNOT of a SWAP
  size_t control;
  size_t target;
  bool kept;
  QGate* swap = nullptr;  // the SWAP a CNOT comes from
  int part = 0;                 // its place among the SWAP's three
};

// Reads the gates in place and writes nothing until something changes, so a
// circuit without such pairs costs one pass over its nodes.
class Cancellation {
 public:
  explicit Cancellation(size_t qubit_count) : m_z_run(qubit_count, 0), m_x_run(qubit_count, 0) {}

  void add(QGate& gate) {
    const auto& targets = gate.m_target_qubits;
    if (is_plain(gate, CNOT)) return add_cnot(targets[0], targets[1], &gate);
    if (is_plain(gate, SWAP)) {
      // Turned so that its first CNOT meets a waiting one where there is one.
      size_t a = targets[0], b = targets[1];
      if (!waiting(a, b) && waiting(b, a)) std::swap(a, b);
      add_cnot(a, b, nullptr, &gate, 0);
      add_cnot(b, a, nullptr, &gate, 1);
      add_cnot(a, b, nullptr, &gate, 2);
      return;
    }
    m_items.push_back({&gate, 0, 0, true});
    std::vector<size_t> with_controls;
    if (!gate.m_control_qubits.empty()) with_controls = gate.qubits();
    const std::vector<size_t>& qubits = gate.m_control_qubits.empty() ? targets : with_controls;
    const bool unitary = !is_ordering_only_kind(gate.gate_type()) && !internal::is_non_unitary_gate(gate);
    if (!unitary || qubits.size() > 2) {
      for (size_t q : qubits) end_runs(q, {false, false});
      return;
    }
    if (const auto known = by_kind(gate)) {
      for (size_t q : qubits) end_runs(q, *known);
      return;
    }
    std::vector<size_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    const Eigen::MatrixXcd m = gate.matrix(true);
    for (size_t k = 0; k < sorted.size(); ++k) end_runs(sorted[k], wire_commutation(m, k));
  }

  // The gates kept, moved out of the list read, each SWAP that a removal
  // touched as its CNOTs. Whatever may throw comes before the first move, so
  // a failure leaves the list read as it was.
  std::vector<QGate> finish() {
    const auto whole_swap = [&](size_t i) {
      const Item& item = m_items[i];
      return item.swap && item.part == 0 && i + 2 < m_items.size() && m_items[i + 2].swap == item.swap &&
             m_items[i + 2].part == 2 && item.kept && m_items[i + 1].kept && m_items[i + 2].kept;
    };
    std::vector<QGate> kept, made;
    kept.reserve(m_items.size());
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (whole_swap(i))
        i += 2;
      else if (m_items[i].kept && !m_items[i].gate)
        made.push_back(cnot(m_items[i].control, m_items[i].target));
    }
    size_t next_made = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
      Item& item = m_items[i];
      if (whole_swap(i)) {
        kept.push_back(std::move(*item.swap));
        i += 2;
      } else if (item.kept) {
        kept.push_back(item.gate ? std::move(*item.gate) : std::move(made[next_made++]));
      }
    }
    return kept;
  }

  bool changed() const { return m_changed; }

 private:
  static uint64_t pair_key(size_t control, size_t target) { return (uint64_t(control) << 32) | uint64_t(target); }

  const Waiting* waiting(size_t control, size_t target) const {
    const auto found = m_waiting.find(pair_key(control, target));
    if (found == m_waiting.end()) return nullptr;
    const Waiting& w = found->second;
    return w.control_run == m_z_run[control] && w.target_run == m_x_run[target] ? &w : nullptr;
  }

  void add_cnot(size_t control, size_t target, QGate* gate, QGate* swap = nullptr, int part = 0) {
    if (const Waiting* earlier = waiting(control, target)) {
      // The pair goes: the runs its first CNOT ended stay ended (the gates
      // that waited before it are no longer known to meet anything), and the
      // second ends nothing.
      m_items[earlier->index].kept = false;
      m_waiting.erase(pair_key(control, target));
      m_changed = true;
      return;
    }
    m_items.push_back({gate, control, target, true, swap, part});
    m_waiting[pair_key(control, target)] = {m_items.size() - 1, m_z_run[control], m_x_run[target]};
    // A CNOT leaves the Z runs of its control and the X runs of its target
    // going, and ends the others.
    end_runs(control, {true, false});
    end_runs(target, {false, true});
  }

  void end_runs(size_t q, WireCommutation kept) {
    if (!kept.with_z) ++m_z_run[q];
    if (!kept.with_x) ++m_x_run[q];
  }

  std::vector<uint64_t> m_z_run;
  std::vector<uint64_t> m_x_run;
  std::unordered_map<uint64_t, Waiting> m_waiting;
  std::vector<Item> m_items;
  bool m_changed = false;
};

// One sweep over the gates; true when it changed them, `out` then holding
// the new list, the gates moved into it from `gates`.
template <class Gates, class GateOf>
bool sweep(Gates& gates, GateOf gate_of, size_t qubit_count, std::vector<QGate>& out) {
  Cancellation cancellation(qubit_count);
  for (auto& entry : gates) cancellation.add(gate_of(entry));
  if (!cancellation.changed()) return false;
  out = cancellation.finish();
  return true;
}

}  // namespace

bool internal::cancel_commuting_cnots(DAGQCircuit& graph) {
  if (graph.m_node_list.empty()) return false;
  size_t qubit_count = 0;
  bool has_pair = false;
  for (const DAGNode& node : graph.m_node_list) {
    for (const auto* list : {&node.gate.m_target_qubits, &node.gate.m_control_qubits})
      for (size_t q : *list) qubit_count = std::max(qubit_count, q + 1);
    has_pair = has_pair || is_plain(node.gate, CNOT) || is_plain(node.gate, SWAP);
  }
  if (!has_pair) return false;
  std::vector<QGate> gates;
  if (!sweep(graph.m_node_list, [](DAGNode& node) -> QGate& { return node.gate; }, qubit_count, gates)) return false;
  graph.clear();
  // A removed pair can bring two others together around the gates that
  // waited before it: a few more sweeps catch the pairs that this uncovers.
  // The graph's nodes are let go first, so that a long circuit is held twice
  // at most; short of memory for a further sweep, the list as it stands is
  // what the graph gets.
  const auto same = [](QGate& gate) -> QGate& { return gate; };
  try {
    for (int more = 0; more < 3; ++more) {
      std::vector<QGate> next;
      if (!sweep(gates, same, qubit_count, next)) break;
      gates = std::move(next);
    }
  } catch (const std::bad_alloc&) {
  }
  graph.m_node_index.reserve(gates.size());
  for (QGate& gate : gates) graph.append(std::move(gate));
  return true;
}

}  // namespace Korvo3
