#pragma once
// A dense product on the library's team. Complex products of matrices stored
// by columns (and their adjoints and transposes) run on the system's BLAS
// (Utils/internal/BlasProduct.h), whose kernels use the instruction set the
// processor has. Where it cannot be loaded, and for other products, Eigen's
// product runs, cut into blocks of columns that the team's threads take in
// turn. Eigen's own parallel product gives each
// thread one equal share: beside other work, the thread on a shared core
// gets half of it and finishes last, so a team of every core lost to a team
// of the free ones, while the free ones alone lose to every core once half
// of them are taken. Blocks taken in turn let the thread on a shared core
// take fewer, and the whole team gains from every core in both cases
// (bench/product_team_bench.cpp).
//
// Each block runs in one thread, and Eigen's one-thread product of a block of
// columns gives, bit for bit, the columns of its one-thread product of the
// whole: the sums over the depth are cut into the same panels. So the result
// is Eigen's one-thread product, whatever the team. Eigen's parallel product
// cuts the depth into other panels, and its result differs from the
// one-thread product in the last bits.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <Eigen/Core>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/BlasProduct.h"
#include "Utils/internal/MeasuredMatrix.h"

namespace Korvo3::parallel {

// Columns per block at least: narrower blocks pack the left factor again for
// too few columns (a quarter slower at 16 columns, some 4% at 32).
inline constexpr Eigen::Index kLeastBlockColumns = 32;
// Blocks per thread at most; a thread on a shared core then holds up the
// last block by about one block's time.
inline constexpr Eigen::Index kBlocksPerThread = 8;

// Columns per block for a product of `cols` columns on `team` threads: a
// multiple of 8 (Eigen's kernels take columns 4 or 8 at a time, so blocks
// start where its column steps do), the last block also takes what is left.
inline Eigen::Index block_columns(Eigen::Index cols, int team) {
  const Eigen::Index even = cols / (Eigen::Index(team) * kBlocksPerThread);
  return std::max(kLeastBlockColumns, even - even % 8);
}

// The last blocks are cut into this many pieces of rows, so that a thread
// on a shared core, which takes a block at half speed, is not still in one
// when the others run out: it holds the product up by a quarter of a block
// at most. A piece of rows packs only its own rows of the left factor, so
// the cut costs no repacking; the pieces keep at least kLeastPieceRows rows.
inline constexpr Eigen::Index kRowPiecesPerBlock = 4;
inline constexpr Eigen::Index kLeastPieceRows = 64;

// Where piece p of `pieces` pieces of `rows` rows starts: on a multiple of 8
// rows, where Eigen's row steps fall; piece `pieces` starts at the end.
inline Eigen::Index piece_start(Eigen::Index rows, Eigen::Index pieces, Eigen::Index p) {
  if (p == pieces) return rows;
  const Eigen::Index at = rows * p / pieces;
  return at - at % 8;
}

// How a coarse product is cut: `whole` blocks of `width` columns first, then
// `cut` blocks of `pieces` pieces of rows each (the last block also takes
// the columns left over).
struct ProductCut {
  Eigen::Index width = 0, whole = 0, cut = 0, pieces = 1, rows = 0, cols = 0;

  ProductCut(Eigen::Index rows_, Eigen::Index cols_, int team) : rows(rows_), cols(cols_) {
    width = block_columns(cols, team);
    const Eigen::Index blocks = cols / width;
    // The pieces cover about two blocks per thread: the time a thread on a
    // shared core takes for one whole block.
    cut = std::min<Eigen::Index>(blocks, 2 * Eigen::Index(team));
    whole = blocks - cut;
    pieces = std::clamp<Eigen::Index>(rows / kLeastPieceRows, 1, kRowPiecesPerBlock);
  }
  uint64_t items() const { return uint64_t(whole + cut * pieces); }

