#include "MpsTestSupport.h"

#include <cmath>

namespace mps_test {

QStateMPS zero_chain(size_t n) {
  QStateMPS s;
  s.init_state(0, 0, n);
  return s;
}

QStateMPS chain_of(const Vector& amplitudes, size_t n) {
  QStateMPS s;
  s.init_state(n, List(amplitudes.data(), amplitudes.data() + amplitudes.size()));
  s.init_state(0, 0, n);
  return s;
}

Vector dense(const QStateMPS& s) {
  const List v = s.get_state_vector();
  return Eigen::Map<const Vector>(v.data(), static_cast<Eigen::Index>(v.size()));
}

List list_of(const Matrix& m) {
  List l;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) l.push_back(m(r, c));
  return l;
}

MPSMatrix mps_matrix(const Matrix& m) { return m; }

Matrix partial_trace(const Vector& psi, const std::vector<size_t>& qubits) {
  const size_t k = qubits.size();
  const Eigen::Index side = Eigen::Index(1) << k;
  Matrix rho = Matrix::Zero(side, side);
  uint64_t mask = 0;
  for (size_t q : qubits) mask |= uint64_t{1} << q;
  auto sub = [&](uint64_t index) {
    uint64_t s = 0;
    for (size_t j = 0; j < k; ++j) s |= ((index >> qubits[j]) & 1u) << (k - 1 - j);
    return s;
  };
  for (uint64_t i = 0; i < uint64_t(psi.size()); ++i)
    for (uint64_t j = 0; j < uint64_t(psi.size()); ++j)
      if ((i & ~mask) == (j & ~mask)) rho(sub(i), sub(j)) += psi(i) * std::conj(psi(j));
  return rho;
}

std::vector<double> marginals(const Vector& psi, const std::vector<size_t>& qubits) {
  std::vector<double> p(size_t{1} << qubits.size(), 0.0);
  for (uint64_t i = 0; i < uint64_t(psi.size()); ++i) {
    uint64_t j = 0;
    for (size_t b = 0; b < qubits.size(); ++b) j |= ((i >> qubits[b]) & 1u) << b;
    p[j] += std::norm(psi(i));
  }
  return p;
}

Matrix diag(std::initializer_list<cd> values) {
  Vector v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (cd x : values) v(i++) = x;
  return v.asDiagonal();
}

bool within_four_sigma(double count, double shots, double p) {
  return std::abs(count - shots * p) <= 4.0 * std::sqrt(shots * p * (1.0 - p)) + 1.0;
}

}  // namespace mps_test
