#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <variant>

#include <Eigen/LU>
#include <unsupported/Eigen/KroneckerProduct>

#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Core/RozudavCircuit/internal/SmallGateMatrix.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/SkippedZeros.h"
#include "Transpiler/Decomposition/internal/TwoQubitOperator.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;
using Block = TwoQubitBasisDecomposer::Block;

// Entries of the leftover operator off its diagonal above this mean two CZ
// did not reach the target to rounding.
constexpr double kDiagonalTolerance = 1e-11;

// exp(i psi Z⊗Z) with Delta * U within two CZ gates. A unitary is within two
// CZ exactly when tr(V s V^T s) is real for V = U / det(U)^(1/4) and
// s = Y⊗Y; only the ZZ part of a diagonal changes that trace, and with
// D s D = e^(2 i psi) P + e^(-2 i psi) Q (P, Q the two anti-diagonal pairs of
// s) the trace is e^(2 i psi) A + e^(-2 i psi) B, real for one psi.
//
// Of X = U s U^T only the four entries on the anti-diagonal are read. Each
// is the sum over k of U(i, 3 - k) U(j, k), signed as s's column k, and is
// taken so where that is sure (SkippedZeros.h), from the full products
// otherwise.
[[gnu::noinline]] std::array<cd, 4> anti_diagonal_in_full(const Block& U) {
  Block yy = Block::Zero(4, 4);
  yy(0, 3) = yy(3, 0) = -1;
  yy(1, 2) = yy(2, 1) = 1;
  const Block X = U * yy * U.transpose();
  return {X(3, 0), X(0, 3), X(2, 1), X(1, 2)};
}

cd anti_diagonal_entry(const Block& U, Eigen::Index i, Eigen::Index j) {
  static constexpr double kSign[4] = {-1, 1, 1, -1};
  cd sum = synthesis::times(kSign[0] * U(i, 3), U(j, 0));
  for (Eigen::Index k = 1; k < 4; ++k) sum += synthesis::times(kSign[k] * U(i, 3 - k), U(j, k));
  return sum;
}

[[gnu::noinline]] Eigen::Vector4cd two_cz_diagonal(const Block& U) {
  std::array<cd, 4> X{anti_diagonal_entry(U, 3, 0), anti_diagonal_entry(U, 0, 3), anti_diagonal_entry(U, 2, 1),
                      anti_diagonal_entry(U, 1, 2)};
  if (!std::all_of(X.begin(), X.end(), [](cd x) { return synthesis::settled(x); })) X = anti_diagonal_in_full(U);
  // det^(-1/2) by modulus and argument: the complex power would bind the
  // complex logarithm on first use, deep in a caller's small stack.
  const cd det = Eigen::Matrix4cd(U).determinant();
  const cd scale = std::polar(1.0 / std::sqrt(std::abs(det)), -std::arg(det) / 2);
  const cd A = -scale * (X[0] + X[1]);
  const cd B = scale * (X[2] + X[3]);
  const double psi = std::atan2(-(A.imag() + B.imag()), A.real() - B.real()) / 2;
  const cd plus = std::polar(1.0, psi), minus = std::conj(plus);
  return Eigen::Vector4cd(plus, minus, minus, plus);
}

// The diagonal of U times the inverse of the operator a block realises, each
// entry scaled to modulus 1; false when that product is not diagonal to
// rounding.
//
// The fixed-size product adds the same terms in the same order as the
// run-time-sized one, which starts its sums from a zero, at a third of the
// cost: their entries differ at most in the signs of zero parts. The moduli
// do not see those; a diagonal entry with a zero part is taken from the
// run-time-sized product.
[[gnu::noinline]] bool leftover_diagonal(const Block& U, const Eigen::Matrix4cd& realised,
                                         Eigen::Vector4cd& diagonal) {
  Eigen::Matrix4cd E = Eigen::Matrix4cd(U) * realised.adjoint();
  const auto signed_alike = [](cd z) { return z.real() != 0 && z.imag() != 0; };
  if (!(signed_alike(E(0, 0)) && signed_alike(E(1, 1)) && signed_alike(E(2, 2)) && signed_alike(E(3, 3))))
    E.diagonal() = Block(U * Block(realised).adjoint()).diagonal();
  for (Eigen::Index i = 0; i < 4; ++i) diagonal(i) = E(i, i) / std::abs(E(i, i));
  // Taking the largest modulus off the diagonal with std::max passed over
  // a NaN there; such an entry makes a diagonal one in its row or column NaN.
  E.diagonal().setZero();
  return diagonal.allFinite() && synthesis::moduli_at_most(E, kDiagonalTolerance);
}

