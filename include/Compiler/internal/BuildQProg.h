#pragma once
// The program builder behind the IR parser: gate names become gates through
// a creator table, DAGGER and CONTROL blocks become circuits.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Compiler/DebugInfo.h"
#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/ProgramNodes.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QMeasure.h"

namespace KorvoCompiler {

using CompilerParser::DebugCallTree;
using Korvo3::CollectorNode;

using GateCreator = std::function<void(const std::vector<uint64_t>&, const std::vector<double>&)>;

class QProgNodeCollector {
 public:
  std::deque<std::vector<CollectorNode>> m_blocks;
  uint64_t m_qbit_total = 0;
  uint64_t m_cbit_total = 0;
  std::shared_ptr<DebugCallTree> m_debug_call_tree;
  std::unordered_map<std::string, GateCreator> m_gate_creators;
  std::set<std::string> m_supported_gates;

  QProgNodeCollector();
  explicit QProgNodeCollector(std::shared_ptr<DebugCallTree> callTree);
  // Creators hold this collector's address: it never moves.
  QProgNodeCollector(const QProgNodeCollector&) = delete;
  QProgNodeCollector& operator=(const QProgNodeCollector&) = delete;

  void set_qbit_total(uint64_t total) { m_qbit_total = total; }
  void set_cbit_total(uint64_t total) { m_cbit_total = total; }
  uint64_t get_qubits_size() const { return m_qbit_total; }
  uint64_t get_cbits_size() const { return m_cbit_total; }
  bool is_supported(std::string name) const { return m_supported_gates.count(name) != 0; }

  void add_qgate(std::string name, std::vector<uint64_t> qubits, std::vector<double> params);
  void add_measure_literal(uint64_t qubit, uint64_t cbit);
  void add_barrier_all_qbit();
  void add_barrier_literal(const std::vector<uint64_t>& qubits);
  [[noreturn]] void add_reset_literal(uint64_t qubit);
  void start_add_block_qprog_nodes();
  void end_add_block_qprog_nodes(const std::vector<uint64_t>& controls, bool dagger);
  // The innermost open block's nodes; at the top level, those not yet set
  // aside by set_aside_top_level.
  std::vector<CollectorNode>& get_nodes() { return m_blocks.back(); }

  // Between two top-level statements: a full top-level list is moved into a
  // piece of its own, whose memory goes back to the system as soon as the
  // program has taken its nodes (a long program's nodes are then never held
  // twice while the program takes them).
  void set_aside_top_level();
  // Every top-level node, set aside or not.
  size_t top_level_size() const;
  // Passes every top-level node to `take` in order, moved out, each piece's
  // memory given back once its nodes are taken; the top level is left empty.
  void take_top_level(const std::function<void(CollectorNode&&)>& take);

  void prepare_create_gate_fun();
  Korvo3::GateType get_gate_type_by_name(std::string name) const;

  // Appends one gate to the innermost open block (used by the creators).
  void append_gate(Korvo3::QGate gate) { m_blocks.back().emplace_back(std::move(gate)); }
  // Calls the creator registered under `name`.
  void call_creator(const std::string& name, const std::vector<uint64_t>& qubits,
                    const std::vector<double>& params);

 private:
  // Pages of their own, unmapped when freed: the allocator's heap would keep
  // freed pieces amid the gates' own small lists.
  template <class T>
  struct MappedPages {
    using value_type = T;
    MappedPages() = default;
    template <class U>
    MappedPages(const MappedPages<U>&) noexcept {}
    T* allocate(size_t count);
    void deallocate(T* first, size_t count) noexcept;
    friend bool operator==(const MappedPages&, const MappedPages&) { return true; }
  };
  using Piece = std::vector<CollectorNode, MappedPages<CollectorNode>>;

  void add_composite_creators();

  std::vector<Piece> m_top_pieces;  // the top level's first nodes, in order
  size_t m_top_set_aside = 0;
};

}  // namespace KorvoCompiler
