#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "Core/Noise/NoiseTupleIndex.h"
#include "Core/Noise/RozudavError.h"
#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

// Qubit -1 stands for every qubit; (-1, -1) for every pair; otherwise the
// first qubit of a pair is the smaller.
using SingleGateErrorTuple = std::tuple<GateType, int, std::vector<RozudavError>>;
using DoubleGateErrorTuple = std::tuple<GateType, int, int, std::vector<RozudavError>>;

// Which gates are noisy and how. An error applies exactly where it was added:
// errors for every qubit (pair) apply alongside those for a specific one, and
// errors added twice for one place both apply. `check` and `get_rozudav_error`
// read the same tuples, so they always agree.
class NoiseModel {
 public:
  // The members and their order are the object layout shared with the
  // companion Python module: do not reorder.
  // Gate kinds that carry errors, with the qubits they are noisy on (empty:
  // every qubit or pair). Ascending, no repeats.
  std::map<GateType, std::vector<size_t>> m_single_gate_qubits;
  std::map<GateType, std::vector<size_t>> m_double_gate_qubits;
  // Read-out matrix per qubit, [r][c] = P(report c | true r); key -1 serves
  // every qubit without an entry of its own.
  std::map<int, std::vector<std::vector<double>>> m_read_out_errors;
  uint8_t m_flag = 0;  // kept for the layout; nothing reads it
  std::vector<SingleGateErrorTuple> m_single_gate_errors;
  std::vector<DoubleGateErrorTuple> m_double_gate_errors;

  // An empty qubit list means every qubit (one-qubit kinds) or every pair
  // (two-qubit kinds); a list of two or more qubits for a two-qubit kind means
  // every pair of distinct qubits in it.
  void add_rozudav_error(const RozudavError& error, GateType type, std::vector<size_t> qubits);
  void add_rozudav_error(const RozudavError& error, std::vector<GateType> types, std::vector<size_t> qubits);
  void add_all_qubit_rozudav_error(const RozudavError& error, GateType type);
  void add_all_qubit_rozudav_error(const RozudavError& error, const std::vector<GateType>& types);

  void add_read_out_error(const std::vector<std::vector<double>>& matrix, int qubit);
  void add_all_qubit_read_out_error(const std::vector<std::vector<double>>& matrix);

  // The tuple updates behind add_rozudav_error; they leave the gate maps alone.
  void set_single_gate_error(const GateType& type, const RozudavError& error, const std::vector<size_t>& qubits);
  void set_double_gate_error(const GateType& type, const RozudavError& error, const std::vector<size_t>& qubits);
  void update_error_tuple(GateType type, int qubit, const RozudavError& error);
  void update_error_tuple(GateType type, int first, int second, const RozudavError& error);

  bool is_enabled() const;

  // `qubits` is a gate's qubit list: its first entry (one-qubit kinds) or
  // first two entries (two-qubit kinds, in either order) are looked up.
  bool check(GateType type, std::vector<size_t> qubits) const;
  // The errors for every qubit (pair) first, then those for the given one,
  // each list in the order added; throws "get_rozudav_error" when none apply.
  std::vector<RozudavError> get_rozudav_error(GateType type, const std::vector<size_t>& qubits) const;

 private:
  // The lists that apply to a gate: the every-qubit (every-pair) one, then
  // the one of its qubit (pair); null where there is none.
  using ErrorLists = std::array<const std::vector<RozudavError>*, 2>;
  ErrorLists find_errors(GateType type, const std::vector<size_t>& qubits) const;

  // Positions of the tuples in the two lists above, kept by the tuple
  // updates. A list changed directly is noticed only by its size: after
  // tuples appended or removed (not as many of each), look-ups walk the list
  // and the next update rebuilds the index. A tuple rewritten in place, or
  // as many removed as appended, is not noticed.
  NoiseTupleIndex m_single_index;
  NoiseTupleIndex m_double_index;
};

}  // namespace Korvo3
