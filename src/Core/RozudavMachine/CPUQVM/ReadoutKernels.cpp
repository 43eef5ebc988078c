// Measurement, outcome probabilities and the weight |M psi|^2 of an operator.
// Every sum goes through parallel::reduce, so results do not depend on the
// number of threads.

#include <cmath>
#include <stdexcept>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Core/RozudavMachine/CPUQVM/RandomEngine.h"
#include "EngineKernels.h"

namespace Korvo3::engine {
namespace {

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
  if (!(weights.zero + weights.one > 0)) KORVO_THROW("cannot measure a state whose norm is zero");

  // The draw is scaled by the total weight, so a state whose norm is not 1
  // collapses with its normalised probabilities.
  bool one = random_generator19937(0, 1) * (weights.zero + weights.one) > weights.zero;
  // Rounding can put the draw on an outcome of weight zero; take the other.
  if (one && weights.one <= 0) one = false;
  if (!one && weights.zero <= 0) one = true;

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

template <class T>
void add_probabilities(ConstStateView<T> state, const std::vector<size_t>& qubits, std::vector<double>& out) {
  const size_t k = qubits.size();
  const uint64_t outcomes = uint64_t{1} << k;
  out.resize(outcomes, 0.0);

  const parallel::GroupIndex rest = make_groups(qubits, {}, state.qubits);
  const std::complex<T>* amps = state.amps;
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
      for (uint64_t o = first; o < last; ++o) out[o] += partial_sum(offset_of(o), 0, rest.count());
    });
    return;
  }
  for (uint64_t o = 0; o < outcomes; ++o) {
    const uint64_t offset = offset_of(o);
    out[o] += parallel::reduce<double>(rest.count(), threads, [&](uint64_t first, uint64_t last) {
      return partial_sum(offset, first, last);
    });
  }
}

template <class T>
double transformed_norm(ConstStateView<T> state, const std::vector<size_t>& qubits, const MatrixList& matrix) {
  // The new amplitudes are formed as the kernels would form them, then only
  // their squared magnitudes are kept: no copy of the state is needed.
  const size_t k = qubits.size();
  const size_t d = size_t{1} << k;
  std::vector<std::complex<T>> m(d * d);
  for (size_t i = 0; i < d * d; ++i) m[i] = narrow<T>(matrix[i]);
  const parallel::GroupIndex groups = make_groups(qubits, {}, state.qubits);
  uint64_t offsets[4] = {0, 0, 0, 0};
  for (size_t j = 0; j < d; ++j)
    for (size_t b = 0; b < k; ++b)
      if (j >> b & 1) offsets[j] |= uint64_t{1} << qubits[b];
  const std::complex<T>* amps = state.amps;

  return parallel::reduce<double>(
      groups.count(), parallel::team(parallel::Work::reduction, uint64_t{1} << state.qubits), [&](uint64_t first, uint64_t last) {
        double sum = 0;
        parallel::for_groups_in(groups, first, last, [&](uint64_t base) {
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
        return sum;
      });
}

#define KORVO_INSTANTIATE(T)                                                                           \
  template bool measure_qubit<T>(StateView<T>, size_t);                                                \
  template void add_probabilities<T>(ConstStateView<T>, const std::vector<size_t>&, std::vector<double>&); \
  template double transformed_norm<T>(ConstStateView<T>, const std::vector<size_t>&, const MatrixList&);
KORVO_INSTANTIATE(double)
KORVO_INSTANTIATE(float)
#undef KORVO_INSTANTIATE

}  // namespace Korvo3::engine
