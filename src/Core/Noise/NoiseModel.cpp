#include "Core/Noise/NoiseModel.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "NoisePlaces.h"
#include "NoiseQubitRuns.h"

namespace Korvo3 {

// What an add changed, so that a failure midway can put it back: the lists
// were only appended to, older tuples only got one error each at their end,
// and each gate map entry was made, emptied or merged into.
struct NoiseModelAddition {
  struct QubitsChange {
    std::map<GateType, std::vector<size_t>>* map;
    std::map<GateType, std::vector<size_t>>* runs;
    GateType type;
    enum { kMade, kEmptied, kMerged } kind;
    std::vector<size_t> qubits;  // emptied: the old list; merged: the qubits merged in
  };
  size_t single_size;
  size_t double_size;
  std::vector<size_t> single_touched;  // older tuples that got the error
  std::vector<size_t> double_touched;
  std::vector<QubitsChange> qubit_changes;
  size_t updates = 0;

  explicit NoiseModelAddition(const NoiseModel& model)
      : single_size(model.m_single_gate_errors.size()), double_size(model.m_double_gate_errors.size()) {}

  std::vector<size_t>& touched(const std::vector<SingleGateErrorTuple>&) { return single_touched; }
  std::vector<size_t>& touched(const std::vector<DoubleGateErrorTuple>&) { return double_touched; }
  size_t old_size(const std::vector<SingleGateErrorTuple>&) const { return single_size; }
  size_t old_size(const std::vector<DoubleGateErrorTuple>&) const { return double_size; }
};

namespace {

using namespace noise_places;

// A long pair list is expanded with a checkpoint this often, so that a
// cancellable caller ends within a fraction of a second.
constexpr size_t kUpdatesPerCheckpoint = 4096;

constexpr const char* kQubitOutOfRange = "noise model qubit index out of range";

void check_qubit_range(const std::vector<size_t>& qubits) {
  for (size_t q : qubits)
    if (q > static_cast<size_t>(INT_MAX)) throw std::invalid_argument(kQubitOutOfRange);
}

constexpr const char* kPairWanted =
    "double gate error at least 2 qubits. The error of a two-qubit gate was given one qubit: list both qubits of "
    "the pair, or none for every pair";

// Everything that can refuse an addition, checked before anything changes.
void check_addition(GateType type, const std::vector<size_t>& unique_qubits) {
  if (is_single_gate(type)) return;
  if (is_double_gate(type)) {
    if (unique_qubits.size() == 1) throw std::runtime_error(kPairWanted);
    return;
  }
  KORVO_THROW("add_rozudav_error gate type error.");
}

// Room for one more entry, grown geometrically, so that a push_back after
// it cannot throw.
void reserve_one_more(std::vector<size_t>& values) {
  if (values.size() == values.capacity()) values.reserve(2 * values.size() + 16);
}

// Room for `more` entries, grown at least geometrically so that many short
// adds still cost amortized constant time each.
template <typename T>
void reserve_more(std::vector<T>& values, size_t more) {
  const size_t needed = values.size() + more;
  if (needed > values.capacity()) values.reserve(std::max(needed, 2 * values.capacity()));
}

// An empty list stands for every qubit, so it absorbs any later list. The
// runs entry is made first: past it nothing allocates but the new list, the
// merged-in qubits and the room for them, all before the list changes.
void merge_gate_qubits(std::map<GateType, std::vector<size_t>>& gate_qubits,
                       std::map<GateType, std::vector<size_t>>& gate_runs, GateType type,
                       const std::vector<size_t>& unique_qubits,
                       std::vector<NoiseModelAddition::QubitsChange>& changes) {
  using Change = NoiseModelAddition::QubitsChange;
  changes.reserve(changes.size() + 1);
  std::vector<size_t>& runs = gate_runs[type];
  noise_qubit_runs::reserve(runs);
  auto entry = gate_qubits.find(type);
  if (entry == gate_qubits.end()) {
    gate_qubits.emplace(type, unique_qubits);
    runs.clear();
    if (!unique_qubits.empty()) runs.push_back(unique_qubits.size());
    changes.push_back(Change{&gate_qubits, &gate_runs, type, Change::kMade, {}});
  } else if (unique_qubits.empty()) {
    if (entry->second.empty()) return;
    changes.push_back(Change{&gate_qubits, &gate_runs, type, Change::kEmptied, {}});
    changes.back().qubits.swap(entry->second);
    runs.clear();
  } else if (!entry->second.empty()) {
    std::vector<size_t>& stored = entry->second;
    noise_qubit_runs::describe(stored, runs);
    std::vector<size_t> merged_in = noise_qubit_runs::missing(stored, runs, unique_qubits);
    reserve_more(stored, merged_in.size());
    changes.push_back(Change{&gate_qubits, &gate_runs, type, Change::kMerged, std::move(merged_in)});
    noise_qubit_runs::append(stored, runs, changes.back().qubits);
  }
}

template <typename Tuple>
void undo_tuples(std::vector<Tuple>& tuples, NoiseTupleIndex& index, size_t old_size,
                 const std::vector<size_t>& touched) {
  for (auto at = touched.rbegin(); at != touched.rend(); ++at) errors_of(tuples[*at]).pop_back();
  tuples.erase(tuples.begin() + static_cast<std::ptrdiff_t>(old_size), tuples.end());
  index.truncate(old_size);
}

// The runs of a list put back are dropped: its next add sorts it anew.
void undo_qubits(NoiseModelAddition::QubitsChange& change) {
  using Change = NoiseModelAddition::QubitsChange;
  if (auto runs = change.runs->find(change.type); runs != change.runs->end()) runs->second.clear();
  auto entry = change.map->find(change.type);
  if (entry == change.map->end()) return;
  if (change.kind == Change::kMade) {
    change.map->erase(entry);
  } else if (change.kind == Change::kEmptied) {
    entry->second.swap(change.qubits);
  } else {
    std::erase_if(entry->second,
                  [&](size_t q) { return std::binary_search(change.qubits.begin(), change.qubits.end(), q); });
  }
}

// Runs `add` on `model`, putting back what it changed when it throws.
template <typename Add>
void as_one_addition(NoiseModel& model, NoiseModelAddition& addition, NoiseTupleIndex& single_index,
                     NoiseTupleIndex& double_index, Add&& add) {
  try {
    add();
  } catch (...) {
    for (auto change = addition.qubit_changes.rbegin(); change != addition.qubit_changes.rend(); ++change)
      undo_qubits(*change);
    undo_tuples(model.m_single_gate_errors, single_index, addition.single_size, addition.single_touched);
    undo_tuples(model.m_double_gate_errors, double_index, addition.double_size, addition.double_touched);
    throw;
  }
}

// Row r holds the probabilities of reporting 0 and 1 when the truth is r.
void check_read_out_row(const std::vector<double>& row, size_t r) {
  bool valid = row.size() == 2;
  if (valid) {
    for (double p : row) valid = valid && p >= 0.0 && p <= 1.0;
    valid = valid && std::abs(row[0] + row[1] - 1.0) < 1e-6;
  }
  if (valid) return;
  double sum = 0;
  for (double p : row) sum += p;
  KORVO_THROW(fmt::format("single qubit read out arg error. Row {} (true outcome {}) is [{}], summing to {}: a row "
                          "holds 2 probabilities in [0, 1], P(report 0) and P(report 1), that sum to 1",
                          r, r, fmt::join(row, ", "), sum));
}

}  // namespace

void NoiseModel::add_rozudav_error(const RozudavError& error, GateType type, std::vector<size_t> qubits) {
  check_qubit_range(qubits);
  NoiseUtils::unique_vector(qubits);
  check_addition(type, qubits);
  const RozudavError& stored = m_error_table.shared(error);
  NoiseModelAddition addition(*this);
  as_one_addition(*this, addition, m_single_index, m_double_index,
                  [&] { add_one_kind(stored, type, qubits, addition); });
}

void NoiseModel::add_rozudav_error(const RozudavError& error, std::vector<GateType> types,
                                   std::vector<size_t> qubits) {
  check_qubit_range(qubits);
  NoiseUtils::unique_vector(qubits);
  for (GateType type : types) check_addition(type, qubits);
  const RozudavError& stored = m_error_table.shared(error);
  NoiseModelAddition addition(*this);
  as_one_addition(*this, addition, m_single_index, m_double_index, [&] {
    for (GateType type : types) add_one_kind(stored, type, qubits, addition);
  });
}

void NoiseModel::add_all_qubit_rozudav_error(const RozudavError& error, GateType type) {
  add_rozudav_error(error, type, {});
}

void NoiseModel::add_all_qubit_rozudav_error(const RozudavError& error, const std::vector<GateType>& types) {
  add_rozudav_error(error, types, {});
}

// The tuples first, the gate map last: a map entry merged into cannot
// fail halfway, and the tuples put back after a failure cover the rest.
void NoiseModel::add_one_kind(const RozudavError& error, GateType type, const std::vector<size_t>& unique_qubits,
                              NoiseModelAddition& addition) {
  if (is_single_gate(type)) {
    if (unique_qubits.empty()) update_tuple(m_single_gate_errors, m_single_index, {type, -1, -1}, error, addition);
    for (size_t q : unique_qubits)
      update_tuple(m_single_gate_errors, m_single_index, {type, static_cast<int>(q), -1}, error, addition);
    merge_gate_qubits(m_single_gate_qubits, m_single_gate_runs, type, unique_qubits, addition.qubit_changes);
    return;
  }
  if (unique_qubits.empty()) update_tuple(m_double_gate_errors, m_double_index, {type, -1, -1}, error, addition);
  // Every pair (a, b) with a < b, ascending by a, then b. The list takes
  // room for them all first: a list too long for memory fails before
  // anything changes.
  const size_t n = unique_qubits.size();
  reserve_more(m_double_gate_errors, n * (n - (n > 0 ? 1 : 0)) / 2);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      update_tuple(m_double_gate_errors, m_double_index,
                   {type, static_cast<int>(unique_qubits[i]), static_cast<int>(unique_qubits[j])}, error, addition);
  merge_gate_qubits(m_double_gate_qubits, m_double_gate_runs, type, unique_qubits, addition.qubit_changes);
}

// The index is rebuilt where the list's length, or the place of the tuple
// it points at, shows that the list was changed behind its back. A place
// it does not know gets a new tuple at the end, which every look-up reads
// as the errors of the place's last tuple: the same answers, whatever the
// list holds.
template <typename Tuple>
void NoiseModel::update_tuple(std::vector<Tuple>& tuples, NoiseTupleIndex& index,
                              const NoiseTupleIndex::Place& place, const RozudavError& error, NoiseModelAddition& addition) {
  if (++addition.updates % kUpdatesPerCheckpoint == 0) cancellation::checkpoint();
  std::optional<size_t> last = index.size() == tuples.size() ? index.last(place) : std::nullopt;
  if (index.size() != tuples.size() || (last && !(place_of(tuples[*last]) == place))) {
    index = index_of(tuples);
    last = index.last(place);
  }
  if (last) {
    std::vector<size_t>& touched = addition.touched(tuples);
    const bool older = *last < addition.old_size(tuples);
    if (older) reserve_one_more(touched);
    errors_of(tuples[*last]).push_back(error);
    if (older) touched.push_back(*last);
    return;
  }
  if constexpr (std::tuple_size_v<Tuple> == 3)
    tuples.emplace_back(place.type, place.first, std::vector<RozudavError>{error});
  else
    tuples.emplace_back(place.type, place.first, place.second, std::vector<RozudavError>{error});
  index.append(place);
}

void NoiseModel::add_read_out_error(const std::vector<std::vector<double>>& matrix, int qubit) {
  if (matrix.size() != 2)
    KORVO_THROW(fmt::format("add_read_out_error arg error. The matrix has {} row{}: a read-out matrix has 2, row r "
                            "for true outcome r",
                            matrix.size(), matrix.size() == 1 ? "" : "s"));
  if (qubit < -1)
    KORVO_THROW(fmt::format("add_read_out_error arg error. Qubit {} is no qubit: give a qubit's number, or -1 for "
                            "every qubit",
                            qubit));
  check_read_out_row(matrix[0], 0);
  check_read_out_row(matrix[1], 1);
  m_read_out_errors[qubit] = matrix;
}

void NoiseModel::refuse_qubit_index() { throw std::invalid_argument(kQubitOutOfRange); }

void NoiseModel::add_all_qubit_read_out_error(const std::vector<std::vector<double>>& matrix) {
  add_read_out_error(matrix, -1);
}

void NoiseModel::set_single_gate_error(const GateType& type, const RozudavError& error,
                                       const std::vector<size_t>& qubits) {
  if (!is_single_gate(type)) throw std::runtime_error("set qubits error");
  check_qubit_range(qubits);
  const RozudavError& stored = m_error_table.shared(error);
  NoiseModelAddition addition(*this);
  as_one_addition(*this, addition, m_single_index, m_double_index, [&] {
    if (qubits.empty()) update_tuple(m_single_gate_errors, m_single_index, {type, -1, -1}, stored, addition);
    for (size_t q : qubits)
      update_tuple(m_single_gate_errors, m_single_index, {type, static_cast<int>(q), -1}, stored, addition);
  });
}

void NoiseModel::set_double_gate_error(const GateType& type, const RozudavError& error,
                                       const std::vector<size_t>& qubits) {
  if (!is_double_gate(type)) throw std::runtime_error("set qubits error");
  check_qubit_range(qubits);
  std::vector<size_t> unique_qubits = qubits;
  NoiseUtils::unique_vector(unique_qubits);
  if (!qubits.empty() && unique_qubits.size() < 2) throw std::runtime_error(kPairWanted);
  const RozudavError& stored = m_error_table.shared(error);
  NoiseModelAddition addition(*this);
  as_one_addition(*this, addition, m_single_index, m_double_index, [&] {
    if (unique_qubits.empty()) update_tuple(m_double_gate_errors, m_double_index, {type, -1, -1}, stored, addition);
    for (size_t i = 0; i < unique_qubits.size(); ++i)
      for (size_t j = i + 1; j < unique_qubits.size(); ++j)
        update_tuple(m_double_gate_errors, m_double_index,
                     {type, static_cast<int>(unique_qubits[i]), static_cast<int>(unique_qubits[j])}, stored, addition);
  });
}

void NoiseModel::update_error_tuple(GateType type, int qubit, const RozudavError& error) {
  if (!is_single_gate(type) || qubit < -1) throw std::runtime_error("update quantum error tuple error");
  const RozudavError& stored = m_error_table.shared(error);
  NoiseModelAddition addition(*this);
  as_one_addition(*this, addition, m_single_index, m_double_index,
                  [&] { update_tuple(m_single_gate_errors, m_single_index, {type, qubit, -1}, stored, addition); });
}

void NoiseModel::update_error_tuple(GateType type, int first, int second, const RozudavError& error) {
  const bool all_pairs = first == -1 && second == -1;
  const bool pair = first >= 0 && second >= 0 && first != second;
  if (!is_double_gate(type) || !(all_pairs || pair)) throw std::runtime_error("update quantum error tuple error");
  if (first > second) std::swap(first, second);
  const RozudavError& stored = m_error_table.shared(error);
  NoiseModelAddition addition(*this);
  as_one_addition(*this, addition, m_single_index, m_double_index,
                  [&] { update_tuple(m_double_gate_errors, m_double_index, {type, first, second}, stored, addition); });
}

namespace {

std::map<GateType, std::vector<size_t>> ascending_lists(const std::map<GateType, std::vector<size_t>>& gate_qubits) {
  std::map<GateType, std::vector<size_t>> out;
  for (const auto& [type, qubits] : gate_qubits) out.emplace(type, noise_qubit_runs::ascending(qubits));
  return out;
}

}  // namespace

std::map<GateType, std::vector<size_t>> NoiseModel::single_gate_qubits() const {
  return ascending_lists(m_single_gate_qubits);
}

std::map<GateType, std::vector<size_t>> NoiseModel::double_gate_qubits() const {
  return ascending_lists(m_double_gate_qubits);
}

bool NoiseModel::is_enabled() const {
  return !m_single_gate_errors.empty() || !m_double_gate_errors.empty() || !m_read_out_errors.empty();
}

}  // namespace Korvo3
