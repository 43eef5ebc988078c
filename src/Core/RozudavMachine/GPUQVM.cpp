/*
 * Runs a program for a number of shots: a noise model becomes a NoiseLookup, then the
 * classical-control check and traversal reset come before run_operations walks the operations.
 */
#include "Core/RozudavMachine/GPUQVM.h"

#include <utility>

#include "Core/RozudavCircuit/internal/ClassicalControl.h"
#include "ShotRuns.h"

namespace Korvo3 {

void GPUQVM::run(QProg prog, size_t shots, const NoiseModel& model) { run(std::move(prog), shots, NoiseLookup(model)); }

void GPUQVM::run(QProg prog, size_t shots, const NoiseLookup& noise) {
  internal::refuse_classical_control(prog, "GPUQVM::run");
  reset_traversal_for_run();
  run_operations(*this, prog.operations(), prog.qubits_num(), shots, noise);
}

}  // namespace Korvo3
