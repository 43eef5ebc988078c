#include "Core/Noise/Karus.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "Core/Noise/internal/OperatorListRoom.h"
#include "Core/Noise/internal/KarusChecks.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/InputLimits.h"

namespace Korvo3 {
namespace {

// A noise node's operators reach 4^15 elements each: their copy is asked of
// the memory account first.
std::vector<std::vector<std::complex<double>>> copied_list(
    const std::vector<std::vector<std::complex<double>>>& matrices) {
  size_t entries = 0;
  for (const auto& m : matrices) entries = std::max(entries, m.size());
  const parallel::MemoryGrant room = NoiseUtils::operator_list_room("Karus", matrices.size(), entries);
  return matrices;
}

}  // namespace

Karus::Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices)
    : m_qubits(qubits), m_karus_matrices(copied_list(matrices)) {
  check_register_indices(m_qubits, "qubit", "Karus");
}

Karus::Karus(const std::vector<size_t>& qubits, std::vector<std::vector<std::complex<double>>>&& matrices)
    : m_qubits(qubits), m_karus_matrices(std::move(matrices)) {
  check_register_indices(m_qubits, "qubit", "Karus");
}

namespace internal {

// A wrong size would otherwise be read past its end or meet a kernel with a
// misleading text.
void check_noise_node(const Karus& karus) {
  const size_t k = karus.m_qubits.size();
  if (k == 0) KORVO_THROW("a noise node needs at least one qubit");
  if (karus.m_karus_matrices.empty()) KORVO_THROW("a noise node needs at least one Kraus operator");
  if (k > 15) KORVO_THROW(fmt::format("a noise node on {} qubits is too large to apply", k));
  const size_t entries = size_t{1} << (2 * k);
  for (size_t i = 0; i < karus.m_karus_matrices.size(); ++i)
    if (karus.m_karus_matrices[i].size() != entries)
      KORVO_THROW(fmt::format("Kraus operator {} of a noise node on {} qubit(s) has {} entries, not {}", i, k,
                              karus.m_karus_matrices[i].size(), entries));
}

}  // namespace internal
}  // namespace Korvo3
