/*
 * Rewrites two-qubit gates over CNOT or CZ and single-qubit gates. For the controlled kinds the
 * usual pattern is target gates that cancel while the control is 0 and that the CNOTs change into
 * the wanted operation while it is 1; the RXX family instead changes basis around a parity phase.
 * Most rules work on GateSpec values after read_gate has checked them, and the forwards at the end
 * convert to and from QGate. CRPHI and ORACLE need a matrix and so start from the QGate itself; an
 * oracle goes through TwoQubitBasisDecomposer, whose result is handed out either as gates or as
 * specs.
 */
#include <algorithm>
#include <stdexcept>

#include "Core/RozudavCircuit/QCircuit.h"
#include "RuleSupport.h"
#include "SpecRules.h"
#include "Transpiler/BasisTranslation/EquivalenceRules.h"
#include "Transpiler/BasisTranslation/MatrixHelpers.h"
#include "Transpiler/Decomposition/SynthesisGates.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"

namespace Korvo3 {
namespace rules {

namespace {

// The controlled kinds without a parameter of their own stand for a fixed angle.
// On the number: these kinds lie outside the enumeration's names, where a
// switch on the enumeration warns (-Wswitch).
double controlled_angle(const RuleInput& in) {
  // The fixed kinds never touch the parameters. Other kinds must carry an angle, and at(0) throws
  // if it is absent, so a new fixed-angle kind accepted by a rule needs a case here too.
  switch (static_cast<int32_t>(in.kind)) {
    case CX1:
    case CY1:
    case CZ1:
    case CS:
      return kPi / 2;
    case CT:
      return kPi / 4;
    default:
      return in.p.at(0);
  }
}

// The parameterised member of a rule's kind pair reads its angle from p0.
size_t angle_parameters(const GateSpec& gate) {
  // Runs before read_gate has checked the kind, so it must give an answer for whatever comes in;
  // an unsuitable kind gets 0 and read_gate then rejects it.
  const GateType kind = gate.kind;
  return (kind == CP || kind == CRX || kind == CRY || kind == CRZ) ? 1 : 0;
}

// With the control at 0 the theta halves cancel and b's phases sum to (lambda - phi)/2 - (phi +
// lambda)/2 + phi = 0. With it at 1 the CNOTs reverse the middle turn, so the halves add up to
// theta, and the U1 on a supplies the phase that is now relative. For (pi/2, 0, pi) the list is
// U1(pi/2) on a, U1(pi/2) on b, CNOT, U3(-pi/4, 0, -pi/2), CNOT, U3(pi/4, 0, 0).
SpecList cu3_sequence(size_t a, size_t b, double theta, double phi, double lambda) {
  return {gate1(U1, a, {(lambda + phi) / 2}),
          gate1(U1, b, {(lambda - phi) / 2}),
          gate2(CNOT, a, b),
          gate1(U3, b, {-theta / 2, 0, -(phi + lambda) / 2}),
          gate2(CNOT, a, b),
          gate1(U3, b, {theta / 2, phi, 0})};
}

}  // namespace

// The gates before and after the CNOT are inverses of each other, so they cancel while the control
// is 0. While it is 1 they turn the X axis into the one halfway between X and Z, which is a
// Hadamard with no stray phase.
SpecList translate_ch_to_cx_h_p(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_ch_to_cx_h_p", {CH}, 2, 0);
  const size_t a = in.a, b = in.b;
  return {gate1(P, b, {kPi / 2}), gate1(H, b),         gate1(P, b, {kPi / 4}), gate2(CNOT, a, b),
          gate1(P, b, {-kPi / 4}), gate1(H, b), gate1(P, b, {-kPi / 2})};
}
// The phase collected is t/2 * (a + b - (a xor b)), which is t when both bits are 1 and 0
// otherwise. For t = pi, state 11 gets pi/2 + pi/2 and state 10 gets pi/2 - pi/2.
SpecList translate_cu1_to_cx_u1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cu1_to_cx_u1", {CU1}, 2, 1);
  const double t = in.p[0];
  return {gate1(U1, in.a, {t / 2}), gate2(CNOT, in.a, in.b), gate1(U1, in.b, {-t / 2}), gate2(CNOT, in.a, in.b),
          gate1(U1, in.b, {t / 2})};
}
SpecList translate_cu2_to_cx_u1_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cu2_to_cx_u1_u3", {CU2}, 2, 2);
  // The same controlled-U3 form the CU3 rule reads: control a, target b.
  return translate_cu3_to_cx_u1_u3(gate2(CU3, in.a, in.b, {kPi / 2, in.p[0], in.p[1]}));
}
SpecList translate_cu3_to_cx_u1_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cu3_to_cx_u1_u3", {CU3}, 2, 3);
  return cu3_sequence(in.a, in.b, in.p[0], in.p[1], in.p[2]);
}
// The body is cu3_sequence with theta = gamma, phi = beta and lambda = delta. The two P gates on a
// add up to alpha: the second is the phase cu3_sequence puts on its control, the first corrects it
// for the phase of a U4. With alpha = 0, beta = 0 and delta = pi they are -pi/2 and pi/2.
SpecList translate_cu4_to_cx_p_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cu4_to_cx_p_u3", {CU}, 2, 4);
  const double alpha = in.p[0], beta = in.p[1], gamma = in.p[2], delta = in.p[3];
  const size_t a = in.a, b = in.b;
  return {gate1(P, a, {alpha - (beta + delta) / 2}),
          gate1(P, a, {(beta + delta) / 2}),
          gate1(P, b, {(delta - beta) / 2}),
          gate2(CNOT, a, b),
          gate1(U3, b, {-gamma / 2, 0, -(beta + delta) / 2}),
          gate2(CNOT, a, b),
          gate1(U3, b, {gamma / 2, beta, 0})};
}
// The same phase sum as translate_cu1_to_cx_u1, written with P. CT has no parameter and uses t =
// pi/4, so its P gates turn by pi/8 either way.
SpecList translate_cp_to_cx_p(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cp_to_cx_p", {CP, CT, CS}, 2, angle_parameters(gate));
  const double t = controlled_angle(in);
  return {gate1(P, in.a, {t / 2}), gate2(CNOT, in.a, in.b), gate1(P, in.b, {-t / 2}), gate2(CNOT, in.a, in.b),
          gate1(P, in.b, {t / 2})};
}
// The P pair turns the X that the CNOT applies into a Y, and cancels when the control is 0.
SpecList translate_cy_to_cx_p(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cy_to_cx_p", {CY}, 2, 0);
  return {gate1(P, in.b, {-kPi / 2}), gate2(CNOT, in.a, in.b), gate1(P, in.b, {kPi / 2})};
}
SpecList translate_cz_to_cx_h(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cz_to_cx_h", {CZ}, 2, 0);
  return {gate1(H, in.b), gate2(CNOT, in.a, in.b), gate1(H, in.b)};
}
// Between the CNOTs the negative half turn about Y is reversed, so both halves add up to t; the
// outer phases of pi/2 and -pi/2 then carry the Y axis onto X. For CX1, t is pi/2 and the halves
// are pi/4.
SpecList translate_crx_to_cx_u1_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_crx_to_cx_u1_u3", {CRX, CX1}, 2, angle_parameters(gate));
  const double t = controlled_angle(in);
  return {gate1(U1, in.b, {kPi / 2}), gate2(CNOT, in.a, in.b), gate1(U3, in.b, {-t / 2, 0, 0}),
          gate2(CNOT, in.a, in.b), gate1(U3, in.b, {t / 2, -kPi / 2, 0})};
}
// An X on each side reverses a turn about Y, so b turns by t/2 + t/2 = t with the control at 1 and
// by t/2 - t/2 = 0 with it at 0.
SpecList translate_cry_to_cx_ry(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cry_to_cx_ry", {CRY, CY1}, 2, angle_parameters(gate));
  const double t = controlled_angle(in);
  return {gate1(RY, in.b, {t / 2}), gate2(CNOT, in.a, in.b), gate1(RY, in.b, {-t / 2}), gate2(CNOT, in.a, in.b)};
}
// Unlike translate_cp_to_cx_p there is no gate on the control: RZ(t) and P(t) differ by a phase of
// t/2, which becomes observable once the gate is controlled. The two rules cannot stand in for
// each other.
SpecList translate_crz_to_cx_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_crz_to_cx_rz", {CRZ, CZ1}, 2, angle_parameters(gate));
  const double t = controlled_angle(in);
  return {gate1(RZ, in.b, {t / 2}), gate2(CNOT, in.a, in.b), gate1(RZ, in.b, {-t / 2}), gate2(CNOT, in.a, in.b)};
}
}  // namespace rules

