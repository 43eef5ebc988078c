#pragma once

#include "Core/Noise/NoiseModel.h"
#include "Core/RozudavCircuit/QProg.h"
#include "Core/RozudavMachine/QProgProcessor.h"

namespace Korvo3 {

// A walker that writes a noisy copy of the program it walks into `m_prog`:
// every gate, with the dagger flag and controls gathered by the walk folded
// in, followed by the errors `m_model` holds for it; every measurement with
// the read-out matrix of its qubit; noise nodes of the program unchanged. The
// copy is flat: circuits and nested programs appear gate by gate.
//
// Errors are looked up on a gate's target qubits, so a controlled one-qubit
// gate gets the errors of its target, and they act on those same qubits.
// Pauli-map errors draw their gates while being inserted, so each walk gives
// its own random program.
class NoiseCircuit : public QProgProcessor {
 public:
  // One instance per thread: concurrent noisy runs never share a half-written
  // program. A run sets the model, clears `m_prog` and resets the walker
  // before every walk.
  static NoiseCircuit& get_instance();

  NoiseCircuit(const NoiseCircuit&) = delete;
  NoiseCircuit& operator=(const NoiseCircuit&) = delete;

  // Kinds above 52 (barrier, measure, echo, idle) are dropped.
  void process_gate(const QGate& gate) override;
  void process_karus(const Karus& karus) override;
  // The model's matrix for the qubit, else its matrix for every qubit, else
  // the measurement's own.
  void process_measure(const QMeasure& measure) override;

  QProg m_prog;
  NoiseModel m_model;

 private:
  NoiseCircuit() = default;
};

}  // namespace Korvo3
