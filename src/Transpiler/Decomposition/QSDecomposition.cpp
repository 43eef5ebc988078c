#include "Transpiler/Decomposition/QSDecomposition.h"

#include <algorithm>
#include <optional>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/RozudavCircuit/internal/NestedCircuits.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Transpiler/Decomposition/internal/TwoQubitOperator.h"
#include "Transpiler/Decomposition/internal/UnitaryEigen.h"
#include "Utils/UniformlyControlledGates.h"
#include "Utils/internal/DeepStack.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;

// A block is left out only this close to the identity (Frobenius norm): its
// gates are exact, so a near-identity rotation stays, as the oracle route
// keeps it.
constexpr double kIdentityTolerance = 1e-10;

bool near_identity(const Eigen::MatrixXcd& block) {
  // Most blocks are far from it at their first entries: the sum of squares
  // so far, past the bound by more than its rounding, settles it without the
  // difference made whole.
  constexpr double kFar = kIdentityTolerance * kIdentityTolerance * (1 + 1e-9);
  double so_far = 0;
  for (Eigen::Index j = 0; j < block.cols(); ++j)
    for (Eigen::Index i = 0; i < block.rows(); ++i) {
      so_far += std::norm(block(i, j) - (i == j ? 1.0 : 0.0));
      if (so_far > kFar) return false;
    }
  const Eigen::MatrixXcd identity = Eigen::MatrixXcd::Identity(block.rows(), block.cols());
  return (block - identity).norm() <= kIdentityTolerance;
}
constexpr double kUnitaryTolerance = 1e-6;
// The demultiplexing only has to be right to this much; rounding is far below it.
constexpr double kDemultiplexTolerance = 0.01;
// What a route of a synthesis adds to the process's memory at its peak, in
// matrices of its size, the circuit it builds (whose gates outweigh the
// matrices) with them: a memory cgroup's peak read 28-30 (QSD; 34-35 on
// permutations, with the counted route beside the built one) and 35-39 (CSD)
// at 6 to 9 qubits, on Haar unitaries and permutations. Where the route that
// follows no structure is built beside the structured one, it asks for its
// own room as it starts (both circuits are then held).
constexpr size_t kShannonRoute = synthesis::matrices(36);
constexpr size_t kCosineSineRoute = synthesis::matrices(44);
// The plain route of mode QSD counted without its circuit: the splits of
// each level down one branch at a time, at most 3.6-3.9 matrices of its size
// on the heap at 5 to 9 qubits (permutations), with room for the pages
// freed blocks leave and the product team's buffers.
constexpr size_t kCountedShannonRoute = synthesis::matrices(6);
constexpr const char* kShortestCaller = "QSDecomposition::synthesize_qcircuit";

// matrix.isUnitary(kUnitaryTolerance), told from its Gram matrix where that
// is far inside the tolerance, as a unitary input's is: the Gram matrix and
// the column products isUnitary takes differ by rounding alone.
bool unitary_by_gram(const Eigen::MatrixXcd& matrix, const Eigen::MatrixXcd& gram) {
  constexpr double kInside = kUnitaryTolerance / 4;
  bool inside = gram.allFinite();
  for (Eigen::Index j = 0; j < gram.cols() && inside; ++j)
    for (Eigen::Index i = 0; i < gram.rows() && inside; ++i)
      inside = i == j ? std::abs(gram(i, i) - 1.0) <= kInside : Eigen::numext::abs2(gram(i, j)) <= kInside * kInside;
  return inside || matrix.isUnitary(kUnitaryTolerance);
}

// Entries this small outside the blocks leave a matrix block diagonal.
constexpr double kOffBlockSquared = 1e-16;

bool block_diagonal(const Eigen::MatrixXcd& m) {
  const Eigen::Index h = m.rows() / 2;
  return m.bottomLeftCorner(h, h).cwiseAbs2().maxCoeff() <= kOffBlockSquared &&
         m.topRightCorner(h, h).cwiseAbs2().maxCoeff() <= kOffBlockSquared;
}

bool has_zeros(const Eigen::MatrixXcd& m) {
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (std::norm(m.data()[i]) <= kOffBlockSquared) return true;
  return false;
}

// Read off the nodes level by level: an adjoint leaves a gate's qubits as
// they are, and only controls on a whole circuit, which the synthesis does
// not add, need its gates resolved one by one.
size_t two_qubit_gates(const QCircuit& circuit) {
  size_t count = 0;
  bool controlled = false;
  for_each_circuit_in(circuit, [&](const QCircuit& level) {
    controlled = controlled || !level.m_control_segments.empty();
    for (const QCircuitNode& node : level.m_nodes)
      if (const auto* gate = std::get_if<QGate>(&node)) count += gate->qubits_num() == 2;
  });
  if (!controlled) return count;
  count = 0;
  circuit.for_each_gate([&](const QGate& gate) { count += gate.qubits_num() == 2; });
  return count;
}

// Whether `m` leaves bit `bit` of the index alone: a gate controlled by that
// qubit, or any block-diagonal matrix on it. Stops at the first entry that
// links the two halves, which for a generic matrix is the first one read.
bool keeps_bit(const Eigen::MatrixXcd& m, Eigen::Index bit) {
  const Eigen::Index mask = Eigen::Index(1) << bit;
  for (Eigen::Index c = 0; c < m.cols(); ++c)
    for (Eigen::Index r = 0; r < m.rows(); ++r)
      if (((r ^ c) & mask) != 0 && std::norm(m(r, c)) > kOffBlockSquared) return false;
  return true;
}

// The bit below the top that a matrix of three qubits or more leaves alone,
// the highest first, or -1.
Eigen::Index kept_lower_bit(const Eigen::MatrixXcd& m) {
  const auto top = static_cast<Eigen::Index>(std::countr_zero(static_cast<uint64_t>(m.rows()))) - 1;
  for (Eigen::Index bit = top - 1; bit >= 0; --bit)
    if (keeps_bit(m, bit)) return bit;
  return -1;
}

std::vector<size_t> without_last(const std::vector<size_t>& qubits) {
  return std::vector<size_t>(qubits.begin(), qubits.end() - 1);
}

