/*
 * Answers read-only questions about a circuit's dependency graph. The simple queries scan
 * m_node_list or one node's neighbour lists and return gate copies or node indices, so indices
 * already handed out go stale once the graph is renumbered. Depth is the number of layers, and the
 * longest path is found by walking predecessors backwards through in_neighbors(). Both
 * collect_runs() overloads share one chain walker and differ only in the predicate they pass,
 * while two-qubit blocks come from a generic algorithm that reads the graph through GraphView.
 */
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/internal/Graph/TwoQubitBlocks.h"

namespace Korvo3 {

namespace {

std::vector<uint64_t> indices_of(const DAGNodeList& list) {
  std::vector<uint64_t> result;
  result.reserve(std::max<size_t>(list.size(), 4));
  for (const DAGNode* node : list) result.push_back(node->index);
  return result;
}

// Extends the path backwards from index and compares lengths only on reaching a node without
// predecessors, so best is stored last node first. The closing pop_back restores current for the
// caller's next predecessor.
void longest_path_dfs(const DAGQCircuit& graph, uint64_t index, std::vector<int>& current, std::vector<int>& best) {
  const auto predecessors = graph.in_neighbors(index);
  current.push_back(static_cast<int>(index));
  if (predecessors.empty()) {
    // The strict comparison keeps the first path found among equally long ones.
    if (current.size() > best.size()) best = current;
  } else {
    for (uint64_t pre : predecessors) longest_path_dfs(graph, pre, current, best);
  }
  current.pop_back();
}

}  // namespace

std::vector<uint64_t> DAGQCircuit::in_neighbors(uint64_t index) const { return indices_of(node_at(index)->pre_nodes); }

std::vector<uint64_t> DAGQCircuit::out_neighbors(uint64_t index) const {
  return indices_of(node_at(index)->post_nodes);
}

uint64_t DAGQCircuit::in_degree(uint64_t index) const { return node_at(index)->pre_nodes.size(); }

uint64_t DAGQCircuit::out_degree(uint64_t index) const { return node_at(index)->post_nodes.size(); }

std::vector<std::vector<uint64_t>> DAGQCircuit::in_edges(uint64_t index) const {
  std::vector<std::vector<uint64_t>> result;
  for (uint64_t pre : in_neighbors(index)) result.push_back({pre, index});
  return result;
}

std::vector<std::vector<uint64_t>> DAGQCircuit::out_edges(uint64_t index) const {
  std::vector<std::vector<uint64_t>> result;
  for (uint64_t post : out_neighbors(index)) result.push_back({index, post});
  return result;
}

std::vector<std::pair<int, int>> DAGQCircuit::edges() const {
  std::vector<std::pair<int, int>> result;
  for (const DAGNode& node : m_node_list)
    for (const DAGNode* post : node.post_nodes)
      result.emplace_back(static_cast<int>(node.index), static_cast<int>(post->index));
  return result;
}

std::vector<QGate> DAGQCircuit::get_initial_front_layer_gates() const {
  std::vector<QGate> result;
  for (const DAGNode& node : m_node_list)
    if (node.pre_nodes.empty()) result.push_back(node.gate);
  return result;
}

// Only the width is tested, so an ordering-only gate on two qubits is returned too.
std::vector<QGate> DAGQCircuit::two_qubit_gates() const {
  std::vector<QGate> result;
  for (const DAGNode& node : m_node_list)
    if (node.gate.qubits_num() == 2) result.push_back(node.gate);
  return result;
}

std::vector<int> DAGQCircuit::two_qubit_gate_nodes() const {
  std::vector<int> result;
  for (const DAGNode& node : m_node_list)
    if (node.gate.qubits_num() == 2) result.push_back(static_cast<int>(node.index));
  return result;
}

// Entry q lists, in node-list order, the nodes acting on qubit q, so a two-qubit gate appears in
// two entries. Unused lower qubits get empty lists: a lone gate on qubits 0 and 3 yields four
// entries, with 1 and 2 empty.
std::vector<std::vector<int>> DAGQCircuit::to_qubits_dag() const {
  std::vector<std::vector<int>> result;
  for (const DAGNode& node : m_node_list) {
    for (size_t qubit : node.gate.qubits()) {
      // Checked before the resize below, which would otherwise try to allocate a list for each
      // qubit up to this number.
      if (qubit >= (uint64_t{1} << 31)) throw std::out_of_range(fmt::format("to_qubits_dag: qubit {} beyond 2^31", qubit));
      if (qubit >= result.size()) result.resize(qubit + 1);
      result[qubit].push_back(static_cast<int>(node.index));
    }
  }
  return result;
}

std::vector<std::vector<int>> DAGQCircuit::layers() const {
  // Peeling the front layer off, as removing front nodes would, tracked with
  // a count of the predecessor entries each node still has.
  std::vector<std::vector<int>> result;
  std::unordered_map<const DAGNode*, size_t> remaining;
  std::vector<const DAGNode*> front;
  for (const DAGNode& node : m_node_list) {
    remaining[&node] = node.pre_nodes.size();
    if (node.pre_nodes.empty()) front.push_back(&node);
  }
  while (!front.empty()) {
    std::vector<int>& layer = result.emplace_back();
    std::vector<const DAGNode*> next;
    for (const DAGNode* node : front) {
      layer.push_back(static_cast<int>(node->index));
      // The test reads the count before this node's own decrement, so 1 means this is the last
      // predecessor entry outstanding. With predecessors a and b both in front, the count goes
      // from 2 to 1 after a, and b then finds 1 and queues the node for the next layer.
      for (const DAGNode* post : node->post_nodes)
        if (remaining[post] == 1) next.push_back(post);
      for (const DAGNode* post : node->post_nodes) --remaining[post];
    }
    front = std::move(next);
  }
  return result;
}

// Ordering-only nodes such as barriers occupy layers as well, so they add to the depth.
uint64_t DAGQCircuit::get_depth() const { return layers().size(); }

std::vector<int> DAGQCircuit::longest_path() const {
  std::vector<int> best;
  std::vector<int> current;
  const uint64_t n = m_node_list.size();
  // Node indices must be exactly 0 to n-1 here, since i is looked up as an index and not as a list
  // position. For the chain 0, 1, 2 the search from 2 records 2, 1, 0, which the reverse below
  // turns into execution order.
  for (uint64_t i = 0; i < n; ++i) longest_path_dfs(*this, i, current, best);
  std::reverse(best.begin(), best.end());
  return best;
}

namespace {

// From each matching node, follows successors while there is exactly one and it matches too. Nodes
// already placed in a run are stepped over without being added again, and a walk that adds nothing
// leaves no run.
std::vector<std::vector<int>> collect_runs_where(const DAGQCircuit& graph,
                                                 const std::function<bool(const QGate&)>& in_run) {
  auto test = [&](const DAGNode* node) {
    return !is_ordering_only_kind(node->gate.gate_type()) && in_run(node->gate);
  };
  std::vector<bool> visited(graph.m_node_index.size(), false);
  std::vector<std::vector<int>> result;
  for (const DAGNode& start : graph.m_node_list) {
    if (!test(&start)) continue;
    std::vector<int> run;
    const DAGNode* cursor = &start;
    while (true) {
      if (!visited.at(cursor->index)) {
        run.push_back(static_cast<int>(cursor->index));
        visited[cursor->index] = true;
      }
      // Only the number of successors is limited, not that of predecessors. If a and b both lead
      // only to c, starting at a gives the run a, c, and starting at b later gives just b.
      if (cursor->post_nodes.size() != 1 || !test(cursor->post_nodes.front())) break;
      cursor = cursor->post_nodes.front();
    }
    if (!run.empty()) result.push_back(std::move(run));
  }
  return result;
}

}  // namespace

// Passing false selects gates of any width other than one, not just two-qubit gates; ordering-only
// kinds are left out either way.
std::vector<std::vector<int>> DAGQCircuit::collect_runs(bool single_qubit) const {
  return collect_runs_where(*this, [single_qubit](const QGate& gate) { return (gate.qubits_num() == 1) == single_qubit; });
}

std::vector<std::vector<int>> DAGQCircuit::collect_runs(std::set<GateType> kinds) const {
  return collect_runs_where(*this, [&kinds](const QGate& gate) { return kinds.count(gate.gate_type()) != 0; });
}

std::vector<Block2q> DAGQCircuit::collect_2q_blocks() const { return internal::collect_2q_blocks(*this, 0); }

namespace {

// The graph's own nodes and edges, for collect_2q_blocks_in.
struct GraphView {
  using Handle = const DAGNode*;
  // Held by reference, so the graph must outlive the view, and the node pointers used as handles
  // must stay valid meanwhile.
  const DAGQCircuit& graph;

