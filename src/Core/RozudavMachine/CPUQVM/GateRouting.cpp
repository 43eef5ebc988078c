// Which kernel a one- or two-qubit gate kind takes, and the matrices with
// which the vector kernels stand in for the named scalar kernels.

#include <array>

#include "Core/RozudavMachine/CPUQVM/internal/CPUAvx2.h"
#include "EngineKernels.h"

namespace Korvo3::engine {

using cd = std::complex<double>;

// Tells route_single which path a kind takes and whether its matrix is read: nothing and named
// kinds never touch the list, so it may be empty for them.
KindUse single_kind_use(GateType type) {
  switch (type) {
    case GateType::I: case GateType::BARRIER: case GateType::ECHO:
      return KindUse::nothing;
    case GateType::X: case GateType::Y: case GateType::Z: case GateType::S: case GateType::H:
      return KindUse::named;
    // These kinds are diagonal, and only diagonal entries of their matrix are read.
    case GateType::T: case GateType::U1: case GateType::P: case GateType::Z1: case GateType::RZ:
      return KindUse::named_with_matrix;
    case GateType::P0: case GateType::P1: case GateType::X1: case GateType::Y1: case GateType::RX:
    case GateType::RY: case GateType::RPHI: case GateType::U2: case GateType::U3: case GateType::U4:
    case GateType::ORACLE:
      return KindUse::general;
    // Unsupported kinds must be refused before route_single, which has no branch for them.
    default:
      return KindUse::unsupported;
  }
}

// There is no nothing case here, so I, BARRIER and ECHO count as unsupported on two qubits.
KindUse double_kind_use(GateType type) {
  switch (type) {
    case GateType::CNOT: case GateType::CZ: case GateType::SWAP:
      return KindUse::named;
    case GateType::CU: case GateType::CP: case GateType::ISWAP: case GateType::SQISWAP:
      return KindUse::named_with_matrix;
    case GateType::P00: case GateType::P11: case GateType::MS: case GateType::RYY: case GateType::RXX:
    case GateType::RZZ: case GateType::RZX: case GateType::ORACLE:
      return KindUse::general;
    default:
      return KindUse::unsupported;
  }
}

// Expects one or two targets and a matrix that already includes the dagger; any target count other
// than 1 is treated as two.
template <class T>
void apply_matrix(StateView<T> view, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const cd* matrix) {
  const size_t entries = targets.size() == 1 ? 4 : 16;
  std::complex<T> local[16];
  for (size_t i = 0; i < entries; ++i) local[i] = narrow<T>(matrix[i]);
  if (is_supported_avx2()) return small_avx2(view, targets, controls, local);
  if (targets.size() == 1) {
    // general_single takes a reference to an array of exactly four entries, so the 16-entry buffer
    // cannot be passed to it directly.
    const std::complex<T> m[4] = {local[0], local[1], local[2], local[3]};
    return general_single(view, targets[0], controls, m);
  }
  general_double(view, targets[0], targets[1], controls, local);
}

template <class T>
void apply_small(StateView<T> view, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                 const std::vector<cd>& list, bool dagger) {
  const size_t side = targets.size() == 1 ? 2 : 4;
  cd m[16];
  // The adjoint swaps row and column and conjugates: with side 2, m[1] becomes conj(list[2]).
  // Writing to a separate array keeps entries that are still to be read intact.
  for (size_t r = 0; r < side; ++r)
    for (size_t c = 0; c < side; ++c) m[r * side + c] = dagger ? std::conj(list[c * side + r]) : list[r * side + c];
  apply_matrix(view, targets, controls, m);
}

// Built from the entries the scalar kernel reads, so both paths give the same
// operator.
std::array<cd, 4> named_single_matrix(GateType type, const std::vector<cd>& m, bool dagger) {
  // Conjugating without transposing is enough here, because only the diagonal entries 0 and 3 are
  // read through this lambda.
  auto entry = [&](size_t i) { return dagger ? std::conj(m[i]) : m[i]; };
  const cd i1(0, 1);
  const double c = 0.7071067811865476;
  switch (type) {
    // X, Y, Z and H are their own adjoints, so the dagger matters only for S and for the kinds
    // that read the matrix.
    case GateType::X: return {0, 1, 1, 0};
    case GateType::Y: return {0, -i1, i1, 0};
    case GateType::Z: return {1, 0, 0, -1};
    case GateType::S: return {1, 0, 0, dagger ? -i1 : i1};
    // The upper entry is fixed at 1 whatever the list holds, just as named_single leaves a0 alone
    // for these kinds.
    case GateType::T: case GateType::U1: case GateType::P: return {1, 0, 0, entry(3)};
    case GateType::Z1: case GateType::RZ: return {entry(0), 0, 0, entry(3)};
    default: return {c, c, c, -c};  // H
  }
}

// With the first qubit as the high index bit, rows and columns 2 and 3 are the states where it is
// 1. Their entries in the 4 x 4 list are 10, 11, 14 and 15, and they form the block for the second
// qubit.
bool controlled_block(GateType type, const std::vector<cd>& m, bool dagger, std::array<cd, 4>& block) {
  auto entry = [&](size_t i) { return dagger ? std::conj(m[i]) : m[i]; };
  switch (type) {
    case GateType::CNOT: block = {0, 1, 1, 0}; return true;
    case GateType::CZ: block = {1, 0, 0, -1}; return true;
    case GateType::CP: block = {1, 0, 0, entry(15)}; return true;
    case GateType::CU:
      // The adjoint block takes 14 before 11, because transposing exchanges the two off-diagonal
      // entries.
      block = dagger ? std::array<cd, 4>{entry(10), entry(14), entry(11), entry(15)}
                     : std::array<cd, 4>{m[10], m[11], m[14], m[15]};
      return true;
    // SWAP, ISWAP and SQISWAP end here, as they are not controlled gates; block is left as it was
    // and route_double goes on to named_double.
    default: return false;
  }
}

// Transposes without conjugating: with side 2, {a, b, c, d} becomes {a, c, b, d}. The list must
// hold at least side * side entries.
std::vector<cd> transposed(const std::vector<cd>& list, size_t side) {
  std::vector<cd> result(list.size());
  for (size_t r = 0; r < side; ++r)
    for (size_t c = 0; c < side; ++c) result[c * side + r] = list[r * side + c];
  return result;
}

template <class T>
void route_single(StateView<T> view, size_t q, const std::vector<size_t>& controls, const std::vector<cd>& matrix,
                  bool dagger, GateType type) {
  const KindUse use = single_kind_use(type);
  if (use == KindUse::nothing) return;
  if (use == KindUse::general) return apply_small(view, {q}, controls, matrix, dagger);
  // The temporary array lives until the end of the full expression, so the pointer from data()
  // stays valid throughout apply_matrix.
  if (is_supported_avx2()) return apply_matrix(view, {q}, controls, named_single_matrix(type, matrix, dagger).data());
  named_single(view, q, controls, matrix, dagger, type);
}

template <class T>
void route_double(StateView<T> view, size_t q0, size_t q1, const std::vector<size_t>& controls,
                  const std::vector<cd>& matrix, bool dagger, GateType type) {
  // Here q0 is the low bit of the matrix index, while the named kinds below take q0 as the high
  // bit.
  if (double_kind_use(type) == KindUse::general) return apply_small(view, {q0, q1}, controls, matrix, dagger);
  std::array<cd, 4> block;
  if (is_supported_avx2() && controlled_block(type, matrix, dagger, block)) {
    std::vector<size_t> with_first(controls);
    // Making q0 a control restricts the work to groups where it is 1. CNOT with q0 = 2 and q1 = 0
    // becomes X on qubit 0 wherever bit 2 is set.
    with_first.push_back(q0);
    return apply_matrix(view, {q1}, with_first, block.data());
  }
  named_double(view, q0, q1, controls, matrix, dagger, type);
}

template void apply_matrix<double>(StateView<double>, const std::vector<size_t>&, const std::vector<size_t>&,
                                   const cd*);
template void apply_matrix<float>(StateView<float>, const std::vector<size_t>&, const std::vector<size_t>&,
                                  const cd*);
template void apply_small<double>(StateView<double>, const std::vector<size_t>&, const std::vector<size_t>&,
                                  const std::vector<cd>&, bool);
template void apply_small<float>(StateView<float>, const std::vector<size_t>&, const std::vector<size_t>&,
                                 const std::vector<cd>&, bool);

#define KORVO_INSTANTIATE(T)                                                                                   \
  template void route_single<T>(StateView<T>, size_t, const std::vector<size_t>&, const std::vector<cd>&, bool,    \
                                GateType);                                                                       \
  template void route_double<T>(StateView<T>, size_t, size_t, const std::vector<size_t>&, const std::vector<cd>&, \
                                bool, GateType);
KORVO_INSTANTIATE(double)
KORVO_INSTANTIATE(float)
#undef KORVO_INSTANTIATE

}  // namespace Korvo3::engine
