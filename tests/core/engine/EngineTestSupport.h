#pragma once
// Shared pieces of the engine tests: conversions between the engine's lists
// and the dense reference, gate matrices written from their definitions, and
// guards that restore process-wide settings.

#include <omp.h>

#include <cmath>
#include <complex>
#include <vector>

#include "Core/RozudavMachine/CPUQVM/CPUAvx2.h"
#include "Core/RozudavMachine/CPUQVM/QStateCPU.h"
#include "reference/DenseReference.h"
#include "reference/OpenMpThreads.h"

namespace engine_test {

using ThreadCount = reference::OpenMpThreads;

using reference::cd;
using reference::Matrix;
using reference::Vector;

inline std::vector<cd> to_list(const Vector& v) { return std::vector<cd>(v.data(), v.data() + v.size()); }

inline Vector to_vector(const std::vector<cd>& list) {
  Vector v(static_cast<Eigen::Index>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) v(static_cast<Eigen::Index>(i)) = list[i];
  return v;
}

// Row-major list of a matrix, as the engine takes it.
inline std::vector<cd> row_major(const Matrix& m) {
  std::vector<cd> list;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) list.push_back(m(r, c));
  return list;
}

template <class T>
double tolerance() {
  return std::is_same_v<T, double> ? 1e-12 : 2e-5;
}

inline double max_difference(const Vector& a, const Vector& b) { return (a - b).cwiseAbs().maxCoeff(); }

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

inline Matrix mat2(cd a, cd b, cd c, cd d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}

inline Matrix diag(std::vector<cd> entries) {
  Matrix m = Matrix::Zero(entries.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) m(i, i) = entries[i];
  return m;
}

inline cd phase(double angle) { return std::polar(1.0, angle); }

inline Matrix projector(int bit) { return bit ? diag({0, 1}) : diag({1, 0}); }

// Two-qubit operator with `control_block` acting when the HIGH index bit is 1.
inline Matrix high_controlled(const Matrix& u) {
  return reference::kron(projector(0), Matrix::Identity(2, 2)) + reference::kron(projector(1), u);
}

// Sends three- to five-qubit gates to the portable kernels while alive.
class PortableKernels {
 public:
  PortableKernels() { Korvo3::internal::force_portable_kernels(true); }
  ~PortableKernels() { Korvo3::internal::force_portable_kernels(false); }
};

}  // namespace engine_test