// Rotations this small are left out of a ladder, as the uniformly controlled
// rotations do.
constexpr double kAngleThreshold = 1e-10;
// A carried diagonal this close to the identity is dropped.
constexpr double kCarriedTolerance = 1e-13;
// A block this close to diagonal is carried whole, with no gate.
constexpr double kDiagonalBlockTolerance = 1e-13;

// A ladder's rotation angles are averages of these angles: with none above
// the threshold every rotation is left out, and the CNOTs left, each control
// flipping the target an even number of times over the whole Gray cycle,
// multiply to the identity.
bool no_rotation(const std::vector<double>& angles) {
  return std::all_of(angles.begin(), angles.end(), [](double a) { return std::abs(a) <= kAngleThreshold; });
}

QCircuit rz_ladder(const std::vector<size_t>& controls, size_t target, std::vector<double> angles, bool& left_out) {
  if (no_rotation(angles)) {
    left_out = true;
    return QCircuit();
  }
  return ucrz_decomposition(controls, target, std::move(angles));
}

// A uniformly controlled RZ on the CNOT ladder of ucrz_decomposition with
// one end CNOT left out, CNOT(controls.back(), target) in both cases. With
// `reversed` false the ladder runs forwards and the circuit is that CNOT
// after the ladder's product; with `reversed` true it runs backwards (the
// same product: every gate of it is a symmetric matrix) and the circuit is
// that CNOT before the product.
QCircuit rz_ladder_leaving_end_cnot(const std::vector<size_t>& controls, size_t target, std::vector<double> angles,
                                    bool reversed) {
  QCircuit circuit;
  // The whole ladder is the identity, so the ladder less its end CNOT is that CNOT.
  if (no_rotation(angles)) {
    circuit << QGateImplementation::getInstance().implement(CNOT, {controls.back(), target}, {}, {});
    return circuit;
  }
  const std::vector<double> theta = _compute_theta(std::move(angles));
  const auto width = static_cast<int32_t>(controls.size());
  const uint64_t count = uint64_t{1} << width;
  const std::vector<int32_t> gray = _gray_code(width);
  const auto cnot_after = [&](uint64_t i) {
    const int flipped = std::countr_zero(static_cast<uint32_t>(gray[(i + 1) % count] ^ gray[i]));
    return make_gate(CNOT, {controls[static_cast<size_t>(flipped)], target}, {});
  };
  const auto rotation = [&](uint64_t i) { return make_gate(RZ, {target}, {theta[i]}); };
  circuit.m_nodes.reserve(2 * count);
  for (uint64_t step = 0; step < count; ++step) {
    const uint64_t i = reversed ? count - 1 - step : step;
    if (reversed && step > 0) circuit << cnot_after(i);
    if (std::abs(theta[i]) > kAngleThreshold) circuit << rotation(i);
    if (!reversed && step + 1 < count) circuit << cnot_after(i);
  }
  return circuit;
}

// Z on the most significant qubit of a block, from the left and the right.
void conjugate_by_top_z(Eigen::MatrixXcd& m) {
  const Eigen::Index half = m.rows() / 2;
  m.bottomRows(half) *= -1;
  m.rightCols(half) *= -1;
}

// D ⊕ D†, D = diag(d), is the uniformly controlled RZ of these angles on the
// select qubit.
std::vector<double> rz_angles(const Eigen::VectorXcd& d) {
  std::vector<double> out(static_cast<size_t>(d.size()));
  for (Eigen::Index j = 0; j < d.size(); ++j) out[static_cast<size_t>(j)] = -2 * std::arg(d(j));
  return out;
}

// U1 ⊕ U2 = (I ⊗ V) (D ⊕ D†) (I ⊗ W), D = diag(d): V D² V† = U1 U2†.
struct Demultiplexed {
  Eigen::MatrixXcd V, W;
  Eigen::VectorXcd d;
  std::vector<double> angles() const { return rz_angles(d); }
};

// The CNOTs of the ladders of a split, from their angles: a ladder with no
// rotation is left out, and one that gives its end CNOT to the middle is that
// CNOT alone.
size_t demultiplex_ladder(const Demultiplexed& parts) {
  return no_rotation(parts.angles()) ? 0 : size_t(parts.d.size());
}

size_t zxz_ladders(const std::vector<double>& right, const std::vector<double>& middle,
                   const std::vector<double>& left) {
  const size_t h = middle.size();
  const auto outer = [&](const std::vector<double>& angles) { return no_rotation(angles) ? size_t{1} : h - 1; };
  return outer(right) + (no_rotation(middle) ? 0 : h) + outer(left);
}

// Entries of a block product this small link no two indices: rounding
// leaves far less where a structured input has zeros.
constexpr double kLinkSquared = 1e-28;

