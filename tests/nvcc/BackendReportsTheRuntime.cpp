// Runs against the nvcc build: where the CUDA runtime cannot count devices
// (no driver), the GPU machine and backend "GPU" fail with the runtime's own
// text; where it can, a one-qubit expectation value runs. Exit status 0 when
// the behaviour matches.

#include <complex>
#include <iostream>
#include <string>
#include <unordered_map>

#include "Core/RozudavMachine/GPUQVM.h"
#include "Core/RozudavMachine/GPUSimulator/internal/GPURuntime.h"
#include "Operators/ExpectationValue.h"

int main() {
  int count = 0;
  const QCuda::runtime::status_t status = QCuda::runtime::get_device_count(count);
  const std::string expected = status == QCuda::runtime::kSuccess ? "" : QCuda::runtime::error_string(status);
  Korvo3::QProg prog;
  prog << Korvo3::create_gate("H", {0}, {});
  const Korvo3::PauliOperator x(std::unordered_map<std::string, std::complex<double>>{{"X0", {1.0, 0.0}}});
  std::string error;
  double value = 0;
  try {
    value = Korvo3::expval_pauli_operator(prog, x, 1, Korvo3::NoiseModel(), 1, "GPU");
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!expected.empty()) {
    std::cout << "device count fails with \"" << expected << "\"; backend GPU: \"" << error << "\"\n";
    return error == expected ? 0 : 1;
  }
  if (count == 0) {
    std::cout << "no device; backend GPU: \"" << error << "\"\n";
    return error == "can't find gpu." ? 0 : 1;
  }
  std::cout << count << " device(s); <X0> after H = " << value << " " << error << "\n";
  return error.empty() && std::abs(value - 1.0) < 1e-9 ? 0 : 1;
}
