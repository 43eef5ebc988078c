#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavCircuit/RozudavRegister.h"

namespace Korvo3 {

// An ordered list of gates and nested circuits. Daggering or controlling a
// whole circuit only edits two run-length records over the node positions;
// flattening (gate_operations) resolves them and defines the operator.
// Every walk over nested circuits (copies and destruction included) keeps
// its own stack of levels on the heap: a circuit nested to kMaxNesting
// levels takes no more of a thread's stack than a flat one.
class QCircuit {
  struct WithoutNodes {};

 public:
  // (number of nodes, daggered): consecutive runs from the first node.
  using DaggerSegment = std::pair<uint64_t, bool>;
  // (node count, controls): the first `node count` nodes carry the controls.
  using ControlSegment = std::pair<uint64_t, std::vector<uint64_t>>;

  std::vector<DaggerSegment> m_dagger_segments;
  mutable RozudavRegister m_register;  // also the cache of the qubits the nodes use
  std::string m_name;
  std::vector<ControlSegment> m_control_segments;
  std::vector<QCircuitNode> m_nodes;
  uint64_t m_dagger_covered = 0;  // nodes described by m_dagger_segments

  QCircuit();
  explicit QCircuit(size_t qubits_num);
  QCircuit(const QCircuit&);
  // Everything but the nodes: the copy's walk fills them level by level.
  QCircuit(const QCircuit& other, WithoutNodes);
  QCircuit(QCircuit&&) noexcept;
  QCircuit& operator=(const QCircuit&);
  QCircuit& operator=(QCircuit&&) noexcept;
  ~QCircuit();

  QCircuit& operator<<(QGate gate);
  // Refuses, with std::length_error, a circuit that would nest deeper than
  // kMaxNesting (InputLimits.h) levels.
  QCircuit& operator<<(QCircuit circuit);
  // Levels of circuits below this one (0 when it holds only gates).
  size_t nesting() const { return m_nesting; }

  // Circuit-level controls followed by the qubits the nodes use.
  std::vector<size_t> qubits() const;
  std::vector<size_t> target_qubits() const;
  std::vector<size_t> control_qubits() const;
  void update_qubits_cache() const;
  // Whether the node at `position` is applied as its adjoint.
  bool is_dagger(const size_t& position) const;
  int32_t num_2q_gate() const;

  QCircuit& dagger_in_place();
  QCircuit& set_dagger(bool);  // always daggers, whatever the argument
  QCircuit dagger() const;
  void control_in_place(const std::vector<size_t>& controls);
  QCircuit& add_control_in_place(const std::vector<size_t>& controls);
  QCircuit control(const std::vector<size_t>& controls) const;
  void clear_control();
  // Removes every node and the dagger and control records.
  void clear();

  // Every gate in application order, nested circuits expanded and every
  // dagger and control record resolved.
  std::vector<QGate> gate_operations(bool only_two = false) const;
  // Hands each of those gates to `visit` in the same order, one at a time,
  // without listing them.
  void for_each_gate(const std::function<void(const QGate&)>& visit) const;
  // A copy of the nodes with this circuit's records applied to each node.
  std::vector<QCircuitNode> resolved_nodes() const;

  // The circuit's unitary, 2^(m+1) square for its largest qubit m (bit q is
  // qubit q); [1] for a circuit without qubits.
  Eigen::MatrixXcd matrix();

  size_t depth(bool only_two = false) const;
  std::unordered_map<std::string, int32_t> count_ops(bool only_two = false) const;
  std::vector<std::vector<size_t>> get_qubits_of_gates() const;
  std::vector<std::vector<size_t>> layers_of_gate() const;
  std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>>
  layer_of_gate_with_single_double_gates_seperated() const;
  std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options) const;

  // Sends the k-th smallest used qubit to new_qubits[k]. All or nothing.
  QCircuit& remap(const std::vector<int>& new_qubits);
  QCircuit& remap(std::initializer_list<int> new_qubits);

  // ElvanIR lines of the circuit; raises max_qubit to cover every index written.
  std::string ir_str(size_t& max_qubit, size_t precision = 8) const;
  // Whole ElvanIR text: header and lines.
  std::string elvanir(size_t precision = 8) const;

  // Rewrites the circuit into fewer, wider gates with the same operator: it
  // becomes a new circuit (new name) holding the fused gates. Barriers, ECHO
  // and IDLE gates keep their place. On failure the circuit is left as it was.
  void fusion();

 private:
  friend struct OperationHandler;
  // Visits the flattened gates with `outer_controls` added after each node's
  // own and the whole run adjoint when `outer_dagger`: the records are
  // resolved on the way down, so no subtree is copied.
  void visit_gates(const std::function<void(const QGate&)>& visit, const std::vector<size_t>& outer_controls,
                   bool outer_dagger) const;
  void write_ir(std::ostream& out, size_t& max_qubit, size_t precision) const;
  // The qubit cache from the nodes, whose own caches are already filled.
  void fill_qubits_cache() const;
  size_t m_nesting = 0;
  uint64_t m_declared = 0;  // as QProg: qubits 0 .. m_declared - 1 of QCircuit(n)
  // Renumbers nodes, control records and the qubit cache through `table`,
  // in this circuit and every circuit nested in it.
  void apply_qubit_table(const std::vector<size_t>& table);
  // The same for this circuit's gates, records and cache alone.
  void apply_qubit_table_here(const std::vector<size_t>& table);
  // Moves controls that cover only a prefix of the nodes into those nodes,
  // so that reversing the nodes keeps them on the same operations.
  void settle_partial_control_segments();
  void check_records() const;
  // The circuit-level controls that apply to each node.
  std::vector<std::vector<uint64_t>> controls_per_node() const;
};

// Writes the text picture of the circuit (box-drawing characters, UTF-8), as set
// by KorvoOptions::cout_options "param_show", "linewidth" and "precision".
std::ostream& operator<<(std::ostream& out, const QCircuit& circuit);

}  // namespace Korvo3

// Layering and expansion return program operations: make them complete for users.
#include "Core/RozudavCircuit/QProg.h"
