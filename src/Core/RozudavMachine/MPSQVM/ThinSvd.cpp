#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/SVD>

#include "Core/Threads/internal/PerThread.h"


namespace Korvo3::internal {
namespace {

constexpr Eigen::Index kDivideFrom = 16;

// The one-sided Jacobi decompositions kept for reuse: blocks of up to 256
// entries, sixteen shapes.
constexpr Eigen::Index kKeptJacobiEntries = 256;
constexpr size_t kKeptJacobiShapes = 16;

template <class Svd>
bool take(const Svd& svd, ThinSvd& out) {
  // A refused or unconverged decomposition leaves its factors uncomputed:
  // its status is read before they are.
  if (svd.info() != Eigen::Success) return false;
  out.u = svd.matrixU();
  out.s = svd.singularValues();
  out.v = svd.matrixV();
  return out.u.allFinite() && out.v.allFinite() && out.s.allFinite();
}

Eigen::VectorXcd probe(Eigen::Index size, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  Eigen::VectorXcd w(size);
  for (Eigen::Index i = 0; i < size; ++i) w(i) = {normal(engine), normal(engine)};
  return w;
}

// The factors reproduce m and have orthonormal columns, as seen by random
// probe vectors: a wrong factor shows in a probe with certainty short of a
// set of measure zero, at the cost of a few matrix-vector products. The
// bound is far above the rounding of a sound decomposition and far below
// the errors of an unsound one.
bool sound(const Eigen::MatrixXcd& m, const ThinSvd& f) {
  const double bound = 1e-13 * std::sqrt(double(std::max(m.rows(), m.cols())));
  const Eigen::VectorXcd w = probe(m.cols(), 1);
  const Eigen::VectorXcd image = m * w;
  const Eigen::VectorXcd through = f.u * (f.s.cast<std::complex<double>>().asDiagonal() * (f.v.adjoint() * w));
  if (!((image - through).norm() <= bound * m.norm() * w.norm())) return false;
  const Eigen::VectorXcd z = probe(f.s.size(), 2);
  for (const Eigen::MatrixXcd* q : {&f.u, &f.v})
    if (!((q->adjoint() * (*q * z) - z).norm() <= bound * z.norm())) return false;
  return true;
}

}  // namespace

bool thin_svd(const Eigen::MatrixXcd& m, ThinSvd& out) {
  // Divide and conquer reduces to bidiagonal form with blocked products:
  // several times faster than the one-sided Jacobi at a side of a few dozen,
  // ten times at 128. Below 16 columns it would run the Jacobi itself. Eigen 3.4.0's version can return singular values that are off
  // by percents, with orthonormal factors, when its bidiagonal form holds a
  // superdiagonal entry at rounding level (a 16 x 16 two-site block of a
  // random circuit did): its answer is checked, and the Jacobi decomposes a
  // matrix it got wrong.
  if (m.cols() >= kDivideFrom && take(Eigen::BDCSVD<Eigen::MatrixXcd>(m, Eigen::ComputeThinU | Eigen::ComputeThinV), out) && sound(m, out))
    return true;
  if (m.cols() < kDivideFrom && one_sided_jacobi(m, out)) return true;
  using Jacobi = Eigen::JacobiSVD<Eigen::MatrixXcd, Eigen::ColPivHouseholderQRPreconditioner>;
  constexpr unsigned kThin = Eigen::ComputeThinU | Eigen::ComputeThinV;
  if (m.size() > kKeptJacobiEntries) return take(Jacobi(m, kThin), out);
  // A decomposition computed again on a matrix of its shape reuses its
  // buffers and runs the same arithmetic: the splits of a chain's small
  // blocks, a few shapes over and over, then allocate nothing. A few shapes
  // are kept, the oldest replaced. Eigen sets a decomposition's status back
  // to success only when it allocates: one that failed is let go.
  struct Kept {
    std::vector<std::unique_ptr<Jacobi>> shapes;
    size_t next = 0;
  };
  Kept& cache = parallel::first_use([] { return new Kept(); });
  auto& kept = cache.shapes;
  size_t& next = cache.next;
  auto found = std::find_if(kept.begin(), kept.end(), [&](const std::unique_ptr<Jacobi>& j) {
    return j->rows() == m.rows() && j->cols() == m.cols();
  });
  if (found == kept.end()) {
    auto made = std::make_unique<Jacobi>(m.rows(), m.cols(), kThin);
    if (kept.size() < kKeptJacobiShapes) {
      found = kept.insert(kept.end(), std::move(made));
    } else {
      found = kept.begin() + static_cast<std::ptrdiff_t>(next);
      *found = std::move(made);
      next = (next + 1) % kKeptJacobiShapes;
    }
  }
  Jacobi& jacobi = **found;
  jacobi.compute(m, kThin);
  if (jacobi.info() != Eigen::Success) {
    kept.erase(found);
    next = 0;
    return false;
  }
  return take(jacobi, out);
}

}  // namespace Korvo3::internal
