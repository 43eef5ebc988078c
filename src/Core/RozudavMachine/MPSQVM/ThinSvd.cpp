#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <Eigen/SVD>

#include "Core/Threads/internal/PerThread.h"
#include "Utils/internal/BlasOperand.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/Lapack.h"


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

enum class Driver { done, failed, missing };

}  // namespace

const Utils::lapack::Routines* split_lapack() {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return nullptr;
  try {
    return &Utils::lapack::routines();
  } catch (const std::runtime_error&) {
    missing.store(true, std::memory_order_relaxed);
    return nullptr;
  }
}

namespace {

// LAPACK's divide-and-conquer driver (zgesdd) on the system's OpenBLAS,
// whose blocked reduction to bidiagonal form runs on the library's product
// kernels: some three times faster than Eigen's BDCSVD at the sides of a
// chain's splits. `missing` where the library cannot be loaded (known from
// then on), `failed` where the driver does not converge or gives a number
// that is not finite.
Driver lapack_svd(const Eigen::MatrixXcd& m, ThinSvd& out) {
  const Utils::lapack::Routines* const call = split_lapack();
  if (call == nullptr) return Driver::missing;
  using Utils::lapack::Operand;
  using Complex = std::complex<double>;
  const int rows = int(m.rows()), cols = int(m.cols()), k = std::min(rows, cols), large = std::max(rows, cols);
  const int lda = std::max(1, rows), ldvt = std::max(1, k);
  Operand<Complex> a(m), u(rows, k), vt(k, cols);
  Operand<double> s(k, 1);
  // zgesdd's bounds for its vectors' real work, and its integer work.
  const Eigen::Index real_work =
      std::max<Eigen::Index>(5 * Eigen::Index(k) * k + 5 * k, 2 * Eigen::Index(large) * k + 2 * Eigen::Index(k) * k + k);
  Operand<double> rwork = Operand<double>::work(real_work, k);
  Operand<int> iwork = Operand<int>::work(8 * Eigen::Index(k), k);
  int info = 0;
  Utils::with_lapack_stack([&] {
    const Utils::lapack::LapackTeam team(parallel::DenseWork::decomposition(double(rows), double(cols)));
    int query = -1;
    Complex size;
    call->zgesdd("S", &rows, &cols, a.data(), &lda, s.data(), u.data(), &lda, vt.data(), &ldvt, &size, &query,
                 rwork.data(), iwork.data(), &info, 1);
    const int lwork = std::max(1, int(size.real()));
    Operand<Complex> work = Operand<Complex>::work(lwork, k);
    call->zgesdd("S", &rows, &cols, a.data(), &lda, s.data(), u.data(), &lda, vt.data(), &ldvt, work.data(), &lwork,
                 rwork.data(), iwork.data(), &info, 1);
  });
  if (info != 0) return Driver::failed;
  out.u = u.matrix();
  out.s = s.vector();
  out.v = vt.matrix().adjoint();
  return out.u.allFinite() && out.v.allFinite() && out.s.allFinite() ? Driver::done : Driver::failed;
}

}  // namespace

bool thin_svd(const Eigen::MatrixXcd& m, ThinSvd& out) {
  // Divide and conquer reduces to bidiagonal form with blocked products:
  // several times faster than the one-sided Jacobi at a side of a few dozen,
  // ten times at 128. Below 16 columns it would run the Jacobi itself.
  // LAPACK's driver takes it where the system's OpenBLAS loads, Eigen's
  // BDCSVD where it does not. Every answer is checked: Eigen 3.4.0's can
  // return singular values that are off by percents, with orthonormal
  // factors, when its bidiagonal form holds a superdiagonal entry at
  // rounding level (a 16 x 16 two-site block of a random circuit did), and
  // the Jacobi decomposes a matrix either got wrong.
  if (m.cols() >= kDivideFrom) {
    const Driver driver = lapack_svd(m, out);
    if (driver == Driver::done && sound(m, out)) return true;
    if (driver == Driver::missing &&
        take(Eigen::BDCSVD<Eigen::MatrixXcd>(m, Eigen::ComputeThinU | Eigen::ComputeThinV), out) && sound(m, out))
      return true;
  }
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
