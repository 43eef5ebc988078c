#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

struct DAGNode;
using DAGNodeList = std::vector<DAGNode*>;

// One gate of a gate dependency graph. The neighbour lists hold non-owning
// pointers in the order the edges were added (short vectors: a gate has at
// most a few neighbours); an edge a -> b is present in a's post_nodes and b's
// pre_nodes.
struct DAGNode {
  uint64_t index = 0;
  QGate gate;
  DAGNodeList pre_nodes;
  DAGNodeList post_nodes;

  // Remove the first entry naming the node with that index (this list only).
  void remove_pre_node(uint64_t node_index);
  void remove_post_node(uint64_t node_index);
  // Remove this node from its neighbours' lists; its own lists stay.
  void remove_edges();
};

// A two-qubit block: the qubits of its starting gate and its node indices.
struct Block2q {
  std::vector<uint64_t> qubits;
  std::vector<uint64_t> nodes;
};

// The working form of a circuit inside the transpiler: nodes in circuit order
// (the authority on gate order) and edges from the previous gate on each qubit
// (a derived index, rebuilt by build()). Measurements, barriers, ECHO and IDLE
// are nodes like any gate and order the gates on all their qubits.
//
// Index-based operations given an index that names no live node raise
// std::out_of_range.
class DAGQCircuit {
 public:
  std::vector<QGate> m_measure_gates;
  std::list<DAGNode> m_node_list;
  std::vector<DAGNode*> m_node_index;
  uint64_t m_next_index = 0;
  QCircuit m_circuit;
  bool m_circuit_stale = true;
  std::unordered_map<int, int> m_mapping;  // logical qubit -> physical qubit
  bool m_layout_found = false;
  // The global phase the passes took out of the operator, in radians: the
  // operator the graph was built from is e^(i m_global_phase) times the one
  // its gates make now. Passes that replace gates by an equal operator up to
  // a phase add that phase here, so that a caller that needs exact amplitudes
  // can put it back. from_circuit and from_qprog start it at 0; clear keeps
  // it, as every pass that clears the graph refills it with the same operator.
  double m_global_phase = 0.0;

  DAGQCircuit();
  // Copies nodes, edges, mapping, circuit and global phase; not the measure
  // gates nor the layout flag. The source's edges must name live nodes only.
  DAGQCircuit(const DAGQCircuit& other);
  // Takes over nodes, index table, mapping and global phase; keeps this
  // graph's measure gates and layout flag.
  DAGQCircuit& operator=(DAGQCircuit&& other);
  ~DAGQCircuit();

  // Building. from_qprog refuses noise nodes and nested programs kept whole
  // (std::runtime_error) and leaves the graph unchanged on any failure.
  void from_circuit(const QCircuit& circuit, bool flag);
  void from_qprog(const QProg& prog, bool flag, bool check_control);
  std::vector<uint64_t> add_vertexs(const std::vector<QGate>& gates);
  void append(QGate gate);
  // As clear() and then append() of each of `gates` in turn (moved from),
  // the nodes the graph has taken up again for the first gates.
  void refill(std::vector<QGate>& gates);
  void build();

  // Editing.
  void insert(uint64_t index, const std::vector<QGate>& gates);
  void batch_insert(std::map<uint64_t, std::vector<QGate>>& inserts);
  void remove_vertex(DAGNode* node);
  void remove_vertex(uint64_t index);
  // As remove_vertex on each index in the order listed, in time linear in
  // the graph and the nodes' neighbours. Every index is checked first:
  // std::out_of_range for one that names no live node, std::invalid_argument
  // for one listed twice, the graph unchanged.
  void remove_vertices(const std::vector<uint64_t>& indices);
  void remove_vertexs_need_build(const std::vector<uint64_t>& indices);
  void remove_back();
  void reallocate_index();
  void clear();
  void add_edge(DAGNode* from, DAGNode* to);
  void add_edge(uint64_t from, uint64_t to);
  void remove_edge(DAGNode* from, DAGNode* to);
  void remove_edge(uint64_t from, uint64_t to);

  // Conversions and simple reads.
  // The circuit of the graph's gates, rebuilt (each gate copied) when the
  // graph changed since the last call; the graph keeps its gates.
  QCircuit& circuit();
  // The same circuit, the gates moved out of the graph, which is left empty:
  // for a caller done with the graph.
  QCircuit take_circuit();
  QProg to_qprog() const;
  // The same program, each node let go as it is read, so that a long
  // circuit is not held twice; the graph is left empty (also when a measure
  // node without a bit is refused midway).
  QProg take_qprog();
  std::vector<QGate> gates() const;
  std::vector<QGate> gate_list() const;
  uint64_t get_num_gates() const { return m_node_list.size(); }
  std::vector<int> nodes() const;
  // The live node in slot `index`.
  DAGNode* node_at(uint64_t index) const;

  // Analyses of a built graph; none changes it.
  std::vector<uint64_t> in_neighbors(uint64_t index) const;
  std::vector<uint64_t> out_neighbors(uint64_t index) const;
  uint64_t in_degree(uint64_t index) const;
  uint64_t out_degree(uint64_t index) const;
  std::vector<std::vector<uint64_t>> in_edges(uint64_t index) const;
  std::vector<std::vector<uint64_t>> out_edges(uint64_t index) const;
  std::vector<std::pair<int, int>> edges() const;
  std::vector<QGate> get_initial_front_layer_gates() const;
  std::vector<QGate> two_qubit_gates() const;
  std::vector<int> two_qubit_gate_nodes() const;
  std::vector<std::vector<int>> to_qubits_dag() const;
  std::vector<std::vector<int>> layers() const;
  uint64_t get_depth() const;
  std::vector<int> longest_path() const;
  // Runs never include measurements, barriers, ECHO or IDLE: they end a run.
  std::vector<std::vector<int>> collect_runs(bool single_qubit) const;
  std::vector<std::vector<int>> collect_runs(std::set<GateType> kinds) const;
  std::vector<Block2q> collect_2q_blocks() const;

 private:
  DAGNode& create_node(const QGate& gate, std::list<DAGNode>::iterator before);
  std::list<DAGNode>::iterator find_node(const DAGNode* node);
  // Relinks the node's neighbours around it, takes its edges out and its
  // slot in the index table; it stays in the node list.
  void unlink(DAGNode* node);
};

// Marks, in `used`, every qubit of g2 that g1 also acts on and that was not
// marked yet; true when at least one was.
bool check_gate_connected(const QGate& g1, const QGate& g2, std::set<int>& used);

// Gates of these kinds order the gates on all their qubits but are never
// merged, collapsed or run through.
inline bool is_ordering_only_kind(GateType type) { return static_cast<int>(type) > 52; }

}  // namespace Korvo3
