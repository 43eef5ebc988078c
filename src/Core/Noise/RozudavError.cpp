#include "Core/Noise/RozudavError.h"

#include <cmath>
#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"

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
// index, so later letters take the higher-order Kronecker factors.
KarusMatrix pauli_string_matrix(const std::string& key) {
  KarusMatrix m = pauli_matrix(key.front());
  for (size_t j = 1; j < key.size(); ++j) m = NoiseUtils::tensor(pauli_matrix(key[j]), m);
  return m;
}

void check_karus_sizes(const KarusMatrices& matrices, size_t qubit_num) {
  const size_t dim = size_t{1} << qubit_num;
  for (const auto& m : matrices)
    if (m.size() != dim * dim) throw std::runtime_error("karus matrices size error");
}

}  // namespace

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
  m_data = std::make_shared<const Data>(Data{{}, ops});
}

RozudavError::RozudavError(const KarusMatrices& karus_matrices)
    : m_qubit_num(NoiseUtils::get_karus_error_qubit_num(karus_matrices)),
      m_error_type(NoiseOpType::KARUS_MATRICES),
      m_data(std::make_shared<const Data>(Data{karus_matrices, {}})) {}

KarusMatrices RozudavError::karus_or_derived() const {
  if (!stored_karus().empty() || m_error_type != NoiseOpType::PAULI_MAP) return stored_karus();
  const PauliMap& map = pauli_map();
  double total = 0.0;
  for (const auto& entry : map) total += entry.second;
  KarusMatrices derived;
  derived.reserve(map.size());
  for (const auto& [key, weight] : map) {
    KarusMatrix m = pauli_string_matrix(key);
    const double scale = std::sqrt(weight / total);
    for (auto& v : m) v *= scale;
    derived.push_back(std::move(m));
  }
  NoiseUtils::optimize_karus_matrices(derived);
  return derived;
}

KarusMatrices RozudavError::one_qubit_karus_matrices() const { return karus_or_derived(); }

KarusMatrices RozudavError::two_qubit_karus_matrices() const {
  const KarusMatrices list = karus_or_derived();
  return get_tensor_matrices(list, list);
}

void RozudavError::set_karus_matrices(const KarusMatrices& karus_matrices) {
  if (karus_matrices.empty() && m_error_type != NoiseOpType::PAULI_MAP)
    throw std::runtime_error("karus matrices is empty");
  check_karus_sizes(karus_matrices, m_qubit_num);
  m_data = std::make_shared<const Data>(Data{karus_matrices, m_data->pauli_map});
}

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
    case NoiseOpType::PAULI_MAP: return RozudavError(NoiseUtils::tensor_map(pauli_map(), other.pauli_map()));
    // This error goes to bit 0 (the first qubit), as its letter comes first in a map key.
    case NoiseOpType::KARUS_MATRICES:
      return RozudavError(get_tensor_matrices(other.stored_karus(), stored_karus()));
  }
  KORVO_THROW("NoiseOpType error.");
}

RozudavError RozudavError::expand(const RozudavError& other) {
  if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("expand qubit num error");
  return RozudavError(get_compose_karus_matrices(other.karus_or_derived(), karus_or_derived()));
}

RozudavError RozudavError::compose(const RozudavError& other) {
  if (m_qubit_num != other.m_qubit_num) throw std::runtime_error("compose qubit num error");
  return RozudavError(get_compose_karus_matrices(karus_or_derived(), other.karus_or_derived()));
}

void RozudavError::tensor_inplace() {
  switch (m_error_type) {
    case NoiseOpType::PAULI_MAP: *this = RozudavError(NoiseUtils::tensor_map(pauli_map(), pauli_map())); return;
    case NoiseOpType::KARUS_MATRICES:
      *this = RozudavError(get_tensor_matrices(stored_karus(), stored_karus()));
      return;
  }
  KORVO_THROW("NoiseOpType error.");
}

void RozudavError::expand_inplace() { compose_inplace(); }

void RozudavError::compose_inplace() {
  const KarusMatrices list = karus_or_derived();
  *this = RozudavError(get_compose_karus_matrices(list, list));
}

}  // namespace Korvo3
