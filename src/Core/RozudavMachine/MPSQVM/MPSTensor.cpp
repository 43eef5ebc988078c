#include "Core/RozudavMachine/MPSQVM/MPSTensor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Core/RozudavMachine/MPSQVM/internal/PairSplit.h"
#include "Core/RozudavMachine/MPSQVM/internal/Scratch.h"
#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/Threads/internal/TeamProduct.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Korvo3 {
namespace {

// The block and factors of a split, kept per shape of block: a chain's
// splits come in a few shapes over and over, which then allocate nothing.
internal::SplitWork& split_work(Eigen::Index rows, Eigen::Index cols) {
  internal::MpsScratch& scratch = internal::mps_scratch();
  for (internal::SplitWork& w : scratch.split_work)
    if (w.rows == rows && w.cols == cols) return w;
  internal::SplitWork& w = scratch.split_work[scratch.next_split_work];
  scratch.next_split_work = (scratch.next_split_work + 1) % scratch.split_work.size();
  w.rows = rows;
  w.cols = cols;
  return w;
}

}  // namespace

namespace {

// w x as Eigen's SSE2 product of one complex number forms it:
// (w.re x.re + -(w.im x.im), w.re x.im + w.im x.re).
inline std::complex<double> times_by_packet(std::complex<double> w, std::complex<double> x) {
  return {w.real() * x.real() - w.imag() * x.imag(), w.real() * x.imag() + w.imag() * x.real()};
}

}  // namespace

MPS_Tensor::MPS_Tensor(const MPSMatrix& first, const MPSMatrix& second) : m_data{first, second} {}

void MPS_Tensor::apply_pauli(GateType type) {
  switch (type) {
    case I:
      return;
    case X:
      std::swap(m_data[0], m_data[1]);
      return;
    case Y:
      m_data[0] *= std::complex<double>(0, 1);
      m_data[1] *= std::complex<double>(0, -1);
      std::swap(m_data[0], m_data[1]);
      return;
    case Z:
      m_data[1] *= -1.0;
      return;
    default:
      throw std::invalid_argument("illegal gate for contract_with_self");
  }
}

void MPS_Tensor::apply_matrix(const MPSMatrix& g, bool exchange) {
  if (!g.allFinite()) throw std::invalid_argument("apply_matrix: the matrix holds a number that is not finite");
  if (internal::near_identity(g)) return;
  if (exchange) std::swap(m_data[1], m_data[2]);
  // The new matrices are written into the ones a previous call left behind
  // (an assignment of the same size keeps its memory), and this tensor's old
  // ones are left behind in turn: a gate costs no allocation on a chain
  // whose sites keep their shapes.
  // Written entry by entry with the arithmetic of Eigen's expressions
  // spare[r] = g(r, 0) m_0 + g(r, 1) m_1 + ... (its vector product of one
  // complex number, the terms added in turn), which on matrices of a few
  // entries cost more than their arithmetic.
  std::vector<MPSMatrix>& spare = internal::mps_scratch().spare;
  spare.resize(static_cast<size_t>(g.rows()));
  const Eigen::Index rows = m_data[0].rows(), cols = m_data[0].cols(), size = rows * cols;
  for (Eigen::Index r = 0; r < g.rows(); ++r) {
    MPSMatrix& out = spare[size_t(r)];
    out.resize(rows, cols);
    std::complex<double>* const o = out.data();
    for (Eigen::Index c = 0; c < g.cols(); ++c) {
      const std::complex<double> w = g(r, c);
      const std::complex<double>* const x = m_data[size_t(c)].data();
      if (c == 0)
        for (Eigen::Index i = 0; i < size; ++i) o[i] = times_by_packet(w, x[i]);
      else
        for (Eigen::Index i = 0; i < size; ++i) o[i] += times_by_packet(w, x[i]);
    }
  }
  m_data.swap(spare);
  internal::release_if_large(spare);
  if (exchange) std::swap(m_data[1], m_data[2]);
}

namespace {

using cd = std::complex<double>;

#if defined(__SSE2__)

// The helpers below with both parts of x in one vector register: each lane
// runs the scalar operations written beside it, in their order, so that the
// bits are the scalar forms' while a quotient takes one division for both.
inline __m128d parts(cd x) { return _mm_loadu_pd(reinterpret_cast<const double*>(&x)); }
inline __m128d swapped(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
inline cd complex_of(__m128d v) {
  cd x;
  _mm_storeu_pd(reinterpret_cast<double*>(&x), v);
  return x;
}
inline __m128d negated_low(__m128d v) { return _mm_xor_pd(v, _mm_set_pd(0.0, -0.0)); }
inline __m128d negated_high(__m128d v) { return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0)); }

