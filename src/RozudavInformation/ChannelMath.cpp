#include "ChannelMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Core/Cancellation.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "QubitCounts.h"
#include "RozudavInformation/Reshape.h"
#include "Utils/internal/BlasProduct.h"
#include "Utils/internal/MeasuredMatrix.h"
#include "RozudavInformation/StateVector.h"

namespace Korvo3::RozudavInformation::channel_math {
namespace {

const char* const kProductMismatch =
    "Error.\n\t<Code Pos> MatrixInterface matrix_multply_on_left\n\t<Request> col_total() == other.row_total() "
    "\n\t<Problem>Here,col_total() != other.row_total()\n";

}  // namespace

void refuse_first_not_finite(const Dense& values, const std::string& what) {
  for (Eigen::Index j = 0; j < values.cols(); ++j)
    for (Eigen::Index i = 0; i < values.rows(); ++i) {
      const std::complex<double> value = values(i, j);
      if (std::isfinite(value.real()) && std::isfinite(value.imag())) continue;
      // Written as Python writes complex numbers, which give NaN no sign.
      const auto part = [](double x) { return std::isnan(x) ? std::fabs(x) : x; };
      throw std::range_error(fmt::format("{} is not finite: element ({}, {}) is ({}{:+}j); the values overflow "
                                         "double precision",
                                         what, i, j, part(value.real()), part(value.imag())));
    }
}

const OperatorList& partners(const OperatorList& left, const OperatorList& right) {
  return right.size() == left.size() ? right : left;
}

namespace {

}  // namespace

GrantedMatrix<Dense> fresh_for_writer(Eigen::Index rows, Eigen::Index cols, FirstWriter writer, const char* what) {
  return measured_for_writer(rows, cols, writer, [&] {
    return std::string(what) + " of " + std::to_string(rows) + " x " + std::to_string(cols) + " elements";
  });
}

Dense fresh_result(Eigen::Index rows, Eigen::Index cols, const char* what) {
  return std::move(fresh_for_writer(rows, cols, FirstWriter::none, what).matrix);
}

namespace {

// Whether every element is finite: no part has an exponent of all ones,
// the one exponent that carries into the sign bit when its lowest bit is
// added. AND, ADD and OR over the bits, with no branch, compare or order of
// additions to keep, run in vector registers.
bool all_finite(const std::complex<double>* values, Eigen::Index count) {
  constexpr uint64_t kExponent = 0x7ff0000000000000ULL, kExponentUnit = 0x0010000000000000ULL;
  const auto* const parts = reinterpret_cast<const unsigned char*>(values);
  const auto carry = [parts](Eigen::Index k) {
    uint64_t bits;
    std::memcpy(&bits, parts + 8 * k, 8);
    return (bits & kExponent) + kExponentUnit;
  };
  // Four chains of ORs: one would wait on itself.
  uint64_t carried[4] = {0, 0, 0, 0};
  const Eigen::Index parts_count = 2 * count;
  Eigen::Index k = 0;
  for (; k + 4 <= parts_count; k += 4)
    for (int lane = 0; lane < 4; ++lane) carried[lane] |= carry(k + lane);
  for (; k < parts_count; ++k) carried[0] |= carry(k);
  return ((carried[0] | carried[1] | carried[2] | carried[3]) >> 63) == 0;
}

// Runs each column of `result` through make(column, out) on the team, a
// cancellation checkpoint between columns; whether every element written is
// finite, read where `check` (true otherwise).
template <class Make>
bool by_columns(Dense& result, bool check, Make&& make) {
  std::atomic<bool> finite{true};
  const Eigen::Index rows = result.rows();
  std::complex<double>* const data = result.data();
  parallel::for_range(uint64_t(result.cols()), parallel::full_team(uint64_t(result.size())),
                      [&](uint64_t first, uint64_t last, int) {
                        bool here = true;
                        for (uint64_t column = first; column < last; ++column) {
                          cancellation::checkpoint();
                          std::complex<double>* const out = data + Eigen::Index(column) * rows;
                          make(Eigen::Index(column), out);
                          if (check) here &= all_finite(out, rows);
                        }
                        if (!here) finite.store(false, std::memory_order_relaxed);
                      });
  return finite.load();
}

}  // namespace

Dense choi_from_kraus(const OperatorList& left, const OperatorList& right, size_t d_in, size_t d_out, bool* finite) {
  const Eigen::Index D = Eigen::Index(d_in * d_out);
  const OperatorList& paired = partners(left, right);
  const Eigen::Index K = Eigen::Index(left.size());
  Dense a = fresh_result(D, K, "a channel's Choi matrix: the stacked left operators");
  Dense b = fresh_result(D, K, "a channel's Choi matrix: the stacked right operators");
  for (size_t k = 0; k < left.size(); ++k) {
    // A column-major matrix is its own column-stacked vector.
    a.col(Eigen::Index(k)) = Eigen::Map<const Eigen::VectorXcd>(left[k].dense().data(), D);
    b.col(Eigen::Index(k)) = Eigen::Map<const Eigen::VectorXcd>(paired[k].dense().data(), D);
  }
  if (left.empty()) {
    if (finite) *finite = true;
    Dense zero = fresh_result(D, D, "a channel's Choi matrix");
    zero.setZero();
    return zero;
  }
  // The product writes every element: the pages are left to it where they
  // may be.
  GrantedMatrix<Dense> granted = fresh_for_writer(D, D, FirstWriter::team, "a channel's Choi matrix");
  Dense& result = granted.matrix;
  product_by_columns_into(result, a, b.adjoint());
  granted.grant.release();
  // The product is made whole, as every other road makes it: made a block of
  // columns at a time, its bits would hang on how the BLAS kernel of the
  // processor splits the columns. The finiteness read is one pass of bit
  // tests over it.
  if (finite) *finite = all_finite(result.data(), D * D);
  return std::move(result);
}

Dense superop_from_kraus(const OperatorList& left, const OperatorList& right, size_t d_in, size_t d_out) {
  // Column c*i + q of conj(B) (x) A holds conj(B(r, c)) A(p, q) in row
  // r*o + p: each column of the sum is made whole in turn, the operators in
  // their order, so the matrix is written once while its column is in cache
  // (one pass over it per operator costs far more than the products).
  const Eigen::Index o = Eigen::Index(d_out), i = Eigen::Index(d_in), rows = o * o;
  Dense s = fresh_result(rows, i * i, "a channel's superoperator");
  const OperatorList& paired = partners(left, right);
  std::complex<double>* const data = s.data();
  parallel::for_range(uint64_t(s.cols()), parallel::full_team(uint64_t(s.size())),
                      [&](uint64_t first, uint64_t last, int) {
                        for (uint64_t column = first; column < last; ++column) {
                          cancellation::checkpoint();
                          const Eigen::Index c = Eigen::Index(column) / i, q = Eigen::Index(column) % i;
                          std::complex<double>* const out = data + Eigen::Index(column) * rows;
                          std::fill_n(out, rows, std::complex<double>(0));
                          for (size_t k = 0; k < left.size(); ++k) {
                            const std::complex<double>* const a = left[k].dense().data() + q * o;
                            const Dense& b = paired[k].dense();
                            for (Eigen::Index r = 0; r < o; ++r) {
                              const std::complex<double> w = std::conj(b(r, c));
                              std::complex<double>* const block = out + r * o;
                              // The complex product written out: the library's form
                              // checks for infinities and does not vectorise.
                              for (Eigen::Index p = 0; p < o; ++p)
                                block[p] += std::complex<double>(w.real() * a[p].real() - w.imag() * a[p].imag(),
                                                                 w.real() * a[p].imag() + w.imag() * a[p].real());
                            }
                          }
                        }
                      });
  return s;
}

namespace {

// The reshuffle whose element (b0 * p4 + b1, b2 * p6 + b3) of m lands at
// (b3 * p4 + b1, b2 * p3 + b0), with p5 = m.cols() / p6: each run of p4
// elements down a column of m is a run down a column of the result, copied
// whole (the same elements as Reshuffle::apply, which finds each by index).
Dense reshuffled(const Dense& m, size_t p3, size_t p4, size_t p6, bool* finite) {
  const Eigen::Index a = Eigen::Index(p3), b = Eigen::Index(p4), d = Eigen::Index(p6);
  const Eigen::Index c = m.cols() / d;
  Dense result = fresh_result(d * b, c * a, "a channel's reshuffled matrix (Choi <-> superoperator)");
  const std::complex<double>* const source = m.data();
  const Eigen::Index stride = m.rows();
  const bool all_finite = by_columns(result, finite != nullptr, [&](Eigen::Index column, std::complex<double>* out) {
    const Eigen::Index b2 = column / a, b0 = column % a;
    for (Eigen::Index b3 = 0; b3 < d; ++b3)
      std::copy_n(source + (b2 * d + b3) * stride + b0 * b, b, out + b3 * b);
  });
  if (finite) *finite = all_finite;
  return result;
}

}  // namespace

Dense superop_from_choi(const Dense& choi, size_t d_in, size_t d_out, bool* finite) {
  const size_t D = d_in * d_out;
  if (size_t(choi.rows()) != D || size_t(choi.cols()) != D) {
    if (finite) *finite = false;
    return Reshuffle(D, D, d_in, d_out, d_in, d_out).apply(choi);
  }
  return reshuffled(choi, d_in, d_out, d_out, finite);
}

Dense choi_from_superop(const Dense& superop, size_t d_in, size_t d_out, bool* finite) {
  if (size_t(superop.rows()) != d_out * d_out || size_t(superop.cols()) != d_in * d_in) {
    if (finite) *finite = false;
    return Reshuffle(d_out * d_out, d_in * d_in, d_out, d_out, d_in, d_in).apply(superop);
  }
  return reshuffled(superop, d_out, d_out, d_in, finite);
}

namespace {

void check_input(const State& state, size_t d_in, const char* dimension_error) {
  if (static_cast<double>(d_in) != std::pow(2.0, static_cast<double>(state.qubits().size())))
    throw std::runtime_error(dimension_error);
}

void check_square(const Dense& rho, size_t d_in) {
  if (size_t(rho.rows()) != d_in || size_t(rho.cols()) != d_in) throw std::runtime_error(kProductMismatch);
}

// A density matrix that takes over elements already made: the public
// constructors either check the state (a decomposition) or start from a
// zero matrix of the same size.
class TakenOver : public DensityMatrix {
 public:
  TakenOver(Dense elements, size_t qubits) {
    m_data = std::move(elements);
    m_kind = SQUARE;
    m_qubits = descending_qubits(qubits);
    m_system_type = Q2Q1Q0;
  }
};

// The qubits of an output dimension, which must be a power of two.
size_t output_qubits(size_t d_out) {
  const size_t n = qubits_covering(d_out, "channel evolve");
  if ((size_t{1} << n) != d_out)
    throw std::invalid_argument("channel evolve: an output dimension of " + std::to_string(d_out) +
                                " is not a number of qubits");
  return n;
}

}  // namespace

InputDensity::InputDensity(const State& state, size_t d_in, const char* dimension_error) {
  check_input(state, d_in, dimension_error);
  if (const auto* density = dynamic_cast<const DensityMatrix*>(&state); density != nullptr && state.get_state_type() == 0)
    m_elements = &density->dense();
  else if (const auto* vector = dynamic_cast<const StateVector*>(&state); vector != nullptr)
    m_made = outer_product_measured("channel evolve", vector->dense());
  else
    m_made = measured_copy(state.get_density_matrix().dense(),
                           [&] { return qubits_subject("channel evolve", "the density matrix", state.qubits().size()); });
  check_square(*m_elements, d_in);
}

DensityMatrix apply_superop(const Dense& superop, const Dense& rho, size_t d_out, const char* operation) {
  if (superop.cols() != rho.size()) throw std::runtime_error(kProductMismatch);
  if (size_t(superop.rows()) != d_out * d_out)
    throw std::runtime_error(
        "Warrning: {Position:RozudavInformation > CSquareMatrix > Reshape > init }, {Problem: The input parameters "
        "are incorrect. > src_total must equal dst_total}");
  // The image is the result's matrix, taken over: no copy.
  GrantedMatrix<Dense> granted = measured_for_writer(Eigen::Index(d_out), Eigen::Index(d_out), FirstWriter::team, [&] {
    return std::string(operation) + ": the evolved density matrix of " + std::to_string(d_out) + " x " +
           std::to_string(d_out) + " elements";
  });
  Dense& image = granted.matrix;
  // The product streams the whole superoperator: on the BLAS's kernels and
  // the team's cores where it loads, else on Eigen's.
  if (double(superop.size()) >= Utils::lapack::kLeastBlasWork && Utils::lapack::blas_products())
    Utils::lapack::blas_matrix_vector(image.data(), {superop.data(), superop.rows(), superop.cols(), superop.rows()},
                                      rho.data());
  else
    Eigen::Map<Eigen::VectorXcd>(image.data(), image.size()).noalias() =
        superop * Eigen::Map<const Eigen::VectorXcd>(rho.data(), rho.size());
  granted.grant.release();
  return density_on_output(std::move(image), operation);
}

DensityMatrix density_on_output(const Dense& elements, const char* operation) {
  require_finite(elements, [&] { return std::string(operation) + ": the result"; });
  const size_t d_out = size_t(elements.rows());
  const size_t n = output_qubits(d_out);
  DensityMatrix result(descending_qubits(n), State::Q2Q1Q0);
  for (size_t j = 0; j < d_out; ++j)
    for (size_t i = 0; i < d_out; ++i) result.set(i, j, elements(Eigen::Index(i), Eigen::Index(j)));
  return result;
}

DensityMatrix density_on_output(Dense&& elements, const char* operation) {
  require_finite(elements, [&] { return std::string(operation) + ": the result"; });
  const size_t n = output_qubits(size_t(elements.rows()));
  TakenOver result(std::move(elements), n);
  return DensityMatrix(std::move(static_cast<DensityMatrix&>(result)));
}

}  // namespace Korvo3::RozudavInformation::channel_math
