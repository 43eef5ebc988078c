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

#include "Core/RozudavCircuit/ErrorReport.h"

namespace Korvo3 {
namespace {

bool is_single_gate(GateType type) { return (type >= I && type <= S) || (type >= P && type <= U4); }
bool is_double_gate(GateType type) { return type >= CNOT && type <= SWAP; }

void check_qubit_range(const std::vector<size_t>& qubits) {
  for (size_t q : qubits)
    if (q > static_cast<size_t>(INT_MAX)) throw std::invalid_argument("noise model qubit index out of range");
}

// Everything that can refuse an addition, checked before anything changes.
void check_addition(GateType type, const std::vector<size_t>& unique_qubits) {
  if (is_single_gate(type)) return;
  if (is_double_gate(type)) {
    if (unique_qubits.size() == 1) throw std::runtime_error("double gate error at least 2 qubits.");
    return;
  }
  KORVO_THROW("add_rozudav_error gate type error.");
}

// Both lists ascending without repeats. Qubits above the stored ones, the
// order a device's calibration is usually written in, are only appended;
// the rest are merged in. The caller never passes an empty `stored`.
void merge_ascending(std::vector<size_t>& stored, const std::vector<size_t>& added) {
  const auto old_end = static_cast<std::ptrdiff_t>(stored.size());
  for (size_t q : added)
    if (!std::binary_search(stored.begin(), stored.begin() + old_end, q)) stored.push_back(q);
  const auto middle = stored.begin() + old_end;
  if (middle != stored.end() && *(middle - 1) > *middle) std::inplace_merge(stored.begin(), middle, stored.end());
}

// An empty list stands for every qubit, so it absorbs any later list.
void merge_gate_qubits(std::map<GateType, std::vector<size_t>>& gate_qubits, GateType type,
                       const std::vector<size_t>& unique_qubits) {
  auto entry = gate_qubits.find(type);
  if (entry == gate_qubits.end()) {
    gate_qubits.emplace(type, unique_qubits);
  } else if (unique_qubits.empty()) {
    entry->second.clear();
  } else if (!entry->second.empty()) {
    merge_ascending(entry->second, unique_qubits);
  }
}

bool same_qubit(int stored, size_t qubit) { return stored >= 0 && static_cast<size_t>(stored) == qubit; }

using ErrorLists = std::array<const std::vector<RozudavError>*, 2>;

// A list of at most this many tuples is walked rather than looked up: a
// noisy gate looks its errors up four times, and for a model of a few
// tuples the hashing cost 2% more instructions per noisy run (a 3-qubit
// program of four gates with three tuples, 2,000 shots) than the walk.
constexpr size_t kWalkAtMost = 8;

// The plain walk over every tuple, for a small list or one changed behind its
// index's back; the last tuple of a place wins.
ErrorLists scan_errors(const NoiseModel& model, GateType type, const std::vector<size_t>& qubits) {
  ErrorLists found{nullptr, nullptr};
  if (is_single_gate(type)) {
    for (const auto& [kind, qubit, errors] : model.m_single_gate_errors) {
      if (kind != type) continue;
      if (qubit == -1) found[0] = &errors;
      else if (same_qubit(qubit, qubits[0])) found[1] = &errors;
    }
  } else {
    const size_t low = std::min(qubits[0], qubits[1]);
    const size_t high = std::max(qubits[0], qubits[1]);
    for (const auto& [kind, first, second, errors] : model.m_double_gate_errors) {
      if (kind != type) continue;
      if (first == -1 && second == -1) found[0] = &errors;
      else if (low != high && same_qubit(first, low) && same_qubit(second, high)) found[1] = &errors;
    }
  }
  return found;
}

template <typename Tuple>
NoiseTupleIndex index_of(const std::vector<Tuple>& tuples) {
  NoiseTupleIndex index;
  for (size_t i = 0; i < tuples.size(); ++i) {
    if constexpr (std::tuple_size_v<Tuple> == 3) index.insert(std::get<0>(tuples[i]), std::get<1>(tuples[i]), -1, i);
    else index.insert(std::get<0>(tuples[i]), std::get<1>(tuples[i]), std::get<2>(tuples[i]), i);
  }
  return index;
}

// The position of the first tuple of a place, for an update. An index that
// no longer covers its list is rebuilt from it first.
template <typename Tuple>
std::optional<size_t> update_position(const std::vector<Tuple>& tuples, NoiseTupleIndex& index, GateType type,
                                      int first, int second) {
  if (index.size() != tuples.size()) index = index_of(tuples);
  return index.find(type, first, second);
}

// The errors of a place through an index that covers its list.
template <typename Tuple>
const std::vector<RozudavError>* indexed_errors(const std::vector<Tuple>& tuples, const NoiseTupleIndex& index,
                                                GateType type, int first, int second) {
  const std::optional<size_t> position = index.find(type, first, second);
  return position ? &std::get<std::tuple_size_v<Tuple> - 1>(tuples[*position]) : nullptr;
}

void check_read_out_row(const std::vector<double>& row) {
  bool valid = row.size() == 2;
  if (valid) {
    for (double p : row) valid = valid && p >= 0.0 && p <= 1.0;
    valid = valid && std::abs(row[0] + row[1] - 1.0) < 1e-6;
  }
  if (!valid) KORVO_THROW("single qubit read out arg error.");
}

}  // namespace

void NoiseModel::add_rozudav_error(const RozudavError& error, GateType type, std::vector<size_t> qubits) {
  check_qubit_range(qubits);
  NoiseUtils::unique_vector(qubits);
  check_addition(type, qubits);
  if (is_single_gate(type)) {
    merge_gate_qubits(m_single_gate_qubits, type, qubits);
    set_single_gate_error(type, error, qubits);
  } else {
    merge_gate_qubits(m_double_gate_qubits, type, qubits);
    set_double_gate_error(type, error, qubits);
  }
}

void NoiseModel::add_rozudav_error(const RozudavError& error, std::vector<GateType> types,
                                   std::vector<size_t> qubits) {
  check_qubit_range(qubits);
  std::vector<size_t> unique_qubits = qubits;
  NoiseUtils::unique_vector(unique_qubits);
  for (GateType type : types) check_addition(type, unique_qubits);
  for (GateType type : types) add_rozudav_error(error, type, qubits);
}

void NoiseModel::add_all_qubit_rozudav_error(const RozudavError& error, GateType type) {
  add_rozudav_error(error, type, {});
}

void NoiseModel::add_all_qubit_rozudav_error(const RozudavError& error, const std::vector<GateType>& types) {
  add_rozudav_error(error, types, {});
}

void NoiseModel::add_read_out_error(const std::vector<std::vector<double>>& matrix, int qubit) {
  if (matrix.size() != 2 || qubit < -1) KORVO_THROW("add_read_out_error arg error.");
  check_read_out_row(matrix[0]);
  check_read_out_row(matrix[1]);
  m_read_out_errors[qubit] = matrix;
}

void NoiseModel::add_all_qubit_read_out_error(const std::vector<std::vector<double>>& matrix) {
  add_read_out_error(matrix, -1);
}

void NoiseModel::set_single_gate_error(const GateType& type, const RozudavError& error,
                                       const std::vector<size_t>& qubits) {
  if (!is_single_gate(type)) throw std::runtime_error("set qubits error");
  check_qubit_range(qubits);
  if (qubits.empty()) {
    update_error_tuple(type, -1, error);
    return;
  }
  for (size_t q : qubits) update_error_tuple(type, static_cast<int>(q), error);
}

void NoiseModel::set_double_gate_error(const GateType& type, const RozudavError& error,
                                       const std::vector<size_t>& qubits) {
  if (!is_double_gate(type)) throw std::runtime_error("set qubits error");
  check_qubit_range(qubits);
  if (qubits.empty()) {
    update_error_tuple(type, -1, -1, error);
    return;
  }
  std::set<std::pair<int, int>> pairs;
  for (size_t i = 0; i < qubits.size(); ++i)
    for (size_t j = i + 1; j < qubits.size(); ++j)
      if (qubits[i] != qubits[j])
        pairs.emplace(static_cast<int>(std::min(qubits[i], qubits[j])), static_cast<int>(std::max(qubits[i], qubits[j])));
  if (pairs.empty()) throw std::runtime_error("double gate error at least 2 qubits.");
  for (const auto& [a, b] : pairs) update_error_tuple(type, a, b, error);
}

void NoiseModel::update_error_tuple(GateType type, int qubit, const RozudavError& error) {
  if (!is_single_gate(type) || qubit < -1) throw std::runtime_error("update quantum error tuple error");
  if (const auto position = update_position(m_single_gate_errors, m_single_index, type, qubit, -1)) {
    std::get<2>(m_single_gate_errors[*position]).push_back(error);
    return;
  }
  m_single_gate_errors.emplace_back(type, qubit, std::vector<RozudavError>{error});
  m_single_index.insert(type, qubit, -1, m_single_gate_errors.size() - 1);
}

void NoiseModel::update_error_tuple(GateType type, int first, int second, const RozudavError& error) {
  const bool all_pairs = first == -1 && second == -1;
  const bool pair = first >= 0 && second >= 0 && first != second;
  if (!is_double_gate(type) || !(all_pairs || pair)) throw std::runtime_error("update quantum error tuple error");
  if (first > second) std::swap(first, second);
  if (const auto position = update_position(m_double_gate_errors, m_double_index, type, first, second)) {
    std::get<3>(m_double_gate_errors[*position]).push_back(error);
    return;
  }
  m_double_gate_errors.emplace_back(type, first, second, std::vector<RozudavError>{error});
  m_double_index.insert(type, first, second, m_double_gate_errors.size() - 1);
}

bool NoiseModel::is_enabled() const {
  return !m_single_gate_errors.empty() || !m_double_gate_errors.empty() || !m_read_out_errors.empty();
}

NoiseModel::ErrorLists NoiseModel::find_errors(GateType type, const std::vector<size_t>& qubits) const {
  ErrorLists found{nullptr, nullptr};
  if (is_single_gate(type)) {
    if (qubits.empty()) throw std::invalid_argument("a one-qubit gate needs a qubit for its noise look-up");
    if (m_single_gate_errors.size() <= kWalkAtMost || m_single_index.size() != m_single_gate_errors.size())
      return scan_errors(*this, type, qubits);
    found[0] = indexed_errors(m_single_gate_errors, m_single_index, type, -1, -1);
    if (qubits[0] <= static_cast<size_t>(INT_MAX))
      found[1] = indexed_errors(m_single_gate_errors, m_single_index, type, static_cast<int>(qubits[0]), -1);
  } else if (is_double_gate(type)) {
    if (qubits.size() < 2) throw std::invalid_argument("a two-qubit gate needs two qubits for its noise look-up");
    if (m_double_gate_errors.size() <= kWalkAtMost || m_double_index.size() != m_double_gate_errors.size())
      return scan_errors(*this, type, qubits);
    const size_t low = std::min(qubits[0], qubits[1]);
    const size_t high = std::max(qubits[0], qubits[1]);
    found[0] = indexed_errors(m_double_gate_errors, m_double_index, type, -1, -1);
    if (low != high && high <= static_cast<size_t>(INT_MAX))
      found[1] = indexed_errors(m_double_gate_errors, m_double_index, type, static_cast<int>(low),
                                static_cast<int>(high));
  }
  return found;
}

bool NoiseModel::check(GateType type, std::vector<size_t> qubits) const {
  const ErrorLists found = find_errors(type, qubits);
  return found[0] != nullptr || found[1] != nullptr;
}

std::vector<RozudavError> NoiseModel::get_rozudav_error(GateType type, const std::vector<size_t>& qubits) const {
  std::vector<RozudavError> result;
  for (const auto* errors : find_errors(type, qubits))
    if (errors) result.insert(result.end(), errors->begin(), errors->end());
  if (result.empty()) throw std::runtime_error("get_rozudav_error");
  return result;
}

}  // namespace Korvo3
