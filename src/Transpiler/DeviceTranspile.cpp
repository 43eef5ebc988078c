/*
 * Runs a program through the transpiler's passes, on a coupling graph or without one, and
 * translates the outcome into the basis gates asked for. The public overloads check the initial
 * mapping and resolve the gate names, then hand over to transpile_on_device, which cuts the
 * program at its separators, sends the pieces through a graph one by one and appends them to one
 * result. A separate internal entry keeps the global phase and carries non-unitary gates around
 * the passes.
 */
#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ChipBackend.h"
#include "Core/RozudavCircuit/internal/NonUnitaryGates.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/BasisTranslation/internal/BasicTranslationPass.h"
#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/internal/Graph/GraphFromOperations.h"
#include "Transpiler/internal/Transpiler.h"
#include "Utils/internal/DeepStack.h"

namespace Korvo3 {

namespace {

// The cast turns a negative level into a large one, so -1 selects "decay" as well; only 0 selects
// "default".
std::string routing_method_for(int level) { return static_cast<unsigned>(level) >= 1 ? "decay" : "default"; }

// A hash map has no fixed order; sorting by logical qubit makes a mapping with several faults
// report the same one each time.
std::vector<std::pair<int, int>> sorted_entries(const std::unordered_map<int, int>& mapping) {
  std::vector<std::pair<int, int>> entries(mapping.begin(), mapping.end());
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::set<int> vertices_of(const std::vector<std::vector<int>>& edges) {
  std::set<int> vertices;
  for (const auto& edge : edges) vertices.insert(edge.begin(), edge.end());
  return vertices;
}

// For {0: 5, 1: 5} the first entry claims qubit 5 for logical 0, the second fails to insert, and
// the message names 0 and 1.
void check_one_logical_per_physical(const std::unordered_map<int, int>& mapping) {
  std::unordered_map<int, int> holder;
  for (const auto& [logical, physical] : sorted_entries(mapping)) {
    const auto [it, inserted] = holder.emplace(physical, logical);
    if (!inserted)
      throw std::invalid_argument(fmt::format(
          "init_mapping sends logical qubits {} and {} to the same physical qubit {}", it->second, logical, physical));
  }
}

// Basis translation of the transpiled gates, appended to `out`. The gates
// are moved out of the graph, which is done with.
void append_translated(DAGQCircuit& graph, const BasicTranslationPass& translation, int level,
                       const std::vector<GateType>& basic_gates, QProg& out, const ChipBackend* chip) {
  // With no basis gates named there is nothing to translate into, so the gates go out as the
  // passes left them.
  if (basic_gates.empty()) {
    for (QProgNode& node : graph.to_qprog().m_nodes) out << std::move(node);
    return;
  }
  std::vector<QGate> gates;
  gates.reserve(graph.m_node_list.size());
  for (DAGNode& node : graph.m_node_list) gates.push_back(std::move(node.gate));
  // The nodes now hold only moved-from gates; releasing them here keeps them from taking up memory
  // during the translation.
  graph.clear();
  TranslationInputs in = prepare_translation(translation, gates);
  if (chip == nullptr) {
    translation.merage_and_translation(gates, out, in.kinds, in.max_qubit, in.heavy_count, level, basic_gates);
    return;
  }
  CompensateMap compensate(chip->m_pair_parameters.begin(), chip->m_pair_parameters.end());
  translation.merage_and_translation(gates, out, in.kinds, in.max_qubit, in.heavy_count, level, basic_gates,
                                     compensate, !compensate.empty());
}

// Compares identity, not settings: a separate pass built with the same arguments does not count as
// default. Lists of different length compare unequal.
bool default_passes(const TranspilationPassList& passes) {
  const TranspilationPassList defaults = DefaultTranspilationPasses().get_transpilation_passes();
  return std::equal(passes.begin(), passes.end(), defaults.begin(), defaults.end(),
                    [](const TranspilationPass& a, const TranspilationPass& b) { return &a == &b; });
}

}  // namespace

// On a stack of known room where the caller's lacks it (Transpiler.cpp).
QProg Transpiler::transpile_on_device(const QProg& prog, const std::vector<std::vector<int>>& edges,
                                      const std::unordered_map<int, int>& init_mapping, int optimization_level,
                                      const std::vector<GateType>& basic_gates, const ChipBackend* chip,
                                      double* global_phase) {
  return Utils::with_lapack_stack([&]() -> QProg {
    // Shortcut for translation alone: no coupling graph, no chip and the untouched default passes.
    // When it returns nothing, control falls through to the full route below, which starts again
    // from prog.
    if (optimization_level == 0 && edges.empty() && !basic_gates.empty() && chip == nullptr &&
        default_passes(m_passes)) {
      const BasicTranslationPass translation("default", 1);
      if (std::optional<QProg> done = internal::transpile_level_zero(prog, translation, basic_gates, m_passes.size())) {
        // The level-0 passes take out no phase.
        if (global_phase) *global_phase += 0.0;
        return std::move(*done);
      }
    }
    internal::ProgramPieces split = internal::split_program(prog);
    // Refused before any pass runs.
    if (!split.separators.empty() && !edges.empty()) throw std::runtime_error(internal::kSeparatorsOnCouplingGraph);
    const std::string method = routing_method_for(optimization_level);
    const TranspilationParameter param(edges, "default", "default", method, "default", "default", "default",
                                       optimization_level, basic_gates);
    BasicTranslationPass translation("default", 1);
    QProg result;
    for (size_t i = 0; i < split.pieces.size(); ++i) {
      // Piece i is written before separator i. Empty pieces between separators are skipped, so
      // pieces A, empty, B with separators s0 and s1 give A s0 s1 B. A program without separators
      // goes through the passes even when it is empty.
      if (!split.pieces[i].empty() || split.separators.empty()) {
        DAGQCircuit graph;
        internal::graph_from_operations(graph, std::move(split.pieces[i]), false);
        // The same initial mapping is set for each piece, and it has to be in place before the
        // passes run.
        graph.m_mapping = init_mapping;
        run_passes(graph, param);
        // Phases of the pieces add up on top of what the caller's variable already holds, so the
        // caller must initialise it.
        if (global_phase) *global_phase += graph.m_global_phase;
        append_translated(graph, translation, optimization_level, basic_gates, result, chip);
      }
      if (i < split.separators.size()) result << split.separators[i];
    }
    return result;
  });
}

QProg Transpiler::transpile(const QProg& prog, const std::vector<std::vector<int>>& chip_topology,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level,
                            const std::vector<std::string>& basic_gates) {
  const auto gate_types = resolve_basic_gates(basic_gates);
  if (!init_mapping.empty()) {
    const auto qubits = prog.qubits();
    // Keys of a map are distinct, so equal sizes together with the lookup of each key below mean
    // that the mapping covers exactly the program's qubits.
    if (init_mapping.size() != qubits.size())
      throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
    // Collected from the edges alone, so a qubit without a coupling is not a valid target. With a
    // mapping but no topology the set is empty and the first entry is refused.
    const auto vertices = vertices_of(chip_topology);
    for (const auto& [logical, physical] : sorted_entries(init_mapping)) {
      if (!vertices.count(physical))
        throw std::runtime_error(
            fmt::format("The physical qubit {} in init_mapping  are not in the chip_topology", physical));
      // The two casts extend the sign, so a negative key becomes a huge qubit number instead of
      // wrapping into a small one.
      const auto wanted = static_cast<size_t>(static_cast<int64_t>(logical));
      if (std::find(qubits.begin(), qubits.end(), wanted) == qubits.end())
        throw std::runtime_error(fmt::format("The logic qubit {} in init_mapping are not in the prog", logical));
    }
    check_one_logical_per_physical(init_mapping);
  }
  return transpile_on_device(prog, chip_topology, init_mapping, optimization_level, gate_types, nullptr);
}

QProg Transpiler::transpile(const QProg& prog, const ChipBackend& backend,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level) {
  const auto gate_types = resolve_basic_gates(backend.m_gate_names);
  std::vector<std::vector<int>> edges;
  for (const auto& edge : backend.m_coupling_edges) edges.emplace_back(edge.begin(), edge.end());
  if (!init_mapping.empty()) {
    if (init_mapping.size() != prog.qubits_num())
      throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
    const auto vertices = vertices_of(edges);
    // In this overload the logical qubits, too, are looked up among the vertices of the chip.
    for (const auto& [logical, physical] : sorted_entries(init_mapping))
      if (!vertices.count(logical) || !vertices.count(physical))
        throw std::runtime_error("The qubits in init_mapping  are not in the chip_topology");
    check_one_logical_per_physical(init_mapping);
  }
  // The backend goes along so that its pair parameters reach the translation as compensation.
  return transpile_on_device(prog, edges, init_mapping, optimization_level, gate_types, &backend);
}

namespace internal {

struct TranspilerAccess {
  // The passes merge and resynthesise gates, which only a unitary allows: a
  // gate without one is applied on its own between the transpiled pieces.
  static PhasedProgram transpile_keeping_phase(const QProg& prog, int optimization_level) {
    Transpiler transpiler;
    PhasedProgram result;
    QProg piece;
    // Transpiles what has been gathered so far and starts a new piece. The empty check covers a
    // program that starts or ends with a non-unitary gate, or has two in a row.
    const auto transpile_piece = [&] {
      if (piece.m_nodes.empty()) return;
      QProg done = transpiler.transpile_on_device(piece, {}, {}, optimization_level, {}, nullptr, &result.global_phase);
      for (QProgNode& node : done.m_nodes) result.program << std::move(node);
      piece = QProg();
    };
    // operations() yields a list of its own, so moving nodes out of it leaves prog as it was.
    for (QProgNode& node : prog.operations()) {
      const auto* gate = std::get_if<QGate>(&node);
      if (gate && is_non_unitary_gate(*gate)) {
        // The gathered gates must go out first to keep program order: H, reset, X becomes the
        // transpiled H, the reset, then the transpiled X.
        transpile_piece();
        result.program << std::move(node);
      } else {
        piece << std::move(node);
      }
    }
    // Gates after the last non-unitary one are still waiting in the piece.
    transpile_piece();
    return result;
  }
};

PhasedProgram transpile_keeping_phase(const QProg& prog, int optimization_level) {
  return TranspilerAccess::transpile_keeping_phase(prog, optimization_level);
}

}  // namespace internal

}  // namespace Korvo3
