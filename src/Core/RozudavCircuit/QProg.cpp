/*
 * Holds a program as a list of nodes, such as gates, circuits, measurements and nested programs,
 * and answers questions about it. Appending goes through push_node, which bounds the nesting depth
 * and marks the qubit and classical-bit caches stale; the const queries refresh those caches when
 * next asked. Gate lists, depth and layers are worked out from the nodes on each call and are
 * refused for a dynamic program. Renumbering changes the nodes and caches of a copy together, then
 * moves that copy into place.
 */
#include "Core/RozudavCircuit/QProg.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "CircuitAlgorithms.h"
#include "NestedWalks.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Core/RozudavCircuit/OperationHandler.h"

namespace Korvo3 {
namespace {

void refuse_dynamic(const QProg& program, const char* operation) {
  if (program.m_is_dynamic) throw std::runtime_error(fmt::format("Dynamic Circuit can not use {}() ", operation));
}

}  // namespace

QProg::QProg() : m_name(NameGenerator::get_unique_name("QProg")) { m_nodes.reserve(2000); }

// Declared qubits are kept as a count, not listed one by one: m_declared = 3 stands for qubits 0,
// 1 and 2, whether or not a gate uses them.
QProg::QProg(size_t qubits_num) : m_name(NameGenerator::get_unique_name("QProg")) {
  if (qubits_num > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw std::invalid_argument(fmt::format("QProg: {} qubits exceed the register limit.", qubits_num));
  m_register = RozudavRegister(0, "", {});
  m_register.m_size = qubits_num;
  m_declared = qubits_num;
}

QProg::QProg(const QCircuit& circuit) : m_name(NameGenerator::get_unique_name("QProg")) { *this << circuit; }

// Copies everything but the nodes. The cache state comes along too, so it describes the new
// program only once the same nodes have been added.
QProg::QProg(const QProg& other, WithoutNodes)
    : m_register(other.m_register),
      m_cregister(other.m_cregister),
      m_spare(other.m_spare),
      m_cbits_cache_valid(other.m_cbits_cache_valid),
      m_name(other.m_name),
      m_is_dynamic(other.m_is_dynamic),
      m_checker(other.m_checker),
      m_schedule_time(other.m_schedule_time),
      m_nesting(other.m_nesting),
      m_declared(other.m_declared) {}

// An ordinary copy of the node list would call this constructor again for each nested program,
// using more stack with every level. Nested programs are therefore created without nodes, and
// their nodes are left to copy_nodes_by_level.
QProg::QProg(const QProg& other) : QProg(other, WithoutNodes{}) {
  const auto copy_without_nodes = [](std::vector<QProgNode>& list, const QProg& nested) {
    list.emplace_back(std::in_place_type<QProg>, nested, WithoutNodes{});
  };
  detail::copy_nodes_by_level<QProg>(other.m_nodes, m_nodes, copy_without_nodes);
}

QProg::QProg(QProg&&) noexcept = default;

QProg& QProg::operator=(const QProg& other) {
  // The copy is complete before anything here is replaced, so a copy that throws leaves this
  // program as it was, and `other` may even be nested inside it.
  if (this != &other) *this = QProg(other);
  return *this;
}

QProg& QProg::operator=(QProg&&) noexcept = default;

QProg::~QProg() { detail::release_nested_nodes<QProg>(m_nodes); }

// Every operator<< ends here. A gate or measurement counts 0 levels, a circuit or program one more
// than it holds itself. A circuit nested kMaxNesting deep counts kMaxNesting + 1 and is accepted;
// the program now holding it would count kMaxNesting + 2 inside another and is refused. The check
// precedes all changes, so a refused node leaves the program untouched.
QProg& QProg::push_node(QProgNode&& node) {
  size_t levels = 0;
  if (const auto* circuit = std::get_if<QCircuit>(&node)) levels = circuit->nesting() + 1;
  if (const auto* program = std::get_if<QProg>(&node)) levels = program->m_nesting + 1;
  // A program adds a level of its own around what it holds: a circuit nested
  // to the limit must still fit in the program that runs, fuses or writes it.
  if (levels > kMaxNesting + 1)
    throw std::length_error(fmt::format("QProg: nesting programs and circuits {} levels deep exceeds the limit of {}",
                                        levels, kMaxNesting + 1));
  m_nesting = std::max(m_nesting, levels);
  m_nodes.push_back(std::move(node));
  // Only the flag is cleared: m_cached_node_count stays, so the next refresh reads just the nodes
  // added since.
  m_register.m_cache_valid = false;
  m_cbits_cache_valid = false;
  return *this;
}

QProg& QProg::operator<<(QGate node) { return push_node(QProgNode(std::in_place_type<QGate>, std::move(node))); }
QProg& QProg::operator<<(QCircuit node) { return push_node(QProgNode(std::in_place_type<QCircuit>, std::move(node))); }
QProg& QProg::operator<<(Karus node) { return push_node(QProgNode(std::in_place_type<Karus>, std::move(node))); }
QProg& QProg::operator<<(QMeasure node) { return push_node(QProgNode(std::in_place_type<QMeasure>, std::move(node))); }
// Taking the node by value means a program can be appended to itself: the copy is made before
// m_nodes grows.
QProg& QProg::operator<<(QProg node) { return push_node(QProgNode(std::in_place_type<QProg>, std::move(node))); }
QProg& QProg::operator<<(QProgNode node) { return push_node(std::move(node)); }

void QProg::from_qprog_nodes(std::vector<CollectorNode>& nodes) {
  for (auto& node : nodes) std::visit([this](const auto& item) { *this << item; }, node);
}

// Moves the items out and leaves the caller's vector empty, where the overload above copies them.
// If one item is refused, those before it have already been appended.
void QProg::from_qprog_nodes(std::vector<CollectorNode>&& nodes) {
  m_nodes.reserve(m_nodes.size() + nodes.size());
  for (auto& node : nodes) std::visit([this](auto& item) { *this << std::move(item); }, node);
  nodes.clear();
}

// Called by const queries, yet it may write the caches of this program and of nested ones. The
// last callback gives the number of leading nodes already counted, which need no second look.
void QProg::update_qubits_cache() const {
  if (m_register.m_cache_valid) return;
  detail::refresh_by_level(
      *this, [](const QProg& nested) { return !nested.m_register.m_cache_valid; },
      [](const QProg& program) { program.fill_qubits_cache(); },
      [](const QProg& program) { return size_t(program.m_register.m_cached_node_count); });
}

void QProg::fill_qubits_cache() const {
  detail::DistinctAppender listed(m_register.m_qubits);
  // Resuming here is right only while nodes are appended and never changed in place. Code that
  // rewrites nodes must reset the count to 0, as apply_tables_to_caches does.
  for (size_t i = m_register.m_cached_node_count; i < m_nodes.size(); ++i) {
    const std::vector<size_t> node_qubits = std::visit(
        [](const auto& item) -> std::vector<size_t> {
          auto list = item.qubits();
          return {list.begin(), list.end()};
        },
        m_nodes[i]);
    for (size_t q : node_qubits) {
      // Declared qubits are known already and repeated ones add nothing. With 3 declared qubits
      // and a gate on 1 and 5, qubit 1 is skipped, 5 is listed, and the size becomes max(3, 6) =
      // 6.
      if (q < m_declared || !listed.add(q)) continue;
      m_register.m_size = std::max<uint64_t>(m_register.m_size, q + 1);
    }
  }
  m_register.m_cache_valid = true;
  m_register.m_cached_node_count = m_nodes.size();
}

std::vector<size_t> QProg::qubits() const {
  update_qubits_cache();
  return detail::register_qubits(m_declared, m_register.m_qubits);
}

// This is the register size, one past the highest index in use or the declared count if larger, so
// it can exceed the number of qubits that qubits() lists.
size_t QProg::qubits_num() const {
  update_qubits_cache();
  return m_register.m_size;
}

void QProg::update_cbits_cache() const {
  if (m_cbits_cache_valid) return;
  detail::refresh_by_level(
      *this, [](const QProg& nested) { return !nested.m_cbits_cache_valid; },
      [](const QProg& program) { program.fill_cbits_cache(); }, [](const QProg&) { return size_t{0}; });
}

// Reads all nodes on each refresh, without clearing the list first; bits already listed are not
// added again. Only measurements and nested programs contribute bits.
void QProg::fill_cbits_cache() const {
  detail::DistinctAppender listed(m_cregister.m_cbits);
  auto add = [&listed](uint64_t bit) { listed.add(bit); };
  for (const auto& node : m_nodes) {
    if (const auto* measure = std::get_if<QMeasure>(&node))
      add(measure->get_cbit().m_index);
    else if (const auto* program = std::get_if<QProg>(&node))
      for (size_t bit : program->cbits()) add(bit);
  }
  m_cbits_cache_valid = true;
}

std::vector<size_t> QProg::cbits() const {
  update_cbits_cache();
  return {m_cregister.m_cbits.begin(), m_cregister.m_cbits.end()};
}

// Counts distinct bits, unlike qubits_num: measuring into bits 0 and 5 alone gives 2, not 6.
size_t QProg::cbits_num() const {
  update_cbits_cache();
  return m_cregister.m_cbits.size();
}

// depth, count_ops and to_circuit all get their gates here, so they throw for a dynamic program as
// well.
std::vector<QGate> QProg::gate_operations(bool only_two_qubit) const {
  refuse_dynamic(*this, "gate_operations");
  return OperationHandler::gate_operations(m_nodes, only_two_qubit);
}

size_t QProg::depth(bool only_two_qubit) const { return detail::depth_of(gate_operations(only_two_qubit)); }

std::unordered_map<std::string, int> QProg::count_ops(bool only_two_qubit) const {
  return detail::count_ops_of(gate_operations(only_two_qubit));
}

// Looks only at this program's own nodes, so measurements inside nested programs are left out,
// although cbits() does include their bits. The set makes the result ascending and free of
// duplicates.
std::vector<size_t> QProg::measure_qubits() const {
  std::set<size_t> found;
  for (const auto& node : m_nodes)
    if (const auto* measure = std::get_if<QMeasure>(&node)) found.insert(measure->get_qubit());
  return {found.begin(), found.end()};
}

std::vector<size_t> QProg::measure_cbits() const {
  std::set<size_t> found;
  for (const auto& node : m_nodes)
    if (const auto* measure = std::get_if<QMeasure>(&node)) found.insert(measure->get_cbit().m_index);
  return {found.begin(), found.end()};
}

// Keeps program order and repeated measurements, unlike the two sorted lists above.
std::vector<QProgNode> QProg::get_measure_nodes() const {
  std::vector<QProgNode> result;
  for (const auto& node : m_nodes)
    if (std::holds_alternative<QMeasure>(node)) result.push_back(node);
  return result;
}

// Only gates are carried over; measurements do not appear in the circuit.
QCircuit QProg::to_circuit() const {
  QCircuit circuit;
  for (auto& gate : gate_operations(false)) circuit << std::move(gate);
  return circuit;
}

namespace {

// Circuits become their gates; nested programs are expanded unless
// `keep_dynamic` holds and the program is dynamic.
void expand_nodes(const std::vector<QProgNode>& nodes, bool keep_dynamic, std::vector<QProgNode>& result) {
  detail::for_each_node_entering<QProg>(
      nodes, [keep_dynamic](const QProg& program) { return !(keep_dynamic && program.m_is_dynamic); },
      [&result](const QProgNode& node) {
        if (const auto* circuit = std::get_if<QCircuit>(&node))
          circuit->for_each_gate([&result](const QGate& gate) { result.emplace_back(gate); });
        else
          result.push_back(node);
      });
}

std::vector<QProgNode> expand_nodes(const std::vector<QProgNode>& nodes, bool keep_dynamic) {
  std::vector<QProgNode> result;
  result.reserve(nodes.size());
  expand_nodes(nodes, keep_dynamic, result);
  return result;
}

}  // namespace

std::vector<QProgNode> QProg::operations() const { return expand_nodes(m_nodes, true); }

std::vector<QProgNode> QProg::flatten_operations() const { return expand_nodes(m_nodes, false); }

// Starts from a new program and carries over nodes alone, so declared qubits that no node uses are
// not in the result, nor is the dynamic flag.
QProg QProg::flatten() const {
  QProg result;
  for (auto& node : flatten_operations()) result << std::move(node);
  return result;
}

QProg& QProg::remap(const std::vector<int>& new_qubits, const std::vector<int>& new_cbits) {
  // Both calls also bring the caches up to date, which the copy below relies on when its cached
  // lists are renumbered. Declared qubits count as used: a program declaring 3 needs at least 3
  // new indices even if its gates touch one. Longer lists are accepted.
  const auto used_qubits = qubits();
  const auto used_cbits = cbits();
  if (new_qubits.size() < used_qubits.size()) KORVO_THROW("remap qubits size error.");
  if (new_cbits.size() < used_cbits.size()) KORVO_THROW("remap cbits size error.");
  detail::check_remap_values(new_qubits, "remap_qubits");
  detail::check_remap_values(new_cbits, "remap_cbits");
  // Tables reach the highest index in use, so sparse indices such as bits
  // 0 and 5 are covered; the rewrite happens on a copy kept only on success.
  const auto qubit_table = detail::remap_table(used_qubits, new_qubits);
  const auto cbit_table = detail::remap_table(used_cbits, new_cbits);
  QProg renumbered(*this);
  renumbered.apply_tables(qubit_table, cbit_table);
  *this = std::move(renumbered);
  return *this;
}

QProg& QProg::remap(std::initializer_list<int> new_qubits, std::initializer_list<int> new_cbits) {
  return remap(std::vector<int>(new_qubits), std::vector<int>(new_cbits));
}

void QProg::apply_tables(const std::vector<size_t>& qubit_table, const std::vector<size_t>& cbit_table) {
  OperationHandler::remap_in_place(m_nodes, qubit_table, cbit_table);
  apply_tables_to_caches(qubit_table, cbit_table);
}

void QProg::apply_tables_to_caches(const std::vector<size_t>& qubit_table, const std::vector<size_t>& cbit_table) {
  // Both caches are rebuilt from the renumbered indices; declared qubits no
  // longer form a prefix once renumbered, so they are listed from here on.
  const auto listed = detail::register_qubits(m_declared, m_register.m_qubits);
  // Must come after `listed` is built, or the declared qubits would be lost. With 3 declared
  // qubits and a table sending 0, 1, 2 to 4, 0, 2, the list becomes 4, 0, 2 and the size 5.
  m_declared = 0;
  m_register.m_qubits = detail::remapped(std::vector<uint64_t>(listed.begin(), listed.end()), qubit_table);
  m_register.m_size = 0;
  for (uint64_t q : m_register.m_qubits) m_register.m_size = std::max<uint64_t>(m_register.m_size, q + 1);
  m_register.m_cache_valid = false;
  // The next refresh reads every node again, but the renumbered list stays, so qubits that no gate
  // uses remain part of the register.
  m_register.m_cached_node_count = 0;
  m_cregister.m_cbits = detail::remapped(m_cregister.m_cbits, cbit_table);
  m_cbits_cache_valid = false;
}

std::vector<std::vector<QProgOperation>> QProg::layers_of_operation(std::map<std::string, int> options) const {
  // As in gate_operations, the refusal comes first, before the options are looked at.
  refuse_dynamic(*this, "layers_of_operation");
  return OperationHandler::layers_of_operation(m_nodes, std::move(options));
}

}  // namespace Korvo3
