#pragma once

#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Korvo3 {

// The result of a run. An outcome key has one character per classical bit
// written during the run ("1" or "0"), the highest bit index leftmost: bits
// 3, 1 and 0 holding 1, 0 and 1 give "101".
class QResult {
 public:
  size_t m_shots = 0;
  std::vector<size_t> m_qubits;
  // Bit q of an amplitude's index belongs to qubit q.
  std::vector<std::complex<double>> m_state_vector;
  std::map<size_t, bool> m_cbits;
  std::unordered_map<std::string, size_t> m_counts;

  // Counts the current classical bits as one more shot.
  void store_measure_result();
  // The key of the current classical bits.
  std::string outcome_key() const;

  // With counts: count / shots at the index each key reads as in base 2 (the
  // list spans the longest key; the qubit list is not consulted). Without:
  // the probabilities of the listed qubits (all qubits when empty) from the
  // final state, the first listed qubit being bit 0 of the index.
  std::vector<double> get_prob_list(const std::vector<size_t>& qubits) const;
  // The same keyed by outcome text: the count keys themselves, or, from the
  // state, texts whose rightmost character is the first listed qubit (all
  // the run's qubits when the list is empty).
  std::map<std::string, double> get_prob_dict(const std::vector<size_t>& qubits) const;
  // The probabilities from the final state whatever the counts hold.
  std::vector<double> get_state_prob_list(const std::vector<size_t>& qubits) const;

 private:
  size_t state_qubits() const;
  void check_state_qubits(const std::vector<size_t>& qubits, const char* function, int line) const;
};

}  // namespace Korvo3