// One layer of a block, taken in from the left. Both readings of a block,
// off its gates and off its pieces, go through these, so that they round
// alike: as the full 4x4 product of the layer's Kronecker matrix would.
// Each entry of that product has two terms that are not structurally zero,
// and is read from those two where that is sure (SkippedZeros.h); an entry
// that is not is summed in full, in the order the fixed-size product adds.
[[gnu::noinline]] void full_layer(Eigen::Matrix4cd& result, const Eigen::Matrix4cd& step) { result = step * result; }

[[gnu::noinline]] Eigen::Matrix4cd layer_step(const Eigen::Matrix2cd& m, bool on_low) {
  const Eigen::Matrix2cd I = Eigen::Matrix2cd::Identity();
  return on_low ? Eigen::Matrix4cd(Eigen::kroneckerProduct(I, m)) : Eigen::Matrix4cd(Eigen::kroneckerProduct(m, I));
}

[[gnu::noinline]] cd full_entry(const Eigen::Matrix4cd& step, const Eigen::Matrix4cd& result, Eigen::Index i,
                                Eigen::Index j) {
  cd sum = synthesis::times(step(i, 0), result(0, j));
  for (Eigen::Index k = 1; k < 4; ++k) sum = synthesis::times(step(i, k), result(k, j)) + sum;
  return sum;
}

[[gnu::noinline]] void one_qubit_layer(Eigen::Matrix4cd& result, const Eigen::Matrix2cd& m, bool on_low) {
  // The rows a pair of output rows is made of: two adjacent ones on the low
  // qubit, two rows apart on the high one. Each is a fixed-size product
  // with two terms per entry, added as the full product adds them.
  using Pair = Eigen::Matrix<cd, 2, 4>;
  using Rows = Eigen::Map<const Pair, 0, Eigen::Stride<4, 2>>;
  using Out = Eigen::Map<Pair, 0, Eigen::Stride<4, 2>>;
  Eigen::Matrix4cd next;
  if (on_low) {
    next.topRows<2>() = m * result.topRows<2>();
    next.bottomRows<2>() = m * result.bottomRows<2>();
  } else {
    Out(next.data()) = m * Rows(result.data());
    Out(next.data() + 1) = m * Rows(result.data() + 1);
  }
  if (!synthesis::all_settled(next)) {
    if (!result.allFinite() || !m.allFinite()) return full_layer(result, layer_step(m, on_low));
    const Eigen::Matrix4cd step = layer_step(m, on_low);
    for (Eigen::Index j = 0; j < 4; ++j)
      for (Eigen::Index i = 0; i < 4; ++i)
        if (!synthesis::settled(next(i, j))) next(i, j) = full_entry(step, result, i, j);
  }
  result = next;
}

// diag(1, 1, 1, -1) times `result`: each entry one term times 1 or -1 and
// three zero terms, so where every part is nonzero and finite the product
// is `result` with its last row negated.
[[gnu::noinline]] void cz_layer(Eigen::Matrix4cd& result) {
  if (synthesis::all_settled(result)) {
    result.row(3) = -result.row(3);
    return;
  }
  Eigen::Matrix4cd step = Eigen::Matrix4cd::Identity();
  step(3, 3) = -1;
  full_layer(result, step);
}

}  // namespace

// Each stage in a frame of its own, none holding more than a few 4x4
// matrices: the Shannon recursion calls this from callers' threads with small
// stacks.
// W is unitary as U is, the diagonal's entries being of modulus 1.
TwoQubitBasisDecomposer::Pieces TwoQubitBasisDecomposer::within_two_cz(const Block& U,
                                                                       const std::vector<size_t>& qubits) const {
  const Block W = two_cz_diagonal(U).asDiagonal() * U;
  const TwoQubitWeylDecomposition weyl{Eigen::Matrix4cd(W)};
  return pieces_of(weyl, best_form(traces(weyl), 3), qubits);
}

