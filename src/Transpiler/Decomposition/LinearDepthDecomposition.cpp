/*
 * Lowers a multi-controlled gate to a list of simpler gates. Gates with a cheaper known synthesis
 * return early; other single-target unitaries, swaps and their relatives go through CnU, and the
 * rest through synthesis of the full matrix. CnU puts fractional powers of U on the target while a
 * cascade of controlled X rotations steps the control register down or up by one, so that the
 * powers cancel unless every control is set. In these routines the last listed qubit is the target
 * and the first gates the whole construction.
 */
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "Core/RozudavCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/internal/SynthesisRoom.h"
#include "Transpiler/MultiControlChoice.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "Utils/internal/DecompositionStatus.h"

namespace Korvo3 {
namespace {

using cd = std::complex<double>;

void require_two_qubits(const char* function, const std::vector<size_t>& qubits) {
  // CnRx and CnU compute size - 2 on unsigned values, which would wrap for a single qubit.
  if (qubits.size() < 2)
    throw std::invalid_argument(std::string(function) + ": a controlled gate needs at least two qubits");
}

QGate controlled_rx(size_t target, size_t control, double angle) {
  return QGateImplementation::getInstance().implement(RX, {target}, {}, {angle}).control(control);
}

QCircuit& finish(QCircuit& circuit, bool invert) {
  if (invert) circuit.dagger_in_place();
  return circuit;
}

Eigen::Matrix2cd u4_matrix(double a, double b, double c, double d) { return GateUnitaryMatrix::U4(a, b, c, d); }

Eigen::Matrix2cd pauli_x() { return (Eigen::Matrix2cd() << 0, 1, 1, 0).finished(); }

}  // namespace

namespace {

// U^p (principal roots of the eigenvalues) as a U4 gate on `target` controlled by `control`.
QGate root_gate(size_t target, size_t control, const Eigen::Matrix2cd& U, double p) {
  Eigen::ComplexEigenSolver<Eigen::Matrix2cd> solver(U, true);
  Utils::require_decomposed(solver.info(), "LinearDepthDecomposition: the eigen decomposition", 2, 2,
                            "gate matrix whose root is taken");
  Eigen::Vector2cd roots;
  // Every root of the same U has to use the same branch of the argument, or the fractional powers
  // in CnU would not add up to U. An eigenvalue of -1 with argument pi and p = 1/4 becomes the
  // phase pi/4.
  for (int i = 0; i < 2; ++i) {
    const cd lambda = solver.eigenvalues()(i);
    if (lambda.imag() == 0 && lambda.real() > 0) roots(i) = std::pow(lambda.real(), p);
    else roots(i) = std::polar(std::pow(std::abs(lambda), p), p * std::arg(lambda));
  }
  const Eigen::Matrix2cd& V = solver.eigenvectors();
  // The adjoint takes the place of the inverse of V, which needs orthonormal eigenvectors and
  // hence a unitary U.
  const Eigen::Matrix2cd R = V * roots.asDiagonal() * V.adjoint();
  return make_u4_gate(target, R).control(control);
}

// The root of degree 2^exponent: wide gates need degrees beyond 32 bits.
QGate binary_root(size_t target, size_t control, const Eigen::Matrix2cd& U, size_t exponent) {
  return root_gate(target, control, U, std::ldexp(1.0, -static_cast<int>(exponent)));
}

void append(std::vector<QGate>& to, const QCircuit& circuit) {
  for (QGate& gate : circuit.gate_operations(false)) to.push_back(std::move(gate));
}

}  // namespace

QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int32_t k) {
  return root_gate(target, control, U, 1.0 / static_cast<double>(k));
}

QCircuit LinearDepthDecomposition::PnU(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool invert) {
  QCircuit circuit;
  const size_t n = qubits.empty() ? 0 : qubits.size() - 1;
  // Qubits 1 to n - 1 act as a binary number v, qubit 1 lowest, and together apply U^(v /
  // 2^(n-1)). With four qubits, qubit 1 gives U^(1/4) and qubit 2 gives U^(1/2). Qubit 0 is left
  // out because CnU gives it its own root.
  for (size_t i = 1; i < n; ++i) circuit << binary_root(qubits[n], qubits[i], U, n - i);
  return finish(circuit, invert);
}

