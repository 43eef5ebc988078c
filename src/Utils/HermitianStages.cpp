#include "Utils/internal/HermitianStages.h"

#include <algorithm>
#include <complex>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/Householder>

#include "Core/Cancellation.h"

// Each loop below is the loop of the Eigen 3.4 function it names, with a
// checkpoint at the top of its body; everything inside a step is Eigen's.

namespace Utils {

namespace {

using Eigen::Index;
using Complex = std::complex<double>;

// The block of reflections HouseholderSequence applies at once.
constexpr Index kReflectionBlock = 48;

}  // namespace

// internal::tridiagonalization_inplace(matA, hCoeffs)
void reduce_to_tridiagonal(Eigen::MatrixXcd& matrix, Eigen::VectorXcd& coefficients) {
  const Index n = matrix.rows();
  coefficients.setZero(std::max<Index>(n - 1, 1));
  for (Index i = 0; i < n - 1; ++i) {
    Korvo3::cancellation::checkpoint();
    const Index remaining = n - i - 1;
    double beta = 0;
    Complex h;
    matrix.col(i).tail(remaining).makeHouseholderInPlace(h, beta);
    // The similarity A = H A H' with H = I - h v v', v = matrix.col(i).tail(remaining).
    matrix.col(i).coeffRef(i + 1) = 1;
    coefficients.tail(remaining).noalias() =
        matrix.bottomRightCorner(remaining, remaining).selfadjointView<Eigen::Lower>() *
        (std::conj(h) * matrix.col(i).tail(remaining));
    coefficients.tail(remaining) +=
        (std::conj(h) * -0.5 * coefficients.tail(remaining).dot(matrix.col(i).tail(remaining))) *
        matrix.col(i).tail(remaining);
    matrix.bottomRightCorner(remaining, remaining)
        .selfadjointView<Eigen::Lower>()
        .rankUpdate(matrix.col(i).tail(remaining), coefficients.tail(remaining), Complex(-1));
    matrix.col(i).coeffRef(i + 1) = beta;
    coefficients.coeffRef(i) = h;
  }
}

// internal::computeFromTridiagonal_impl(diag, subdiag, maxIterations, computeEigenvectors, eivec)
bool tridiagonal_eigen(Eigen::VectorXd& diagonal, Eigen::VectorXd& sub_diagonal, Eigen::MatrixXd* vectors) {
  const Index n = diagonal.size();
  if (vectors != nullptr) vectors->setIdentity(n, n);
  const double consider_as_zero = std::numeric_limits<double>::min();
  const double precision_inv = 1.0 / std::numeric_limits<double>::epsilon();
  const Index max_iterations = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>::m_maxIterations * n;
  Index end = n - 1, start = 0, iterations = 0;
  while (end > 0) {
    Korvo3::cancellation::checkpoint();
    for (Index i = start; i < end; ++i) {
      if (std::abs(sub_diagonal[i]) < consider_as_zero) {
        sub_diagonal[i] = 0;
      } else {
        // |subdiag[i]| <= epsilon * sqrt(|diag[i]| + |diag[i+1]|), scaled against underflow.
        const double scaled = precision_inv * sub_diagonal[i];
        if (scaled * scaled <= std::abs(diagonal[i]) + std::abs(diagonal[i + 1])) sub_diagonal[i] = 0;
      }
    }
    // The largest unreduced block at the end.
    while (end > 0 && sub_diagonal[end - 1] == 0) end--;
    if (end <= 0) break;
    if (++iterations > max_iterations) return false;
    start = end - 1;
    while (start > 0 && sub_diagonal[start - 1] != 0) start--;
    Eigen::internal::tridiagonal_qr_step<Eigen::ColMajor>(diagonal.data(), sub_diagonal.data(), start, end,
                                                          vectors != nullptr ? vectors->data() : nullptr, n);
  }
  // Eigen's selection sort, a column swap a value.
  for (Index i = 0; i < n - 1; ++i) {
    Index k = 0;
    diagonal.segment(i, n - i).minCoeff(&k);
    if (k > 0) {
      std::swap(diagonal[i], diagonal[k + i]);
      if (vectors != nullptr) vectors->col(i).swap(vectors->col(k + i));
    }
  }
  return true;
}

// Tridiagonalization::matrixQ() * columns, that is
// HouseholderSequence::applyThisOnTheLeft(columns)
void apply_reduction(const Eigen::MatrixXcd& reduced, const Eigen::VectorXcd& coefficients,
                     Eigen::MatrixXcd& columns) {
  const Index n = reduced.rows(), length = n - 1;
  const auto conjugated = coefficients.conjugate();
  if (length < kReflectionBlock || columns.cols() <= 1) {
    Eigen::HouseholderSequence<Eigen::MatrixXcd, std::decay_t<decltype(conjugated)>> q(reduced, conjugated);
    q.setLength(std::max<Index>(length, 0)).setShift(1);
    q.applyThisOnTheLeft(columns);
    return;
  }
  // At least two blocks, the first (at the end of the sequence) full.
  const Index block = length < 2 * kReflectionBlock ? (length + 1) / 2 : kReflectionBlock;
  for (Index i = 0; i < length; i += block) {
    Korvo3::cancellation::checkpoint();
    const Index end = length - i, k = std::max<Index>(0, end - block), size = end - k, start = k + 1;
    const Eigen::Block<const Eigen::MatrixXcd> reflections(reduced, start, k, n - start, size);
    Eigen::Block<Eigen::MatrixXcd> part(columns, start, 0, n - start, columns.cols());
    Eigen::internal::apply_block_householder_on_the_left(part, reflections, conjugated.segment(k, size), true);
  }
}

}  // namespace Utils