using namespace rules;

// Makes an oracle gate, which only a gate can hold.
std::vector<QGate> translate_crphi_to_oracle(const QGate& gate) {
  // Only the qubits and the two angles are taken from the gate; the control is then added to a
  // fresh RPHI on b, so that its expanded matrix covers both qubits. With a = 3 and b = 1 the
  // oracle lists 1, 3.
  auto in = read_gate(spec_of(gate), "translate_crphi_to_oracle", {CRPHI}, 2, 2);
  QGate rphi = gate_of(gate1(RPHI, in.b, {in.p[0], in.p[1]}));
  rphi.control_in_place({in.a});
  // The expanded matrix puts bit 0 on the lower qubit, so the oracle lists its
  // qubits in ascending order to read the matrix the same way.
  return {QOracle({std::min(in.a, in.b), std::max(in.a, in.b)}, rphi.matrix(true))};
}

namespace rules {
// Hadamards on both qubits turn XX into ZZ, so the middle is translate_rzz_to_cx_rz, and the same
// Hadamards turn it back.
SpecList translate_rxx_to_cx_rz_h(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_rxx_to_cx_rz_h", {RXX}, 2, 1);
  const size_t a = in.a, b = in.b;
  return {gate1(H, a),  gate1(H, b), gate2(CNOT, a, b), gate1(RZ, b, {in.p[0]}), gate2(CNOT, a, b),
          gate1(H, b), gate1(H, a)};
}
// The quarter turns about X take Y to Z on both qubits. They are not their own inverse as a
// Hadamard is, so the closing pair needs the opposite sign.
SpecList translate_ryy_to_cx_rx_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_ryy_to_cx_rx_rz", {RYY}, 2, 1);
  const size_t a = in.a, b = in.b;
  return {gate1(RX, a, {kPi / 2}),  gate1(RX, b, {kPi / 2}),  gate2(CNOT, a, b), gate1(RZ, b, {in.p[0]}),
          gate2(CNOT, a, b),        gate1(RX, a, {-kPi / 2}), gate1(RX, b, {-kPi / 2})};
}
// Only b changes basis: the Z factor belongs to the first qubit and the X factor to the second, so
// swapping the qubits gives a different gate.
SpecList translate_rzx_to_cx_rz_h(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_rzx_to_cx_rz_h", {RZX}, 2, 1);
  const size_t a = in.a, b = in.b;
  return {gate1(H, b), gate2(CNOT, a, b), gate1(RZ, b, {in.p[0]}), gate2(CNOT, a, b), gate1(H, b)};
}
// The first CNOT puts the parity of the two bits on b, the RZ gives equal and unequal bits
// opposite phases, and the second CNOT restores b. For an angle of pi/2, states 00 and 11 get
// -pi/4 and states 01 and 10 get pi/4.
SpecList translate_rzz_to_cx_rz(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_rzz_to_cx_rz", {RZZ}, 2, 1);
  return {gate2(CNOT, in.a, in.b), gate1(RZ, in.b, {in.p[0]}), gate2(CNOT, in.a, in.b)};
}
// The list is not symmetric in a and b, though the gate is. Tracing a = 0, b = 1: the S on b gives
// a factor i, H and the two CNOTs leave a = 1 with b in an equal sum, and the last H brings b to
// 0, so the bits are exchanged with factor i.
SpecList translate_iswap_to_cx_s_h(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_iswap_to_cx_s_h", {ISWAP}, 2, 0);
  const size_t a = in.a, b = in.b;
  return {gate1(S, a), gate1(S, b), gate1(H, a), gate2(CNOT, a, b), gate2(CNOT, b, a), gate1(H, b)};
}
// The 3*pi/2 on b is the closing pi of its quarter turn merged with the pi/2 that opens the
// Hadamard before the first CZ. Each 3*pi/4 is the t + pi of the general RX form with t = -pi/4,
// that is exp(i pi/8 X); on b the surrounding Hadamards make it the Z term. The last two X1 undo
// the opening quarter turns. This is 25 gates of the 32 a SpecList holds.
SpecList translate_sqiswap_to_cz_rz_x1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_sqiswap_to_cz_rz_x1", {SQISWAP}, 2, 0);
  const size_t a = in.a, b = in.b;
  // exp(i pi/8 (XX + YY)): quarter turns about X on both qubits take YY to ZZ,
  // a CNOT pair (CZ between Hadamards) takes XX + ZZ to X on a plus Z on b.
  return {gate1(RZ, a, {kPi}),      gate1(X1, a),          gate1(RZ, a, {kPi}),     gate1(RZ, b, {kPi}),
          gate1(X1, b),             gate1(RZ, b, {3 * kPi / 2}), gate1(X1, b),      gate1(RZ, b, {kPi / 2}),
          gate2(CZ, a, b),          gate1(RZ, a, {kPi / 2}), gate1(X1, a),          gate1(RZ, a, {3 * kPi / 4}),
          gate1(X1, a),             gate1(RZ, a, {kPi / 2}), gate1(RZ, b, {kPi / 2}), gate1(X1, b),
          gate1(RZ, b, {3 * kPi / 4}), gate1(X1, b),        gate1(RZ, b, {kPi / 2}), gate2(CZ, a, b),
          gate1(RZ, b, {kPi / 2}),  gate1(X1, b),          gate1(RZ, b, {kPi / 2}), gate1(X1, a),
          gate1(X1, b)};
}
// Tracing a = 1, b = 0: the CNOTs give 11, then 01, then leave 01, so the bits have changed
// places.
SpecList translate_swap_to_cx(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_swap_to_cx", {SWAP}, 2, 0);
  return {gate2(CNOT, in.a, in.b), gate2(CNOT, in.b, in.a), gate2(CNOT, in.a, in.b)};
}
// Each RZ, X1, RZ triple on b is a Hadamard up to phase, as in translate_h_to_RZ_X1, and a
// Hadamard on each side of the target turns CZ into CNOT.
SpecList translate_cx_to_cz_rz_x1(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cx_to_cz_rz_x1", {CNOT}, 2, 0);
  const size_t b = in.b;
  return {gate1(RZ, b, {kPi / 2}), gate1(X1, b), gate1(RZ, b, {kPi / 2}), gate2(CZ, in.a, b),
          gate1(RZ, b, {kPi / 2}), gate1(X1, b), gate1(RZ, b, {kPi / 2})};
}
// U3(pi/2, 0, pi) is exactly a Hadamard and CP(pi) exactly a CZ, so this has the form of
// translate_cx_to_cz_h.
SpecList translate_cx_to_cp_u3(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cx_to_cp_u3", {CNOT}, 2, 0);
  return {gate1(U3, in.b, {kPi / 2, 0, kPi}), gate2(CP, in.a, in.b, {kPi}), gate1(U3, in.b, {kPi / 2, 0, kPi})};
}
SpecList translate_cx_to_cz_h(const GateSpec& gate) {
  auto in = read_gate(gate, "translate_cx_to_cz_h", {CNOT}, 2, 0);
  return {gate1(H, in.b), gate2(CZ, in.a, in.b), gate1(H, in.b)};
}
}  // namespace rules

