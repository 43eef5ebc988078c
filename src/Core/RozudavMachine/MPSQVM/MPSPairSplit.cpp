#include "Core/RozudavMachine/MPSQVM/internal/PairSplit.h"

#include <algorithm>
#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/QR>
#include <Eigen/SVD>
#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"
#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/BlasOperand.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/Lapack.h"

namespace Korvo3::internal {
namespace {

[[noreturn]] void split_failed(int line, const std::string& message) {
  throw_runtime_error(__FILE__, line, "decompose", "decompose: " + message);
}

// Below this side the two-site block is decomposed whole: the QRs would save
// little and the gate's own decomposition would cost as much.
constexpr Eigen::Index kFactoredSide = 32;

// A term of the gate's operator Schmidt decomposition below this fraction of
// the largest is rounding (a controlled-Z between one-qubit gates leaves
// terms of 1e-16): it moves the state by no more than that fraction.
constexpr double kGateTermCut = 1e-14;

// The two-site gate as it acts on the pair index 2p + q after the exchange
// around it and the trade after it.
Eigen::Matrix4cd acting_gate(const MPSMatrix* matrix, bool exchange, bool trade_digits) {
  // Trading the digits of 2p + q swaps indices 1 and 2.
  constexpr std::array<int, 4> traded{0, 2, 1, 3};
  Eigen::Matrix4cd g = Eigen::Matrix4cd::Identity();
  if (matrix && !near_identity(*matrix))
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) g(r, c) = exchange ? (*matrix)(traded[r], traded[c]) : (*matrix)(r, c);
  if (!trade_digits) return g;
  Eigen::Matrix4cd out;
  for (int r = 0; r < 4; ++r) out.row(r) = g.row(traded[r]);
  return out;
}

// g(2p + q, 2p' + q') = sum_k on_left[k](p, p') on_right[k](q, q').
struct GateTerms {
  std::vector<Eigen::Matrix2cd> on_left, on_right;
};

GateTerms operator_schmidt(const Eigen::Matrix4cd& g) {
  Eigen::Matrix4cd realigned;
  for (int p = 0; p < 2; ++p)
    for (int q = 0; q < 2; ++q)
      for (int p2 = 0; p2 < 2; ++p2)
        for (int q2 = 0; q2 < 2; ++q2) realigned(2 * p + p2, 2 * q + q2) = g(2 * p + q, 2 * p2 + q2);
  const Eigen::JacobiSVD<Eigen::Matrix4cd> svd(realigned, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Vector4d& sigma = svd.singularValues();
  GateTerms terms;
  for (int k = 0; k < 4 && sigma(k) > kGateTermCut * sigma(0); ++k) {
    Eigen::Matrix2cd left, right;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        left(i, j) = sigma(k) * svd.matrixU()(2 * i + j, k);
        right(i, j) = std::conj(svd.matrixV()(2 * i + j, k));
      }
    terms.on_left.push_back(left);
    terms.on_right.push_back(right);
  }
  return terms;
}

// The QR of a tall factor, its triangle read now and its Q applied later:
// LAPACK's zgeqrf and zunmqr where the system's OpenBLAS loads (blocked
// reflections on the library's product kernels, several times faster than
// Eigen's at a chain's sides), Eigen's HouseholderQR where it does not.
class TallQr {
 public:
  explicit TallQr(const Eigen::MatrixXcd& m) : m_call(split_lapack()), m_rows(int(m.rows())), m_cols(int(m.cols())) {
    if (m_call == nullptr) {
      m_eigen.emplace(m);
      return;
    }
    m_a = Operand(m);
    m_tau = Operand(std::max(1, m_cols), 1);
    const int lda = std::max(1, m_rows);
    Utils::with_lapack_stack([&] {
      const Utils::lapack::LapackTeam team(parallel::DenseWork::decomposition(double(m_rows), double(m_cols)));
      int info = 0, query = -1;
      std::complex<double> size;
      m_call->zgeqrf(&m_rows, &m_cols, m_a.data(), &lda, m_tau.data(), &size, &query, &info);
      const int lwork = std::max(1, int(size.real()));
      Operand work = Operand::work(lwork, m_cols);
      m_call->zgeqrf(&m_rows, &m_cols, m_a.data(), &lda, m_tau.data(), work.data(), &lwork, &info);
    });
  }

  // R, cols x cols.
  Eigen::MatrixXcd r() const {
    if (m_eigen) return m_eigen->matrixQR().topRows(m_cols).triangularView<Eigen::Upper>();
    return m_a.matrix().topRows(m_cols).triangularView<Eigen::Upper>();
  }

  // Q [top; 0], rows x top.cols().
  Eigen::MatrixXcd q_times(const Eigen::MatrixXcd& top) const {
    if (m_eigen) {
      Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(m_rows, top.cols());
      out.topRows(top.rows()) = top;
      out.applyOnTheLeft(m_eigen->householderQ());
      return out;
    }
    const int cols = int(top.cols()), lda = std::max(1, m_rows);
    Operand c(m_rows, cols);
    c.matrix().setZero();
    c.matrix().topRows(top.rows()) = top;
    Utils::with_lapack_stack([&] {
      const Utils::lapack::LapackTeam team(parallel::DenseWork::product(double(m_rows), double(m_cols), double(cols)));
      int info = 0, query = -1;
      std::complex<double> size;
      m_call->zunmqr("L", "N", &m_rows, &cols, &m_cols, m_a.data(), &lda, m_tau.data(), c.data(), &lda, &size,
                     &query, &info, 1, 1);
      const int lwork = std::max(1, int(size.real()));
      Operand work = Operand::work(lwork, cols);
      m_call->zunmqr("L", "N", &m_rows, &cols, &m_cols, m_a.data(), &lda, m_tau.data(), c.data(), &lda, work.data(),
                     &lwork, &info, 1, 1);
    });
    return c.matrix();
  }

