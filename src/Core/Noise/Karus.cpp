#include "Core/Noise/Karus.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "Core/Noise/internal/KarusChecks.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/InputLimits.h"
#include "Utils/internal/AllocationRefused.h"

namespace Korvo3 {

KarusOperatorCopies::List KarusOperatorCopies::copy(const List& list) {
  size_t entries = 0;
  for (const auto& matrix : list) entries = std::max(entries, matrix.size());
  const auto subject = [&] {
    return fmt::format("Karus: a copy of {} Kraus operators of {} elements", list.size(), entries);
  };
  // The whole list is asked first, so that a list that cannot fit is
  // refused before any operator is copied, and its grant held and published
  // while the operators are copied: many small operators are as large as one
  // large one, and other threads and processes see neither until written.
  const size_t total = bytes(list);
  const HeldAsk room = ask_held(total);
  if (!room.answer) throw refused(subject(), byte_size(total), more_than_left(*room.answer.left_short));
  List copy;
  try {
    copy.reserve(list.size());
    for (const auto& matrix : list) copy.push_back(matrix);
  } catch (const std::bad_alloc&) {
    throw refused(subject(), byte_size(total), kMoreThanCanBeAllocated);
  }
  return copy;
}

Karus::Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices)
    : m_qubits(qubits), m_karus_matrices(matrices) {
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
