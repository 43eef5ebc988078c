#include "Transpiler/MultiControlChoice.h"

#include <algorithm>
#include <complex>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/internal/Decomposition/GateLists.h"

#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/MultiControlSynthesis.h"

namespace Korvo3 {
namespace {

constexpr double kPi = 3.141592653589793;
// From this many controls the linear-depth cascade (4c^2 - 4c + 2 CNOT
// gates) beats the halving of controls in u1_p_syn for a phase.
constexpr size_t kCascadePhaseFrom = 5;
// And from this many for X, where the fixed forms stop at four.
constexpr size_t kCascadeXFrom = 5;

using Gates = std::vector<QGate>;

using gate_lists::append;
using gate_lists::inverse;
using gate_lists::require_distinct;
using gate_lists::with;

// P(angle) on t controlled by c, two CNOT gates.
Gates controlled_phase_pair(size_t c, size_t t, double angle) {
  return {u1_gate(c, angle / 2), cnot_gate(c, t), u1_gate(t, -angle / 2), cnot_gate(c, t), u1_gate(t, angle / 2)};
}

// X on t controlled by a, b and c up to a diagonal on all four: six CNOT gates.
Gates c3x_up_to_diagonal(size_t a, size_t b, size_t c, size_t t) {
  return {h_gate(t),    t_gate(t),          cnot_gate(c, t), t_gate(t).dagger(), h_gate(t),
          cnot_gate(a, t), t_gate(t),       cnot_gate(b, t), t_gate(t).dagger(), cnot_gate(a, t),
          t_gate(t),    cnot_gate(b, t),    t_gate(t).dagger(), h_gate(t),       t_gate(t),
          cnot_gate(c, t), t_gate(t).dagger(), h_gate(t)};
}

// P(angle) on q[3] controlled by q[0..2]: the phase spread over the fifteen
// parities of the four qubits, fourteen CNOT gates along a Gray code.
Gates c3_phase(const std::vector<size_t>& q, double angle) {
  const double a = angle / 8;
  const size_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  return {u1_gate(q0, a),    u1_gate(q1, a),    u1_gate(q2, a),    u1_gate(q3, a),    cnot_gate(q0, q1),
          u1_gate(q1, -a),   cnot_gate(q0, q1), cnot_gate(q1, q2), u1_gate(q2, -a),   cnot_gate(q0, q2),
          u1_gate(q2, a),    cnot_gate(q1, q2), u1_gate(q2, -a),   cnot_gate(q0, q2), cnot_gate(q2, q3),
          u1_gate(q3, -a),   cnot_gate(q1, q3), u1_gate(q3, a),    cnot_gate(q2, q3), u1_gate(q3, -a),
          cnot_gate(q0, q3), u1_gate(q3, a),    cnot_gate(q2, q3), u1_gate(q3, -a),   cnot_gate(q1, q3),
          u1_gate(q3, a),    cnot_gate(q2, q3), u1_gate(q3, -a),   cnot_gate(q0, q3)};
}

Gates cascade(const std::vector<size_t>& c, size_t t, const Eigen::Matrix2cd& U) {
  LinearDepthDecomposition linear_depth;
  return linear_depth.CnU(with(c, t), U, false).gate_operations(false);
}

}  // namespace

QCircuit synth_c4x(const std::vector<size_t>& q) {
  if (q.size() < 5) throw std::runtime_error(fmt::format("synth_c4x: needs five qubits, got {}", q.size()));
  require_distinct("synth_c4x", {q[0], q[1], q[2], q[3], q[4]});
  const size_t t = q[4];
  // The H gates of the two controlled roots of X around the first X up to a
  // diagonal meet across gates off t and cancel.
  Gates gates{h_gate(t)};
  append(gates, controlled_phase_pair(q[3], t, kPi / 2));
  const Gates relative = c3x_up_to_diagonal(q[0], q[1], q[2], q[3]);
  append(gates, relative);
  append(gates, controlled_phase_pair(q[3], t, -kPi / 2));
  append(gates, inverse(relative));
  append(gates, c3_phase({q[0], q[1], q[2], t}, kPi / 2));
  gates.push_back(h_gate(t));
  QCircuit circuit;
  for (const QGate& gate : gates) circuit << gate;
  return circuit;
}

std::vector<QGate> mcx_fewest_cnots(const std::vector<size_t>& c, size_t t) {
  require_distinct("mcx_fewest_cnots", with(c, t));
  switch (c.size()) {
    case 0: return {x_gate(t)};
    case 1: return {cnot_gate(c[0], t)};
    case 2: return toffoli_gates(c[0], c[1], t);
    case 3: return synth_c3x({c[0], c[1], c[2], t}).gate_operations(false);
    case 4: return synth_c4x({c[0], c[1], c[2], c[3], t}).gate_operations(false);
    default: break;
  }
  static_assert(kCascadeXFrom == 5, "the fixed forms end at four controls");
  return cascade(c, t, (Eigen::Matrix2cd() << 0, 1, 1, 0).finished());
}

std::vector<QGate> mcphase_fewest_cnots(const std::vector<size_t>& c, size_t t, double angle) {
  require_distinct("mcphase_fewest_cnots", with(c, t));
  if (!c.empty() && (angle == kPi || angle == -kPi)) {
    Gates gates{h_gate(t)};
    append(gates, mcx_fewest_cnots(c, t));
    gates.push_back(h_gate(t));
    return gates;
  }
  if (c.size() >= kCascadePhaseFrom) {
    Eigen::Matrix2cd phase = Eigen::Matrix2cd::Identity();
    phase(1, 1) = std::polar(1.0, angle);
    return cascade(c, t, phase);
  }
  return u1_p_syn(p_gate(t, angle), c, t);
}

}  // namespace Korvo3
