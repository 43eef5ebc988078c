#pragma once

#include <cstddef>
#include <list>
#include <vector>

#include "Transpiler/DAGQCircuit.h"

namespace Korvo3::internal {

// Reading a long node list in order waits on memory at every node and at
// each of its gate's lists. The walk's nodes a few steps ahead are asked for
// early through the index table, where it runs in list order (as after
// anything that renumbers), and the lists of the gates a few steps ahead
// through the list itself. Only hints: a prefetch never faults, and what is
// read stays what the list holds. The list must not lose the nodes ahead of
// the walk while it lasts.
class ReadAhead {
 public:
  ReadAhead(const std::list<DAGNode>& nodes, const std::vector<DAGNode*>& index)
      : m_index(index), m_lead(nodes.begin()), m_end(nodes.end()) {
    for (size_t k = 0; k < kLists && m_lead != m_end; ++k) ++m_lead;
  }
  // Called with each node of the walk, in list order.
  void at(const DAGNode& node) {
    if (m_position + kNodes < m_index.size() && m_index[m_position] == &node)
      __builtin_prefetch(m_index[m_position + kNodes]);
    ++m_position;
    if (m_lead != m_end) {
      __builtin_prefetch(m_lead->gate.m_target_qubits.data());
      __builtin_prefetch(m_lead->gate.m_parameters.data());
      ++m_lead;
    }
  }

 private:
  static constexpr size_t kNodes = 16;
  static constexpr size_t kLists = 8;
  const std::vector<DAGNode*>& m_index;
  std::list<DAGNode>::const_iterator m_lead;
  std::list<DAGNode>::const_iterator m_end;
  size_t m_position = 0;
};

}  // namespace Korvo3::internal
