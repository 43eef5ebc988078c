#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseUtils.h"

namespace Korvo3 {

class QCircuit;
class NoiseErrorTable;

// Stored as a 32-bit integer: the value is part of the object layout.
enum class NoiseOpType : int32_t {
  KARUS_MATRICES = 1,
  PAULI_MAP = 2,
};

// A noise process on one or two qubits, given either as Kraus operators or as
// a weighted choice of Pauli strings. Weights are relative: a draw normalises
// them. Wherever Kraus operators are needed and only a map is held, they are
// derived from it as sqrt(w / sum w) * P, so both forms always mean one channel.
// Copies share the operators and the map (a change makes the changed error
// its own): a noise model holds one copy per entry, and a calibrated model
// repeats a handful of errors over many entries. A model of many distinct
// errors holds each one's own storage, so it is kept small: the map as a list
// of its entries, the operators one after another, and none at all where they
// are those the map's letters give (sqrt(w) P, as the standard channels state
// theirs), which are made again, to the bit, when asked for.
class RozudavError {
 public:
  explicit RozudavError(const PauliMap& ops);
  explicit RozudavError(const KarusMatrices& karus_matrices);
  // No move: a moved-from error would hold nothing, and a copy costs a count.
  RozudavError(const RozudavError&) = default;
  RozudavError& operator=(const RozudavError&) = default;

  size_t qubit_num() const { return m_qubit_num; }
  NoiseOpType error_type() const { return m_error_type; }
  // Made on first use and kept; it visits its entries in the order of the
  // map the error was made from.
  const PauliMap& pauli_map() const;
  // The map's entries in that order, without making the map.
  const PauliEntries& pauli_entries() const;

  // The operators of the error; for a map-only error the ones derived from its map.
  KarusMatrices one_qubit_karus_matrices() const;
  // Every K_i (x) K_j of a one-qubit error: the error on each of two qubits.
  KarusMatrices two_qubit_karus_matrices() const;
  // The operators the map alone derives, whatever operators the error stores.
  KarusMatrices map_karus_matrices() const;

  // Each matrix must have the size the error's qubit count gives; an empty
  // list is accepted only on a Pauli-map error (it then derives from its map).
  void set_karus_matrices(const KarusMatrices& karus_matrices);

  // A noise node on `qubits`: as many qubits as the error has, or two for a
  // one-qubit error, which then acts on each of them.
  Karus error_karus(const std::vector<size_t>& qubits) const;

  // Pauli gates of one string drawn from the map by weight: letter j on the
  // j-th listed qubit. A one-qubit error on two qubits draws for each of them.
  QCircuit error_circuit(const std::vector<size_t>& qubits) const;

  // Errors act on the qubits of the list they are applied to in order: the
  // result applies this error to the first qubit and `other` to the second.
  RozudavError tensor(const RozudavError& other);
  // `other` after this error (one-qubit errors only).
  RozudavError expand(const RozudavError& other);
  // This error after `other` (errors of one qubit count).
  RozudavError compose(const RozudavError& other);

  void tensor_inplace();
  void expand_inplace();
  void compose_inplace();

 private:
  friend class NoiseErrorTable;

  struct Data;  // RozudavErrorData.h

  // The stored operators, or those derived from the map when none are stored.
  KarusMatrices karus_or_derived() const;
  KarusMatrices stored_karus() const;

  size_t m_qubit_num = 1;
  NoiseOpType m_error_type = NoiseOpType::KARUS_MATRICES;
  std::shared_ptr<const Data> m_data;
};

}  // namespace Korvo3
