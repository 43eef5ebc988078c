#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseErrorTable.h"
#include "Core/Noise/NoiseTupleIndex.h"
#include "Core/Noise/RozudavError.h"
#include "Core/RozudavCircuit/GateType.h"

namespace Korvo3 {

// What an add changed so far (NoiseModel.cpp), put back when it fails.
struct NoiseModelAddition;

// Qubit -1 stands for every qubit; (-1, -1) for every pair; otherwise the
// first qubit of a pair is the smaller.
using SingleGateErrorTuple = std::tuple<GateType, int, std::vector<RozudavError>>;
using DoubleGateErrorTuple = std::tuple<GateType, int, int, std::vector<RozudavError>>;

// Which gates are noisy and how. An error applies exactly where it was added:
// errors for every qubit (pair) apply alongside those for a specific one, and
// errors added twice for one place both apply. The lists are read as they
// stand, however they were changed: every tuple of a place applies, in list
// order, and an update adds to the last tuple of its place (a new one at the
// end when there is none), which is the same thing to every look-up.
// `check` and `get_rozudav_error` read the same tuples, so they always agree.
class NoiseModel {
 public:
  // The members and their order are the object layout shared with the
  // companion Python module: do not reorder.
  // Gate kinds that carry errors, with the qubits they are noisy on (empty:
  // every qubit or pair), without repeats. An add appends the qubits it
  // brings as an ascending run of their own and merges runs of like length
  // only, so that building a model one qubit at a time costs the same in any
  // order: a list may hold a few ascending runs. single_gate_qubits() and
  // double_gate_qubits() read them ascending.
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
  // every pair of distinct qubits in it. An add either completes or leaves
  // the model as it was: a failure (std::bad_alloc where memory runs out, or
  // a cancelled call's end inside a long pair list) is raised after the
  // tuples and gate maps are put back.
  void add_rozudav_error(const RozudavError& error, GateType type, std::vector<size_t> qubits);
  void add_rozudav_error(const RozudavError& error, std::vector<GateType> types, std::vector<size_t> qubits);
  void add_all_qubit_rozudav_error(const RozudavError& error, GateType type);
  void add_all_qubit_rozudav_error(const RozudavError& error, const std::vector<GateType>& types);

  void add_read_out_error(const std::vector<std::vector<double>>& matrix, int qubit);
  // A qubit of any other integer type (a size_t index) is refused as
  // add_rozudav_error refuses it, never narrowed to another qubit.
  template <std::integral Qubit>
    requires(!std::same_as<Qubit, int>)
  void add_read_out_error(const std::vector<std::vector<double>>& matrix, Qubit qubit) {
    if (!std::in_range<int>(qubit)) refuse_qubit_index();
    add_read_out_error(matrix, static_cast<int>(qubit));
  }
  void add_all_qubit_read_out_error(const std::vector<std::vector<double>>& matrix);

  // The tuple updates behind add_rozudav_error; they leave the gate maps alone.
  void set_single_gate_error(const GateType& type, const RozudavError& error, const std::vector<size_t>& qubits);
  void set_double_gate_error(const GateType& type, const RozudavError& error, const std::vector<size_t>& qubits);
  void update_error_tuple(GateType type, int qubit, const RozudavError& error);
  void update_error_tuple(GateType type, int first, int second, const RozudavError& error);

  bool is_enabled() const;

  // The gate maps above with every list ascending, without repeats.
  std::map<GateType, std::vector<size_t>> single_gate_qubits() const;
  std::map<GateType, std::vector<size_t>> double_gate_qubits() const;

  // `qubits` is a gate's qubit list: its first entry (one-qubit kinds) or
  // first two entries (two-qubit kinds, in either order) are looked up. Each
  // call walks the lists; a run asks a NoiseLookup instead.
  bool check(GateType type, std::vector<size_t> qubits) const;
  // The errors for every qubit (pair) first, then those for the given one,
  // each list in the order added; throws "get_rozudav_error" when none apply.
  std::vector<RozudavError> get_rozudav_error(GateType type, const std::vector<size_t>& qubits) const;

 private:
  [[noreturn]] static void refuse_qubit_index();
  friend class NoiseLookup;

  template <typename Tuple>
  void update_tuple(std::vector<Tuple>& tuples, NoiseTupleIndex& index, const NoiseTupleIndex::Place& place,
                    const RozudavError& error, NoiseModelAddition& addition);
  void add_one_kind(const RozudavError& error, GateType type, const std::vector<size_t>& unique_qubits,
                    NoiseModelAddition& addition);

  // Positions of the tuples in the two lists above, kept by the tuple
  // updates. An update checks the size of its list and the place of the
  // tuple it adds to, and rebuilds the index when either differs; a run
  // compares the whole index with the lists once (NoiseLookup).
  NoiseTupleIndex m_single_index;
  NoiseTupleIndex m_double_index;
  // Every error added, once: the tuples hold copies of these.
  NoiseErrorTable m_error_table;
  // The lengths of the ascending runs of each list in the gate maps
  // (NoiseQubitRuns.h).
  std::map<GateType, std::vector<size_t>> m_single_gate_runs;
  std::map<GateType, std::vector<size_t>> m_double_gate_runs;
};

// A gate's errors for one run: the model's lists are compared with its index
// once, when the lookup is made (one pass over the tuples), and every gate's
// look-up then goes straight to its tuples. Where the lists were changed
// behind the index's back the lookup builds an index of its own, so the
// answers are always those of a walk over the lists. The model must outlive
// the lookup and stay unchanged while it is used; the lookup changes nothing,
// so runs on several threads may share one model.
class NoiseLookup {
 public:
  explicit NoiseLookup(const NoiseModel& model);
  NoiseLookup(const NoiseLookup&) = delete;
  NoiseLookup& operator=(const NoiseLookup&) = delete;

  const NoiseModel& model() const { return m_model; }

  // The error lists that follow a gate of `type` on `qubits` (its targets),
  // in the order they act, into `lists` (emptied first).
  void error_lists(GateType type, const std::vector<size_t>& qubits,
                   std::vector<const std::vector<RozudavError>*>& lists) const;

 private:
  const NoiseModel& m_model;
  std::optional<NoiseTupleIndex> m_own_single;
  std::optional<NoiseTupleIndex> m_own_double;
  const NoiseTupleIndex* m_single;
  const NoiseTupleIndex* m_double;
};

}  // namespace Korvo3
