#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "Core/RozudavMachine/MPSQVM/internal/ThinSvd.h"
#include "Core/Threads/internal/PerThread.h"
#include "Utils/internal/PowerOfTwoScale.h"

namespace Korvo3::internal {
namespace {

using cd = std::complex<double>;
using Map = Eigen::Map<Eigen::MatrixXcd>;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Sweeps that leave a pair unorthogonal are rare past ten: thirty end a
// matrix the rotations cannot settle, which the caller then gives to another
// decomposition.
constexpr int kMostSweeps = 30;

// Columns the rotations take: thin_svd gives them blocks of fewer than 16.
constexpr Eigen::Index kMostColumns = 64;

// Buffers kept between calls: a chain's splits come in a few small shapes
// over and over, which then allocate nothing. Those grown past this many
// entries are let go after use.
constexpr size_t kKeptEntries = 4096;

struct Workspace {
  std::vector<cd> entries;
  std::vector<Eigen::Index> order;
};

// x^H y, its arithmetic written out on the parts: the compiler's complex
// product calls a routine that checks for infinities, and these values are
// finite.
std::complex<double> inner_product(const double* x, const double* y, Eigen::Index rows) {
  double re = 0, im = 0;
  for (Eigen::Index r = 0; r < 2 * rows; r += 2) {
    re += x[r] * y[r] + x[r + 1] * y[r + 1];
    im += x[r] * y[r + 1] - x[r + 1] * y[r];
  }
  return {re, im};
}

// x <- c x - conj(sigma) y, y <- sigma x + c y.
void rotate(double* x, double* y, Eigen::Index rows, double c, double sr, double si) {
  for (Eigen::Index r = 0; r < 2 * rows; r += 2) {
    const double xr = x[r], xi = x[r + 1], yr = y[r], yi = y[r + 1];
    x[r] = c * xr - (sr * yr + si * yi);
    x[r + 1] = c * xi - (sr * yi - si * yr);
    y[r] = c * yr + (sr * xr - si * xi);
    y[r + 1] = c * yi + (sr * xi + si * xr);
  }
}

// The reflection I - tau v v^H, v = [1; tail], that takes x (length
// `length`) to beta e_1 under its adjoint: tail and beta written over x,
// tau returned (0 where x is beta e_1 already).
cd make_reflection(cd* x, Eigen::Index length) {
  double tail_square = 0;
  for (Eigen::Index i = 1; i < length; ++i) tail_square += std::norm(x[i]);
  const cd alpha = x[0];
  if (tail_square == 0 && alpha.imag() == 0) return 0;
  const double beta = -std::copysign(std::sqrt(std::norm(alpha) + tail_square), alpha.real());
  const cd scale = 1.0 / (alpha - beta);
  for (Eigen::Index i = 1; i < length; ++i) x[i] *= scale;
  x[0] = beta;
  return (beta - alpha) / beta;
}

// y <- y - sigma v (v^H y), v = [1; tail], over `length` entries.
void reflect(cd* y, const cd* tail, Eigen::Index length, cd sigma) {
  cd dot = y[0];
  for (Eigen::Index i = 1; i < length; ++i) dot += std::conj(tail[i - 1]) * y[i];
  const cd step = sigma * dot;
  y[0] -= step;
  for (Eigen::Index i = 1; i < length; ++i) y[i] -= step * tail[i - 1];
}

double* column(Map& m, Eigen::Index j) { return reinterpret_cast<double*>(m.data() + j * m.rows()); }

// Makes the columns of w orthogonal by plane rotations, accumulated in z
// (identity on entry): w z is the w given. Columns whose squared length is
// at most `null_square` are passed over. False when the rotations do not
// settle.
bool rotate_until_orthogonal(Map& w, Map& z, double null_square, Eigen::VectorXd& squares) {
  const Eigen::Index rows = w.rows(), k = w.cols();
  // A pair counts as orthogonal when |x^H y| <= tolerance |x| |y|: then the
  // normalised columns are orthonormal to rounding, however short.
  const double tolerance = 4 * kEpsilon * double(std::max<Eigen::Index>(rows, 4));
  const double tolerance_square = tolerance * tolerance;
  // Pairs in rounds of disjoint ones (the circle method: the first column
  // stays, the others turn about it), each round's rotations found before
  // any is applied: their square roots and quotients, which each wait on the
  // last, then run side by side.
  const Eigen::Index players = k + (k & 1);
  Eigen::Index ring[kMostColumns + 1];
  for (Eigen::Index j = 0; j < players; ++j) ring[j] = j;
  struct Turn {
    Eigen::Index p, q;
    double c, sr, si, step;
  };
  Turn turns[(kMostColumns + 1) / 2];
  for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
    // Exact at the start of each sweep, followed through its rotations (as
    // the rotations change them exactly): a sweep without a rotation decides
    // on exact lengths.
    for (Eigen::Index j = 0; j < k; ++j) squares(j) = w.col(j).squaredNorm();
    bool settled = true;
    for (Eigen::Index round = 0; round + 1 < players; ++round) {
      int count = 0;
      for (Eigen::Index i = 0; i < players / 2; ++i) {
        const Eigen::Index p = std::min(ring[i], ring[players - 1 - i]);
        const Eigen::Index q = std::max(ring[i], ring[players - 1 - i]);
        if (q >= k || !(squares(p) > null_square) || !(squares(q) > null_square)) continue;
        const double alpha = squares(p), beta = squares(q);
        const std::complex<double> g = inner_product(column(w, p), column(w, q), rows);
        const double modulus_square = std::norm(g);
        if (!(modulus_square > tolerance_square * alpha * beta)) continue;
        // The rotation by t = tan(theta) that makes the pair orthogonal:
        // cot(2 theta) = (beta - alpha) / (2 |x^H y|), the smaller root.
        const double modulus = std::sqrt(modulus_square);
        const double zeta = (beta - alpha) / (2 * modulus);
        const double t = std::abs(zeta) > 1e150
                             ? 0.5 / zeta
                             : std::copysign(1.0, zeta) / (std::abs(zeta) + std::sqrt(1 + zeta * zeta));
        const double c = 1 / std::sqrt(1 + t * t), s_over_modulus = c * t / modulus;
        turns[count++] = {p, q, c, s_over_modulus * g.real(), s_over_modulus * g.imag(), t * modulus};
      }
      for (int i = 0; i < count; ++i) {
        const Turn& turn = turns[i];
        rotate(column(w, turn.p), column(w, turn.q), rows, turn.c, turn.sr, turn.si);
        rotate(column(z, turn.p), column(z, turn.q), k, turn.c, turn.sr, turn.si);
        squares(turn.p) -= turn.step;
        squares(turn.q) += turn.step;
      }
      settled = settled && count == 0;
      std::rotate(ring + 1, ring + players - 1, ring + players);
    }
    if (settled) return true;
  }
  return false;
}

}  // namespace