// (x.re l - x.im 0, x.re 0 + x.im l)
inline cd times_real(cd x, double l) {
  const __m128d v = parts(x);
  return complex_of(_mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(l)), negated_low(_mm_mul_pd(swapped(v), _mm_set1_pd(0.0)))));
}

// ((x.re + 0 x.im) / l, (x.im - 0 x.re) / l)
inline cd over_real_by_library(cd x, double l) {
  const __m128d v = parts(x);
  return complex_of(_mm_div_pd(_mm_add_pd(v, negated_high(_mm_mul_pd(swapped(v), _mm_set1_pd(0.0)))), _mm_set1_pd(l)));
}

// ((x.re l - x.im (-0)) / |l|^2, (x.re (-0) + x.im l) / |l|^2)
inline cd over_real_by_packet(cd x, double l) {
  const double norm = l * l + 0.0 * 0.0;
  const __m128d v = parts(x);
  return complex_of(_mm_div_pd(
      _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(l)), negated_low(_mm_mul_pd(swapped(v), _mm_set1_pd(-0.0)))),
      _mm_set1_pd(norm)));
}

#else

// x (l, 0) as a complex product forms it.
inline cd times_real(cd x, double l) { return cd(x.real() * l - x.imag() * 0.0, x.real() * 0.0 + x.imag() * l); }

// x / (l, 0) as the compiler's complex quotient forms it for l > 0 of the
// normal range (a Schmidt value): with a ratio d / c of 0 it takes
// (a + d (b / c)) / c and (b - d (a / c)) / c, which keep the sign of a zero
// part that a bare a / c would not; without the call.
inline cd over_real_by_library(cd x, double l) {
  return cd((x.real() + 0.0 * x.imag()) / l, (x.imag() - 0.0 * x.real()) / l);
}

// x / (l, 0) as Eigen's SSE2 quotient forms it: x conj(y) / |y|^2.
inline cd over_real_by_packet(cd x, double l) {
  const double norm = l * l + 0.0 * 0.0;
  return cd((x.real() * l - x.imag() * -0.0) / norm, (x.real() * -0.0 + x.imag() * l) / norm);
}

#endif

// The loops below, entry by entry, with each entry's arithmetic as Eigen's
// expressions form it where complex numbers are its vector packets one at a
// time (its SSE2 build): rows scaled by a constant run its vector quotient,
// columns by a cast vector its scalar one (the compiler's complex division).
// Eigen's expressions on rows of a few entries cost more than their
// arithmetic.
template <class Scale>
void scale_entries(std::vector<MPSMatrix>& matrices, const double* lambda, bool columns, Scale&& scale) {
  for (auto& m : matrices) {
    const Eigen::Index rows = m.rows(), cols = m.cols();
    cd* x = m.data();
    for (Eigen::Index r = 0; r < rows; ++r) {
      if (columns)
        for (Eigen::Index c = 0; c < cols; ++c, ++x) *x = scale(*x, lambda[c]);
      else
        for (Eigen::Index c = 0; c < cols; ++c, ++x) *x = scale(*x, lambda[r]);
    }
  }
}

void scale_by_lambda(std::vector<MPSMatrix>& matrices, const double* lambda, bool columns, bool multiply) {
  if (multiply)
    scale_entries(matrices, lambda, columns, times_real);
  else if (columns)
    scale_entries(matrices, lambda, columns, over_real_by_library);
  else
    scale_entries(matrices, lambda, columns, over_real_by_packet);
}

}  // namespace

void MPS_Tensor::handle_gamma_by_lambda(const SchmidtVector& lambda, bool columns, bool multiply) {
  if (is_trivial_schmidt(lambda) || m_data.empty()) return;
  const Eigen::Index rows = m_data[0].rows();
  const Eigen::Index cols = m_data[0].cols();
  if constexpr (Eigen::internal::packet_traits<cd>::size == 1) {
    if (lambda.size() >= (columns ? cols : rows)) {
      scale_by_lambda(m_data, lambda.data(), columns, multiply);
      return;
    }
  }
  for (auto& m : m_data) {
    if (columns) {
      const auto scale = lambda.head(cols).transpose().array();
      for (Eigen::Index r = 0; r < rows; ++r) {
        if (multiply)
          m.row(r).array() *= scale.cast<std::complex<double>>();
        else
          m.row(r).array() /= scale.cast<std::complex<double>>();
      }
    } else {
      for (Eigen::Index r = 0; r < rows; ++r) {
        if (multiply)
          m.row(r) *= lambda(r);
        else
          m.row(r) /= lambda(r);
      }
    }
  }
}