// The indices of X that its entries link, directly or through others, in
// groups in ascending order; the groups ordered by their first index.
std::vector<std::vector<Eigen::Index>> linked_indices(const Eigen::MatrixXcd& X) {
  const Eigen::Index m = X.rows();
  std::vector<Eigen::Index> root(static_cast<size_t>(m));
  for (Eigen::Index i = 0; i < m; ++i) root[static_cast<size_t>(i)] = i;
  const auto find = [&](Eigen::Index i) {
    while (root[static_cast<size_t>(i)] != i) i = root[static_cast<size_t>(i)] = root[static_cast<size_t>(root[static_cast<size_t>(i)])];
    return i;
  };
  Eigen::Index groups = m;
  for (Eigen::Index c = 0; c < m && groups > 1; ++c)
    for (Eigen::Index r = 0; r < m; ++r) {
      if (r == c || std::norm(X(r, c)) <= kLinkSquared) continue;
      const Eigen::Index a = find(r), b = find(c);
      if (a == b) continue;
      root[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      --groups;
    }
  std::vector<std::vector<Eigen::Index>> out;
  if (groups == 1) return out;
  std::vector<Eigen::Index> slot(static_cast<size_t>(m), -1);
  for (Eigen::Index i = 0; i < m; ++i) {
    const Eigen::Index r = find(i);
    if (slot[static_cast<size_t>(r)] < 0) {
      slot[static_cast<size_t>(r)] = static_cast<Eigen::Index>(out.size());
      out.emplace_back();
    }
    out[static_cast<size_t>(slot[static_cast<size_t>(r)])].push_back(i);
  }
  return out;
}

bool half_eigen(const Eigen::MatrixXcd& X, Eigen::MatrixXcd& V, Eigen::VectorXcd& d, bool* grouped);

// Every entry of X off its diagonal has |x|² at most `bound`, read in place
// and left at the first that has not.
bool off_diagonal_squares_at_most(const Eigen::MatrixXcd& X, double bound) {
  for (Eigen::Index j = 0; j < X.cols(); ++j)
    for (Eigen::Index i = 0; i < X.rows(); ++i)
      if (i != j && !(Eigen::numext::abs2(X(i, j)) <= bound)) return false;
  return true;
}

// X = V D² V† group by group of the indices X links: V keeps X's zeros, so
// that the blocks of a structured input stay structured.
bool half_eigen_by_groups(const Eigen::MatrixXcd& X, const std::vector<std::vector<Eigen::Index>>& groups,
                          Eigen::MatrixXcd& V, Eigen::VectorXcd& d) {
  const Eigen::Index m = X.rows();
  V.setZero(m, m);
  d.resize(m);
  bool checked = true;
  Eigen::MatrixXcd part, part_V;
  Eigen::VectorXcd part_d;
  for (const auto& group : groups) {
    const auto size = static_cast<Eigen::Index>(group.size());
    if (size == 1) {
      V(group[0], group[0]) = 1;
      d(group[0]) = std::sqrt(X(group[0], group[0]));
      continue;
    }
    part.resize(size, size);
    for (Eigen::Index c = 0; c < size; ++c)
      for (Eigen::Index r = 0; r < size; ++r) part(r, c) = X(group[static_cast<size_t>(r)], group[static_cast<size_t>(c)]);
    bool inner = true;
    checked = half_eigen(part, part_V, part_d, &inner) && checked;
    for (Eigen::Index c = 0; c < size; ++c) {
      d(group[static_cast<size_t>(c)]) = part_d(c);
      for (Eigen::Index r = 0; r < size; ++r) V(group[static_cast<size_t>(r)], group[static_cast<size_t>(c)]) = part_V(r, c);
    }
  }
  return checked;
}

// X = V D² V† for a unitary X, D = diag(d); true when by the Hermitian
// route, which checks that product itself. With `grouped`, V keeps the zeros
// of X that separate its indices into groups, and `*grouped` is set when
// there were such groups.
bool half_eigen(const Eigen::MatrixXcd& X, Eigen::MatrixXcd& V, Eigen::VectorXcd& d, bool* grouped) {
  const Eigen::Index m = X.rows();
  // A diagonal product keeps the identity for V, so that diagonal blocks stay
  // diagonal; on both routes alike, so that it counts as no structure
  // followed. Diagonal to the entries that link no indices: rounding leaves
  // such entries on the product of two equal blocks.
  if (m > 1 && X.allFinite() && off_diagonal_squares_at_most(X, kLinkSquared)) {
    V = Eigen::MatrixXcd::Identity(m, m);
    d = X.diagonal().cwiseSqrt();
    return true;
  }
  const bool hermitian = X == X.adjoint();
  if (grouped != nullptr && m > 1 && X.allFinite()) {
    const auto groups = linked_indices(X);
    if (!groups.empty()) {
      *grouped = true;
      return half_eigen_by_groups(X, groups, V, d);
    }
  }
  if (!hermitian && synthesis::unitary_eigen(X, V, d)) {
    d = d.cwiseSqrt();
    return true;
  }
  d.resize(m);
  if (hermitian) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(X);
    Utils::require_decomposed(solver.info(), "QSDecomposition::_qs_demultiplex: the eigen decomposition", m, m,
                              "block product");
    V = solver.eigenvectors();
    for (Eigen::Index j = 0; j < m; ++j) d(j) = std::sqrt(cd(solver.eigenvalues()(j), 0));
  } else {
    Eigen::ComplexSchur<Eigen::MatrixXcd> schur(X, true);
    Utils::require_decomposed(schur.info(), "QSDecomposition::_qs_demultiplex: the Schur decomposition", m, m,
                              "block product");
    V = schur.matrixU();
    for (Eigen::Index j = 0; j < m; ++j) d(j) = std::sqrt(schur.matrixT()(j, j));
  }
  return false;
}

