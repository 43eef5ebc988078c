#pragma once
// Dense complex products on the system's BLAS (Lapack.h), whose kernels use
// the instruction set the processor has, on the library's team.
//
// A product is cut into tiles (pieces of rows of blocks of columns) whose
// sizes follow from its shape alone, and each tile is one call of the BLAS
// in one thread: the threads of the team take the tiles in turn. The team
// is the cores that other work leaves free (the load watch's machine_team):
// with a few tiles a thread, one on a shared core would hold the product up
// by its time slices. The sums over the depth are the same calls whatever
// the team, so the result is the same bit for bit on every team (and
// differs from Eigen's in the last bits).
//
// OpenBLAS's kernels, its load at the first use and the first binding of
// its symbols take more stack than a thread of a caller's OpenMP region may
// have: on a thread with less room than the LAPACK stages take, the
// products, and the first check that the BLAS loads, run on a thread of a
// known stack (DeepStack.h) while the calling thread waits.

#include <complex>
#include <cstdint>

namespace Utils::lapack {

// op(m) of a column-major matrix m (leading dimension `ld`): `op` is 'N'
// (m), 'T' (its transpose) or 'C' (its adjoint); rows and cols are op(m)'s.
struct Factor {
  const std::complex<double>* data = nullptr;
  int64_t rows = 0, cols = 0, ld = 1;
  char op = 'N';
};

// Products of fewer multiply-adds stay on Eigen, whose small products take
// less than a call of the BLAS costs (a microsecond or two: a lock, the
// thread count, the call).
inline constexpr double kLeastBlasWork = 8192;

// Whether products run on the BLAS: it loads, and no test or benchmark
// turned it off (set_blas_products). Elsewhere they run on Eigen.
bool blas_products();
// For tests and benchmarks: false runs products on Eigen as if the BLAS
// were missing; true (the default) on the BLAS where it loads.
void set_blas_products(bool on);

// dst = a * b, dst column-major with leading dimension `ld`, overlapping
// neither factor; a.cols == b.rows. Only where blas_products().
void blas_product(std::complex<double>* dst, int64_t ld, const Factor& a, const Factor& b);

// dst = dst + a * b, or 0 + a * b where `onto_zeros` (dst then holds
// anything): the product made by the same calls as blas_product's (so the
// same bits on every team), each call's tile added to dst while it is in
// its thread's cache; no whole product is stored. The sum is that of dst and
// blas_product's result, element by element, to the bit. Only where
// blas_products().
void blas_product_add(std::complex<double>* dst, int64_t ld, const Factor& a, const Factor& b, bool onto_zeros);

// y = a * x, y of a.rows entries overlapping neither a nor x (a.cols
// entries). Only where blas_products(). Cut into pieces of rows like the
// products' tiles, each one call of zgemv in one thread: the sums of each
// row are the same calls whatever the team.
void blas_matrix_vector(std::complex<double>* y, const Factor& a, const std::complex<double>* x);

// How blas_product cuts a rows x cols product: `blocks` blocks of columns
// of about kTileColumns (at least kLeastTiles where the columns allow blocks
// of kLeastTileColumns), each cut into `pieces` pieces of rows where the
// blocks are fewer than kLeastTiles and the rows allow pieces of
// kLeastTileRows. Tile k is block k % blocks of piece k / blocks.
//
// Blocks start on multiples of kColumnStep: the kernels take the columns of
// a call in groups (of 6 on AVX2, of three times their columns at once on
// others, or in no groups that change a sum on AVX-512) and sum a group's
// tail in another order, so where every cut falls on a group's edge, one
// call over neighbouring blocks gives the bits of the blocks' calls, and of
// one call over the whole product (checked on every kernel from SSE3 to
// AVX-512, with each kind of factor). The step is small, so that blocks stay
// near equal and a team's threads near even. A thread that takes
// neighbouring tiles of one piece makes them one call, and one thread makes
// one call a piece: the BLAS then packs the left factor once, not once a
// block (some 6% of a product of a side of 1024). Cuts of rows change the
// sums of the AVX2 kernels, so the pieces stay the same calls on every team;
// and as each piece makes the BLAS pack the right factor again, rows are
// cut only where the columns leave too few tiles for a team.
struct TileCut {
  static constexpr int64_t kTileColumns = 256, kLeastTileColumns = 128, kLeastTileRows = 512, kLeastTiles = 8,
                          kColumnStep = 12;
  int64_t rows = 0, cols = 0, blocks = 1, pieces = 1;
  TileCut(int64_t rows, int64_t cols);
  int64_t tiles() const { return blocks * pieces; }
  // The rows [row, row + height) and columns [col, col + width) of tile k.
  struct Tile {
    int64_t row, height, col, width;
  };
  Tile tile(int64_t k) const;
};

}  // namespace Utils::lapack