 private:
  using Operand = Utils::lapack::Operand<std::complex<double>>;
  const Utils::lapack::Routines* m_call;
  int m_rows, m_cols;
  std::optional<Eigen::HouseholderQR<Eigen::MatrixXcd>> m_eigen;
  Operand m_a, m_tau;
};

}  // namespace

bool near_identity(const MPSMatrix& g) {
  if (g.rows() == 0 || g.cols() == 0) return true;
  // Written as "close enough" tests so that a NaN entry is never close.
  for (Eigen::Index r = 0; r < g.rows(); ++r)
    for (Eigen::Index c = 0; c < g.cols(); ++c) {
      const std::complex<double> x = g(r, c);
      const bool close = r == c ? std::norm(x - 1.0) <= std::min(std::norm(x), 1.0) * 1e-24 : std::norm(x) <= 1e-24;
      if (!close) return false;
    }
  return true;
}

Eigen::Index kept_values(bool decomposed, const Eigen::VectorXd& s, Eigen::Index rows, Eigen::Index cols) {
  if (!decomposed)
    split_failed(__LINE__, fmt::format("the singular value decomposition of the {} x {} two-site block gave a "
                                       "number that is not finite",
                                       rows, cols));
  Eigen::Index kept = 0;
  while (kept < s.size() && s(kept) > kSchmidtCut) ++kept;
  if (kept == 0)
    split_failed(__LINE__, fmt::format("the {} x {} two-site block has no singular value above {:g} (the largest "
                                       "is {:g}): it is too small to split",
                                       rows, cols, kSchmidtCut, s.size() > 0 ? s(0) : 0.0));
  return kept;
}

double sites_from_factors(const Eigen::MatrixXcd& u, const Eigen::VectorXd& s, const Eigen::MatrixXcd& v,
                          Eigen::Index kept, MPS_Tensor& left, SchmidtVector& lambda, MPS_Tensor& right) {
  const Eigen::Index dl = u.rows() / 2;
  const Eigen::Index dr = v.rows() / 2;
  Eigen::MatrixXcd& v_adjoint = mps_scratch().v_adjoint;
  v_adjoint = v.leftCols(kept).adjoint();
  left.m_data.resize(2);
  left.m_data[0] = u.topLeftCorner(dl, kept);
  left.m_data[1] = u.bottomLeftCorner(dl, kept);
  lambda = s.head(kept);
  right.m_data.resize(2);
  right.m_data[0] = v_adjoint.leftCols(dr);
  right.m_data[1] = v_adjoint.rightCols(dr);
  release_if_large(v_adjoint);
  return s.tail(s.size() - kept).squaredNorm();
}

bool split_factored(const MPS_Tensor& a, const SchmidtVector& lambda, const MPS_Tensor& b, const MPSMatrix* matrix,
                    bool exchange, bool trade_digits, MPS_Tensor& left, SchmidtVector& lambda_out,
                    MPS_Tensor& right, double& dropped) {
  const Eigen::Index dl = a.m_data[0].rows();
  const Eigen::Index bond = a.m_data[0].cols();
  const Eigen::Index dr = b.m_data[0].cols();
  const Eigen::Index side = 2 * std::min(dl, dr);
  // Even a gate of rank 1 would not pay.
  if (side < kFactoredSide || 4 * bond > 3 * side) return false;
  const GateTerms terms = operator_schmidt(acting_gate(matrix, exchange, trade_digits));
  const Eigen::Index rank = static_cast<Eigen::Index>(terms.on_left.size());
  const Eigen::Index inner = rank * bond;
  if (rank == 0 || 4 * inner > 3 * side) return false;

  // block = x y^H, x = [(L_k (x) 1) [a_0; a_1]]_k, y^H = [diag(lambda) [b_0 b_1] (R_k^T (x) 1)]_k stacked.
  Eigen::MatrixXcd x(2 * dl, inner), y(2 * dr, inner);
  const auto scale = lambda.head(bond).cast<std::complex<double>>().asDiagonal();
  for (Eigen::Index k = 0; k < rank; ++k) {
    const Eigen::Matrix2cd& l = terms.on_left[size_t(k)];
    const Eigen::Matrix2cd& r = terms.on_right[size_t(k)];
    for (Eigen::Index p = 0; p < 2; ++p) {
      x.block(p * dl, k * bond, dl, bond) = l(p, 0) * a.m_data[0] + l(p, 1) * a.m_data[1];
      y.block(p * dr, k * bond, dr, bond) = (r(p, 0) * b.m_data[0] + r(p, 1) * b.m_data[1]).adjoint() * scale;
    }
  }
  const parallel::ProductTeam team(parallel::DenseWork::decomposition(double(2 * std::max(dl, dr)), double(inner)));
  const TallQr qx(x), qy(y);
  const Eigen::MatrixXcd rx = qx.r(), ry = qy.r();
  Eigen::MatrixXcd core(inner, inner);
  parallel::team_product(core, rx, ry.adjoint());

  ThinSvd svd;
  const bool decomposed = thin_svd(core, svd);
  const Eigen::Index kept = kept_values(decomposed, svd.s, 2 * dl, 2 * dr);
  const Eigen::MatrixXcd u = qx.q_times(svd.u.leftCols(kept));
  const Eigen::MatrixXcd v = qy.q_times(svd.v.leftCols(kept));
  dropped = sites_from_factors(u, svd.s, v, kept, left, lambda_out, right);
  return true;
}

}  // namespace Korvo3::internal
