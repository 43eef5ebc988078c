// A consumer's own Eigen products beside the library's objects, built with
// the consumer's vector flags (ctest Docs.cmake_project.*): products large
// enough for Eigen's packed kernels, on matrices this program allocates and
// on ones the library allocated, grown and freed on this side. Exits 1 on a
// wrong value.
#include <complex>
#include <cstdio>
#include <cstdlib>

#include "Korvo3.h"

// In a file of its own that includes no header of the library's.
Eigen::MatrixXcd sandwich(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b);

namespace {

// sum_kl a(i,k) b(k,l) conj(a(j,l)), term by term.
Eigen::MatrixXcd sandwich_by_sums(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  const Eigen::Index n = a.rows();
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      for (Eigen::Index k = 0; k < n; ++k)
        for (Eigen::Index l = 0; l < n; ++l) out(i, j) += a(i, k) * b(k, l) * std::conj(a(j, l));
  return out;
}

bool check(const char* what, double error) {
  std::printf("%s: %.3g\n", what, error);
  return error < 1e-12;
}

}  // namespace

int main() {
  using namespace Korvo3;
  std::srand(7);
  bool right = true;
  for (const Eigen::Index n : {8, 24, 97}) {
    const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n), b = Eigen::MatrixXcd::Random(n, n);
    const Eigen::MatrixXcd expected = sandwich_by_sums(a, b);
    const Eigen::MatrixXcd here = a * b * a.adjoint();
    right = check("a b a^dagger here", (here - expected).norm() / expected.norm()) && right;
    right = check("a b a^dagger in a file without the library's headers",
                  (sandwich(a, b) - expected).norm() / expected.norm()) && right;
  }
  // A unitary of three qubits that the library allocated, multiplied, grown
  // and freed on this side.
  QCircuit circuit;
  circuit << create_gate("H", {0}, {}) << create_gate("CNOT", {0, 2}, {}) << create_gate("RY", {1}, {0.3})
          << create_gate("CP", {2, 1}, {0.7});
  Eigen::MatrixXcd u = circuit.matrix();
  const Eigen::MatrixXcd b = Eigen::MatrixXcd::Random(8, 8);
  const Eigen::MatrixXcd expected = sandwich_by_sums(u, b);
  right = check("u b u^dagger", (u * b * u.adjoint() - expected).norm() / expected.norm()) && right;
  right = check("u u^dagger - 1", (u * u.adjoint() - Eigen::MatrixXcd::Identity(8, 8)).norm()) && right;
  u.conservativeResize(40, 40);
  u.bottomRows(32).setZero();
  u.rightCols(32).setZero();
  right = check("u grown, u^dagger u - 1 on its corner",
                ((u.adjoint() * u).topLeftCorner(8, 8) - Eigen::MatrixXcd::Identity(8, 8)).norm()) && right;
  return right ? 0 : 1;
}
