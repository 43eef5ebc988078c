#include "Transpiler/Decomposition/IsometryDecomposition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include <Eigen/QR>
#include <fmt/format.h>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Core/Threads/internal/ParallelLoop.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Utils/UniformlyControlledGates.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;

// Above this the columns are not orthonormal: no circuit can realise them.
constexpr double kOrthonormalTolerance = 1e-6;
// A column pair below this norm is rounding noise, not rotated away.
constexpr double kNegligiblePair = 1e-12;

constexpr const char* kCaller = "IsometryDecomposition::decompose";
// The peaks, in matrices of the isometry's size for the column-by-column
// reduction, whose gates outweigh its matrix: a memory cgroup's peak read
// 80 matrices at 8 qubits, 76 at 9 and 73.5 at 10 (half their columns kept), 4n + 16
// falling short of it below 16 qubits; and of the completed unitary's for
// the completion (the decomposition's factors and the unitary).
size_t columns_room(uint64_t n) { return synthesis::matrices(std::max<uint64_t>(4 * n + 16, 88)); }
constexpr size_t kCompletionRoom = synthesis::matrices(8);
// One column's reduction on its own: the copy of W it reduces, the rows a
// gate updates, and the gates of its n steps with their matrices, some 2^n,
// within the scheme's room per element of a column.
size_t column_room(Eigen::Index rows, Eigen::Index cols, uint64_t n) {
  const size_t copies = matrix_bytes(rows, cols, synthesis::matrices(2));
  const size_t gates = matrix_bytes(rows, 1, columns_room(n));
  return copies > SIZE_MAX - gates ? SIZE_MAX : copies + gates;
}

bool power_of_two(Eigen::Index x) { return x > 0 && std::has_single_bit(static_cast<uint64_t>(x)); }

void check_isometry(const Eigen::MatrixXcd& V) {
  if (!power_of_two(V.rows()) || !power_of_two(V.cols()))
    throw std::invalid_argument("isometry_decomposition: the row and column counts must be powers of two");
  if (V.cols() > V.rows()) throw std::invalid_argument("isometry_decomposition: more columns than rows");
  const Eigen::MatrixXcd gram = V.adjoint() * V - Eigen::MatrixXcd::Identity(V.cols(), V.cols());
  if (!gram.allFinite() || gram.cwiseAbs().maxCoeff() > kOrthonormalTolerance)
    throw std::invalid_argument("isometry_decomposition: the columns are not orthonormal");
}

void check_qubits(const std::vector<size_t>& q, uint64_t n) {
  if (q.size() != n)
    throw std::invalid_argument("isometry_decomposition: expected " + std::to_string(n) + " qubits, got " +
                                std::to_string(q.size()));
  std::vector<size_t> sorted = q;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw std::invalid_argument("isometry_decomposition: a qubit is listed twice");
}

// Applies a gate's full matrix (bit k on the k-th of its qubits in ascending
// order) to the rows of W, bit j of a row index standing for qubits[j].
void apply_gate(const QGate& gate, const std::vector<size_t>& qubits, Eigen::MatrixXcd& W) {
  std::vector<size_t> gate_qubits = gate.qubits();
  std::sort(gate_qubits.begin(), gate_qubits.end());
  std::vector<uint64_t> bits;
  for (size_t q : gate_qubits) {
    const auto at = std::find(qubits.begin(), qubits.end(), q);
    if (at == qubits.end()) throw std::logic_error("isometry_decomposition: a gate left the listed qubits");
    bits.push_back(uint64_t{1} << (at - qubits.begin()));
  }
  const Eigen::MatrixXcd matrix = gate.matrix(true);
  const uint64_t sub = uint64_t{1} << bits.size();
  uint64_t mask = 0;
  for (uint64_t b : bits) mask |= b;
  std::vector<Eigen::Index> rows(sub);
  Eigen::MatrixXcd block(static_cast<Eigen::Index>(sub), W.cols());
  for (uint64_t rest = 0; rest < static_cast<uint64_t>(W.rows()); ++rest) {
    if (rest & mask) continue;
    for (uint64_t s = 0; s < sub; ++s) {
      uint64_t row = rest;
      for (size_t k = 0; k < bits.size(); ++k)
        if ((s >> k) & 1u) row |= bits[k];
      rows[s] = static_cast<Eigen::Index>(row);
      block.row(static_cast<Eigen::Index>(s)) = W.row(rows[s]);
    }
    block = matrix * block;
    for (uint64_t s = 0; s < sub; ++s) W.row(rows[s]) = block.row(static_cast<Eigen::Index>(s));
  }
}

}  // namespace

QCircuit isometry_decomposition(const Eigen::MatrixXcd& V, const std::vector<size_t>& q, IsoScheme scheme) {
  return IsometryDecomposition().decompose(V, q, scheme);
}