namespace {
// What gate_operations() lists, moved out of a circuit of plain gates (as
// the decomposer makes it) rather than copied.
std::vector<QGate> gates_moved_out(QCircuit&& circuit) {
  // Moving nodes out is right only if their order and content already are the circuit's meaning. A
  // control segment, a dagger segment that is switched on or a nested node would have to be
  // applied first, which is left to gate_operations. Checking the nodes also ensures that std::get
  // below cannot throw.
  const auto is_gate = [](const QCircuitNode& node) { return std::holds_alternative<QGate>(node); };
  const auto daggered = [](const QCircuit::DaggerSegment& segment) { return segment.second; };
  const bool plain = circuit.m_control_segments.empty() &&
                     std::none_of(circuit.m_dagger_segments.begin(), circuit.m_dagger_segments.end(), daggered) &&
                     std::all_of(circuit.m_nodes.begin(), circuit.m_nodes.end(), is_gate);
  if (!plain) return circuit.gate_operations(false);
  std::vector<QGate> gates;
  gates.reserve(circuit.m_nodes.size());
  // Leaves the nodes moved-from, which is why the circuit is taken as an rvalue and must not be
  // used afterwards.
  for (QCircuitNode& node : circuit.m_nodes) gates.push_back(std::move(std::get<QGate>(node)));
  return gates;
}

// The oracle's operator over all its qubits, controls included, read without
// the dagger flag (the translation chain daggers what comes out), and its
// qubits in order.
Eigen::MatrixXcd oracle_operator(const QGate& gate, std::vector<size_t>& qubits) {
  if (gate.gate_type() != ORACLE)
    throw std::invalid_argument("translate_oracle_to_cz_u4: the gate is not an ORACLE gate");
  // qubits is an output: its former content is replaced, and the sorted order goes with the
  // returned matrix, whose bit 0 belongs to the lower qubit. Passing the two on in another order
  // would exchange the roles of the qubits.
  qubits = gate.qubits();
  if (qubits.size() > 2) throw std::runtime_error("translate_oracle_to_cx_u4 only support two qubits oracle");
  std::sort(qubits.begin(), qubits.end());
  // A copy without the flag only for a daggered oracle: a block synthesis
  // hands thousands of plain ones here.
  return gate.is_dagger() ? QGate(gate).set_dagger(false).matrix(true) : gate.matrix(true);
}

}  // namespace

