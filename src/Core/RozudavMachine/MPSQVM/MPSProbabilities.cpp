// Outcome probabilities of a few qubits and amplitudes of named basis states,
// read without changing the chain.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "ChainOrder.h"
#include "Core/RozudavMachine/MPSQVM/MPSIndexText.h"
#include "Core/RozudavMachine/MPSQVM/QStateMPS.h"
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"
#include "Core/RozudavMachine/MPSQVM/internal/StepMemory.h"

namespace Korvo3 {

void QStateMPS::position_ranks(const std::vector<size_t>& positions, std::vector<size_t>& ranks) {
  std::vector<size_t> sorted = positions;
  std::sort(sorted.begin(), sorted.end());
  ranks.resize(positions.size());
  for (size_t j = 0; j < positions.size(); ++j)
    ranks[j] = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), positions[j]) - sorted.begin());
}

double QStateMPS::total_probability() const {
  // pmeasure({0})'s two entries, summed, read without its lists.
  check_qubit(0);
  MPS_Tensor& site = internal::mps_scratch().total_site;
  site_with_schmidt(m_position_of_qubit[0], site);
  double halves[2] = {site.m_data[0].squaredNorm(), site.m_data[1].squaredNorm()};
  internal::release_if_large(site);
  double total = 0.0;
  for (double w : halves) total += w;
  if (total > 0.0)
    for (double& w : halves) w /= total;
  return halves[0] + halves[1];
}

void QStateMPS::pmeasure(const std::vector<size_t>& qubits, std::vector<double>& probabilities) const {
  // No qubit listed: the one entry is the total probability, which the
  // walker scales its Kraus draws by.
  if (qubits.empty()) {
    probabilities.assign(1, total_probability());
    return;
  }
  check_qubits(qubits);
  const size_t k = qubits.size();
  std::vector<size_t> positions(k);
  for (size_t j = 0; j < k; ++j) positions[j] = m_position_of_qubit[qubits[j]];

  // Qubits that stand side by side are read in place, which is what the
  // moves below would leave them; only scattered ones are gathered, on a copy.
  std::vector<size_t> ascending = positions;
  std::sort(ascending.begin(), ascending.end());
  MPS_Tensor block;
  if (are_positions_contiguous(ascending)) {
    block = read_block(ascending.front(), ascending.back());
  } else {
    QStateMPS copy;
    copy.init_state(*this);
    std::vector<size_t> sorted, target;
    copy.centralize_and_sort_qubits(positions, sorted, target);
    block = copy.read_block(target.front(), target.back());
  }

  std::vector<double> chain(block.m_data.size());
  const uint64_t count = chain.size();
  parallel::for_range(count, parallel::full_team(count), [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t c = begin; c < end; ++c) chain[c] = block.m_data[c].squaredNorm();
  });
  // Over their total: the probabilities of the normalised state. A chain
  // without weight keeps its zeros.
  double total = 0.0;
  for (double w : chain) total += w;
  if (total > 0.0)
    for (double& w : chain) w /= total;
  std::vector<size_t> ranks;
  position_ranks(positions, ranks);
  probabilities = chain_order::to_request_order(chain, ranks);
}

// The Schmidt vectors multiplied in, and the first site scaled so that the
// amplitudes read are those of the normalised state.
std::vector<MPS_Tensor> QStateMPS::chain_products() const {
  std::vector<MPS_Tensor> products = internal::sized_step(
      chain_entries(), [&] { return fmt::format("a copy of a chain of {} qubits", m_qubits_num); },
      [&] { return m_gammas; });
  for (size_t i = 0; i + 1 < m_qubits_num; ++i) products[i].handle_gamma_by_lambda(m_lambdas[i], true, true);
  const double weight = chain_weight();
  if (weight > 0.0)
    for (auto& m : products[0].m_data) m /= std::sqrt(weight);
  return products;
}

std::complex<double> QStateMPS::amplitude_of(const std::vector<MPS_Tensor>& products, const std::string& index) const {
  MPSMatrix row = MPSMatrix::Constant(1, 1, 1.0);
  for (size_t k = 0; k < m_qubits_num; ++k) {
    const char digit = index[m_qubits_num - 1 - m_qubit_at_position[k]];
    if (digit != '0' && digit != '1') throw std::runtime_error("pmeasure_bin_index str error");
    row = (row * products[k].m_data[digit - '0']).eval();
  }
  return row(0, 0);
}

std::complex<double> QStateMPS::pmeasure_bin_index(std::string index) const {
  check_built();
  if (index.size() != m_qubits_num) throw std::runtime_error("pmeasure_bin_index str size error");
  return amplitude_of(chain_products(), index);
}

std::vector<std::complex<double>> QStateMPS::pmeasure_bin_subset(const std::vector<std::string>& indices) const {
  check_built();
  for (const auto& index : indices)
    if (index.size() != m_qubits_num) throw std::runtime_error("pmeasure_bin_index str size error");
  const std::vector<MPS_Tensor> products = chain_products();
  std::vector<std::complex<double>> result;
  result.reserve(indices.size());
  for (const auto& index : indices) result.push_back(amplitude_of(products, index));
  return result;
}

namespace {
// A text that is not a number, or names no basis state of the chain, is
// refused: read modulo 2^n it would silently name another state.
std::string binary_of_decimal_text(const std::string& text, size_t qubits) {
  if (text.find('\0') != std::string::npos)
    throw std::invalid_argument("pmeasure_dec_index: the index text holds a zero character");
  uintwide_t value;
  if (!value.rd_string(text.c_str()))
    throw std::invalid_argument(fmt::format(
        "pmeasure_dec_index: '{}' is not an index (decimal, 0x hexadecimal or 0 octal digits below 2^128)", text));
  uintwide_t beyond = value;
  beyond >>= static_cast<int>(std::min<size_t>(qubits, 128));
  for (size_t limb = 0; limb < 4; ++limb)
    if (beyond.limb(limb) != 0)
      throw std::out_of_range(
          fmt::format("pmeasure_dec_index: index {} is out of range for a chain of {} qubits", text, qubits));
  return convert_integer_to_binary(value, static_cast<int>(qubits));
}
}  // namespace

std::complex<double> QStateMPS::pmeasure_dec_index(std::string index) const {
  check_built();
  return pmeasure_bin_index(binary_of_decimal_text(index, m_qubits_num));
}

std::vector<std::complex<double>> QStateMPS::pmeasure_dec_subset(const std::vector<std::string>& indices) const {
  check_built();
  std::vector<std::string> binary;
  binary.reserve(indices.size());
  for (const auto& index : indices) binary.push_back(binary_of_decimal_text(index, m_qubits_num));
  return pmeasure_bin_subset(binary);
}

}  // namespace Korvo3
