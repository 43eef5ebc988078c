#pragma once

#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/RozudavCircuit/QCircuit.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"

namespace Korvo3 {

using TranspilationPassList = std::vector<std::reference_wrapper<TranspilationPass>>;

namespace internal {
struct TranspilerAccess;
}  // namespace internal

// Runs an ordered list of passes over a gate dependency graph. The passes are
// owned elsewhere and must outlive the transpiler.
class Transpiler {
 public:
  explicit Transpiler(const TranspilationPassList& passes);
  // The default passes: initialisation, pre-optimisation, layout, routing,
  // post-optimisation (DefaultTranspilationPasses).
  Transpiler();

  // In place; the graph keeps the mapping the passes leave.
  void transpile(DAGQCircuit& graph, std::vector<std::vector<int>> chip_topology, std::string first_method,
                 std::string second_method, std::string routing_method, std::string fourth_method,
                 std::string fifth_method, std::string sixth_method, int optimization_level,
                 std::vector<GateType> basic_gates);

  DAGQCircuit transpile(const QCircuit& circuit, std::vector<std::vector<int>> chip_topology,
                        std::string first_method, std::string second_method, std::string routing_method,
                        std::string fourth_method, std::string fifth_method, std::string sixth_method,
                        int optimization_level, std::vector<GateType> basic_gates);

  // Noise nodes and nested programs kept whole stay in place: the pieces
  // between them are transpiled one by one. With coupling edges such a
  // program is refused (std::runtime_error), as the pieces could not share
  // one qubit mapping.
  QProg transpile(const QProg& prog, std::vector<std::vector<int>> chip_topology, std::string first_method,
                  std::string second_method, std::string routing_method, std::string fourth_method,
                  std::string fifth_method, std::string sixth_method, int optimization_level,
                  std::vector<GateType> basic_gates);

  // Device entry: checks and installs `init_mapping` (logical -> physical),
  // runs the passes (routing method "decay" from level 1 on) and translates
  // into `basic_gates` (names; none: no translation). Without edges, noise
  // nodes and nested programs kept whole stay in place between pieces.
  QProg transpile(const QProg& prog, const std::vector<std::vector<int>>& chip_topology,
                  const std::unordered_map<int, int>& init_mapping, const int& optimization_level,
                  const std::vector<std::string>& basic_gates);
  // The same with the chip's edges and gate names, and its pair parameters
  // for the translation.
  QProg transpile(const QProg& prog, const ChipBackend& backend, const std::unordered_map<int, int>& init_mapping,
                  const int& optimization_level);

  TranspilationPassList m_passes;

 private:
  friend struct internal::TranspilerAccess;

  void run_passes(DAGQCircuit& graph, const TranspilationParameter& param) const;
  // `global_phase`, if given, receives the phase the passes took out
  // (DAGQCircuit::m_global_phase, summed over the pieces).
  QProg transpile_on_device(const QProg& prog, const std::vector<std::vector<int>>& edges,
                            const std::unordered_map<int, int>& init_mapping, int optimization_level,
                            const std::vector<GateType>& basic_gates, const ChipBackend* chip,
                            double* global_phase = nullptr);
};

// Exact, case-sensitive lookup of basic gate names ("RPhi" and "RPHI" both
// give RPHI); order and duplicates are kept. An unknown name raises
// std::runtime_error "<name> not supported by the basic_gates".
std::vector<GateType> resolve_basic_gates(const std::vector<std::string>& names);

}  // namespace Korvo3
