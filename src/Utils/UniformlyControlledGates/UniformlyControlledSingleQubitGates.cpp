/*
 * Builds a circuit that applies one of 2^n single-qubit gates to a target, chosen by n controls.
 * uc_decomposition checks the arguments, then uc_gates makes the gates unitary and hands them to
 * _dec_uc_sqg. That splits the list level by level with demultiplex, passing each leftover
 * diagonal to later gates and at last into one diagonal over all qubits. uc_gates then puts a CNOT
 * between neighbouring gates, merges the fixed factors around it into them, and appends the
 * diagonal unless up_to_diagonal is set.
 */
#include <bit>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "Core/RozudavCircuit/ErrorReport.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/internal/ClosestUnitary.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "UniformlyControlledChecks.h"
#include "Utils/UniformlyControlledGates.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;

// The peak of a synthesis and its circuit, in bytes per gate of the list
// (heap blocks with their headers): the closest unitaries, the factors and
// some three gates, 1,074 bytes measured at 13 and 14 controls.
constexpr size_t kGatesRoom = 1280;

const Eigen::Matrix2cd& hadamard() {
  static const Eigen::Matrix2cd h = [] {
    Eigen::Matrix2cd m;
    m << 1, 1, 1, -1;
    // The named type forces the product to be evaluated; a lazy Eigen expression would refer to m
    // after it is gone.
    return Eigen::Matrix2cd(m * (std::sqrt(2.0) * 0.5));
  }();
  return h;
}

const cd kP00(0.7071067811865476, 0.7071067811865475);
const cd kP11(0.7071067811865476, -0.7071067811865475);

Eigen::Matrix2cd phase_p() {
  Eigen::Matrix2cd p = Eigen::Matrix2cd::Zero();
  p(0, 0) = kP00;
  p(1, 1) = kP11;
  return p;
}

// With D = diag(exp(i pi/4), exp(-i pi/4)), the inputs are a = r^dagger w D v and b = r w D^dagger
// v. So v acts first and w later, both whatever the control, and only D and r depend on it.
struct Demultiplexed {
  Eigen::Matrix2cd v, w, r;
};

// Demultiplexes one pair of gates of a level: v and w take their places and
// the diagonal r is left for the caller to pass on.
Demultiplexed demultiplex(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
  const Eigen::Matrix2cd x = a * b.adjoint();
  const cd det = x.determinant();
  const cd root = std::sqrt(det);
  const cd xi = x(0, 0) / root;
  const double phi = std::arg(det);
  const double psi = std::fma(-phi, 0.5, M_PI / 2);
  Eigen::Matrix2cd r = Eigen::Matrix2cd::Zero();
  // For unitary x these phases give r x r the diagonal i|xi|, -i|xi| and the determinant 1. Its
  // trace is then 0, so its eigenvalues are i and -i for every pair.
  r(0, 0) = std::exp(cd(0, 1) * ((psi - std::arg(xi)) * 0.5));
  r(1, 1) = std::exp(cd(0, 1) * ((std::arg(xi) + psi + M_PI) * 0.5));
  const Eigen::Matrix2cd y = r * x * r;
  Eigen::ComplexEigenSolver<Eigen::Matrix2cd> solver(y, true);
  Utils::require_decomposed(solver.info(), "uc_decomposition: the eigen decomposition", 2, 2,
                            "demultiplexed gate pair");
  Eigen::Vector2cd lambda = solver.eigenvalues();
  Eigen::Matrix2cd w = solver.eigenvectors();
  // The solver's order is not fixed. The eigenvalue i must come first, with its vector, so that
  // delta equals phase_p's diagonal, which uc_gates puts in for every pair.
  if (std::abs(lambda(0) + cd(0, 1)) < 1e-9) {
    std::swap(lambda(0), lambda(1));
    w.col(0).swap(w.col(1));
  }
  Eigen::Matrix2cd delta = Eigen::Matrix2cd::Zero();
  delta(0, 0) = std::sqrt(lambda(0));
  delta(1, 1) = std::sqrt(lambda(1));
  return {delta * w.adjoint() * r.adjoint() * b, w, r};
}

