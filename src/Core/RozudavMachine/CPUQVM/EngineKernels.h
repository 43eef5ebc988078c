#pragma once
// Internal to the CPU engine: the kernels behind QStateCPU's public operations,
// and the argument checks that run before any of them. Kernels trust their
// arguments; QStateCPU and CPUAvx2 check them first.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/RozudavCircuit/GateType.h"
#include "Core/Threads/internal/ParallelLoop.h"

namespace Korvo3::engine {

using MatrixList = std::vector<std::complex<double>>;

template <class T>
struct StateView {
  std::complex<T>* amps;
  size_t qubits;
};

template <class T>
struct ConstStateView {
  const std::complex<T>* amps;
  size_t qubits;
};

// Plain complex product: std::complex's operator* takes a slow library path
// to honour infinities, which blocks vectorisation of the kernels.
template <class T>
inline std::complex<T> cmul(const std::complex<T>& a, const std::complex<T>& b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

template <class T>
inline double norm2(const std::complex<T>& a) {
  const double re = a.real(), im = a.imag();
  return re * re + im * im;
}

template <class T>
inline std::complex<T> narrow(const std::complex<double>& value) {
  return {static_cast<T>(value.real()), static_cast<T>(value.imag())};
}

// ---- argument checks (error line of layout A, then the exception) ----

// The amplitude vector must hold exactly 2^n entries.
void check_state(size_t qubits, size_t amplitudes, const char* caller);
void check_qubit(size_t q, size_t qubits, const char* caller);
// Non-empty, every entry below n, no entry twice.
void check_targets(const std::vector<size_t>& targets, size_t qubits, const char* caller);
// Every entry below n and none among the targets (repeats are harmless).
void check_controls(const std::vector<size_t>& controls, const std::vector<size_t>& targets, size_t qubits,
                    const char* caller);
void check_matrix(size_t entries, size_t target_count, const char* caller);
// Kernels written for exactly `expected` targets.
void check_target_count(size_t given, size_t expected, const char* caller);

// ---- dense gates on k targets ----

// A gate rewritten for ascending targets: bit p of the working matrix index
// belongs to the p-th smallest target, the dagger already applied.
template <class T>
struct DenseGate {
  std::vector<size_t> targets;                // ascending
  std::vector<std::complex<T>> matrix;        // row-major, d x d
  std::vector<uint64_t> offsets;              // offsets[j] = sum of 2^targets[b] over bits b of j
  std::vector<size_t> positions;              // targets and controls, ascending, no repeats
  uint64_t control_mask = 0;
  size_t dimension() const { return offsets.size(); }
};

// `targets` in the caller's order: bit k of `matrix` belongs to targets[k].
template <class T>
DenseGate<T> prepare_dense(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                           const MatrixList& matrix, bool dagger);

// Targets and controls, ascending without repeats, and the control mask.
std::vector<size_t> group_positions(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                    uint64_t& control_mask);
// The groups over `targets` whose controls are all 1.
parallel::GroupIndex make_groups(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                 size_t qubits);

template <class T>
void dense_portable(StateView<T> state, const DenseGate<T>& gate);
// One or two targets on AVX2/FMA: `matrix` is 2^k x 2^k, row-major, in the
// state's precision, bit b of its index belonging to targets[b].
template <class T>
void small_avx2(StateView<T> state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                const std::complex<T>* matrix);
// Three to five targets; needs AVX2/FMA. States too small to fill the lanes
// go to dense_portable.
template <class T>
void dense_avx2(StateView<T> state, const DenseGate<T>& gate);
// The same on AVX-512F's 512-bit vectors; needs AVX-512F. States too small
// to fill its lanes go to dense_avx2.
template <class T>
void dense_avx512(StateView<T> state, const DenseGate<T>& gate);
// dense_avx512 or dense_avx2, as the processor and the switches allow;
// needs AVX2/FMA.
template <class T>
void dense_vector(StateView<T> state, const DenseGate<T>& gate);

// ---- one and two qubits ----

// m is the 2x2 matrix to apply, row-major.
template <class T>
void general_single(StateView<T> state, size_t q, const std::vector<size_t>& controls, const std::complex<T> (&m)[4]);
// m is the 4x4 matrix to apply, row-major, q0 the low bit of its index.
template <class T>
void general_double(StateView<T> state, size_t q0, size_t q1, const std::vector<size_t>& controls,
                    const std::complex<T> (&m)[16]);

// Kinds with kernels of their own; false when the kind has none.
template <class T>
bool named_single(StateView<T> state, size_t q, const std::vector<size_t>& controls, const MatrixList& matrix,
                  bool dagger, GateType type);
template <class T>
bool named_double(StateView<T> state, size_t q0, size_t q1, const std::vector<size_t>& controls,
                  const MatrixList& matrix, bool dagger, GateType type);

// ---- routing of one- and two-qubit gates ----

enum class KindUse { nothing, named, named_with_matrix, general, unsupported };
KindUse single_kind_use(GateType type);
KindUse double_kind_use(GateType type);

// A 2x2 or 4x4 matrix with the dagger applied, bit b of its index on
// targets[b]: the vector kernel where the processor has one, else the scalar
// kernels.
template <class T>
void apply_matrix(StateView<T> state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const std::complex<double>* matrix);
// A one- or two-qubit gate of a kind the kind's own kernel or the vector
// kernel applies, as QStateCPU routes it once its arguments are checked
// (the kind supported, the matrix of the kind's size where it reads one).
template <class T>
void route_single(StateView<T> state, size_t q, const std::vector<size_t>& controls, const MatrixList& matrix,
                  bool dagger, GateType type);
template <class T>
void route_double(StateView<T> state, size_t q0, size_t q1, const std::vector<size_t>& controls,
                  const MatrixList& matrix, bool dagger, GateType type);
// A general matrix from the caller's row-major list.
template <class T>
void apply_small(StateView<T> state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                 const MatrixList& list, bool dagger);
// What a named one-qubit kind applies, from the entries its scalar kernel reads.
std::array<std::complex<double>, 4> named_single_matrix(GateType type, const MatrixList& m, bool dagger);
// CNOT, CZ, CP and CU as one-qubit blocks on the second qubit under the first.
bool controlled_block(GateType type, const MatrixList& m, bool dagger, std::array<std::complex<double>, 4>& block);
MatrixList transposed(const MatrixList& list, size_t side);

// ---- read-out ----

template <class T>
bool measure_qubit(StateView<T> state, size_t q);
template <class T>
void add_probabilities(ConstStateView<T> state, const std::vector<size_t>& qubits, std::vector<double>& out);
// |M psi|^2 for M on any number of `qubits` (bit k of its index on the k-th),
// over the groups first .. last-1 of `qubits` (groups numbered as
// make_groups numbers them): transformed_norm is the sum of these over
// parallel::reduce's chunks, in chunk order.
template <class T>
class TransformedNorm {
 public:
  TransformedNorm(ConstStateView<T> state, const std::vector<size_t>& qubits, const MatrixList& matrix);
  uint64_t groups() const { return m_groups.count(); }
  double range(uint64_t first, uint64_t last) const;
  // out[i] = the sum over chunk first_chunk + i of parallel::kReduceChunk
  // groups, for `chunks` chunks: the same sums as range's, found several
  // chunks at a time (one addition after another within each chunk, so
  // each is the same to the bit, but the chunks' additions overlap).
  void chunk_sums(uint64_t first_chunk, uint64_t chunks, double* out) const;

 private:
  const std::complex<T>* m_amps;
  size_t m_d;
  std::vector<std::complex<T>> m_matrix;
  parallel::GroupIndex m_groups;
  // Of column j's amplitude from a group's base: in place on one or two
  // qubits (no allocation for a walk's weights), on the heap for more.
  uint64_t m_offsets[4] = {0, 0, 0, 0};
  std::vector<uint64_t> m_wide_offsets;
};
template <class T>
double transformed_norm(ConstStateView<T> state, const std::vector<size_t>& qubits, const MatrixList& matrix);

}  // namespace Korvo3::engine
