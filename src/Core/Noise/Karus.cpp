#include "Core/Noise/Karus.h"

#include "Core/RozudavCircuit/InputLimits.h"

namespace Korvo3 {

Karus::Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices)
    : m_qubits(qubits), m_karus_matrices(matrices) {
  check_register_indices(m_qubits, "qubit", "Karus");
}

}  // namespace Korvo3
