#pragma once

#include <cstddef>
#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

namespace Korvo3 {

// A static circuit's gates, to be applied one operation after the other:
// the gates as they are, or grouped into blocks of a few qubits as
// QProg::collect_nq_blocks groups them. A block's gate (a 16 x 16 matrix for
// four qubits) is made when a range of operations is asked for, so a long
// circuit's blocks need never all be held at once.
class BlockedGates {
 public:
  // One operation per gate.
  explicit BlockedGates(std::vector<QGate> gates);
  // Blocks of at most `n` qubits, the same operations in the same order as
  // collect_nq_blocks(n) of a program of these gates, with the same errors:
  // gates of more than two qubits other than barriers are refused.
  BlockedGates(std::vector<QGate> gates, size_t n);

  size_t size() const;
  // Operations [first, last).
  std::vector<QGate> make(size_t first, size_t last) const;
  // The gates themselves when each is one operation, else null: a caller
  // that applies them all needs no copy (a short circuit's call is mostly
  // such copies).
  const std::vector<QGate>* unblocked() const;
  // Every operation, the gates moved out when each is one operation.
  std::vector<QGate> all() &&;

 private:
  // A block: its gates' numbers and its qubits; a gate kept in place: its
  // number and no qubits.
  struct Operation {
    std::vector<size_t> members;
    std::vector<size_t> qubits;
  };

  std::vector<QGate> m_gates;
  bool m_blocked = false;
  std::vector<Operation> m_operations;
};

}  // namespace Korvo3
