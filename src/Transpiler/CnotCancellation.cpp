#include "Transpiler/internal/CnotCancellation.h"

#include <algorithm>
#include <complex>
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

class Cancellation {
 public:
  explicit Cancellation(size_t qubit_count) : m_z_run(qubit_count, 0), m_x_run(qubit_count, 0) {}

  void add(const QGate& gate) {
    const auto qubits = gate.qubits();
    if (is_plain(gate, CNOT)) return add_cnot(qubits[0], qubits[1], gate);
    if (is_plain(gate, SWAP)) {
      // Turned so that its first CNOT meets a waiting one where there is one.
      size_t a = qubits[0], b = qubits[1];
      if (!waiting(a, b) && waiting(b, a)) std::swap(a, b);
      add_cnot(a, b, cnot(a, b));
      add_cnot(b, a, cnot(b, a));
      add_cnot(a, b, cnot(a, b));
      return;
    }
    m_out.push_back(gate);
    m_kept.push_back(1);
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

  std::vector<QGate> finish() {
    std::vector<QGate> kept;
    kept.reserve(m_out.size());
    for (size_t i = 0; i < m_out.size(); ++i)
      if (m_kept[i]) kept.push_back(std::move(m_out[i]));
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

  void add_cnot(size_t control, size_t target, QGate gate) {
    if (const Waiting* earlier = waiting(control, target)) {
      m_kept[earlier->index] = 0;
      m_waiting.erase(pair_key(control, target));
      m_changed = true;
    } else {
      m_out.push_back(std::move(gate));
      m_kept.push_back(1);
      m_waiting[pair_key(control, target)] = {m_out.size() - 1, m_z_run[control], m_x_run[target]};
    }
    // A CNOT leaves the Z runs of its control and the X runs of its target
    // going, and ends the others; so does a removed pair, conservatively.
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
  std::vector<QGate> m_out;
  std::vector<uint8_t> m_kept;
  bool m_changed = false;
};

// One sweep over the gates; true when it changed them.
bool sweep(std::vector<QGate>& gates, size_t qubit_count) {
  Cancellation cancellation(qubit_count);
  for (const QGate& gate : gates) cancellation.add(gate);
  if (!cancellation.changed()) return false;
  gates = cancellation.finish();
  return true;
}

}  // namespace

bool internal::cancel_commuting_cnots(DAGQCircuit& graph) {
  if (graph.m_node_list.empty()) return false;
  size_t qubit_count = 0;
  bool has_pair = false;
  for (const DAGNode& node : graph.m_node_list) {
    for (size_t q : node.gate.qubits()) qubit_count = std::max(qubit_count, q + 1);
    has_pair = has_pair || is_plain(node.gate, CNOT) || is_plain(node.gate, SWAP);
  }
  if (!has_pair) return false;
  std::vector<QGate> gates = graph.gate_list();
  if (!sweep(gates, qubit_count)) return false;
  // A removed pair can bring two others together: a few more sweeps catch
  // the pairs that this uncovers.
  for (int more = 0; more < 3 && sweep(gates, qubit_count); ++more) {
  }
  graph.clear();
  graph.m_node_index.reserve(gates.size());
  for (QGate& gate : gates) graph.append(std::move(gate));
  return true;
}

}  // namespace Korvo3
