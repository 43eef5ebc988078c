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
  // One instance per thread, whose errors come from `m_model`. Runs do not
  // use it: each has a walker of its own (below), so a run started inside
  // another on the same thread (from a signal handler) leaves the outer one's
  // program and model alone, and nothing of a run stays behind it.
  static NoiseCircuit& get_instance();

  // A walker whose errors come from `noise` (which must outlive it) rather
  // than from `m_model`, which stays empty: the run's model is not copied.
  explicit NoiseCircuit(const NoiseLookup& noise) : m_noise(&noise) {}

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
  void insert_error(const RozudavError& error, const std::vector<size_t>& targets);
  const NoiseModel& model() const { return m_noise ? m_noise->model() : m_model; }

  const NoiseLookup* m_noise = nullptr;
  std::vector<const std::vector<RozudavError>*> m_lists;  // a gate's error lists, reused
};

}  // namespace Korvo3
