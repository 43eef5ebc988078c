#include "Core/RozudavCircuit/OperationHandler.h"

#include "CircuitAlgorithms.h"
#include "NestedWalks.h"

#include <stdexcept>
#include <algorithm>
#include <deque>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace Korvo3 {
namespace {

template <typename T, typename U>
constexpr bool is = std::is_same_v<std::decay_t<T>, U>;

// How the options ask a named circuit or program to be expanded.
enum class Expansion { Whole, Gates, Nodes };

Expansion expansion_for(const std::string& name, bool all, const std::map<std::string, int>& options) {
  if (all) return Expansion::Gates;
  auto found = options.find(name);
  if (found == options.end() || found->second == 0) return Expansion::Whole;
  return found->second == 1 ? Expansion::Gates : Expansion::Nodes;
}

void append_gates(std::vector<QProgOperation>& out, std::vector<QGate>&& gates) {
  for (auto& gate : gates) out.emplace_back(std::move(gate));
}

}  // namespace

template <typename Node>
std::vector<QProgOperation> OperationHandler::expand_circuit(const std::vector<Node>& nodes,
                                                             const std::map<std::string, int>& options) {
  auto all_entry = options.find("all");
  const bool all = all_entry != options.end() && all_entry->second != 0;
  std::vector<QProgOperation> result;
  // A circuit or program expanded into its nodes opens a level; open levels
  // wait in a list (a deque: a level stays put while the ones above it open),
  // not on the thread's stack. A circuit's level owns its resolved nodes.
  struct Level {
    std::vector<QCircuitNode> circuit_nodes;
    const std::vector<QProgNode>* program_nodes = nullptr;
    size_t next = 0;
  };
  std::deque<Level> open;
  const auto take = [&](const auto& item) {
    using T = std::decay_t<decltype(item)>;
    if constexpr (is<T, QGate> || is<T, QMeasure>) {
      result.emplace_back(item);
    } else if constexpr (is<T, Karus>) {
      // noise nodes are not part of the expansion
    } else if constexpr (is<T, QCircuit>) {
      switch (expansion_for(item.m_name, all, options)) {
        case Expansion::Whole: result.emplace_back(item); break;
        case Expansion::Gates: append_gates(result, item.gate_operations(false)); break;
        // The records are resolved first so that the expansion keeps the
        // circuit's operator.
        case Expansion::Nodes: open.push_back(Level{item.resolved_nodes(), nullptr, 0}); break;
      }
    } else if constexpr (is<T, QProg>) {
      switch (expansion_for(item.m_name, all, options)) {
        case Expansion::Whole: result.emplace_back(item); break;
        case Expansion::Gates: append_gates(result, item.gate_operations(false)); break;
        case Expansion::Nodes: open.push_back(Level{{}, &item.m_nodes, 0}); break;
      }
    }
  };
  for (const Node& node : nodes) {
    std::visit(take, node);
    while (!open.empty()) {
      Level& level = open.back();
      const size_t size = level.program_nodes ? level.program_nodes->size() : level.circuit_nodes.size();
      if (level.next == size) {
        open.pop_back();
        continue;
      }
      const size_t i = level.next++;
      if (level.program_nodes)
        std::visit(take, (*level.program_nodes)[i]);
      else
        std::visit(take, level.circuit_nodes[i]);
    }
  }
  return result;
}

// Every level appends to one list: returning a list per level would copy the
// gates of a deeply nested program once per level.
template <typename Node>
void OperationHandler::append_gate_operations(const std::vector<Node>& nodes, bool only_two, std::vector<QGate>& out) {
  const auto taken = [only_two](const QGate& gate) { return !only_two || gate.qubits_num() == 2; };
  const auto walk = [&](const auto& visit) {
    detail::for_each_node_entering<QProg>(
        nodes,
        [](const QProg& program) {
          if (program.m_is_dynamic) throw std::runtime_error("Dynamic Circuit can not use gate_operations() ");
          return true;
        },
        [&](const auto& node) {
          if (const auto* gate = std::get_if<QGate>(&node))
            visit(*gate);
          else if (const auto* circuit = std::get_if<QCircuit>(&node))
            circuit->for_each_gate(visit);
        });
  };
  // Counted first: growing the list as it fills moves and destroys about
  // one gate more for every gate taken, more than the count costs.
  size_t count = 0;
  walk([&](const QGate& gate) { count += taken(gate); });
  if (out.capacity() - out.size() < count) out.reserve(std::max(out.size() + count, 2 * out.capacity()));
  walk([&](const QGate& gate) {
    if (taken(gate)) out.push_back(gate);
  });
}

template <typename Node>
std::vector<QGate> OperationHandler::gate_operations(const std::vector<Node>& nodes, bool only_two) {
  std::vector<QGate> result;
  append_gate_operations(nodes, only_two, result);
  return result;
}

