#include "Utils/internal/BlasProduct.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

#include "Core/Threads/internal/ParallelLoop.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/HugePages.h"
#include "Utils/internal/Lapack.h"

namespace Utils::lapack {

namespace {

namespace parallel = Korvo3::parallel;

std::atomic<bool> g_products_on{true};

// The BLAS's zgemm where it loads (checked once), else null.
const Routines* looked_up_blas() {
  static const Routines* const found = []() -> const Routines* {
    try {
      const Routines& all = routines();
      return all.zgemm != nullptr ? &all : nullptr;
    } catch (const std::runtime_error&) {
      return nullptr;
    }
  }();
  return found;
}

// The look-up done, for every later call.
std::atomic<bool> g_looked_up{false};

const Routines* loaded_blas() {
  if (g_looked_up.load(std::memory_order_acquire)) [[likely]]
    return looked_up_blas();
  // The first use loads the library and binds the symbols it calls first
  // (the dynamic linker keeps the processor's whole register state on the
  // stack for that, some 10 KiB with AVX-512 and AMX): on a stack with room.
  const Routines* const found = with_lapack_stack([] { return looked_up_blas(); });
  g_looked_up.store(true, std::memory_order_release);
  return found;
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The team of a product of the same work: none below the size at which
// Eigen's product opens a region, else the cores that other work leaves
// free (machine_team, the load watch of the engine's loops and the LAPACK
// stages); no more threads than tiles. A product has a few tiles a thread
// (eight in all from a side of 1024): a thread on a core that other work
// takes holds the product up by whole time slices, where the free cores
// alone take its tiles a little later (a team of every core beside one busy
// loop took 1.5 times the best fixed team's time).
int product_team_for(int64_t rows, int64_t depth, int64_t cols, int64_t pieces) {
  const parallel::DenseWork work = parallel::DenseWork::product(double(rows), double(depth), double(cols));
  if (work.largest_product() < parallel::kEigenRegionWork) return 1;
  return int(std::min<int64_t>(parallel::machine_team(omp_get_max_threads()), pieces));
}

// Where part p of `parts` parts of `size` starts: on a multiple of `step`,
// part `parts` at the end.
int64_t part_start(int64_t size, int64_t parts, int64_t p, int64_t step = 8) {
  if (p == parts) return size;
  const int64_t at = size * p / parts;
  return at - at % step;
}

// Where op(m) of a factor has its element (row, col).
const std::complex<double>* at(const Factor& f, int64_t row, int64_t col) {
  return f.op == 'N' ? f.data + row + col * f.ld : f.data + col + row * f.ld;
}

}  // namespace

bool blas_products() { return g_products_on.load(std::memory_order_relaxed) && loaded_blas() != nullptr; }

void set_blas_products(bool on) { g_products_on.store(on, std::memory_order_relaxed); }

TileCut::TileCut(int64_t rows_, int64_t cols_) : rows(rows_), cols(cols_) {
  // Blocks of kLeastTileColumns or more: aligned down to kColumnStep, none is empty.
  blocks = std::max<int64_t>(1, std::min(cols / kLeastTileColumns, std::max(ceil_div(cols, kTileColumns), kLeastTiles)));
  pieces = std::max<int64_t>(1, std::min(ceil_div(kLeastTiles, blocks), rows / kLeastTileRows));
}

TileCut::Tile TileCut::tile(int64_t k) const {
  const int64_t piece = k / blocks, block = k % blocks;
  const int64_t col = part_start(cols, blocks, block, kColumnStep), row = part_start(rows, pieces, piece);
  return {row, part_start(rows, pieces, piece + 1) - row, col, part_start(cols, blocks, block + 1, kColumnStep) - col};
}

namespace {

// The product a * b made tile by tile on the team, each run of neighbouring
// tiles of one piece one call of the BLAS; `land(tile, call)` has the call
// made for the rows and columns of `tile` (it passes the destination and its
// leading dimension to `call`).
template <class Land>
void product_on_tiles(const Factor& a, const Factor& b, int64_t ld, Land&& land) {
  const int64_t rows = a.rows, cols = b.cols;
  const Routines& blas = *loaded_blas();
  const int depth = int(a.cols), lda = int(std::max<int64_t>(1, a.ld)), ldb = int(std::max<int64_t>(1, b.ld));
  const std::complex<double> one(1), zero(0);
  const char op_a[2] = {a.op, 0}, op_b[2] = {b.op, 0};
  const TileCut cut(rows, cols);
  // One call over the tiles [first, last) of one piece of rows.
  const auto tiles = [&](int64_t first, int64_t last, int slot) {
    TileCut::Tile t = cut.tile(first);
    const TileCut::Tile end = cut.tile(last - 1);
    t.width = end.col + end.width - t.col;
    land(t, slot, [&](std::complex<double>* c, int64_t c_ld) {
      const int height = int(t.height), width = int(t.width), ldc = int(std::max<int64_t>(1, c_ld));
      if (depth == 0) {
        for (int j = 0; j < width; ++j) std::fill_n(c + int64_t(j) * c_ld, height, std::complex<double>(0));
        return;
      }
      blas.zgemm(op_a, op_b, &height, &width, &depth, &one, at(a, t.row, 0), &lda, at(b, 0, t.col), &ldb, &zero, c,
                 &ldc, 1, 1);
    });
  };
  // The team is read before the calls' cap of one thread, which it would read.
  const int team = product_team_for(rows, depth, cols, cut.tiles());
  // One thread writes a whole destination of its own on huge pages, a fifth
  // fewer page faults in a channel's evolve; a team beside busy loops took a
  // quarter longer so, and keeps small pages.
  if (std::complex<double>* const whole = land.destination(); team == 1 && whole != nullptr && ld == rows)
    advise_huge_pages(whole, size_t(rows) * size_t(cols) * sizeof(std::complex<double>));
  // Opened in either case: a fork waits until the calls are done. Its
  // threads are those OpenBLAS has buffers for: the same calls on any team.
  const LapackTeam calls{LapackTeam::OneThreadCalls{}, team};
  parallel::for_range_on(uint64_t(cut.tiles()), calls.callers(), [&](uint64_t first, uint64_t last, int slot) {
    for (int64_t k = int64_t(first); k < int64_t(last);) {
      const int64_t next = std::min<int64_t>(int64_t(last), (k / cut.blocks + 1) * cut.blocks);
      tiles(k, next, slot);
      k = next;
    }
  });
}

// Calls that write their tiles in place.
struct InPlace {
  std::complex<double>* dst;
  int64_t ld;
  std::complex<double>* destination() const { return dst; }
  template <class Call>
  void operator()(const TileCut::Tile& t, int, const Call& call) const {
    call(dst + t.row + t.col * ld, ld);
  }
};

// Calls that land in a buffer of their thread's, reused from call to call,
// and are added from there while they are in its cache.
struct Added {
  std::complex<double>* dst;
  int64_t ld;
  bool onto_zeros;
  std::vector<Eigen::VectorXcd>& buffers;
  // Huge pages are for a whole destination that the calls write: these
  // write the buffers.
  std::complex<double>* destination() const { return nullptr; }
  template <class Call>
  void operator()(const TileCut::Tile& t, int slot, const Call& call) const {
    // Not filled first: the call writes every element.
    Eigen::VectorXcd& buffer = buffers[size_t(slot)];
    if (buffer.size() < t.height * t.width) buffer.resize(t.height * t.width);
    call(buffer.data(), t.height);
    for (int64_t j = 0; j < t.width; ++j) {
      std::complex<double>* const out = dst + t.row + (t.col + j) * ld;
      const std::complex<double>* const in = buffer.data() + j * t.height;
      // 0 + x, not x: the sum with a zero matrix, to the bit (-0 gives +0).
      if (onto_zeros)
        for (int64_t i = 0; i < t.height; ++i) out[i] = std::complex<double>(0.0 + in[i].real(), 0.0 + in[i].imag());
      else
        for (int64_t i = 0; i < t.height; ++i)
          out[i] = std::complex<double>(out[i].real() + in[i].real(), out[i].imag() + in[i].imag());
    }
  }
};

}  // namespace

void blas_product(std::complex<double>* dst, int64_t ld, const Factor& a, const Factor& b) {
  if (a.rows == 0 || b.cols == 0) return;
  if (!stack_has_room(kLapackStack)) return with_lapack_stack([&] { blas_product(dst, ld, a, b); });
  product_on_tiles(a, b, ld, InPlace{dst, ld});
}

void blas_product_add(std::complex<double>* dst, int64_t ld, const Factor& a, const Factor& b, bool onto_zeros) {
  if (a.rows == 0 || b.cols == 0) return;
  if (!stack_has_room(kLapackStack))
    return with_lapack_stack([&] { blas_product_add(dst, ld, a, b, onto_zeros); });
  std::vector<Eigen::VectorXcd> buffers(size_t(std::max(1, omp_get_max_threads())));
  product_on_tiles(a, b, ld, Added{dst, ld, onto_zeros, buffers});
}

void blas_matrix_vector(std::complex<double>* y, const Factor& a, const std::complex<double>* x) {
  const int64_t rows = a.rows, depth = a.cols;
  if (rows == 0) return;
  if (!stack_has_room(kLapackStack)) return with_lapack_stack([&] { blas_matrix_vector(y, a, x); });
  if (depth == 0) {
    std::fill_n(y, rows, std::complex<double>(0));
    return;
  }
  const Routines& blas = *loaded_blas();
  const int lda = int(std::max<int64_t>(1, a.ld)), one_step = 1;
  const std::complex<double> one(1), zero(0);
  const char op[2] = {a.op, 0};
  const int64_t pieces = TileCut(rows, 1).tiles();
  const auto piece = [&](int64_t p) {
    const int64_t row = part_start(rows, pieces, p), height = part_start(rows, pieces, p + 1) - row;
    // zgemv's sizes are the stored matrix's: op(a)'s rows are its columns
    // where it is transposed.
    const int m = int(a.op == 'N' ? height : depth), n = int(a.op == 'N' ? depth : height);
    blas.zgemv(op, &m, &n, &one, at(a, row, 0), &lda, x, &one_step, &zero, y + row, &one_step, 1);
  };
  const int team = product_team_for(rows, depth, 1, pieces);
  const LapackTeam calls{LapackTeam::OneThreadCalls{}, team};
  parallel::for_range_on(uint64_t(pieces), calls.callers(),
                         [&](uint64_t first, uint64_t last, int) {
                           for (uint64_t p = first; p < last; ++p) piece(int64_t(p));
                         });
}

}  // namespace Utils::lapack