// One qubit in all becomes one U4 that keeps the phase.
std::vector<QGate> translate_oracle_to_cz_u4(const QGate& gate) {
  std::vector<size_t> qubits;
  const Eigen::MatrixXcd op = oracle_operator(gate, qubits);
  if (qubits.size() == 1) return {matrix_to_u4_gate(qubits[0], Eigen::Matrix2cd(op))};
  return gates_moved_out(TwoQubitBasisDecomposer::getInstance().decompose(op, qubits));
}

// The spec form of translate_oracle_to_cz_u4 for two qubits. False means a one-qubit oracle, with
// out untouched, and the caller has to take the gate form. Pieces are appended without clearing
// out, and push_back throws once 32 are held, so out should come in empty.
bool rules::oracle_to_cz_u4_specs(const QGate& gate, SpecList& out) {
  std::vector<size_t> qubits;
  const Eigen::MatrixXcd op = oracle_operator(gate, qubits);
  if (qubits.size() == 1) return false;
  const TwoQubitBasisDecomposer::Pieces pieces = TwoQubitBasisDecomposer::getInstance().decompose_pieces(op, qubits);
  for (size_t k = 0; k < pieces.size; ++k) {
    const TwoQubitBasisDecomposer::Piece& piece = pieces.at[k];
    GateSpec spec;
    if (piece.cz) {
      spec = {CZ, 2, 0, {piece.low, piece.high}, {}};
    } else {
      // A U4 piece sits on piece.low alone; the second slot is filler that qubit_count = 1 keeps
      // from being read. The count of 4 has to match the angles copied next.
      spec = {U4, 1, 4, {piece.low, 0}, {}};
      std::copy(piece.angles.begin(), piece.angles.end(), spec.p);
    }
    out.push_back(spec);
  }
  return true;
}