bool one_sided_jacobi(const Eigen::MatrixXcd& m, ThinSvd& out) {
  // a = m, or m^H when m is wide: rows >= k columns. With pivoted Householder
  // reflections a P = Q R, stopped where the columns left are null; the
  // rotations then make the columns of c = R^H orthogonal, c z = w (whose
  // columns are orthogonal after QR's pivoting in a few sweeps, where those
  // of a take many), so that a = (Q z) S (P w S^-1)^H. Each singular value
  // is found to a precision relative to the matrix, and the factors'
  // columns of nonzero values are orthonormal to rounding.
  const bool wide = m.rows() < m.cols();
  const Eigen::Index rows = wide ? m.cols() : m.rows();
  const Eigen::Index k = wide ? m.rows() : m.cols();
  Eigen::MatrixXcd& left = wide ? out.v : out.u;    // rows x k
  Eigen::MatrixXcd& right = wide ? out.u : out.v;   // k x k
  const double largest = Utils::largest_part(m);
  if (!std::isfinite(largest) || k > kMostColumns) return false;
  left.resize(rows, k);
  right.resize(k, k);
  out.s.resize(k);
  if (k == 0) return true;

  Workspace& work = parallel::first_use([] { return new Workspace(); });
  work.entries.resize(size_t(rows * k + 2 * k * k + k));
  work.order.resize(size_t(k));
  cd* next = work.entries.data();
  const auto take = [&next](Eigen::Index r, Eigen::Index c) {
    Map view(next, r, c);
    next += r * c;
    return view;
  };
  Map a = take(rows, k), c = take(k, k), z = take(k, k), taus = take(k, 1);
  std::vector<Eigen::Index>& order = work.order;

  // Brought near 1 by a power of two (exact): the squares neither overflow
  // nor vanish.
  const int exponent = Utils::power_of_two_exponent(largest);
  if (wide)
    a = Utils::power_of_two_scaling(m, -exponent).adjoint();
  else
    a = Utils::power_of_two_scaling(m, -exponent);
  // A column shorter than this tolerance times the matrix's norm changes the
  // matrix by no more than its rounding: it is null.
  const double tolerance = 4 * kEpsilon * double(std::max<Eigen::Index>(rows, 4));
  const double null_square = tolerance * tolerance * a.squaredNorm();

  // Pivoted reflections while the longest column left is not null.
  for (Eigen::Index j = 0; j < k; ++j) order[size_t(j)] = j;
  Eigen::Index rank = 0;
  for (; rank < k; ++rank) {
    const Eigen::Index i = rank, below = rows - i;
    Eigen::Index pivot = i;
    double longest = -1;
    for (Eigen::Index j = i; j < k; ++j) {
      const double square = a.col(j).tail(below).squaredNorm();
      if (square > longest) {
        longest = square;
        pivot = j;
      }
    }
    if (!(longest > null_square)) break;
    if (pivot != i) {
      a.col(i).swap(a.col(pivot));
      std::swap(order[size_t(i)], order[size_t(pivot)]);
    }
    cd* const x = &a(i, i);
    taus(i) = make_reflection(x, below);
    for (Eigen::Index j = i + 1; j < k; ++j) reflect(&a(i, j), x + 1, below, std::conj(taus(i)));
  }

  // c = R^H over the rows of R kept.
  Map w(c.data(), k, rank), turns(z.data(), rank, rank);
  for (Eigen::Index i = 0; i < rank; ++i) {
    w.col(i).head(i).setZero();
    w.col(i).tail(k - i) = a.row(i).tail(k - i).adjoint();
  }
  turns.setIdentity();
  Eigen::VectorXd& squares = out.s;
  if (!rotate_until_orthogonal(w, turns, null_square, squares)) return false;

  // Lengths in descending order, the columns exchanged with them; the null
  // ones last, their columns of both factors zero (no split keeps them, and
  // completing them to orthonormal ones cost a fifth of the decomposition).
  // The left factor starts as [turns; 0], the right one holds P w S^-1.
  left.setZero();
  Eigen::Index kept = 0;
  for (Eigen::Index j = 0; j < rank; ++j) {
    Eigen::Index best = j;
    for (Eigen::Index i = j + 1; i < rank; ++i)
      if (squares(i) > squares(best)) best = i;
    if (best != j) {
      std::swap(squares(j), squares(best));
      w.col(j).swap(w.col(best));
      turns.col(j).swap(turns.col(best));
    }
    if (!(squares(j) > null_square)) break;
    left.col(j).head(rank) = turns.col(j);
    const double length = std::sqrt(squares(j));
    for (Eigen::Index r = 0; r < k; ++r) right(order[size_t(r)], j) = w(r, j) / length;
    out.s(j) = std::ldexp(length, exponent);
    kept = j + 1;
  }
  out.s.tail(k - kept).setZero();
  right.rightCols(k - kept).setZero();
  for (Eigen::Index i = rank; i-- > 0;)
    for (Eigen::Index j = 0; j < kept; ++j) reflect(&left(i, j), &a(i, i) + 1, rows - i, taus(i));

  if (work.entries.size() > kKeptEntries) std::vector<cd>().swap(work.entries);
  return true;
}

}  // namespace Korvo3::internal