template <typename Node>
void OperationHandler::remap_in_place(std::vector<Node>& nodes, const std::vector<size_t>& qubit_table,
                                      const std::vector<size_t>& cbit_table) {
  // Nested programs are queued and renumbered after this list, one level
  // after another, rather than each renumbering the next.
  std::vector<QProg*> programs;
  const auto renumber = [&](auto& item) {
    using T = std::decay_t<decltype(item)>;
    if constexpr (is<T, QGate>) {
      detail::remap_gate(item, qubit_table);
    } else if constexpr (is<T, QCircuit>) {
      item.apply_qubit_table(qubit_table);
    } else if constexpr (is<T, Karus>) {
      auto qubits = detail::remapped(item.m_qubits, qubit_table);
      item.m_qubits.assign(qubits.begin(), qubits.end());
    } else if constexpr (is<T, QMeasure>) {
      const size_t qubit = qubit_table.at(item.m_qubit.m_index);
      const size_t cbit = cbit_table.at(item.m_cbit.m_index);
      item.m_qubit.m_index = qubit;
      item.m_cbit.m_index = cbit;
    } else if constexpr (is<T, QProg>) {
      programs.push_back(&item);
    }
  };
  for (Node& node : nodes) std::visit(renumber, node);
  while (!programs.empty()) {
    QProg* program = programs.back();
    programs.pop_back();
    for (QProgNode& node : program->m_nodes) std::visit(renumber, node);
    program->apply_tables_to_caches(qubit_table, cbit_table);
  }
}

template <typename Node>
void OperationHandler::remap(std::vector<Node>& nodes, const std::vector<size_t>& qubit_table,
                             const std::vector<size_t>& cbit_table) {
  std::vector<Node> renumbered = nodes;
  remap_in_place(renumbered, qubit_table, cbit_table);
  nodes.swap(renumbered);
}

template <typename Node>
std::vector<std::vector<QProgOperation>> OperationHandler::layers_of_operation(const std::vector<Node>& nodes,
                                                                               std::map<std::string, int> options) {
  std::vector<QProgOperation> operations = expand_circuit(nodes, options);
  std::vector<std::vector<size_t>> qubits;
  qubits.reserve(operations.size());
  for (const auto& operation : operations) {
    qubits.push_back(std::visit(
        [](const auto& item) -> std::vector<size_t> {
          using T = std::decay_t<decltype(item)>;
          if constexpr (is<T, QGate> || is<T, QCircuit>) {
            std::vector<size_t> list = item.qubits();
            for (size_t c : item.control_qubits()) list.push_back(c);
            return list;
          } else if constexpr (is<T, Karus>) {
            return item.qubits();
          } else {
            auto list = item.qubits();
            return {list.begin(), list.end()};
          }
        },
        operation));
  }
  std::vector<std::vector<QProgOperation>> layers;
  for (const auto& positions : Utils::seperate_into_different_layers(qubits)) {
    std::vector<QProgOperation> layer;
    layer.reserve(positions.size());
    for (size_t position : positions) layer.push_back(operations[position]);
    layers.push_back(std::move(layer));
  }
  return layers;
}

#define KORVO_INSTANTIATE_OPERATION_HANDLER(Node)                                                          \
  template std::vector<QProgOperation> OperationHandler::expand_circuit(const std::vector<Node>&,          \
                                                                        const std::map<std::string, int>&); \
  template std::vector<QGate> OperationHandler::gate_operations(const std::vector<Node>&, bool);            \
  template void OperationHandler::append_gate_operations(const std::vector<Node>&, bool, std::vector<QGate>&);  \
  template void OperationHandler::remap(std::vector<Node>&, const std::vector<size_t>&,                    \
                                        const std::vector<size_t>&);                                       \
  template void OperationHandler::remap_in_place(std::vector<Node>&, const std::vector<size_t>&,           \
                                                 const std::vector<size_t>&);                              \
  template std::vector<std::vector<QProgOperation>> OperationHandler::layers_of_operation(                 \
      const std::vector<Node>&, std::map<std::string, int>);

KORVO_INSTANTIATE_OPERATION_HANDLER(QCircuitNode)
KORVO_INSTANTIATE_OPERATION_HANDLER(QProgNode)

}  // namespace Korvo3

namespace Utils {

std::vector<std::vector<size_t>> seperate_into_different_layers(const std::vector<std::vector<size_t>>& ops) {
  // An operation lands one layer after the latest earlier operation sharing
  // a qubit with it, which is where the greedy pass over the whole list
  // would place it; keeping the next free layer per qubit makes that one
  // pass over the operations instead of one per layer.
  std::unordered_map<size_t, size_t> next_free;
  std::vector<std::vector<size_t>> layers;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].empty()) continue;
    size_t layer = 0;
    for (size_t q : ops[i]) {
      const auto found = next_free.find(q);
      if (found != next_free.end()) layer = std::max(layer, found->second);
    }
    for (size_t q : ops[i]) next_free[q] = layer + 1;
    if (layer == layers.size()) layers.emplace_back();
    layers[layer].push_back(i);
  }
  return layers;
}

}  // namespace Utils
