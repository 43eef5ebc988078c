/*
 * Declares the catalogue of gate rewriting rules and the extra kind numbers they use for
 * controlled gates. A gate with one control first passes BasicTranslationPass::handle_control,
 * which can give it one of these kinds. The basis search then picks a chain of rules for each kind
 * that is not basic. Each step of a chain rewrites the gates of its source kind and passes the
 * longer list to the next step, so a rule may produce kinds that a later rule must remove.
 */
#pragma once

#include <vector>

#include "Core/RozudavCircuit/RozudavGate/QGate.h"

// Angle in [0, 2*pi).
double normalize_angle(double angle);

namespace Korvo3 {

// One-qubit kinds that carry one control qubit; they exist only between
// BasicTranslationPass::handle_control and the rules below, so they have no
// names and no matrices.
inline constexpr GateType CY = static_cast<GateType>(38);
inline constexpr GateType CX1 = static_cast<GateType>(39);
inline constexpr GateType CY1 = static_cast<GateType>(40);
inline constexpr GateType CZ1 = static_cast<GateType>(41);
inline constexpr GateType CH = static_cast<GateType>(42);
inline constexpr GateType CT = static_cast<GateType>(43);
inline constexpr GateType CS = static_cast<GateType>(44);
// The numbering jumps from 44 to 46: 45 gets no name here, though it lies inside the span 38 to 52
// that restore_named_kind covers.
inline constexpr GateType CRX = static_cast<GateType>(46);
inline constexpr GateType CRY = static_cast<GateType>(47);
inline constexpr GateType CRZ = static_cast<GateType>(48);
inline constexpr GateType CRPHI = static_cast<GateType>(49);
inline constexpr GateType CU1 = static_cast<GateType>(50);
inline constexpr GateType CU2 = static_cast<GateType>(51);
// 52 is the upper limit for these kinds: is_ordering_only_kind treats any value above it as a gate
// that only orders others, so a controlled kind numbered 53 would never be merged or collected
// into a run.
inline constexpr GateType CU3 = static_cast<GateType>(52);

// Each rule replaces one gate by gates of the kinds its name lists, in circuit
// order, equal to the input up to a global phase. The dagger flag is not read:
// callers invert the result themselves. A gate of another kind, or with the
// wrong number of qubits or too few parameters, raises std::invalid_argument.
using RuleFunction = std::vector<QGate> (*)(const QGate&);

// Rules stay plain functions because same_rule recognises a repeat only when both sides wrap the
// same one.
std::vector<QGate> translate_h_to_u2(const QGate& gate);
std::vector<QGate> translate_u3_to_u4(const QGate& gate);
// H has several rules with different targets; the search ranks them by score and breaks ties by
// registration order, so the order of these declarations has no effect.
std::vector<QGate> translate_h_to_RZ_X1(const QGate& gate);
// For a daggered gate whose rule yields A then B, apply_chain gives B dagger then A dagger; a rule
// that also read the flag would invert twice.
std::vector<QGate> translate_s_to_RZ(const QGate& gate);
std::vector<QGate> translate_t_to_RZ(const QGate& gate);
std::vector<QGate> translate_p_to_RZ(const QGate& gate);
std::vector<QGate> translate_x_to_x1(const QGate& gate);
std::vector<QGate> translate_y_to_x1_rz(const QGate& gate);
std::vector<QGate> translate_z_to_rz(const QGate& gate);
std::vector<QGate> translate_i_to_u1(const QGate& gate);
std::vector<QGate> translate_u3_to_rphi_rz(const QGate& gate);
std::vector<QGate> translate_y1_to_rz_x1(const QGate& gate);
std::vector<QGate> translate_z1_to_rz(const QGate& gate);
std::vector<QGate> translate_rx_to_rz_x1(const QGate& gate);
std::vector<QGate> translate_ry_to_rz_x1(const QGate& gate);
std::vector<QGate> translate_rphi_to_u3(const QGate& gate);
// RZ(t) is e^(-it/2) U1(t): at t = pi, diag(-i, i) is -i times diag(1, -1).
std::vector<QGate> translate_rz_to_u1(const QGate& gate);
std::vector<QGate> translate_z_to_u1(const QGate& gate);
std::vector<QGate> translate_t_to_u1(const QGate& gate);
std::vector<QGate> translate_p_to_u1(const QGate& gate);
std::vector<QGate> translate_s_to_u1(const QGate& gate);
std::vector<QGate> translate_u1_to_u3(const QGate& gate);
std::vector<QGate> translate_u2_to_u3(const QGate& gate);
// A U4 also carries a global phase, which a U3 cannot hold.
std::vector<QGate> translate_u4_to_u3(const QGate& gate);
std::vector<QGate> translate_y_to_u3(const QGate& gate);
std::vector<QGate> translate_ry_to_u3(const QGate& gate);
std::vector<QGate> translate_x_to_u3(const QGate& gate);
std::vector<QGate> translate_rx_to_u3(const QGate& gate);
std::vector<QGate> translate_x_to_rx(const QGate& gate);
std::vector<QGate> translate_x1_to_rx(const QGate& gate);
std::vector<QGate> translate_y_to_ry(const QGate& gate);
std::vector<QGate> translate_h_to_rx_ry(const QGate& gate);
std::vector<QGate> translate_u3_to_rx_rz(const QGate& gate);
std::vector<QGate> translate_u3_to_x1_rz(const QGate& gate);
std::vector<QGate> translate_u4_to_x1_rz(const QGate& gate);
std::vector<QGate> translate_x1_to_rphi(const QGate& gate);

// From here on the free phase belongs to the whole two-qubit operator. A phase on the target alone
// would become a relative phase of the control.
std::vector<QGate> translate_ch_to_cx_h_p(const QGate& gate);
std::vector<QGate> translate_cu1_to_cx_u1(const QGate& gate);
std::vector<QGate> translate_cu2_to_cx_u1_u3(const QGate& gate);
std::vector<QGate> translate_cu3_to_cx_u1_u3(const QGate& gate);
std::vector<QGate> translate_cu4_to_cx_p_u3(const QGate& gate);
std::vector<QGate> translate_cp_to_cx_p(const QGate& gate);
std::vector<QGate> translate_cy_to_cx_p(const QGate& gate);
std::vector<QGate> translate_cz_to_cx_h(const QGate& gate);
std::vector<QGate> translate_crx_to_cx_u1_u3(const QGate& gate);
std::vector<QGate> translate_cry_to_cx_ry(const QGate& gate);
std::vector<QGate> translate_crz_to_cx_rz(const QGate& gate);
std::vector<QGate> translate_crphi_to_oracle(const QGate& gate);
std::vector<QGate> translate_rxx_to_cx_rz_h(const QGate& gate);
std::vector<QGate> translate_ryy_to_cx_rx_rz(const QGate& gate);
std::vector<QGate> translate_rzx_to_cx_rz_h(const QGate& gate);
std::vector<QGate> translate_rzz_to_cx_rz(const QGate& gate);
std::vector<QGate> translate_iswap_to_cx_s_h(const QGate& gate);
std::vector<QGate> translate_sqiswap_to_cz_rz_x1(const QGate& gate);
std::vector<QGate> translate_swap_to_cx(const QGate& gate);
std::vector<QGate> translate_cx_to_cz_rz_x1(const QGate& gate);
std::vector<QGate> translate_cx_to_cp_u3(const QGate& gate);
// CZ to CX and H also exists, so the rules form cycles; dfs carries the visited kind sets.
std::vector<QGate> translate_cx_to_cz_h(const QGate& gate);
std::vector<QGate> translate_oracle_to_cz_u4(const QGate& gate);

}  // namespace Korvo3
