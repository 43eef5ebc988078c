#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Transpiler/BasisTranslation/BasicTranslationPass.h"
#include "Transpiler/Transpiler.h"

namespace Korvo3 {

namespace internal {
// A program's operations cut at the nodes a gate graph cannot carry (noise
// nodes, nested programs kept whole): pieces.size() == separators.size() + 1.
// A program without such nodes is one piece, its operations as listed.
struct ProgramPieces {
  std::vector<std::vector<QProgNode>> pieces;
  std::vector<QProgNode> separators;
};
ProgramPieces split_program(const QProg& prog);
extern const char* const kSeparatorsOnCouplingGraph;

// A transpiled program and the global phase the passes took out of it: the
// input's operator is e^(i global_phase) times the program's.
struct PhasedProgram {
  QProg program;
  double global_phase = 0.0;
};
// Transpiler().transpile(prog, {}, {}, optimization_level, {}) with its phase.
PhasedProgram transpile_keeping_phase(const QProg& prog, int optimization_level);

// The default passes at level 0 without a coupling graph (`passes` of them),
// then the translation into `basic_gates`, as transpile_on_device runs them
// on a gate graph, with the same output and refusals, on a list of the
// program's gates. nullopt, before the passes' work, for a program left to
// the graph: one holding noise nodes, nested programs, oracles or gates the
// graph refuses.
std::optional<QProg> transpile_level_zero(const QProg& prog, const BasicTranslationPass& translation,
                                          const std::vector<GateType>& basic_gates, size_t passes);

// What InitPass puts in place of a gate on more than two qubits, as
// `replacement`, refusing what it refuses; false, and nothing in
// `replacement`, for a gate it leaves as it is.
bool unroll_wide_gate(const QGate& gate, std::vector<QGate>& replacement);
// unroll_rozudav_circuit(graph), its edges built only when `edges` is set:
// without them the nodes are numbered in order and keep whatever lists they
// had, for a translation that clears every node's lists.
void unroll_wide_gates(DAGQCircuit& graph, bool edges);

// merage_and_translation (plain form) at level 0 on gates read where they
// are: gates without oracles, as prepare_translation leaves them, `kinds`
// and `max_qubit` as it finds them. The gates are not changed; `prog` is
// thrown away by the caller if a gate is refused, and holds by then what
// was written before the refusal.
void translate_listed_gates(const BasicTranslationPass& translation, const std::vector<const QGate*>& gates,
                            QProg& prog, std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                            const std::vector<GateType>& basic_gates);
}  // namespace internal

}  // namespace Korvo3
