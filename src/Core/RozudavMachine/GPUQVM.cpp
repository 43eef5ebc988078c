#include "Core/RozudavMachine/GPUQVM.h"

#include <utility>

#include "ShotRuns.h"

namespace Korvo3 {

void GPUQVM::run(QProg prog, size_t shots, NoiseModel model) {
  reset_traversal_for_run();
  run_operations(*this, prog.operations(), prog.qubits_num(), shots, std::move(model));
}

}  // namespace Korvo3