QCircuit IsometryDecomposition::decompose(const Eigen::MatrixXcd& V, const std::vector<size_t>& q, IsoScheme scheme) {
  const parallel::ProductTeam team;
  if (scheme != CCD && scheme != KNILL) {
    report_error_line(__FILE__, 242, "decompose", "type error!");
    throw std::runtime_error("\"type error!\"");
  }
  const Eigen::Index R = V.rows(), C = V.cols();
  const auto n = static_cast<uint64_t>(std::countr_zero(static_cast<uint64_t>(R)));
  const auto m = static_cast<uint64_t>(std::countr_zero(static_cast<uint64_t>(C)));
  // Both schemes reduce or complete the columns as if exactly orthonormal;
  // the closest isometry is within what the check allowed.
  if (scheme == KNILL) {
    // The completed unitary is made within this call's room; its synthesis
    // asks for its own.
    const Eigen::MatrixXcd U = synthesis::within_room(kCaller, "matrix", R, R, kCompletionRoom, [&] {
      check_isometry(V);
      Eigen::MatrixXcd isometry = synthesis::closest_unitary(V);
      if (R == C) return isometry;
      return extended_in_room(isometry, static_cast<uint64_t>(R), static_cast<uint64_t>(C));
    });
    QSDecomposition qsd(TwoQubitBasisDecomposer::getInstance());
    return qsd.synthesize_qcircuit(U, q, QSD, true);
  }
  return synthesis::within_room(kCaller, "matrix", R, C, columns_room(n), [&] {
    check_isometry(V);
    check_qubits(q, n);
    return ccd_in_room(synthesis::closest_unitary(V), q, n, m);
  });
}

QCircuit IsometryDecomposition::_ccd(const Eigen::MatrixXcd& W, const std::vector<size_t>& q, uint64_t n,
                                     uint64_t m) {
  return synthesis::within_room("IsometryDecomposition::_ccd", "matrix", W.rows(), W.cols(), columns_room(n),
                                [&] { return ccd_in_room(W, q, n, m); });
}

QCircuit IsometryDecomposition::ccd_in_room(Eigen::MatrixXcd W, const std::vector<size_t>& q, uint64_t n,
                                            uint64_t m) {
  QCircuit circuit;
  const std::vector<size_t> r(q.rbegin(), q.rend());
  for (uint64_t k = 0; k < (uint64_t{1} << m); ++k) circuit << column_in_room(r, n, k, W);
  if (m != 0) {
    std::vector<cd> phases;
    for (Eigen::Index j = 0; j < (Eigen::Index(1) << m); ++j) phases.push_back(std::polar(1.0, -std::arg(W(j, j))));
    circuit << diagonal_decomposition(q, std::move(phases));
  }
  return circuit.dagger();
}

QCircuit IsometryDecomposition::_decompose_column(const std::vector<size_t>& r, uint64_t n, uint64_t k,
                                                  Eigen::MatrixXcd& W) {
  // Reduced in a copy and swapped in: a refusal on the way leaves W as it was.
  const auto subject = [&] {
    return fmt::format("IsometryDecomposition::_decompose_column: the work and gates of the reduction of column {} "
                       "of a {} x {} matrix",
                       k, W.rows(), W.cols());
  };
  return measured_step(subject, column_room(W.rows(), W.cols(), n), [&] {
    Eigen::MatrixXcd reduced = W;
    QCircuit column = column_in_room(r, n, k, reduced);
    W.swap(reduced);
    return column;
  });
}

QCircuit IsometryDecomposition::column_in_room(const std::vector<size_t>& r, uint64_t n, uint64_t k,
                                               Eigen::MatrixXcd& W) {
  QCircuit column;
  if (n == 0) return column;
  const std::vector<size_t> q(r.rbegin(), r.rend());
  std::string bits(n, '0');
  for (uint64_t p = 0; p < n; ++p) bits[p] = ((k >> (n - 1 - p)) & 1u) ? '1' : '0';
  for (uint64_t s = 0; s < n; ++s) {
    const uint64_t t = n - 1 - s;
    const std::vector<size_t> controls(q.begin() + static_cast<std::ptrdiff_t>(s) + 1, q.end());
    std::vector<uint64_t> positions;
    for (uint64_t p = 0; p < n; ++p)
      if (p != t) positions.push_back(p);
    const uint64_t low = k % (uint64_t{1} << (s + 1));
    if (((k >> s) & 1u) == 0 && low != 0) {
      QCircuit step = _mc_gate(_mc_unitary(W, k, s), r, positions, t, bits);
      _update_isometry(step, q, W);
      column << std::move(step);
    }
    QCircuit step = uc_decomposition(controls, q[s], _uc_unitaries(W, n, k, s), true);
    _update_isometry(step, q, W);
    column << std::move(step);
  }
  return column;
}

