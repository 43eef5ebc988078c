#include "Core/RozudavCircuit/QCircuitFusion.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "FusedGates.h"

namespace Korvo3 {
namespace {

// Blocks never grow beyond this many qubits.
constexpr size_t kWidestBlock = 5;
// Below this many qubits the local merging passes run before the grouping.
constexpr size_t kMergeRunsBelow = 18;

bool contains(const std::vector<size_t>& list, size_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Gates that fusion may take into a group. Everything else keeps its place
// and splits the work, so nothing is moved across it. A gate without a
// unitary operator is applied on its own, as the plain road applies it.
bool fusable(const QProgNode& node) {
  const auto* gate = std::get_if<QGate>(&node);
  if (!gate) return false;
  const GateType type = gate->gate_type();
  return type != BARRIER && type != ECHO && type != IDLE && !internal::is_non_unitary_gate(*gate);
}

// The fused gate of `members` (program order), all of them unitary.
QGate fused_gate(const std::vector<const QGate*>& members) {
  std::vector<size_t> block;
  for (const QGate* gate : members)
    for (size_t q : gate->qubits())
      if (!contains(block, q)) block.push_back(q);
  std::sort(block.begin(), block.end());
  const Eigen::MatrixXcd product = detail::group_matrix(members, block);
  if (block.size() == 1) return detail::u4_from_matrix(product, block[0]);
  return QOracle(block, product);
}

}  // namespace

bool OCircuitFusion::exclude_escaped_qubits(std::vector<size_t>& qubits, const QGate& gate) const {
  if (!gate.control_qubits().empty()) return true;
  const std::vector<size_t> gate_qubits = gate.qubits();
  if (gate_qubits.empty()) return false;
  if (std::all_of(gate_qubits.begin(), gate_qubits.end(), [&](size_t q) { return contains(qubits, q); }))
    return false;
  for (size_t q : gate_qubits) qubits.erase(std::remove(qubits.begin(), qubits.end(), q), qubits.end());
  return true;
}

void OCircuitFusion::add_optimize_qubits(std::vector<size_t>& qubits, const QGate& gate) const {
  for (size_t q : gate.qubits())
    if (!contains(qubits, q)) qubits.push_back(q);
}

double OCircuitFusion::block_cost(size_t qubits) const {
  if (qubits >= 1 && qubits <= m_cost_overrides.size() && m_cost_overrides[qubits - 1] > 0)
    return m_cost_overrides[qubits - 1];
  switch (qubits) {
    case 0:
    case 1:
    case 2: return 1.0;
    case 3: return 1.1;
    case 4: return 3.0;
    default: return std::pow(m_cost_factor, static_cast<double>(qubits) - 2);
  }
}

double OCircuitFusion::distance_cost(const std::vector<QGate>& gates, int first, int last) const {
  if (first < 0 || last < first || static_cast<size_t>(last) >= gates.size())
    throw std::out_of_range("distance_cost: gate range out of the list");
  std::vector<size_t> qubits;
  for (int i = first; i <= last; ++i) add_optimize_qubits(qubits, gates[static_cast<size_t>(i)]);
  return block_cost(qubits.size());
}

namespace {

// The smallest cost[j - 1] (0 for j = 0) over a window of start positions j
// whose ends only move forward, the earliest j on ties.
class WindowMinimum {
 public:
  explicit WindowMinimum(const std::vector<double>& cost) : m_cost(cost) {}

  // Minimum over [lo, hi]; both bounds never decrease between calls.
  std::pair<double, size_t> over(size_t lo, size_t hi) {
    for (; m_next <= hi; ++m_next) {
      while (!m_window.empty() && value(m_window.back()) > value(m_next)) m_window.pop_back();
      m_window.push_back(m_next);
    }
    while (!m_window.empty() && m_window.front() < lo) m_window.pop_front();
    return {value(m_window.front()), m_window.front()};
  }

 private:
  double value(size_t j) const { return j > 0 ? m_cost[j - 1] : 0.0; }
  const std::vector<double>& m_cost;
  std::deque<size_t> m_window;
  size_t m_next = 0;
};

// The most recent distinct qubits with their last gate position, newest
// first, at most kWidestBlock + 1 of them: a block ending at gate i and
// starting at j spans exactly the qubits last used at or after j.
class RecentQubits {
 public:
  void use(const std::vector<size_t>& qubits, size_t position) {
    for (size_t q : qubits) {
      std::erase_if(m_list, [q](const auto& entry) { return entry.first == q; });
      m_list.insert(m_list.begin(), {q, position});
      if (m_list.size() > kWidestBlock + 1) m_list.pop_back();
    }
  }
  // Last position of the w-th most recent qubit (1-based), or -1.
  long long position(size_t w) const { return w <= m_list.size() ? static_cast<long long>(m_list[w - 1].second) : -1; }

