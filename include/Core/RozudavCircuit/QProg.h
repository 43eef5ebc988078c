#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/RozudavCircuit/ConditionChecker.h"
#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QMeasure.h"
#include "Core/RozudavCircuit/RozudavGate/QGate.h"
#include "Core/RozudavCircuit/RozudavRegister.h"

namespace Korvo3 {

struct ChipBackend;

// A program: gates, circuits, noise nodes, measurements and nested programs.
// The qubit and classical-bit caches are refreshed lazily by the queries.
// As in QCircuit, walks over nested programs (copies and destruction
// included) keep their levels on the heap, not on the thread's stack.
class QProg {
  struct WithoutNodes {};

 public:
  mutable RozudavRegister m_register;  // also the cache of the qubits the nodes use
  mutable ClassicalRegister m_cregister;  // its first list caches the classical bits used
  bool m_spare = true;
  mutable bool m_cbits_cache_valid = false;
  std::vector<QProgNode> m_nodes;
  std::string m_name;
  // A dynamic program runs under its condition checker: it stays one node in
  // operations() and refuses the gate-list queries.
  bool m_is_dynamic = false;
  ConditionCheckerVariant m_checker;
  int64_t m_schedule_time = 0;

  QProg();
  explicit QProg(size_t qubits_num);
  explicit QProg(const QCircuit& circuit);
  // Reads ElvanIR text: the text itself, or the file it names when is_file.
  QProg(const std::string& text, bool is_file);
  QProg(const QProg&);
  // Everything but the nodes: the copy's walk fills them level by level.
  QProg(const QProg& other, WithoutNodes);
  QProg(QProg&&) noexcept;
  QProg& operator=(const QProg&);
  QProg& operator=(QProg&&) noexcept;
  ~QProg();

  QProg& operator<<(QGate node);
  QProg& operator<<(QCircuit node);
  QProg& operator<<(Karus node);
  QProg& operator<<(QMeasure node);
  QProg& operator<<(QProg node);
  QProg& operator<<(QProgNode node);
  void from_qprog_nodes(std::vector<CollectorNode>& nodes);
  // The same, taking the nodes over instead of copying them.
  void from_qprog_nodes(std::vector<CollectorNode>&& nodes);

  void update_qubits_cache() const;
  std::vector<size_t> qubits() const;
  size_t qubits_num() const;
  void update_cbits_cache() const;
  std::vector<size_t> cbits() const;
  size_t cbits_num() const;

  std::vector<QGate> gate_operations(bool only_two_qubit = false) const;
  size_t depth(bool only_two_qubit = false) const;
  std::unordered_map<std::string, int> count_ops(bool only_two_qubit = false) const;
  std::vector<size_t> measure_qubits() const;
  std::vector<size_t> measure_cbits() const;
  std::vector<QProgNode> get_measure_nodes() const;
  QCircuit to_circuit() const;
  // Top-level nodes with circuits replaced by their gates and non-dynamic
  // nested programs by their own operations.
  std::vector<QProgNode> operations() const;
  // As operations(), but nested programs are expanded whether dynamic or not.
  std::vector<QProgNode> flatten_operations() const;
  QProg flatten() const;

  // Sends the k-th smallest used qubit (classical bit) to the k-th new one.
  // All or nothing.
  QProg& remap(const std::vector<int>& new_qubits, const std::vector<int>& new_cbits);
  QProg& remap(std::initializer_list<int> new_qubits, std::initializer_list<int> new_cbits);

  std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options) const;

  // ElvanIR body of the flattened program; raises both running maxima.
  std::string ir_str(size_t& max_qubit, size_t& max_cbit, size_t precision = 8) const;
  // Whole ElvanIR text: header and body.
  std::string elvanir(size_t precision = 8) const;

  // JSON instruction list of a chip-level program (RPHI, CZ, BARRIER, ECHO and
  // IDLE gates and measurements), gates placed in time layers; `qubit_offset`
  // is added to every qubit written. On success the schedule time becomes the
  // list's total time; on failure the program is left as it was.
  std::string to_instruction(const ChipBackend& backend, int32_t qubit_offset, bool grouped);

  // Rewrites the program in place into fewer, wider gates with the same
  // effect. Measurements, noise nodes, barriers, ECHO and IDLE gates and
  // dynamic nested programs stay where they are and split the work. On
  // failure the program is left as it was.
  void fusion();

  // A new program with the gates grouped into blocks of at most `n` qubits,
  // one gate per block; measurements, noise nodes, barriers, ECHO and IDLE
  // gates and dynamic nested programs keep their place between the blocks.
  QProg collect_nq_blocks(int n) const;
  // One gate for a block of one- and two-qubit gates on `qubits` (sorted in
  // place; the smallest qubit is bit 0 of the matrix index).
  QGate generate_operation_oracle(std::vector<QGate>& gates, std::vector<size_t>& qubits) const;
  // Applies one- and two-qubit gates to a state over `qubits`; `positions`
  // gives the state bit of each qubit.
  void get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                         const std::vector<size_t>& qubits, std::unordered_map<int, int>& positions) const;

 private:
  friend struct OperationHandler;
  void apply_tables(const std::vector<size_t>& qubit_table, const std::vector<size_t>& cbit_table);
  // The caches' part of apply_tables, for this program alone.
  void apply_tables_to_caches(const std::vector<size_t>& qubit_table, const std::vector<size_t>& cbit_table);
  // The caches from the nodes, whose own caches are already filled.
  void fill_qubits_cache() const;
  void fill_cbits_cache() const;
  QProg& push_node(QProgNode&& node);
  size_t m_nesting = 0;  // levels of programs and circuits below this one
  // Qubits 0 .. m_declared - 1 of QProg(n), listed ahead of the register's
  // entries without being stored.
  uint64_t m_declared = 0;
};

// Writes the text picture of the program (box-drawing characters, UTF-8), as set
// by KorvoOptions::cout_options "param_show", "linewidth" and "precision".
std::ostream& operator<<(std::ostream& out, const QProg& program);

}  // namespace Korvo3
