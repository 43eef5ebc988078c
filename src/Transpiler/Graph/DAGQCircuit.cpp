/*
 * Keeps a circuit as a list of gate nodes in program order, with edges between nodes that follow
 * one another on a qubit. m_node_index finds a node by its index and holds null for a removed one;
 * it and the edges store node addresses, which stay valid because list nodes do not move. Filling
 * and inserting change only the list and the index, so build() has to run before edges are read,
 * while remove_vertex and remove_vertices relink the neighbours themselves. The plain circuit is a
 * cached copy, remade on demand when m_circuit_stale is set.
 */
#include "Transpiler/DAGQCircuit.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "Transpiler/internal/Graph/EdgeOrder.h"
#include "Transpiler/internal/Graph/FreedPages.h"
#include "Transpiler/internal/Graph/GraphFromOperations.h"
#include "Transpiler/internal/Graph/NumberAndBuild.h"
#include "Transpiler/internal/Graph/ReadAhead.h"
#include "Transpiler/internal/Graph/ReplaceNodes.h"
#include "Utils/internal/WriteAhead.h"

namespace Korvo3 {

namespace {

// Node indices and qubits travel as int through the analyses.
using internal::kGraphLimit;

const char* const kInsertOutOfRange = "DAGQCircuit::insert: index out of range";

// Erases at most one entry and ignores an index that is not there.
template <class List>
void remove_first_with_index(List& list, uint64_t node_index) {
  auto found = std::find_if(list.begin(), list.end(), [&](const DAGNode* n) { return n->index == node_index; });
  if (found != list.end()) list.erase(found);
}

}  // namespace

// Changes this end of the edge only; the other node keeps its entry.
void DAGNode::remove_pre_node(uint64_t node_index) { remove_first_with_index(pre_nodes, node_index); }

void DAGNode::remove_post_node(uint64_t node_index) { remove_first_with_index(post_nodes, node_index); }

// Takes this node out of its neighbours' lists. Its own lists stay filled, so it suits a node that
// is about to be erased.
void DAGNode::remove_edges() {
  for (DAGNode* pre : pre_nodes) std::erase(pre->post_nodes, this);
  for (DAGNode* post : post_nodes) std::erase(post->pre_nodes, this);
}

// Tells whether the gates share a qubit not yet in `used`, and marks the shared ones. For gates on
// {0, 1} and {1, 2} the first call marks 1 and returns true; a later call with the same set and
// only qubit 1 in common returns false. There is no early exit, because all shared qubits must be
// marked.
bool check_gate_connected(const QGate& g1, const QGate& g2, std::set<int>& used) {
  const auto first = g1.qubits();
  bool connected = false;
  for (size_t q : g2.qubits()) {
    if (std::find(first.begin(), first.end(), q) == first.end()) continue;
    if (used.insert(static_cast<int>(q)).second) connected = true;
  }
  return connected;
}

DAGQCircuit::DAGQCircuit() = default;

DAGQCircuit::DAGQCircuit(const DAGQCircuit& other)
    : m_next_index(other.m_next_index),
      m_circuit(other.m_circuit),
      m_circuit_stale(other.m_circuit_stale),
      m_mapping(other.m_mapping),
      m_global_phase(other.m_global_phase) {
  // Slots start as null and are filled only for live nodes, so indices removed from the source
  // stay removed in the copy.
  m_node_index.assign(other.m_next_index, nullptr);
  for (const DAGNode& source : other.m_node_list) {
    DAGNode& copy = m_node_list.emplace_back();
    copy.index = source.index;
    copy.gate = source.gate;
    m_node_index.at(copy.index) = &copy;
  }
  // Translates a node of the source into its copy through the index. This needs the copies to
  // exist already, which is why edges are made in a second walk.
  auto mirror = [&](const DAGNode* source) {
    DAGNode* copy = source->index < m_node_index.size() ? m_node_index[source->index] : nullptr;
    if (copy == nullptr)
      throw std::out_of_range(fmt::format("DAGQCircuit copy: an edge names removed node {}", source->index));
    return copy;
  };
  auto copy = m_node_list.begin();
  // Both lists have the same length and order, so `copy` advances in step with `source`.
  for (const DAGNode& source : other.m_node_list) {
    for (const DAGNode* pre : source.pre_nodes) copy->pre_nodes.push_back(mirror(pre));
    for (const DAGNode* post : source.post_nodes) copy->post_nodes.push_back(mirror(post));
    ++copy;
  }
}

DAGQCircuit& DAGQCircuit::operator=(DAGQCircuit&& other) {
  // Without this check a self-assignment would reach the clear() calls below and empty the graph.
  if (this == &other) return *this;
  m_circuit = other.m_circuit;
  // Moving the list hands over the nodes themselves, so the addresses in the index and in the
  // edges stay good.
  m_node_list = std::move(other.m_node_list);
  other.m_node_list.clear();
  m_next_index = other.m_next_index;
  m_node_index = std::move(other.m_node_index);
  other.m_node_index.clear();
  m_circuit_stale = other.m_circuit_stale;
  m_mapping = std::move(other.m_mapping);
  other.m_mapping.clear();
  m_global_phase = other.m_global_phase;
  return *this;
}

DAGQCircuit::~DAGQCircuit() = default;

// Throws both for an index never given out and for one whose node was removed.
DAGNode* DAGQCircuit::node_at(uint64_t index) const {
  if (index >= m_node_index.size() || m_node_index[index] == nullptr)
    throw std::out_of_range(fmt::format("DAGQCircuit: no node with index {}", index));
  return m_node_index[index];
}

// Walks the whole list comparing addresses, so the cost grows with the graph.
std::list<DAGNode>::iterator DAGQCircuit::find_node(const DAGNode* node) {
  auto found = std::find_if(m_node_list.begin(), m_node_list.end(), [&](const DAGNode& n) { return &n == node; });
  if (found == m_node_list.end()) throw std::out_of_range("DAGQCircuit: the node is not in this graph");
  return found;
}

// A new node gets the next free index wherever it stands in the list: one put in the middle of
// nodes 0, 1, 2 gets 3. The push_back lands in the right slot only while m_node_index has exactly
// m_next_index entries. The node has no edges yet.
DAGNode& DAGQCircuit::create_node(const QGate& gate, std::list<DAGNode>::iterator before) {
  if (m_next_index >= kGraphLimit) throw std::length_error("DAGQCircuit: node indices exhausted");
  DAGNode& node = *m_node_list.emplace(before);
  node.index = m_next_index++;
  node.gate = gate;
  m_node_index.push_back(&node);
  return node;
}

std::vector<uint64_t> DAGQCircuit::add_vertexs(const std::vector<QGate>& gates) {
  std::vector<uint64_t> indices;
  indices.reserve(gates.size());
  m_node_index.reserve(m_node_index.size() + gates.size());
  for (const QGate& gate : gates) indices.push_back(create_node(gate, m_node_list.end()).index);
  return indices;
}

void DAGQCircuit::append(QGate gate) {
  // create_node copies its gate, so the node is made with an empty one and the real gate is moved
  // in.
  DAGNode& node = create_node(QGate(), m_node_list.end());
  node.gate = std::move(gate);
}

// Reuses the nodes already in the list instead of allocating new ones. Three gates on a graph of
// five nodes refill the first three and erase the last two; extra gates get new nodes at the end.
// The caller's gates are left moved from, and the edges are dropped.
void DAGQCircuit::refill(std::vector<QGate>& gates) {
  if (gates.size() > kGraphLimit) throw std::length_error("DAGQCircuit: node indices exhausted");
  m_node_index.clear();
  m_node_index.reserve(gates.size());
  m_next_index = 0;
  auto node = m_node_list.begin();
  for (QGate& gate : gates) {
    if (node == m_node_list.end()) node = m_node_list.emplace(node);
    node->index = m_next_index++;
    node->gate = std::move(gate);
    node->pre_nodes.clear();
    node->post_nodes.clear();
    m_node_index.push_back(&*node);
    ++node;
  }
  m_node_list.erase(node, m_node_list.end());
  m_circuit_stale = true;
}

void DAGQCircuit::from_circuit(const QCircuit& circuit, bool flag) {
  // The gates are copied straight into nodes of a list of their own, so that
  // a circuit refused midway leaves the graph as it was.
  // They are numbered as add_vertexs numbers them, as they are made: a
  // second walk of a long list just written would wait on memory at every
  // node.
  std::list<DAGNode> nodes;
  std::vector<DAGNode*> made;
  circuit.for_each_gate([&](const QGate& gate) {
    // With the flag set only two-qubit gates are kept, and they are numbered without gaps.
    if (flag && gate.qubits_num() != 2) return;
    DAGNode& node = nodes.emplace_back();
    node.gate = gate;
    node.index = made.size();
    made.push_back(&node);
  });
  if (nodes.size() > kGraphLimit) throw std::length_error("DAGQCircuit: node indices exhausted");
  clear();
  m_global_phase = 0.0;
  m_node_index.reserve(nodes.size());
  m_node_index.assign(made.begin(), made.end());
  m_next_index = made.size();
  // Splicing relinks the nodes without copying them, so the addresses gathered in `made` still
  // hold.
  m_node_list.splice(m_node_list.end(), nodes);
}

void DAGQCircuit::from_qprog(const QProg& prog, bool flag, bool check_control) {
  internal::graph_from_operations(*this, prog.operations(), check_control);
}

void internal::graph_from_operations(DAGQCircuit& graph, std::vector<QProgNode>&& nodes, bool check_control) {
  // Everything is read before the graph changes, so a refused program leaves
  // the graph as it was.
  std::vector<QGate> gates;
  std::vector<QGate> measures;
  gates.reserve(nodes.size());
  for (QProgNode& node : nodes) {
    if (auto* gate = std::get_if<QGate>(&node)) {
      // Five controls pass, six are refused.
      if (check_control && gate->control_qubits().size() >= 6)
        throw std::runtime_error("Your circuit contains control gates with more than 5 qubits.");
      gates.push_back(std::move(*gate));
    } else if (const auto* measure = std::get_if<QMeasure>(&node)) {
      // A measurement travels as a gate whose only parameter is the classical bit; push_node turns
      // it back into a QMeasure on the way out.
      gates.emplace_back(Measure, std::vector<size_t>{measure->get_qubit()},
                         std::vector<double>{static_cast<double>(measure->get_cbit().m_index)});
      measures.push_back(gates.back());
    } else if (std::holds_alternative<Karus>(node)) {
      throw std::runtime_error("DAGQCircuit::from_qprog: the program holds a noise node, which a gate graph cannot carry");
    } else {
      throw std::runtime_error(
          "DAGQCircuit::from_qprog: the program holds a nested program kept whole, which a gate graph cannot carry");
    }
  }
  // Swapping with an empty vector returns the storage, which clear() would keep, before the
  // graph's nodes are allocated.
  std::vector<QProgNode>().swap(nodes);
  graph.clear();
  graph.m_global_phase = 0.0;
  graph.m_measure_gates.insert(graph.m_measure_gates.end(), measures.begin(), measures.end());
  // As add_vertexs, moving the gates in.
  graph.m_node_index.reserve(gates.size());
  for (QGate& gate : gates) graph.append(std::move(gate));
}

namespace {

// Builds the edges of every node in list order, handing each node to
// `visit` before its edges are made. Edges only run from earlier to later
// nodes, so each node's lists can be emptied when the walk reaches it: one
// pass over the nodes. A node's lists are sized once: its predecessors are
// known when it is reached, and it has at most one successor per qubit.
template <class Visit>
void build_edges(DAGQCircuit& graph, Visit visit) {
  // Holds, per qubit, the latest node seen on it. The table grows on demand: qubit 150 takes it
  // from 100 to 200 slots, qubit 500 straight to 501.
  std::vector<DAGNode*> last_on_qubit(100, nullptr);
  // The returned reference dies when a later call grows the table, so callers copy the pointer or
  // use it at once.
  auto slot = [&](size_t qubit) -> DAGNode*& {
    if (qubit >= last_on_qubit.size()) last_on_qubit.resize(std::max(qubit + 1, last_on_qubit.size() * 2), nullptr);
    return last_on_qubit[qubit];
  };
  std::vector<size_t> order;
  std::vector<DAGNode*> previous;
  auto node = graph.m_node_list.begin();
  try {
    for (; node != graph.m_node_list.end(); ++node) {
      visit(*node);
      node->pre_nodes.clear();
      node->post_nodes.clear();
      internal::edge_order(node->gate, order);
      // One edge per predecessor, however many qubits the two nodes share.
      previous.clear();
      // Two CNOTs on the same qubits show the reason: both slots name the first gate, and at k = 1
      // the scan finds it again at j = 0, so only one edge is made.
      for (size_t k = 0; k < order.size(); ++k) {
        DAGNode* before = slot(order[k]);
        if (before == nullptr) continue;
        bool seen = false;
        for (size_t j = 0; j < k && !seen; ++j) seen = slot(order[j]) == before;
        if (!seen) previous.push_back(before);
      }
      node->pre_nodes.reserve(previous.size());
      node->post_nodes.reserve(order.size());
      for (DAGNode* before : previous) graph.add_edge(before, &*node);
      // Comes last, since the scan above and the edges need the previous holders; set earlier, the
      // node would become its own predecessor.
      for (size_t qubit : order) slot(qubit) = &*node;
    }
  } catch (...) {
    // The failing node and those after it are left without edges.
    for (; node != graph.m_node_list.end(); ++node) {
      node->pre_nodes.clear();
      node->post_nodes.clear();
    }
    throw;
  }
}

}  // namespace

// Derives the edges from list order alone and discards the old ones. Indices are left as they are.
void DAGQCircuit::build() {
  build_edges(*this, [](DAGNode&) {});
}

void internal::number_and_build(DAGQCircuit& graph) {
  // The numbering goes to a table of its own while the old one, which may
  // still run in list order, tells which nodes to ask for ahead.
  std::vector<DAGNode*> index;
  index.reserve(graph.m_node_list.size());
  ReadAhead ahead(graph.m_node_list, graph.m_node_index);
  const auto number = [&index](DAGNode& node) {
    node.index = index.size();
    index.push_back(&node);
  };
  // Puts the new table in place once it is complete, on success as well as on failure.
  const auto settle = [&] {
    graph.m_node_index.assign(index.begin(), index.end());
    graph.m_next_index = index.size();
  };
  auto numbered = graph.m_node_list.begin();
  try {
    build_edges(graph, [&](DAGNode& node) {
      ahead.at(node);
      number(node);
      // Advanced only after the node has its number. If making its edges then throws, the handler
      // below goes on with the next node and none is numbered twice.
      ++numbered;
    });
  } catch (...) {
    // Numbers the nodes not reached, so that index and list still agree when the error leaves.
    for (; numbered != graph.m_node_list.end(); ++numbered) number(*numbered);
    settle();
    throw;
  }
  settle();
}

// Same numbering without touching the edges, which stay valid because they hold addresses and not
// indices.
void internal::number_in_order(DAGQCircuit& graph) {
  std::vector<DAGNode*> index;
  index.reserve(graph.m_node_list.size());
  ReadAhead ahead(graph.m_node_list, graph.m_node_index);
  for (DAGNode& node : graph.m_node_list) {
    ahead.at(node);
    node.index = index.size();
    index.push_back(&node);
  }
  graph.m_node_index.assign(index.begin(), index.end());
  graph.m_next_index = index.size();
}

// Puts the gates right after the named node, which may not be the last one. They get fresh indices
// and no edges.
void DAGQCircuit::insert(uint64_t index, const std::vector<QGate>& gates) {
  auto found = std::find_if(m_node_list.begin(), m_node_list.end(), [&](const DAGNode& n) { return n.index == index; });
  if (found == m_node_list.end() || std::next(found) == m_node_list.end()) throw std::runtime_error(kInsertOutOfRange);
  auto before = std::next(found);
  // `before` stays the same node throughout, so the gates end up in the order given.
  for (const QGate& gate : gates) create_node(gate, before);
}

void DAGQCircuit::batch_insert(std::map<uint64_t, std::vector<QGate>>& inserts) {
  if (inserts.empty()) {
    m_circuit_stale = true;
    return;
  }
  if (m_node_list.empty()) throw std::runtime_error(kInsertOutOfRange);
  // A key naming no live node would stop a later walk half done: refuse it
  // before anything is inserted. Live keys are each found within a walk.
  for (const auto& entry : inserts)
    if (entry.first >= m_node_index.size() || m_node_index[entry.first] == nullptr)
      throw std::runtime_error(kInsertOutOfRange);
  auto entry = inserts.begin();
  // Keys come in ascending order, so one walk is enough while the list ascends too. Otherwise the
  // walk starts over: with nodes in the order 0, 5, 2 and keys 2 and 5, the first walk serves 2
  // and the second serves 5.
  while (entry != inserts.end()) {
    bool moved = false;
    for (auto node = m_node_list.begin(); node != m_node_list.end() && entry != inserts.end();) {
      // Taken before the insertion, so the walk steps over the nodes it has just made.
      auto next = std::next(node);
      if (node->index == entry->first) {
        for (const QGate& gate : entry->second) create_node(gate, next);
        ++entry;
        moved = true;
      }
      node = next;
    }
    if (!moved) throw std::runtime_error(kInsertOutOfRange);
  }
  m_circuit_stale = true;
}

// Inserts gates after some nodes, removes others and renumbers from 0, in a single walk. Anchors,
// removals and the size limit are checked before the graph is altered. With nodes 0, 1, 2, a gate
// inserted after 1 and 1 removed, the new gate becomes 1 and the last node stays 2. Edges are not
// updated, so build() must follow, and the gates in `inserts` are left moved from.
void internal::replace_nodes(DAGQCircuit& graph, std::vector<std::pair<uint64_t, std::vector<QGate>>>& inserts,
                             const std::vector<uint64_t>& removed) {
  const auto& slots = graph.m_node_index;
  const auto live = [&](uint64_t index) { return index < slots.size() && slots[index] != nullptr; };
  // Maps an old index to its position in `inserts`, with -1 for none.
  std::vector<int64_t> entry_of(slots.size(), -1);
  size_t added = 0;
  for (size_t i = 0; i < inserts.size(); ++i) {
    const uint64_t anchor = inserts[i].first;
    if (!live(anchor)) throw std::runtime_error(kInsertOutOfRange);
    if (entry_of[anchor] >= 0) throw std::invalid_argument("replace_nodes: a node is named twice to insert after");
    entry_of[anchor] = static_cast<int64_t>(i);
    added += inserts[i].second.size();
  }
  std::vector<uint8_t> dropped(slots.size(), 0);
  size_t dropped_count = 0;
  for (uint64_t index : removed) {
    if (!live(index)) throw std::runtime_error("DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    // A node listed twice counts once, which keeps the size computed below exact.
    dropped_count += dropped[index] == 0;
    dropped[index] = 1;
  }
  if (graph.m_node_list.size() + added - dropped_count > kGraphLimit)
    throw std::length_error("DAGQCircuit: node indices exhausted");

  graph.m_node_index.clear();
  graph.m_node_index.reserve(graph.m_node_list.size() + added - dropped_count);
  graph.m_next_index = 0;
  const auto number = [&graph](DAGNode& node) {
    node.index = graph.m_next_index++;
    graph.m_node_index.push_back(&node);
  };
  for (auto node = graph.m_node_list.begin(); node != graph.m_node_list.end();) {
    // Both lookup tables go by the old index, so it is read before number() overwrites it.
    const uint64_t index = node->index;
    const auto next = std::next(node);
    if (entry_of[index] >= 0)
      for (QGate& gate : inserts[entry_of[index]].second) graph.m_node_list.emplace(next)->gate = std::move(gate);
    // The first inserted node, or `next` when nothing was inserted. It has to be found before the
    // erase invalidates `node`.
    const auto first_made = std::next(node);
    if (dropped[index])
      graph.m_node_list.erase(node);
    else
      number(*node);
    for (auto made = first_made; made != next; ++made) number(*made);
    node = next;
  }
  graph.m_circuit_stale = true;
}

// Takes a node out of the edges while keeping its neighbours ordered. Pairs are tried from the
// nearest predecessor and nearest successor outwards, and a shared qubit is bridged once, by the
// first pair that has it. "Nearest" is judged by index, so indices should follow list order. The
// caller still has to erase the node from the list.
void DAGQCircuit::unlink(DAGNode* node) {
  std::vector<DAGNode*> predecessors(node->pre_nodes.begin(), node->pre_nodes.end());
  std::vector<DAGNode*> successors(node->post_nodes.begin(), node->post_nodes.end());
  std::sort(predecessors.begin(), predecessors.end(), [](auto* a, auto* b) { return a->index > b->index; });
  std::sort(successors.begin(), successors.end(), [](auto* a, auto* b) { return a->index < b->index; });
  std::set<int> used;
  for (DAGNode* pre : predecessors)
    for (DAGNode* post : successors)
      if (check_gate_connected(pre->gate, post->gate, used) &&
          std::find(pre->post_nodes.begin(), pre->post_nodes.end(), post) == pre->post_nodes.end())
        add_edge(pre, post);
  // add_edge above changed only the neighbours' lists, so this node's own lists still name all of
  // its neighbours.
  node->remove_edges();
  m_node_index[node->index] = nullptr;
}

void DAGQCircuit::remove_vertex(DAGNode* node) {
  // Looked up first, so a node of another graph is refused before edges change.
  auto position = find_node(node);
  unlink(node);
  m_node_list.erase(position);
  m_circuit_stale = true;
}

void DAGQCircuit::remove_vertex(uint64_t index) { remove_vertex(node_at(index)); }

void DAGQCircuit::remove_vertices(const std::vector<uint64_t>& indices) {
  std::vector<DAGNode*> nodes;
  nodes.reserve(indices.size());
  // An unknown index throws here and a duplicate just below, both before anything is unlinked.
  for (uint64_t index : indices) nodes.push_back(node_at(index));
  std::vector<uint8_t> removed(m_node_index.size(), 0);
  for (uint64_t index : indices)
    if (removed[index]++ != 0)
      throw std::invalid_argument(fmt::format("DAGQCircuit::remove_vertices: node {} is listed twice", index));
  // Relinking needs only each node's neighbours; finding a node in the list
  // takes a walk, so the list loses all of them in one walk at the end.
  for (DAGNode* node : nodes) unlink(node);
  // Counts the nodes still to be erased, so the walk can stop after the last one.
  size_t left = nodes.size();
  for (auto node = m_node_list.begin(); node != m_node_list.end() && left > 0;) {
    if (removed[node->index] != 0) {
      node = m_node_list.erase(node);
      --left;
    } else {
      ++node;
    }
  }
  m_circuit_stale = true;
}

// Drops the nodes without relinking. Lists of the remaining nodes may still name the erased ones,
// so build() must run before edges are read. An index listed twice is accepted and removed once.
void DAGQCircuit::remove_vertexs_need_build(const std::vector<uint64_t>& indices) {
  std::set<uint64_t> pending;
  for (uint64_t index : indices) {
    if (index >= m_next_index || index >= m_node_index.size() || m_node_index[index] == nullptr)
      throw std::runtime_error("DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    pending.insert(index);
  }
  // Every pending index names a live node, so one walk finds them all.
  for (auto node = m_node_list.begin(); node != m_node_list.end() && !pending.empty();) {
    if (pending.erase(node->index) != 0) {
      m_node_index[node->index] = nullptr;
      node = m_node_list.erase(node);
    } else {
      ++node;
    }
  }
  m_circuit_stale = true;
}

// Does nothing on an empty graph. The freed index is not given out again, because m_next_index
// stays, and edges that lead to the node are not removed.
void DAGQCircuit::remove_back() {
  if (m_node_list.empty()) return;
  m_node_index[m_node_list.back().index] = nullptr;
  m_node_list.pop_back();
}

// Closes the gaps left by removals and makes indices follow list order. Indices a caller has kept
// may name other nodes afterwards; edges are unaffected.
void DAGQCircuit::reallocate_index() {
  m_node_index.clear();
  m_node_index.reserve(m_node_list.size());
  m_next_index = 0;
  for (DAGNode& node : m_node_list) {
    node.index = m_next_index++;
    m_node_index.push_back(&node);
  }
}

// Leaves the mapping and the global phase alone; from_circuit and graph_from_operations reset the
// phase themselves.
void DAGQCircuit::clear() {
  m_node_index.clear();
  m_node_list.clear();
  m_circuit_stale = true;
  m_next_index = 0;
}

// Records the edge at both ends and does not look for an existing one; build_edges and unlink
// check for that before they call.
void DAGQCircuit::add_edge(DAGNode* from, DAGNode* to) {
  from->post_nodes.push_back(to);
  to->pre_nodes.push_back(from);
}

void DAGQCircuit::add_edge(uint64_t from, uint64_t to) { add_edge(node_at(from), node_at(to)); }

// Erases repeated entries as well, at both ends.
void DAGQCircuit::remove_edge(DAGNode* from, DAGNode* to) {
  std::erase(from->post_nodes, to);
  std::erase(to->pre_nodes, from);
}

void DAGQCircuit::remove_edge(uint64_t from, uint64_t to) { remove_edge(node_at(from), node_at(to)); }

// Returns the cached circuit itself, so a later rebuild changes what the reference shows. The
// rebuild goes into a local first: if it throws, the flag stays set and the next call tries again.
QCircuit& DAGQCircuit::circuit() {
  if (m_circuit_stale) {
    QCircuit rebuilt;
    // As operator<< of each gate, each copied once, in place.
    rebuilt.m_nodes.reserve(m_node_list.size());
    internal::ReadAhead ahead(m_node_list, m_node_index);
    Utils::WriteAhead<QCircuitNode> mapped(rebuilt.m_nodes);
    for (const DAGNode& node : m_node_list) {
      ahead.at(node);
      mapped.before_write();
      rebuilt.m_nodes.emplace_back(std::in_place_type<QGate>, node.gate);
    }
    m_circuit = std::move(rebuilt);
    m_circuit_stale = false;
  }
  return m_circuit;
}

QCircuit DAGQCircuit::take_circuit() {
  QCircuit taken;
  taken.m_nodes.reserve(m_node_list.size());
  // Nodes are freed one at a time as their gates move out, so the graph shrinks while the circuit
  // fills.
  while (!m_node_list.empty()) {
    taken.m_nodes.emplace_back(std::in_place_type<QGate>, std::move(m_node_list.front().gate));
    m_node_list.pop_front();
  }
  clear();
  return taken;
}

namespace {

template <class Gate>
void push_node(QProg& prog, Gate&& gate, uint64_t index) {
  if (gate.gate_type() != Measure) {
    prog << std::forward<Gate>(gate);
    return;
  }
  // The range test is written as a negation so that NaN fails it too. The upper bound keeps the
  // conversion to uint64_t defined. Target 3 with parameter 1.0 becomes a measurement of qubit 3
  // into classical bit 1.
  if (gate.m_target_qubits.empty() || gate.m_parameters.empty() ||
      !(gate.m_parameters[0] >= 0 && gate.m_parameters[0] < 9.0e18))
    throw std::invalid_argument(
        fmt::format("DAGQCircuit::to_qprog: measure node {} needs a qubit and a classical bit", index));
  prog << QMeasure(Qubit(gate.m_target_qubits[0]), CBit(static_cast<uint64_t>(gate.m_parameters[0])));
}

}  // namespace

QProg DAGQCircuit::to_qprog() const {
  QProg prog;
  prog.m_nodes.reserve(m_node_list.size());
  for (const DAGNode& node : m_node_list) push_node(prog, node.gate, node.index);
  return prog;
}

QProg DAGQCircuit::take_qprog() {
  QProg prog;
  prog.m_nodes.reserve(m_node_list.size());
  // A long graph's gates are copied rather than moved: a gate moved over
  // keeps its lists where the passes made them, spread over the graph's
  // pages and the heaps of the threads that made them, and those pages stay
  // held beside the program (a long transpile's peak was about a fifth
  // higher so).
  const bool large = m_node_list.size() >= freed_pages::kLargeGraph;
  // Taken before the list starts to shrink. Dividing by kWritingSteps keeps the number of
  // give_back calls near that constant for very long graphs, and the other bound keeps the calls
  // from coming too often on shorter ones.
  const size_t stride = std::max(freed_pages::kLargeGraph / 4, m_node_list.size() / freed_pages::kWritingSteps);
  try {
    size_t taken = 0;
    while (!m_node_list.empty()) {
      DAGNode& node = m_node_list.front();
      if (large)
        push_node(prog, QGate(node.gate), node.index);
      else
        push_node(prog, std::move(node.gate), node.index);
      m_node_list.pop_front();
      // The program is one array on fresh pages, the nodes it is read from
      // freed blocks whose pages the heap keeps (FreedPages.h).
      if (large && ++taken % stride == 0) freed_pages::give_back();
    }
  } catch (...) {
    // Some gates are already gone by now, so the graph is emptied rather than left half taken.
    clear();
    throw;
  }
  clear();
  return prog;
}

std::vector<QGate> DAGQCircuit::gates() const {
  std::vector<QGate> result;
  for (const DAGNode& node : m_node_list) result.push_back(node.gate);
  return result;
}

std::vector<QGate> DAGQCircuit::gate_list() const {
  std::vector<QGate> result;
  result.reserve(m_node_list.size());
  for (const DAGNode& node : m_node_list) result.push_back(node.gate);
  return result;
}

// Indices in list order, which need not ascend after an insertion.
std::vector<int> DAGQCircuit::nodes() const {
  std::vector<int> result;
  result.reserve(m_node_list.size());
  for (const DAGNode& node : m_node_list) result.push_back(static_cast<int>(node.index));
  return result;
}

}  // namespace Korvo3