QCircuit LinearDepthDecomposition::PnRx(const std::vector<size_t>& qubits, const Eigen::Matrix2cd&, bool invert) {
  QCircuit circuit;
  const size_t n = qubits.empty() ? 0 : qubits.size() - 1;
  // The same weights as in PnU, as fractions of a half turn: with four qubits, pi/4 from qubit 1
  // and pi/2 from qubit 2.
  for (size_t i = 1; i < n; ++i) circuit << controlled_rx(qubits[n], qubits[i], M_PI / std::pow(2.0, double(n - i)));
  return finish(circuit, invert);
}

// The prefix cascade is CnRx of the first 2, 3, ..., m - 1 qubits in turn.
// With Q_k that cascade over the first k qubits, CnRx of the first k is
// Q_k^-1 P_k^-1 Q_k C_k P_k, so Q_(k+1) = Q_k CnRx = P_k^-1 Q_k C_k P_k: the
// same operator, built in O(m^2) gates of linear depth instead of 3^m.
QCircuit LinearDepthDecomposition::Qn(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& unused, bool invert) {
  std::vector<QGate> cascade;
  // The last qubit is never touched, as k stops at size - 1. Round k adds 2k - 3 gates, so four
  // qubits give 1 + 3 = 4.
  for (size_t k = 2; k < qubits.size(); ++k) {
    const std::vector<size_t> prefix(qubits.begin(), qubits.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<QGate> next;
    next.reserve(cascade.size() + 2 * k);
    append(next, PnRx(prefix, unused, true));
    for (QGate& gate : cascade) next.push_back(std::move(gate));
    // For k = 2 both PnRx parts are empty and this is a plain controlled half turn.
    next.push_back(controlled_rx(qubits[k - 1], qubits[0], M_PI / std::ldexp(1.0, static_cast<int>(k) - 2)));
    append(next, PnRx(prefix, unused, false));
    cascade = std::move(next);
  }
  QCircuit circuit;
  for (const QGate& gate : cascade) circuit << gate;
  return finish(circuit, invert);
}

QCircuit LinearDepthDecomposition::CnRx(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& unused) {
  require_two_qubits("CnRx", qubits);
  const size_t k = qubits.size();
  QCircuit circuit;
  // Same order of steps as in CnU, with the rotation angle in place of the power of U.
  circuit << Qn(qubits, unused, true);
  circuit << PnRx(qubits, unused, true);
  circuit << Qn(qubits, unused, false);
  circuit << controlled_rx(qubits[k - 1], qubits[0], M_PI / std::pow(2.0, double(k - 2)));
  circuit << PnRx(qubits, unused, false);
  return circuit;
}

QCircuit LinearDepthDecomposition::CnU(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool invert) {
  require_two_qubits("CnU", qubits);
  const size_t m = qubits.size();
  QCircuit circuit;
  // With qubit 0 set, the inverted cascade takes v to v + 1, and the second cascade takes it back.
  // For four qubits and v = 2 the powers are -3/4 + 1/4 + 2/4 = 0; for v = 3 the count wraps to 0
  // and they are 0 + 1/4 + 3/4 = 1. With qubit 0 clear the cascades do nothing and the two PnU
  // parts cancel. The phases of the X rotations cancel too, since PnU is diagonal in the controls,
  // so the cascades must stay exact inverses.
  circuit << Qn(qubits, U, true);
  circuit << PnU(qubits, U, true);
  circuit << Qn(qubits, U, false);
  circuit << binary_root(qubits[m - 1], qubits[0], U, m - 2);
  circuit << PnU(qubits, U, false);
  return finish(circuit, invert);
}

std::vector<QGate> LinearDepthDecomposition::decompose(const QGate& gate) {
  const std::vector<size_t> L = gate.qubits();
  require_two_qubits("LinearDepthDecomposition::decompose", L);
  std::vector<size_t> R = gate.control_qubits();
  const std::vector<size_t> targets = gate.target_qubits();
  // Reversing the targets makes the first one last, so CnU on R acts on it, with the other target
  // of a swap as a control.
  R.insert(R.end(), targets.rbegin(), targets.rend());
  const bool dagger = gate.is_dagger();
  const auto& p = gate.m_parameters;

  // X, Z and phases, however many of their qubits are targets, are one
  // controlled X or phase on the last qubit, lowered as cheaply as the
  // library can.
  const std::vector<size_t> controls(L.begin(), L.end() - 1);
  // Only phases need the sign: X and Z are their own inverses, so their cases ignore dagger.
  const double sign = dagger ? -1.0 : 1.0;
  switch (gate.gate_type()) {
    case X:
    case CNOT:
    case TOFFOLI: return mcx_fewest_cnots(controls, L.back());
    case Z:
    case CZ: return mcphase_fewest_cnots(controls, L.back(), M_PI);
    case P:
    case U1:
    case CP: return mcphase_fewest_cnots(controls, L.back(), sign * p.at(0));
    case RX:
    case RY:
    case RZ: {
      // Halving the controls (about 16 CNOT gates a control) beats the
      // cascade's 4c^2 from two controls on.
      if (controls.size() < 2) break;
      const QGate rotation = QGateImplementation::getInstance().implement(gate.gate_type(), {L.back()}, {}, {p.at(0)});
      std::vector<QGate> gates =
          mcsu2_real_diagonal(rotation.control(controls), static_cast<int>(controls.size()), controls, L.back());
      if (dagger) {
        // The inverse of a sequence needs both steps: each gate inverted and the order reversed.
        for (QGate& g : gates) g.dagger_in_place();
        std::reverse(gates.begin(), gates.end());
      }
      return gates;
    }
    default: break;
  }

  // RX, RY and RZ with a single control also arrive here, having left the first switch by break.
  QCircuit circuit;
  switch (gate.gate_type()) {
    case I:
    case BARRIER: break;
    case Y: case X1: case Y1: case Z1: case H: case T: case S:
    case RX: case RY: case RZ: case RPHI: case U2: case U3: case U4: {
      // The inverse is taken on the matrix, so CnU is built directly for it and is not inverted
      // again.
      const Eigen::Matrix2cd M = gate.matrix(false);
      circuit << CnU(L, dagger ? Eigen::Matrix2cd(M.adjoint()) : M, false);
      break;
    }
    case CU: circuit << CnU(L, u4_matrix(p.at(0), p.at(1), p.at(2), p.at(3)), dagger); break;
    case SWAP:
      // A swap is three controlled X gates with alternating targets; CnU adds the outer controls
      // to each.
      circuit << CnU(L, pauli_x(), false) << CnU(R, pauli_x(), false) << CnU(L, pauli_x(), false);
      if (dagger) circuit.dagger_in_place();
      break;
    case ISWAP:
      circuit << CnU(L, u4_matrix(M_PI / 2, M_PI, 0, 0).adjoint(), false)
              << CnU(L, u4_matrix(-M_PI / 2, 2 * M_PI, M_PI, 0).adjoint(), false)
              << CnU(R, u4_matrix(-M_PI / 2, M_PI, M_PI, 0).adjoint(), false)
              << CnU(L, u4_matrix(M_PI / 2, 2 * M_PI, M_PI, 0).adjoint(), false);
      if (dagger) circuit.dagger_in_place();
      break;
    case SQISWAP:
      circuit << CnU(L, u4_matrix(-M_PI / 2, 2 * M_PI, M_PI, 0), false)
              << CnU(R, u4_matrix(M_PI / 2, 0, M_PI / 2, M_PI), false)
              << CnU(L, u4_matrix(M_PI / 2, 2 * M_PI, M_PI, 0), false)
              << CnU(L, u4_matrix(M_PI / 2, M_PI, 0, 0), false);
      if (dagger) circuit.dagger_in_place();
      break;
    default: {
      // The full matrix numbers its bits by ascending qubit, so the synthesis must be given the
      // qubits in that order.
      std::vector<size_t> sorted = L;
      std::sort(sorted.begin(), sorted.end());
      QSDecomposition qsd;
      const QCircuit synthesised = qsd.synthesize_qcircuit(gate.matrix(true), sorted, QSD, true);
      return synthesis::within_gate_room("LinearDepthDecomposition::decompose", "the list",
                                         synthesis::gate_count(synthesised), synthesis::kGateCopyBytes,
                                         [&] { return synthesised.gate_operations(false); });
    }
  }
  return circuit.gate_operations(false);
}

}  // namespace Korvo3
