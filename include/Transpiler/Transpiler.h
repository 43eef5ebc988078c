#pragma once

#include <functional>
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

// Runs an ordered list of passes over a gate dependency graph. The passes are
// owned elsewhere and must outlive the transpiler.
class Transpiler {
 public:
  explicit Transpiler(const TranspilationPassList& passes);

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

  TranspilationPassList m_passes;

 private:
  void run_passes(DAGQCircuit& graph, const TranspilationParameter& param) const;
};

// Exact, case-sensitive lookup of basic gate names ("RPhi" and "RPHI" both
// give RPHI); order and duplicates are kept. An unknown name raises
// std::runtime_error "<name> not supported by the basic_gates".
std::vector<GateType> resolve_basic_gates(const std::vector<std::string>& names);

}  // namespace Korvo3
