#include "Core/Noise/NoiseModel.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <set>
#include <stdexcept>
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

// An empty list stands for every qubit, so it absorbs any later list.
void merge_gate_qubits(std::map<GateType, std::vector<size_t>>& gate_qubits, GateType type,
                       const std::vector<size_t>& unique_qubits) {
  auto entry = gate_qubits.find(type);
  if (entry == gate_qubits.end()) {
    gate_qubits.emplace(type, unique_qubits);
  } else if (unique_qubits.empty()) {
    entry->second.clear();
  } else if (!entry->second.empty()) {
    entry->second.insert(entry->second.end(), unique_qubits.begin(), unique_qubits.end());
    NoiseUtils::unique_vector(entry->second);
  }
}

bool same_qubit(int stored, size_t qubit) { return stored >= 0 && static_cast<size_t>(stored) == qubit; }

// The error lists that apply to a gate: the all-qubit (all-pair) one, then the specific one.
using Matches = std::array<const std::vector<RozudavError>*, 2>;

Matches find_matches(const NoiseModel& model, GateType type, const std::vector<size_t>& qubits) {
  Matches found{nullptr, nullptr};
  if (is_single_gate(type)) {
    if (qubits.empty()) throw std::invalid_argument("a one-qubit gate needs a qubit for its noise look-up");
    for (const auto& [kind, qubit, errors] : model.m_single_gate_errors) {
      if (kind != type) continue;
      if (qubit == -1) found[0] = &errors;
      else if (same_qubit(qubit, qubits[0])) found[1] = &errors;
    }
  } else if (is_double_gate(type)) {
    if (qubits.size() < 2) throw std::invalid_argument("a two-qubit gate needs two qubits for its noise look-up");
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
  for (auto& [kind, stored, errors] : m_single_gate_errors) {
    if (kind == type && stored == qubit) {
      errors.push_back(error);
      return;
    }
  }
  m_single_gate_errors.emplace_back(type, qubit, std::vector<RozudavError>{error});
}

void NoiseModel::update_error_tuple(GateType type, int first, int second, const RozudavError& error) {
  const bool all_pairs = first == -1 && second == -1;
  const bool pair = first >= 0 && second >= 0 && first != second;
  if (!is_double_gate(type) || !(all_pairs || pair)) throw std::runtime_error("update quantum error tuple error");
  if (first > second) std::swap(first, second);
  for (auto& [kind, a, b, errors] : m_double_gate_errors) {
    if (kind == type && a == first && b == second) {
      errors.push_back(error);
      return;
    }
  }
  m_double_gate_errors.emplace_back(type, first, second, std::vector<RozudavError>{error});
}

bool NoiseModel::is_enabled() const {
  return !m_single_gate_errors.empty() || !m_double_gate_errors.empty() || !m_read_out_errors.empty();
}

bool NoiseModel::check(GateType type, std::vector<size_t> qubits) const {
  const Matches found = find_matches(*this, type, qubits);
  return found[0] != nullptr || found[1] != nullptr;
}

std::vector<RozudavError> NoiseModel::get_rozudav_error(GateType type, const std::vector<size_t>& qubits) const {
  std::vector<RozudavError> result;
  for (const auto* errors : find_matches(*this, type, qubits))
    if (errors) result.insert(result.end(), errors->begin(), errors->end());
  if (result.empty()) throw std::runtime_error("get_rozudav_error");
  return result;
}

}  // namespace Korvo3
