#pragma once
// Helpers shared by the circuit and program sources; not part of the API.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3::detail {

// Layers of gates when each is placed as early as its qubits allow.
size_t depth_of(const std::vector<QGate>& gates);

// Gate names with one leading "C" per control qubit, counted.
std::unordered_map<std::string, int32_t> count_ops_of(const std::vector<QGate>& gates);

// Refuses negative or repeated new indices with std::invalid_argument.
void check_remap_values(const std::vector<int>& values, const std::string& label);

// Table over 0 .. max(used): the k-th smallest used index goes to
// new_values[k], every other index to itself.
std::vector<size_t> remap_table(std::vector<size_t> used, const std::vector<int>& new_values);

// `list` through `table`, each lookup bounds-checked.
std::vector<uint64_t> remapped(const std::vector<uint64_t>& list, const std::vector<size_t>& table);

// The qubits a register lists: 0 .. declared - 1, held only as a count so
// that a large declared register costs no memory, then the entries of
// `listed` at or above `declared`.
std::vector<size_t> register_qubits(uint64_t declared, const std::vector<uint64_t>& listed);

// Parameter text of the ElvanIR writer: fixed point with `precision` decimals.
std::string format_parameter(double value, size_t precision);

}  // namespace Korvo3::detail