// uc_decomposition's circuit, its arguments checked.
QCircuit uc_gates(const std::vector<size_t>& controls, size_t target, const std::vector<Eigen::MatrixXcd>& gates,
                  bool up_to_diagonal) {
  const size_t count = gates.size();
  // The demultiplexing tells the eigenvalues i and -i of each pair apart at
  // 1e-9: a gate accepted 1e-8 away from unitary moves them past that and
  // swaps the factors. Its closest unitary is within what the check allowed.
  std::vector<Eigen::MatrixXcd> unitaries;
  unitaries.reserve(count);
  for (const auto& gate : gates) unitaries.push_back(synthesis::closest_unitary(gate));

  QCircuit circuit;
  // A lone gate needs no CNOT and gets no diagonal, whatever up_to_diagonal says.
  if (controls.empty()) {
    circuit << make_u4_gate(target, unitaries[0]);
    return circuit;
  }
  std::vector<Eigen::MatrixXcd> singles;
  Eigen::VectorXcd diagonal;
  _dec_uc_sqg(unitaries, singles, diagonal);
  const Eigen::Matrix2cd& h = hadamard();
  const Eigen::Matrix2cd p = phase_p();
  for (size_t i = 0; i < count; ++i) {
    Eigen::Matrix2cd q;
    // D is a controlled Z times p, up to a phase on the control, and h on both sides of a CNOT
    // makes that controlled Z. The first gate has no CNOT before it and so lacks p * h; the last
    // has none after it and lacks the left h.
    if (i == 0) q = h * singles[0];
    else if (i == count - 1) q = singles[i] * p * h;
    else q = h * singles[i] * p * h;
    circuit << make_u4_gate(target, q);
    // The control is the index bit that the split at this place removed: with two controls the
    // CNOTs use controls[0], controls[1], controls[0].
    if (i < count - 1)
      circuit << QGateImplementation::getInstance().implement(CNOT, {controls[std::countr_zero(i + 1)], target}, {}, {});
  }
  if (!up_to_diagonal) {
    // The target goes first because it is the lowest bit of the diagonal's index.
    std::vector<size_t> qubits{target};
    qubits.insert(qubits.end(), controls.begin(), controls.end());
    circuit << uniformly_controlled::diagonal_gates(
        qubits, std::vector<std::complex<double>>(diagonal.data(), diagonal.data() + diagonal.size()));
  }
  return circuit;
}

}  // namespace

QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& gates,
                          bool up_to_diagonal) {
  const size_t count = gates.size();
  // The logarithm is cut to an integer, so the power is compared with the count: 6 gives k = 2,
  // and 4 is not 6.
  const auto k = count == 0 ? int32_t{-1} : static_cast<int32_t>(std::log2(static_cast<double>(count)));
  if (count != 0 && static_cast<double>(count) != std::pow(2.0, k)) throw std::runtime_error("need power of 2");
  if (count == 0 || static_cast<size_t>(k) != controls.size())
    throw std::runtime_error("not correspond  ctrl qubits size");
  for (const auto& gate : gates)
    if (gate.rows() != 2 || gate.cols() != 2 || !gate.isUnitary(1e-6))
      throw_runtime_error(__FILE__, 227, "uc_decomposition", "uc_circuit not valid matrix!");
  uniformly_controlled::check_controls("uc_decomposition", controls, target);
  return synthesis::within_room("uc_decomposition", "gates", int64_t(count), 1, kGatesRoom,
                                [&] { return uc_gates(controls, target, gates, up_to_diagonal); });
}

}  // namespace Korvo3

void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& gates, std::vector<Eigen::MatrixXcd>& singles,
                 Eigen::VectorXcd& diagonal) {
  using Korvo3::kP00;
  using Korvo3::kP11;
  using cd = std::complex<double>;
  const size_t count = gates.size();
  const auto c = count == 0 ? 0 : static_cast<int>(std::log2(static_cast<double>(count)));
  singles = gates;
  const Eigen::Index diagonal_size = Eigen::Index(2) << c;
  if (diagonal.size() != diagonal_size) diagonal.resize(diagonal_size);
  diagonal.setOnes();
  if (c < 1) return;
  // With four gates, step 0 pairs 0 with 2 and 1 with 3; step 1 pairs 0 with 1, then 2 with 3.
  // Blocks must go in rising order, since each changes the next before that one is split.
  for (int step = 0; step < c; ++step) {
    const size_t gates_here = size_t{1} << step;
    const size_t length = size_t{1} << (c - step);
    const size_t half = length / 2;
    for (size_t j = 0; j < gates_here; ++j) {
      const size_t shift = j * length;
      for (size_t i = 0; i < half; ++i) {
        const auto [v, w, r] = Korvo3::demultiplex(singles[shift + i], singles[shift + half + i]);
        singles[shift + i] = v;
        singles[shift + half + i] = w;
        // The next block acts later, so it takes up r from the right. kP00 and kP11 supply the
        // relative phase -i between D and the controlled Z times p.
        if (j < gates_here - 1) {
          const size_t k = shift + length + i;
          singles[k] = kP00 * (singles[k] * r.adjoint());
          singles[k + half] = kP11 * (singles[k + half] * r);
        } else {
          const cd r0 = r(0, 0), r1 = r(1, 1);
          // No gate follows the last block, so r goes into the diagonal, repeated for each setting
          // of the higher controls; k and k + 1 are the target's two states.
          for (size_t j2 = 0; j2 < gates_here; ++j2) {
            const auto k = static_cast<Eigen::Index>(2 * (i + j2 * length));
            const auto L = static_cast<Eigen::Index>(length);
            diagonal(k) = kP00 * (diagonal(k) * std::conj(r0));
            diagonal(k + 1) = kP00 * (diagonal(k + 1) * std::conj(r1));
            diagonal(k + L) = diagonal(k + L) * (r0 * kP11);
            diagonal(k + L + 1) = diagonal(k + L + 1) * (r1 * kP11);
          }
        }
      }
    }
  }
}
