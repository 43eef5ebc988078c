#pragma once
// Density-matrix arithmetic for checking noise channels, independent of the
// library: Kraus lists are read row-major and act as rho -> sum K rho K^dagger.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/Noise/NoiseUtils.h"
#include "reference/DenseReference.h"

namespace channel {

using reference::cd;
using reference::Matrix;

inline Eigen::Index side_of(size_t entries) {
  Eigen::Index side = 0;
  while (static_cast<size_t>(side * side) < entries) ++side;
  return side;
}

inline Matrix to_eigen(const Korvo3::KarusMatrix& flat) {
  const Eigen::Index d = side_of(flat.size());
  Matrix m(d, d);
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) m(r, c) = flat[static_cast<size_t>(r * d + c)];
  return m;
}

inline Korvo3::KarusMatrix flatten(const Matrix& m) {
  Korvo3::KarusMatrix flat;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) flat.push_back(m(r, c));
  return flat;
}

inline std::vector<Matrix> to_eigen(const Korvo3::KarusMatrices& list) {
  std::vector<Matrix> out;
  for (const auto& k : list) out.push_back(to_eigen(k));
  return out;
}

inline Matrix apply_kraus(const std::vector<Matrix>& kraus, const Matrix& rho) {
  Matrix out = Matrix::Zero(rho.rows(), rho.cols());
  for (const auto& k : kraus) out += k * rho * k.adjoint();
  return out;
}

inline Matrix apply_kraus(const Korvo3::KarusMatrices& kraus, const Matrix& rho) { return apply_kraus(to_eigen(kraus), rho); }

// Column-stacking superoperator: vec(K rho K^dagger) = (conj(K) (x) K) vec(rho).
// Two Kraus lists are one channel exactly when their superoperators agree.
inline Matrix superop(const std::vector<Matrix>& kraus) {
  if (kraus.empty()) return Matrix();  // compares unequal to any channel
  const Eigen::Index d = kraus.front().rows();
  Matrix s = Matrix::Zero(d * d, d * d);
  for (const auto& k : kraus) s += reference::kron(k.conjugate(), k);
  return s;
}

inline Matrix superop(const Korvo3::KarusMatrices& kraus) { return superop(to_eigen(kraus)); }

// Superoperator of an arbitrary linear map on d x d matrices.
inline Matrix superop_of(const std::function<Matrix(const Matrix&)>& map, Eigen::Index d) {
  Matrix s(d * d, d * d);
  for (Eigen::Index c = 0; c < d; ++c)
    for (Eigen::Index r = 0; r < d; ++r) {
      Matrix unit = Matrix::Zero(d, d);
      unit(r, c) = 1;
      Matrix image = map(unit);
      s.col(c * d + r) = Eigen::Map<Eigen::VectorXcd>(image.data(), d * d);
    }
  return s;
}

inline Matrix completeness(const Korvo3::KarusMatrices& kraus) {
  const auto list = to_eigen(kraus);
  if (list.empty()) return Matrix();
  Matrix sum = Matrix::Zero(list.front().rows(), list.front().cols());
  for (const auto& k : list) sum += k.adjoint() * k;
  return sum;
}

inline Matrix random_density(Eigen::Index d, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix g(d, d);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = cd(normal(engine), normal(engine));
  Matrix rho = g * g.adjoint();
  return rho / rho.trace();
}

// The Pauli string `key` with letter j on qubit j (bit j of the index).
inline Matrix pauli_string(const std::string& key) {
  const size_t n = key.size();
  Matrix m = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (size_t j = 0; j < n; ++j) m = reference::embed(reference::pauli(key[j]), {j}, n) * m;
  return m;
}

// rho -> sum_k w_k / (sum w) P_k rho P_k.
inline Matrix apply_map(const Korvo3::PauliMap& map, const Matrix& rho) {
  double total = 0;
  for (const auto& [key, w] : map) total += w;
  Matrix out = Matrix::Zero(rho.rows(), rho.cols());
  for (const auto& [key, w] : map) {
    const Matrix p = pauli_string(key);
    out += (w / total) * p * rho * p.adjoint();
  }
  return out;
}

inline ::testing::AssertionResult near(const Matrix& a, const Matrix& b, double tolerance = 1e-12) {
  if (a.rows() != b.rows() || a.cols() != b.cols())
    return ::testing::AssertionFailure() << "shapes differ: " << a.rows() << "x" << a.cols() << " vs " << b.rows()
                                         << "x" << b.cols();
  const double diff = (a - b).cwiseAbs().maxCoeff();
  if (diff <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "max difference " << diff << "\n" << a << "\nvs\n" << b;
}

// Runs `action`, expecting an exception of type E whose text is exactly `text`.
template <typename E = std::runtime_error, typename F>
::testing::AssertionResult throws_with(F&& action, const std::string& text) {
  try {
    action();
  } catch (const E& e) {
    if (text == e.what()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message \"" << e.what() << "\", expected \"" << text << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "wrong exception type, message \"" << e.what() << "\"";
  }
  return ::testing::AssertionFailure() << "nothing thrown, expected \"" << text << "\"";
}

}  // namespace channel
