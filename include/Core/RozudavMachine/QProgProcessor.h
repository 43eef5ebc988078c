#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Core/RozudavCircuit/ProgramNodes.h"

namespace Korvo3 {

// The walker's context. Circuits reach the derived classes with their dagger
// and control records already resolved into their nodes, so `dagger` and
// `controls` only carry what a caller sets around a walk; the measurement
// records serve the sampling path.
struct TraversalInfo {
  bool dagger = false;
  std::vector<uint64_t> controls;
  bool optimize_measure = false;
  // Record i measures measure_qubits[i] into classical bit measure_cbits[i];
  // a classical bit occurs at most once.
  std::vector<uint64_t> measure_qubits;
  std::vector<uint64_t> measure_cbits;
  // P(report 0 | true r), r = 0, 1, of record i's read-out matrix.
  std::vector<std::array<double, 2>> measure_read_zero;
};

// Walks the nodes of a program or a circuit and hands each node kind to a
// virtual operation. A circuit applies exactly the operator its flattening
// (QCircuit::gate_operations) defines, whatever the nesting of daggered and
// controlled circuits, since it is walked through its flattened gates.
class QProgProcessor {
 public:
  QProgProcessor() = default;
  QProgProcessor(const QProgProcessor&) = default;
  QProgProcessor& operator=(const QProgProcessor&) = default;
  virtual ~QProgProcessor() = default;

  virtual void process_gate(const QGate& gate);
  virtual void process_karus(const Karus& karus);
  virtual void process_measure(const QMeasure& measure);
  // A dynamic program, or one holding a dynamic program at any depth, is
  // refused (std::invalid_argument): no walker evaluates a classical
  // condition, and walking the body unconditionally would give a wrong state.
  virtual void process_program(const QProg& program);
  virtual void process_circuit(const QCircuit& circuit);

  // Forward or backward over the list; nested programs run inline and
  // forward, whatever `reverse` says. A program node that is dynamic or
  // holds a dynamic program at any depth is refused, as process_program
  // refuses it, before any node is walked.
  template <typename Node>
  void process_operations(const std::vector<Node>& nodes, bool reverse);

  // The measurement pre-pass: leaves `optimize_measure` true only when no
  // gate touches a qubit after its measurement, no gate that is not unitary
  // (a projector, an oracle whose matrix is not) follows a measurement, no
  // noise node occurs and every read-out matrix is one the shot-by-shot
  // read-out takes (it refuses the others), so that every shot may be
  // sampled from one final state.
  template <typename Node>
  void pre_process_operations(const std::vector<Node>& nodes);
  void pre_process_gate(const QGate& gate);
  void pre_process_circuit(const QCircuit& circuit);
  void pre_process_measure(const QMeasure& measure);
  // A noise node asks for a fresh random choice in every shot.
  void pre_process_karus(const Karus& karus);

  bool is_optimize_measure() const { return m_traversal_info.optimize_measure; }
  void set_optimize_status(bool status) { m_traversal_info.optimize_measure = status; }

  // Dagger off, no controls, the flag set, no measurement records: the state
  // every run starts the pre-pass from.
  void reset_traversal_for_run();

  TraversalInfo m_traversal_info;

 private:
  void dispatch(const QProgNode& node);
  void dispatch(const QCircuitNode& node);
  void pre_dispatch(const QProgNode& node);
  void pre_dispatch(const QCircuitNode& node);
};

extern template void QProgProcessor::process_operations(const std::vector<QProgNode>&, bool);
extern template void QProgProcessor::process_operations(const std::vector<QCircuitNode>&, bool);
extern template void QProgProcessor::pre_process_operations(const std::vector<QProgNode>&);
extern template void QProgProcessor::pre_process_operations(const std::vector<QCircuitNode>&);

}  // namespace Korvo3