Demultiplexed demultiplexed(const Eigen::MatrixXcd& U1, const Eigen::MatrixXcd& U2, bool* grouped) {
  Demultiplexed out;
  Eigen::MatrixXcd& V = out.V;
  const Eigen::VectorXcd& d = out.d;
  const bool fast = half_eigen(U1 * U2.adjoint(), V, out.d, grouped);
  if (!fast && (V.rows() != V.cols() || !V.isUnitary(kUnitaryTolerance))) {
    Eigen::BDCSVD<Eigen::MatrixXcd> svd(V, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Utils::require_decomposed(svd.info(), "QSDecomposition::_qs_demultiplex: the singular value decomposition",
                              V.rows(), V.cols(), "eigenvector matrix");
    V = svd.matrixU() * svd.matrixV().adjoint();
  }
  out.W = d.asDiagonal() * V.adjoint() * U2;
  const Eigen::MatrixXcd& W = out.W;
  const bool correct = V.rows() == V.cols() && V.isUnitary(kUnitaryTolerance) && W.rows() == W.cols() &&
                       W.isUnitary(kUnitaryTolerance) &&
                       Utils::is_approx(U1, V * d.asDiagonal() * W, kDemultiplexTolerance) &&
                       Utils::is_approx(U2, V * d.conjugate().asDiagonal() * W, kDemultiplexTolerance);
  if (!correct) throw_runtime_error(__FILE__, 560, "_qs_demultiplex", "Demultiplexing of unitary not correct!");
  return out;
}

// A qubit the input leaves alone may carry no gate, where the ladder that
// would have crossed it had no rotation: the circuit still spans the qubits,
// so that its matrix is the input's size. Looked at only where a ladder was
// left out: the walk over the circuit's qubits is not free.
QCircuit spanning(QCircuit circuit, const std::vector<size_t>& qubits, bool ladder_left_out) {
  if (!ladder_left_out) return circuit;
  const size_t top = *std::max_element(qubits.begin(), qubits.end());
  const std::vector<size_t> used = circuit.qubits();
  if (!used.empty() && *std::max_element(used.begin(), used.end()) >= top) return circuit;
  QCircuit out(top + 1);
  out << std::move(circuit);
  return out;
}

// Scoped value of a flag, restored however the scope ends.
class FlagScope {
 public:
  FlagScope(bool& flag, bool value) : m_flag(flag), m_saved(flag) { m_flag = value; }
  ~FlagScope() { m_flag = m_saved; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& m_flag;
  bool m_saved;
};

}  // namespace

QSDecomposition::QSDecomposition() : QSDecomposition(TwoQubitBasisDecomposer::getInstance()) {}

QSDecomposition::QSDecomposition(const TwoQubitBasisDecomposer& decomposer) : m_decomposer(decomposer) {}

QCircuit QSDecomposition::synthesize_qcircuit(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                                              DecompositionMode mode, bool lowest_bit_first) {
  const parallel::ProductTeam team;
  std::vector<size_t> list = qubits;
  if (mode != QSD && mode != CSD) throw std::runtime_error("supports qsd or csd");
  std::vector<size_t> sorted = list;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw std::runtime_error("input repeated qubits, need check");
  // log2(0) has no integer value: an empty matrix matches no qubit count.
  if (matrix.rows() == 0) throw std::runtime_error("matrix dim not matching qubits size");
  const auto k = static_cast<size_t>(std::log2(static_cast<double>(matrix.rows())));
  if (k != list.size()) throw std::runtime_error("matrix dim not matching qubits size");
  if (static_cast<double>(matrix.rows()) != std::pow(2.0, static_cast<double>(k)))
    throw std::runtime_error("matrix dim need 2**qnum");
  if (matrix.rows() != matrix.cols()) throw std::runtime_error("is not a unitary matrix");
  // Made once: it tells both whether the input is unitary and whether it is
  // its own closest unitary.
  synthesis::GramOf<Eigen::MatrixXcd> gram = synthesis::gram_of(matrix);
  if (!unitary_by_gram(matrix, gram)) throw std::runtime_error("is not a unitary matrix");
  if (!lowest_bit_first) std::reverse(list.begin(), list.end());
  m_mode = mode;
  m_lowest_bit_first = lowest_bit_first;
  // A 1x1 unitary is a bare phase, and no global phase is recorded.
  if (matrix.rows() == 1) return QCircuit();
  m_carried.setOnes();
  m_last = true;
  m_ladder_left_out = false;
  try {
    // Each level of the recursion keeps a few KiB on the stack, its leaves
    // the Weyl decomposition's fixed-size matrices: a region thread of the
    // smallest stack hands the whole synthesis to a thread of known stack.
    // Each route asks for its room as it starts (shortest).
    return Utils::with_lapack_stack([&] {
      const auto closer = synthesis::closer_unitary(matrix, std::move(gram));
      const Eigen::MatrixXcd& input = closer ? *closer : matrix;
      QCircuit circuit = shortest(input, list);
      return spanning(std::move(circuit), list, m_ladder_left_out);
    });
  } catch (...) {
    // A failed synthesis leaves no diagonal for a later call to take in.
    m_carried.setOnes();
    throw;
  }
}

template <>
QCircuit QSDecomposition::fresh<QCircuit>() {
  return QCircuit();
}

template <>
QCircuit QSDecomposition::fresh<QCircuit>(size_t qubits_num) {
  QCircuit circuit(qubits_num);
  // Most steps hold a few nodes: the room QCircuit(n) sets aside for a
  // hundred nodes a qubit is handed back at once, so that a synthesis does not
  // hold a megabyte of empty room until its circuit ends (the heap then grew
  // and was trimmed again at every call).
  std::vector<QCircuitNode>().swap(circuit.m_nodes);
  return circuit;
}

// QCircuit() takes a name and a register number, QCircuit(n) one more
// register number for the register it sets.
template <>
QSDecomposition::Unbuilt QSDecomposition::fresh<QSDecomposition::Unbuilt>() {
  ++m_unbuilt_names;
  ++m_unbuilt_registers;
  return Unbuilt{};
}

template <>
QSDecomposition::Unbuilt QSDecomposition::fresh<QSDecomposition::Unbuilt>(size_t) {
  ++m_unbuilt_names;
  m_unbuilt_registers += 2;
  return Unbuilt{};
}

// A block of a route that will be dropped is not built, but each circuit it
// would have made takes its name: circuits made later are named as before.
template <class Out>
void QSDecomposition::name_unbuilt_circuits(size_t count) {
  for (size_t i = 0; i < count; ++i) static_cast<void>(fresh<Out>());
}

QCircuit QSDecomposition::_decompose(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits) {
  return decompose_into<QCircuit>(matrix, qubits);
}

// Only the plain route of mode QSD is counted unbuilt: the other branches
// make circuits alone.
template <class Out>
Out QSDecomposition::decompose_into(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits) {
  constexpr bool built = std::is_same_v<Out, QCircuit>;
  const Eigen::Index n = matrix.rows();
  Out circuit = fresh<Out>(static_cast<size_t>(std::log2(static_cast<double>(n))));
  if (n == 4 && m_mode == QSD) {
    Out block = two_qubit_block<Out>(matrix, qubits);
    if (!m_over) circuit << std::move(block);
    return circuit;
  }
  if (near_identity(matrix)) {
    // A diagonal still carried has no later block to go into.
    if (m_last && carries_diagonal()) circuit << two_qubit_block<Out>(Eigen::MatrixXcd::Identity(4, 4), qubits);
    return circuit;
  }
  const Eigen::Index h = n / 2;
  if constexpr (built) {
    if (n == 2) {
      circuit << make_u4_gate(qubits[0], matrix);
      return circuit;
    }
    if (n == 4) {
      circuit << m_decomposer.decompose(matrix, qubits);
      return circuit;
    }
  }
  if (block_diagonal(matrix) && m_mode == QSD) {
    const Demultiplexed parts = demultiplexed(matrix.topLeftCorner(h, h), matrix.bottomRightCorner(h, h), grouping());
    const size_t ladder = demultiplex_ladder(parts);
    if (!charge(ladder)) return circuit;
    return demultiplex_parts<Out>(parts.W, parts.V, parts.d, ladder, qubits);
  }
  if (m_mode == QSD) {
    if constexpr (built) {
      const Eigen::Index bit = m_structured ? kept_lower_bit(matrix) : -1;
      if (bit >= 0) {
        m_followed = true;
        return demultiplex_on_bit(matrix, qubits, bit);
      }
    }
    const ZxzFactors f = zxz_factors(matrix, grouping());
    if (!charge(zxz_ladders(f.right_angles, f.middle_angles, f.left_angles))) return circuit;
    return block_zxz<Out>(f, qubits);
  }
  if constexpr (built) return csd_step(matrix, qubits, std::move(circuit));
  return circuit;
}

QCircuit QSDecomposition::csd_step(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                                   QCircuit circuit) {
  const Eigen::Index h = matrix.rows() / 2;
  if (block_diagonal(matrix))
    return _demultiplex({matrix.topLeftCorner(h, h), matrix.bottomRightCorner(h, h)}, qubits);
  Eigen::MatrixXcd L0, L1, R0, R1;
  std::vector<double> theta;
  _cosine_sine_decomposition(matrix, L0, L1, theta, R0, R1);
  for (double& angle : theta) angle *= 2;
  {
    const FlagScope before_more(m_last, false);
    circuit << _demultiplex({std::move(R0), std::move(R1)}, qubits);
  }
  if (no_rotation(theta))
    m_ladder_left_out = true;
  else
    circuit << ucry_decomposition(without_last(qubits), qubits.back(), std::move(theta));
  circuit << _demultiplex({std::move(L0), std::move(L1)}, qubits);
  return circuit;
}

// M = (A1 ⊕ A2) (H ⊗ I) (I ⊕ B) (H ⊗ I) (I ⊕ C), H on the split qubit. From
// the cosine-sine split M = (L0 ⊕ L1) [[c, -s], [s, c]] (R0 ⊕ R1):
// A1 = L0 e^(-iΘ) R0, A2 = i L1 e^(-iΘ) R0, B = R0† e^(2iΘ) R0 and
// C = -i R0† R1. Each block-diagonal factor demultiplexes into two blocks
// around a uniformly controlled RZ on the split qubit; the Hadamards commute
// with the blocks, so the blocks of (I ⊕ C) and (A1 ⊕ A2) next to the middle
// go into the middle factor before it is demultiplexed. So does an end CNOT
// of each outer RZ ladder: through a Hadamard it is a CZ, Z on the top qubit
// of the blocks where the split qubit is 1. Four blocks of one qubit less
// and three ladders of 2^(k-1), 2^(k-1) - 1 and 2^(k-1) - 1 CNOT gates.
QSDecomposition::ZxzFactors QSDecomposition::zxz_factors(const Eigen::MatrixXcd& matrix, bool* grouped) {
  const Eigen::Index h = matrix.rows() / 2;
  FirstSplit& first = m_first_split;
  const bool first_split = &matrix == first.of;
  const bool keep = first_split && m_structured;
  const bool take = first_split && !m_structured && first.kept;
  Eigen::MatrixXcd L0, L1, R0, R1;
  std::vector<double> theta;
  if (take) {
    L0 = std::move(first.L0);
    L1 = std::move(first.L1);
    R0 = std::move(first.R0);
    R1 = std::move(first.R1);
    theta = std::move(first.theta);
    // Taken once: a plain route built after it was counted makes its own.
    first.kept = false;
  } else {
    _cosine_sine_decomposition(matrix, L0, L1, theta, R0, R1);
  }
  if (keep) {
    first.L0 = L0;
    first.L1 = L1;
    first.R0 = R0;
    first.R1 = R1;
    first.theta = theta;
    first.kept = true;
  }
  // The middle product is the plain route's own unless both outer halves
  // were taken.
  const auto halve = [&](size_t k, const auto& product, Eigen::MatrixXcd& V, Eigen::VectorXcd& d) {
    if (take && !first.grouped[k] && (k < 2 || (!first.grouped[0] && !first.grouped[1]))) {
      V = std::move(first.V[k]);
      d = std::move(first.d[k]);
      return;
    }
    bool here = false;
    half_eigen(product(), V, d, grouped != nullptr ? &here : nullptr);
    if (here) *grouped = true;
    if (keep) {
      first.grouped[k] = here;
      if (!here) {
        first.V[k] = V;
        first.d[k] = d;
      }
    }
  };
  Eigen::VectorXcd half_turn(h), turn(h);
  for (Eigen::Index i = 0; i < h; ++i) {
    half_turn(i) = std::polar(1.0, -theta[static_cast<size_t>(i)]);
    turn(i) = std::polar(1.0, 2 * theta[static_cast<size_t>(i)]);
  }
  const cd i_unit(0, 1);
  // (A1 ⊕ A2): A1 A2† = -i L0 L1†, W_A = D_A V_A† A2; what the middle needs
  // of it is W_A R0† = i D_A V_A† L1 e^(-iΘ).
  ZxzFactors f;
  halve(0, [&] { return Eigen::MatrixXcd(-i_unit * (L0 * L1.adjoint())); }, f.left_V, f.left_d);
  Eigen::MatrixXcd outer = f.left_V.adjoint() * L1;
  outer = (i_unit * f.left_d).asDiagonal() * outer * half_turn.asDiagonal();
  // (I ⊕ C): C† = i R1† R0, W_C = D_C V_C† C = -i D_C (R0 V_C)† R1.
  Eigen::MatrixXcd right_V;
  halve(1, [&] { return Eigen::MatrixXcd(i_unit * (R1.adjoint() * R0)); }, right_V, f.right_d);
  const Eigen::MatrixXcd turned_right = R0 * right_V;
  f.right_W = (-i_unit * f.right_d).asDiagonal() * turned_right.adjoint() * R1;
  // The middle: W_A V_C ⊕ Z W_A B V_C Z, B = R0† e^(2iΘ) R0.
  const Eigen::MatrixXcd middle_upper = outer * turned_right;
  Eigen::MatrixXcd middle_lower = outer * turn.asDiagonal() * turned_right;
  conjugate_by_top_z(middle_lower);
  halve(2, [&] { return Eigen::MatrixXcd(middle_upper * middle_lower.adjoint()); }, f.middle_V, f.middle_d);
  f.middle_W = f.middle_d.asDiagonal() * f.middle_V.adjoint() * middle_lower;
  f.right_angles = rz_angles(f.right_d);
  f.middle_angles = rz_angles(f.middle_d);
  f.left_angles = rz_angles(f.left_d);
  return f;
}

template <class Out>
Out QSDecomposition::block_zxz(const ZxzFactors& f, const std::vector<size_t>& qubits) {
  constexpr bool built = std::is_same_v<Out, QCircuit>;
  const std::vector<size_t> lower = without_last(qubits);
  const size_t split = qubits.back();
  // The gates of the ladders and the Hadamards, or the ladders' circuits'
  // names alone.
  const auto outer_ladder = [&](const std::vector<double>& angles, bool reversed) {
    if constexpr (built)
      return rz_ladder_leaving_end_cnot(lower, split, angles, reversed);
    else
      return fresh<Out>();
  };
  const auto middle_ladder = [&](const std::vector<double>& angles) {
    if constexpr (built)
      return rz_ladder(lower, split, angles, m_ladder_left_out);
    else
      return unbuilt_rz_ladder(angles);
  };
  const auto hadamard = [&] {
    if constexpr (built)
      return QGateImplementation::getInstance().implement(H, {split}, {}, {});
    else
      return Unbuilt{};
  }();
  Out circuit = fresh<Out>();
  {
    const FlagScope before_more(m_last, false);
    circuit << decompose_into<Out>(f.right_W, lower);
    if (m_over) return circuit;
    circuit << outer_ladder(f.right_angles, false);
    circuit << hadamard;
    circuit << decompose_into<Out>(f.middle_W, lower);
    if (m_over) return circuit;
    circuit << middle_ladder(f.middle_angles);
    circuit << decompose_into<Out>(f.middle_V, lower);
    if (m_over) return circuit;
    circuit << hadamard;
    circuit << outer_ladder(f.left_angles, true);
  }
  circuit << decompose_into<Out>(f.left_V, lower);
  return circuit;
}

QSDecomposition::Unbuilt QSDecomposition::unbuilt_rz_ladder(const std::vector<double>& angles) {
  if (no_rotation(angles)) m_ladder_left_out = true;
  return fresh<Unbuilt>();
}

// A matrix that leaves a lower qubit alone is two blocks on the others, as
// one that leaves the top qubit alone is: that qubit becomes the split qubit.
// Two blocks and one ladder instead of four and three. The two-qubit blocks
// below then sit on another pair when the bit is one of the lowest two: the
// diagonal carried to this step goes into the matrix, and the step leaves
// none over.
QCircuit QSDecomposition::demultiplex_on_bit(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                                             Eigen::Index bit) {
  const Eigen::Index n = matrix.rows(), h = n / 2;
  const Eigen::Index top = static_cast<Eigen::Index>(qubits.size()) - 1;
  const bool other_pair = bit < 2;
  const auto swapped = [&](Eigen::Index i) {
    const Eigen::Index differ = ((i >> bit) ^ (i >> top)) & 1;
    return i ^ (differ * ((Eigen::Index(1) << bit) | (Eigen::Index(1) << top)));
  };
  Eigen::MatrixXcd upper(h, h), lower(h, h);
  for (Eigen::Index c = 0; c < n; ++c) {
    const cd carried = other_pair ? m_carried(c & 3) : cd(1);
    const Eigen::Index to_c = swapped(c);
    Eigen::MatrixXcd& block = to_c < h ? upper : lower;
    for (Eigen::Index r = 0; r < n; ++r) {
      const Eigen::Index to_r = swapped(r);
      if ((to_r < h) == (to_c < h)) block(to_r % h, to_c % h) = matrix(r, c) * carried;
    }
  }
  std::swap(qubits[static_cast<size_t>(bit)], qubits[static_cast<size_t>(top)]);
  if (!other_pair) return _demultiplex({std::move(upper), std::move(lower)}, qubits);
  m_carried.setOnes();
  const FlagScope ends_exact(m_last, true);
  return _demultiplex({std::move(upper), std::move(lower)}, qubits);
}

namespace {

// The most the plain route's ladders can come to on n qubits: every block
// of three qubits or more split by the block-ZXZ factorisation.
size_t most_plain_ladders(Eigen::Index rows) {
  if (rows < 8) return 0;
  return 3 * static_cast<size_t>(rows / 2) - 2 + 4 * most_plain_ladders(rows / 2);
}

}  // namespace

// The plain route's blocks of three qubits or more, and so its ladders, do
// not depend on the diagonals carried between its two-qubit blocks: they are
// split level by level, each split's ladders counted from its angles, without
// the two-qubit blocks, which count none here. The blocks and their splits
// are those the plain route makes, by the same calls on the same matrices.
bool QSDecomposition::plain_ladders_reach(const Eigen::MatrixXcd& matrix, size_t budget) {
  size_t bound = 0;
  std::vector<Eigen::MatrixXcd> level, next;
  level.push_back(matrix);
  while (!level.empty()) {
    next.clear();
    for (const Eigen::MatrixXcd& block : level) {
      if (block.rows() < 8 || near_identity(block)) continue;
      const Eigen::Index h = block.rows() / 2;
      if (block_diagonal(block)) {
        Demultiplexed parts = demultiplexed(block.topLeftCorner(h, h), block.bottomRightCorner(h, h), nullptr);
        bound += demultiplex_ladder(parts);
        next.push_back(std::move(parts.W));
        next.push_back(std::move(parts.V));
      } else {
        ZxzFactors f = zxz_factors(block, nullptr);
        bound += zxz_ladders(f.right_angles, f.middle_angles, f.left_angles);
        next.push_back(std::move(f.right_W));
        next.push_back(std::move(f.middle_W));
        next.push_back(std::move(f.middle_V));
        next.push_back(std::move(f.left_V));
      }
      if (bound >= budget) return true;
    }
    level.swap(next);
  }
  return false;
}

// The lower bit that _decompose would split the input on first, or -1. A
// matrix near the identity, which _decompose looks at first, is block
// diagonal to the tolerances of both.
Eigen::Index QSDecomposition::kept_lower_bit_at_root(const Eigen::MatrixXcd& matrix) const {
  if (m_mode != QSD || matrix.rows() < 8 || block_diagonal(matrix)) return -1;
  return kept_lower_bit(matrix);
}

// Where the input has zeros, the route that follows its structure is most
// often far shorter, but not always: the plain route is weighed too and the
// shorter kept (the first on a tie). It is not weighed
// - where the structured route followed no structure: it would be the same;
// - where the input leaves a lower qubit alone and nothing below its first
//   split was followed: such an input is taken as the input that leaves the
//   top qubit alone with the two qubits' labels exchanged, whose first split
//   is the same and has no plain route beside it;
// - where the plain route's ladders alone reach the structured count, which
//   its blocks of four qubits and more tell; looked at only where the count
//   is within the most its ladders can come to.
// Else it stops as soon as the two-qubit gates it has counted, with the
// ladders of the splits it has begun (their CNOTs do not depend on the
// angles), reach the structured count. A dense input has one route.
// Each route asks for its own room as it starts, the first one's grant
// ended once its circuit is written: the second then sees the first circuit
// in what the process holds, rather than once there and once in a grant.
// The plain route asks for less while it is only counted, and for a built
// route's room where it is built.
QCircuit QSDecomposition::shortest(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits) {
  m_followed = false;
  m_budget = 0;
  m_over = false;
  const bool zeros = has_zeros(matrix);
  // Kept only where a plain route may follow, and dropped however this ends.
  struct Forget {
    FirstSplit& split;
    ~Forget() { split = FirstSplit{}; }
  } const forget{m_first_split};
  if (zeros) m_first_split.of = &matrix;
  QCircuit structured = synthesis::within_room(kShortestCaller, "matrix", matrix.rows(), matrix.cols(), route_room(), [&] {
    const Eigen::Index bit = kept_lower_bit_at_root(matrix);
    return bit >= 0 ? demultiplex_on_bit(matrix, qubits, bit) : _decompose(matrix, qubits);
  });
  if (!m_followed || !zeros) return structured;
  m_carried.setOnes();
  m_last = true;
  const size_t budget = two_qubit_gates(structured);
  if (budget == 0) return structured;
  const bool may_win =
      synthesis::within_room(kShortestCaller, "matrix", matrix.rows(), matrix.cols(), counted_room(), [&] {
        if (budget <= most_plain_ladders(matrix.rows()) && plain_ladders_reach(matrix, budget)) return false;
        return m_mode != QSD || plain_count_below(matrix, qubits, budget);
      });
  if (!may_win) return structured;
  std::optional<QCircuit> other = synthesis::within_room(
      kShortestCaller, "matrix", matrix.rows(), matrix.cols(), route_room(), [&] { return plain_route(matrix, qubits, budget); });
  if (other && two_qubit_gates(*other) < budget) return std::move(*other);
  return structured;
}

// The plain route most often reaches the structured count, at its last
// block on a permutation: it is counted first, by the same steps on the same
// matrices with no gate made, and where it reaches the count its circuits'
// names are taken as the built route would have taken them. Only a count
// that ends below the budget is built, from the same start; the first split
// kept from the structured route is then made again, to the same bits.
void QSDecomposition::start_plain_route(size_t budget) {
  m_carried.setOnes();
  m_last = true;
  m_spent = 0;
  m_budget = budget;
  m_over = false;
}

bool QSDecomposition::end_plain_route() {
  m_budget = 0;
  const bool over = m_over;
  m_over = false;
  m_carried.setOnes();
  return over;
}

bool QSDecomposition::plain_count_below(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits,
                                        size_t budget) {
  const FlagScope plain(m_structured, false);
  m_unbuilt_names = 0;
  m_unbuilt_registers = 0;
  start_plain_route(budget);
  decompose_into<Unbuilt>(matrix, qubits);
  if (end_plain_route()) {
    name_unbuilt_route();
    return false;
  }
  m_unbuilt_names = 0;
  m_unbuilt_registers = 0;
  return true;
}

std::optional<QCircuit> QSDecomposition::plain_route(const Eigen::MatrixXcd& matrix,
                                                     const std::vector<size_t>& qubits, size_t budget) {
  const FlagScope plain(m_structured, false);
  start_plain_route(budget);
  QCircuit built = _decompose(matrix, qubits);
  if (end_plain_route()) return std::nullopt;
  return built;
}

size_t QSDecomposition::route_room() const { return m_mode == QSD ? kShannonRoute : kCosineSineRoute; }

size_t QSDecomposition::counted_room() const { return m_mode == QSD ? kCountedShannonRoute : route_room(); }

bool QSDecomposition::charge(size_t two_qubit) {
  if (m_budget == 0) return true;
  m_spent += two_qubit;
  m_over = m_spent >= m_budget;
  return !m_over;
}

bool* QSDecomposition::grouping() { return m_structured ? &m_followed : nullptr; }

bool QSDecomposition::carries_diagonal() const {
  return (m_carried.array() - 1.0).abs().maxCoeff() > kCarriedTolerance;
}

namespace {

// The basis decomposer leaves out a last layer that is a bare phase; in the
// Shannon decomposition the phase belongs to the product.
[[gnu::noinline]] void restore_phase(const Eigen::MatrixXcd& block, const Eigen::Matrix4cd& operator_of_circuit,
                                     QCircuit& circuit, const std::vector<size_t>& pair) {
  const Eigen::MatrixXcd realised = operator_of_circuit;
  const double phase = std::arg((block * realised.adjoint()).trace());
  if (std::abs(phase) > kCarriedTolerance)
    circuit << QGateImplementation::getInstance().implement(U4, {pair[0]}, {}, {phase, 0, 0, 0});
}

size_t cz_gates(const TwoQubitBasisDecomposer::Pieces& pieces) {
  return size_t(std::count_if(pieces.at.begin(), pieces.at.begin() + pieces.size,
                              [](const TwoQubitBasisDecomposer::Piece& piece) { return piece.cz; }));
}

// Every modulus off the diagonal is at most `bound`, a NaN one passed over.
// A modulus lies between its parts' largest and their sum: it is taken only
// where those leave the answer open.
bool off_diagonal_at_most(const Eigen::MatrixXcd& m, double bound) {
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      if (i == j) continue;
      const double x = std::abs(m(i, j).real()), y = std::abs(m(i, j).imag());
      if (std::isinf(x) || std::isinf(y)) return false;
      if (std::isnan(x) || std::isnan(y) || x + y <= bound * (1 - 1e-15)) continue;
      if (std::max(x, y) > bound * (1 + 1e-15) || !(std::abs(m(i, j)) <= bound)) return false;
    }
  return true;
}

}  // namespace