 private:
  std::vector<std::pair<size_t, size_t>> m_list;
};

}  // namespace

bool OCircuitFusion::aggreate(std::vector<QGate>& gates, const std::vector<size_t>&) {
  const size_t count = gates.size();
  if (count <= 1) return false;
  std::vector<double> cost(count);
  std::vector<size_t> from(count);
  cost[0] = m_cost_factor;
  from[0] = 0;
  bool applied = false;
  // cost[i] is the cheapest split of gates 0..i into blocks of at most
  // kWidestBlock qubits. Among the starts j giving a block of width w, a
  // block's cost depends on w alone, so only the cheapest cost[j - 1] in that
  // range of starts counts. The ranges only move forward with i, so a
  // sliding minimum per width keeps the whole pass linear in the gates.
  std::vector<WindowMinimum> windows;
  for (size_t w = 0; w <= kWidestBlock; ++w) windows.emplace_back(cost);
  RecentQubits recent;
  recent.use(gates[0].qubits(), 0);
  for (size_t i = 1; i < count; ++i) {
    from[i] = i;
    cost[i] = cost[i - 1] + m_cost_factor;
    recent.use(gates[i].qubits(), i);
    double best = 0.0;
    size_t best_start = i;
    for (size_t w = 1; w <= kWidestBlock; ++w) {
      const long long lo = recent.position(w + 1) + 1;
      const long long hi = std::min(recent.position(w), static_cast<long long>(i) - 1);
      if (lo > hi) continue;
      const auto [previous, start] = windows[w].over(static_cast<size_t>(lo), static_cast<size_t>(hi));
      const double candidate = block_cost(w) + previous;
      if (best_start == i || candidate < best || (candidate == best && start < best_start)) {
        best = candidate;
        best_start = start;
      }
    }
    if (best_start != i && best <= cost[i]) {
      cost[i] = best;
      from[i] = best_start;
      applied = true;
    }
  }
  if (!applied) return false;

  for (size_t i = count; i-- > 0;) {
    const size_t first = from[i];
    if (first == i) continue;
    std::vector<const QGate*> members;
    for (size_t k = first; k <= i; ++k) members.push_back(&gates[k]);
    gates[i] = fused_gate(members);
    for (size_t k = first; k < i; ++k) gates[k].m_gate_type = GATE_NOP;
    i = first;
  }
  return true;
}

void OCircuitFusion::fusion_gate(std::vector<QGate>& gates, size_t width) {
  // Fused members are marked and dropped in one pass at the end: erasing
  // each from the middle of the list would make long circuits quadratic.
  std::vector<bool> removed(gates.size(), false);
  for (size_t seed = gates.size(); seed-- > 0;) {
    if (removed[seed]) continue;
    const QGate& seed_gate = gates[seed];
    if (!seed_gate.control_qubits().empty() || seed_gate.qubits().size() != width) continue;

    // Every member shares no qubit with the gates passed over between it and
    // the seed, so the whole group may stand where the seed stands.
    std::vector<size_t> group{seed};
    std::vector<size_t> open = seed_gate.qubits();
    for (size_t j = seed + 1; j < gates.size(); ++j) {
      if (removed[j]) continue;
      if (!gates[j].control_qubits().empty()) break;
      if (!exclude_escaped_qubits(open, gates[j]))
        group.push_back(j);
      else if (open.empty())
        break;
    }
    open = seed_gate.qubits();
    for (size_t k = seed; k-- > 0;) {
      if (removed[k]) continue;
      if (!gates[k].control_qubits().empty()) break;
      if (!exclude_escaped_qubits(open, gates[k]))
        group.push_back(k);
      else if (open.empty())
        break;
    }
    if (group.size() < 2) continue;

    std::sort(group.begin(), group.end());
    std::vector<const QGate*> members;
    for (size_t index : group) members.push_back(&gates[index]);
    gates[seed] = fused_gate(members);
    for (size_t index : group)
      if (index != seed) removed[index] = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < gates.size(); ++i)
    if (!removed[i]) {
      if (kept != i) gates[kept] = std::move(gates[i]);
      ++kept;
    }
  gates.erase(gates.begin() + static_cast<std::ptrdiff_t>(kept), gates.end());
}

void OCircuitFusion::fuse_segment(std::vector<QGate>& gates, bool merge_runs) {
  if (merge_runs) {
    fusion_gate(gates, 1);
    fusion_gate(gates, 2);
  }
  std::vector<size_t> qubits;
  aggreate(gates, qubits);
}

void OCircuitFusion::fusion(QProg& program) {
  if (program.m_nodes.empty()) return;
  // Circuits and ordinary nested programs become their operations; dynamic
  // programs stay whole, as their condition decides whether they run.
  QProg flat;
  for (QProgNode& node : program.operations()) flat << std::move(node);
  const bool merge_runs = flat.qubits_num() < kMergeRunsBelow;

  QProg result;
  result.m_is_dynamic = program.m_is_dynamic;
  result.m_checker = program.m_checker;
  std::vector<QGate> segment;
  auto flush = [&] {
    fuse_segment(segment, merge_runs);
    for (QGate& gate : segment)
      if (gate.gate_type() != GATE_NOP) result << std::move(gate);
    segment.clear();
  };
  for (QProgNode& node : flat.m_nodes) {
    if (fusable(node)) {
      QGate& gate = std::get<QGate>(node);
      if (gate.gate_type() != GATE_NOP) segment.push_back(std::move(gate));
      continue;
    }
    flush();
    result << std::move(node);
  }
  flush();
  program = std::move(result);
}

void OCircuitFusion::fusion(QCircuit& circuit) {
  QProg program;
  program << circuit;
  fusion(program);
  circuit = program.to_circuit();
}

void QProg::fusion() { OCircuitFusion().fusion(*this); }

void QCircuit::fusion() { OCircuitFusion().fusion(*this); }

}  // namespace Korvo3