// Whatever is not a CZ is built as a U4 from all four parameter slots, so only specs from
// oracle_to_cz_u4_specs belong here.
QGate rules::oracle_piece_gate(const GateSpec& spec) {
  return spec.kind == CZ ? make_cz_gate(spec.q[0], spec.q[1])
                         : make_u4_gate(spec.q[0], std::array<double, 4>{spec.p[0], spec.p[1], spec.p[2], spec.p[3]});
}

// The rules on gates, as the equivalence library and callers hold them.
std::vector<QGate> translate_ch_to_cx_h_p(const QGate& gate) { return gates_of(rules::translate_ch_to_cx_h_p(spec_of(gate))); }
// A gate of the wrong kind or shape makes these throw std::invalid_argument from read_gate, before
// a gate is built.
std::vector<QGate> translate_cu1_to_cx_u1(const QGate& gate) { return gates_of(rules::translate_cu1_to_cx_u1(spec_of(gate))); }
std::vector<QGate> translate_cu2_to_cx_u1_u3(const QGate& gate) { return gates_of(rules::translate_cu2_to_cx_u1_u3(spec_of(gate))); }
std::vector<QGate> translate_cu3_to_cx_u1_u3(const QGate& gate) { return gates_of(rules::translate_cu3_to_cx_u1_u3(spec_of(gate))); }
std::vector<QGate> translate_cu4_to_cx_p_u3(const QGate& gate) { return gates_of(rules::translate_cu4_to_cx_p_u3(spec_of(gate))); }
std::vector<QGate> translate_cp_to_cx_p(const QGate& gate) { return gates_of(rules::translate_cp_to_cx_p(spec_of(gate))); }
std::vector<QGate> translate_cy_to_cx_p(const QGate& gate) { return gates_of(rules::translate_cy_to_cx_p(spec_of(gate))); }
std::vector<QGate> translate_cz_to_cx_h(const QGate& gate) { return gates_of(rules::translate_cz_to_cx_h(spec_of(gate))); }
std::vector<QGate> translate_crx_to_cx_u1_u3(const QGate& gate) { return gates_of(rules::translate_crx_to_cx_u1_u3(spec_of(gate))); }
std::vector<QGate> translate_cry_to_cx_ry(const QGate& gate) { return gates_of(rules::translate_cry_to_cx_ry(spec_of(gate))); }
std::vector<QGate> translate_crz_to_cx_rz(const QGate& gate) { return gates_of(rules::translate_crz_to_cx_rz(spec_of(gate))); }
std::vector<QGate> translate_rxx_to_cx_rz_h(const QGate& gate) { return gates_of(rules::translate_rxx_to_cx_rz_h(spec_of(gate))); }
std::vector<QGate> translate_ryy_to_cx_rx_rz(const QGate& gate) { return gates_of(rules::translate_ryy_to_cx_rx_rz(spec_of(gate))); }
std::vector<QGate> translate_rzx_to_cx_rz_h(const QGate& gate) { return gates_of(rules::translate_rzx_to_cx_rz_h(spec_of(gate))); }
std::vector<QGate> translate_rzz_to_cx_rz(const QGate& gate) { return gates_of(rules::translate_rzz_to_cx_rz(spec_of(gate))); }
std::vector<QGate> translate_iswap_to_cx_s_h(const QGate& gate) { return gates_of(rules::translate_iswap_to_cx_s_h(spec_of(gate))); }
std::vector<QGate> translate_sqiswap_to_cz_rz_x1(const QGate& gate) { return gates_of(rules::translate_sqiswap_to_cz_rz_x1(spec_of(gate))); }
std::vector<QGate> translate_swap_to_cx(const QGate& gate) { return gates_of(rules::translate_swap_to_cx(spec_of(gate))); }
std::vector<QGate> translate_cx_to_cz_rz_x1(const QGate& gate) { return gates_of(rules::translate_cx_to_cz_rz_x1(spec_of(gate))); }
std::vector<QGate> translate_cx_to_cp_u3(const QGate& gate) { return gates_of(rules::translate_cx_to_cp_u3(spec_of(gate))); }
std::vector<QGate> translate_cx_to_cz_h(const QGate& gate) { return gates_of(rules::translate_cx_to_cz_h(spec_of(gate))); }

}  // namespace Korvo3