// The block takes in the diagonal carried to it; every block but the last
// leaves one over for the next. Out of line and on the heap: the recursion's
// frames stay small for callers' threads with small stacks.
template <class Out>
[[gnu::noinline]] Out QSDecomposition::two_qubit_block(const Eigen::MatrixXcd& matrix,
                                                       const std::vector<size_t>& qubits) {
  constexpr bool built = std::is_same_v<Out, QCircuit>;
  const Eigen::MatrixXcd block = matrix * m_carried.asDiagonal();
  m_carried.setOnes();
  const std::vector<size_t> pair{qubits[0], qubits[1]};
  Out circuit = fresh<Out>();
  if (!m_last) {
    if (off_diagonal_at_most(block, kDiagonalBlockTolerance)) {
      for (Eigen::Index i = 0; i < 4; ++i) m_carried(i) = block(i, i) / std::abs(block(i, i));
      return circuit;
    }
    if (near_identity(block)) return circuit;
    bool exact = false;
    const TwoQubitBasisDecomposer::Pieces pieces = m_decomposer.up_to_diagonal_pieces(block, pair, m_carried, exact);
    if (!charge(cz_gates(pieces))) {
      name_unbuilt_circuits<Out>(exact ? 2 : 1);
      return circuit;
    }
    if (exact) name_unbuilt_circuits<Out>(1);
    if constexpr (built)
      circuit << TwoQubitBasisDecomposer::circuit_of(pieces);
    else
      name_unbuilt_circuits<Out>(1);
    return circuit;
  }
  if (near_identity(block)) return circuit;
  const TwoQubitBasisDecomposer::Pieces pieces = m_decomposer.decompose_pieces(block, pair);
  if (!charge(cz_gates(pieces))) {
    name_unbuilt_circuits<Out>(1);
    return circuit;
  }
  if constexpr (built) {
    circuit << TwoQubitBasisDecomposer::circuit_of(pieces);
    restore_phase(block, synthesis::two_qubit_operator(pieces, pair[0]), circuit, pair);
  } else {
    name_unbuilt_circuits<Out>(1);
  }
  return circuit;
}

