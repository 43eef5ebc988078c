#include "Core/RozudavMachine/QResult.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Utils/NumberText.h"

namespace Korvo3 {
namespace {

// A probability list of 2^k entries must stay addressable and allocatable.
constexpr size_t kMaxListBits = 30;

// Index of amplitude i among the outcomes of `qubits` (the first listed is bit 0).
uint64_t outcome_index(uint64_t i, const std::vector<size_t>& qubits) {
  uint64_t index = 0;
  for (size_t j = 0; j < qubits.size(); ++j) index |= ((i >> qubits[j]) & 1u) << j;
  return index;
}

double weight(const std::complex<double>& a) { return std::fma(a.real(), a.real(), a.imag() * a.imag()); }

// Probabilities of a state whose norm is not 1 (a non-unitary oracle, an
// unnormalised initial state) are its weights over their total. A state of
// zero norm keeps its zero weights.
void normalise(std::vector<double>& weights) {
  double total = 0.0;
  for (double w : weights) total += w;
  if (!(total > 0.0) || total == 1.0) return;
  for (double& w : weights) w /= total;
}

void check_list_bits(size_t bits, const char* what) {
  if (bits > kMaxListBits)
    throw std::length_error(
        fmt::format("{}: a list over {} bits has too many entries (at most 2^{})", what, bits, kMaxListBits));
}

}  // namespace

std::string QResult::outcome_key() const {
  std::string key(m_cbits.size(), '0');
  size_t position = m_cbits.size();
  for (const auto& [bit, value] : m_cbits) key[--position] = value ? '1' : '0';
  return key;
}

void QResult::store_measure_result() {
  ++m_shots;
  ++m_counts[outcome_key()];
}

size_t QResult::state_qubits() const {
  if (m_state_vector.empty()) return 0;
  return static_cast<size_t>(std::log2(static_cast<double>(m_state_vector.size())));
}

void QResult::check_state_qubits(const std::vector<size_t>& qubits, const char* function, int line) const {
  const size_t n = state_qubits();
  for (size_t q : qubits)
    if (q >= n)
      throw_runtime_error(__FILE__, line, function,
                          n == 0 ? fmt::format("qubits_list arg error. Qubit {} is listed, but the result holds no "
                                               "state: run a program first",
                                               q)
                                 : fmt::format("qubits_list arg error. Qubit {} is listed, but the result's state has "
                                               "{} qubit{}, 0 to {}: list qubits below {}",
                                               q, n, n == 1 ? "" : "s", n - 1, n));
}

std::vector<double> QResult::get_prob_list(const std::vector<size_t>& qubits) const {
  if (!m_counts.empty()) {
    size_t bits = 0;
    for (const auto& entry : m_counts) bits = std::max(bits, entry.first.size());
    check_list_bits(bits, "get_prob_list");
    // Keys of one run have one length; a shorter one reads as its value.
    std::vector<double> result(size_t{1} << bits, 0.0);
    for (const auto& [key, count] : m_counts)
      result[std::stoull(key, nullptr, 2)] = static_cast<double>(count) / static_cast<double>(m_shots);
    return result;
  }
  return get_state_prob_list(qubits);
}

std::vector<double> QResult::get_state_prob_list(const std::vector<size_t>& qubits) const {
  check_state_qubits(qubits, "get_prob_list", __LINE__);
  if (m_state_vector.empty()) return {};
  std::vector<size_t> listed = qubits;
  if (listed.empty())
    for (size_t q = 0; q < state_qubits(); ++q) listed.push_back(q);
  check_list_bits(listed.size(), "get_prob_list");

  std::vector<double> result(size_t{1} << listed.size(), 0.0);
  const uint64_t amplitudes = m_state_vector.size();
  for (uint64_t i = 0; i < amplitudes; ++i) result[outcome_index(i, listed)] += weight(m_state_vector[i]);
  normalise(result);
  return result;
}

std::map<std::string, double> QResult::get_prob_dict(const std::vector<size_t>& qubits) const {
  std::map<std::string, double> result;
  if (!m_counts.empty()) {
    for (const auto& [key, count] : m_counts)
      result[key] = static_cast<double>(count) / static_cast<double>(m_shots);
    return result;
  }

  // A result without a final state has no outcomes, whatever is asked.
  if (m_state_vector.empty()) return result;
  const std::vector<size_t>& listed = qubits.empty() ? m_qubits : qubits;
  check_state_qubits(listed, __func__, __LINE__);
  check_list_bits(listed.size(), "get_prob_dict");

  // Sum per index first: one text per outcome instead of one per amplitude.
  std::vector<double> sums(size_t{1} << listed.size(), 0.0);
  std::vector<bool> reached(sums.size(), false);
  const uint64_t amplitudes = m_state_vector.size();
  for (uint64_t i = 0; i < amplitudes; ++i) {
    const uint64_t index = outcome_index(i, listed);
    sums[index] += weight(m_state_vector[i]);
    reached[index] = true;
  }
  normalise(sums);
  for (size_t index = 0; index < sums.size(); ++index)
    if (reached[index]) result[Utils::convert_uinteger_to_binary(index, listed.size())] = sums[index];
  return result;
}

}  // namespace Korvo3