  size_t slots() const { return graph.m_node_index.size(); }
  template <class F>
  void for_each(F&& f) const {
    for (const DAGNode& node : graph.m_node_list) f(&node);
  }
  static uint64_t index(Handle n) { return n->index; }
  static bool ordering_only(Handle n) { return is_ordering_only_kind(n->gate.gate_type()); }
  static size_t width(Handle n) { return n->gate.qubits_num(); }
  // The slot must hold a node, as the pointer is dereferenced unchecked.
  size_t width_at(uint64_t index) const { return graph.m_node_index[index]->gate.qubits_num(); }
  // Writes controls before targets with no bounds check, so the gate may have at most two qubits.
  // A one-qubit gate leaves qubits[1] untouched.
  static void first_qubits(Handle n, std::array<uint64_t, 2>& qubits) {
    size_t filled = 0;
    for (uint64_t q : n->gate.m_control_qubits) qubits[filled++] = q;
    for (uint64_t q : n->gate.m_target_qubits) qubits[filled++] = q;
  }
  // True when the gate touches no qubit outside the pair; order does not matter, and a one-qubit
  // gate on either qubit passes.
  static bool on_pair(Handle n, const std::array<uint64_t, 2>& qubits) {
    auto on = [&](size_t q) { return std::find(qubits.begin(), qubits.end(), q) != qubits.end(); };
    const QGate& gate = n->gate;
    return std::all_of(gate.m_control_qubits.begin(), gate.m_control_qubits.end(), on) &&
           std::all_of(gate.m_target_qubits.begin(), gate.m_target_qubits.end(), on);
  }
  static const DAGNodeList& pre(Handle n) { return n->pre_nodes; }
  static const DAGNodeList& post(Handle n) { return n->post_nodes; }
};

}  // namespace

std::vector<Block2q> internal::collect_2q_blocks(const DAGQCircuit& graph, size_t min_two_qubit_gates) {
  return collect_2q_blocks_in(GraphView{graph}, min_two_qubit_gates);
}

}  // namespace Korvo3