// The two-CZ circuit is read off its pieces: the gates it is built of would
// give the same entries at several times the cost.
// Where two CZ fall short, the two-CZ circuit is still named before the exact
// one, as when it was built first: circuits made later keep their names.
QCircuit TwoQubitBasisDecomposer::decompose_up_to_diagonal(const Eigen::MatrixXcd& target,
                                                          const std::vector<size_t>& qubits,
                                                          Eigen::Vector4cd& diagonal) const {
  bool exact = false;
  const Pieces pieces = up_to_diagonal_pieces(target, qubits, diagonal, exact);
  if (exact) const QCircuit unbuilt;
  return circuit_of(pieces);
}

TwoQubitBasisDecomposer::Pieces TwoQubitBasisDecomposer::up_to_diagonal_pieces(const Eigen::MatrixXcd& target,
                                                                               const std::vector<size_t>& qubits,
                                                                               Eigen::Vector4cd& diagonal,
                                                                               bool& exact) const {
  check_target(target, qubits);
  const Block U = synthesis::closest_unitary<Block>(target);
  const Pieces pieces = within_two_cz(U, qubits);
  exact = !leftover_diagonal(U, synthesis::two_qubit_operator(pieces, qubits[0]), diagonal);
  if (!exact) return pieces;
  // U is the closest unitary of a target check_target took: unitary.
  const Pieces decomposed = pieces_of_unitary(U, qubits);
  leftover_diagonal(U, synthesis::two_qubit_operator(decomposed, qubits[0]), diagonal);
  return decomposed;
}

namespace synthesis {

Eigen::Matrix4cd two_qubit_operator(const QCircuit& circuit, size_t low, size_t high) {
  Eigen::Matrix4cd result = Eigen::Matrix4cd::Identity();
  const auto apply = [&](const QGate& gate) {
    const auto targets = gate.target_qubits();
    if (!gate.control_qubits().empty())
      throw std::invalid_argument("two_qubit_operator: a gate with controls in a two-qubit block");
    if (targets.size() == 1 && (targets[0] == low || targets[0] == high)) {
      one_qubit_layer(result, Eigen::Matrix2cd(gate.matrix(true)), targets[0] == low);
    } else if (gate.gate_type() == CZ && targets.size() == 2 &&
               ((targets[0] == low && targets[1] == high) || (targets[0] == high && targets[1] == low))) {
      cz_layer(result);
    } else {
      throw std::invalid_argument("two_qubit_operator: gate " + gate.name() + " is not a one-qubit gate or a CZ on " +
                                  std::to_string(low) + " and " + std::to_string(high));
    }
  };
  // A block as the decomposer writes it is a flat list of gates with no
  // records: its nodes are its gates. Anything else is resolved gate by gate.
  const bool flat = circuit.m_control_segments.empty() &&
                    std::none_of(circuit.m_dagger_segments.begin(), circuit.m_dagger_segments.end(),
                                 [](const QCircuit::DaggerSegment& s) { return s.second; }) &&
                    std::all_of(circuit.m_nodes.begin(), circuit.m_nodes.end(),
                                [](const QCircuitNode& node) { return std::holds_alternative<QGate>(node); });
  if (flat) {
    for (const QCircuitNode& node : circuit.m_nodes) apply(std::get<QGate>(node));
  } else {
    circuit.for_each_gate(apply);
  }
  return result;
}

Eigen::Matrix4cd two_qubit_operator(const TwoQubitBasisDecomposer::Pieces& pieces, size_t low) {
  Eigen::Matrix4cd result = Eigen::Matrix4cd::Identity();
  for (size_t k = 0; k < pieces.size; ++k) {
    const TwoQubitBasisDecomposer::Piece& piece = pieces.at[k];
    if (piece.cz)
      cz_layer(result);
    else
      one_qubit_layer(result, internal::one_qubit_kind_matrix(U4, piece.angles.data(), piece.angles.size()),
                      piece.low == low);
  }
  return result;
}

}  // namespace synthesis
}  // namespace Korvo3
