#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/RozudavCircuit/QProg.h"
#include "Transpiler/BasisTranslation/EquivalenceLibrary.h"
#include "Transpiler/TranspilationPass.h"

namespace Korvo3 {

using CompensateMap = std::map<std::pair<uint64_t, uint64_t>, std::pair<double, double>>;
using CzDurationMap = std::map<std::pair<uint64_t, uint64_t>, int>;

// Kind sets kept for outside callers; nothing here reads them.
extern const std::unordered_set<GateType>& support_set;
extern const std::unordered_set<GateType>& merge_set;

// Rewrites every gate into a chosen set of basic gate kinds, through chains of
// equivalence rules found once per call.
class BasicTranslationPass : public TranspilationPass {
 public:
  EquivalenceLibrary m_equivalence_library;

  BasicTranslationPass(const std::string& name, int option);
  ~BasicTranslationPass() override;

  // Translates the graph's gates in place into param.basic_gates; the nodes
  // come back numbered in output order, without edges.
  void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
  // Always raises std::runtime_error.
  DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
  // Appends the graph's gates to `prog`, translating gates on several qubits
  // only; Measure gates become measurements. Extends `basic_gates` by Measure
  // and BARRIER.
  void operate(DAGQCircuit& graph, QProg& prog, std::vector<GateType>& basic_gates) const;

  // Gives a one-qubit gate with one control a two-qubit or controlled kind.
  void handle_control(QGate& gate) const;

  // Merges each run of one-qubit gates on a qubit into one U4 and translates it.
  void optimization_q1_gate(QProg& prog, const std::vector<GateType>& basic_gates) const;

  // Appends `gates` to `prog` translated into `basic_gates`; with a non-zero
  // level one-qubit runs are merged first. `max_qubit` bounds every gate's
  // qubits (std::out_of_range otherwise).
  void merage_and_translation(std::vector<QGate>& gates, QProg& prog, std::unordered_set<GateType>& kinds,
                              uint64_t max_qubit, uint64_t heavy_count, const int& optimization_level,
                              const std::vector<GateType>& basic_gates) const;
  // Chip form: when `basic_gates` holds RPHI and CZ the output holds only
  // RPHI, CZ, barriers, echoes, idles and measurements.
  void merage_and_translation(std::vector<QGate>& gates, QProg& prog, std::unordered_set<GateType>& kinds,
                              uint64_t max_qubit, uint64_t heavy_count, int optimization_level,
                              const std::vector<GateType>& basic_gates, const CompensateMap& compensate_map,
                              const bool& compensate) const;
  // Fills `prog` (translated, runs merged into U3) and `chip_prog` (RPHI and
  // CZ) and returns the chip program's JSON instruction list.
  std::string merage_and_translation_to_json(std::vector<QGate>& gates, QProg& prog, QProg& chip_prog,
                                             std::unordered_set<GateType>& kinds, uint64_t max_qubit,
                                             uint64_t heavy_count, int optimization_level,
                                             const std::vector<GateType>& basic_gates,
                                             const CompensateMap& compensate_map, const bool& compensate,
                                             int single_gate_duration, int cz_duration, int echo_duration,
                                             int unused, const CzDurationMap& cz_durations) const;
};

// Converts an X, X1, RZ or CZ gate for a chip that runs RPHI and CZ only;
// rotations about Z become shifts of `phases`. An RZ returns an I gate on qubit
// 0 that callers drop.
QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& phases, const CompensateMap& compensate_map,
                        const bool& compensate);

}  // namespace Korvo3