Eigen::Matrix2cd IsometryDecomposition::_unitary(const Eigen::Vector2cd& pair, int basis) {
  // Only a pair of rounding noise is left as it is: one of norm 1e-7, as a
  // near-identity input leaves, is an error of that size if kept.
  const double norm = pair.norm();
  if (norm < kNegligiblePair) return Eigen::Matrix2cd::Identity();
  const cd x = pair(0), y = pair(1);
  Eigen::Matrix2cd u;
  u.row(basis) << std::conj(x) / norm, std::conj(y) / norm;
  u.row(1 - basis) << -y / norm, x / norm;
  return u;
}

Eigen::Matrix2cd IsometryDecomposition::_mc_unitary(const Eigen::MatrixXcd& W, uint64_t k, uint64_t s) {
  const uint64_t a = k >> (s + 1), u = k % (uint64_t{1} << (s + 1));
  const auto i1 = static_cast<Eigen::Index>((2 * a << s) + u);
  const auto i2 = static_cast<Eigen::Index>(((2 * a + 1) << s) + u);
  const auto col = static_cast<Eigen::Index>(k);
  return _unitary(Eigen::Vector2cd(W(i1, col), W(i2, col)), 0);
}

QCircuit IsometryDecomposition::_mc_gate(const Eigen::Matrix2cd& G, const std::vector<size_t>& r,
                                         const std::vector<uint64_t>& positions, const uint64_t& target,
                                         const std::string& bits) {
  std::vector<size_t> controls;
  for (uint64_t p : positions)
    if (bits[p] == '1') controls.push_back(r[p]);
  std::reverse(controls.begin(), controls.end());
  std::vector<Eigen::MatrixXcd> gates(size_t{1} << controls.size(), Eigen::MatrixXcd::Identity(2, 2));
  gates.back() = G;
  return uc_decomposition(controls, r[target], gates, true);
}

std::vector<Eigen::MatrixXcd> IsometryDecomposition::_uc_unitaries(const Eigen::MatrixXcd& W, uint64_t n, uint64_t k,
                                                                  uint64_t s) {
  const uint64_t above = k >> (s + 1);
  const uint64_t first = k % (uint64_t{1} << (s + 1)) == 0 ? above : above + 1;
  const uint64_t low = k % (uint64_t{1} << s);
  const int basis = static_cast<int>((k >> s) & 1u);
  const auto col = static_cast<Eigen::Index>(k);
  std::vector<Eigen::MatrixXcd> list(first, Eigen::MatrixXcd::Identity(2, 2));
  for (uint64_t i = first; i < (uint64_t{1} << (n - s - 1)); ++i) {
    const auto i1 = static_cast<Eigen::Index>((2 * i << s) + low);
    const auto i2 = static_cast<Eigen::Index>(((2 * i + 1) << s) + low);
    list.emplace_back(_unitary(Eigen::Vector2cd(W(i1, col), W(i2, col)), basis));
  }
  return list;
}

void IsometryDecomposition::_update_isometry(const QCircuit& circuit, const std::vector<size_t>& qubits,
                                             Eigen::MatrixXcd& W) {
  for (const auto& gate : circuit.gate_operations(false)) apply_gate(gate, qubits, W);
}

QCircuit IsometryDecomposition::_knill(const Eigen::MatrixXcd& V, const std::vector<size_t>& q, uint64_t R,
                                       uint64_t C) {
  // The completed unitary within its own room; its synthesis asks for its own.
  const Eigen::MatrixXcd U = _extend_to_unitary(V, R, C);
  QSDecomposition qsd(TwoQubitBasisDecomposer::getInstance());
  return qsd.synthesize_qcircuit(U, q, QSD, true);
}

Eigen::MatrixXcd IsometryDecomposition::_extend_to_unitary(const Eigen::MatrixXcd& V, uint64_t R, uint64_t C) {
  const Eigen::Index side = Eigen::Index(std::max<uint64_t>(R, uint64_t(V.rows())));
  return synthesis::within_room("IsometryDecomposition::_extend_to_unitary", "matrix", side, side, kCompletionRoom,
                                [&] { return extended_in_room(V, R, C); });
}

Eigen::MatrixXcd IsometryDecomposition::extended_in_room(const Eigen::MatrixXcd& V, uint64_t R, uint64_t C) {
  if (R == C) return V;
  // The null space of V^dagger is the orthogonal complement of V's columns,
  // for complex V as for real V.
  const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXcd> cod(V.adjoint());
  const Eigen::Index rank = cod.rank();
  const Eigen::MatrixXcd P = cod.colsPermutation();
  const Eigen::MatrixXcd N = (P * cod.matrixZ().transpose()).conjugate();
  Eigen::MatrixXcd U(static_cast<Eigen::Index>(R), static_cast<Eigen::Index>(R));
  U.leftCols(static_cast<Eigen::Index>(C)) = V;
  U.rightCols(static_cast<Eigen::Index>(R - C)) = N.middleCols(rank, static_cast<Eigen::Index>(R - C));
  return U;
}

}  // namespace Korvo3