bool MPS_Tensor::normalise() {
  double largest = 0.0;
  for (const auto& m : m_data) largest = std::max(largest, Utils::largest_part(m));
  if (!(largest > 0)) return false;
  // Brought near 1 by a power of two first (exact, even from subnormal
  // entries), so that the sum of squares neither overflows nor vanishes.
  const int exponent = Utils::power_of_two_exponent(largest);
  double squares = 0.0;
  for (auto& m : m_data) {
    m = Utils::scaled_by_power_of_two(m, -exponent);
    squares += m.squaredNorm();
  }
  const double inverse_norm = 1.0 / std::sqrt(squares);
  for (auto& m : m_data) m *= inverse_norm;
  return true;
}

MPS_Tensor MPS_Tensor::contract(const MPS_Tensor& left, const SchmidtVector& lambda, const MPS_Tensor& right) {
  MPS_Tensor scaled = left;
  scaled.handle_gamma_by_lambda(lambda, true, true);
  MPS_Tensor result;
  result.m_data.reserve(left.m_data.size() * right.m_data.size());
  for (const auto& a : scaled.m_data)
    for (const auto& b : right.m_data) {
      MPSMatrix& product = result.m_data.emplace_back(a.rows(), b.cols());
      parallel::team_product(product, a, b);
    }
  return result;
}

void MPS_Tensor::contract_2_dimensions(const MPS_Tensor& left, const MPS_Tensor& right, MPSMatrix& out) {
  if (left.m_data[0].cols() != right.m_data[0].rows()) throw std::runtime_error("left_columns != right_rows");
  if (left.m_data.size() != right.m_data.size()) throw std::runtime_error("left_size != right_size");
  const Eigen::Index rows = left.m_data[0].rows();
  out = MPSMatrix::Zero(rows, right.m_data[0].cols());
  const parallel::ProductTeam team(
      parallel::DenseWork::product(double(rows), double(right.m_data[0].rows()), double(right.m_data[0].cols())));
  parallel::for_range(static_cast<uint64_t>(rows), parallel::full_team(static_cast<uint64_t>(rows)),
                      [&](uint64_t begin, uint64_t end, int) {
                        const Eigen::Index first = static_cast<Eigen::Index>(begin);
                        const Eigen::Index count = static_cast<Eigen::Index>(end - begin);
                        for (size_t k = 0; k < left.m_data.size(); ++k)
                          out.middleRows(first, count).noalias() +=
                              left.m_data[k].middleRows(first, count) * right.m_data[k];
                      });
}

void MPS_Tensor::decompose(MPS_Tensor& tensor, MPS_Tensor& left, SchmidtVector& lambda, MPS_Tensor& right) {
  decompose_counting(tensor, left, lambda, right);
}

double MPS_Tensor::decompose_counting(const MPS_Tensor& tensor, MPS_Tensor& left, SchmidtVector& lambda,
                                      MPS_Tensor& right) {
  const auto& t = tensor.m_data;
  const Eigen::Index dl = t[0].rows();
  const Eigen::Index dr = t[0].cols();
  internal::SplitWork& work = split_work(2 * dl, 2 * dr);
  Eigen::MatrixXcd& block = work.block;
  block.resize(2 * dl, 2 * dr);
  block << t[0], t[1], t[2], t[3];
  const parallel::ProductTeam team(parallel::DenseWork::decomposition(double(block.rows()), double(block.cols())));
  internal::ThinSvd& svd = work.svd;
  const bool decomposed = internal::thin_svd(block, svd);
  const Eigen::Index kept = internal::kept_values(decomposed, svd.s, block.rows(), block.cols());
  const double dropped = internal::sites_from_factors(svd.u, svd.s, svd.v, kept, left, lambda, right);
  internal::release_if_large(block);
  internal::release_if_large(svd.u);
  internal::release_if_large(svd.v);
  return dropped;
}

}  // namespace Korvo3
