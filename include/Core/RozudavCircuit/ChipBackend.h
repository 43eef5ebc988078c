#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Korvo3 {

// What a chip offers: filled field by field by its callers. The JSON
// instruction writer reads the CZ map and the durations; the coupling edges,
// gate names and pair parameters serve the transpiler and basis translation.
struct ChipBackend {
  std::vector<std::vector<int32_t>> m_coupling_edges;
  std::vector<std::string> m_gate_names;
  std::map<std::pair<size_t, size_t>, std::pair<double, double>> m_pair_parameters;
  // Keyed by (smaller qubit, larger qubit): in grouped scheduling two CZ gates
  // whose pairs carry different values never share a layer.
  std::map<std::pair<size_t, size_t>, int> m_cz_map;
  int32_t m_echo_duration = 0;
  int32_t m_reserved_duration = 0;  // read by nothing; kept for the layout
  int32_t m_single_gate_duration = 0;
  int32_t m_cz_duration = 0;
};

}  // namespace Korvo3
