#pragma once

#include "RuleSupport.h"
#include "Transpiler/BasisTranslation/EquivalenceLibrary.h"

namespace Korvo3::rules {

// What translate_oracle_to_cz_u4 makes of the oracle, as specs (spec_of of
// each gate) appended to `out`, refused as it refuses; false, with nothing
// made, for an oracle on one qubit, whose gate the rule makes otherwise.
bool oracle_to_cz_u4_specs(const QGate& gate, SpecList& out);
// The gate of one of those specs, as the rule makes it.
QGate oracle_piece_gate(const GateSpec& spec);

// The equivalence rules on plain values (EquivalenceRules.h has their forms
// on gates, which call these).
SpecList translate_h_to_u2(const GateSpec& gate);
SpecList translate_u3_to_u4(const GateSpec& gate);
SpecList translate_h_to_RZ_X1(const GateSpec& gate);
SpecList translate_s_to_RZ(const GateSpec& gate);
SpecList translate_t_to_RZ(const GateSpec& gate);
SpecList translate_p_to_RZ(const GateSpec& gate);
SpecList translate_x_to_x1(const GateSpec& gate);
SpecList translate_y_to_x1_rz(const GateSpec& gate);
SpecList translate_z_to_rz(const GateSpec& gate);
SpecList translate_i_to_u1(const GateSpec& gate);
SpecList translate_u3_to_rphi_rz(const GateSpec& gate);
SpecList translate_y1_to_rz_x1(const GateSpec& gate);
SpecList translate_z1_to_rz(const GateSpec& gate);
SpecList translate_rx_to_rz_x1(const GateSpec& gate);
SpecList translate_ry_to_rz_x1(const GateSpec& gate);
SpecList translate_rz_to_u1(const GateSpec& gate);
SpecList translate_z_to_u1(const GateSpec& gate);
SpecList translate_t_to_u1(const GateSpec& gate);
SpecList translate_p_to_u1(const GateSpec& gate);
SpecList translate_s_to_u1(const GateSpec& gate);
SpecList translate_u1_to_u3(const GateSpec& gate);
SpecList translate_u2_to_u3(const GateSpec& gate);
SpecList translate_u4_to_u3(const GateSpec& gate);
SpecList translate_y_to_u3(const GateSpec& gate);
SpecList translate_ry_to_u3(const GateSpec& gate);
SpecList translate_x_to_u3(const GateSpec& gate);
SpecList translate_rx_to_u3(const GateSpec& gate);
SpecList translate_x_to_rx(const GateSpec& gate);
SpecList translate_x1_to_rx(const GateSpec& gate);
SpecList translate_y_to_ry(const GateSpec& gate);
SpecList translate_h_to_rx_ry(const GateSpec& gate);
SpecList translate_u3_to_rx_rz(const GateSpec& gate);
SpecList translate_u3_to_x1_rz(const GateSpec& gate);
SpecList translate_u4_to_x1_rz(const GateSpec& gate);
SpecList translate_x1_to_rphi(const GateSpec& gate);
SpecList translate_ch_to_cx_h_p(const GateSpec& gate);
SpecList translate_cu1_to_cx_u1(const GateSpec& gate);
SpecList translate_cu2_to_cx_u1_u3(const GateSpec& gate);
SpecList translate_cu3_to_cx_u1_u3(const GateSpec& gate);
SpecList translate_cu4_to_cx_p_u3(const GateSpec& gate);
SpecList translate_cp_to_cx_p(const GateSpec& gate);
SpecList translate_cy_to_cx_p(const GateSpec& gate);
SpecList translate_cz_to_cx_h(const GateSpec& gate);
SpecList translate_crx_to_cx_u1_u3(const GateSpec& gate);
SpecList translate_cry_to_cx_ry(const GateSpec& gate);
SpecList translate_crz_to_cx_rz(const GateSpec& gate);
SpecList translate_rxx_to_cx_rz_h(const GateSpec& gate);
SpecList translate_ryy_to_cx_rx_rz(const GateSpec& gate);
SpecList translate_rzx_to_cx_rz_h(const GateSpec& gate);
SpecList translate_rzz_to_cx_rz(const GateSpec& gate);
SpecList translate_iswap_to_cx_s_h(const GateSpec& gate);
SpecList translate_sqiswap_to_cz_rz_x1(const GateSpec& gate);
SpecList translate_swap_to_cx(const GateSpec& gate);
SpecList translate_cx_to_cz_rz_x1(const GateSpec& gate);
SpecList translate_cx_to_cp_u3(const GateSpec& gate);
SpecList translate_cx_to_cz_h(const GateSpec& gate);

// The form on plain values of one of the standard rules; none for another rule.
SpecRule spec_rule_of(const EquivalenceRule& rule);

}  // namespace Korvo3::rules