void QSDecomposition::name_unbuilt_route() {
  for (size_t i = 0; i < m_unbuilt_names; ++i) NameGenerator::get_unique_name("QCircuit");
  for (size_t i = 0; i < m_unbuilt_registers; ++i) RozudavRegister::next_instances_counter();
  m_unbuilt_names = 0;
  m_unbuilt_registers = 0;
}

QCircuit QSDecomposition::_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits) {
  switch (m_mode) {
    case QSD: return _qs_demultiplex(blocks, qubits);
    case CSD:
      if (!blocks.empty() && blocks.front().rows() == 2)
        return uc_decomposition(std::vector<size_t>(qubits.begin() + 1, qubits.end()), qubits[0], blocks, false);
      return _cs_demultiplex(blocks, qubits);
  }
  throw_runtime_error(__FILE__, 459, "_demultiplex", "QSDecomposition DecompositionMode error.");
}

QCircuit QSDecomposition::_qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks,
                                          const std::vector<size_t>& qubits) {
  if (blocks.size() != 2) throw std::runtime_error("um_vec size != 2 ");
  Demultiplexed parts = demultiplexed(blocks[0], blocks[1], grouping());
  const size_t ladder = demultiplex_ladder(parts);
  return demultiplex_parts<QCircuit>(parts.W, parts.V, parts.d, ladder, qubits);
}

