/*
 * Builds noise errors from weighted Pauli strings or from Kraus matrices, and combines them into
 * new errors. Both constructors put their input into a Data block that copies share; later changes
 * swap in a new block instead of editing the old one. Requests for operators go through
 * karus_or_derived, which prefers stored operators and otherwise derives them from the Pauli
 * weights. The combining methods feed such lists, or the Pauli entries themselves, back into a
 * constructor, so the result is checked like fresh input.
 */
#include "Core/Noise/RozudavError.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "Core/Noise/internal/OperatorListRoom.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Utils/internal/AllocationRefused.h"
#include "RozudavErrorData.h"

namespace Korvo3 {
namespace {

using NoiseUtils::get_compose_karus_matrices;
using NoiseUtils::get_tensor_matrices;

KarusMatrix pauli_matrix(char letter) {
  const std::complex<double> i(0.0, 1.0);
  switch (letter) {
    case 'X': return {0.0, 1.0, 1.0, 0.0};
    case 'Y': return {0.0, -i, i, 0.0};
    case 'Z': return {1.0, 0.0, 0.0, -1.0};
    default: return {1.0, 0.0, 0.0, 1.0};
  }
}

// Letter j acts on the j-th qubit of the list, which is bit j of the matrix
// index, so later letters take the higher-order Kronecker factors. Made
// within the room map_karus_matrices holds for its list.
KarusMatrix pauli_string_matrix(const std::string& key) {
  // The key must not be empty; the map constructor refuses empty keys. For "XZ" the loop runs once
  // and gives Z ⊗ X.
  KarusMatrix m = pauli_matrix(key.front());
  for (size_t j = 1; j < key.size(); ++j) m = NoiseUtils::tensor_in_room(pauli_matrix(key[j]), m);
  return m;
}

// Each matrix needs 4^n elements: 4 for one qubit, 16 for two. An empty list passes, which
// set_karus_matrices relies on to clear the operators of a map error.
void check_karus_sizes(const KarusMatrices& matrices, size_t qubit_num) {
  const size_t dim = size_t{1} << qubit_num;
  for (const auto& m : matrices)
    if (m.size() != dim * dim) throw std::runtime_error("karus matrices size error");
}

// sqrt(w) P for each of the letters I, X, Y, Z that a one-qubit map holds, in
// that order: the operators the standard channels give their maps.
std::optional<KarusMatrices> pauli_letter_karus(const PauliEntries& entries) {
  KarusMatrices out;
  // The outer loop over letters fixes the order of the operators whatever order the entries have.
  // A letter absent from the map gives no operator, and the weights are used as given, not divided
  // by their sum.
  for (char letter : {'I', 'X', 'Y', 'Z'}) {
    for (const auto& [key, weight] : entries) {
      if (key.size() != 1) return std::nullopt;
      if (key[0] != letter) continue;
      KarusMatrix m = pauli_matrix(letter);
      for (auto& v : m) v *= std::sqrt(weight);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// Equal to the bit, signs of zero included: only then may the operators be
// made again instead of kept.
bool same_bits(const KarusMatrices& a, const KarusMatrices& b) {
  // The sizes are compared first, here and for each matrix, because memcmp reads as many bytes
  // from b as a holds.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].size() != b[i].size() || std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(a[i][0])) != 0)
      return false;
  return true;
}

std::vector<std::complex<double>> flattened(const KarusMatrices& matrices) {
  std::vector<std::complex<double>> out;
  size_t total = 0;
  for (const auto& m : matrices) total += m.size();
  out.reserve(total);
  for (const auto& m : matrices) out.insert(out.end(), m.begin(), m.end());
  return out;
}

}  // namespace

// Weights need not sum to 1: map_karus_matrices divides by their total. Every key must have the
// length of the first one, which becomes the qubit count.
RozudavError::RozudavError(const PauliMap& ops) {
  if (ops.empty()) throw std::runtime_error("rozudav error ops is empty.");
  const size_t length = ops.begin()->first.size();
  double total = 0.0;
  for (const auto& [key, weight] : ops) {
    for (char letter : key)
      if (letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'I')
        KORVO_THROW("rozudav error ops in [X, Y, Z, I]");
    // The qubit count would otherwise depend on the map's visiting order.
    if (key.empty() || key.size() != length) throw std::runtime_error("rozudav error ops size error.");
    // A draw needs non-negative weights with a positive sum.
    if (!std::isfinite(weight) || weight < 0.0)
      throw std::runtime_error("rozudav error ops probabilities error.");
    total += weight;
  }
  if (!(total > 0.0)) throw std::runtime_error("rozudav error ops probabilities error.");
  m_qubit_num = length;
  m_error_type = NoiseOpType::PAULI_MAP;
  auto data = std::make_shared<Data>();
  // The entries keep the visiting order of the given map, and the bucket count is kept with them
  // so that pauli_map can rebuild a map with that order.
  data->entries.assign(ops.begin(), ops.end());
  data->buckets = ops.bucket_count();
  m_data = std::move(data);
}

// The Pauli entries stay empty for such an error, so error_circuit throws for it.
RozudavError::RozudavError(const KarusMatrices& karus_matrices)
    : m_qubit_num(NoiseUtils::get_karus_error_qubit_num(karus_matrices)),
      m_error_type(NoiseOpType::KARUS_MATRICES) {
  auto data = std::make_shared<Data>();
  data->karus = flattened(karus_matrices);
  data->operators = Data::Operators::kStored;
  m_data = std::move(data);
}

const PauliEntries& RozudavError::pauli_entries() const { return m_data->entries; }

const PauliMap& RozudavError::pauli_map() const {
  // The map is made on the first request, once for all copies sharing this Data, and call_once
  // makes concurrent first callers wait for it. The returned reference lives as long as that Data,
  // so it can dangle once the last error holding the block is destroyed or given new operators.
  std::call_once(m_data->map_made, [&] {
    auto map = std::make_unique<PauliMap>();
    map->rehash(m_data->buckets);
    for (auto entry = m_data->entries.rbegin(); entry != m_data->entries.rend(); ++entry) map->insert(*entry);
    m_data->map = std::move(map);
  });
  return *m_data->map;
}

KarusMatrices RozudavError::stored_karus() const {
  switch (m_data->operators) {
    case Data::Operators::kNone: return {};
    // The optional holds a value here: set_karus_matrices picks kPauliLetters only after the same
    // entries gave a list.
    case Data::Operators::kPauliLetters: return *pauli_letter_karus(m_data->entries);
    case Data::Operators::kStored: break;
  }
  // For one qubit this is 1 << 2 = 4, so 12 stored values are cut into 3 matrices. The loop stops
  // only on meeting end() exactly, so the flat list must hold a whole number of matrices.
  const size_t entries = size_t{1} << (2 * m_qubit_num);
  KarusMatrices out;
  out.reserve(m_data->karus.size() / entries);
  for (auto at = m_data->karus.begin(); at != m_data->karus.end(); at += static_cast<std::ptrdiff_t>(entries))
    out.emplace_back(at, at + static_cast<std::ptrdiff_t>(entries));
  return out;
}

KarusMatrices RozudavError::map_karus_matrices() const {
  const PauliEntries& map = m_data->entries;
  double total = 0.0;
  for (const auto& entry : map) total += entry.second;
  // 4^n elements an operator, and the last but one Kronecker factor of the
  // one being made beside them.
  if (2 * m_qubit_num >= 60)
    throw refused("RozudavError: " + std::to_string(map.size()) + " Kraus operators of 4^" +
                      std::to_string(m_qubit_num) + " elements",
                  "more than 2^64 bytes", kMoreThanCanBeAllocated);
  // The check above leaves at most 29 qubits, so the shift is at most 58 and fits in size_t.
  const size_t entries = size_t{1} << (2 * m_qubit_num);
  // Must stay alive while the operators are made, since pauli_string_matrix works within this
  // room.
  const HeldAsk room =
      NoiseUtils::operator_list_room("RozudavError", map.size(), entries, entries / 4);
  KarusMatrices derived;
  derived.reserve(map.size());
  for (const auto& [key, weight] : map) {
    KarusMatrix m = pauli_string_matrix(key);
    // Dividing by the total makes the squared scales sum to 1: weights 1 and 3 give sqrt(0.25) =
    // 0.5 and sqrt(0.75), about 0.866.
    const double scale = std::sqrt(weight / total);
    for (auto& v : m) v *= scale;
    derived.push_back(std::move(m));
  }
  NoiseUtils::optimize_karus_matrices(derived);
  return derived;
}

// Operators set on a map error take precedence over its weights here, while error_circuit goes on
// drawing from the entries. Only a map error with nothing stored derives its list.
KarusMatrices RozudavError::karus_or_derived() const {
  if (m_data->operators != Data::Operators::kNone || m_error_type != NoiseOpType::PAULI_MAP) return stored_karus();
  return map_karus_matrices();
}

KarusMatrices RozudavError::one_qubit_karus_matrices() const { return karus_or_derived(); }

KarusMatrices RozudavError::two_qubit_karus_matrices() const {
  // The list is made once and used for both factors, since deriving it can be costly.
  const KarusMatrices list = karus_or_derived();
  return get_tensor_matrices(list, list);
}

// An empty list returns a map error to deriving its operators; a matrix error has nothing to
// derive from, so it throws. The new Data leaves copies that share the old one unchanged.
void RozudavError::set_karus_matrices(const KarusMatrices& karus_matrices) {
  if (karus_matrices.empty() && m_error_type != NoiseOpType::PAULI_MAP)
    throw std::runtime_error("karus matrices is empty");
  check_karus_sizes(karus_matrices, m_qubit_num);
  auto data = std::make_shared<Data>();
  data->entries = m_data->entries;
  data->buckets = m_data->buckets;
  const std::optional<KarusMatrices> letters =
      m_error_type == NoiseOpType::PAULI_MAP ? pauli_letter_karus(m_data->entries) : std::nullopt;
  if (karus_matrices.empty()) {
    data->operators = Data::Operators::kNone;
  } else if (letters && same_bits(*letters, karus_matrices)) {
    // The list can be remade exactly from the entries, so no matrices are kept.
    data->operators = Data::Operators::kPauliLetters;
  } else {
    data->karus = flattened(karus_matrices);
    data->operators = Data::Operators::kStored;
  }
  m_data = std::move(data);
}

// Accepts as many qubits as the error has, or two distinct qubits for a one-qubit error, which
// then acts on both through the tensor product of its list with itself. A two-qubit error on one
// qubit throws.
Karus RozudavError::error_karus(const std::vector<size_t>& qubits) const {
  const bool repeated = qubits.size() == 2 && qubits[0] == qubits[1];
  if (repeated || (qubits.size() != m_qubit_num && !(m_qubit_num == 1 && qubits.size() == 2)))
    KORVO_THROW("error_ops and qubits error.");
  if (qubits.size() == m_qubit_num) return Karus(qubits, karus_or_derived());
  return Karus(qubits, two_qubit_karus_matrices());
}

RozudavError RozudavError::tensor(const RozudavError& other) {
  if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("tensor qubit num error");
  if (m_error_type != other.m_error_type) throw std::runtime_error("tensor error_type error");
  switch (m_error_type) {
    // Only the Pauli entries are combined: operators set on either map error are not carried over,
    // and the result derives its own.
    case NoiseOpType::PAULI_MAP: return RozudavError(NoiseUtils::tensor_entries(pauli_entries(), other.pauli_entries()));
    // This error goes to bit 0 (the first qubit), as its letter comes first in a map key.
    case NoiseOpType::KARUS_MATRICES:
      return RozudavError(get_tensor_matrices(other.stored_karus(), stored_karus()));
  }
  KORVO_THROW("NoiseOpType error.");
}

// Passes the two lists in the opposite order from compose. The result is a matrix error even when
// both inputs are map errors.
RozudavError RozudavError::expand(const RozudavError& other) {
  if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("expand qubit num error");
  return RozudavError(get_compose_karus_matrices(other.karus_or_derived(), karus_or_derived()));
}

// Only lists of one- and two-qubit operators make an error: a wider one is
// refused before its operators, 4^n elements each, are made.
static void refuse_wide_list(size_t qubit_num) {
  if (qubit_num > 2) throw std::runtime_error("karus matrices size error");
}

RozudavError RozudavError::compose(const RozudavError& other) {
  if (m_qubit_num != other.m_qubit_num) throw std::runtime_error("compose qubit num error");
  refuse_wide_list(m_qubit_num);
  return RozudavError(get_compose_karus_matrices(karus_or_derived(), other.karus_or_derived()));
}

void RozudavError::tensor_inplace() {
  switch (m_error_type) {
    // The new error is complete before the assignment replaces m_data, so the entries stay valid
    // while they are read and a throw while building leaves this error as it was.
    case NoiseOpType::PAULI_MAP: *this = RozudavError(NoiseUtils::tensor_entries(pauli_entries(), pauli_entries())); return;
    case NoiseOpType::KARUS_MATRICES:
      *this = RozudavError(get_tensor_matrices(stored_karus(), stored_karus()));
      return;
  }
  KORVO_THROW("NoiseOpType error.");
}

// With the same list on both sides the order that separates expand from compose makes no
// difference.
void RozudavError::expand_inplace() { compose_inplace(); }

void RozudavError::compose_inplace() {
  refuse_wide_list(m_qubit_num);
  const KarusMatrices list = karus_or_derived();
  *this = RozudavError(get_compose_karus_matrices(list, list));
}

}  // namespace Korvo3
