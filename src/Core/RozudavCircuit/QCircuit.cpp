/*
 * Holds a circuit as a list of gates and nested circuits, and records adjoints and controls put on
 * the whole circuit instead of rewriting its nodes. Dagger records are consecutive runs counted
 * from the first node; control records are counts of leading nodes. Nodes appended later therefore
 * fall outside both. Readers resolve the records on copies: resolved_nodes for one level,
 * visit_gates down through the nested circuits. The register caches the distinct qubits; appending
 * marks it stale and the qubit getters refill it.
 */
#include "Core/RozudavCircuit/QCircuit.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/OperationHandler.h"
#include "Core/RozudavCircuit/internal/NestedCircuits.h"
#include "CircuitAlgorithms.h"
#include "NestedWalks.h"

namespace Korvo3 {
namespace {

bool contains(const std::vector<uint64_t>& list, uint64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

QCircuit::QCircuit() : m_name(NameGenerator::get_unique_name("QCircuit")) {}

QCircuit::QCircuit(size_t qubits_num) : QCircuit() {
  if (qubits_num > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::invalid_argument(fmt::format("QCircuit: {} qubits exceed the register limit.", qubits_num));
  // Only a hint: capped so that a large register does not reserve memory
  // for nodes that may never come.
  m_nodes.reserve(std::min<size_t>(100 * qubits_num, 100000));
  // Qubits 0 to qubits_num - 1 count as present through m_declared alone; they are not listed in
  // m_qubits, and fill_qubits_cache skips them.
  m_register = RozudavRegister(0, "", {});
  m_register.m_size = qubits_num;
  m_declared = qubits_num;
}

// Copies everything except the nodes, so the records describe nodes that are not there yet. The
// caller has to fill m_nodes before the circuit is used.
QCircuit::QCircuit(const QCircuit& other, WithoutNodes)
    : m_dagger_segments(other.m_dagger_segments),
      m_register(other.m_register),
      m_name(other.m_name),
      m_control_segments(other.m_control_segments),
      m_dagger_covered(other.m_dagger_covered),
      m_nesting(other.m_nesting),
      m_declared(other.m_declared) {}

// Nested circuits are first created empty through the WithoutNodes constructor and filled by the
// helper, so copying does not recurse through this constructor for each nesting level.
QCircuit::QCircuit(const QCircuit& other) : QCircuit(other, WithoutNodes{}) {
  const auto copy_without_nodes = [](std::vector<QCircuitNode>& list, const QCircuit& nested) {
    list.emplace_back(std::in_place_type<QCircuit>, nested, WithoutNodes{});
  };
  detail::copy_nodes_by_level<QCircuit>(other.m_nodes, m_nodes, copy_without_nodes);
}

QCircuit::QCircuit(QCircuit&&) noexcept = default;

QCircuit& QCircuit::operator=(const QCircuit& other) {
  // The copy is complete before anything is replaced, so a copy that throws leaves the target as
  // it was.
  if (this != &other) *this = QCircuit(other);
  return *this;
}

QCircuit& QCircuit::operator=(QCircuit&&) noexcept = default;

QCircuit::~QCircuit() { detail::release_nested_nodes<QCircuit>(m_nodes); }

// The records stay untouched: a gate appended after a dagger or control call lies beyond the
// recorded counts and is not affected by that call.
QCircuit& QCircuit::operator<<(QGate gate) {
  m_nodes.emplace_back(std::move(gate));
  m_register.m_cache_valid = false;
  return *this;
}

QCircuit& QCircuit::operator<<(QCircuit circuit) {
  // A circuit holding only gates has nesting 0, so appending it gives at least 1. The limit is
  // tested before any member changes, and m_nesting is read before the circuit is moved away.
  const size_t levels = circuit.m_nesting + 1;
  if (levels > kMaxNesting)
    throw std::length_error(fmt::format("QCircuit: nesting circuits {} levels deep exceeds the limit of {}", levels,
                                        kMaxNesting));
  m_nesting = std::max(m_nesting, levels);
  m_nodes.emplace_back(std::move(circuit));
  m_register.m_cache_valid = false;
  return *this;
}

void QCircuit::update_qubits_cache() const {
  if (m_register.m_cache_valid) return;
  detail::refresh_by_level(
      *this, [](const QCircuit& nested) { return !nested.m_register.m_cache_valid; },
      [](const QCircuit& circuit) { circuit.fill_qubits_cache(); }, [](const QCircuit&) { return size_t{0}; });
}

// Expects the nested circuits to have valid caches already, since item.qubits() would otherwise
// start a refresh of its own; update_qubits_cache arranges this. Qubits are only added and m_size
// only grows: with 3 declared qubits, a gate on 1 and 6 lists just 6 and raises the size to 7.
void QCircuit::fill_qubits_cache() const {
  detail::DistinctAppender listed(m_register.m_qubits);
  for (const auto& node : m_nodes) {
    std::vector<size_t> node_qubits = std::visit([](const auto& item) { return item.qubits(); }, node);
    for (size_t c : std::visit([](const auto& item) { return item.control_qubits(); }, node))
      node_qubits.push_back(c);
    for (size_t q : node_qubits) {
      if (q < m_declared || !listed.add(q)) continue;
      m_register.m_size = std::max<uint64_t>(m_register.m_size, q + 1);
    }
  }
  m_register.m_cache_valid = true;
}

// The circuit's own controls come first, then the register. A qubit can appear twice, for instance
// when a gate on qubit 5 is appended after 5 became a control.
std::vector<size_t> QCircuit::qubits() const {
  update_qubits_cache();
  std::vector<size_t> result = control_qubits();
  const auto listed = detail::register_qubits(m_declared, m_register.m_qubits);
  result.insert(result.end(), listed.begin(), listed.end());
  return result;
}

std::vector<size_t> QCircuit::target_qubits() const {
  update_qubits_cache();
  return detail::register_qubits(m_declared, m_register.m_qubits);
}

// The first segment has the complete list, because add_control_in_place appends new controls to
// every existing segment.
std::vector<size_t> QCircuit::control_qubits() const {
  if (m_control_segments.empty()) return {};
  const auto& first = m_control_segments.front().second;
  return {first.begin(), first.end()};
}

// Walks the runs by their lengths. With runs (2, true) and (3, false), position 1 gives true and
// position 2 gives false; positions past the last run were appended after the last dagger and give
// false.
bool QCircuit::is_dagger(const size_t& position) const {
  uint64_t start = 0;
  for (const auto& [length, daggered] : m_dagger_segments) {
    if (position < start + length) return daggered;
    start += length;
  }
  return false;
}

// Counts gates as stored at every level. Controls recorded on a circuit are not added in, unlike
// in gate_operations(true), which filters resolved gates.
int32_t QCircuit::num_2q_gate() const {
  int32_t count = 0;
  for_each_circuit_in(*this, [&count](const QCircuit& circuit) {
    for (const auto& node : circuit.m_nodes)
      if (const auto* gate = std::get_if<QGate>(&node)) count += gate->qubits_num() == 2 ? 1 : 0;
  });
  return count;
}

// Records are only changed by this class; a mismatch means a caller edited
// the public fields inconsistently, which must not index past the nodes.
void QCircuit::check_records() const {
  const size_t nodes = m_nodes.size();
  uint64_t covered = 0;
  for (const auto& segment : m_dagger_segments) covered += segment.first;
  // dagger_in_place computes n - m_dagger_covered without a sign, so a covered count above the
  // node count would wrap around.
  bool fits = covered == m_dagger_covered && covered <= nodes;
  for (const auto& segment : m_control_segments) fits = fits && segment.first <= nodes;
  if (!fits) KORVO_THROW("QCircuit records describe more nodes than the circuit holds.");
}

// A segment covers the first `count` nodes, so early nodes collect from several segments. Segments
// (3, {5, 6}) and (5, {6}) give nodes 0 to 2 the controls 5 and 6, and nodes 3 and 4 only 6.
std::vector<std::vector<uint64_t>> QCircuit::controls_per_node() const {
  std::vector<std::vector<uint64_t>> controls(m_nodes.size());
  for (const auto& [count, list] : m_control_segments) {
    for (uint64_t i = 0; i < count; ++i)
      for (uint64_t c : list)
        if (!contains(controls[i], c)) controls[i].push_back(c);
  }
  return controls;
}

// Writes controls that cover only some leading nodes into those nodes. Once the order is reversed,
// these nodes are no longer at the front and a leading count could not describe them. With
// segments (3, {5, 6}) and (5, {6}) over 5 nodes, control 5 moves into nodes 0 to 2 and (5, {6})
// stays.
void QCircuit::settle_partial_control_segments() {
  const uint64_t n = m_nodes.size();
  auto partial = [n](const ControlSegment& s) { return s.first > 0 && s.first < n; };
  if (std::none_of(m_control_segments.begin(), m_control_segments.end(), partial)) return;

  std::vector<uint64_t> whole;  // controls of segments over every node stay recorded
  for (const auto& [count, list] : m_control_segments)
    if (count == n)
      for (uint64_t c : list)
        if (!contains(whole, c)) whole.push_back(c);

  // Work goes on a copy, so a node that refuses a control leaves the circuit unchanged.
  std::vector<QCircuitNode> nodes = m_nodes;
  std::vector<uint64_t> moved;
  const auto per_node = controls_per_node();
  for (uint64_t i = 0; i < n; ++i) {
    std::vector<size_t> extra;
    for (uint64_t c : per_node[i])
      if (!contains(whole, c)) extra.push_back(c);
    if (extra.empty()) continue;
    std::visit([&](auto& item) { item.add_control_in_place(extra); }, nodes[i]);
    for (uint64_t c : extra)
      if (!contains(moved, c)) moved.push_back(c);
  }

  std::vector<ControlSegment> kept;
  for (auto& segment : m_control_segments) {
    if (partial(segment)) continue;
    // Only a segment over zero nodes can still list a moved control here, since those of full
    // segments are in `whole` and were never moved.
    std::erase_if(segment.second, [&](uint64_t c) { return contains(moved, c); });
    kept.push_back(std::move(segment));
  }
  m_nodes = std::move(nodes);
  m_control_segments = std::move(kept);
  // The moved controls now belong to the nodes, so they have to show up in the register instead of
  // the circuit's own controls.
  m_register.m_cache_valid = false;
}

// Reverses the node order at once but only records that each node needs its adjoint. With 5 nodes
// and one run (3, true), the flip gives (3, false), the two uncovered nodes add (2, true), and
// reversing the runs gives (2, true), (3, false).
QCircuit& QCircuit::dagger_in_place() {
  check_records();
  // Must run before the nodes are reversed, while the segment counts still refer to leading nodes.
  settle_partial_control_segments();
  for (auto& segment : m_dagger_segments) segment.second = !segment.second;
  std::reverse(m_nodes.begin(), m_nodes.end());
  const uint64_t n = m_nodes.size();
  // Added after the flip above, otherwise the new run would turn to false.
  if (m_dagger_covered != n) m_dagger_segments.emplace_back(n - m_dagger_covered, true);
  std::reverse(m_dagger_segments.begin(), m_dagger_segments.end());
  m_dagger_covered = n;
  return *this;
}

QCircuit& QCircuit::set_dagger(bool) { return dagger_in_place(); }

QCircuit QCircuit::dagger() const {
  QCircuit copy(*this);
  copy.dagger_in_place();
  return copy;
}

QCircuit& QCircuit::add_control_in_place(const std::vector<size_t>& controls) {
  if (controls.empty()) return *this;
  // Every control is checked before anything changes, so a refused call
  // leaves the circuit as it was.
  const std::vector<size_t> used = qubits();
  for (size_t i = 0; i < controls.size(); ++i) {
    const size_t c = controls[i];
    check_register_index(c, "control qubit", "QCircuit control");
    const bool repeated = std::find(controls.begin(), controls.begin() + i, c) != controls.begin() + i;
    if (repeated || std::find(used.begin(), used.end(), c) != used.end())
      throw std::runtime_error(fmt::format("You have set an illegal control qubit {}.", c));
  }
  const uint64_t n = m_nodes.size();
  // Nodes appended since the last control call need a segment of their own. After control 5 on 3
  // nodes and 2 more nodes, control 6 gives (3, {5, 6}) and (5, {6}). On an empty circuit the
  // count is 0: the control is reported, but later nodes do not get it.
  if (m_control_segments.empty() || m_control_segments.back().first != n)
    m_control_segments.emplace_back(n, std::vector<uint64_t>{});
  for (auto& segment : m_control_segments) segment.second.insert(segment.second.end(), controls.begin(), controls.end());
  return *this;
}

void QCircuit::control_in_place(const std::vector<size_t>& controls) { add_control_in_place(controls); }

QCircuit QCircuit::control(const std::vector<size_t>& controls) const {
  QCircuit copy(*this);
  copy.add_control_in_place(controls);
  return copy;
}

void QCircuit::clear_control() { m_control_segments.clear(); }

void QCircuit::clear() {
  m_nodes.clear();
  // Records left behind would describe nodes that no longer exist.
  m_dagger_segments.clear();
  m_dagger_covered = 0;
  m_control_segments.clear();
}

std::vector<QCircuitNode> QCircuit::resolved_nodes() const {
  check_records();
  std::vector<QCircuitNode> nodes = m_nodes;
  // Each node receives the union of the controls covering it once: a nested
  // circuit would refuse a control it is given a second time.
  const auto per_node = controls_per_node();
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (per_node[i].empty()) continue;
    const std::vector<size_t> controls(per_node[i].begin(), per_node[i].end());
    std::visit([&](auto& item) { item.add_control_in_place(controls); }, nodes[i]);
  }
  // The nodes already stand in reversed order, so only the adjoint of each one is left to apply.
  uint64_t start = 0;
  for (const auto& [length, daggered] : m_dagger_segments) {
    if (daggered)
      for (uint64_t i = start; i < start + length; ++i)
        std::visit([](auto& item) { item.dagger_in_place(); }, nodes[i]);
    start += length;
  }
  return nodes;
}

// Walks nested circuits with an explicit stack and passes each gate with the controls and adjoints
// of all enclosing levels applied. A resolved gate lives only during the call, so the visitor must
// copy what it keeps, and it must not change the circuit.
void QCircuit::visit_gates(const std::function<void(const QGate&)>& visit, const std::vector<size_t>& outer_controls,
                           bool outer_dagger) const {
  // One frame per open level, each with the records of its circuit resolved.
  struct Frame {
    const QCircuit* circuit;
    std::vector<size_t> outer_controls;
    bool outer_dagger;
    std::vector<std::vector<uint64_t>> per_node;
    std::vector<bool> daggered;
    size_t step = 0;

    Frame(const QCircuit& c, std::vector<size_t> controls, bool dagger)
        : circuit(&c), outer_controls(std::move(controls)), outer_dagger(dagger) {
      c.check_records();
      // A circuit without records (the common case) needs no table per
      // node: empty tables read as no controls and no adjoint.
      if (!c.m_control_segments.empty()) per_node = c.controls_per_node();
      if (c.m_dagger_segments.empty()) return;
      daggered.assign(c.m_nodes.size(), false);
      uint64_t start = 0;
      for (const auto& [length, flag] : c.m_dagger_segments) {
        for (uint64_t i = start; i < start + length; ++i) daggered[i] = flag;
        start += length;
      }
    }
  };
  std::vector<Frame> open;
  open.emplace_back(*this, outer_controls, outer_dagger);
  std::vector<size_t> controls;
  while (!open.empty()) {
    Frame& frame = open.back();
    const size_t n = frame.circuit->m_nodes.size();
    if (frame.step == n) {
      open.pop_back();
      continue;
    }
    // An adjoint run applies the nodes' adjoints in reverse order.
    const size_t i = frame.outer_dagger ? n - 1 - frame.step : frame.step;
    // Advanced before a nested circuit is opened, because emplace_back may move the frames and the
    // walk must later resume at the next node.
    ++frame.step;
    if (frame.per_node.empty())
      controls.clear();
    else
      controls.assign(frame.per_node[i].begin(), frame.per_node[i].end());
    controls.insert(controls.end(), frame.outer_controls.begin(), frame.outer_controls.end());
    // Two adjoints cancel: a daggered node inside an adjoint run is applied as it is.
    const bool adjoint = (!frame.daggered.empty() && frame.daggered[i]) != frame.outer_dagger;
    const QCircuitNode& node = frame.circuit->m_nodes[i];
    if (const auto* gate = std::get_if<QGate>(&node)) {
      if (controls.empty() && !adjoint) {
        visit(*gate);
        continue;
      }
      QGate resolved(*gate);
      if (!controls.empty()) resolved.add_control_in_place(controls);
      if (adjoint) resolved.dagger_in_place();
      visit(resolved);
    } else {
      open.emplace_back(std::get<QCircuit>(node), controls, adjoint);  // `frame` is not used past this
    }
  }
}

std::vector<QGate> QCircuit::gate_operations(bool only_two) const {
  std::vector<QGate> gates;
  visit_gates(
      [&](const QGate& gate) {
        if (!only_two || gate.qubits_num() == 2) gates.push_back(gate);
      },
      {}, false);
  return gates;
}

void QCircuit::for_each_gate(const std::function<void(const QGate&)>& visit) const { visit_gates(visit, {}, false); }

// Visits a circuit before those nested in it. The stack takes the last nested circuit first, so
// callers cannot count on program order.
void for_each_circuit_in(const QCircuit& circuit, const std::function<void(const QCircuit&)>& visit) {
  std::vector<const QCircuit*> pending{&circuit};
  while (!pending.empty()) {
    const QCircuit* next = pending.back();
    pending.pop_back();
    visit(*next);
    for (const QCircuitNode& node : next->m_nodes)
      if (const auto* nested = std::get_if<QCircuit>(&node)) pending.push_back(nested);
  }
}

}  // namespace Korvo3
