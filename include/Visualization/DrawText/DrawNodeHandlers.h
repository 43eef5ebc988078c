#pragma once
// Visitors that take the operations of a drawing's layers one at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/RozudavCircuit/ProgramNodes.h"

namespace Korvo3 {

class DrawPicture;

// The kinds of a QProgOperation, in the order of its alternatives.
enum class QProgNodeType : int32_t {
  GATE_NODE = 0,
  CIRCUIT_NODE = 1,
  KARUS_NODE = 2,
  MEASURE_NODE = 3,
  PROG_NODE = 4,
};

template <typename Operation>
class AbstractHandleNodes {
 public:
  virtual void handle_measure_node(Operation op) = 0;
  virtual void handle_gate_node(Operation op) = 0;
  virtual void handle_circuit_node(Operation op) = 0;
  virtual void handle_prog_node(Operation op) = 0;

  // Noise nodes, and kinds outside the five, are passed over.
  virtual void handle_work(QProgNodeType kind, Operation op) {
    switch (kind) {
      case QProgNodeType::GATE_NODE: handle_gate_node(op); break;
      case QProgNodeType::CIRCUIT_NODE: handle_circuit_node(op); break;
      case QProgNodeType::MEASURE_NODE: handle_measure_node(op); break;
      case QProgNodeType::PROG_NODE: handle_prog_node(op); break;
      default: break;
    }
  }

 protected:
  // Visitors live on their user's stack and are never deleted through the base.
  ~AbstractHandleNodes() = default;
};

// Places each operation on the wires of a picture.
class DrawByLayer : public AbstractHandleNodes<QProgOperation&> {
 public:
  explicit DrawByLayer(DrawPicture* picture) : m_picture(picture) {}

  void handle_measure_node(QProgOperation& op) override;
  void handle_gate_node(QProgOperation& op) override;
  void handle_circuit_node(QProgOperation& op) override;
  void handle_prog_node(QProgOperation& op) override;

 private:
  DrawPicture* m_picture;
};

// Appends the qubits of each operation to a caller's list, unsorted and with
// repeats.
class GetUsedQubits : public AbstractHandleNodes<QProgOperation&> {
 public:
  explicit GetUsedQubits(std::vector<size_t>& qubits) : m_qubits(qubits) {}

  void handle_measure_node(QProgOperation& op) override;
  void handle_gate_node(QProgOperation& op) override;
  void handle_circuit_node(QProgOperation& op) override;
  void handle_prog_node(QProgOperation& op) override;

 private:
  std::vector<size_t>& m_qubits;
};

}  // namespace Korvo3
