#pragma once
// Shared pieces of the engine tests: conversions between the engine's lists
// and the dense reference, gate matrices written from their definitions, and
// guards that restore process-wide settings.

#include <omp.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"
#include "Core/Noise/RozudavError.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "reference/DenseReference.h"
#include "reference/OpenMpThreads.h"

namespace engine_test {

using ThreadCount = reference::OpenMpThreads;

using reference::cd;
using reference::Matrix;
using reference::Vector;

std::vector<cd> to_list(const Vector& v);

// `count` amplitudes with real and imaginary parts drawn uniformly from
// [-1, 1) by a generator seeded with `seed`: not normalised.
std::vector<cd> seeded_amplitudes(size_t count, unsigned seed);

// The qubits 0 .. n-1.
std::vector<size_t> first_qubits(size_t n);

Vector to_vector(const std::vector<cd>& list);

// A noisy expectation value of the `terms` (each of coefficient 1) on `n`
// qubits, `shots` shots each: RY on every qubit, a chain of CNOTs, RY again,
// `error` after every RY, every qubit measured. Its inputs are made here;
// the call seeds its thread's engine before it runs.
std::function<void()> noisy_expectation(size_t n, const Korvo3::RozudavError& error,
                                        const std::vector<std::string>& terms, size_t shots);

// Row-major list of a matrix, as the engine takes it.
std::vector<cd> row_major(const Matrix& m);

template <class T>
double tolerance() {
  return std::is_same_v<T, double> ? 1e-12 : 2e-5;
}

double max_difference(const Vector& a, const Vector& b);

// x rounded to T and widened back. The value passes through memory: GCC 12's
// SLP vectoriser drops a double-to-float-to-double round trip kept in registers.
template <class T>
double rounded_to(double x) {
  volatile T narrowed = static_cast<T>(x);
  return narrowed;
}

// A state holding `psi` (rounded to T); returns the amplitudes it really holds.
template <class T>
Vector load(Korvo3::QStateCPU<T>& state, const Vector& psi) {
  const size_t n = static_cast<size_t>(std::log2(static_cast<double>(psi.size())));
  state.init_state(n, to_list(psi));
  return to_vector(state.get_state_vector());
}

// ---- gate matrices from their definitions ----

Matrix mat2(cd a, cd b, cd c, cd d);

Matrix diag(std::vector<cd> entries);

cd phase(double angle);

Matrix projector(int bit);

// Two-qubit operator with `control_block` acting when the HIGH index bit is 1.
Matrix high_controlled(const Matrix& u);

// Sends three- to five-qubit gates to the portable kernels while alive.
class PortableKernels {
 public:
  PortableKernels() { Korvo3::internal::force_portable_kernels(true); }
  ~PortableKernels() { Korvo3::internal::force_portable_kernels(false); }
};

// Keeps three- to five-qubit gates on the AVX2 kernel while alive, on
// processors with AVX-512F too.
class Avx2Kernels {
 public:
  Avx2Kernels() { Korvo3::internal::force_avx2_kernels(true); }
  ~Avx2Kernels() { Korvo3::internal::force_avx2_kernels(false); }
};

}  // namespace engine_test
