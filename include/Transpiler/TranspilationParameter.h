#pragma once

#include <string>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"
#include "Transpiler/CouplingGraph.h"

namespace Korvo3 {

// The settings every pass of one transpilation reads. The coupling graph is
// completed (distances, adjacency, largest component) when edges are given.
class TranspilationParameter {
 public:
  DAG chip_topology;
  std::string first_method;
  std::string second_method;
  std::string routing_method;  // "default", "lookahead" or "decay"
  std::string fourth_method;
  std::string fifth_method;
  std::string sixth_method;
  int optimization_level = 0;
  std::vector<GateType> basic_gates;

  // Bad edges raise std::invalid_argument (see DAG).
  TranspilationParameter(std::vector<std::vector<int>> edges, const std::string& first_method,
                         const std::string& second_method, const std::string& routing_method,
                         const std::string& fourth_method, const std::string& fifth_method,
                         const std::string& sixth_method, int optimization_level,
                         const std::vector<GateType>& basic_gates);
};

}  // namespace Korvo3