template <class Out>
Out QSDecomposition::demultiplex_parts(const Eigen::MatrixXcd& W, const Eigen::MatrixXcd& V,
                                       const Eigen::VectorXcd& d, size_t ladder, const std::vector<size_t>& qubits) {
  const std::vector<size_t> lower = without_last(qubits);
  // Two equal blocks: nothing follows W, which ends exact where this split
  // does, rather than leave a diagonal to a block of its own.
  if (ladder == 0 && near_identity(V)) {
    m_ladder_left_out = true;
    return decompose_into<Out>(W, lower);
  }
  Out circuit = fresh<Out>();
  {
    const FlagScope before_more(m_last, false);
    circuit << decompose_into<Out>(W, lower);
  }
  if (m_over) return circuit;
  if constexpr (std::is_same_v<Out, QCircuit>)
    circuit << rz_ladder(lower, qubits.back(), rz_angles(d), m_ladder_left_out);
  else
    circuit << unbuilt_rz_ladder(rz_angles(d));
  circuit << decompose_into<Out>(V, lower);
  return circuit;
}

}  // namespace Korvo3

namespace Utils {

bool is_approx(const Eigen::MatrixXcd& A, const Eigen::MatrixXcd& B, double tolerance) {
  if (!A.allFinite() || !B.allFinite()) return false;
  if (A.rows() != B.rows() || A.cols() != B.cols()) return false;
  for (Eigen::Index j = 0; j < A.cols(); ++j)
    for (Eigen::Index i = 0; i < A.rows(); ++i)
      if (!(std::abs(A(i, j) - B(i, j)) <= tolerance)) return false;  // a NaN tolerance holds nothing
  return true;
}

}  // namespace Utils
