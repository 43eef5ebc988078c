#pragma once

#include <cstddef>
#include <list>
#include <vector>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// Hints that memory is about to be read: a long walk over nodes or gates
// otherwise waits on memory at every node and at each of its gate's lists.
// A prefetch never faults, so a hint may name memory no longer in use.
inline void prefetch_lines(const void* first, size_t bytes) {
  for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(static_cast<const char*>(first) + offset);
}
// A list node holds its links just before the DAGNode.
inline void prefetch_node(const DAGNode* node) {
  prefetch_lines(reinterpret_cast<const char*>(node) - 2 * sizeof(void*), sizeof(DAGNode) + 2 * sizeof(void*));
}
inline void prefetch_gate(const QGate* gate) { prefetch_lines(gate, sizeof(QGate)); }
// Only for a live gate: its lists are found through it.
inline void prefetch_lists(const QGate& gate) {
  __builtin_prefetch(gate.m_target_qubits.data());
  __builtin_prefetch(gate.m_control_qubits.data());
  __builtin_prefetch(gate.m_parameters.data());
}

// For a walk of a node list in order: the nodes some steps ahead are asked
// for through an index table, as far as it runs in list order (gaps of
// removed nodes and nodes added since it was made are stepped over), and the
// lists of the gates a few steps ahead through the list itself. The list
// must not lose the nodes ahead of the walk while it lasts.
class ReadAhead {
 public:
  static constexpr size_t kNodes = 24;
  static constexpr size_t kLists = 8;

  ReadAhead(const std::list<DAGNode>& nodes, const std::vector<DAGNode*>& index)
      : m_index(index), m_lead(nodes.begin()), m_end(nodes.end()) {
    for (size_t k = 0; k < kLists && m_lead != m_end; ++k) ++m_lead;
  }
  // Called with each node of the walk, in list order.
  void at(const DAGNode& node) {
    while (m_cursor < m_index.size() && m_index[m_cursor] == nullptr) ++m_cursor;
    if (m_cursor < m_index.size() && m_index[m_cursor] == &node) {
      ++m_cursor;
      if (m_cursor + kNodes < m_index.size()) prefetch_node(m_index[m_cursor + kNodes]);
    }
    if (m_lead != m_end) {
      prefetch_lists(m_lead->gate);
      ++m_lead;
    }
  }

 private:
  const std::vector<DAGNode*>& m_index;
  std::list<DAGNode>::const_iterator m_lead;
  std::list<DAGNode>::const_iterator m_end;
  size_t m_cursor = 0;
};

}  // namespace Korvo3::internal