  // The rows [row, row + height) and columns [col, col + width) of item k.
  struct Item {
    Eigen::Index row, height, col, width;
  };
  Item item(uint64_t k) const {
    const Eigen::Index blocks = whole + cut;
    const auto columns_of = [&](Eigen::Index block) {
      const Eigen::Index begin = block * width;
      return std::pair{begin, block + 1 == blocks ? cols - begin : width};
    };
    if (Eigen::Index(k) < whole) {
      const auto [col, w] = columns_of(Eigen::Index(k));
      return {0, rows, col, w};
    }
    const Eigen::Index rest = Eigen::Index(k) - whole;
    const auto [col, w] = columns_of(whole + rest / pieces);
    const Eigen::Index piece = rest % pieces;
    const Eigen::Index row = piece_start(rows, pieces, piece);
    return {row, piece_start(rows, pieces, piece + 1) - row, col, w};
  }
};

namespace blas_factor {

using Complex = std::complex<double>;
using Utils::lapack::Factor;

// A matrix of complex entries read in place: stored by columns, or by rows
// (the transpose of the matrix stored by columns in the same place).
template <class X>
constexpr bool kInPlace = std::is_same_v<typename X::Scalar, Complex> &&
                          bool(Eigen::internal::traits<X>::Flags & Eigen::DirectAccessBit);

template <class X>
std::optional<Factor> in_place(const X& x) {
  if (x.innerStride() != 1) return std::nullopt;
  return Factor{x.data(), int64_t(x.rows()), int64_t(x.cols()), int64_t(x.outerStride()), X::IsRowMajor ? 'T' : 'N'};
}

// The factor of op(m)'s transpose; none for an adjoint's (the BLAS has no
// conjugate without a transpose).
inline std::optional<Factor> transposed(std::optional<Factor> f) {
  if (!f || f->op == 'C') return std::nullopt;
  std::swap(f->rows, f->cols);
  f->op = f->op == 'N' ? 'T' : 'N';
  return f;
}

// op(m) for the expressions the library passes: m, m.transpose(),
// m.adjoint(), and blocks of columns or rows of these; else none.
template <class X>
std::optional<Factor> of(const X& x);

template <class X>
std::optional<Factor> of(const X& x) {
  if constexpr (kInPlace<X>) {
    return in_place(x);
  } else {
    return std::nullopt;
  }
}

// The adjoint, as Eigen writes it: the conjugate of a transpose.
template <class M>
std::optional<Factor> of(const Eigen::CwiseUnaryOp<Eigen::internal::scalar_conjugate_op<Complex>,
                                                   const Eigen::Transpose<M>>& x) {
  std::optional<Factor> f = transposed(of(x.nestedExpression().nestedExpression()));
  if (!f || f->op != 'T') return std::nullopt;
  f->op = 'C';
  return f;
}
template <class M>
std::optional<Factor> of(const Eigen::Transpose<M>& x) {
  return transposed(of(x.nestedExpression()));
}
// A block of an adjoint or a transpose: the same op of the matching block.
template <class Inner, int R, int C, bool Panel>
std::optional<Factor> of(const Eigen::Block<Inner, R, C, Panel>& x) {
  if constexpr (kInPlace<Eigen::Block<Inner, R, C, Panel>>) {
    return in_place(x);
  } else {
    std::optional<Factor> f = of(x.nestedExpression());
    if (!f) return std::nullopt;
    const int64_t row = x.startRow(), col = x.startCol();
    f->data += f->op == 'N' ? row + col * f->ld : col + row * f->ld;
    f->rows = x.rows();
    f->cols = x.cols();
    return f;
  }
}

}  // namespace blas_factor

// dst = a * b on the BLAS (BlasProduct.h), where the factors are matrices
// it reads in place and it loads; false where the product must run on Eigen.
// A destination stored by rows is the transpose of one stored by columns:
// there the BLAS makes b^T a^T.
template <class Dst, class Lhs, class Rhs>
bool blas_team_product(Dst& dst, const Lhs& a, const Rhs& b) {
  using D = std::remove_cv_t<std::remove_reference_t<Dst>>;
  if constexpr (!blas_factor::kInPlace<D>) {
    return false;
  } else {
    if (double(a.rows()) * double(a.cols()) * double(b.cols()) < Utils::lapack::kLeastBlasWork ||
        dst.innerStride() != 1 || !Utils::lapack::blas_products())
      return false;
    std::optional<Utils::lapack::Factor> fa = blas_factor::of(a), fb = blas_factor::of(b);
    if constexpr (bool(D::IsRowMajor)) {
      std::swap(fa, fb);
      fa = blas_factor::transposed(fa);
      fb = blas_factor::transposed(fb);
    }
    if (!fa || !fb) return false;
    Utils::lapack::blas_product(dst.data(), int64_t(dst.outerStride()), *fa, *fb);
    return true;
  }
}

// dst = dst + a * b (0 + a * b where `onto_zeros`) on the BLAS, as
// blas_team_product's product then added; false where it must run on Eigen.
// A destination stored by columns only.
template <class Dst, class Lhs, class Rhs>
bool blas_team_product_add(Dst& dst, const Lhs& a, const Rhs& b, bool onto_zeros) {
  using D = std::remove_cv_t<std::remove_reference_t<Dst>>;
  if constexpr (!blas_factor::kInPlace<D> || bool(D::IsRowMajor)) {
    return false;
  } else {
    if (double(a.rows()) * double(a.cols()) * double(b.cols()) < Utils::lapack::kLeastBlasWork ||
        dst.innerStride() != 1 || !Utils::lapack::blas_products())
      return false;
    const std::optional<Utils::lapack::Factor> fa = blas_factor::of(a), fb = blas_factor::of(b);
    if (!fa || !fb) return false;
    Utils::lapack::blas_product_add(dst.data(), int64_t(dst.outerStride()), *fa, *fb, onto_zeros);
    return true;
  }
}

// dst = a * b. dst must hold a.rows() x b.cols() entries and overlap neither
// factor. A coarse product (kCoarseProductWork) with room for two blocks
// runs in blocks of columns, the last ones cut into pieces of rows, on
// product_team's team for a dynamic split, and returns the one-thread
// product; other products run as Eigen runs them, inside a ProductTeam.
template <class Dst, class Lhs, class Rhs>
void team_product(Dst&& dst, const Lhs& a, const Rhs& b) {
  if (blas_team_product(dst, a, b)) return;
  const Eigen::Index cols = b.cols();
  const DenseWork work = DenseWork::product(double(a.rows()), double(a.cols()), double(cols));
  if (work.largest_product() < kCoarseProductWork || cols < 2 * kLeastBlockColumns) {
    const ProductTeam team(work);
    dst.noalias() = a * b;
    return;
  }
  const int team = product_team(omp_get_max_threads(), work, ProductSplit::dynamic);
  // Inside the team's region Eigen runs each piece in its thread; in the
  // calling thread alone, it must not open a region of its own.
  const TeamCap one(1);
  if (team <= 1) {
    dst.noalias() = a * b;
    return;
  }
  const ProductCut cut(a.rows(), cols, team);
  for_range_on(cut.items(), team, [&](uint64_t first, uint64_t last, int) {
    for (uint64_t k = first; k < last; ++k) {
      const ProductCut::Item at = cut.item(k);
      dst.block(at.row, at.col, at.height, at.width).noalias() =
          a.middleRows(at.row, at.height) * b.middleCols(at.col, at.width);
    }
  });
}

// dst = dst + a * b, or 0 + a * b where `onto_zeros` (dst then holds
// anything): to the bit the sum of dst and team_product's product, element
// by element. On the BLAS each tile is added as it is made; elsewhere the
// product is made whole and then added.
template <class Dst, class Lhs, class Rhs>
void team_product_add(Dst&& dst, const Lhs& a, const Rhs& b, bool onto_zeros) {
  if (blas_team_product_add(dst, a, b, onto_zeros)) return;
  Eigen::MatrixXcd product = measured_matrix(a.rows(), b.cols(), [&] {
    return "a product of " + std::to_string(a.rows()) + " x " + std::to_string(b.cols()) + " elements";
  });
  team_product(product, a, b);
  if (onto_zeros)
    dst = Eigen::MatrixXcd::Zero(a.rows(), b.cols()) + product;
  else
    dst += product;
}

}  // namespace Korvo3::parallel
