// Measurement, outcome probabilities and the weight |M psi|^2 of an operator.
// Every sum goes through parallel::reduce, so results do not depend on the
// number of threads.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "EngineKernels.h"
#include "Utils/internal/AllocationRefused.h"
#include "Utils/internal/MeasuredVector.h"

namespace Korvo3::engine {
namespace {

// Accumulator for both outcomes, so one pass over the state yields the two weights;
// parallel::reduce starts parts at zero and joins them with +=.
struct HalfWeights {
  double zero = 0;
  double one = 0;
  HalfWeights& operator+=(const HalfWeights& other) {
    zero += other.zero;
    one += other.one;
    return *this;
  }
};

}  // namespace

template <class T>
bool measure_qubit(StateView<T> state, size_t q) {
  // The groups are the indices with bit q clear, and adding step reaches the partner with bit q
  // set. With three qubits and q = 1 the bases are 0, 1, 4, 5 and their partners 2, 3, 6, 7.
  const parallel::GroupIndex pairs({q}, 0, state.qubits);
  const uint64_t step = uint64_t{1} << q;
  std::complex<T>* amps = state.amps;
  const HalfWeights weights = parallel::reduce<HalfWeights>(
      pairs.count(), parallel::team(parallel::Work::reduction, uint64_t{1} << state.qubits), [&](uint64_t first, uint64_t last) {
        HalfWeights part;
        parallel::for_groups_in(pairs, first, last, [&](uint64_t b) {
          part.zero += norm2(amps[b]);
          part.one += norm2(amps[b + step]);
        });
        return part;
      });
  // Written as a negated comparison so that a NaN weight is refused along with zero; both would
  // make the factor below meaningless.
  if (!(weights.zero + weights.one > 0)) KORVO_THROW("cannot measure a state whose norm is zero");

  // The draw is scaled by the total weight, so a state whose norm is not 1
  // collapses with its normalised probabilities.
  bool one = random_generator19937(0, 1) * (weights.zero + weights.one) > weights.zero;
  // Rounding can put the draw on an outcome of weight zero; take the other.
  if (one && weights.one <= 0) one = false;
  // A draw of exactly 0 also lands here when weights.zero is 0, since 0 > 0 is false. Without the
  // switch the factor would divide by zero.
  if (!one && weights.zero <= 0) one = true;

  // Scaling by the kept half's own weight brings the state to norm 1 whatever it was before. With
  // weights 0.5 and 1.5, outcome one is drawn with probability 0.75 and its amplitudes are
  // multiplied by 1/sqrt(1.5).
  const T factor = static_cast<T>(1.0 / std::sqrt(one ? weights.one : weights.zero));
  const std::complex<T> zero(0, 0);
  parallel::for_each_group(pairs, parallel::team(parallel::Work::diagonal, uint64_t{1} << state.qubits), [=](uint64_t b) {
    std::complex<T>& kept = one ? amps[b + step] : amps[b];
    std::complex<T>& cleared = one ? amps[b] : amps[b + step];
    kept = {kept.real() * factor, kept.imag() * factor};
    cleared = zero;
  });
  return one;
}

// Adds to what the table already holds, so a caller who wants plain probabilities passes an empty
// or zeroed one. A longer table keeps its length and its tail untouched. With no qubits there is a
// single outcome, which receives the whole squared norm.
template <class T>
void add_probabilities(ConstStateView<T> state, const std::vector<size_t>& qubits, std::vector<double>& out) {
  const size_t k = qubits.size();
  const uint64_t outcomes = uint64_t{1} << k;
  if (out.size() < outcomes)
    measured_resize(out, size_t(outcomes), 0.0,
                    [&] { return "the table of the probabilities of " + std::to_string(k) + " qubits"; });

  const parallel::GroupIndex rest = make_groups(qubits, {}, state.qubits);
  const std::complex<T>* amps = state.amps;
  // Bit t of an outcome belongs to qubits[t], so the order of the list matters. For qubits {3, 1},
  // outcome 1 maps to offset 8 and outcome 2 to offset 2.
  auto offset_of = [&](uint64_t o) {
    uint64_t offset = 0;
    for (size_t t = 0; t < k; ++t) offset |= ((o >> t) & 1) << qubits[t];
    return offset;
  };
  auto partial_sum = [&](uint64_t offset, uint64_t first, uint64_t last) {
    double sum = 0;
    parallel::for_groups_in(rest, first, last, [&](uint64_t b) { sum += norm2(amps[b + offset]); });
    return sum;
  };
  const int threads = parallel::team(parallel::Work::reduction, uint64_t{1} << state.qubits);

  if (outcomes > parallel::kSerialLimit) {
    // Many outcomes: each thread owns whole outcomes and sums them alone.
    parallel::for_range(outcomes, threads, [&](uint64_t first, uint64_t last, int) {
      // No two threads write the same entry, so no locking is needed, and each sum runs over the
      // groups in one fixed order whatever the team size.
      for (uint64_t o = first; o < last; ++o) out[o] += partial_sum(offset_of(o), 0, rest.count());
    });
    return;
  }
  for (uint64_t o = 0; o < outcomes; ++o) {
    const uint64_t offset = offset_of(o);
    // With few outcomes the team is spread over the groups instead, because splitting by outcome
    // could leave threads idle.
    out[o] += parallel::reduce<double>(rest.count(), threads, [&](uint64_t first, uint64_t last) {
      return partial_sum(offset, first, last);
    });
  }
}

// Prepares what the sums share: the matrix in the state's precision and the offset of each of the
// d amplitudes in a group. Up to four offsets fit the inline array; more go to the vector. The
// matrix must hold at least d * d entries, as no size is checked here.
template <class T>
TransformedNorm<T>::TransformedNorm(ConstStateView<T> state, const std::vector<size_t>& qubits,
                                    const MatrixList& matrix)
    : m_amps(state.amps), m_d(size_t{1} << qubits.size()), m_matrix(m_d * m_d),
      m_groups(make_groups(qubits, {}, state.qubits)) {
  for (size_t i = 0; i < m_d * m_d; ++i) m_matrix[i] = narrow<T>(matrix[i]);
  if (m_d > 4) m_wide_offsets.assign(m_d, 0);
  uint64_t* offsets = m_d > 4 ? m_wide_offsets.data() : m_offsets;
  // Bit b of the column index j selects qubits[b]. For qubits {0, 3} the offsets come out as 0, 1,
  // 8, 9.
  for (size_t j = 0; j < m_d; ++j)
    for (size_t b = 0; b < qubits.size(); ++b)
      if (j >> b & 1) offsets[j] |= uint64_t{1} << qubits[b];
}

// Sums |M a|^2 over the groups from first up to but excluding last, where a is the group's d
// amplitudes and M is read row by row. Additions run in group order, then row order, which
// chunk_sums follows in its own loop.
template <class T>
double TransformedNorm<T>::range(uint64_t first, uint64_t last) const {
  // The new amplitudes are formed as the kernels would form them, then only
  // their squared magnitudes are kept: no copy of the state is needed.
  const size_t d = m_d;
  const std::complex<T>* amps = m_amps;
  const std::complex<T>* m = m_matrix.data();
  double sum = 0;
  auto add_groups = [&](const uint64_t* offsets) {
    parallel::for_groups_in(m_groups, first, last, [&](uint64_t base) {
      for (size_t r = 0; r < d; ++r) {
        T re = 0, im = 0;
        for (size_t j = 0; j < d; ++j) {
          const std::complex<T> p = cmul(m[r * d + j], amps[base + offsets[j]]);
          re += p.real();
          im += p.imag();
        }
        sum += norm2(std::complex<T>(re, im));
      }
    });
  };
  if (d <= 4) {
    // One or two qubits: the offsets as locals the loop keeps in registers.
    const uint64_t offsets[4] = {m_offsets[0], m_offsets[1], m_offsets[2], m_offsets[3]};
    add_groups(offsets);
  } else {
    add_groups(m_wide_offsets.data());
  }
  return sum;
}

// Writes one sum per chunk to out, where out[c] belongs to chunk first_chunk + c. The sums stay
// separate so that the caller can add them in chunk order.
template <class T>
void TransformedNorm<T>::chunk_sums(uint64_t first_chunk, uint64_t chunks, double* out) const {
  constexpr uint64_t kChunk = parallel::kReduceChunk;
  constexpr size_t kTogether = 4;
  uint64_t c = 0;
  if (m_d == 2) {
    // One qubit: a sum's additions wait for each other, so four chunks go
    // side by side, each in its own order.
    const std::complex<T>* amps = m_amps;
    const std::complex<T> m00 = m_matrix[0], m01 = m_matrix[1], m10 = m_matrix[2], m11 = m_matrix[3];
    const uint64_t offset = m_offsets[1];
    // Group g of the qubit q (offset 2^q) starts at g with a zero put in at bit q.
    const uint64_t low = offset - 1;
    // Mirrors one row of range(), including the start from zero and the order of the additions, so
    // that both paths round alike. Change the two together.
    auto row = [](std::complex<T> e0, std::complex<T> e1, std::complex<T> a0, std::complex<T> a1) {
      T re = 0, im = 0;
      std::complex<T> p = cmul(e0, a0);
      re += p.real();
      im += p.imag();
      p = cmul(e1, a1);
      re += p.real();
      im += p.imag();
      return norm2(std::complex<T>(re, im));
    };
    auto add_group = [&](uint64_t g, double& sum) {
      // For q = 1, offset is 2 and low is 1, so group 3 gives ((3 & ~1) << 1) | 1 = 5, the fourth
      // index with bit 1 clear.
      const uint64_t base = ((g & ~low) << 1) | (g & low);
      const std::complex<T> a0 = amps[base], a1 = amps[base + offset];
      sum += row(m00, m01, a0, a1);
      sum += row(m10, m11, a0, a1);
    };
    static_assert(kTogether == 4);
    // Takes only four complete chunks at a time, because the inner loop reads kChunk groups from
    // each. A shorter final chunk would run past the last group.
    for (; c + kTogether <= chunks && (first_chunk + c + kTogether) * kChunk <= m_groups.count(); c += kTogether) {
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      const uint64_t start = (first_chunk + c) * kChunk;
      for (uint64_t g = start; g < start + kChunk; ++g) {
        add_group(g, s0);
        add_group(g + kChunk, s1);
        add_group(g + 2 * kChunk, s2);
        add_group(g + 3 * kChunk, s3);
      }
      out[c] = s0, out[c + 1] = s1, out[c + 2] = s2, out[c + 3] = s3;
    }
  }
  // Handles the chunks left over from the blocks of four, and all of them when the matrix is wider
  // than one qubit. The minimum cuts the last chunk at the group count.
  for (; c < chunks; ++c) {
    const uint64_t first = (first_chunk + c) * kChunk;
    out[c] = range(first, std::min(m_groups.count(), first + kChunk));
  }
}

// Gives the squared norm of the state after the matrix, leaving the state itself unchanged. The
// matrix need not be unitary, so the result can differ from the state's own norm.
template <class T>
double transformed_norm(ConstStateView<T> state, const std::vector<size_t>& qubits, const MatrixList& matrix) {
  // parallel::reduce's sum: the chunks' sums added in chunk order.
  const TransformedNorm<T> norm(state, qubits, matrix);
  const uint64_t count = norm.groups();
  if (count <= parallel::kReduceChunk) return norm.range(0, count);
  const uint64_t chunks = (count + parallel::kReduceChunk - 1) / parallel::kReduceChunk;
  constexpr uint64_t kPerPiece = 4;
  std::vector<double> partial(chunks);
  // Work is handed out in pieces of four chunks so that chunk_sums can fill its side-by-side loop.
  // Ten chunks make three pieces, the last covering chunks 8 and 9. Pieces write disjoint parts of
  // partial.
  parallel::for_range((chunks + kPerPiece - 1) / kPerPiece,
                      parallel::team(parallel::Work::reduction, uint64_t{1} << state.qubits),
                      [&](uint64_t first, uint64_t last, int) {
                        const uint64_t begin = first * kPerPiece, end = std::min(chunks, last * kPerPiece);
                        norm.chunk_sums(begin, end - begin, partial.data() + begin);
                      });
  double total = 0;
  // Added on one thread in index order: floating-point addition is not associative, so adding in
  // order of completion could change the last digits between runs.
  for (double value : partial) total += value;
  return total;
}

// The template bodies live in this source file, so the two precisions other sources link against
// have to be instantiated here.
#define KORVO_INSTANTIATE(T)                                                                           \
  template class TransformedNorm<T>;                                                                   \
  template bool measure_qubit<T>(StateView<T>, size_t);                                                \
  template void add_probabilities<T>(ConstStateView<T>, const std::vector<size_t>&, std::vector<double>&); \
  template double transformed_norm<T>(ConstStateView<T>, const std::vector<size_t>&, const MatrixList&);
KORVO_INSTANTIATE(double)
KORVO_INSTANTIATE(float)
#undef KORVO_INSTANTIATE

}  // namespace Korvo3::engine
