/*
 * Turns flat Kraus lists into Eigen matrices and does the channel arithmetic on those. The
 * overloads that take library lists convert with to_eigen and hand over to the matrix versions.
 * Channels can be compared on one density matrix, or on all inputs at once through superoperators;
 * superop and superop_of stack columns in the same order, so their results can go straight to
 * near.
 */
#include "ChannelMath.h"

namespace channel {

// Finds the smallest side whose square reaches the count: 16 entries give 4, none give 0. The
// count must be a perfect square, since to_eigen reads side * side entries.
Eigen::Index side_of(size_t entries) {
  Eigen::Index side = 0;
  while (static_cast<size_t>(side * side) < entries) ++side;
  return side;
}

Matrix to_eigen(const Korvo3::KarusMatrix& flat) {
  const Eigen::Index d = side_of(flat.size());
  Matrix m(d, d);
  for (Eigen::Index r = 0; r < d; ++r)
    for (Eigen::Index c = 0; c < d; ++c) m(r, c) = flat[static_cast<size_t>(r * d + c)];
  return m;
}

Korvo3::KarusMatrix flatten(const Matrix& m) {
  Korvo3::KarusMatrix flat;
  for (Eigen::Index r = 0; r < m.rows(); ++r)
    for (Eigen::Index c = 0; c < m.cols(); ++c) flat.push_back(m(r, c));
  return flat;
}

std::vector<Matrix> to_eigen(const Korvo3::KarusMatrices& list) {
  std::vector<Matrix> out;
  for (const auto& k : list) out.push_back(to_eigen(k));
  return out;
}

Matrix apply_kraus(const std::vector<Matrix>& kraus, const Matrix& rho) {
  Matrix out = Matrix::Zero(rho.rows(), rho.cols());
  for (const auto& k : kraus) out += k * rho * k.adjoint();
  return out;
}

Matrix apply_kraus(const Korvo3::KarusMatrices& kraus, const Matrix& rho) { return apply_kraus(to_eigen(kraus), rho); }

Matrix superop(const std::vector<Matrix>& kraus) {
  if (kraus.empty()) return Matrix();  // compares unequal to any channel
  const Eigen::Index d = kraus.front().rows();
  Matrix s = Matrix::Zero(d * d, d * d);
  for (const auto& k : kraus) s += reference::kron(k.conjugate(), k);
  return s;
}

Matrix superop(const Korvo3::KarusMatrices& kraus) { return superop(to_eigen(kraus)); }

Matrix superop_of(const std::function<Matrix(const Matrix&)>& map, Eigen::Index d) {
  Matrix s(d * d, d * d);
  for (Eigen::Index c = 0; c < d; ++c)
    for (Eigen::Index r = 0; r < d; ++r) {
      Matrix unit = Matrix::Zero(d, d);
      unit(r, c) = 1;
      Matrix image = map(unit);
      // Eigen stores columns one after another, so the unit matrix at (r, c) is basis vector c * d
      // + r. With d = 2, the unit at (1, 0) fills column 1.
      s.col(c * d + r) = Eigen::Map<Eigen::VectorXcd>(image.data(), d * d);
    }
  return s;
}

// Sums K^dagger K, which is the identity exactly when the channel preserves the trace.
Matrix completeness(const Korvo3::KarusMatrices& kraus) {
  const auto list = to_eigen(kraus);
  if (list.empty()) return Matrix();
  Matrix sum = Matrix::Zero(list.front().rows(), list.front().cols());
  for (const auto& k : list) sum += k.adjoint() * k;
  return sum;
}

Matrix random_density(Eigen::Index d, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Matrix g(d, d);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = cd(normal(engine), normal(engine));
  // g times its adjoint is Hermitian with no negative eigenvalue; dividing by the trace then makes
  // it a density matrix.
  Matrix rho = g * g.adjoint();
  return rho / rho.trace();
}

Matrix pauli_string(const std::string& key) {
  const size_t n = key.size();
  Matrix m = Matrix::Identity(Eigen::Index(1) << n, Eigen::Index(1) << n);
  for (size_t j = 0; j < n; ++j) m = reference::embed(reference::pauli(key[j]), {j}, n) * m;
  return m;
}

Matrix apply_map(const Korvo3::PauliMap& map, const Matrix& rho) {
  double total = 0;
  // Weights need not sum to 1, but their sum must not be zero: 0.3 and 0.3 each act as 0.5.
  for (const auto& [key, w] : map) total += w;
  Matrix out = Matrix::Zero(rho.rows(), rho.cols());
  for (const auto& [key, w] : map) {
    const Matrix p = pauli_string(key);
    out += (w / total) * p * rho * p.adjoint();
  }
  return out;
}

::testing::AssertionResult near(const Matrix& a, const Matrix& b, double tolerance) {
  // The shapes are compared first because Eigen cannot subtract matrices of different sizes.
  if (a.rows() != b.rows() || a.cols() != b.cols())
    return ::testing::AssertionFailure() << "shapes differ: " << a.rows() << "x" << a.cols() << " vs " << b.rows()
                                         << "x" << b.cols();
  const double diff = (a - b).cwiseAbs().maxCoeff();
  if (diff <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "max difference " << diff << "\n" << a << "\nvs\n" << b;
}

}  // namespace channel
