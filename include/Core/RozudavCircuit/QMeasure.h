#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

struct Qubit {
  uint64_t m_index = 0;

  Qubit() = default;
  explicit Qubit(uint64_t index) : m_index(index) {}
  bool operator==(const Qubit&) const = default;
};

// A classical bit: a word that every maker leaves 0, then the bit index.
struct CBit {
  uint64_t m_reserved = 0;
  uint64_t m_index = 0;

  CBit() = default;
  explicit CBit(uint64_t index) : m_index(index) {}
  CBit(uint64_t reserved, uint64_t index) : m_reserved(reserved), m_index(index) {}
  bool operator==(const CBit&) const = default;
};

// Measurement of one qubit into one classical bit. The read-out matrix is
// the identity until a noise model sets an error.
class QMeasure : public Operation {
 public:
  Qubit m_qubit;
  CBit m_cbit;
  std::vector<std::vector<double>> m_read_out_probs;

  QMeasure(Qubit qubit, CBit cbit);

  std::vector<uint64_t> qubits() const { return {m_qubit.m_index}; }
  uint64_t get_qubit() const { return m_qubit.m_index; }
  CBit get_cbit() const { return m_cbit; }
  const std::vector<std::vector<double>>& get_read_out_probs() const { return m_read_out_probs; }
  void set_read_out_error(const std::vector<std::vector<double>>& probs) { m_read_out_probs = probs; }

  // "MEASURE q[i],c[j]"; raises the running maxima to cover i and j.
  std::string ir_str(size_t& max_qubit, size_t& max_cbit) const;
};

}  // namespace Korvo3
