// Shots from the chain, one walk a shot. In Vidal form every site times its
// right Schmidt vector is right-canonical: the sites right of the walk's
// place add nothing to the weights of the place's outcomes, so a walk reads
// each site once and never splits a bond. Where the walk starts, the
// Schmidt vector on the left gives the weights of the left half's states.

#include "ChainSampling.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "Core/Cancellation.h"
#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavMachine/CPUQVM/internal/RandomEngine.h"
#include "Core/Threads/internal/ParallelLoop.h"

namespace Korvo3::internal {
namespace {

// A shot's draws: SplitMix64, whose state is one word, so that a stream per
// shot costs nothing to start.
struct ShotDraws {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Shot s draws from the stream seeded by the s-th output of the call's own
// stream: the table depends on the call's one draw and on nothing else.
uint64_t shot_seed(uint64_t base, uint64_t shot) { return ShotDraws{base + shot * 0x9e3779b97f4a7c15ULL}.next(); }

// Walks that take less than about this many complex multiply-adds in all run
// in the calling thread: a team's start and join cost more.
constexpr uint64_t kTeamWork = uint64_t{1} << 17;
// A checkpoint at least every this much work (some tens of microseconds).
constexpr uint64_t kCheckpointWork = uint64_t{1} << 16;

// out_s = (v g_s) with its columns scaled by `lambda` (none: null), s = 0, 1;
// v holds `rows` complex numbers, g_s is row-major rows x cols, all of them
// interleaved (re, im). The real and imaginary parts of v multiply the rows
// apart into re_s and im_s, plain sums over doubles that the vector units
// take whole; they are combined once at the end. norms[s] is the squared
// norm of out_s.
__attribute__((target_clones("arch=haswell", "default"))) void site_step(
    const double* __restrict v, size_t rows, const double* __restrict g0, const double* __restrict g1, size_t cols,
    const double* __restrict lambda, double* __restrict re0, double* __restrict im0, double* __restrict re1,
    double* __restrict im1, double* __restrict out0, double* __restrict out1, double norms[2]) {
  const size_t width = 2 * cols;
  std::memset(re0, 0, width * sizeof(double));
  std::memset(im0, 0, width * sizeof(double));
  std::memset(re1, 0, width * sizeof(double));
  std::memset(im1, 0, width * sizeof(double));
  for (size_t k = 0; k < rows; ++k) {
    const double vr = v[2 * k], vi = v[2 * k + 1];
    const double* __restrict a = g0 + k * width;
    const double* __restrict b = g1 + k * width;
    for (size_t i = 0; i < width; ++i) {
      re0[i] += vr * a[i];
      im0[i] += vi * a[i];
      re1[i] += vr * b[i];
      im1[i] += vi * b[i];
    }
  }
  double n0 = 0.0, n1 = 0.0;
  for (size_t j = 0; j < cols; ++j) {
    const double scale = lambda ? lambda[j] : 1.0;
    const double x0 = (re0[2 * j] - im0[2 * j + 1]) * scale, y0 = (re0[2 * j + 1] + im0[2 * j]) * scale;
    const double x1 = (re1[2 * j] - im1[2 * j + 1]) * scale, y1 = (re1[2 * j + 1] + im1[2 * j]) * scale;
    out0[2 * j] = x0;
    out0[2 * j + 1] = y0;
    out1[2 * j] = x1;
    out1[2 * j + 1] = y1;
    n0 += x0 * x0 + y0 * y0;
    n1 += x1 * x1 + y1 * y1;
  }
  norms[0] = n0;
  norms[1] = n1;
}

// What every walk of one call reads: the sites first..last, and where the
// walk starts, the weights of the left half's states.
struct Walk {
  size_t first = 0, last = 0;
  std::vector<const double*> g0, g1, lambda;
  std::vector<size_t> rows, cols;
  std::vector<int> slot;           // per position: the listed index, or -1
  std::vector<double> start;       // cumulative weights of the starting row
  size_t last_possible_start = 0;  // the last row of positive weight
  size_t widest = 1;
  uint64_t work = 0;  // complex multiply-adds of one walk
};

const double* doubles(const MPSMatrix& m) { return reinterpret_cast<const double*>(m.data()); }

Walk walk_of(const QStateMPS& state, const std::vector<size_t>& qubits) {
  const size_t n = state.qubits_num();
  const auto& gammas = state.gammas();
  const auto& lambdas = state.lambdas();
  Walk w;
  w.first = n;
  for (size_t q : qubits) {
    const size_t p = state.position_of_qubit()[q];
    w.first = std::min(w.first, p);
    w.last = std::max(w.last, p);
  }
  const size_t span = w.last - w.first + 1;
  w.slot.assign(span, -1);
  for (size_t j = 0; j < qubits.size(); ++j) w.slot[state.position_of_qubit()[qubits[j]] - w.first] = int(j);
  for (size_t p = w.first; p <= w.last; ++p) {
    const MPS_Tensor& g = gammas[p];
    const bool right = p + 1 < n && !is_trivial_schmidt(lambdas[p]);
    w.g0.push_back(doubles(g.m_data[0]));
    w.g1.push_back(doubles(g.m_data[1]));
    w.lambda.push_back(right ? lambdas[p].data() : nullptr);
    w.rows.push_back(size_t(g.m_data[0].rows()));
    w.cols.push_back(size_t(g.m_data[0].cols()));
    w.widest = std::max(w.widest, w.cols.back());
    w.work += 2 * (p == w.first ? 1 : w.rows.back()) * w.cols.back();
  }
  // Row a of the first site stands for the left half's a-th Schmidt state,
  // of weight lambda_a^2 times the row's own (1 on a canonical chain; at the
  // chain's end, a row of the first site's matrices is all there is).
  const SchmidtVector* left =
      w.first > 0 && !is_trivial_schmidt(lambdas[w.first - 1]) ? &lambdas[w.first - 1] : nullptr;
  const MPS_Tensor& g = gammas[w.first];
  const size_t rows = w.rows[0], cols = w.cols[0];
  if (rows > 1) {
    double sum = 0.0;
    for (size_t a = 0; a < rows; ++a) {
      double weight = 0.0;
      for (size_t s = 0; s < 2; ++s)
        for (size_t j = 0; j < cols; ++j) {
          const double scale = w.lambda[0] ? w.lambda[0][j] : 1.0;
          weight += std::norm(g.m_data[s](Eigen::Index(a), Eigen::Index(j)) * scale);
        }
      if (left) weight *= (*left)(Eigen::Index(a)) * (*left)(Eigen::Index(a));
      if (weight > 0.0) w.last_possible_start = a;
      sum += weight;
      w.start.push_back(sum);
    }
    if (!(sum > 0.0)) KORVO_THROW("cannot measure a state whose norm is zero");
  }
  return w;
}

// The first cumulative weight above the draw; rounding past the last sum
// takes the last row of positive weight.
size_t pick_start(const Walk& w, double u) {
  const double target = u * w.start.back();
  const size_t a = size_t(std::upper_bound(w.start.begin(), w.start.end(), target) - w.start.begin());
  return std::min(a, w.last_possible_start);
}

// One walk's scratch: accumulators and three vectors, two of them the
// outputs of a step and the third the vector the step reads.
struct Scratch {
  explicit Scratch(size_t widest) : buffer(14 * widest) {}
  std::vector<double> buffer;
  double* part(size_t i, size_t widest) { return buffer.data() + 2 * i * widest; }
};

void walk_once(const Walk& w, ShotDraws& draws, Scratch& scratch, std::vector<size_t>& row) {
  static constexpr double kOne[2] = {1.0, 0.0};
  const size_t widest = w.widest;
  double* const re0 = scratch.part(0, widest);
  double* const im0 = scratch.part(1, widest);
  double* const re1 = scratch.part(2, widest);
  double* const im1 = scratch.part(3, widest);
  double* vectors[3] = {scratch.part(4, widest), scratch.part(5, widest), scratch.part(6, widest)};
  size_t held = 2;  // the vector the next step reads (none before the first)

  const size_t start = w.start.empty() ? 0 : pick_start(w, draws.unit());
  for (size_t i = 0; i + w.first <= w.last; ++i) {
    const size_t cols = w.cols[i];
    double* const out0 = vectors[(held + 1) % 3];
    double* const out1 = vectors[(held + 2) % 3];
    double norms[2];
    if (i == 0)
      site_step(kOne, 1, w.g0[0] + 2 * start * cols, w.g1[0] + 2 * start * cols, cols, w.lambda[0], re0, im0, re1, im1,
                out0, out1, norms);
    else
      site_step(vectors[held], w.rows[i], w.g0[i], w.g1[i], cols, w.lambda[i], re0, im0, re1, im1, out0, out1, norms);
    const double total = norms[0] + norms[1];
    if (!(total > 0.0) || !std::isfinite(total)) KORVO_THROW("cannot measure a state whose norm is zero");
    bool one = !(norms[0] > draws.unit() * total);
    // Rounding can put the draw on an outcome of weight zero; take the other.
    if (one && !(norms[1] > 0.0)) one = false;
    if (!one && !(norms[0] > 0.0)) one = true;
    if (w.slot[i] >= 0) row[size_t(w.slot[i])] = one ? 1 : 0;
    if (w.first + i == w.last) break;
    held = (held + (one ? 2 : 1)) % 3;
    // Kept near norm 1, so that a long walk neither overflows nor vanishes.
    const double scale = 1.0 / std::sqrt(norms[one ? 1 : 0]);
    double* const v = vectors[held];
    for (size_t x = 0; x < 2 * cols; ++x) v[x] *= scale;
  }
}

}  // namespace

std::vector<std::vector<size_t>> sample_chain(const QStateMPS& state, const std::vector<size_t>& qubits,
                                              uint64_t shots) {
  std::vector<std::vector<size_t>> table(shots);
  if (qubits.empty() || shots == 0) return table;
  const Walk w = walk_of(state, qubits);
  const uint64_t base = thread_engine()();
  const uint64_t work = std::max<uint64_t>(w.work, 1);
  const uint64_t per_checkpoint = std::max<uint64_t>(1, kCheckpointWork / work);
  const bool team = shots > 1 && (shots >= kTeamWork / work || work >= kTeamWork);
  const int threads = team ? std::max(1, omp_get_max_threads()) : 1;
  parallel::for_range(shots, threads, [&](uint64_t begin, uint64_t end, int) {
    Scratch scratch(w.widest);
    for (uint64_t s = begin; s < end; ++s) {
      if ((s - begin) % per_checkpoint == 0) cancellation::checkpoint();
      ShotDraws draws{shot_seed(base, s)};
      std::vector<size_t>& row = table[s];
      row.assign(qubits.size(), 0);
      walk_once(w, draws, scratch, row);
    }
  });
  return table;
}

}  // namespace Korvo3::internal
