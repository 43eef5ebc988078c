#pragma once
// Helpers shared by the circuit and program sources; not part of the API.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// The gate's controls and targets through `table`; nothing changes on failure.
void remap_gate(QGate& gate, const std::vector<size_t>& table);

// The qubits a register lists: 0 .. declared - 1, held only as a count so
// that a large declared register costs no memory, then the entries of
// `listed` at or above `declared`.
std::vector<size_t> register_qubits(uint64_t declared, const std::vector<uint64_t>& listed);

// Appends indices to a list of distinct indices in first-seen order. A
// register query walks every node, so the membership test must cost O(1):
// with a search of the list, a program on n qubits took time in n^2. Short
// lists are searched all the same: up to kSearched indices a search costs
// less than the set's allocations, which a small call would pay every time.
class DistinctAppender {
 public:
  explicit DistinctAppender(std::vector<uint64_t>& list) : m_list(list) {
    if (m_list.size() > kSearched) m_seen.insert(m_list.begin(), m_list.end());
  }
  // True when `index` was new and has been appended.
  bool add(uint64_t index) {
    if (m_seen.empty()) {
      if (std::find(m_list.begin(), m_list.end(), index) != m_list.end()) return false;
      m_list.push_back(index);
      if (m_list.size() > kSearched) m_seen.insert(m_list.begin(), m_list.end());
      return true;
    }
    if (!m_seen.insert(index).second) return false;
    m_list.push_back(index);
    return true;
  }

 private:
  static constexpr size_t kSearched = 16;
  std::vector<uint64_t>& m_list;
  std::unordered_set<uint64_t> m_seen;
};

// Parameter text of the ElvanIR writer: fixed point with `precision` decimals.
std::string format_parameter(double value, size_t precision);

// The ElvanIR lines of one gate, raising `max_qubit` to cover every qubit
// written. `register_size` is the qubit count the text declares, which a
// barrier on no qubit declares again after it; 0 stands for max_qubit + 1.
std::string gate_ir_text(const QGate& gate, size_t& max_qubit, size_t precision, size_t register_size);
// The same without the gate's CONTROL and DAGGER blocks: its statement alone.
std::string gate_ir_statement(const QGate& gate, size_t& max_qubit, size_t precision, size_t register_size);
// "CONTROL q[a],q[b],...", raising `max_qubit` as gate_ir_text does.
std::string control_line(const std::vector<uint64_t>& controls, size_t& max_qubit);

}  // namespace Korvo3::detail
